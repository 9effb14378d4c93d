#include "asio/driver_object.h"

#include <ksmedia.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/bounded_text.h"
#include "common/buffer_lengths.h"
#include "common/panel_title.h"
#include "ks/device_path.h"
#include "ks/ks_enum_filters.h"
#include "platform/device_api.h"
#include "platform/entry_barrier.h"

namespace orvi {

namespace {

constexpr uint32_t kBitsByDepthIndex[] = {16, 24, 32};  // mask bits 1, 2, 3
constexpr uint64_t kDefaultBufferDuration = BufferLength::FromMs(10).In100ns();
constexpr uint32_t kMaxBufferMs = 600;
constexpr long kDriverVersion = 2;

template <typename T>
void Store(T* p, T value) {
  if (p) *p = value;
}

}  // namespace

bool MatchDevicePath(const char* path, USHORT* pwVendorId, USHORT* pwProductId) {
  uint16_t vid = 0;
  uint16_t pid = 0;
  if (!ReadDevicePathIds(path, &vid, &pid)) return false;
  for (const AcceptedDevice* d = kAcceptedDevices; d->wVendorId != 0; ++d) {
    if (d->wVendorId == vid && d->wProductId == pid) {
      Store(pwVendorId, vid);
      Store(pwProductId, pid);
      return true;
    }
  }
  return false;
}

uint32_t HighestDepth(uint8_t depthMask) {
  if (depthMask >= 8) return 32;
  if (depthMask >= 4) return 24;
  if (depthMask >= 2) return 16;
  return depthMask == 1 ? 8 : 0;
}

CAsioSample::CAsioSample(LPUNKNOWN pUnkOuter, REFCLSID clsid, const char* product)
    : CUnknown(pUnkOuter), m_clsid(clsid), m_status(clsid, product), m_settings(product) {
  CopyBounded(m_szProduct, product);
  if (m_status.OpenOrCreate()) m_settings.Load(m_status, m_nCarrierRate);
  m_status.KeepForProcess();
}

CAsioSample::~CAsioSample() {
  m_timerPeriod.reset();
  if (m_nState == kDriverRunning) {
    stop();
    m_nState = kDriverPrepared;
  }
  if (m_nState == kDriverPrepared) {
    disposeBuffers();
    m_nState = kDriverInitialized;
  }
  // The settings and the block's claim stay with a program streaming now.
  const bool another = DeviceInUseElsewhere();
  if (m_nState == kDriverInitialized) {
    if (!another) m_settings.Save(m_status, m_nCarrierRate);
    m_nState = kDriverLoaded;
  }
  // A stream a host's callback ended has returned from it by now.
  m_retiredEngine.reset();
  m_modeReports.End();
  m_pCaptureFilter.reset();
  m_pRenderFilter.reset();
  m_nState = kDriverUnload;
  if (!another) m_status.Release();
}

void CAsioSample::Destroy() {
  const bool inOwnCallback = (m_engine && m_engine->OnStreamThread()) ||
                             (m_retiredEngine && m_retiredEngine->OnStreamThread());
  if (!inOwnCallback) {
    delete this;
    return;
  }
  if (m_nState == kDriverRunning) stop();
  if (m_nState == kDriverPrepared) disposeBuffers();
  // The thread holds the DLL until it has deleted the object, so that a host
  // that unloads it right after this release does not pull the code from
  // under the thread.
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&DestroyLaterProc),
                          &self)) {
    return;  // the stream has ended; the object stays, as cannot be helped
  }
  if (HANDLE thread = CreateThread(nullptr, 0, DestroyLaterProc, this, 0, nullptr)) {
    CloseHandle(thread);
    return;
  }
  FreeLibrary(self);
}

DWORD WINAPI CAsioSample::DestroyLaterProc(void* self) {
  ThreadEntry("the releasing thread", [self] {
    auto* driver = static_cast<CAsioSample*>(self);
    // Waits for the streaming thread, which is returning from the callback.
    driver->m_retiredEngine.reset();
    delete driver;
  });
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&DestroyLaterProc), &module);
  FreeLibraryAndExitThread(module, 0);
}

HRESULT CAsioSample::DiscoverDevice() {
  m_nState = kDriverLoaded;
  m_status.Claim();
  KsMade<CKsEnumFilters> made = MakeKs<CKsEnumFilters>();
  if (!made.object) return E_FAIL;
  const GUID categories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
  bool found = false;
  if (SUCCEEDED(made.object->EnumFilters(categories, 2))) {
    for (CKsFilter* filter : made.object->m_listFilters) {
      found = ProbeFilter(*filter);
      if (found) break;
    }
  }
  if (!found) return E_FAIL;

  m_timerPeriod = orvi::RaiseTimerPeriod(1);
  m_status.PublishDeviceName(m_szDeviceName);
  return S_OK;
}

// True when `filter` belongs to an accepted device and its pins take one of
// the depths the driver streams: the filter's path, name and depths are then
// the device's.
bool CAsioSample::ProbeFilter(CKsFilter& filter) {
  CopyBounded(m_szSymbolicLink, filter.m_szSymbolicLink);
  if (!MatchDevicePath(m_szSymbolicLink, &m_wVendorId, &m_wProductId)) return false;
  CopyBounded(m_szDeviceName, filter.m_szFriendlyName[0] ? filter.m_szFriendlyName : m_szProduct);

  const KsPtr<CKsAudRenFilter> render = OpenAudioFilter<CKsAudRenFilter>(m_szSymbolicLink, m_szDeviceName, kPinsOnly);
  if (!render) return false;
  const KsPtr<CKsAudCapFilter> capture =
      OpenAudioFilter<CKsAudCapFilter>(m_szSymbolicLink, m_szDeviceName, kPinsOnly);
  // Judged per filter: capture pins of a filter that was passed over must
  // not make the next one's probe ask for capture.
  m_bHasCapture = capture && !capture->m_listCaptureSinkPins.IsEmpty();

  uint8_t mask = 0;
  for (int i = 0; i < 3; ++i) {
    const WAVEFORMATEX probe = StereoPcmFormat(48000, kBitsByDepthIndex[i]);
    if (render->FindViablePin(&probe, FORMAT_CHECK_BITS) &&
        (!m_bHasCapture || capture->FindViablePin(&probe, FORMAT_CHECK_BITS))) {
      mask = static_cast<uint8_t>(mask | (1u << (i + 1)));
    }
  }
  if (mask != 0) m_bDepthMask = mask;
  return mask != 0;
}

// --- the barrier's error texts ---

ASIOError CAsioSample::Fail(ASIOError result, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(m_szFailure, sizeof m_szFailure, format, args);
  va_end(args);
  return result;
}

void CAsioSample::KeepError(const char* call, const char* what) {
  std::snprintf(m_szErrorMessage, sizeof m_szErrorMessage, "%s: %s", call, what);
  m_szFailure[0] = '\0';
}

ASIOError CAsioSample::NoDevice() { return Fail(ASE_NotPresent, "no device open (init has not succeeded)"); }

ASIOError CAsioSample::DeviceGone() { return Fail(ASE_NotPresent, "%s", kDeviceGoneText); }

bool CAsioSample::DevicePresent() const {
  const UniqueDeviceHandle filter(dev::CreateFileA(
      m_szSymbolicLink, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr));
  return static_cast<bool>(filter);
}

// --- IUnknown ---

HRESULT STDMETHODCALLTYPE CAsioSample::QueryInterface(REFIID riid, void** ppv) {
  return GetOwner()->QueryInterface(riid, ppv);
}
ULONG STDMETHODCALLTYPE CAsioSample::AddRef() { return GetOwner()->AddRef(); }
ULONG STDMETHODCALLTYPE CAsioSample::Release() { return GetOwner()->Release(); }

HRESULT STDMETHODCALLTYPE CAsioSample::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_clsid)) {
    return GetInterface(static_cast<IASIO*>(this), ppv);
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// --- init ---

HRESULT CAsioSample::OpenFilters() {
  // Kept only when both opened: a failed init leaves no filter behind.
  HRESULT hr = S_OK;
  KsPtr<CKsAudRenFilter> render =
      OpenAudioFilter<CKsAudRenFilter>(m_szSymbolicLink, m_szDeviceName, kNodesAndPins, &hr);
  if (!render) return hr;
  KsPtr<CKsAudCapFilter> capture;
  if (m_bHasCapture) {
    capture = OpenAudioFilter<CKsAudCapFilter>(m_szSymbolicLink, m_szDeviceName, kNodesAndPins, &hr);
    if (!capture) return hr;
  }
  m_pRenderFilter = std::move(render);
  m_pCaptureFilter = std::move(capture);
  return S_OK;
}

void CAsioSample::BuildStreamTables(StreamDirection direction) {
  for (size_t i = 0; i < kRateTable.size(); ++i) {
    StreamTable& table = m_tables[direction][i];
    if (direction == kCapture && !m_pCaptureFilter) {
      BuildEmptyStreamTable(table, kRateTable[i]);
    } else {
      const KsList<CKsPin>& pins = direction == kRender ? m_pRenderFilter->m_listRenderSinkPins
                                                        : m_pCaptureFilter->m_listCaptureSinkPins;
      BuildStreamTable(table, kRateTable[i], m_nBits, pins);
    }
  }
}

StreamTable* CAsioSample::FindTable(StreamDirection direction, uint32_t rate) {
  for (StreamTable& table : m_tables[direction]) {
    if (table.nRate == rate) return &table;
  }
  return nullptr;
}

uint32_t CAsioSample::UsableRateMask() const {
  uint32_t mask = 0;
  for (size_t i = 0; i < kRateTable.size(); ++i) {
    if (m_tables[kRender][i].bValid && m_tables[kCapture][i].bValid) mask |= 1u << i;
  }
  return mask;
}

ASIOBool ASIOMETHODCALLTYPE CAsioSample::init(void* /*sysHandle*/) {
  return Enter("init", [&] { return Init(); }, ASIOFalse, ASIOFalse);
}

ASIOBool CAsioSample::Init() {
  // Hosts init once; a second call on a ready object has nothing to redo.
  if (m_nState >= kDriverInitialized) return ASIOTrue;
  if (m_nState != kDriverLoaded) return Fail(ASIOFalse, "no device was found");
  if (const HRESULT hr = OpenFilters(); FAILED(hr)) {
    return Fail(ASIOFalse, "cannot open the device (0x%08lX)", static_cast<unsigned long>(hr));
  }
  if (!m_modeReports.Start(m_wVendorId, m_wProductId)) return Fail(ASIOFalse, "cannot start the mode report thread");

  m_nMinBufferIndex = 0;
  m_settings.Load(m_status, m_nCarrierRate);
  uint32_t bufferSetting = 0;
  uint32_t bitsSetting = 0;
  if (m_status.ReadPanelSettings(bufferSetting, bitsSetting)) {
    m_llBufferDuration = BufferLength{bufferSetting}.In100ns();
    m_nBitsSetting = m_nBits = bitsSetting;
  }
  const bool bitsSupported = (m_nBitsSetting == 16 && (m_bDepthMask & kSupportedBits16)) ||
                             (m_nBitsSetting == 24 && (m_bDepthMask & kSupportedBits24)) ||
                             (m_nBitsSetting == 32 && (m_bDepthMask & kSupportedBits32));
  if (!bitsSupported || m_nBits == 0) m_nBitsSetting = m_nBits = HighestDepth(m_bDepthMask);

  BuildStreamTables(kRender);
  BuildStreamTables(kCapture);

  if (m_llBufferDuration == 0) m_llBufferDuration = kDefaultBufferDuration;

  const int savedIndex = RateIndex(m_nCarrierRate);
  if (savedIndex < 0 || !(UsableRateMask() & (1u << savedIndex))) m_nCarrierRate = 0;
  if (m_nCarrierRate == 0) {
    const uint32_t usable = UsableRateMask();
    for (size_t i = 0; i < kRateTable.size(); ++i) {
      if (usable & (1u << i)) {
        m_nCarrierRate = kRateTable[i];
        break;
      }
    }
  }

  if (StreamTable* t = FindTable(kRender, m_nCarrierRate)) m_pCurTable[kRender] = t;
  if (StreamTable* t = FindTable(kCapture, m_nCarrierRate)) m_pCurTable[kCapture] = t;
  m_nIoFormat = kASIOPCMFormat;

  m_nState = kDriverInitialized;
  // What the panel shows stays that of a program streaming now.
  if (!DeviceInUseElsewhere()) {
    m_status.PublishFormat(BufferLength::From100ns(m_llBufferDuration).tenthsMs, m_nCarrierRate, m_nBitsSetting);
    m_status.PublishInitialized(m_bDepthMask & 0xFu, UsableRateMask());
  }
  return ASIOTrue;
}

// --- identity ---

void ASIOMETHODCALLTYPE CAsioSample::getDriverName(char* name) {
  Enter("getDriverName", [&] {
    if (!name) return;
    char bounded[32];
    CopyBounded(bounded, m_szDeviceName);
    std::memcpy(name, bounded, std::strlen(bounded) + 1);
  });
}

long ASIOMETHODCALLTYPE CAsioSample::getDriverVersion() {
  return Enter("getDriverVersion", [] { return kDriverVersion; }, kDriverVersion, kDriverVersion);
}

void ASIOMETHODCALLTYPE CAsioSample::getErrorMessage(char* string) {
  Enter("getErrorMessage", [&] {
    if (!string) return;
    const size_t n = strnlen(m_szErrorMessage, kErrorMessageSize - 1);
    std::memcpy(string, m_szErrorMessage, n);
    string[n] = '\0';
  });
}

// --- channels, latencies, buffer sizes ---

ASIOError ASIOMETHODCALLTYPE CAsioSample::getChannels(long* numInputChannels, long* numOutputChannels) {
  return Enter("getChannels", [&]() -> ASIOError {
    Store(numInputChannels, Channels(kCapture));
    Store(numOutputChannels, Channels(kRender));
    return DeviceOpen() ? ASE_OK : NoDevice();
  });
}

ASIOError ASIOMETHODCALLTYPE CAsioSample::getLatencies(long* inputLatency, long* outputLatency) {
  return Enter("getLatencies", [&]() -> ASIOError {
    const long frames = static_cast<long>(LatencyFrames());
    Store(inputLatency, frames);
    Store(outputLatency, static_cast<long>(kPrerollPackets - 1) * frames);
    return DeviceOpen() ? ASE_OK : NoDevice();
  });
}

// In the host's unit, the one of its buffer size: DSD samples at DSD rates.
// Nothing without a device.
uint64_t CAsioSample::LatencyFrames() const {
  if (!DeviceOpen()) return 0;
  if (m_engine) return m_engine->BufferFrames();
  const BufferLength length = BufferLength::From100ns(m_llBufferDuration);
  return DsdRateIndex(m_nAsioRate) >= 0 ? length.DsdSamples(m_nAsioRate) : length.Frames(m_nCarrierRate);
}

ASIOError ASIOMETHODCALLTYPE CAsioSample::getBufferSize(long* minSize, long* maxSize, long* preferredSize,
                                                       long* granularity) {
  return Enter("getBufferSize", [&]() -> ASIOError {
    if (!DeviceOpen()) return NoDevice();
    const OfferedSizes sizes = BufferSizes();
    Store(minSize, sizes.min);
    Store(maxSize, sizes.max);
    Store(preferredSize, sizes.preferred);
    Store(granularity, sizes.granularity);
    return ASE_OK;
  });
}

// PCM: from the shortest length of the table to 600 ms in steps of a
// millisecond, all on the grid of FramesPerMs. DSD: from 2 ms to 100 ms in
// whole containers of 32 samples, the step createBuffers takes; 10 ms
// preferred.
CAsioSample::OfferedSizes CAsioSample::BufferSizes() const {
  const BufferLength shortest = BufferLength::FromMs(kBufferLengthsMs[m_nMinBufferIndex]);
  if (DsdRateIndex(m_nAsioRate) >= 0) {
    const auto containers = [this](BufferLength length) {
      return static_cast<long>(length.DsdSamples(m_nAsioRate) / 32 * 32);
    };
    return {containers(shortest), containers(BufferLength::FromMs(100)), containers(BufferLength::FromMs(10)), 32};
  }
  const auto frames = [this](BufferLength length) { return static_cast<long>(length.Frames(m_nCarrierRate)); };
  return {frames(shortest), frames(BufferLength::FromMs(kMaxBufferMs)),
          frames(BufferLength::From100ns(m_llBufferDuration)), static_cast<long>(FramesPerMs(m_nCarrierRate))};
}

// --- clock ---

ASIOError ASIOMETHODCALLTYPE CAsioSample::getClockSources(ASIOClockSource* clocks, long* numSources) {
  return Enter("getClockSources", [&] { return ClockSources(clocks, numSources); });
}

// One source: the device's own clock.
ASIOError CAsioSample::ClockSources(ASIOClockSource* clocks, long* numSources) {
  if (!DeviceOpen()) return NoDevice();
  if (!numSources) return Fail(ASE_InvalidParameter, "numSources is null");
  if (*numSources > 0 && !clocks) return Fail(ASE_InvalidParameter, "clocks is null");
  if (*numSources > 0) {
    clocks[0] = ASIOClockSource{};
    clocks[0].associatedChannel = -1;
    clocks[0].associatedGroup = -1;
    clocks[0].isCurrentSource = ASIOTrue;
    CopyBounded(clocks[0].name, "Internal");
  }
  *numSources = 1;
  return ASE_OK;
}

ASIOError ASIOMETHODCALLTYPE CAsioSample::setClockSource(long reference) {
  return Enter("setClockSource", [&]() -> ASIOError {
    if (!DeviceOpen()) return NoDevice();
    // The one source getClockSources reports has index 0.
    return reference != 0 ? Fail(ASE_NotPresent, "there is no clock source %ld", reference) : ASE_OK;
  });
}

// --- channel information ---

ASIOError ASIOMETHODCALLTYPE CAsioSample::getChannelInfo(ASIOChannelInfo* info) {
  return Enter("getChannelInfo", [&] { return ChannelInfo(info); });
}

ASIOError CAsioSample::NoChannel(bool input, long channel) {
  return Fail(ASE_InvalidParameter, "there is no %s channel %ld", input ? "input" : "output", channel);
}

ASIOError CAsioSample::ChannelInfo(ASIOChannelInfo* info) {
  if (!DeviceOpen()) return NoDevice();
  if (!info) return Fail(ASE_InvalidParameter, "info is null");
  const bool input = info->isInput != ASIOFalse;
  const StreamDirection direction = input ? kCapture : kRender;
  if (info->channel < 0 || info->channel >= Channels(direction)) return NoChannel(input, info->channel);
  const StreamTable* table = m_pCurTable[direction];

  const ChannelSlot& channel = table->channels[info->channel];
  CKsAudPin* pin = table->pins[channel.nPinSlot].pPin;
  const uint32_t index = static_cast<uint32_t>(info->channel);
  info->isActive = m_engine && m_engine->ChannelActive(*table, index) ? ASIOTrue : ASIOFalse;
  info->channelGroup = pin ? static_cast<int32_t>(pin->GetId()) : 0;
  if (DsdRateIndex(m_nAsioRate) >= 0) {
    info->type = ASIOSTDSDInt8MSB1;
    m_nBits = 32;
    if (!DeviceInUseElsewhere()) m_status.PublishDsdContainer();
  } else {
    switch (m_nBits) {
      case 24:
        info->type = ASIOSTInt24LSB;
        break;
      case 32:
        info->type = ASIOSTInt32LSB;
        break;
      default:
        info->type = ASIOSTInt16LSB;
        break;
    }
  }
  char name[MAX_PATH + 16];
  std::snprintf(name, sizeof name, "%s_%s_%s", m_szDeviceName, input ? "IN" : "OUT", info->channel == 0 ? "L" : "R");
  CopyBounded(info->name, name);
  return ASE_OK;
}

// --- control panel ---

bool CAsioSample::ShowRunningPanel() {
  // The panel of this product, by the title it gives its window.
  if (!FindWindowA(nullptr, PanelWindowTitle(m_szProduct).c_str())) return false;
  m_status.RequestShowPanel();
  return true;
}

ASIOError ASIOMETHODCALLTYPE CAsioSample::controlPanel() {
  return Enter("controlPanel", [&]() -> ASIOError {
    if (ShowRunningPanel()) return ASE_OK;
    const std::string program = m_settings.PanelProgramPath();
    if (!program.empty()) {
      ShellExecuteA(nullptr, "open", program.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      ShowRunningPanel();
    }
    return ASE_OK;
  });
}

// --- future ---

ASIOError ASIOMETHODCALLTYPE CAsioSample::future(long selector, void* opt) {
  return Enter("future", [&] { return Future(selector, opt); });
}

ASIOError CAsioSample::Future(long selector, void* opt) {
  // Once initialized the driver offers time information and the choice of
  // I/O format, and nothing else.
  const bool initialized = m_nState >= kDriverInitialized;
  switch (selector) {
    case kAsioCanTimeInfo:
    case kAsioCanDoIoFormat:
      return initialized ? ASE_SUCCESS : ASE_NotPresent;
    case kAsioCanInputMonitor:
    case kAsioCanTimeCode:
    case kAsioCanTransport:
    case kAsioCanInputGain:
    case kAsioCanInputMeter:
    case kAsioCanOutputGain:
    case kAsioCanOutputMeter:
      return ASE_NotPresent;
    case kAsioEnableTimeCodeRead:
    case kAsioDisableTimeCodeRead:
    case kAsioSetInputMonitor:
    case kAsioTransport:
    case kAsioSetInputGain:
    case kAsioGetInputMeter:
    case kAsioSetOutputGain:
    case kAsioGetOutputMeter:
      return Fail(ASE_NotPresent, "selector %ld is not supported", selector);
    case kAsioSetIoFormat:
    case kAsioGetIoFormat:
      if (!initialized) return NoDevice();
      return IoFormat(selector == kAsioSetIoFormat, static_cast<ASIOIoFormat*>(opt));
    default:
      return Fail(ASE_InvalidParameter, "unknown selector %ld", selector);
  }
}

ASIOError CAsioSample::IoFormat(bool set, ASIOIoFormat* format) {
  if (!format) return Fail(ASE_InvalidParameter, "the I/O format is null");
  if (!set) {
    format->FormatType = static_cast<ASIOIoFormatType>(m_nIoFormat);
    return ASE_SUCCESS;
  }
  if (format->FormatType == kASIOPCMFormat || format->FormatType == kASIODSDFormat) {
    m_nIoFormat = static_cast<uint32_t>(format->FormatType);
    return ASE_SUCCESS;
  }
  const long asked = format->FormatType;
  format->FormatType = kASIOFormatInvalid;
  return Fail(ASE_NotPresent, "I/O format %ld is not supported", asked);
}

// From the host's threads: sent, after whatever was decided before it, by the
// time the host's call returns.
void CAsioSample::SendModeReport(ModeReport report, bool on) { m_modeReports.Send(report, on); }

bool CAsioSample::RunsDopDetection() const {
  if (m_nCarrierRate != 176400 && m_nCarrierRate != 352800) return false;
  if (m_nBits == 24) return true;
  return m_nBits == 32 && m_status.IsValid() && !m_status.NativeDsd();
}

void CAsioSample::OnDopTested(bool detected) {
  // A full queue takes nothing: the report stays undecided and the next
  // period's detection posts it again.
  if (detected && !m_bDopReported.load(std::memory_order_relaxed) && m_modeReports.Post(ModeReport::kDop, true)) {
    m_bDopReported.store(true, std::memory_order_relaxed);
  }
  m_status.PublishDop(detected);
}

}  // namespace orvi
