// The main dialog's endpoint operations: the pages and the remote commands
// reach the endpoint manager only through these. Each fails at once without
// a manager or an output; a failure leaves the caches as they were.
#include <cstdio>

#include "panel/framework/controls.h"
#include "panel/main_dialog.h"
#include "panel/templates.h"

namespace orvi::panel {

// Besides returning the format, a successful read refreshes the rate and bits that
// PollEndpointFormats compares with, and the two texts in the dialog. The manager takes channels
// first, so the arguments change places.
HRESULT CNimboACPLDlg::GetPlaybackFormat(uint32_t* rate, uint32_t* bits, uint32_t* channels, uint32_t* channelMask) {
  if (!m_pEndpoints || !rate || !bits || !channels || !channelMask) return E_FAIL;
  const HRESULT hr = m_pEndpoints->GetRenderFormat(channels, rate, bits, channelMask);
  if (FAILED(hr)) return hr;
  m_nPlayRate = static_cast<int>(*rate);
  m_wPlayBits = static_cast<uint16_t>(*bits);
  char text[32];
  std::snprintf(text, sizeof text, "%d ", m_nPlayRate);
  ui::SetText(GetSafeHwnd(), IDC_PLAY_RATE, text);
  std::snprintf(text, sizeof text, "%d bits", static_cast<int>(m_wPlayBits));
  ui::SetText(GetSafeHwnd(), IDC_PLAY_BITS, text);
  return hr;
}

// The cache holds one rate and one depth for recording, namely those of the input read or set
// last.
HRESULT CNimboACPLDlg::GetRecordFormat(uint32_t index, uint32_t* rate, uint32_t* bits, uint32_t* channels,
                                       uint32_t* channelMask) {
  if (!m_pEndpoints || !rate || !bits || !channels || !channelMask) return E_FAIL;
  const HRESULT hr = m_pEndpoints->GetCaptureFormat(index, channels, rate, bits, channelMask);
  if (SUCCEEDED(hr)) {
    m_nRecRate = static_cast<int>(*rate);
    m_wRecBits = static_cast<uint16_t>(*bits);
  }
  return hr;
}

// The manager takes bits before rate, the reverse of this method; both are uint32_t, so the
// compiler would not notice a swap. Caching the new values keeps the next poll from reporting this
// change as a foreign one.
HRESULT CNimboACPLDlg::SetRecordFormat(uint32_t index, uint32_t rate, uint32_t bits) {
  if (!m_pEndpoints) return E_FAIL;
  const HRESULT hr = m_pEndpoints->SetCaptureFormat(index, bits, rate);
  if (SUCCEEDED(hr)) {
    m_nRecRate = static_cast<int>(rate);
    m_wRecBits = static_cast<uint16_t>(bits);
  }
  return hr;
}

// Works on the first playback endpoint; E_FAIL when the topology walk found no mute for it.
HRESULT CNimboACPLDlg::GetPlaybackMute(BOOL* mute) {
  if (!m_pEndpoints || !mute || m_pEndpoints->RenderCount() == 0) return E_FAIL;
  IAudioMute* control = m_pEndpoints->Render(0).pMute;
  return control ? control->GetMute(mute) : E_FAIL;
}

// The selector is taken from input 0 whichever input is wanted, and is told the part id recorded
// by the topology walk. An id of 0 means that the walk recorded none.
HRESULT CNimboACPLDlg::SetDefaultRecordInput(uint32_t index) {
  if (!m_pEndpoints || index >= m_pEndpoints->CaptureCount()) return E_FAIL;
  IAudioInputSelector* selector = m_pEndpoints->Capture(0).pInputSelector;
  const uint32_t part = m_pEndpoints->Capture(index).nPartId;
  if (!selector || part == 0) return E_FAIL;
  return selector->SetSelection(part, nullptr);
}

// The index is checked by the manager, which also refuses values that are not finite.
HRESULT CNimboACPLDlg::GetRecordVolume(uint32_t index, float* left, float* right, float* minimum, float* maximum,
                                       float* step) {
  if (!m_pEndpoints || !left || !right || !minimum || !maximum || !step) return E_FAIL;
  return m_pEndpoints->GetCaptureVolume(index, left, right, minimum, maximum, step);
}

// The manager limits both levels to the endpoint's recorded range.
HRESULT CNimboACPLDlg::SetRecordVolume(uint32_t index, float left, float right) {
  if (!m_pEndpoints) return E_FAIL;
  return m_pEndpoints->SetCaptureVolume(index, left, right);
}

HRESULT CNimboACPLDlg::GetRecordMute(uint32_t index, BOOL* mute) {
  if (!m_pEndpoints || !mute) return E_FAIL;
  return m_pEndpoints->GetCaptureMute(index, mute);
}

// Reaches into the record itself, so the index is checked here; GetRecordMute leaves that to the
// manager.
HRESULT CNimboACPLDlg::SetRecordMute(uint32_t index, BOOL mute) {
  if (!m_pEndpoints || index >= m_pEndpoints->CaptureCount()) return E_FAIL;
  IAudioMute* control = m_pEndpoints->Capture(index).pMute;
  return control ? control->SetMute(mute, nullptr) : E_FAIL;
}

}  // namespace orvi::panel
