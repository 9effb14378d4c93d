// The model's knowledge of the device: the endpoint lookup, the
// kernel-streaming capability probe, USB arrival and removal and the
// one-second poll.
#include <windows.h>
#include <dbt.h>
#include <ksmedia.h>
#include <mmreg.h>

#include <memory>
#include <string>

#include "ks/ks_enum_filters.h"
#include "panel/model/capability_masks.h"
#include "panel/model/device_status.h"
#include "panel/model/device_table.h"
#include "panel/model/messages.h"
#include "panel/model/panel_model.h"
#include "panel/model/os_class.h"
#include "platform/device_api.h"

namespace orvi::panel {
namespace {

// After an arrival the endpoints take a moment to settle.
constexpr DWORD kArrivalSettleMs = 3000;
// Ticks between two attempts to open the kernel service.
constexpr int kRetryTicks = 6;

constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// Which depths and rates some pin of `filter` takes, each tested alone.
template <typename Filter>
void ProbeMasks(Filter& filter, uint32_t* bitsMask, uint32_t* rateMask) {
  for (size_t i = 0; i < std::size(kMaskBits); ++i) {
    const WAVEFORMATEX f = StereoPcmFormat(48000, kMaskBits[i]);
    if (filter.FindViablePin(&f, FORMAT_CHECK_BITS)) *bitsMask |= 1u << i;
  }
  for (size_t j = 0; j < std::size(kMaskRates); ++j) {
    const WAVEFORMATEX f = StereoPcmFormat(kMaskRates[j], 16);
    if (filter.FindViablePin(&f, FORMAT_CHECK_RATE)) *rateMask |= 1u << j;
  }
}

}  // namespace

HRESULT PanelModel::FindDeviceEndpoints() {
  PanelState& s = m_state;
  if (!m_pEndpoints) {
    s.renderFound = s.captureFound = s.asioAvailable = false;
    return E_FAIL;
  }
  HRESULT hr = E_FAIL;
  const bool found = ForEachDevice(ProductDeviceTable(), [&](const DeviceTableEntry& entry) {
    BOOL render = FALSE, capture = FALSE, done = FALSE;
    hr = m_pEndpoints->FindEndpoints(entry.wVid, entry.wPid, static_cast<BYTE>(entry.wInterface), &render, &capture,
                                     &done);
    if (FAILED(hr)) return false;
    s.renderFound = render != FALSE, s.captureFound = capture != FALSE, s.asioAvailable = done != FALSE;
    s.vid = entry.wVid, s.pid = entry.wPid;
    return true;
  });
  if (!found) s.renderFound = s.captureFound = s.asioAvailable = false;
  return found ? S_OK : hr;
}

HRESULT PanelModel::ProbeDeviceCapabilities(uint16_t vid, uint16_t pid) {
  PanelState& s = m_state;
  s.playRateMask = s.playBitsMask = s.recRateMask = s.recBitsMask = 0;
  HRESULT hr = S_OK;
  std::unique_ptr<CKsEnumFilters> filters(new CKsEnumFilters(&hr));
  if (!filters || FAILED(hr)) return S_OK;
  const GUID categories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
  if (FAILED(filters->EnumFilters(categories, 2))) return S_OK;
  for (CKsFilter* filter : filters->m_listFilters) {
    if (FAILED(MatchDevicePath(filter->m_szSymbolicLink, vid, pid))) continue;
    HRESULT hrRender = S_OK;
    std::unique_ptr<CKsAudRenFilter> render(
        new CKsAudRenFilter(filter->m_szSymbolicLink, filter->m_szFriendlyName, &hrRender));
    if (render && SUCCEEDED(hrRender) && SUCCEEDED(render->Instantiate()) && SUCCEEDED(render->EnumeratePins()))
      ProbeMasks(*render, &s.playBitsMask, &s.playRateMask);
    render.reset();
    HRESULT hrCapture = S_OK;
    std::unique_ptr<CKsAudCapFilter> capture(
        new CKsAudCapFilter(filter->m_szSymbolicLink, filter->m_szFriendlyName, &hrCapture));
    if (capture && SUCCEEDED(hrCapture) && SUCCEEDED(capture->Instantiate()) &&
        SUCCEEDED(capture->EnumeratePins()) && !capture->m_listCaptureSinkPins.IsEmpty())
      ProbeMasks(*capture, &s.recBitsMask, &s.recRateMask);
    break;  // only the first filter of the device is probed
  }
  return S_OK;
}

void PanelModel::OpenKernelService() {
  if (SUCCEEDED(OpenDeviceService(&m_hDevice, kHighSpeedService))) {
    m_bDeviceRetry = false;
  } else if (FAILED(OpenDeviceService(&m_hDevice, kFullSpeedService)) && !IsVista()) {
    m_state.asioAvailable = false;
  }
}

// The endpoints, the masks and the kernel service of the device that is there.
void PanelModel::LookUpDevice() {
  if (SUCCEEDED(FindDeviceEndpoints())) ProbeDeviceCapabilities(m_state.vid, m_state.pid);
  if (m_hDevice == INVALID_HANDLE_VALUE) OpenKernelService();
}

// What follows from what was found: the switches, the formats, the driver's
// block, the server; then the views are told.
void PanelModel::FollowDevice() {
  ApplySwitches();
  uint32_t rate = 0, bits = 0;
  if (m_state.renderFound && SUCCEEDED(PlaybackFormat(&rate, &bits))) {
    m_state.playRate = static_cast<int>(rate);
    m_state.playBits = static_cast<uint16_t>(bits);
  }
  // Every recording input takes the first one's format.
  if (m_state.captureFound && SUCCEEDED(RecordFormat(0, &rate, &bits))) RecordAllInputsAs(rate, bits);
  if (m_state.asioAvailable) {
    m_block.Attach();
  } else {
    m_block.Detach();
  }
  if (!ServerAllowed()) {
    if (m_pServer) m_pServer->StopServer();  // it starts again when the device is back
    m_state.serverRunning = m_state.senderOnMain = false;
  } else if (m_state.serverWanted && !m_state.serverRunning && !StartServer(m_state.serverPort)) {
    m_state.serverWanted = false;
  }
  Notify([](PanelObserver& o) { o.OnDeviceChanged(); });
  RefreshAsio();
}

bool PanelModel::RegisterUsbNotification() {
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kUsbDeviceInterface;
  m_hDevNotify.reset(dev::RegisterDeviceNotificationA(m_mailbox, &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
  return static_cast<bool>(m_hDevNotify);
}

LRESULT PanelModel::OnDeviceChange(WPARAM event, LPARAM data) {
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return 0;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return 0;
  // The name runs to the end of the record the system gave; it is read no further.
  const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header);
  const size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  if (header->dbch_size <= nameOffset) return 0;
  const std::string name(iface->dbcc_name, strnlen(iface->dbcc_name, header->dbch_size - nameOffset));
  if (!IsOurDeviceInterface(ProductDeviceTable(), name.c_str())) return 0;
  if (event == DBT_DEVICEARRIVAL) {
    OnArrival();
  } else {
    OnRemoval();
  }
  return 0;
}

// Nothing of the device is shown until its endpoints settled.
void PanelModel::ForgetDevice() {
  PanelState& s = m_state;
  if (m_pEndpoints && m_pEndpoints->Matched()) m_pEndpoints->ReleaseEndpoints();
  s.renderFound = s.captureFound = s.asioAvailable = false;
  s.playbackLayout = IsVista();
  if (!ServerAllowed() && m_pServer) m_pServer->StopServer();  // it starts again when the device is back
  if (!ServerAllowed()) s.serverRunning = s.senderOnMain = false;
}

void PanelModel::OnArrival() {
  KillTimer(m_mailbox, IDT_ARRIVAL_SETTLE);  // this arrival settles anew
  m_state.unplugged = false;
  m_state.settling = true;
  ForgetDevice();
  m_bArrivalPending = true;
  m_bDeviceRetry = true;
  m_nRetryCountdown = kRetryTicks;
  Notify([](PanelObserver& o) { o.OnDeviceChanged(); });
  if (!IsVista()) OnEndpointActive();
}

// The endpoints take a moment to settle: the lookup comes from a timer, so
// the thread goes on answering meanwhile.
void PanelModel::OnEndpointActive() {
  if (!m_bArrivalPending) return;
  m_bArrivalPending = false;
  SetTimer(m_mailbox, IDT_ARRIVAL_SETTLE, kArrivalSettleMs, nullptr);
}

void PanelModel::OnArrivalSettled() {
  KillTimer(m_mailbox, IDT_ARRIVAL_SETTLE);
  m_state.settling = false;
  LookUpDevice();
  FollowDevice();
}

void PanelModel::OnRemoval() {
  // An arrival still settling is over.
  KillTimer(m_mailbox, IDT_ARRIVAL_SETTLE);
  m_bArrivalPending = false;
  m_bDeviceRetry = false;
  PanelState& s = m_state;
  s.settling = false;
  s.unplugged = true;
  ForgetDevice();
  s.vid = s.pid = 0;
  s.playRateMask = s.playBitsMask = s.recRateMask = s.recBitsMask = 0;
  CloseDeviceHandle(&m_hDevice);
  FollowDevice();
}

void PanelModel::PollTick() {
  if (m_bFirstTick) RefreshAsio();
  switch (m_block.TakeRequest()) {
    case DriverRequest::kRefresh:
      RefreshAsio();
      break;
    case DriverRequest::kShowPanel:
      RefreshAsio(true);
      break;
    case DriverRequest::kNone:
      break;
  }
  PollEndpointFormats();
  PollDeviceService();
  m_bFirstTick = false;
}

// A format another program set: the playback one is shown; a recording
// input's is given to every input.
void PanelModel::PollEndpointFormats() {
  uint32_t rate = 0, bits = 0;
  if (m_state.renderFound && SUCCEEDED(PlaybackFormat(&rate, &bits)) &&
      (static_cast<int>(rate) != m_state.playRate || bits != m_state.playBits)) {
    m_state.playRate = static_cast<int>(rate);
    m_state.playBits = static_cast<uint16_t>(bits);
    Notify([](PanelObserver& o) { o.OnPlaybackFormatChanged(); });
  }
  for (uint32_t i = 0; i < RecordInputCount(); ++i) {
    if (SUCCEEDED(RecordFormat(i, &rate, &bits)) &&
        (static_cast<int>(rate) != m_state.recRate || bits != m_state.recBits)) {
      RecordAllInputsAs(rate, bits);
      Notify([](PanelObserver& o) { o.OnRecordFormatChanged(); });
      return;
    }
  }
}

void PanelModel::PollDeviceService() {
  PanelState& s = m_state;
  const bool first = m_bFirstTick;
  if (m_hDevice != INVALID_HANDLE_VALUE) {
    uint32_t active = 0, ignored = 0, rate = 0, bits = 0;
    const HRESULT hr = QueryStreamStatus(&m_hDevice, &active, &ignored, &rate, &bits);
    if (FAILED(hr)) rate = bits = 0;
    s.deviceStreaming = SUCCEEDED(hr) && active != 0;
    s.deviceRate = rate, s.deviceBits = bits;
    Notify([first](PanelObserver& o) { o.OnDeviceStream(first); });
    return;
  }
  s.deviceStreaming = false;
  s.deviceRate = s.deviceBits = 0;
  Notify([first](PanelObserver& o) { o.OnDeviceStream(first); });
  if (!m_bDeviceRetry) return;
  if (m_nRetryCountdown > 0) {
    --m_nRetryCountdown;
    return;
  }
  m_nRetryCountdown = kRetryTicks;
  if (SUCCEEDED(OpenDeviceService(&m_hDevice, kHighSpeedService)) ||
      SUCCEEDED(OpenDeviceService(&m_hDevice, kFullSpeedService))) {
    m_bDeviceRetry = false;
    if (!IsVista()) {
      s.asioAvailable = true;
      FollowDevice();
    }
  }
}

}  // namespace orvi::panel
