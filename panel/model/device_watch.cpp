// The model's knowledge of the device: the endpoint lookup, the
// kernel-streaming capability probe, USB arrival and removal and the
// one-second poll.
#include <windows.h>
#include <dbt.h>

#include <memory>
#include <string>

#include "panel/model/device_status.h"
#include "panel/model/device_table.h"
#include "panel/model/messages.h"
#include "panel/model/panel_model.h"
#include "panel/model/os_class.h"
#include "platform/device_api.h"

namespace orvi::panel {
namespace {

// After an arrival the endpoints take a moment to settle.
constexpr DWORD kArrivalSettleMs = 3000;
// Ticks between two attempts to open the kernel service.
constexpr int kRetryTicks = 6;

constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// The device worker's tags: an open asked by the settling or by the retry; a
// query of the first tick or of a later one.
constexpr int kSettleOpen = 1, kRetryOpen = 2;
constexpr int kFirstQuery = 1, kLaterQuery = 2;

}  // namespace

HRESULT PanelModel::FindDeviceEndpoints() {
  PanelState& s = m_state;
  if (!m_pEndpoints) {
    s.renderFound = s.captureFound = s.asioAvailable = false;
    return E_FAIL;
  }
  HRESULT hr = E_FAIL;
  const bool found = ForEachDevice(ProductDeviceTable(), [&](const DeviceTableEntry& entry) {
    BOOL render = FALSE, capture = FALSE, done = FALSE;
    hr = m_pEndpoints->FindEndpoints(entry.wVid, entry.wPid, static_cast<BYTE>(entry.wInterface), &render, &capture,
                                     &done);
    if (FAILED(hr)) return false;
    s.renderFound = render != FALSE, s.captureFound = capture != FALSE, s.asioAvailable = done != FALSE;
    s.vid = entry.wVid, s.pid = entry.wPid;
    return true;
  });
  if (!found) s.renderFound = s.captureFound = s.asioAvailable = false;
  return found ? S_OK : hr;
}

HRESULT PanelModel::ProbeDeviceCapabilities(uint16_t vid, uint16_t pid) {
  TakeMasks(ProbeCapabilities(vid, pid));
  return S_OK;
}

void PanelModel::TakeMasks(const CapabilityMasks& masks) {
  PanelState& s = m_state;
  s.playRateMask = masks.playRate, s.playBitsMask = masks.playBits;
  s.recRateMask = masks.recRate, s.recBitsMask = masks.recBits;
}

// Without a device (or a page for it) the server stops; it starts again when
// the device is back.
void PanelModel::HaltServerWithoutDevice() {
  if (ServerAllowed()) return;
  if (m_pServer) m_pServer->StopServer();
  m_state.serverRunning = m_state.senderOnMain = false;
}

// The endpoints, the masks and the kernel service of the device that is
// there, at the start: before the window is up, done here.
void PanelModel::LookUpDevice() {
  if (SUCCEEDED(FindDeviceEndpoints())) ProbeDeviceCapabilities(m_state.vid, m_state.pid);
  OnServiceOpened(m_pDevice->OpenNow());
}

// An open the worker did: a device off the Vista class shows no ASIO part
// without its service; one that the retry opened shows it again.
void PanelModel::OnServiceOpened(const DeviceWorker::Reply& reply) {
  if (reply.open) {
    m_bDeviceRetry = false;
    if (reply.tag == kRetryOpen && !IsVista() && !m_state.settling) {
      m_state.asioAvailable = true;
      FollowDevice();
    }
  } else if (reply.tag != kRetryOpen && !IsVista()) {
    m_state.asioAvailable = false;
  }
}

void PanelModel::OnDeviceReplies() {
  DeviceWorker::Reply reply{};
  while (m_pDevice && m_pDevice->TakeReply(&reply)) {
    switch (reply.job) {
      case DeviceWorker::Job::kOpen:
        OnServiceOpened(reply);
        break;
      case DeviceWorker::Job::kProbe:
        TakeMasks(reply.masks);
        break;
      case DeviceWorker::Job::kQuery:
        m_state.deviceStreaming = SUCCEEDED(reply.result) && reply.active != 0;
        m_state.deviceRate = reply.rate, m_state.deviceBits = reply.bits;
        Notify([&](PanelObserver& o) { o.OnDeviceStream(reply.tag == kFirstQuery); });
        break;
      case DeviceWorker::Job::kClose:
        break;
    }
    if ((reply.job == DeviceWorker::Job::kProbe || reply.tag == kSettleOpen) && m_nSettleReplies > 0 &&
        --m_nSettleReplies == 0)
      EndSettling();
  }
}

// What follows from what was found: the switches, the formats, the driver's
// block, the server; then the views are told.
void PanelModel::FollowDevice() {
  ApplySwitches();
  uint32_t rate = 0, bits = 0;
  if (m_state.renderFound && SUCCEEDED(PlaybackFormat(&rate, &bits))) {
    m_state.playRate = static_cast<int>(rate);
    m_state.playBits = static_cast<uint16_t>(bits);
  }
  // Every recording input takes the first one's format.
  if (m_state.captureFound && SUCCEEDED(RecordFormat(0, &rate, &bits))) RecordAllInputsAs(rate, bits);
  if (m_state.asioAvailable) {
    m_block.Attach();
  } else {
    m_block.Detach();
  }
  HaltServerWithoutDevice();
  if (ServerAllowed() && m_state.serverWanted && !m_state.serverRunning && !StartServer(m_state.serverPort)) {
    m_state.serverWanted = false;
  }
  Notify([](PanelObserver& o) { o.OnDeviceChanged(); });
  RefreshAsio();
}

bool PanelModel::RegisterUsbNotification() {
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kUsbDeviceInterface;
  m_hDevNotify.reset(dev::RegisterDeviceNotificationA(m_mailbox, &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
  return static_cast<bool>(m_hDevNotify);
}

LRESULT PanelModel::OnDeviceChange(WPARAM event, LPARAM data) {
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return 0;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return 0;
  // The name runs to the end of the record the system gave; it is read no further.
  const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header);
  const size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  if (header->dbch_size <= nameOffset) return 0;
  const std::string name(iface->dbcc_name, strnlen(iface->dbcc_name, header->dbch_size - nameOffset));
  if (!IsOurDeviceInterface(ProductDeviceTable(), name.c_str())) return 0;
  if (event == DBT_DEVICEARRIVAL) {
    OnArrival();
  } else {
    OnRemoval();
  }
  return 0;
}

// Nothing of the device is shown until its endpoints settled.
void PanelModel::ForgetDevice() {
  PanelState& s = m_state;
  if (m_pEndpoints && m_pEndpoints->Matched()) m_pEndpoints->ReleaseEndpoints();
  s.renderFound = s.captureFound = s.asioAvailable = false;
  s.playbackLayout = IsVista();
  HaltServerWithoutDevice();
}

void PanelModel::OnArrival() {
  KillTimer(m_mailbox, IDT_ARRIVAL_SETTLE);  // this arrival settles anew
  m_nSettleReplies = 0;
  m_state.unplugged = false;
  m_state.settling = true;
  ForgetDevice();
  m_bArrivalPending = true;
  m_bDeviceRetry = true;
  m_nRetryCountdown = kRetryTicks;
  Notify([](PanelObserver& o) { o.OnDeviceChanged(); });
  if (!IsVista()) OnEndpointActive();
}

// The endpoints take a moment to settle: the lookup comes from a timer, so
// the thread goes on answering meanwhile.
void PanelModel::OnEndpointActive() {
  if (!m_bArrivalPending) return;
  m_bArrivalPending = false;
  SetTimer(m_mailbox, IDT_ARRIVAL_SETTLE, kArrivalSettleMs, nullptr);
}

// The endpoints are looked up here; the device's pins and its kernel service
// by the worker, whose answers end the settling.
void PanelModel::OnArrivalSettled() {
  KillTimer(m_mailbox, IDT_ARRIVAL_SETTLE);
  m_nSettleReplies = 0;
  if (SUCCEEDED(FindDeviceEndpoints())) {
    m_pDevice->Probe(m_state.vid, m_state.pid);
    ++m_nSettleReplies;
  }
  m_pDevice->Open(kSettleOpen);
  ++m_nSettleReplies;
}

void PanelModel::EndSettling() {
  m_state.settling = false;
  FollowDevice();
}

void PanelModel::OnRemoval() {
  // An arrival still settling is over.
  KillTimer(m_mailbox, IDT_ARRIVAL_SETTLE);
  m_bArrivalPending = false;
  m_bDeviceRetry = false;
  PanelState& s = m_state;
  s.settling = false;
  s.unplugged = true;
  ForgetDevice();
  s.vid = s.pid = 0;
  s.playRateMask = s.playBitsMask = s.recRateMask = s.recBitsMask = 0;
  m_nSettleReplies = 0;
  m_pDevice->Close();
  FollowDevice();
}

void PanelModel::PollTick() {
  if (m_bFirstTick) RefreshAsio();
  switch (m_block.TakeRequest()) {
    case DriverRequest::kRefresh:
      RefreshAsio();
      break;
    case DriverRequest::kShowPanel:
      RefreshAsio(true);
      break;
    case DriverRequest::kNone:
      break;
  }
  PollEndpointFormats();
  PollDeviceService();
  m_bFirstTick = false;
}

// A format another program set: the playback one is shown; a recording
// input's is given to every input.
void PanelModel::PollEndpointFormats() {
  uint32_t rate = 0, bits = 0;
  if (m_state.renderFound && SUCCEEDED(PlaybackFormat(&rate, &bits)) &&
      (static_cast<int>(rate) != m_state.playRate || bits != m_state.playBits)) {
    m_state.playRate = static_cast<int>(rate);
    m_state.playBits = static_cast<uint16_t>(bits);
    Notify([](PanelObserver& o) { o.OnPlaybackFormatChanged(); });
  }
  for (uint32_t i = 0; i < RecordInputCount(); ++i) {
    if (SUCCEEDED(RecordFormat(i, &rate, &bits)) &&
        (static_cast<int>(rate) != m_state.recRate || bits != m_state.recBits)) {
      RecordAllInputsAs(rate, bits);
      Notify([](PanelObserver& o) { o.OnRecordFormatChanged(); });
      return;
    }
  }
}

// The device's stream report, asked of the worker; without a service, none,
// and every seventh tick after an arrival the service is tried again.
void PanelModel::PollDeviceService() {
  PanelState& s = m_state;
  if (m_pDevice->ServiceOpen()) {
    m_pDevice->Query(m_bFirstTick ? kFirstQuery : kLaterQuery);
    return;
  }
  s.deviceStreaming = false;
  s.deviceRate = s.deviceBits = 0;
  const bool first = m_bFirstTick;
  Notify([first](PanelObserver& o) { o.OnDeviceStream(first); });
  if (!m_bDeviceRetry) return;
  if (m_nRetryCountdown > 0) {
    --m_nRetryCountdown;
    return;
  }
  m_nRetryCountdown = kRetryTicks;
  m_pDevice->Open(kRetryOpen);
}

}  // namespace orvi::panel
