#include "panel/views/main_dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/buffer_lengths.h"
#include "panel/framework/controls.h"
#include "panel/model/messages.h"
#include "panel/model/product.h"
#include "status_block/readings.h"
#include "panel/views/dialog_tables.h"

namespace orvi::panel {
namespace {

// The DSD rate a DSD stream's label shows, by StreamFormat.
constexpr const char* kDsdRateLabels[] = {"", "2.8224 m ", "5.6448 m", "11.2896 m  "};

}  // namespace

CNimboACPLDlg::CNimboACPLDlg() : ui::CDialog(MainDialogTable()) {
  m_hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kMainIconId));
}

CNimboACPLDlg::~CNimboACPLDlg() {
  m_tray.RemoveTrayIcon();
  m_pRemote.reset();
  m_model.RemoveObserver(this);
}

BOOL CNimboACPLDlg::OnInitDialog() {
  HWND h = GetSafeHwnd();
  SendMessageA(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  SendMessageA(h, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  SetWindowTextA(h, Product::WindowTitle().c_str());
  m_model.AddObserver(this);
  m_pRemote = std::make_unique<RemoteService>(m_model);
  m_model.Start();  // the device is looked up: the pages are built
  m_tray.AddTrayIcon(h, Product::Id().c_str());
  return TRUE;
}

// --- layouts and pages ---

void CNimboACPLDlg::ShowControls(std::initializer_list<int> ids, bool shown) {
  for (int id : ids) ui::Show(GetSafeHwnd(), id, shown);
}

void CNimboACPLDlg::ShowLayoutStrips() {
  const bool playback = m_model.State().playbackLayout;
  ShowControls({IDC_TAB_PLAYBACK}, playback);
  ShowControls({IDC_TAB_ASIO, IDC_RULE_ASIO}, !playback);
}

template <typename Page>
Page* CNimboACPLDlg::CreatePage(std::unique_ptr<Page> page) {
  if (!page || !page->CreatePage(GetSafeHwnd())) return nullptr;
  Page* raw = page.get();
  m_pages.push_back(std::move(page));
  return raw;
}

void CNimboACPLDlg::ListPage(ui::CDialog* page, const char* caption) {
  if (!page || m_nTabCount >= kMaxTabs) return;
  m_apTabPage[m_nTabCount] = page;
  lstrcpynA(m_szTabName[m_nTabCount], caption, kTabNameSize);
  ++m_nTabCount;
}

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

void CNimboACPLDlg::BuildPages() {
  const PanelState& s = m_model.State();
  BuildPlaybackPages();
  BuildRecordPage();
  BuildAsioPages();
  BuildRemotePage();
  if (!s.AnyPartFound()) BuildInformationPage();
}

void CNimboACPLDlg::BuildPlaybackPages() {
  const PanelState& s = m_model.State();
  if (!s.renderFound || !s.playbackLayout) return;
  m_pPagePlay = CreatePage(std::make_unique<CPPagePlay>(m_model));
  ListPage(m_pPagePlay, "Playback");
  FillTabStrip(IDC_TAB_PLAYBACK, 10);
  ShowControls({IDC_PLAYBACK_BUTTON, IDC_PLAY_BITS_CAPTION, IDC_PLAY_BITS, IDC_PLAY_RATE_CAPTION, IDC_PLAY_RATE,
                IDC_STREAM_LABEL, IDC_ASIO_STREAM_LABEL},
               false);
  ShowControls({IDC_ASIO_BUTTON, IDC_ASIO_STATE_CAPTION, IDC_ASIO_PREFERRED_CAPTION, IDC_ASIO_BUFFER_CAPTION,
                IDC_ASIO_FORMAT_CAPTION, IDC_ASIO_STATE, IDC_ASIO_PREFERRED, IDC_ASIO_BUFFER, IDC_ASIO_FORMAT},
               true);
}

// Listed, but a tab only in the ASIO layout, whose strip BuildAsioPages fills.
void CNimboACPLDlg::BuildRecordPage() {
  if (!m_model.State().captureFound) return;
  m_pPageRecord = CreatePage(std::make_unique<CPPageRecord>(m_model));
  ListPage(m_pPageRecord, "Record");
}

void CNimboACPLDlg::BuildAsioPages() {
  const PanelState& s = m_model.State();
  if (!s.asioAvailable || !s.AsioLayout()) return;
  m_pPageAsio = CreatePage(std::make_unique<CPPageASIO>(m_model));
  if (m_pPageAsio) {
    ListPage(m_pPageAsio, "ASIO");
    m_nAsioTab = m_nTabCount - 1;
  }
  FillTabStrip(IDC_TAB_ASIO, 5);
  ShowControls({IDC_PLAYBACK_BUTTON, IDC_PLAY_BITS_CAPTION, IDC_PLAY_BITS, IDC_PLAY_RATE_CAPTION, IDC_PLAY_RATE},
               m_model.IsVista());
  ShowControls({IDC_ASIO_BUTTON, IDC_STREAM_LABEL, IDC_ASIO_STATE_CAPTION, IDC_ASIO_PREFERRED_CAPTION,
                IDC_ASIO_BUFFER_CAPTION, IDC_ASIO_FORMAT_CAPTION, IDC_ASIO_STATE, IDC_ASIO_PREFERRED,
                IDC_ASIO_BUFFER, IDC_ASIO_FORMAT, IDC_ASIO_STREAM_LABEL},
               false);
}

// Unlisted. The ASIO layout's left column shows its group, the way a user
// reaches the server and the network settings.
void CNimboACPLDlg::BuildRemotePage() {
  const PanelState& s = m_model.State();
  if (!s.remoteSwitch || !s.AnyPartFound()) return;
  m_pPageRemote = CreatePage(std::make_unique<CPPageRemoteCtrl>(m_model));
  ShowControls({IDC_REMOTE_GROUP, IDC_LOCAL_ADDRESS_CAPTION, IDC_LOCAL_ADDRESS, IDC_REMOTE_ADDRESS_CAPTION,
                IDC_REMOTE_ADDRESS, IDC_NETWORK_SETTING, IDC_NETWORK_SERVER},
               m_pPageRemote && s.AsioLayout());
}

// No stream found: one page that says so, and nothing of the streams shown.
void CNimboACPLDlg::BuildInformationPage() {
  m_pPageInfo = CreatePage(std::make_unique<CPPageInformation>());
  ListPage(m_pPageInfo, "Information");
  FillTabStrip(m_model.IsVista() ? IDC_TAB_PLAYBACK : IDC_TAB_ASIO, 10);
  ShowControls({IDC_PLAYBACK_BUTTON, IDC_ASIO_BUTTON, IDC_PLAY_BITS_CAPTION, IDC_PLAY_BITS, IDC_PLAY_RATE_CAPTION,
                IDC_PLAY_RATE, IDC_STREAM_LABEL, IDC_ASIO_STATE_CAPTION, IDC_ASIO_PREFERRED_CAPTION,
                IDC_ASIO_BUFFER_CAPTION, IDC_ASIO_FORMAT_CAPTION, IDC_ASIO_STATE, IDC_ASIO_PREFERRED,
                IDC_ASIO_BUFFER, IDC_ASIO_FORMAT, IDC_ASIO_STREAM_LABEL, IDC_NETWORK_SETTING, IDC_NETWORK_SERVER,
                IDC_LOCAL_ADDRESS, IDC_REMOTE_ADDRESS, IDC_REMOTE_GROUP, IDC_LOCAL_ADDRESS_CAPTION,
                IDC_REMOTE_ADDRESS_CAPTION},
               false);
}

void CNimboACPLDlg::DestroyPages() {
  HWND h = GetSafeHwnd();
  ui::TabDeleteAll(h, IDC_TAB_PLAYBACK);
  ui::TabDeleteAll(h, IDC_TAB_ASIO);
  // Each window goes while its page is whole, so that the page sees its own end.
  for (const std::unique_ptr<ui::CDialog>& page : m_pages) page->DestroyWindow();
  m_pages.clear();
  std::fill(std::begin(m_apTabPage), std::end(m_apTabPage), nullptr);
  m_pPagePlay = nullptr, m_pPageRecord = nullptr, m_pPageAsio = nullptr, m_pPageRemote = nullptr;
  m_pPageInfo = nullptr;
  m_nTabCount = m_nAsioTab = m_nCurTab = 0;
}

void CNimboACPLDlg::ShowCurrentPage() {
  for (int i = 0; i < m_nTabCount; ++i) ShowWindow(m_apTabPage[i]->GetSafeHwnd(), SW_HIDE);
  if (m_nCurTab >= 0 && m_nCurTab < m_nTabCount) ShowWindow(m_apTabPage[m_nCurTab]->GetSafeHwnd(), SW_SHOW);
}

LRESULT CNimboACPLDlg::OnNotify(const NMHDR& header) {
  if (header.code == static_cast<UINT>(TCN_SELCHANGE) &&
      (header.idFrom == IDC_TAB_PLAYBACK || header.idFrom == IDC_TAB_ASIO)) {
    m_nCurTab = std::max(0, ui::TabSelection(GetSafeHwnd(), static_cast<int>(header.idFrom)));
    ShowCurrentPage();
  }
  return 0;
}

void CNimboACPLDlg::OnShowAsio() {
  HWND h = GetSafeHwnd();
  ShowWindow(h, SW_SHOWNORMAL);
  SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  SetWindowPos(h, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  for (int strip : {IDC_TAB_PLAYBACK, IDC_TAB_ASIO}) ui::TabSetFocusItem(h, strip, 0);
  m_nCurTab = m_nAsioTab;
  for (int strip : {IDC_TAB_PLAYBACK, IDC_TAB_ASIO}) ui::TabSelect(h, strip, m_nAsioTab);
  ShowCurrentPage();
  m_model.RefreshAsio();
}

// --- what the model tells ---

void CNimboACPLDlg::OnDeviceChanged() {
  const PanelState& s = m_model.State();
  m_tray.SetTrayTip(s.unplugged ? "N/A" : Product::Id().c_str());
  DestroyPages();
  ShowLayoutStrips();
  if (!s.settling) BuildPages();
  if (s.renderFound) ShowPlaybackSummary();
  ShowServer();
}

void CNimboACPLDlg::OnPlaybackFormatChanged() {
  ShowPlaybackSummary();
  if (m_pPagePlay) m_pPagePlay->SelectCurrentFormat();
}

void CNimboACPLDlg::OnRecordFormatChanged() {
  if (m_pPageRecord) m_pPageRecord->ShowFormat();
}

void CNimboACPLDlg::OnRecordInputChanged() {
  if (!m_pPageRecord) return;
  m_pPageRecord->RefreshInput();
  m_pPageRecord->RefreshVolume();
  m_pPageRecord->RefreshMute();
}

void CNimboACPLDlg::OnLevelsChanged() {
  if (m_pPagePlay) m_pPagePlay->RefreshVolume(), m_pPagePlay->RefreshMute();
  if (m_pPageRecord) m_pPageRecord->RefreshVolume(), m_pPageRecord->RefreshMute();
}

void CNimboACPLDlg::OnDeviceStream(bool firstTick) {
  if (m_pPagePlay) m_pPagePlay->ShowStreamInfo(firstTick);
  ShowStreamLabel();
}

void CNimboACPLDlg::OnAsioChanged(bool show) {
  if (show) {
    OnShowAsio();  // refreshes the block again, without the request
    return;
  }
  if (m_pPageAsio) m_pPageAsio->Refresh();
  ShowAsioSummary();
}

void CNimboACPLDlg::OnServerChanged() {
  ShowServer();
  if (m_pPageRemote) m_pPageRemote->ShowServer();
}

void CNimboACPLDlg::OnVolumeKey(bool up, LPARAM ticket) {
  ui::SetChecked(GetSafeHwnd(), up ? IDC_VOLUME_UP : IDC_VOLUME_DOWN, ticket == VolumeKeys::kKeyDown);
}

// --- the summaries ---

void CNimboACPLDlg::ShowPlaybackSummary() {
  const PanelState& s = m_model.State();
  char text[32];
  std::snprintf(text, sizeof text, "%d ", s.playRate);
  ui::SetText(GetSafeHwnd(), IDC_PLAY_RATE, text);
  std::snprintf(text, sizeof text, "%d bits", static_cast<int>(s.playBits));
  ui::SetText(GetSafeHwnd(), IDC_PLAY_BITS, text);
}

void CNimboACPLDlg::ShowAsioSummary() {
  const std::optional<DriverStatusBlock> block = m_model.AsioBlock();
  if (!block) return;
  const PanelState& s = m_model.State();
  HWND h = GetSafeHwnd();
  ui::SetText(h, IDC_ASIO_STATE, DriverStateText(block->dwState));
  char text[48];
  std::snprintf(text, sizeof text, "%u bits", PreferredBits(*block));
  ui::SetText(h, IDC_ASIO_PREFERRED, text);
  std::snprintf(text, sizeof text, "%u ms ", BufferLength{block->dwBufferSizeSetting}.Ms());
  ui::SetText(h, IDC_ASIO_BUFFER, text);
  if (s.asioRunning) {
    // The stream label: the PCM rate and bits, or the DSD rate.
    const StreamFormat stream = RunningStreamFormat(*block);
    if (stream == StreamFormat::kPcm) {
      std::snprintf(text, sizeof text, "%.1f k / %d bits ", s.asioRate / 1000.0, s.asioBits);
    } else {
      lstrcpynA(text, kDsdRateLabels[static_cast<int>(stream)], sizeof text);
    }
    ui::SetText(h, IDC_ASIO_STREAM_LABEL, text);
    ui::SetText(h, IDC_ASIO_FORMAT, s.asioFormat);
  }
  ShowControls({IDC_ASIO_STREAM_LABEL, IDC_ASIO_FORMAT_CAPTION, IDC_ASIO_FORMAT}, s.asioRunning && s.playbackLayout);
}

void CNimboACPLDlg::ShowStreamLabel() {
  const PanelState& s = m_model.State();
  char text[48];
  std::snprintf(text, sizeof text, "%.1f k / %d bits ", s.deviceRate / 1000.0, static_cast<int>(s.deviceBits));
  ui::SetText(GetSafeHwnd(), IDC_STREAM_LABEL, text);
  ui::Show(GetSafeHwnd(), IDC_STREAM_LABEL, s.AsioLayout() && s.deviceStreaming && s.AnyPartFound());
}

void CNimboACPLDlg::ShowServer() {
  const PanelState& s = m_model.State();
  HWND h = GetSafeHwnd();
  ui::SetText(h, IDC_NETWORK_SERVER, s.serverRunning ? "Deactivate" : "Network Server");
  const AdapterList& adapters = m_model.Adapters();
  if (adapters.nCount > 0 && adapters.nSelected >= 0 && adapters.nSelected < adapters.nCount)
    ui::SetIpAddress(h, IDC_LOCAL_ADDRESS, ntohl(adapters.aAddr[adapters.nSelected]));
  // Not shown: the field ends empty, so it is not written first.
  if (s.senderOnMain) {
    ui::SetIpAddress(h, IDC_REMOTE_ADDRESS, s.mainSenderAddress);
  } else {
    ui::ClearIpAddress(h, IDC_REMOTE_ADDRESS);
  }
}

// --- messages and commands ---

ui::MessageResult CNimboACPLDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND h = GetSafeHwnd();
  switch (message) {
    case WM_COMMAND:
      if (OnPrivateCommand(LOWORD(wParam))) return ui::MessageResult::Handled();
      break;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_MINIMIZE) {
        ShowWindow(h, SW_HIDE);
        return ui::MessageResult::Handled(1);
      }
      break;
    case WMU_TRAY_NOTIFY:
      if (lParam == WM_CONTEXTMENU || lParam == WM_RBUTTONDOWN) {
        CTrayIcon::ShowTrayMenu(h);
      } else if (lParam == WM_LBUTTONDBLCLK) {
        ShowWindow(h, SW_RESTORE);
      }
      return ui::MessageResult::Handled();
    case WM_PAINT:
      if (IsIconic(h)) {
        PAINTSTRUCT ps;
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
      EndDialog(IDOK);
      return true;
    case IDC_SHOW_ASIO:
      OnShowAsio();
      return true;
    case IDC_REFRESH_ASIO:
      m_model.RefreshAsio();
      return true;
    default:
      return false;
  }
}

void CNimboACPLDlg::OnCommand(WORD id, WORD code, HWND control) {
  switch (id) {
    case IDC_PLAYBACK_BUTTON:
      m_model.SwitchLayout(true);
      return;
    case IDC_ASIO_BUTTON:
      m_model.SwitchLayout(false);
      return;
    case IDC_VOLUME_UP:
    case IDC_VOLUME_DOWN:
      m_model.PressVolumeKey(id == IDC_VOLUME_UP, 0);
      return;
    case IDC_NETWORK_SETTING:
    case IDC_NETWORK_SERVER:
      // The remote-control page's buttons.
      if (m_pPageRemote) SendMessageA(m_pPageRemote->GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(id, code), 0);
      return;
    default:
      ui::CDialog::OnCommand(id, code, control);
  }
}

// "Hide" (and Enter) hides the window; only Exit, Escape and the close box end the run.
void CNimboACPLDlg::OnOK() { ShowWindow(GetSafeHwnd(), SW_HIDE); }

// --- shutdown ---

BOOL CNimboACPLDlg::DestroyWindow() {
  if (GetSafeHwnd()) {
    m_tray.RemoveTrayIcon();
    m_model.RemoveObserver(this);
    DestroyPages();
    m_pRemote.reset();
    m_model.Stop();
  }
  return ui::CDialog::DestroyWindow();
}

}  // namespace orvi::panel
