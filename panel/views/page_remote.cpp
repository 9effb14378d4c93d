/*
 * Turns clicks on the page and in the settings dialog into calls on the panel model, and writes
 * the model's server state back into the page's controls. The page keeps no adapter list of its
 * own: it copies or builds one and hands it over through SetAdapters. The dialog works on its own
 * list and port, which the page fills before DoModal and reads back only after IDOK, so a cancel
 * leaves the model's list as it was. A port goes through TakePortBox before a start, a
 * notification or OK, and an empty result stops that step.
 */
#include "panel/views/page_remote.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "panel/framework/controls.h"
#include "panel/model/panel_model.h"
#include "panel/model/messages.h"
#include "panel/views/dialog_tables.h"

namespace orvi::panel {

namespace {

// The longest text is "65535", five digits and the terminator, so eight bytes hold any port.
void ShowPortText(HWND dialog, int id, uint16_t port) {
  char text[8];
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(port));
  ui::SetText(dialog, id, text);
}

}  // namespace

CPPageRemoteCtrl::CPPageRemoteCtrl(PanelModel& model) : ui::CPage(RemotePageTable()), m_model(model) {}

BOOL CPPageRemoteCtrl::OnInitDialog() {
  const PanelState& s = m_model.State();
  // The model's port counts only while the server runs or is wanted; otherwise the box starts with
  // the default.
  ShowPortText(GetSafeHwnd(), IDC_RMT_PORT, s.serverRunning || s.serverWanted ? s.serverPort : kDefaultServicePort);
  ShowServer();
  return TRUE;
}

// While the server is stopped the port box is left alone, so a port typed for the next start
// survives the update. A sender address of zero likewise leaves the address control as it is.
void CPPageRemoteCtrl::ShowServer() {
  const PanelState& s = m_model.State();
  HWND h = GetSafeHwnd();
  ui::SetText(h, IDC_RMT_ACTIVATE, s.serverRunning ? "Deactivate" : "Activate");
  if (s.serverRunning) ShowPortText(h, IDC_RMT_PORT, s.serverPort);
  if (s.senderAddress) ui::SetIpAddress(h, IDC_RMT_REMOTE_ADDRESS, s.senderAddress);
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
      if (code == CBN_SELCHANGE) {
        // SelectAdapter gets a copy, so the model takes the new choice through SetAdapters and not
        // by a change to its list from outside.
        AdapterList list = m_model.Adapters();
        SelectAdapter(list, GetSafeHwnd(), IDC_RMT_ADAPTER, IDC_RMT_LOCAL_ADDRESS);
        m_model.SetAdapters(list);
      }
      return;
    case IDC_NETWORK_SETTING:
      if (code == BN_CLICKED) OnNetworkSetting();
      return;
    default:
      ui::CDialog::OnCommand(id, code, control);
  }
}

// One handler serves both directions, chosen by the model's state and not by the button's caption.
// Both buttons are enabled again on every path, also when the port box yields nothing.
void CPPageRemoteCtrl::OnActivate() {
  HWND h = GetSafeHwnd(), main = GetParent(h);
  ui::Enable(h, IDC_RMT_ACTIVATE, false);
  ui::Enable(main, IDC_NETWORK_SERVER, false);
  if (m_model.State().serverRunning) {
    m_model.StopServer();
  } else if (const std::optional<uint16_t> port = TakePortBox(h, IDC_RMT_PORT)) {
    m_model.StartServer(*port);
  }  // else the user was told; the server stays stopped
  ui::Enable(h, IDC_RMT_ACTIVATE, true);
  ui::Enable(main, IDC_NETWORK_SERVER, true);
}

void CPPageRemoteCtrl::OnNotifyController() {
  HWND h = GetSafeHwnd();
  // The port is taken before the button is disabled, so the early return can't leave it greyed.
  const std::optional<uint16_t> port = TakePortBox(h, IDC_RMT_PORT);
  if (!port) return;
  ui::Enable(h, IDC_RMT_NOTIFY, false);
  NotifyController(m_model.Adapters(), *port);
  ui::Enable(h, IDC_RMT_NOTIFY, true);
}

void CPPageRemoteCtrl::OnRefresh() {
  // The list starts zeroed; nothing of the model's previous list, its selection included, is
  // passed on.
  AdapterList list{};
  BuildAdapterList(list, m_adapterBuffer, GetSafeHwnd(), IDC_RMT_ADAPTER, IDC_RMT_LOCAL_ADDRESS);
  m_model.SetAdapters(list);
}

void CPPageRemoteCtrl::OnNetworkSetting() {
  CRmctNic dialog;
  dialog.m_bEnumerate = false;
  dialog.m_wServicePort = ReadPortBox(GetSafeHwnd(), IDC_RMT_PORT).value_or(kDefaultServicePort);
  const AdapterList& adapters = m_model.Adapters();
  // A list whose count or selection is beyond the array's limit is not handed over. The dialog
  // then opens with its own empty list, which its refresh button can fill.
  if (adapters.nCount >= 1 && adapters.nCount <= kMaxAdapters && adapters.nSelected < kMaxAdapters)
    dialog.m_adapters = adapters;
  if (dialog.DoModal(GetParent(GetSafeHwnd())) != IDOK) return;
  // The port chosen there is the one the next start binds.
  ShowPortText(GetSafeHwnd(), IDC_RMT_PORT, dialog.m_wServicePort);
  m_model.SetAdapters(dialog.m_adapters);
}

// --- the network settings dialog ---

CRmctNic::CRmctNic() : ui::CDialog(NetworkSettingTable()), m_server(nullptr) {}

BOOL CRmctNic::OnInitDialog() {
  HWND h = GetSafeHwnd();
  if (m_bEnumerate) {
    BuildAdapterList(m_adapters, m_server, h, IDC_NIC_ADAPTER, IDC_NIC_LOCAL_ADDRESS);
  } else {
    // The clamp keeps the loop inside aszName whatever count the caller stored.
    const int count = std::clamp(m_adapters.nCount, 0, kMaxAdapters);
    for (int i = 0; i < count; ++i) ui::ComboAdd(h, IDC_NIC_ADAPTER, m_adapters.aszName[i]);
    // The selection is checked against the lines really added: with two adapters, index 2 selects
    // nothing.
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
        // The notification uses the port now in the box; m_wServicePort changes only in OnOK.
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
  // The port is stored before EndDialog because OnNetworkSetting reads m_wServicePort as soon as
  // DoModal returns IDOK.
  const std::optional<uint16_t> port = TakePortBox(GetSafeHwnd(), IDC_NIC_PORT);
  if (!port) return;
  m_wServicePort = *port;
  EndDialog(IDOK);
}

}  // namespace orvi::panel
