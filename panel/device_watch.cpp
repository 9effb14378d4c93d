// The main dialog's knowledge of the device: the endpoint lookup, the
// kernel-streaming capability probe, USB arrival and removal, the one-second
// poll and the two summaries it keeps up to date.
#include <windows.h>
#include <dbt.h>
#include <ksmedia.h>
#include <mmreg.h>

#include <cstdio>
#include <memory>

#include "ks/ks_enum_filters.h"
#include "panel/capability_masks.h"
#include "panel/device_status.h"
#include "panel/framework/controls.h"
#include "panel/main_dialog.h"
#include "panel/messages.h"
#include "panel/os_class.h"
#include "panel/product.h"
#include "panel/status_block_view.h"
#include "panel/templates.h"
#include "platform/device_api.h"

namespace orvi::panel {
namespace {

// The DSD rate a DSD stream's label shows, by StreamFormat.
constexpr const char* kDsdRateLabels[] = {"", "2.8224 m ", "5.6448 m", "11.2896 m  "};

// After an arrival the endpoints take a moment to settle.
constexpr DWORD kArrivalSettleMs = 3000;
// Ticks between two attempts to open the kernel service.
constexpr int kRetryTicks = 6;

// RegisterUsbNotification filters by this class; its interface names carry the USB#VID_ text that
// IsOurDeviceInterface looks for.
constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// Which depths and rates some pin of `filter` takes, each tested alone.
template <typename Filter>
void ProbeMasks(Filter& filter, uint32_t* bitsMask, uint32_t* rateMask) {
  // Bit i stands for kMaskBits[i], so the order of that table is the layout of the mask: a match
  // at index 2 sets 0x4. The 48000 only completes the format, since just the bits are asked to be
  // checked.
  for (size_t i = 0; i < std::size(kMaskBits); ++i) {
    const WAVEFORMATEX f = StereoPcmFormat(48000, kMaskBits[i]);
    if (filter.FindViablePin(&f, FORMAT_CHECK_BITS)) *bitsMask |= 1u << i;
  }
  // Likewise for kMaskRates, with 16 bits as the filler. Both masks are only added to, so the
  // caller must zero them first.
  for (size_t j = 0; j < std::size(kMaskRates); ++j) {
    const WAVEFORMATEX f = StereoPcmFormat(kMaskRates[j], 16);
    if (filter.FindViablePin(&f, FORMAT_CHECK_RATE)) *rateMask |= 1u << j;
  }
}

}  // namespace

// Tries the product's ids in table order and stops at the first pair the manager finds. Success
// leaves the flags, m_wVid and m_wPid describing that device; failure clears the flags, keeps the
// ids and returns the result of the last attempt.
HRESULT CNimboACPLDlg::FindDeviceEndpoints() {
  if (!m_pEndpoints) {
    m_bRenderFound = m_bCaptureFound = m_bAsioAvailable = FALSE;
    return E_FAIL;
  }
  HRESULT hr = E_FAIL;
  const bool found = ForEachDevice(ProductDeviceTable(), [&](const DeviceTableEntry& entry) {
    BOOL render = FALSE, capture = FALSE, done = FALSE;
    hr = m_pEndpoints->FindEndpoints(entry.wVid, entry.wPid, static_cast<BYTE>(entry.wInterface), &render, &capture,
                                     &done);
    if (FAILED(hr)) return false;
    m_bRenderFound = render, m_bCaptureFound = capture, m_bAsioAvailable = done;
    m_wVid = entry.wVid, m_wPid = entry.wPid;
    return true;
  });
  if (!found) m_bRenderFound = m_bCaptureFound = m_bAsioAvailable = FALSE;
  return found ? S_OK : hr;
}

// The masks carry the result, not the return value: they are cleared first and S_OK comes back
// even when nothing could be opened, so a mask of 0 means nothing was found for it.
HRESULT CNimboACPLDlg::ProbeDeviceCapabilities(uint16_t vid, uint16_t pid) {
  m_dwPlayRateMask = m_dwPlayBitsMask = m_dwRecRateMask = m_dwRecBitsMask = 0;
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
      ProbeMasks(*render, &m_dwPlayBitsMask, &m_dwPlayRateMask);
    // The render object goes before a capture object is made on the same path, so the two do not
    // exist at once.
    render.reset();
    HRESULT hrCapture = S_OK;
    std::unique_ptr<CKsAudCapFilter> capture(
        new CKsAudCapFilter(filter->m_szSymbolicLink, filter->m_szFriendlyName, &hrCapture));
    // A filter without a capture sink pin is not probed for recording, and both recording masks
    // stay 0.
    if (capture && SUCCEEDED(hrCapture) && SUCCEEDED(capture->Instantiate()) &&
        SUCCEEDED(capture->EnumeratePins()) && !capture->m_listCaptureSinkPins.IsEmpty())
      ProbeMasks(*capture, &m_dwRecBitsMask, &m_dwRecRateMask);
    break;  // only the first filter of the device is probed
  }
  return S_OK;
}

// Tries the high-speed service, then its twin. When neither opens and IsVista() is false, the ASIO
// flag is withdrawn; PollDeviceService sets it again once a retry succeeds.
void CNimboACPLDlg::OpenKernelService() {
  if (SUCCEEDED(OpenDeviceService(&m_hDevice, kHighSpeedService))) {
    m_bDeviceRetry = FALSE;
  } else if (FAILED(OpenDeviceService(&m_hDevice, kFullSpeedService)) && !IsVista()) {
    m_bAsioAvailable = FALSE;
  }
}

// The registration belongs to m_hDevNotify, so the window gets device messages only while that
// handle is kept. False means the system refused it.
bool CNimboACPLDlg::RegisterUsbNotification() {
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kUsbDeviceInterface;
  m_hDevNotify.reset(dev::RegisterDeviceNotificationA(m_hWndSelf, &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
  return static_cast<bool>(m_hDevNotify);
}

// Lets through only the arrival or removal of an interface whose name holds the product's ids. An
// arrival takes the pages down and leaves the rest to the settling timer; a removal is dealt with
// completely here.
LRESULT CNimboACPLDlg::OnDeviceChange(WPARAM event, LPARAM data) {
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return 0;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return 0;
  // The name runs to the end of the record the system gave; it is read no further.
  const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header);
  // The fixed fields before the name take 28 bytes, so a dbch_size of 60 allows at most 32
  // characters. A record no longer than the fixed fields is dropped first, or the subtraction
  // would wrap to a huge length.
  const size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  if (header->dbch_size <= nameOffset) return 0;
  const std::string name(iface->dbcc_name, strnlen(iface->dbcc_name, header->dbch_size - nameOffset));
  if (!IsOurDeviceInterface(ProductDeviceTable(), name.c_str())) return 0;

  if (event == DBT_DEVICEARRIVAL) {
    m_tray.SetTrayTip(Product::Id().c_str());
    ResetLayout();
    DestroyPages();
    KillTimer(GetSafeHwnd(), IDT_ARRIVAL_SETTLE);  // this arrival settles anew
    m_bArrivalPending = TRUE;
    m_bDeviceRetry = TRUE;
    m_nRetryCountdown = kRetryTicks;
    // Otherwise m_bArrivalPending stays set, and the timer starts when OnDeviceArrived is next
    // called.
    if (!IsVista()) OnDeviceArrived();
  } else {
    // An arrival still settling is over.
    KillTimer(GetSafeHwnd(), IDT_ARRIVAL_SETTLE);
    m_bArrivalPending = FALSE;
    m_bDeviceRetry = FALSE;
    m_tray.SetTrayTip("N/A");
    ResetLayout();
    // Ids and masks are cleared before BuildPages, so that the new pages are built for an absent
    // device.
    m_wVid = m_wPid = 0;
    m_dwPlayRateMask = m_dwPlayBitsMask = m_dwRecRateMask = m_dwRecBitsMask = 0;
    DestroyPages();
    BuildPages();
    // With the handle closed and m_bDeviceRetry off, PollDeviceService reports no stream and makes
    // no attempt to open the service until the next arrival.
    CloseDeviceHandle(&m_hDevice);
  }
  return 0;
}

// The endpoints take a moment to settle: the lookup comes from a timer, so
// the window goes on answering meanwhile.
void CNimboACPLDlg::OnDeviceArrived() {
  // The flag is used up here, so further calls for the same arrival do not restart the three
  // seconds.
  if (!m_bArrivalPending) return;
  m_bArrivalPending = FALSE;
  SetTimer(GetSafeHwnd(), IDT_ARRIVAL_SETTLE, kArrivalSettleMs, nullptr);
}

// The timer would repeat, so it is stopped first. The order below matters: the lookup supplies the
// ids for the probe, the service may change the ASIO flag, and the pages come last because they
// are built from these results. Without endpoints no pages are built here.
void CNimboACPLDlg::OnArrivalSettled() {
  KillTimer(GetSafeHwnd(), IDT_ARRIVAL_SETTLE);
  if (FAILED(FindDeviceEndpoints())) return;
  ProbeDeviceCapabilities(m_wVid, m_wPid);
  if (m_hDevice == INVALID_HANDLE_VALUE) OpenKernelService();
  BuildPages();
}

ui::MessageResult CNimboACPLDlg::OnTimer(UINT_PTR id) {
  if (id == IDT_ARRIVAL_SETTLE) {
    OnArrivalSettled();
    return ui::MessageResult::Handled();
  }
  if (id != IDT_POLL) return ui::MessageResult::Default();
  PollTick();
  return ui::MessageResult::Handled();
}

void CNimboACPLDlg::PollTick() {
  HWND h = GetSafeHwnd();
  // Sent rather than posted, so the ASIO refresh is complete before the rest of the first tick
  // runs.
  if (m_bFirstTick) SendMessageA(h, WM_COMMAND, IDC_REFRESH_ASIO, 0);
  UINT message = 0;
  WPARAM wParam = 0;
  // At most one request of the page is taken in a tick, and it too is handled before the polls
  // below.
  if (m_pPageAsio && m_pPageAsio->HasBlock() && m_pPageAsio->TakeRequest(&message, &wParam))
    SendMessageA(h, message, wParam, 0);
  PollEndpointFormats();
  PollDeviceService();
  // Cleared last, because PollDeviceService passes it on to the playback page.
  m_bFirstTick = FALSE;
}

// Compares the formats in force with the cached ones and posts a message on a difference. The
// caches are not touched here, so the message is posted again at each tick until a read such as
// GetPlaybackFormat brings them up to date.
void CNimboACPLDlg::PollEndpointFormats() {
  if (!m_pEndpoints) return;
  uint32_t channels = 0, rate = 0, bits = 0, mask = 0;
  if (m_pPagePlay && SUCCEEDED(m_pEndpoints->GetRenderFormat(&channels, &rate, &bits, &mask)) &&
      (static_cast<int>(rate) != m_nPlayRate || bits != m_wPlayBits))
    PostMessageA(m_hWndSelf, WMU_PLAY_FORMAT_CHANGED, 0, 0);
  if (!m_pPageRecord) return;
  for (int i = 0; i < m_nRecInputs; ++i) {
    if (SUCCEEDED(m_pEndpoints->GetCaptureFormat(static_cast<uint32_t>(i), &channels, &rate, &bits, &mask)) &&
        (static_cast<int>(rate) != m_nRecRate || bits != m_wRecBits))
      PostMessageA(m_hWndSelf, WMU_REC_FORMAT_CHANGED, static_cast<WPARAM>(i), 0);
  }
}

// An open handle is asked for the stream and nothing else happens; without one the page is told
// so, and the retry countdown runs if it is armed.
void CNimboACPLDlg::PollDeviceService() {
  if (m_hDevice != INVALID_HANDLE_VALUE) {
    uint32_t active = 0, ignored = 0, rate = 0, bits = 0;
    const HRESULT hr = QueryStreamStatus(&m_hDevice, &active, &ignored, &rate, &bits);
    // After a failed query the page gets zeros along with the failure.
    if (FAILED(hr)) rate = bits = 0;
    if (m_pPagePlay) m_pPagePlay->ShowStreamInfo(hr, active, rate, bits, m_bFirstTick);
    return;
  }
  if (m_pPagePlay) m_pPagePlay->ShowStreamInfo(E_FAIL, 0, 0, 0, m_bFirstTick);
  if (!m_bDeviceRetry) return;
  // From 6, six ticks count down to 0 and the seventh makes the attempt, so failed attempts lie
  // seven ticks apart.
  if (m_nRetryCountdown > 0) {
    --m_nRetryCountdown;
    return;
  }
  m_nRetryCountdown = kRetryTicks;
  if (SUCCEEDED(OpenDeviceService(&m_hDevice, kHighSpeedService)) ||
      SUCCEEDED(OpenDeviceService(&m_hDevice, kFullSpeedService))) {
    m_bDeviceRetry = FALSE;
    if (!IsVista()) {
      // The ASIO flag changes between taking the pages down and building them, so the new pages
      // see it set.
      DestroyPages();
      m_bAsioAvailable = TRUE;
      BuildPages();
    }
  }
}

void CNimboACPLDlg::ShowAsioSummary(DriverStatusBlock& block) {
  HWND h = GetSafeHwnd();
  const uint32_t state = block.dwState;
  ui::SetText(h, IDC_ASIO_STATE, DriverStateText(state));
  char text[48];
  std::snprintf(text, sizeof text, "%u bits", PreferredBits(block));
  ui::SetText(h, IDC_ASIO_PREFERRED, text);
  // The setting counts tenths of a millisecond: 105 shows as "10 ms ", the rest being dropped.
  std::snprintf(text, sizeof text, "%u ms ", block.dwBufferSizeSetting / 10);
  ui::SetText(h, IDC_ASIO_BUFFER, text);
  const int labels[] = {IDC_ASIO_STREAM_LABEL, IDC_ASIO_FORMAT_CAPTION, IDC_ASIO_FORMAT};
  if (state == kDriverRunning) {
    const uint32_t rate = block.dwSampleRate;
    m_nAsioBits = static_cast<int>(block.dwBitsPerSample);
    m_nAsioRate = static_cast<int>(rate);
    m_fAsioBufferMs = RunningBufferMs(block);
    // The stream label: the PCM rate and bits, or the DSD rate.
    const StreamFormat stream = RunningStreamFormat(block);
    const char* format = StreamFormatName(stream);
    if (stream == StreamFormat::kPcm) {
      // A rate of 44100 with 24 bits reads "44.1 k / 24 bits ".
      std::snprintf(text, sizeof text, "%.1f k / %d bits ", rate / 1000.0, m_nAsioBits);
    } else {
      // The enumerator serves as the index, so kDsdRateLabels must follow the order of
      // StreamFormat and grow with it.
      lstrcpynA(text, kDsdRateLabels[static_cast<int>(stream)], sizeof text);
    }
    ui::SetText(h, IDC_ASIO_STREAM_LABEL, text);
    ui::SetText(h, IDC_ASIO_FORMAT, format);
    m_bAsioRunning = TRUE;
    ShowControls({labels[0], labels[1], labels[2]}, true);
    lstrcpynA(m_szAsioFormat, format, sizeof m_szAsioFormat);
  } else {
    // The cached bits, rate, buffer time and format name keep their last values; m_bAsioRunning
    // tells whether they are current.
    m_bAsioRunning = FALSE;
    ShowControls({labels[0], labels[1], labels[2]}, false);
  }
  // Comes after both branches because the ASIO layout hides these three even while the driver
  // runs.
  if (m_bAsioLayout) ShowControls({labels[0], labels[1], labels[2]}, false);
}

// The text and the cached numbers are updated even when the label stays hidden. It can show only
// in the ASIO layout, where ShowAsioSummary hides its own labels.
void CNimboACPLDlg::ShowPlaybackStreamLabel(uint32_t rate, uint32_t bits, BOOL shown) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f k / %d bits ", rate / 1000.0, static_cast<int>(bits));
  ui::SetText(GetSafeHwnd(), IDC_STREAM_LABEL, text);
  m_nStreamRate = static_cast<int>(rate);
  m_nStreamBits = static_cast<int>(bits);
  ui::Show(GetSafeHwnd(), IDC_STREAM_LABEL, m_bAsioLayout && shown);
}

}  // namespace orvi::panel
