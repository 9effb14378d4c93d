/*
 * Runs the main window of the panel: it sets up the device state, builds the pages for the current
 * layout, and routes messages and commands to them. Detection leaves its result in the found flags
 * and the registry switches say which pages are wanted; BuildPages combines the two. A layout
 * change tears the pages down and builds them again from the same flags. m_pages owns the page
 * objects, while the typed pointers and the tab table only refer to them, so DestroyPages has to
 * clear those together with the pages. Shutdown undoes the setup in DestroyWindow, while the
 * window still exists.
 */
#include "panel/main_dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ks/hid_device.h"
#include "panel/device_status.h"
#include "panel/framework/controls.h"
#include "panel/messages.h"
#include "panel/os_class.h"
#include "panel/product.h"
#include "panel/templates.h"
#include "platform/device_api.h"
#include "platform/registry_key.h"

namespace orvi::panel {
namespace {

// The poll's period; shutdown waits a little after stopping it.
constexpr UINT kPollMs = 1000;
constexpr DWORD kShutdownSettleMs = 500;

// A page switch: a value of up to 4 bytes of any type under the key; false
// when the key cannot be opened with full access or the value cannot be read.
bool ReadSwitch(const std::string& key, const char* name, int* value) {
  // *value is written only on success, so the caller can try another key and then its own
  // fallback. Any nonzero data is stored as 1.
  RegistryKey k = RegistryKey::Open(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS);
  if (!k) return false;
  uint32_t data = 0;
  if (!ReadRegistryDword(k.get(), name, &data)) return false;
  *value = data != 0;
  return true;
}

}  // namespace

CNimboACPLDlg::CNimboACPLDlg() : ui::CDialog(MainDialogTable()) {
  // An icon from LoadIconA is shared by the system, so it is never destroyed here.
  m_hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kMainIconId));
}

CNimboACPLDlg::~CNimboACPLDlg() {
  CloseDeviceHandle(&m_hDevice);
  m_tray.RemoveTrayIcon();
  delete m_pEndpoints;  // only when the window never got to its shutdown
  m_pEndpoints = nullptr;
}

// Chooses the layout at start and decides whether the ASIO layout offers the playback button and
// fields.
bool CNimboACPLDlg::IsVista() const { return IsVistaClass(static_cast<uint32_t>(m_nOsClass)); }

BOOL CNimboACPLDlg::OnInitDialog() {
  HWND h = GetSafeHwnd();
  SendMessageA(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageA(h, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  SetWindowTextA(h, Product::WindowTitle().c_str());
  // Set before the endpoint manager, the volume keys and the tray icon are made, since each of
  // them is given this window.
  m_hWndSelf = h;

  uint32_t osClass = 0, native32 = 0;
  // On failure m_nOsClass keeps its earlier value, initially 4.
  if (SUCCEEDED(GetOsClass(&osClass, &native32))) m_nOsClass = static_cast<int>(osClass);
  // Null when memory runs out; ResetLayout and DestroyWindow test for that.
  m_pEndpoints = new (std::nothrow) CEndpointManager(m_hWndSelf);
  m_pKeys = std::make_unique<VolumeKeys>(m_hWndSelf);
  // Clears the found flags that BuildPages reads later, so it has to come before the detection
  // below.
  ResetLayout();

  m_wVid = m_wPid = 0;
  m_dwPlayRateMask = m_dwPlayBitsMask = m_dwRecRateMask = m_dwRecBitsMask = 0;
  // Without a matching device the probe is skipped and the four capability masks stay at the zero
  // just written.
  if (SUCCEEDED(FindDeviceEndpoints())) ProbeDeviceCapabilities(m_wVid, m_wPid);
  OpenKernelService();

  m_bArrivalPending = FALSE;
  m_pPagePlay = nullptr, m_pPageRecord = nullptr, m_pPageAsio = nullptr, m_pPageRemote = nullptr;
  m_pPageInfo = nullptr;
  m_nTabCount = m_nAsioTab = m_nCurTab = 0;
  std::fill(std::begin(m_apTabPage), std::end(m_apTabPage), nullptr);
  // BuildPages tests these switches, so they are read before it runs.
  ReadPageSwitches();
  m_bAsioRunning = FALSE;
  m_nStreamRate = m_nStreamBits = m_nAsioRate = m_nAsioBits = 0;
  m_fAsioBufferMs = 0.0f;
  m_szAsioFormat[0] = '\0';
  BuildPages();
  m_tray.AddTrayIcon(m_hWndSelf, Product::Id().c_str());
  RegisterUsbNotification();
  // WM_TIMER is delivered through the message loop, so m_bFirstTick, though set after this call,
  // is in place before the first tick.
  SetTimer(h, IDT_POLL, kPollMs, nullptr);
  m_bFirstTick = TRUE;
  return TRUE;
}

// Tries the plain key first and the Wow64 key second, for each switch separately, so the values
// may come from different keys. With neither readable, the ASIO pages are on and the playback,
// record and remote pages are off.
void CNimboACPLDlg::ReadPageSwitches() {
  struct Switch {
    const char* name;
    int* member;
    int fallback;
  };
  const Switch switches[] = {
      {"PlayRecPP", &m_bPlayRecPP, 0},
      {"AsioDrvPP", &m_bAsioDrvPP, 1},
      {"RmtCtrlPP", &m_bRmtCtrlPP, 0},
  };
  for (const Switch& s : switches) {
    if (!ReadSwitch(Product::SwitchKey(), s.name, s.member) && !ReadSwitch(Product::SwitchKeyWow64(), s.name, s.member))
      *s.member = s.fallback;
  }
}

// --- layouts and pages ---

void CNimboACPLDlg::ShowControls(std::initializer_list<int> ids, bool shown) {
  for (int id : ids) ui::Show(GetSafeHwnd(), id, shown);
}

// Returns to the state before detection: endpoints released, nothing found, and the layout that
// suits the system class. It does not touch the pages, which the caller must destroy or rebuild
// itself.
void CNimboACPLDlg::ResetLayout() {
  if (m_pEndpoints && m_pEndpoints->Matched()) m_pEndpoints->ReleaseEndpoints();
  m_bRenderFound = m_bCaptureFound = m_bAsioAvailable = FALSE;
  const bool playback = IsVista();
  m_bPlaybackLayout = playback;
  m_bAsioLayout = !playback;
  ShowControls({IDC_TAB_PLAYBACK}, playback);
  ShowControls({IDC_TAB_ASIO, IDC_RULE_ASIO}, !playback);
}

template <typename Page>
Page* CNimboACPLDlg::CreatePage(std::unique_ptr<Page> page) {
  // On failure the page object dies with the parameter and the caller gets null, so the page
  // pointers must be tested before use.
  if (!page || !page->CreatePage(GetSafeHwnd())) return nullptr;
  Page* raw = page.get();
  // The raw pointer stays valid when the vector grows, because only the unique_ptr moves, not the
  // page.
  m_pages.push_back(std::move(page));
  return raw;
}

// A null page, as CreatePage returns on failure, is ignored, and so is a page beyond kMaxTabs.
// Captions are cut to 31 characters plus the terminator.
void CNimboACPLDlg::ListPage(ui::CDialog* page, const char* caption) {
  if (!page || m_nTabCount >= kMaxTabs) return;
  m_apTabPage[m_nTabCount] = page;
  lstrcpynA(m_szTabName[m_nTabCount], caption, kTabNameSize);
  ++m_nTabCount;
}

// Covers the pages listed so far; one listed later gets no tab until a strip is filled again. With
// a margin of 10, a strip from (10,10) to (310,210) gives pages from (20,30) to (305,205), leaving
// the top 20 pixels for the tab labels.
void CNimboACPLDlg::FillTabStrip(int strip, int leftMargin) {
  HWND h = GetSafeHwnd();
  RECT r = ui::ItemRect(h, strip);
  r.top += 20;
  r.left += leftMargin;
  r.right -= 5;
  r.bottom -= 5;
  for (int i = 0; i < m_nTabCount; ++i) {
    ui::TabInsert(h, strip, i, m_szTabName[i]);
    HWND page = m_apTabPage[i]->GetSafeHwnd();
    MoveWindow(page, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    EnableWindow(page, TRUE);
    // Above the strip, so the strip does not paint over it.
    SetWindowPos(page, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  m_nCurTab = 0;
  ShowCurrentPage();
}

// The order matters. Record is listed before ASIO, so in the ASIO layout Record is tab 0 and ASIO
// tab 1. Builders whose switch is off clear their found flag, so the two last steps treat a stream
// that is switched off like one that is missing.
void CNimboACPLDlg::BuildPages() {
  BuildPlaybackPages();
  BuildRecordPage();
  BuildAsioPages();
  BuildRemotePage();
  if (!m_bRenderFound && !m_bCaptureFound && !m_bAsioAvailable) BuildInformationPage();
}

void CNimboACPLDlg::BuildPlaybackPages() {
  if (!m_bPlayRecPP) {
    m_bRenderFound = FALSE;
    return;
  }
  if (!m_bRenderFound || !m_bPlaybackLayout) return;
  m_pPagePlay = CreatePage(std::make_unique<CPPagePlay>(this));
  ListPage(m_pPagePlay, "Playback");
  FillTabStrip(IDC_TAB_PLAYBACK, 10);
  // This layout shows playback on its page, so the left column gives way to the ASIO summary and
  // the button that leads to the other layout.
  ShowControls({IDC_PLAYBACK_BUTTON, IDC_PLAY_BITS_CAPTION, IDC_PLAY_BITS, IDC_PLAY_RATE_CAPTION, IDC_PLAY_RATE,
                IDC_STREAM_LABEL, IDC_ASIO_STREAM_LABEL},
               false);
  ShowControls({IDC_ASIO_BUTTON, IDC_ASIO_STATE_CAPTION, IDC_ASIO_PREFERRED_CAPTION, IDC_ASIO_BUFFER_CAPTION,
                IDC_ASIO_FORMAT_CAPTION, IDC_ASIO_STATE, IDC_ASIO_PREFERRED, IDC_ASIO_BUFFER, IDC_ASIO_FORMAT},
               true);
  // Not listed: it feeds the ASIO summary.
  m_pPageAsio = CreatePage(std::make_unique<CPPageASIO>(this));
}

// Listed, but a tab only in the ASIO layout, whose strip BuildAsioPages fills.
void CNimboACPLDlg::BuildRecordPage() {
  if (!m_bPlayRecPP) {
    m_bCaptureFound = FALSE;
    return;
  }
  if (!m_bCaptureFound) return;
  m_pPageRecord = CreatePage(std::make_unique<CPPageRecord>(this));
  ListPage(m_pPageRecord, "Record");
}

void CNimboACPLDlg::BuildAsioPages() {
  if (!m_bAsioDrvPP) {
    m_bAsioAvailable = FALSE;
    return;
  }
  if (!m_bAsioAvailable || !m_bAsioLayout) return;
  m_pPageAsio = CreatePage(std::make_unique<CPPageASIO>(this));
  if (m_pPageAsio) {
    ListPage(m_pPageAsio, "ASIO");
    // The index of the page just listed: 1 after a Record page, otherwise 0. OnShowAsio selects
    // this tab.
    m_nAsioTab = m_nTabCount - 1;
  }
  FillTabStrip(IDC_TAB_ASIO, 5);
  ShowControls({IDC_PLAYBACK_BUTTON, IDC_PLAY_BITS_CAPTION, IDC_PLAY_BITS, IDC_PLAY_RATE_CAPTION, IDC_PLAY_RATE},
               IsVista());
  ShowControls({IDC_ASIO_BUTTON, IDC_STREAM_LABEL, IDC_ASIO_STATE_CAPTION, IDC_ASIO_PREFERRED_CAPTION,
                IDC_ASIO_BUFFER_CAPTION, IDC_ASIO_FORMAT_CAPTION, IDC_ASIO_STATE, IDC_ASIO_PREFERRED,
                IDC_ASIO_BUFFER, IDC_ASIO_FORMAT, IDC_ASIO_STREAM_LABEL},
               false);
  // Created but not listed, so it has no tab here; CollectCapabilities and the volume and format
  // messages still need it.
  m_pPagePlay = CreatePage(std::make_unique<CPPagePlay>(this));
}

// The remote-control page a rebuild replaced, once the new one took over its
// server (or none came): destroyed with whatever it still holds.
void CNimboACPLDlg::DropReplacedRemotePage() {
  // The member is cleared before the window is destroyed, so nothing that runs during the
  // destruction can reach the old page through it.
  ui::CDialog* replaced = std::exchange(m_pPageRemoteReplaced, nullptr);
  if (!replaced) return;
  replaced->DestroyWindow();
  std::erase_if(m_pages, [replaced](const std::unique_ptr<ui::CDialog>& p) { return p.get() == replaced; });
}

// Unlisted. The ASIO layout's left column shows its group, the way a user
// reaches the server and the network settings.
void CNimboACPLDlg::BuildRemotePage() {
  if (!m_bRmtCtrlPP || !(m_bRenderFound || m_bCaptureFound || m_bAsioAvailable)) {
    // No device: a running server stops with its page (and starts again at
    // the next arrival, m_bRemoteServer still set).
    DropReplacedRemotePage();
    ui::SetText(GetSafeHwnd(), IDC_NETWORK_SERVER, "Network Server");
    SetRemoteAddressText(0, FALSE);
    return;
  }
  m_pPageRemote = CreatePage(std::make_unique<CPPageRemoteCtrl>(this));
  // Must precede the drop below, which destroys the old page along with any server it still holds.
  // If the new page could not be created, the old one goes all the same.
  if (m_pPageRemote) m_pPageRemote->TakeOver(m_pPageRemoteReplaced);
  DropReplacedRemotePage();
  ShowControls({IDC_REMOTE_GROUP, IDC_LOCAL_ADDRESS_CAPTION, IDC_LOCAL_ADDRESS, IDC_REMOTE_ADDRESS_CAPTION,
                IDC_REMOTE_ADDRESS, IDC_NETWORK_SETTING, IDC_NETWORK_SERVER},
               m_pPageRemote && m_bAsioLayout);
}

// No stream found: one page that says so, and nothing of the streams shown.
void CNimboACPLDlg::BuildInformationPage() {
  m_pPageInfo = CreatePage(std::make_unique<CPPageInformation>());
  ListPage(m_pPageInfo, "Information");
  FillTabStrip(IsVista() ? IDC_TAB_PLAYBACK : IDC_TAB_ASIO, 10);
  ShowControls({IDC_PLAYBACK_BUTTON, IDC_ASIO_BUTTON, IDC_PLAY_BITS_CAPTION, IDC_PLAY_BITS, IDC_PLAY_RATE_CAPTION,
                IDC_PLAY_RATE, IDC_STREAM_LABEL, IDC_ASIO_STATE_CAPTION, IDC_ASIO_PREFERRED_CAPTION,
                IDC_ASIO_BUFFER_CAPTION, IDC_ASIO_FORMAT_CAPTION, IDC_ASIO_STATE, IDC_ASIO_PREFERRED,
                IDC_ASIO_BUFFER, IDC_ASIO_FORMAT, IDC_ASIO_STREAM_LABEL, IDC_NETWORK_SETTING, IDC_NETWORK_SERVER,
                IDC_LOCAL_ADDRESS, IDC_REMOTE_ADDRESS, IDC_REMOTE_GROUP, IDC_LOCAL_ADDRESS_CAPTION,
                IDC_REMOTE_ADDRESS_CAPTION},
               false);
}

// Works in two passes: first the windows, while the objects can still handle their messages, then
// the objects. With a null `kept` all pages go.
void CNimboACPLDlg::DestroyPagesBut(const ui::CDialog* kept) {
  for (const std::unique_ptr<ui::CDialog>& page : m_pages) {
    if (page.get() != kept) page->DestroyWindow();  // while the page is whole, so that it sees its own end
  }
  std::erase_if(m_pages, [kept](const std::unique_ptr<ui::CDialog>& p) { return p.get() != kept; });
}

void CNimboACPLDlg::DestroyPages() {
  HWND h = GetSafeHwnd();
  ui::TabDeleteAll(h, IDC_TAB_PLAYBACK);
  ui::TabDeleteAll(h, IDC_TAB_ASIO);
  // Every page goes, listed or not, but the remote-control page: it stays
  // until the next one has taken over its server.
  if (m_pPageRemote) m_pPageRemoteReplaced = m_pPageRemote;
  // With no current remote page, one kept by an earlier teardown is kept again, so two teardowns
  // in a row do not lose its server.
  DestroyPagesBut(m_pPageRemoteReplaced);
  std::fill(std::begin(m_apTabPage), std::end(m_apTabPage), nullptr);
  m_pPagePlay = nullptr, m_pPageRecord = nullptr, m_pPageAsio = nullptr, m_pPageRemote = nullptr;
  m_pPageInfo = nullptr;
  m_nTabCount = m_nAsioTab = m_nCurTab = m_nRecInputs = 0;
}

void CNimboACPLDlg::ShowCurrentPage() {
  // Hides all listed pages first, so at most one is visible afterwards. An index out of range
  // leaves none showing.
  for (int i = 0; i < m_nTabCount; ++i) ShowWindow(m_apTabPage[i]->GetSafeHwnd(), SW_HIDE);
  if ((m_bPlaybackLayout || m_bAsioLayout || m_pPageInfo) && m_nCurTab >= 0 && m_nCurTab < m_nTabCount)
    ShowWindow(m_apTabPage[m_nCurTab]->GetSafeHwnd(), SW_SHOW);
}

LRESULT CNimboACPLDlg::OnNotify(const NMHDR& header) {
  if (header.code == static_cast<UINT>(TCN_SELCHANGE) &&
      (header.idFrom == IDC_TAB_PLAYBACK || header.idFrom == IDC_TAB_ASIO)) {
    // A tab control reports -1 when nothing is selected; that becomes tab 0.
    m_nCurTab = std::max(0, ui::TabSelection(GetSafeHwnd(), static_cast<int>(header.idFrom)));
    ShowCurrentPage();
  }
  return 0;
}

// Unlike ResetLayout, this keeps the endpoints and the found flags, so no new detection is needed.
// The layout flags must be set before BuildPages, whose steps test them.
void CNimboACPLDlg::SwitchLayout(bool playback) {
  DestroyPages();
  ShowControls({IDC_TAB_PLAYBACK}, playback);
  ShowControls({IDC_TAB_ASIO, IDC_RULE_ASIO}, !playback);
  m_bPlaybackLayout = playback;
  m_bAsioLayout = !playback;
  BuildPages();
}

void CNimboACPLDlg::OnPlaybackButton() { SwitchLayout(true); }
void CNimboACPLDlg::OnAsioButton() { SwitchLayout(false); }

void CNimboACPLDlg::OnShowAsio() {
  HWND h = GetSafeHwnd();
  ShowWindow(h, SW_SHOWNORMAL);
  // Making the window topmost and then taking that back raises it above other windows without
  // pinning it there.
  SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  SetWindowPos(h, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  for (int strip : {IDC_TAB_PLAYBACK, IDC_TAB_ASIO}) ui::TabSetFocusItem(h, strip, 0);
  // A tab control sends no TCN_SELCHANGE for a selection made by a message, so the index is set
  // and the page shown by hand. Without an ASIO tab m_nAsioTab is 0, the first page.
  m_nCurTab = m_nAsioTab;
  for (int strip : {IDC_TAB_PLAYBACK, IDC_TAB_ASIO}) ui::TabSelect(h, strip, m_nAsioTab);
  ShowCurrentPage();
  if (m_pPageAsio) m_pPageAsio->Refresh();
  SendMessageA(h, WM_COMMAND, IDC_REFRESH_ASIO, 0);
}

// Returns S_OK even when nothing could be collected; the three valid flags carry the outcome. A
// section that is skipped leaves its flag untouched, which is why the caller has to zero the
// report.
HRESULT CNimboACPLDlg::CollectCapabilities(CapabilityReport* report) {
  if (!report) return S_OK;
  if (m_bRenderFound && m_pPagePlay) report->bPlayValid = SUCCEEDED(m_pPagePlay->GetCapabilities(&report->play));
  if (m_bCaptureFound && m_pPageRecord)
    report->bRecordValid = SUCCEEDED(m_pPageRecord->GetCapabilities(&report->record));
  if (m_bAsioAvailable && m_pPageAsio) report->bAsioValid = SUCCEEDED(m_pPageAsio->GetCapabilities(&report->asio));
  return S_OK;
}

// --- volume keys ---

bool CNimboACPLDlg::QueueVolumeKey(bool up, LPARAM ticket) {
  // False when there is no key queue, that is before OnInitDialog and after shutdown has begun.
  return m_pKeys && m_pKeys->Press(up, m_wVid, m_wPid, ticket);
}

// Ticket 0 means nobody waits for the release: the WMU_VOLUME_KEY case does not pass it on to the
// remote-control page.
void CNimboACPLDlg::OnVolumeUp() { QueueVolumeKey(true, 0); }
void CNimboACPLDlg::OnVolumeDown() { QueueVolumeKey(false, 0); }

void CNimboACPLDlg::SetLocalAddressText(uint32_t address) {
  ui::SetIpAddress(GetSafeHwnd(), IDC_LOCAL_ADDRESS, address);
}

void CNimboACPLDlg::SetRemoteAddressText(uint32_t address, BOOL keep) {
  // Not kept: the field ends empty, so it is not written first.
  if (keep) {
    ui::SetIpAddress(GetSafeHwnd(), IDC_REMOTE_ADDRESS, address);
  } else {
    ui::ClearIpAddress(GetSafeHwnd(), IDC_REMOTE_ADDRESS);
  }
}

// --- messages and commands ---

ui::MessageResult CNimboACPLDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND h = GetSafeHwnd();
  // Cases that return keep the message from the framework; those that break let it reach the base
  // class at the end, which calls OnCommand, OnTimer and the other handlers.
  switch (message) {
    case WM_COMMAND:
      if (OnPrivateCommand(LOWORD(wParam))) return ui::MessageResult::Handled();
      break;
    case WM_SYSCOMMAND:
      // The system uses the low four bits itself, so they are masked off: 0xF023 still counts as
      // SC_MINIMIZE, 0xF020. Minimising hides the window, and the tray icon brings it back.
      if ((wParam & 0xFFF0) == SC_MINIMIZE) {
        ShowWindow(h, SW_HIDE);
        return ui::MessageResult::Handled(1);
      }
      break;
    case WMU_TRAY_NOTIFY:
      // For the tray icon, lParam carries the mouse message.
      if (lParam == WM_CONTEXTMENU || lParam == WM_RBUTTONDOWN) {
        CTrayIcon::ShowTrayMenu(m_hWndSelf);
      } else if (lParam == WM_LBUTTONDBLCLK) {
        ShowWindow(h, SW_RESTORE);
      }
      return ui::MessageResult::Handled();
    case WMU_VOLUME_CHANGED:
      if (m_pPagePlay) m_pPagePlay->RefreshVolume(), m_pPagePlay->RefreshMute();
      if (m_pPageRecord) m_pPageRecord->RefreshVolume(), m_pPageRecord->RefreshMute();
      return ui::MessageResult::Handled();
    case WMU_ENDPOINT_ACTIVE:
      OnDeviceArrived();
      return ui::MessageResult::Handled();
    case WMU_PLAY_FORMAT_CHANGED:
      if (m_pPagePlay) m_pPagePlay->SelectCurrentFormat();
      return ui::MessageResult::Handled();
    case WMU_REC_FORMAT_CHANGED:
      if (m_pPageRecord) m_pPageRecord->RefreshFormat(static_cast<uint32_t>(wParam));
      return ui::MessageResult::Handled();
    case WMU_VOLUME_KEY:
      // wParam tells up from down. lParam is kKeyDown for a press; any other value is a release,
      // and if nonzero it is the ticket of the remote request that asked for the key.
      ui::SetChecked(h, wParam ? IDC_VOLUME_UP : IDC_VOLUME_DOWN, lParam == VolumeKeys::kKeyDown);
      if (lParam != VolumeKeys::kKeyDown && lParam != 0 && m_pPageRemote) m_pPageRemote->OnVolumeKeyReleased(lParam);
      return ui::MessageResult::Handled();
    case WMU_REMOTE_DATAGRAM:
      // The remote-control page answers it, on this thread, while the server's hand-over thread waits.
      if (m_pPageRemote) SendMessageA(m_pPageRemote->GetSafeHwnd(), WMU_REMOTE_DATAGRAM, wParam, lParam);
      return ui::MessageResult::Handled();
    case WM_DEVICECHANGE:
      return ui::MessageResult::Handled(OnDeviceChange(wParam, lParam));
    case WM_PAINT:
      if (IsIconic(h)) {
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint also validate the window; without them Windows would keep
        // sending WM_PAINT. The icon is centred: a client width of 36 and an icon of 32 give an
        // offset of 2.
        HDC dc = BeginPaint(h, &ps);
        RECT r;
        GetClientRect(h, &r);
        const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
        DrawIcon(dc, (r.right - cx + 1) / 2, (r.bottom - cy + 1) / 2, m_hIcon);
        EndPaint(h, &ps);
        return ui::MessageResult::Handled();
      }
      break;
    case WM_QUERYDRAGICON:
      return ui::MessageResult::Handled(reinterpret_cast<LRESULT>(m_hIcon));
    default:
      break;
  }
  return ui::CDialog::WindowProc(message, wParam, lParam);
}

// A true result ends the handling in WindowProc, so OnCommand never sees these ids.
bool CNimboACPLDlg::OnPrivateCommand(WORD id) {
  HWND h = GetSafeHwnd();
  switch (id) {
    case IDC_TRAY_SHOW:
      ShowWindow(h, SW_RESTORE);
      return true;
    case IDC_TRAY_HIDE:
      ShowWindow(h, SW_HIDE);
      return true;
    case IDC_TRAY_EXIT:
    case IDC_EXIT:
      // Ends the run directly; going through OnOK would just hide the window.
      EndDialog(IDOK);
      return true;
    case IDC_SHOW_ASIO:
      OnShowAsio();
      return true;
    case IDC_REFRESH_ASIO:
      if (m_pPageAsio) m_pPageAsio->Refresh();
      return true;
    default:
      return false;
  }
}

void CNimboACPLDlg::OnCommand(WORD id, WORD code, HWND control) {
  switch (id) {
    case IDC_PLAYBACK_BUTTON:
      OnPlaybackButton();
      return;
    case IDC_ASIO_BUTTON:
      OnAsioButton();
      return;
    case IDC_VOLUME_UP:
      OnVolumeUp();
      return;
    case IDC_VOLUME_DOWN:
      OnVolumeDown();
      return;
    // These buttons sit on the main dialog, but the work is the page's, so the command is sent on
    // with the same id and code. Without a remote page the click does nothing.
    case IDC_NETWORK_SETTING:
    case IDC_NETWORK_SERVER:
      // The remote-control page's buttons.
      if (m_pPageRemote) SendMessageA(m_pPageRemote->GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(id, code), 0);
      return;
    default:
      // Includes IDOK and IDCANCEL, which the base class turns into OnOK and OnCancel.
      ui::CDialog::OnCommand(id, code, control);
  }
}

// "Hide" (and Enter) hides the window; only Exit, Escape and the close box end the run.
void CNimboACPLDlg::OnOK() { ShowWindow(GetSafeHwnd(), SW_HIDE); }

// --- shutdown ---

BOOL CNimboACPLDlg::DestroyWindow() {
  HWND h = GetSafeHwnd();
  // Without a window the teardown is skipped, so a second call does no harm.
  if (h) {
    // The sources of new events, timer and device notification, stop before the pages go, so no
    // poll or arrival works on pages that are half torn down.
    KillTimer(h, IDT_POLL);
    Sleep(kShutdownSettleMs);
    m_hDevNotify.reset();
    m_tray.RemoveTrayIcon();
    m_pKeys.reset();  // a key held now is released
    DestroyPages();
    // Comes after DestroyPages, because the pages reach the endpoint manager through this dialog.
    if (m_pEndpoints) {
      delete m_pEndpoints;
      m_pEndpoints = nullptr;
    }
    CloseDeviceHandle(&m_hDevice);
  }
  // Comes last, since the steps above still use the window handle and its controls.
  return ui::CDialog::DestroyWindow();
}

}  // namespace orvi::panel
