#pragma once
// The remote protocol over the panel model: each request reads or changes
// the model, on the model's thread, and the replies go back through the
// server's sockets. It hears the model's datagrams and the volume keys the
// requests pressed, and answers those once the key is up again.
#include <string_view>
#include <utility>
#include <vector>

#include "panel/model/panel_model.h"
#include "panel/remote/protocol.h"

namespace orvi::panel {

class RemoteService final : private remote::RemotePanel, private PanelObserver {
 public:
  explicit RemoteService(PanelModel& model);
  ~RemoteService() override;
  RemoteService(const RemoteService&) = delete;
  RemoteService& operator=(const RemoteService&) = delete;

  // Requests whose volume key has not come up yet.
  size_t KeysWaiting() const { return m_keyReplies.size(); }

 private:
  // PanelObserver
  void OnDatagram(const uint8_t* payload, size_t size, uint32_t address, uint16_t port) override;
  void OnVolumeKey(bool up, LPARAM ticket) override;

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

  PanelModel& m_model;
  // Key presses queued for requests, each with its sender; at most what the
  // volume keys queue.
  std::vector<std::pair<LPARAM, remote::Sender>> m_keyReplies;
  LPARAM m_lastTicket = 0;
};

}  // namespace orvi::panel
