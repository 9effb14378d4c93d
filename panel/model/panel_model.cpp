#include "panel/model/panel_model.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/bounded_text.h"
#include "common/buffer_lengths.h"
#include "panel/model/capability_masks.h"
#include "panel/model/device_status.h"
#include "panel/model/messages.h"
#include "panel/model/os_class.h"
#include "panel/model/product.h"
#include "status_block/readings.h"
#include "platform/registry_key.h"

namespace orvi::panel {
namespace {

constexpr char kMailboxClass[] = "OrviPanelModelMailbox";

// The poll's period.
constexpr UINT kPollMs = 1000;

LRESULT CALLBACK MailboxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* model = reinterpret_cast<PanelModel*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  LRESULT result = 0;
  if (model && model->OnMailMessage(message, wParam, lParam, &result)) return result;
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND CreateMailbox(PanelModel* model) {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA cls{};
  cls.lpfnWndProc = MailboxProc;
  cls.hInstance = instance;
  cls.lpszClassName = kMailboxClass;
  if (!RegisterClassA(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  return CreateWindowExA(0, kMailboxClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, model);
}

// A page switch: a value of up to 4 bytes of any type under the key; false
// when the key cannot be opened with full access or the value cannot be read.
bool ReadSwitch(const std::string& key, const char* name, bool* value) {
  RegistryKey k = RegistryKey::Open(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS);
  if (!k) return false;
  uint32_t data = 0;
  if (!ReadRegistryDword(k.get(), name, &data)) return false;
  *value = data != 0;
  return true;
}

// The values of a capability mask, in the masks' order.
template <size_t N>
std::vector<int32_t> MaskValues(const uint32_t (&values)[N], uint32_t mask) {
  std::vector<int32_t> list;
  for (size_t i = 0; i < N; ++i) {
    if (mask & (1u << i)) list.push_back(static_cast<int32_t>(values[i]));
  }
  return list;
}

// Whether the masks hold this rate and depth.
bool InMasks(uint32_t rateMask, uint32_t bitsMask, uint32_t rate, uint32_t bits) {
  const auto r = std::find(std::begin(kMaskRates), std::end(kMaskRates), rate);
  const auto b = std::find(std::begin(kMaskBits), std::end(kMaskBits), bits);
  return r != std::end(kMaskRates) && b != std::end(kMaskBits) &&
         (rateMask & (1u << (r - std::begin(kMaskRates)))) && (bitsMask & (1u << (b - std::begin(kMaskBits))));
}

// The jack type of a line input.
constexpr GUID kLineConnector = {0xDFF21FE3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

}  // namespace

PanelModel::PanelModel() = default;

PanelModel::~PanelModel() { Stop(); }

bool PanelModel::IsVista() const { return IsVistaClass(static_cast<uint32_t>(m_state.osClass)); }

bool PanelModel::Start() {
  m_mailbox = CreateMailbox(this);
  if (!m_mailbox) return false;
  uint32_t osClass = 0, native32 = 0;
  if (SUCCEEDED(GetOsClass(&osClass, &native32))) m_state.osClass = static_cast<int>(osClass);
  m_pEndpoints = std::make_unique<CEndpointManager>(m_mailbox);
  m_pKeys = std::make_unique<VolumeKeys>(m_mailbox);
  m_pServer = std::make_unique<UdpServer>(m_mailbox);
  m_pDevice = std::make_unique<DeviceWorker>(m_mailbox);
  m_state.playbackLayout = IsVista();
  ReadPageSwitches();
  LookUpDevice();
  ReadAdapters(m_adapters, *m_pServer);
  m_adapters.nSelected = 0;
  FollowDevice();
  RegisterUsbNotification();
  SetTimer(m_mailbox, IDT_POLL, kPollMs, nullptr);
  m_bFirstTick = true;
  return true;
}

void PanelModel::Stop() {
  if (!m_mailbox) return;
  KillTimer(m_mailbox, IDT_POLL);
  KillTimer(m_mailbox, IDT_ARRIVAL_SETTLE);
  m_hDevNotify.reset();
  m_pKeys.reset();  // a key held now is released
  if (m_pServer) m_pServer->StopServer();
  m_state.serverRunning = false;
  m_block.Detach();
  m_pEndpoints.reset();
  m_pDevice.reset();  // the service is closed
  // Whatever the threads posted meanwhile goes with the window.
  SetWindowLongPtrA(m_mailbox, GWLP_USERDATA, 0);
  DestroyWindow(std::exchange(m_mailbox, nullptr));
  m_pServer.reset();
}

PanelOffers PanelModel::Offers() const {
  const PanelState& s = m_state;
  PanelOffers offers;
  if (s.renderFound) {
    offers.play = true;
    offers.playRates = MaskValues(kMaskRates, s.playRateMask);
    offers.playBits = MaskValues(kMaskBits, s.playBitsMask);
  }
  if (s.captureFound) {
    offers.record = true;
    offers.recordRates = MaskValues(kMaskRates, s.recRateMask);
    offers.recordBits = MaskValues(kMaskBits, s.recBitsMask);
    for (int i = static_cast<int>(RecordInputCount()) - 1; i >= 0; --i)
      offers.recordLineInputs.push_back(RecordInputAt(static_cast<uint32_t>(i)).line);
  }
  const std::optional<DriverStatusBlock> block = m_block.Read();
  if (s.asioAvailable && block) {
    offers.asio = true;
    offers.asioBufferMs.assign(kBufferLengthsMs.begin(), kBufferLengthsMs.end());
    for (uint32_t bits : {16u, 24u, 32u}) {
      if (StatusBlockClient::Supports(*block, bits)) offers.asioBits.push_back(static_cast<int32_t>(bits));
    }
  }
  return offers;
}

void PanelModel::AddObserver(PanelObserver* observer) {
  if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
    m_observers.push_back(observer);
}

void PanelModel::RemoveObserver(PanelObserver* observer) { std::erase(m_observers, observer); }

void PanelModel::ReadPageSwitches() {
  struct Switch {
    const char* name;
    bool* member;
    bool fallback;
  };
  const Switch switches[] = {
      {"PlayRecPP", &m_state.playRecSwitch, false},
      {"AsioDrvPP", &m_state.asioSwitch, true},
      {"RmtCtrlPP", &m_state.remoteSwitch, false},
  };
  for (const Switch& s : switches) {
    if (!ReadSwitch(Product::SwitchKey(), s.name, s.member) && !ReadSwitch(Product::SwitchKeyWow64(), s.name, s.member))
      *s.member = s.fallback;
  }
}

void PanelModel::ApplySwitches() {
  if (!m_state.playRecSwitch) m_state.renderFound = m_state.captureFound = false;
  if (!m_state.asioSwitch) m_state.asioAvailable = false;
}

void PanelModel::SwitchLayout(bool playback) {
  m_state.playbackLayout = playback;
  Notify([](PanelObserver& o) { o.OnDeviceChanged(); });
}

// --- playback ---

HRESULT PanelModel::PlaybackFormat(uint32_t* rate, uint32_t* bits) {
  if (!m_pEndpoints || !rate || !bits) return E_FAIL;
  uint32_t channels = 0, mask = 0;
  return m_pEndpoints->GetRenderFormat(&channels, rate, bits, &mask);
}

HRESULT PanelModel::SetPlaybackFormat(uint32_t rate, uint32_t bits) {
  if (!m_pEndpoints) return E_FAIL;
  if (!InMasks(m_state.playRateMask, m_state.playBitsMask, rate, bits)) return E_INVALIDARG;
  const HRESULT hr = m_pEndpoints->SetRenderFormat(bits, rate);
  if (FAILED(hr)) return hr;
  m_state.playRate = static_cast<int>(rate);
  m_state.playBits = static_cast<uint16_t>(bits);
  Notify([](PanelObserver& o) { o.OnPlaybackFormatChanged(); });
  return hr;
}

HRESULT PanelModel::PlaybackVolume(float* left, float* right, float* minimum, float* maximum) {
  if (!m_pEndpoints || !left || !right || !minimum || !maximum) return E_FAIL;
  float step = 0;
  return m_pEndpoints->GetRenderVolume(left, right, minimum, maximum, &step);
}

HRESULT PanelModel::SetPlaybackVolume(float left, float right) {
  return m_pEndpoints ? m_pEndpoints->SetRenderVolume(left, right) : E_FAIL;
}

HRESULT PanelModel::PlaybackMute(BOOL* mute) {
  if (!m_pEndpoints || !mute || m_pEndpoints->RenderCount() == 0) return E_FAIL;
  IAudioMute* control = m_pEndpoints->Render(0).pMute.get();
  return control ? control->GetMute(mute) : E_FAIL;
}

HRESULT PanelModel::SetPlaybackMute(BOOL mute) {
  if (!m_pEndpoints || m_pEndpoints->RenderCount() == 0) return E_FAIL;
  IAudioMute* control = m_pEndpoints->Render(0).pMute.get();
  return control ? control->SetMute(mute, nullptr) : E_FAIL;
}

// --- recording ---

uint32_t PanelModel::RecordInputCount() const {
  return m_pEndpoints && m_state.captureFound ? std::min<uint32_t>(m_pEndpoints->CaptureCount(), kMaxEndpoints) : 0;
}

RecordInput PanelModel::RecordInputAt(uint32_t index) const {
  RecordInput input{};
  if (index >= RecordInputCount()) return input;
  const EndpointInfo& record = m_pEndpoints->Capture(index);
  // A name that does not fit is empty rather than cut in the middle of a character.
  if (!WideCharToMultiByte(CP_ACP, 0, record.szFriendlyName, -1, input.name, sizeof input.name, nullptr, nullptr))
    input.name[0] = '\0';
  input.line = IsEqualGUID(record.guidConnector, kLineConnector) != 0;
  return input;
}

int PanelModel::FindRecordInput(bool line) const {
  for (int i = static_cast<int>(RecordInputCount()) - 1; i >= 0; --i) {
    if (RecordInputAt(static_cast<uint32_t>(i)).line == line) return i;
  }
  return -1;
}

HRESULT PanelModel::SelectedRecordInput(uint32_t* index) {
  if (!m_pEndpoints || !index) return E_FAIL;
  return m_pEndpoints->GetSelectedInput(index);
}

HRESULT PanelModel::SetRecordInput(uint32_t index) {
  if (!m_pEndpoints || index >= m_pEndpoints->CaptureCount()) return E_FAIL;
  IAudioInputSelector* selector = m_pEndpoints->Capture(0).pInputSelector.get();
  const uint32_t part = m_pEndpoints->Capture(index).nPartId;
  if (!selector || part == 0) return E_FAIL;
  const HRESULT hr = selector->SetSelection(part, nullptr);
  if (SUCCEEDED(hr)) Notify([](PanelObserver& o) { o.OnRecordInputChanged(); });
  return hr;
}

HRESULT PanelModel::RecordFormat(uint32_t index, uint32_t* rate, uint32_t* bits) {
  if (!m_pEndpoints || !rate || !bits) return E_FAIL;
  uint32_t channels = 0, mask = 0;
  return m_pEndpoints->GetCaptureFormat(index, &channels, rate, bits, &mask);
}

// A rate or depth of no button of the Record page is taken as 44100 Hz or 16
// bits, as the page shows it.
void PanelModel::RecordAllInputsAs(uint32_t rate, uint32_t bits) {
  if (std::find(std::begin(kMaskRates), std::end(kMaskRates), rate) == std::end(kMaskRates)) rate = 44100;
  if (std::find(std::begin(kMaskBits), std::end(kMaskBits), bits) == std::end(kMaskBits)) bits = 16;
  for (uint32_t j = 0; j < RecordInputCount(); ++j) {
    if (SUCCEEDED(m_pEndpoints->SetCaptureFormat(j, bits, rate))) {
      m_state.recRate = static_cast<int>(rate);
      m_state.recBits = static_cast<uint16_t>(bits);
    }
  }
}

HRESULT PanelModel::SetRecordFormat(uint32_t rate, uint32_t bits) {
  if (!m_pEndpoints || RecordInputCount() == 0) return E_FAIL;
  if (!InMasks(m_state.recRateMask, m_state.recBitsMask, rate, bits)) return E_INVALIDARG;
  HRESULT result = S_OK;
  for (uint32_t j = 0; j < RecordInputCount(); ++j) {
    const HRESULT hr = m_pEndpoints->SetCaptureFormat(j, bits, rate);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  m_state.recRate = static_cast<int>(rate);
  m_state.recBits = static_cast<uint16_t>(bits);
  Notify([](PanelObserver& o) { o.OnRecordFormatChanged(); });
  return result;
}

HRESULT PanelModel::RecordVolume(uint32_t index, float* left, float* right, float* minimum, float* maximum) {
  if (!m_pEndpoints || !left || !right || !minimum || !maximum) return E_FAIL;
  float step = 0;
  return m_pEndpoints->GetCaptureVolume(index, left, right, minimum, maximum, &step);
}

HRESULT PanelModel::SetRecordVolume(uint32_t index, float left, float right) {
  return m_pEndpoints ? m_pEndpoints->SetCaptureVolume(index, left, right) : E_FAIL;
}

HRESULT PanelModel::RecordMute(uint32_t index, BOOL* mute) {
  if (!m_pEndpoints || !mute) return E_FAIL;
  return m_pEndpoints->GetCaptureMute(index, mute);
}

HRESULT PanelModel::SetRecordMute(uint32_t index, BOOL mute) {
  if (!m_pEndpoints || index >= m_pEndpoints->CaptureCount()) return E_FAIL;
  IAudioMute* control = m_pEndpoints->Capture(index).pMute.get();
  return control ? control->SetMute(mute, nullptr) : E_FAIL;
}

// --- the ASIO driver ---

bool PanelModel::SetAsioSettings(uint32_t bufferMs, uint32_t bits) {
  const std::optional<DriverStatusBlock> b = m_block.Read();
  // Both or neither.
  if (!b || !StatusBlockClient::Supports(*b, bits) || !StatusBlockClient::Lists(bufferMs)) return false;
  m_block.SetBufferMs(bufferMs);
  m_block.SetBits(bits);
  RefreshAsio();
  return true;
}

bool PanelModel::SetAsioBufferMs(uint32_t ms) {
  if (!m_block.SetBufferMs(ms)) return false;
  RefreshAsio();
  return true;
}

bool PanelModel::SetAsioBits(uint32_t bits) {
  if (!m_block.SetBits(bits)) return false;
  RefreshAsio();
  return true;
}

void PanelModel::ResetAsio() { m_block.RequestReset(); }

void PanelModel::RefreshAsio(bool show) {
  m_block.MendBits();
  if (const std::optional<DriverStatusBlock> b = m_block.Read()) {
    m_state.asioRunning = b->dwState == kDriverRunning;
    if (m_state.asioRunning) {
      m_state.asioBits = static_cast<int>(b->dwBitsPerSample);
      m_state.asioRate = static_cast<int>(b->dwSampleRate);
      m_state.asioBufferMs = RunningBufferMs(*b);
      CopyBounded(m_state.asioFormat, StreamFormatName(RunningStreamFormat(*b)));
    }
  }
  Notify([show](PanelObserver& o) { o.OnAsioChanged(show); });
}

// --- the volume keys ---

bool PanelModel::PressVolumeKey(bool up, LPARAM ticket) {
  return m_pKeys && m_pKeys->Press(up, m_state.vid, m_state.pid, ticket);
}

// --- the remote-control server ---

// A running server goes on while a new arrival settles.
bool PanelModel::ServerAllowed() const {
  return m_state.remoteSwitch && (m_state.AnyPartFound() || m_state.settling);
}

bool PanelModel::StartServer(uint16_t port) {
  if (!m_pServer || !ServerAllowed() || port == 0) return false;
  if (m_state.serverRunning) m_pServer->StopServer();
  m_state.serverRunning = SUCCEEDED(m_pServer->StartServer(kRemoteSlotSize, port));
  if (!m_state.serverRunning) m_pServer->StopServer();
  m_state.serverWanted = m_state.serverRunning;
  if (m_state.serverRunning) m_state.serverPort = port;
  Notify([](PanelObserver& o) { o.OnServerChanged(); });
  return m_state.serverRunning;
}

void PanelModel::StopServer() {
  if (m_pServer) m_pServer->StopServer();
  m_state.serverRunning = m_state.serverWanted = false;
  m_state.senderOnMain = false;
  Notify([](PanelObserver& o) { o.OnServerChanged(); });
}

uint64_t PanelModel::DroppedDatagrams() const { return m_pServer ? m_pServer->Dropped() : 0; }

void PanelModel::ShowSender(uint32_t address, SenderView where) {
  m_state.senderAddress = address;
  if (where != SenderView::kPageOnly) {
    m_state.senderOnMain = where == SenderView::kPageAndMain && m_state.serverRunning;
    if (m_state.senderOnMain) m_state.mainSenderAddress = address;
  }
  Notify([](PanelObserver& o) { o.OnServerChanged(); });
}

void PanelModel::SetAdapters(const AdapterList& list) {
  m_adapters = list;
  m_adapters.nCount = std::clamp(m_adapters.nCount, 0, kMaxAdapters);
  if (m_adapters.nSelected < 0 || m_adapters.nSelected >= kMaxAdapters) m_adapters.nSelected = 0;
  Notify([](PanelObserver& o) { o.OnServerChanged(); });
}

// --- the mailbox ---

bool PanelModel::OnMailMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  *result = 0;
  switch (message) {
    case WM_TIMER:
      if (wParam == IDT_POLL) {
        PollTick();
      } else if (wParam == IDT_ARRIVAL_SETTLE) {
        OnArrivalSettled();
      }
      return true;
    case WM_DEVICECHANGE:
      *result = OnDeviceChange(wParam, lParam);
      return true;
    case WMU_VOLUME_CHANGED:
      Notify([](PanelObserver& o) { o.OnLevelsChanged(); });
      return true;
    case WMU_ENDPOINT_ACTIVE:
      OnEndpointActive();
      return true;
    case WMU_DEVICE_REPLY:
      OnDeviceReplies();
      return true;
    case WMU_VOLUME_KEY:
      Notify([&](PanelObserver& o) { o.OnVolumeKey(wParam != 0, lParam); });
      return true;
    case WMU_REMOTE_DATAGRAM: {
      // Handled on this thread while the server's hand-over thread waits.
      const auto* slot = reinterpret_cast<const uint8_t*>(lParam);
      if (!slot || !m_state.serverRunning) return true;
      sockaddr_in from;
      std::memcpy(&from, slot, sizeof from);
      Notify([&](PanelObserver& o) {
        o.OnDatagram(slot + kSlotHeader, kRemoteSlotSize - kSlotHeader, ntohl(from.sin_addr.s_addr), from.sin_port);
      });
      return true;
    }
    default:
      return false;
  }
}

}  // namespace orvi::panel
