/*
 * Finds the audio device, opens it and answers a host's questions about it: channels, latencies,
 * buffer sizes, clock, sample format and options. DiscoverDevice must succeed first, because init
 * opens the filters by the symbolic link it stored and picks a sample size from its depth mask.
 * init then builds one StreamTable per rate and direction and points m_pCurTable at those of the
 * current rate, which the query methods read and createBuffers later takes for streaming. m_nState
 * climbs from kDriverLoaded through kDriverInitialized and kDriverPrepared to kDriverRunning, and
 * the destructor walks it back down. m_status carries the settings and state shared with the
 * control panel.
 */
#include "asio/asio_sample.h"

#include <ksmedia.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/bounded_text.h"
#include "common/buffer_lengths.h"
#include "common/panel_title.h"
#include "ks/device_path.h"
#include "ks/ks_enum_filters.h"

namespace orvi {

namespace {

constexpr uint32_t kBitsByDepthIndex[] = {16, 24, 32};  // mask bits 1, 2, 3
constexpr uint64_t kDefaultBufferDuration = 100000;     // 10 ms in 100-ns units
constexpr uint32_t kMaxBufferMs = 600;

// Hosts may pass null for a result they do not want, and methods here do the same when they call
// each other, so a null pointer is skipped.
template <typename T>
void Store(T* p, T value) {
  if (p) *p = value;
}

}  // namespace

// The accepted list ends at the entry whose vendor id is 0. The two ids are written on a match
// only, so a path that cannot be read or is not listed leaves the caller's values as they were.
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

// The highest bit set decides, so comparing the whole mask is enough: a mask of 6 (bits 1 and 2,
// for 16 and 24 bits) is at least 4 and gives 24. An empty mask gives 0.
uint32_t HighestDepth(uint8_t depthMask) {
  if (depthMask >= 8) return 32;
  if (depthMask >= 4) return 24;
  if (depthMask >= 2) return 16;
  return depthMask == 1 ? 8 : 0;
}

CAsioSample::CAsioSample(LPUNKNOWN pUnkOuter, REFCLSID clsid, const char* product)
    : CUnknown(pUnkOuter), m_clsid(clsid), m_status(clsid, product), m_settings(product) {
  CopyBounded(m_szProduct, product);
  // The saved rate is a wish at this point; init checks it against the rates the device's pins
  // really offer.
  if (m_status.OpenOrCreate()) m_settings.Load(m_status, m_nCarrierRate);
  m_status.KeepForProcess();
}

// Takes the object down one state at a time, setting each state itself so that the next step runs
// whatever stop or disposeBuffers returned. The order matters: the threads end before their events
// are closed, the pins are closed before the filters that own them are deleted, and the mode
// reports end after disposeBuffers has sent its last ones. m_status goes last because the earlier
// steps still save and publish through it.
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
  if (m_nState == kDriverInitialized) {
    m_settings.Save(m_status, m_nCarrierRate);
    m_nState = kDriverLoaded;
  }
  m_modeReports.End();
  CloseSyncObjects();
  delete m_pRenderFilter;
  delete m_pCaptureFilter;
  m_nState = kDriverUnload;
  m_status.Release();
}

// Walks the audio render filters until one has an accepted vendor and product id and at least one
// usable depth. The filters made here serve the probe alone and are deleted again; what remains is
// the symbolic link, the name, the ids, m_bHasCapture and m_bDepthMask, from which init opens
// filters of its own.
HRESULT CAsioSample::DiscoverDevice() {
  m_nState = kDriverLoaded;
  m_status.Claim();
  HRESULT hr = S_OK;
  CKsEnumFilters* pEnum = new CKsEnumFilters(&hr);
  if (!pEnum) return E_FAIL;
  const GUID categories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
  if (SUCCEEDED(hr)) hr = pEnum->EnumFilters(categories, 2);
  bool found = false;
  if (SUCCEEDED(hr)) {
    for (CKsFilter* filter : pEnum->m_listFilters) {
      CopyBounded(m_szSymbolicLink, filter->m_szSymbolicLink);
      if (!MatchDevicePath(m_szSymbolicLink, &m_wVendorId, &m_wProductId)) continue;
      CopyBounded(m_szDeviceName, filter->m_szFriendlyName[0] ? filter->m_szFriendlyName : m_szProduct);

      HRESULT hrRender = S_OK;
      CKsAudRenFilter* render = new CKsAudRenFilter(m_szSymbolicLink, m_szDeviceName, &hrRender);
      if (!render || FAILED(hrRender) || FAILED(render->Instantiate()) || FAILED(render->EnumeratePins())) {
        delete render;
        continue;
      }
      HRESULT hrCapture = S_OK;
      CKsAudCapFilter* capture = new CKsAudCapFilter(m_szSymbolicLink, m_szDeviceName, &hrCapture);
      // Judged per filter: capture pins of a filter that was passed over must
      // not make the next one's probe ask for capture.
      m_bHasCapture = capture && SUCCEEDED(hrCapture) && SUCCEEDED(capture->Instantiate()) &&
                      SUCCEEDED(capture->EnumeratePins()) && !capture->m_listCaptureSinkPins.IsEmpty();

      uint8_t mask = 0;
      for (int i = 0; i < 3; ++i) {
        const WAVEFORMATEX probe = StereoPcmFormat(48000, kBitsByDepthIndex[i]);
        // A depth counts when both directions take it, or render alone on a device without
        // capture. Render with 16, 24 and 32 bits and capture with 16 and 24 give bits 1 and 2, a
        // mask of 6.
        if (render->FindViablePin(&probe, FORMAT_CHECK_BITS) &&
            (!m_bHasCapture || capture->FindViablePin(&probe, FORMAT_CHECK_BITS))) {
          mask = static_cast<uint8_t>(mask | (1u << (i + 1)));
        }
      }
      // A filter that matches by id but takes none of the three depths is passed over, and the
      // search goes on with the next.
      if (mask != 0) {
        m_bDepthMask = mask;
        found = true;
      }
      delete capture;
      delete render;
      if (found) break;
    }
  }
  delete pEnum;
  if (!found) return E_FAIL;

  // Held until the destructor. The time stamps given to hosts come from timeGetTime, whose steps
  // follow the timer period.
  m_timerPeriod = orvi::RaiseTimerPeriod(1);
  m_status.PublishDeviceName(m_szDeviceName);
  return S_OK;
}

// --- IUnknown ---

HRESULT STDMETHODCALLTYPE CAsioSample::QueryInterface(REFIID riid, void** ppv) {
  // The three public IUnknown methods go to the owner, so that an object created inside an outer
  // one shares that one's identity and reference count.
  return GetOwner()->QueryInterface(riid, ppv);
}
ULONG STDMETHODCALLTYPE CAsioSample::AddRef() { return GetOwner()->AddRef(); }
ULONG STDMETHODCALLTYPE CAsioSample::Release() { return GetOwner()->Release(); }

HRESULT STDMETHODCALLTYPE CAsioSample::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // ASIO hosts ask for the driver by its class id in place of an interface id. Both ids get the
  // IASIO pointer, whose virtual table is the one hosts call through.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_clsid)) {
    return GetInterface(static_cast<IASIO*>(this), ppv);
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// --- init ---

HRESULT CAsioSample::OpenFilters() {
  // A failed earlier init may have left filters behind.
  delete m_pRenderFilter;
  delete m_pCaptureFilter;
  // Cleared before anything new is made: a failure halfway must not leave pointers that the
  // destructor would delete a second time.
  m_pRenderFilter = nullptr;
  m_pCaptureFilter = nullptr;

  HRESULT hr = S_OK;
  m_pRenderFilter = new CKsAudRenFilter(m_szSymbolicLink, m_szDeviceName, &hr);
  if (!m_pRenderFilter) return E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) hr = m_pRenderFilter->Instantiate();
  if (SUCCEEDED(hr)) hr = m_pRenderFilter->EnumerateNodes();
  if (SUCCEEDED(hr)) hr = m_pRenderFilter->EnumeratePins();
  // Without capture pins m_pCaptureFilter stays null, which BuildStreamTables takes as the sign to
  // build empty capture tables.
  if (FAILED(hr) || !m_bHasCapture) return hr;

  m_pCaptureFilter = new CKsAudCapFilter(m_szSymbolicLink, m_szDeviceName, &hr);
  if (!m_pCaptureFilter) return E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) hr = m_pCaptureFilter->Instantiate();
  if (SUCCEEDED(hr)) hr = m_pCaptureFilter->EnumerateNodes();
  if (SUCCEEDED(hr)) hr = m_pCaptureFilter->EnumeratePins();
  return hr;
}

// Creates the control events, the timer and one event for each packet of each direction, rate and
// pin slot. On failure the handles made so far stay open until the next call or the destructor
// closes them.
bool CAsioSample::CreateSyncObjects() {
  CloseSyncObjects();
  for (UniqueHandle* event : {&m_hQuitEvent, &m_hStartEvent, &m_hStopEvent, &m_hWatchdogEvent,
                              &m_hWatchdogQuitEvent, &m_hAckEvent}) {
    // Auto-reset and not signalled: a wait that is satisfied consumes the signal, so the streaming
    // thread handles each wake-up without resetting the event itself.
    event->reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!*event) return false;
  }
  // A synchronization timer, as StartThreads relies on: a wait of zero length clears a signal left
  // over from the previous stream.
  m_hTimer.reset(CreateWaitableTimerA(nullptr, FALSE, nullptr));
  if (!m_hTimer) return false;
  for (auto& direction : m_hPacketEvents) {
    for (auto& rate : direction) {
      for (auto& slot : rate) {
        for (UniqueHandle& event : slot) {
          event.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
          if (!event) return false;
        }
      }
    }
  }
  return true;
}

void CAsioSample::CloseSyncObjects() {
  for (UniqueHandle* event : {&m_hQuitEvent, &m_hStartEvent, &m_hStopEvent, &m_hWatchdogEvent,
                              &m_hWatchdogQuitEvent, &m_hAckEvent, &m_hTimer}) {
    event->reset();
  }
  for (auto& direction : m_hPacketEvents) {
    for (auto& rate : direction) {
      for (auto& slot : rate) {
        for (UniqueHandle& event : slot) event.reset();
      }
    }
  }
}

// Needs the filters, the events and the final m_nBits, so init calls it after all three are
// settled.
void CAsioSample::BuildStreamTables(StreamDirection direction) {
  for (size_t i = 0; i < kRateTable.size(); ++i) {
    StreamTable& table = m_tables[direction][i];
    for (uint32_t k = 0; k < kMaxPinSlots; ++k) {
      for (uint32_t p = 0; p < kPacketsPerPin; ++p) {
        // Slots without a pin get their event too. The streaming thread waits on the full set of
        // 48 (two directions, three slots, eight packets), and one null handle would make the
        // whole wait fail.
        table.pins[k].packets[p].overlapped.hEvent = m_hPacketEvents[direction][i][k][p].get();
      }
    }
    if (direction == kCapture && !m_pCaptureFilter) {
      BuildEmptyStreamTable(table, kRateTable[i]);
    } else {
      const KsList<CKsPin>& pins = direction == kRender ? m_pRenderFilter->m_listRenderSinkPins
                                                        : m_pCaptureFilter->m_listCaptureSinkPins;
      BuildStreamTable(table, kRateTable[i], m_nBits, pins);
    }
  }
}

// Null for a rate that is not in the table, which callers have to check.
StreamTable* CAsioSample::FindTable(StreamDirection direction, uint32_t rate) {
  for (StreamTable& table : m_tables[direction]) {
    if (table.nRate == rate) return &table;
  }
  return nullptr;
}

// Bit i stands for kRateTable[i] and is set when both directions can run at that rate. If entries
// 0 and 1 are valid both ways and entry 2 for render alone, the mask is 3.
uint32_t CAsioSample::UsableRateMask() const {
  uint32_t mask = 0;
  for (size_t i = 0; i < kRateTable.size(); ++i) {
    if (m_tables[kRender][i].bValid && m_tables[kCapture][i].bValid) mask |= 1u << i;
  }
  return mask;
}

// The sample size has to be settled before the tables are built, and the tables before the rate is
// chosen, since the rate must be one that they offer. The state moves on at the very end, so a
// failed call leaves kDriverLoaded and the host may try again.
ASIOBool STDMETHODCALLTYPE CAsioSample::init(void* /*sysHandle*/) {
  // Hosts init once; a second call on a ready object has nothing to redo.
  if (m_nState >= kDriverInitialized) return ASIOTrue;
  if (m_nState != kDriverLoaded) return ASIOFalse;
  if (FAILED(OpenFilters())) return ASIOFalse;
  if (!CreateSyncObjects()) return ASIOFalse;
  if (!m_modeReports.Start(m_wVendorId, m_wProductId)) return ASIOFalse;

  m_nMinBufferIndex = 0;
  m_settings.Load(m_status, m_nCarrierRate);
  uint32_t bufferSetting = 0;
  uint32_t bitsSetting = 0;
  if (m_status.ReadPanelSettings(bufferSetting, bitsSetting)) {
    // The panel counts in tenths of a millisecond, the duration in 100-ns units: 100 becomes
    // 100000, which is 10 ms. The value is widened first so that the product cannot overflow 32
    // bits. PublishFormat below gets it divided by 1000 again.
    m_llBufferDuration = uint64_t{bufferSetting} * 1000;
    m_nBitsSetting = m_nBits = bitsSetting;
  }
  const bool bitsSupported = (m_nBitsSetting == 16 && (m_bDepthMask & kSupportedBits16)) ||
                             (m_nBitsSetting == 24 && (m_bDepthMask & kSupportedBits24)) ||
                             (m_nBitsSetting == 32 && (m_bDepthMask & kSupportedBits32));
  // A stored depth that the device did not pass in the probe gives way to the highest one it did:
  // 24 with a mask for 16 and 32 bits becomes 32.
  if (!bitsSupported || m_nBits == 0) m_nBitsSetting = m_nBits = HighestDepth(m_bDepthMask);

  BuildStreamTables(kRender);
  BuildStreamTables(kCapture);

  if (m_llBufferDuration == 0) m_llBufferDuration = kDefaultBufferDuration;
  // StartStream queues this many silent packets before the pins run, and the output of period n
  // goes into packet (n + 2) & 7. getLatencies derives the output latency from it.
  m_nPrerollPackets = 2;

  const int savedIndex = RateIndex(m_nCarrierRate);
  // RateIndex is negative for an unknown rate; testing that first keeps a negative number out of
  // the shift.
  if (savedIndex < 0 || !(UsableRateMask() & (1u << savedIndex))) m_nCarrierRate = 0;
  if (m_nCarrierRate == 0) {
    const uint32_t usable = UsableRateMask();
    // Without a usable saved rate, the first usable one in table order is taken.
    for (size_t i = 0; i < kRateTable.size(); ++i) {
      if (usable & (1u << i)) {
        m_nCarrierRate = kRateTable[i];
        break;
      }
    }
  }

  m_status.PublishFormat(static_cast<uint32_t>(m_llBufferDuration / 1000), m_nCarrierRate, m_nBitsSetting);
  if (StreamTable* t = FindTable(kRender, m_nCarrierRate)) m_pCurTable[kRender] = t;
  if (StreamTable* t = FindTable(kCapture, m_nCarrierRate)) m_pCurTable[kCapture] = t;

  m_bCanInputMonitor = m_bCanTimeCode = m_bCanTransport = false;
  m_bCanInputGain = m_bCanInputMeter = m_bCanOutputGain = m_bCanOutputMeter = false;
  // Time information is the one capability offered; the flags cleared above make future() refuse
  // the others.
  m_bCanTimeInfo = true;
  m_bIoFormatCapable = true;
  m_nIoFormat = kASIOPCMFormat;

  m_nState = kDriverInitialized;
  m_status.PublishInitialized(m_bDepthMask & 0xFu, UsableRateMask());
  return ASIOTrue;
}

// --- identity ---

void STDMETHODCALLTYPE CAsioSample::getDriverName(char* name) {
  if (!name) return;
  char bounded[32];
  CopyBounded(bounded, m_szDeviceName);
  // Copies the text and its terminator, at most 32 bytes, and leaves the rest of the host's buffer
  // alone.
  std::memcpy(name, bounded, std::strlen(bounded) + 1);
}

long STDMETHODCALLTYPE CAsioSample::getDriverVersion() { return 2; }

void STDMETHODCALLTYPE CAsioSample::getErrorMessage(char* /*string*/) {}

// --- channels, latencies, buffer sizes ---

ASIOError STDMETHODCALLTYPE CAsioSample::getChannels(long* numInputChannels, long* numOutputChannels) {
  const long inputs = m_pCurTable[kCapture] ? static_cast<long>(m_pCurTable[kCapture]->nTotalChannels) : 0;
  const long outputs = m_pCurTable[kRender] ? static_cast<long>(m_pCurTable[kRender]->nTotalChannels) : 0;
  Store(numInputChannels, inputs);
  Store(numOutputChannels, outputs);
  // A device with one direction still counts as present. Other methods call this with two null
  // pointers just to learn whether there is a device.
  return inputs == 0 && outputs == 0 ? ASE_NotPresent : ASE_OK;
}

ASIOError STDMETHODCALLTYPE CAsioSample::getLatencies(long* inputLatency, long* outputLatency) {
  const ASIOError error = getChannels(nullptr, nullptr);
  if (error != ASE_OK) {
    Store(inputLatency, 0L);
    Store(outputLatency, 0L);
    return error;
  }
  // In the host's unit, the one of its buffer size: DSD samples at DSD rates.
  uint64_t frames;
  if (m_nState == kDriverPrepared || m_nState == kDriverRunning) {
    // Once buffers exist, the size the host chose counts, not the one from the settings.
    frames = m_nBufferFrames;
  } else if (DsdRateIndex(m_nAsioRate) >= 0) {
    // The duration is in 100-ns units, ten million to a second. At 2822400 Hz and 10 ms that is
    // 2822400 * 100000 / 10000000 = 28224 samples; the product needs 64 bits.
    frames = uint64_t{m_nAsioRate} * m_llBufferDuration / 10000000;
  } else if (m_nCarrierRate == 44100) {
    frames = m_llBufferDuration * 44 / 10000;  // 44 frames per millisecond
  } else {
    frames = uint64_t{m_nCarrierRate} * m_llBufferDuration / 10000000;
  }
  Store(inputLatency, static_cast<long>(frames));
  // With two preroll packets, one full buffer is still ahead of the one being filled, so the
  // output latency equals one buffer.
  Store(outputLatency, static_cast<long>((m_nPrerollPackets - 1) * frames));
  return ASE_OK;
}

// CheckBufferRequest holds createBuffers to the minimum and maximum, so the limits told to the
// host must match what it accepts. On an error the host's variables stay untouched, unlike in
// getLatencies.
ASIOError STDMETHODCALLTYPE CAsioSample::getBufferSize(long* minSize, long* maxSize, long* preferredSize,
                                                       long* granularity) {
  const ASIOError error = getChannels(nullptr, nullptr);
  if (error != ASE_OK) return error;
  const int dsd = DsdRateIndex(m_nAsioRate);
  if (dsd >= 0) {
    // 10 ms of DSD samples; at most 100 ms.
    const long tenMs = static_cast<long>(kDsdRates[static_cast<size_t>(dsd)] / 100);
    Store(minSize, tenMs);
    Store(maxSize, tenMs * 10);
    Store(preferredSize, tenMs);
    // Steps as large as the minimum keep each offered size a multiple of 32, which createBuffers
    // demands at DSD rates: 28224 is 32 * 882.
    Store(granularity, tenMs);
    return ASE_OK;
  }
  const uint64_t rate = m_nCarrierRate;
  // At 48000 Hz and a 10 ms setting the preferred size is 480 frames, the maximum 28800 (600 ms)
  // and the step 48, one millisecond.
  Store(minSize, static_cast<long>(rate * kBufferLengthsMs[m_nMinBufferIndex] / 1000));
  Store(maxSize, static_cast<long>(rate * kMaxBufferMs / 1000));
  Store(preferredSize, static_cast<long>(rate * m_llBufferDuration / 10000000));
  Store(granularity, static_cast<long>(rate / 1000));
  return ASE_OK;
}

// --- clock ---

ASIOError STDMETHODCALLTYPE CAsioSample::getClockSources(ASIOClockSource* clocks, long* numSources) {
  const ASIOError error = getChannels(nullptr, nullptr);
  if (error != ASE_OK) return error;
  // numSources carries the room in the array on entry and the number of sources on return. A host
  // may pass 0 with a null array to ask for the count first.
  if (!numSources || (*numSources > 0 && !clocks)) return ASE_InvalidParameter;
  if (*numSources > 0) {
    // Clears the whole entry, so the bytes after the short name are zero as well.
    clocks[0] = ASIOClockSource{};
    clocks[0].index = 0;
    clocks[0].associatedChannel = -1;
    clocks[0].associatedGroup = -1;
    clocks[0].isCurrentSource = ASIOTrue;
    CopyBounded(clocks[0].name, "Internal");
  }
  *numSources = 1;
  return ASE_OK;
}

ASIOError STDMETHODCALLTYPE CAsioSample::setClockSource(long reference) {
  if (getChannels(nullptr, nullptr) != ASE_OK || reference > 1) return ASE_NotPresent;
  return ASE_OK;
}

// --- channel information ---

ASIOError STDMETHODCALLTYPE CAsioSample::getChannelInfo(ASIOChannelInfo* info) {
  long inputs = 0;
  long outputs = 0;
  const ASIOError error = getChannels(&inputs, &outputs);
  if (error != ASE_OK) return error;
  if (!info) return ASE_InvalidParameter;
  const bool input = info->isInput != ASIOFalse;
  // The host fills in channel and isInput; they are checked here because channel indexes the table
  // below.
  if (info->channel < 0 || info->channel >= (input ? inputs : outputs)) return ASE_InvalidParameter;
  const StreamTable* table = m_pCurTable[input ? kCapture : kRender];
  if (!table) return ASE_NotPresent;

  const ChannelSlot& channel = table->channels[info->channel];
  const PinSlot* pin = channel.pPinSlot;
  // Active takes both: the host asked for the channel in createBuffers, and its pin did open. A
  // pin that failed to open keeps its channels inactive.
  info->isActive = channel.bInUse && pin && pin->bOpen ? ASIOTrue : ASIOFalse;
  // Channels carried by the same pin share its id as their group.
  info->channelGroup = pin && pin->pPin ? static_cast<int32_t>(pin->pPin->GetId()) : 0;
  if (DsdRateIndex(m_nAsioRate) >= 0) {
    info->type = ASIOSTDSDInt8MSB1;
    // A query with a side effect: DSD travels in 32-bit containers, so the working sample size
    // changes here, while m_nBitsSetting keeps the user's choice.
    m_nBits = 32;
    m_status.PublishDsdContainer();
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
  // The panel is a program of its own, so the request reaches it through the shared status block.
  m_status.RequestShowPanel();
  return true;
}

ASIOError STDMETHODCALLTYPE CAsioSample::controlPanel() {
  // A panel that is already open is brought up instead of starting a second one.
  if (ShowRunningPanel()) return ASE_OK;
  const std::string program = m_settings.PanelProgramPath();
  if (!program.empty()) {
    ShellExecuteA(nullptr, "open", program.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // The panel just started may have no window yet; the result is ignored and the host gets
    // ASE_OK either way.
    ShowRunningPanel();
  }
  return ASE_OK;
}

// --- future ---

ASIOError STDMETHODCALLTYPE CAsioSample::future(long selector, void* opt) {
  // Support is reported as ASE_SUCCESS, the code future() uses for yes, and not as ASE_OK.
  auto answer = [](bool supported) { return supported ? ASE_SUCCESS : ASE_NotPresent; };
  switch (selector) {
    case kAsioEnableTimeCodeRead:
    case kAsioDisableTimeCodeRead:
      if (!m_bCanTimeCode) return ASE_NotPresent;
      m_bTimeCodeRead = selector == kAsioEnableTimeCodeRead;
      return ASE_SUCCESS;
    case kAsioSetInputMonitor:
    case kAsioTransport:
    case kAsioSetInputGain:
    case kAsioGetInputMeter:
    case kAsioSetOutputGain:
    case kAsioGetOutputMeter:
      return ASE_NotPresent;
    case kAsioCanInputMonitor:
      return answer(m_bCanInputMonitor);
    case kAsioCanTimeInfo:
      return answer(m_bCanTimeInfo);
    case kAsioCanTimeCode:
      return answer(m_bCanTimeCode);
    case kAsioCanTransport:
      return answer(m_bCanTransport);
    case kAsioCanInputGain:
      return answer(m_bCanInputGain);
    case kAsioCanInputMeter:
      return answer(m_bCanInputMeter);
    case kAsioCanOutputGain:
      return answer(m_bCanOutputGain);
    case kAsioCanOutputMeter:
      return answer(m_bCanOutputMeter);
    case kAsioSetIoFormat: {
      if (!m_bIoFormatCapable) return ASE_NotPresent;
      auto* format = static_cast<ASIOIoFormat*>(opt);
      if (!format) return ASE_InvalidParameter;
      if (format->FormatType == kASIOPCMFormat || format->FormatType == kASIODSDFormat) {
        m_nIoFormat = static_cast<uint32_t>(format->FormatType);
        return ASE_SUCCESS;
      }
      // The refusal is also written into the host's structure, while the format selected before
      // stays in force.
      format->FormatType = kASIOFormatInvalid;
      return ASE_NotPresent;
    }
    case kAsioGetIoFormat: {
      if (!m_bIoFormatCapable) return ASE_NotPresent;
      auto* format = static_cast<ASIOIoFormat*>(opt);
      if (!format) return ASE_InvalidParameter;
      format->FormatType = static_cast<ASIOIoFormatType>(m_nIoFormat);
      return ASE_SUCCESS;
    }
    case kAsioCanDoIoFormat:
      return answer(m_bIoFormatCapable);
    default:
      return ASE_InvalidParameter;
  }
}

// From the host's threads: sent, after whatever was decided before it, by the
// time the host's call returns.
void CAsioSample::SendModeReport(ModeReport report, bool on) { m_modeReports.Send(report, on); }

// DoP packs 16 DSD bits into each 24-bit sample, so DSD64 arrives at 2822400 / 16 = 176400 Hz and
// DSD128 at 352800 Hz; at other rates there is nothing to look for. With 32-bit samples the test
// also needs a valid status block that does not have native DSD selected.
bool CAsioSample::RunsDopDetection() const {
  if (m_nCarrierRate != 176400 && m_nCarrierRate != 352800) return false;
  if (m_nBits == 24) return true;
  return m_nBits == 32 && m_status.IsValid() && !m_status.NativeDsd();
}

// Called from CopyOut for each channel, on the streaming thread or on a host's thread in
// outputReady, hence the atomic flag. The flag keeps the report to one per stream until stop()
// clears it and sends the matching off. A negative result sends no report and is just published.
void CAsioSample::OnDopTested(bool detected) {
  // A full queue takes nothing: the report stays undecided and the next
  // period's detection posts it again.
  if (detected && !m_bDopReported.load(std::memory_order_relaxed) && m_modeReports.Post(ModeReport::kDop, true)) {
    m_bDopReported.store(true, std::memory_order_relaxed);
  }
  m_status.PublishDop(detected);
}

}  // namespace orvi
