/*
 * Runs the remote-control server from the panel and lets the user choose the adapter and port. A
 * received datagram arrives as a window message, is split into sender and payload and goes to the
 * protocol, which calls back into the page through RemotePanel. m_bServerActive tells whether this
 * page's server runs, while the dialog's m_bRemoteServer and m_wRemotePort stay behind when a page
 * goes and let TakeOver restart the server on a new one. The settings dialog edits a copy of the
 * adapter list and port, which comes back on OK.
 */
#include "panel/remote/page_remote.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "panel/framework/controls.h"
#include "panel/main_dialog.h"
#include "panel/messages.h"
#include "panel/templates.h"

namespace orvi::panel {

namespace {

void ShowPortText(HWND dialog, int id, uint16_t port) {
  char text[8];
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(port));
  ui::SetText(dialog, id, text);
}

}  // namespace

// The dialog's window should exist by now, since the server is given its handle here.
CPPageRemoteCtrl::CPPageRemoteCtrl(CNimboACPLDlg* dlg)
    : ui::CPage(RemotePageTable()), m_pDlg(dlg), m_pServer(std::make_unique<UdpServer>(dlg->GetSafeHwnd())) {}

CPPageRemoteCtrl::~CPPageRemoteCtrl() = default;

void CPPageRemoteCtrl::TakeOver(CPPageRemoteCtrl* replaced) {
  if (replaced && replaced->m_bServerActive) {
    // A running server stays as it is, now this page's, with its port.
    std::swap(m_pServer, replaced->m_pServer);
    // Waiting key replies move with the server, so a key still held for a remote request is
    // answered by this page.
    std::swap(m_keyReplies, replaced->m_keyReplies);
    // The replaced page now holds the server this page was built with, which was not started, so
    // its flag has to say so.
    replaced->m_bServerActive = false;
    m_bServerActive = true;
    ShowPortText(GetSafeHwnd(), IDC_RMT_PORT, m_pDlg->m_wRemotePort);
    SetServerCaptions(true);
    return;
  }
  // The server the user started, stopped when the device went away, starts
  // again on its port now that the device is back.
  if (m_pDlg->m_bRemoteServer) {
    ShowPortText(GetSafeHwnd(), IDC_RMT_PORT, m_pDlg->m_wRemotePort);
    m_bServerActive = SUCCEEDED(m_pServer->StartServer(kRemoteSlotSize, m_pDlg->m_wRemotePort));
    // StopServer also follows a failed start. The dialog's flag is then cleared below, so a later
    // TakeOver does not try this restart again.
    if (!m_bServerActive) m_pServer->StopServer();
  }
  m_pDlg->m_bRemoteServer = m_bServerActive ? 1 : 0;
  SetServerCaptions(m_bServerActive);
  if (!m_bServerActive) m_pDlg->SetRemoteAddressText(0, FALSE);
}

BOOL CPPageRemoteCtrl::OnInitDialog() {
  // Without a dialog argument the list is read but the page's own combo box stays empty until
  // OnRefresh.
  BuildAdapterList(m_adapters, *m_pServer);
  m_adapters.nSelected = 0;
  if (m_adapters.nCount > 0) m_pDlg->SetLocalAddressText(ntohl(m_adapters.aAddr[0]));
  ShowPortText(GetSafeHwnd(), IDC_RMT_PORT, kDefaultServicePort);
  return TRUE;
}

ui::MessageResult CPPageRemoteCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WMU_REMOTE_DATAGRAM)
    return ui::MessageResult::Handled(OnRemoteDatagram(reinterpret_cast<const uint8_t*>(lParam)));
  return ui::CDialog::WindowProc(message, wParam, lParam);
}

void CPPageRemoteCtrl::OnCommand(WORD id, WORD code, HWND control) {
  switch (id) {
    case IDC_RMT_ACTIVATE:
    case IDC_NETWORK_SERVER:
      if (code == BN_CLICKED) OnActivate();
      return;
    case IDC_RMT_NOTIFY:
      if (code == BN_CLICKED) OnNotifyController();
      return;
    case IDC_RMT_REFRESH:
      if (code == BN_CLICKED) OnRefresh();
      return;
    case IDC_RMT_ADAPTER:
      if (code == CBN_SELCHANGE) SelectAdapter(m_adapters, GetSafeHwnd(), IDC_RMT_ADAPTER, IDC_RMT_LOCAL_ADDRESS);
      return;
    case IDC_NETWORK_SETTING:
      if (code == BN_CLICKED) OnNetworkSetting();
      return;
    default:
      ui::CDialog::OnCommand(id, code, control);
  }
}

LRESULT CPPageRemoteCtrl::OnRemoteDatagram(const uint8_t* slot) {
  if (!slot) return 0;
  sockaddr_in from;
  // The slot begins with the sender's address, and the payload starts kSlotHeader bytes in.
  // Copying the address puts no demand on the slot's alignment. The length passed on is the room
  // left in the slot, not the datagram's own size. The address goes to host order while the port
  // stays in network order.
  std::memcpy(&from, slot, sizeof from);
  remote::HandleDatagram(*this, slot + kSlotHeader, kRemoteSlotSize - kSlotHeader,
                         remote::Sender{ntohl(from.sin_addr.s_addr), from.sin_port});
  return 0;
}

void CPPageRemoteCtrl::SetServerCaptions(bool running) {
  ui::SetText(GetSafeHwnd(), IDC_RMT_ACTIVATE, running ? "Deactivate" : "Activate");
  ui::SetText(m_pDlg->GetSafeHwnd(), IDC_NETWORK_SERVER, running ? "Deactivate" : "Network Server");
}

void CPPageRemoteCtrl::OnActivate() {
  HWND h = GetSafeHwnd(), main = m_pDlg->GetSafeHwnd();
  // Both buttons lead here, so both are off during the change. No branch below returns early,
  // which is what brings them back on even after a refused port.
  ui::Enable(h, IDC_RMT_ACTIVATE, false);
  ui::Enable(main, IDC_NETWORK_SERVER, false);
  if (m_bServerActive) {
    m_pServer->StopServer();
    SetServerCaptions(false);
    m_bServerActive = false;
    m_pDlg->m_bRemoteServer = 0;
    m_pDlg->SetRemoteAddressText(0, FALSE);
  } else if (const std::optional<uint16_t> port = TakePortBox(h, IDC_RMT_PORT); !port) {
    // The user was told; the server stays stopped.
  } else if (SUCCEEDED(m_pServer->StartServer(kRemoteSlotSize, *port))) {
    SetServerCaptions(true);
    m_bServerActive = true;
    m_pDlg->m_bRemoteServer = 1;
    // Stored after a successful start only, because TakeOver uses it to start the server again.
    m_pDlg->m_wRemotePort = *port;
  } else {
    m_pServer->StopServer();
  }
  ui::Enable(h, IDC_RMT_ACTIVATE, true);
  ui::Enable(main, IDC_NETWORK_SERVER, true);
}

void CPPageRemoteCtrl::OnNotifyController() {
  HWND h = GetSafeHwnd();
  const std::optional<uint16_t> port = TakePortBox(h, IDC_RMT_PORT);
  // Returning before the button is disabled matters: nothing would enable it again.
  if (!port) return;
  ui::Enable(h, IDC_RMT_NOTIFY, false);
  NotifyController(m_adapters, *port);
  ui::Enable(h, IDC_RMT_NOTIFY, true);
}

void CPPageRemoteCtrl::OnRefresh() {
  BuildAdapterList(m_adapters, *m_pServer, GetSafeHwnd(), IDC_RMT_ADAPTER, IDC_RMT_LOCAL_ADDRESS);
}

void CPPageRemoteCtrl::OnNetworkSetting() {
  CRmctNic dialog;
  dialog.m_bEnumerate = false;
  // ReadPortBox rather than TakePortBox, so a box without a valid port quietly gives the default
  // 5566 and the dialog still opens.
  dialog.m_wServicePort = ReadPortBox(GetSafeHwnd(), IDC_RMT_PORT).value_or(kDefaultServicePort);
  if (m_adapters.nCount >= 1 && m_adapters.nCount <= kMaxAdapters && m_adapters.nSelected < kMaxAdapters)
    dialog.m_adapters = m_adapters;
  if (dialog.DoModal(m_pDlg->GetSafeHwnd()) != IDOK) return;
  m_adapters = dialog.m_adapters;
  // The port chosen there is the one the next start binds.
  ShowPortText(GetSafeHwnd(), IDC_RMT_PORT, dialog.m_wServicePort);
  if (m_adapters.nCount > 0 && m_adapters.nSelected >= 0 && m_adapters.nSelected < m_adapters.nCount)
    m_pDlg->SetLocalAddressText(ntohl(m_adapters.aAddr[m_adapters.nSelected]));
}

// --- the network settings dialog ---

CRmctNic::CRmctNic() : ui::CDialog(NetworkSettingTable()), m_server(nullptr) {}

BOOL CRmctNic::OnInitDialog() {
  HWND h = GetSafeHwnd();
  if (m_bEnumerate) {
    BuildAdapterList(m_adapters, m_server, h, IDC_NIC_ADAPTER, IDC_NIC_LOCAL_ADDRESS);
  } else {
    const int count = std::clamp(m_adapters.nCount, 0, kMaxAdapters);
    for (int i = 0; i < count; ++i) ui::ComboAdd(h, IDC_NIC_ADAPTER, m_adapters.aszName[i]);
    // The box needs its selection first, because SelectAdapter takes the choice from the box and
    // not from nSelected.
    if (m_adapters.nSelected >= 0 && m_adapters.nSelected < ui::ComboCount(h, IDC_NIC_ADAPTER))
      ui::ComboSelect(h, IDC_NIC_ADAPTER, m_adapters.nSelected);
    SelectAdapter(m_adapters, h, IDC_NIC_ADAPTER, IDC_NIC_LOCAL_ADDRESS);
  }
  // The notification is sent from here too: the remote-control page is
  // never shown.
  ui::Show(h, IDC_NIC_NOTIFY, true);
  ShowPortText(h, IDC_NIC_PORT, m_wServicePort);
  return TRUE;
}

void CRmctNic::OnCommand(WORD id, WORD code, HWND control) {
  HWND h = GetSafeHwnd();
  switch (id) {
    case IDC_NIC_ADAPTER:
      if (code == CBN_SELCHANGE) SelectAdapter(m_adapters, h, IDC_NIC_ADAPTER, IDC_NIC_LOCAL_ADDRESS);
      return;
    case IDC_NIC_REFRESH:
      if (code == BN_CLICKED) BuildAdapterList(m_adapters, m_server, h, IDC_NIC_ADAPTER, IDC_NIC_LOCAL_ADDRESS);
      return;
    case IDC_NIC_NOTIFY:
      if (code == BN_CLICKED) {
        const std::optional<uint16_t> port = TakePortBox(h, IDC_NIC_PORT);
        if (!port) return;
        ui::Enable(h, IDC_NIC_NOTIFY, false);
        NotifyController(m_adapters, *port);
        ui::Enable(h, IDC_NIC_NOTIFY, true);
      }
      return;
    default:
      ui::CDialog::OnCommand(id, code, control);
  }
}

// A port box that holds no port keeps the dialog open.
void CRmctNic::OnOK() {
  const std::optional<uint16_t> port = TakePortBox(GetSafeHwnd(), IDC_NIC_PORT);
  if (!port) return;
  // SelectAdapter has kept m_adapters current while the dialog was open, so the port is the last
  // value to collect.
  m_wServicePort = *port;
  EndDialog(IDOK);
}

}  // namespace orvi::panel
