#pragma once
// The remote-control page (template 110), never listed: a view of the panel
// model's remote-control server. Its port box is the port the next start
// binds; its buttons (and the main window's, routed here) start and stop the
// server, send the discovery notification and read the adapters again.
//
// CRmctNic is the network settings dialog (template 133).
#include <cstdint>

#include "panel/framework/dialog.h"
#include "panel/model/panel_model.h"
#include "panel/views/adapter_controls.h"
#include "panel/model/udp_server.h"

namespace orvi::panel {

class PanelModel;

class CPPageRemoteCtrl : public ui::CPage {
 public:
  explicit CPPageRemoteCtrl(PanelModel& model);

  // The server's state, the last controller's address.
  void ShowServer();

 protected:
  BOOL OnInitDialog() override;
  void OnCommand(WORD id, WORD code, HWND control) override;

 private:
  void OnActivate();
  void OnNotifyController();
  void OnRefresh();
  void OnNetworkSetting();

  PanelModel& m_model;
  UdpServer m_adapterBuffer{nullptr};  // for its adapter buffer only; never started
};

class CRmctNic : public ui::CDialog {
 public:
  CRmctNic();

  // 0: show the list it was given; 1: read the adapters when it opens.
  bool m_bEnumerate = true;
  AdapterList m_adapters = {};
  uint16_t m_wServicePort = kDefaultServicePort;

 protected:
  BOOL OnInitDialog() override;
  void OnCommand(WORD id, WORD code, HWND control) override;
  void OnOK() override;

 private:
  UdpServer m_server;  // for its adapter buffer only; never started
};

}  // namespace orvi::panel
