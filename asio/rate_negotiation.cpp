// The driver object's rate handling: which rates the device can run at, the
// switch between them (DSD rates travel at their PCM carrier), and opening a
// pin with a concrete format.
#include "asio/driver_object.h"

#include <algorithm>
#include <initializer_list>

namespace orvi {

namespace {

uint32_t TruncateRate(ASIOSampleRate rate) {
  if (!(rate >= 0.0 && rate < 4294967296.0)) return 0;  // also not-a-number
  return static_cast<uint32_t>(rate);
}

}  // namespace

ASIOError ASIOMETHODCALLTYPE CAsioSample::canSampleRate(ASIOSampleRate sampleRate) {
  return Enter("canSampleRate", [&] { return CanRate(sampleRate); });
}

ASIOError CAsioSample::CanRate(ASIOSampleRate sampleRate) {
  uint32_t rate = TruncateRate(sampleRate);
  const uint32_t carrier = DsdCarrierRate(rate);
  if (carrier != 0 && static_cast<double>(rate) == sampleRate) {
    // Native DSD needs 32-bit containers and the block that tells the panel.
    if (!m_status.IsOwned() || !(m_status.SupportedBits() & kSupportedBits32)) {
      return Fail(ASE_NoClock, "DSD at %u Hz needs 32-bit samples and the driver's status block", rate);
    }
    rate = carrier;
  }
  const StreamTable* capture = FindTable(kCapture, rate);
  const StreamTable* render = FindTable(kRender, rate);
  const bool hasChannels = (capture && capture->bValid && capture->nTotalChannels > 0) ||
                           (render && render->bValid && render->nTotalChannels > 0);
  if (hasChannels) return ASE_OK;
  return DeviceOpen() ? Fail(ASE_NotPresent, "%.10g Hz is not supported", sampleRate) : NoDevice();
}

ASIOError ASIOMETHODCALLTYPE CAsioSample::getSampleRate(ASIOSampleRate* sampleRate) {
  return Enter("getSampleRate", [&]() -> ASIOError {
    if (!DeviceOpen()) return NoDevice();
    if (sampleRate) *sampleRate = DsdCarrierRate(m_nAsioRate) != 0 ? m_nAsioRate : m_nCarrierRate;
    return ASE_OK;
  });
}

ASIOError ASIOMETHODCALLTYPE CAsioSample::setSampleRate(ASIOSampleRate sampleRate) {
  return Enter("setSampleRate", [&] { return SetRate(sampleRate); });
}

ASIOError CAsioSample::SetRate(ASIOSampleRate sampleRate) {
  const ASIOError result = CanRate(sampleRate);
  if (result != ASE_OK) return result;
  const uint32_t asioRate = TruncateRate(sampleRate);
  bool changed = false;
  if (asioRate != m_nAsioRate) {
    m_nAsioRate = asioRate;
    changed = true;
  }
  const uint32_t dsdCarrier = DsdCarrierRate(m_nAsioRate);
  const uint32_t carrier = dsdCarrier != 0 ? dsdCarrier : m_nAsioRate;
  if (carrier != m_nCarrierRate || changed) {
    m_nCarrierRate = carrier;
    if (!DeviceInUseElsewhere()) m_status.PublishSampleRate(carrier);
    m_pCurTable[kRender] = FindTable(kRender, carrier);
    m_pCurTable[kCapture] = FindTable(kCapture, carrier);
    if (m_callbacks.sampleRateDidChange) m_callbacks.sampleRateDidChange(carrier);
    if (m_callbacks.asioMessage) m_callbacks.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    m_bRateChanged.store(true);
  }
  return ASE_OK;
}

HRESULT CAsioSample::OpenPinWithFormat(StreamPin& pin, uint32_t rate) {
  if (!pin.pPin || pin.nOpenChannels == 0) return E_INVALIDARG;
  // A pin may refuse the channel count the host needs but take a wider frame;
  // the extra channels then carry silence. However many channels the device
  // claims, no frame is wider than a table holds.
  if (pin.nOpenChannels > kMaxChannelSlots) return E_INVALIDARG;
  const uint32_t last = std::min(std::max(pin.nMaxChannels, pin.nOpenChannels), kMaxChannelSlots);
  for (uint32_t channels = pin.nOpenChannels; channels <= last; ++channels) {
    const WAVEFORMATEXTENSIBLE format = StreamWaveFormat(channels, rate, m_nBits);
    if (FAILED(pin.pPin->SetFormat(&format.Format))) continue;
    const HRESULT hr = pin.pPin->Instantiate(FALSE);
    // Its one instance is another program's, or the device is gone: no
    // width will do.
    if (hr == HRESULT_FROM_WIN32(ERROR_BUSY) || IsDeviceGone(hr)) return hr;
    if (SUCCEEDED(hr) && SUCCEEDED(pin.pPin->Reset())) {
      pin.nOpenChannels = channels;
      pin.bOpen = true;
      return S_OK;
    }
    // An instance whose reset failed is of no use either.
    pin.pPin->ClosePin();
  }
  return E_FAIL;
}

bool CAsioSample::DeviceInUseElsewhere() const {
  // This object's own pins are its stream's, whatever rate is current now.
  if (m_engine && m_engine->HoldsOpenPins()) return false;
  for (const StreamTable* table : m_pCurTable) {
    if (!table) continue;
    for (uint32_t k = 0; k < table->nPins; ++k) {
      KSPIN_CINSTANCES instances{};
      CKsAudPin* pin = table->pins[k].pPin;
      if (pin && SUCCEEDED(pin->ReadInstances(&instances)) && instances.PossibleCount > 0 &&
          instances.CurrentCount >= instances.PossibleCount)
        return true;
    }
  }
  return false;
}

ASIOError CAsioSample::DeviceInUse() { return Fail(ASE_NotPresent, "%s", kDeviceInUseText); }

}  // namespace orvi
