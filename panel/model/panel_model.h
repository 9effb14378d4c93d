#pragma once
// The control panel's model: what the panel knows of the system, the device
// and the driver (PanelState), and everything it does with them. It owns the
// endpoint manager, the driver's status block, the device's kernel service,
// the volume keys, the capability probe, the one-second poll, the page
// switches and the remote-control server, and offers the operations the
// views and the remote protocol call. Its observers hear what changed.
//
// It has no window of its own a user sees: a message-only window on the
// thread that made it is its mailbox, where Windows, the endpoint
// notifications, the volume keys and the server deliver, and where its
// timers run. Everything runs on that thread.
//
// Members are defined in panel_model.cpp (life, mailbox, operations) and
// device_watch.cpp (the lookup, the probe, arrival and removal, the poll).
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "panel/model/device_worker.h"
#include "panel/model/endpoint_manager.h"
#include "panel/model/panel_state.h"
#include "panel/model/status_block_client.h"
#include "panel/model/network_adapters.h"
#include "panel/model/udp_server.h"
#include "panel/model/volume_keys.h"
#include "platform/device_api.h"

namespace orvi::panel {

// What a view or the remote protocol is told; each default does nothing.
class PanelObserver {
 public:
  virtual ~PanelObserver() = default;
  // The device came, went or settled, a page switch or the layout changed:
  // what is shown is built again.
  virtual void OnDeviceChanged() {}
  virtual void OnPlaybackFormatChanged() {}
  // Every recording input has the format PanelState holds now.
  virtual void OnRecordFormatChanged() {}
  virtual void OnRecordInputChanged() {}
  // A level or mute of an endpoint changed, here or in another program.
  virtual void OnLevelsChanged() {}
  // A poll read the device's stream report (PanelState::deviceStreaming...).
  virtual void OnDeviceStream(bool firstTick) { (void)firstTick; }
  // The driver's block changed; `show`: the driver asks for the panel on its
  // ASIO tab.
  virtual void OnAsioChanged(bool show) { (void)show; }
  // The server started or stopped, the adapter list or a controller's
  // address changed.
  virtual void OnServerChanged() {}
  // A volume key went down (`ticket` VolumeKeys::kKeyDown) or came up.
  virtual void OnVolumeKey(bool up, LPARAM ticket) {
    (void)up;
    (void)ticket;
  }
  // A datagram for the remote-control server; valid during the call only.
  virtual void OnDatagram(const uint8_t* payload, size_t size, uint32_t address, uint16_t port) {
    (void)payload;
    (void)size;
    (void)address;
    (void)port;
  }
};

// One recording input of the device, as the Record page lists it.
struct RecordInput {
  char name[kEndpointNameSize];  // the endpoint's name; empty when it does not fit
  bool line;                     // a line connector (otherwise S/PDIF)
};

// What the panel offers a user or a remote controller to choose from now:
// each list in the order the views list it; a part not there offers nothing.
struct PanelOffers {
  bool play = false;
  std::vector<int32_t> playRates, playBits;  // capability_masks.h order
  bool record = false;
  std::vector<int32_t> recordRates, recordBits;
  std::vector<bool> recordLineInputs;  // per input, last first: a line connector
  bool asio = false;
  std::vector<int32_t> asioBufferMs, asioBits;  // common/buffer_lengths.h; 16, 24, 32
};

inline constexpr uint16_t kDefaultServicePort = 5566;
inline constexpr uint32_t kRemoteSlotSize = 1024;

class PanelModel {
 public:
  PanelModel();
  ~PanelModel();
  PanelModel(const PanelModel&) = delete;
  PanelModel& operator=(const PanelModel&) = delete;

  // Reads the system, the page switches and the device, registers for USB
  // arrival and removal and starts the poll. `playbackLayout`: the layout to
  // start in (the Vista class's is Playback). False without a mailbox.
  bool Start();
  // Stops the poll and the server, releases the keys, the endpoints, the
  // block and the kernel service.
  void Stop();

  const PanelState& State() const { return m_state; }
  HWND Mailbox() const { return m_mailbox; }
  bool IsVista() const;

  PanelOffers Offers() const;

  void AddObserver(PanelObserver* observer);
  void RemoveObserver(PanelObserver* observer);

  // --- the layout ---
  void SwitchLayout(bool playback);

  // --- playback ---
  HRESULT PlaybackFormat(uint32_t* rate, uint32_t* bits);
  // Only a format the device's pins take; E_INVALIDARG for another.
  HRESULT SetPlaybackFormat(uint32_t rate, uint32_t bits);
  HRESULT PlaybackVolume(float* left, float* right, float* minimum, float* maximum);
  HRESULT SetPlaybackVolume(float left, float right);
  HRESULT PlaybackMute(BOOL* mute);
  HRESULT SetPlaybackMute(BOOL mute);

  // --- recording ---
  uint32_t RecordInputCount() const;
  RecordInput RecordInputAt(uint32_t index) const;
  // The last input, counting down, whose connector is (or is not) a line
  // connector; -1 when there is none.
  int FindRecordInput(bool line) const;
  HRESULT SelectedRecordInput(uint32_t* index);
  HRESULT SetRecordInput(uint32_t index);
  HRESULT RecordFormat(uint32_t index, uint32_t* rate, uint32_t* bits);
  // One format for every input; only one the device's pins take
  // (E_INVALIDARG for another).
  HRESULT SetRecordFormat(uint32_t rate, uint32_t bits);
  HRESULT RecordVolume(uint32_t index, float* left, float* right, float* minimum, float* maximum);
  HRESULT SetRecordVolume(uint32_t index, float left, float right);
  HRESULT RecordMute(uint32_t index, BOOL* mute);
  HRESULT SetRecordMute(uint32_t index, BOOL mute);

  // --- the ASIO driver ---
  // The block while the device's ASIO part is there and it holds the magic.
  std::optional<DriverStatusBlock> AsioBlock() const { return m_block.Read(); }
  // A buffer length the list offers and a bit depth the driver supports,
  // both or neither; false, nothing changed, for any other.
  bool SetAsioSettings(uint32_t bufferMs, uint32_t bits);
  bool SetAsioBufferMs(uint32_t ms);
  bool SetAsioBits(uint32_t bits);
  void ResetAsio();
  // Reads the block into the state and tells the observers.
  void RefreshAsio(bool show = false);

  // --- the volume keys ---
  // Queues a press; `ticket` (not VolumeKeys::kKeyDown, 0 for none) comes
  // back with the key up. False when too many presses wait.
  bool PressVolumeKey(bool up, LPARAM ticket);

  // --- the remote-control server ---
  // Only while the device is there and the page switch is on; false (the
  // server stopped) when it cannot bind the port.
  bool StartServer(uint16_t port);
  void StopServer();
  bool ServerAllowed() const;
  uint64_t DroppedDatagrams() const;
  void ShowSender(uint32_t address, SenderView where);
  const AdapterList& Adapters() const { return m_adapters; }
  void SetAdapters(const AdapterList& list);

  // A message of the mailbox's; false for one the model does not take.
  bool OnMailMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

  // The lookup and the probe, by the device table (device_watch.cpp).
  HRESULT FindDeviceEndpoints();
  HRESULT ProbeDeviceCapabilities(uint16_t vid, uint16_t pid);
  void TakeMasks(const CapabilityMasks& masks);
  void HaltServerWithoutDevice();
  // One tick of the poll, as its timer runs it.
  void PollTick();

  // The kernel service is open (as of the device worker's last answer).
  bool ServiceOpen() const { return m_pDevice && m_pDevice->ServiceOpen(); }
  // The device worker has a request under way or waiting: its answer is yet
  // to come to the mailbox.
  bool DeviceBusy() const { return m_pDevice && m_pDevice->Busy(); }
  int RetryCountdown() const { return m_nRetryCountdown; }
  // An arrival waits for an endpoint to become active before it settles.
  bool AwaitingEndpoints() const { return m_bArrivalPending; }
  bool RetryPending() const { return m_bDeviceRetry; }

 private:
  // Each observer in the order they came; one that leaves meanwhile is not told.
  template <typename Call>
  void Notify(Call call) {
    const std::vector<PanelObserver*> observers = m_observers;
    for (PanelObserver* o : observers) {
      if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end()) call(*o);
    }
  }
  void ReadPageSwitches();
  void ApplySwitches();
  void LookUpDevice();
  void OnDeviceReplies();
  void OnServiceOpened(const DeviceWorker::Reply& reply);
  void EndSettling();
  LRESULT OnDeviceChange(WPARAM event, LPARAM data);
  void OnArrival();
  void OnEndpointActive();
  void OnArrivalSettled();
  void OnRemoval();
  void FollowDevice();
  void ForgetDevice();
  void PollEndpointFormats();
  void PollDeviceService();
  void RecordAllInputsAs(uint32_t rate, uint32_t bits);  // a format another program set
  bool RegisterUsbNotification();

  PanelState m_state;
  HWND m_mailbox = nullptr;
  std::vector<PanelObserver*> m_observers;
  std::unique_ptr<CEndpointManager> m_pEndpoints;
  StatusBlockClient m_block;
  std::unique_ptr<VolumeKeys> m_pKeys;
  std::unique_ptr<UdpServer> m_pServer;
  AdapterList m_adapters = {};
  UniqueDevNotify m_hDevNotify;
  std::unique_ptr<DeviceWorker> m_pDevice;
  int m_nSettleReplies = 0;  // the worker's answers the settling waits for
  bool m_bDeviceRetry = false;
  int m_nRetryCountdown = 6;
  bool m_bArrivalPending = false;
  bool m_bFirstTick = false;
};

}  // namespace orvi::panel
