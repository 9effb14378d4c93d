#pragma once
// The remote-control page (template 110): it owns the UDP server, the adapter
// list, the service port and the reply text, starts and stops the server,
// sends the discovery notification and shows the local and remote addresses.
// It is the remote protocol's panel: the protocol reads and changes the
// panel's settings through the RemotePanel members (page_remote_requests.cpp).
//
// CRmctNic is the network settings dialog (template 133).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "panel/framework/dialog.h"
#include "panel/remote/adapters.h"
#include "panel/remote/protocol.h"
#include "panel/remote/udp_server.h"

namespace orvi::panel {

class CNimboACPLDlg;

inline constexpr uint16_t kDefaultServicePort = 5566;
inline constexpr uint32_t kRemoteSlotSize = 1024;

class CPPageRemoteCtrl : public ui::CPage, private remote::RemotePanel {
 public:
  explicit CPPageRemoteCtrl(CNimboACPLDlg* dlg);
  ~CPPageRemoteCtrl() override;

  // Construction's last step, once the window exists: the page takes over
  // the running server of the page it replaces (a layout switch, another
  // arrival); a server the user left running when the device went away
  // starts again on its port; otherwise the server starts stopped.
  void TakeOver(CPPageRemoteCtrl* replaced);
  // A datagram handed over by the server (the slot it was received into).
  LRESULT OnRemoteDatagram(const uint8_t* slot);
  // A volume key pressed for a remote request (`ticket`) is up again: the
  // request is answered.
  void OnVolumeKeyReleased(LPARAM ticket);
  // The main dialog's buttons.
  void OnActivate();
  void OnNetworkSetting();

  bool ServerActive() const { return m_bServerActive; }
  // Datagrams the running server had no room for, since it started.
  uint64_t DroppedDatagrams() const { return m_pServer->Dropped(); }
  const AdapterList& Adapters() const { return m_adapters; }

 protected:
  BOOL OnInitDialog() override;
  ui::MessageResult WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnCommand(WORD id, WORD code, HWND control) override;

 private:
  void OnNotifyController();
  void OnRefresh();
  void SetServerCaptions(bool running);

  // remote::RemotePanel
  void Trace(std::string_view text) override;
  void SendReply(std::string_view bytes, remote::Sender to) override;
  void ShowSender(remote::Sender from, remote::SenderShown where) override;
  bool ReadPlayback(remote::PlaybackRequest* request) override;
  bool ApplyPlayback(const remote::PlaybackRequest& request) override;
  bool ReadRecord(remote::RecordRequest* request) override;
  bool ApplyRecord(const remote::RecordRequest& request) override;
  bool ReadAsio(remote::AsioRequest* request) override;
  bool ApplyAsio(const remote::AsioRequest& request) override;
  bool ReadStatus(remote::StatusSnapshot* snapshot) override;
  void ReadCapabilities(remote::CapabilityLists* lists) override;
  remote::PlaybackStream ReadPlaybackStream() override;
  remote::AsioStream ReadAsioStream() override;
  bool PressVolumeKey(bool up, remote::Sender replyTo) override;

  CNimboACPLDlg* m_pDlg;
  std::unique_ptr<UdpServer> m_pServer;
  bool m_bServerActive = false;
  AdapterList m_adapters = {};
  // Key presses queued for remote requests, each with its sender; at most
  // what the volume keys queue.
  std::vector<std::pair<LPARAM, remote::Sender>> m_keyReplies;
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
