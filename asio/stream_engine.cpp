// One stream, from createBuffers to disposeBuffers: the host's buffer halves,
// each pin's ring of eight packets, a time-critical thread that keeps two
// packets per pin queued with the device and calls the host's buffer switch
// when a period has completed in every direction, and a watchdog that asks the
// host to reset when the device stops completing packets.
#include "asio/stream_engine.h"

#include <mmsystem.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "asio/dop_detector.h"
#include "asio/module.h"
#include "asio/sample_copy.h"
#include "platform/device_api.h"
#include "platform/entry_barrier.h"

namespace orvi {

namespace {

// What the host's threads and the watchdog ask of the streaming thread
// (CStreamEngine::Request), in the order the thread takes them.
enum : uint32_t { kRequestQuit = 1, kRequestStart = 2, kRequestStop = 4, kRequestWatchdog = 8 };

// The streaming thread waits for every packet of a period at once: one packet
// event per open pin of both directions.
constexpr DWORD kMaxPeriodWaits = kDirections * kMaxPinSlots;
static_assert(kMaxPeriodWaits <= MAXIMUM_WAIT_OBJECTS);

// An APC that only ends the streaming thread's alertable wait: the request it
// stands for is in m_requests.
void CALLBACK EndWait(ULONG_PTR) {}

// Stream states of the streaming thread.
enum : uint32_t { kStopped = 0, kAcquired = 1, kPaused = 2, kRunning = 3 };

constexpr uint64_t kWatchdogMs = 2000;  // after the last packet

// How long a stop waits for the device to give back the packets it held.
constexpr ULONGLONG kDrainMs = 500;

uint64_t NowNanoseconds() { return uint64_t{timeGetTime()} * 1000000; }

// The watchdog's clock: milliseconds that never wrap (timeGetTime's do, every
// 49.7 days), and never 0, which means "not armed".
uint64_t WatchdogNow() { return GetTickCount64() + 1; }

// Whether the device still holds a queued packet. The status is written by
// the system when the request completes, on another thread.
bool IsPending(const StreamPacket& packet) {
  const ULONG_PTR status = *static_cast<const volatile ULONG_PTR*>(&packet.overlapped.Internal);
  std::atomic_thread_fence(std::memory_order_acquire);
  return status == STATUS_PENDING;
}

// What the two copies share: for every channel of `side` with a host buffer
// on an open pin, `copy(its half, its first sample in the packet, the step
// between its samples there, frames)`, over the bytes of the packet that
// `bytesOf` counts and never more frames than the half holds. A stereo pin of
// 32-bit samples whose two channels are both the host's goes to
// `copyPair(left half, right half, the packet, frames)` instead, in one pass.
template <typename BytesOf, typename Copy, typename CopyPair>
void ForEachChannel(const StreamSide& side, uint32_t packet, uint32_t half, uint32_t bytes, BytesOf bytesOf,
                    Copy copy, CopyPair copyPair) {
  // Each pin's first two channels, where the host asked for them.
  const StreamChannel* pair[kMaxPinSlots][2] = {};
  if (bytes == 4) {
    for (uint32_t n = 0; n < side.table->nChannels; ++n) {
      const StreamChannel& channel = side.channels[n];
      const uint32_t indexInPin = side.table->channels[n].nIndexInPin;
      if (channel.pPin && indexInPin < 2) pair[channel.pPin - side.pins][indexInPin] = &channel;
    }
  }
  bool paired[kMaxPinSlots] = {};
  for (uint32_t p = 0; p < kMaxPinSlots; ++p) {
    const StreamPin& pin = side.pins[p];
    const StreamChannel* left = pair[p][0];
    const StreamChannel* right = pair[p][1];
    if (!pin.bOpen || pin.nOpenChannels != 2 || !left || !right || !left->halves[half] || !right->halves[half])
      continue;
    paired[p] = true;
    const KSSTREAM_HEADER& header = pin.packets[packet].header;
    const ULONG used = bytesOf(header);
    if (used == 0 || !header.Data) continue;
    copyPair(static_cast<uint8_t*>(left->halves[half].get()), static_cast<uint8_t*>(right->halves[half].get()),
             static_cast<uint8_t*>(header.Data), std::min<uint32_t>(used / 8, left->nFrames));
  }
  for (uint32_t n = 0; n < side.table->nChannels; ++n) {
    const StreamChannel& channel = side.channels[n];
    const uint32_t indexInPin = side.table->channels[n].nIndexInPin;
    const StreamPin* pin = channel.pPin;
    if (!pin || !pin->bOpen || !channel.halves[half] || paired[pin - side.pins]) continue;
    const KSSTREAM_HEADER& header = pin->packets[packet].header;
    const ULONG used = bytesOf(header);
    if (used == 0 || !header.Data) continue;
    const uint32_t step = pin->nOpenChannels * bytes;
    uint32_t frames = used / step;
    if (frames > channel.nFrames) frames = channel.nFrames;
    copy(static_cast<uint8_t*>(channel.halves[half].get()),
         static_cast<uint8_t*>(header.Data) + indexInPin * bytes, step, frames);
  }
}

ASIOError Refuse(StreamRefusal& refusal, ASIOError code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
ASIOError Refuse(StreamRefusal& refusal, ASIOError code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(refusal.text, sizeof refusal.text, format, args);
  va_end(args);
  refusal.code = code;
  return code;
}

}  // namespace

void* CStreamEngine::operator new(size_t size) noexcept { return ModuleAlloc(size); }
void CStreamEngine::operator delete(void* p) noexcept { ModuleFree(p); }

CStreamEngine::CStreamEngine(StreamOwner& owner, SamplePosition& position, const StreamTable& render,
                             const StreamTable& capture, const StreamRequest& request)
    : m_owner(owner),
      m_position(position),
      m_callbacks(request.callbacks),
      m_nBits(request.bits),
      m_nBufferFrames(static_cast<uint32_t>(request.bufferSize)) {
  m_sides[kRender].table = &render;
  m_sides[kCapture].table = &capture;
  for (StreamSide& side : m_sides) {
    for (StreamPin& pin : side.pins) {
      for (StreamPacket& packet : pin.packets) {
        packet.header.Size = sizeof(KSSTREAM_HEADER);
        packet.header.PresentationTime.Numerator = 1;
        packet.header.PresentationTime.Denominator = 1;
      }
    }
  }
}

StreamEnginePtr CStreamEngine::Create(StreamOwner& owner, SamplePosition& position, const StreamTable& render,
                                      const StreamTable& capture, const StreamRequest& request,
                                      StreamRefusal& refusal) {
  StreamEnginePtr engine(new CStreamEngine(owner, position, render, capture, request));
  if (!engine) {
    Refuse(refusal, ASE_NoMemory, "out of memory");
    return nullptr;
  }
  if (!engine->CreateEvents()) {
    Refuse(refusal, ASE_NoMemory, "cannot create the streaming events");
    return nullptr;
  }
  if (engine->Prepare(request, refusal) != ASE_OK) return nullptr;
  position.Publish(0, 0);
  if (!engine->StartThreads()) {
    Refuse(refusal, ASE_NoMemory, "cannot start the streaming threads");
    return nullptr;
  }
  engine->AskHostSupport();
  return engine;
}

CStreamEngine::~CStreamEngine() {
  StopThreads();
  ReleaseBuffers();
}

bool CStreamEngine::HoldsOpenPins() const {
  for (const StreamSide& side : m_sides) {
    if (side.dwOpenPinMask != 0) return true;
  }
  return false;
}

bool CStreamEngine::ChannelActive(const StreamTable& table, uint32_t channel) const {
  for (const StreamSide& side : m_sides) {
    if (side.table != &table || channel >= table.nChannels) continue;
    const StreamPin* pin = side.channels[channel].pPin;
    return pin && pin->bOpen;
  }
  return false;
}

// --- what createBuffers makes ---

bool CStreamEngine::CreateEvents() {
  for (UniqueHandle* event : {&m_hWatchdogQuitEvent, &m_hAckEvent, &m_hWatchdogWake}) {
    event->reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!*event) return false;
  }
  // Every slot of both sides gets its own, also slots without a pin, whose
  // events are never signalled.
  for (StreamSide& side : m_sides) {
    for (StreamPin& pin : side.pins) {
      for (uint32_t p = 0; p < kPacketsPerPin; ++p) {
        pin.events[p].reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        if (!pin.events[p]) return false;
        pin.packets[p].overlapped.hEvent = pin.events[p].get();
      }
    }
  }
  return true;
}

// The buffers and packets of both directions.
ASIOError CStreamEngine::Prepare(const StreamRequest& request, StreamRefusal& refusal) {
  bool inputAsked = false;
  for (long i = 0; i < request.count; ++i) inputAsked = inputAsked || request.infos[i].isInput != ASIOFalse;
  const StreamTable& capture = *m_sides[kCapture].table;
  const StreamTable& render = *m_sides[kRender].table;
  ASIOError result = ASE_OK;
  if (capture.nTotalChannels > 0 && inputAsked) result = PrepareDirection(kCapture, request, refusal);
  if (result == ASE_OK && render.nTotalChannels > 0) result = PrepareDirection(kRender, request, refusal);
  // Channels of a direction the device does not have are no channels at all.
  for (long i = 0; result == ASE_OK && i < request.count; ++i) {
    const bool input = request.infos[i].isInput != ASIOFalse;
    const long channel = request.infos[i].channelNum;
    if (channel < 0 || channel >= static_cast<long>((input ? capture : render).nTotalChannels)) {
      result = Refuse(refusal, ASE_InvalidParameter, "there is no %s channel %ld", input ? "input" : "output",
                      channel);
    }
  }
  return result;
}

ASIOError CStreamEngine::PrepareDirection(StreamDirection direction, const StreamRequest& request,
                                          StreamRefusal& refusal) {
  StreamSide& side = m_sides[direction];
  const StreamTable& table = *side.table;
  const uint32_t size = static_cast<uint32_t>(request.bufferSize);
  const uint32_t frames = request.dsd ? size / 32 : size;
  const size_t halfBytes = request.dsd ? size / 8 : size_t{size} * (m_nBits / 8);
  const ASIOBool isInput = direction == kCapture ? ASIOTrue : ASIOFalse;
  const char* const kind = direction == kCapture ? "input" : "output";
  const auto use = [&](uint32_t k) -> StreamPin& {
    StreamPin& pin = side.pins[k];
    pin.pPin = table.pins[k].pPin;
    pin.nMaxChannels = table.pins[k].nMaxChannels;
    return pin;
  };

  for (long i = 0; i < request.count; ++i) {
    ASIOBufferInfo& info = request.infos[i];
    if ((info.isInput != ASIOFalse) != (isInput != ASIOFalse)) continue;
    if (info.channelNum < 0 || static_cast<uint32_t>(info.channelNum) >= table.nChannels) {
      return Refuse(refusal, ASE_InvalidParameter, "there is no %s channel %ld", kind,
                    static_cast<long>(info.channelNum));
    }
    StreamChannel& channel = side.channels[info.channelNum];
    // The same channel twice would hand out one pair of halves and lose the other.
    if (channel.pPin) {
      return Refuse(refusal, ASE_InvalidParameter, "%s channel %ld is asked for twice", kind,
                    static_cast<long>(info.channelNum));
    }
    const ChannelSlot& slot = table.channels[info.channelNum];
    StreamPin& pin = use(slot.nPinSlot);
    channel.pPin = &pin;
    channel.nFrames = frames;
    for (int half = 0; half < 2; ++half) {
      channel.halves[half].reset(ModuleAlloc(halfBytes));
      info.buffers[half] = channel.halves[half].get();
    }
    if (!channel.halves[0] || !channel.halves[1]) return Refuse(refusal, ASE_NoMemory, "no memory for the buffers");
    if (pin.nOpenChannels < slot.nIndexInPin + 1) pin.nOpenChannels = slot.nIndexInPin + 1;
  }
  if (request.count == 0) {
    for (uint32_t k = 0; k < table.nPins; ++k) use(k).nOpenChannels = 1;
  }

  for (uint32_t k = 0; k < table.nPins; ++k) {
    StreamPin& pin = side.pins[k];
    if (!pin.pPin || pin.nOpenChannels == 0) continue;
    // A pin that does not open still gets its packets; it never streams and its
    // channels stay silent. One that another program holds, or a device that
    // is gone, ends the request.
    const HRESULT opened = m_owner.OpenStreamPin(pin, table.nRate);
    if (opened == HRESULT_FROM_WIN32(ERROR_BUSY)) return Refuse(refusal, ASE_NotPresent, "%s", kDeviceInUseText);
    if (IsDeviceGone(opened)) return Refuse(refusal, ASE_NotPresent, "%s", kDeviceGoneText);
    if (pin.bOpen) side.dwOpenPinMask |= 1u << k;
    const ULONG extent = pin.nOpenChannels * (m_nBits / 8) * frames;
    for (uint32_t j = 0; j < kPacketsPerPin; ++j) {
      pin.data[j].reset(ModuleAlloc(extent));
      KSSTREAM_HEADER& header = pin.packets[j].header;
      header.FrameExtent = extent;
      header.Data = pin.data[j].get();
      header.DataUsed = direction == kRender ? extent : 0;
      if (!header.Data) return Refuse(refusal, ASE_NoMemory, "no memory for the packets");
    }
  }
  return ASE_OK;
}

// Closing stops a pin, which completes whatever it still held, so its packets
// can go afterwards; the side is then as a stream that never opened it.
void CStreamEngine::ReleaseDirection(StreamSide& side) {
  for (StreamPin& pin : side.pins) {
    if (pin.bOpen) pin.pPin->ClosePin();
    pin.bOpen = false;
    for (uint32_t j = 0; j < kPacketsPerPin; ++j) {
      pin.packets[j].header.Data = nullptr;
      pin.data[j].reset();
    }
  }
  side.dwOpenPinMask = 0;
  for (StreamChannel& channel : side.channels) {
    channel.pPin = nullptr;
    for (ModuleBlock& half : channel.halves) half.reset();
  }
}

// Pins, packets and halves, capture first, once.
void CStreamEngine::ReleaseBuffers() {
  if (m_bBuffersReleased) return;
  m_bBuffersReleased = true;
  ReleaseDirection(m_sides[kCapture]);
  ReleaseDirection(m_sides[kRender]);
}

// --- threads ---

bool CStreamEngine::OnStreamThread() const {
  const DWORD id = m_dwStreamThreadId.load(std::memory_order_acquire);
  return id != 0 && id == GetCurrentThreadId();
}

bool CStreamEngine::StartThreads() {
  DisarmWatchdog();
  DWORD streamId = 0;
  m_hStreamThread.reset(CreateThread(nullptr, 0, StreamThreadProc, this, CREATE_SUSPENDED, &streamId));
  m_hWatchdogThread.reset(CreateThread(nullptr, 0, WatchdogThreadProc, this, CREATE_SUSPENDED, nullptr));
  if (!m_hStreamThread || !m_hWatchdogThread) {
    // Never resumed: ending them loses nothing.
    if (m_hStreamThread) TerminateThread(m_hStreamThread.get(), 0);
    if (m_hWatchdogThread) TerminateThread(m_hWatchdogThread.get(), 0);
    m_hStreamThread.reset();
    m_hWatchdogThread.reset();
    return false;
  }
  m_dwStreamThreadId.store(streamId, std::memory_order_release);
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask);
  for (HANDLE thread : {m_hStreamThread.get(), m_hWatchdogThread.get()}) {
    if (processMask) SetThreadAffinityMask(thread, processMask);
    dev::SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
    SetThreadPriorityBoost(thread, FALSE);  // FALSE: dynamic boosting stays on
    ResumeThread(thread);
  }
  return true;
}

void CStreamEngine::StopWatchdog() {
  if (!m_hWatchdogThread) return;
  SetEvent(m_hWatchdogQuitEvent.get());
  WaitForSingleObject(m_hWatchdogThread.get(), INFINITE);
  m_hWatchdogThread.reset();
}

// From any thread but the streaming one.
void CStreamEngine::StopThreads() {
  StopWatchdog();
  if (m_hStreamThread) {
    Request(kRequestQuit);
    WaitForSingleObject(m_hStreamThread.get(), INFINITE);
    m_hStreamThread.reset();
  }
}

void CStreamEngine::EndFromCallback() {
  StopWatchdog();
  m_requests.fetch_or(kRequestQuit, std::memory_order_acq_rel);  // taken once the callback has returned
  // The pins come down now, before they are closed.
  if (m_nStreamState != kStopped) StopStream();
  ReleaseBuffers();
}

// The one capability the driver offers a host: time information with its
// buffer switch.
void CStreamEngine::AskHostSupport() {
  auto ask = m_callbacks.asioMessage;
  m_bHostTimeInfo = ask && ask(kAsioEngineVersion, 0, nullptr, nullptr) >= 2 &&
                    ask(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
}

// Sleeps until two seconds after the watchdog was last armed, looks whether it
// was armed again meanwhile, and sleeps on; fires once, when it was not. A
// stream that runs wakes it once every two seconds.
DWORD WINAPI CStreamEngine::WatchdogThreadProc(void* self) {
  auto* engine = static_cast<CStreamEngine*>(self);
  return ThreadEntry("the watchdog thread", [engine] {
    HANDLE waits[] = {engine->m_hWatchdogQuitEvent.get(), engine->m_hWatchdogWake.get()};
    for (;;) {
      const uint64_t armed = engine->m_llWatchdogArmedAt.load(std::memory_order_acquire);
      DWORD timeout = INFINITE;
      if (armed != 0) {
        const uint64_t now = WatchdogNow();
        if (now >= armed + kWatchdogMs) {
          engine->Request(kRequestWatchdog);
          return;
        }
        timeout = static_cast<DWORD>(armed + kWatchdogMs - now);
      }
      if (WaitForMultipleObjects(2, waits, FALSE, timeout) == WAIT_OBJECT_0) return;
    }
  });
}

DWORD WINAPI CStreamEngine::StreamThreadProc(void* self) {
  auto* engine = static_cast<CStreamEngine*>(self);
  const DWORD result = ThreadEntry("the streaming thread", [engine] { engine->StreamLoop(); });
  // A thread id may be given to another thread once this one has ended.
  DWORD id = GetCurrentThreadId();
  engine->m_dwStreamThreadId.compare_exchange_strong(id, 0);
  return result;
}

// Only arming a disarmed watchdog wakes it: it sleeps until it is armed.
void CStreamEngine::ArmWatchdog() {
  if (m_llWatchdogArmedAt.exchange(WatchdogNow(), std::memory_order_acq_rel) == 0) SetEvent(m_hWatchdogWake.get());
}

void CStreamEngine::DisarmWatchdog() { m_llWatchdogArmedAt.store(0, std::memory_order_release); }

// --- the stream ---

HRESULT CStreamEngine::Start() {
  if (OnStreamThread()) {
    // From a host's callback on the streaming thread: it starts the stream
    // itself instead of waiting for itself.
    StartStream();
  } else {
    Request(kRequestStart);
    // No time limit, but a streaming thread that is gone cannot answer.
    HANDLE waits[] = {m_hAckEvent.get(), m_hStreamThread.get()};
    WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  }
  return m_hrStart.load(std::memory_order_relaxed);
}

void CStreamEngine::Stop() {
  m_bCopyOut.store(false, std::memory_order_release);
  if (OnStreamThread()) {
    StopStream();  // from a host's callback: no waiting for itself
    return;
  }
  Request(kRequestStop);
  HANDLE waits[] = {m_hAckEvent.get(), m_hStreamThread.get()};
  WaitForMultipleObjects(2, waits, FALSE, INFINITE);
}

// Every open pin to `state`, capture pins first; the first failure.
HRESULT CStreamEngine::SetOpenPinsState(KSSTATE state) {
  HRESULT result = S_OK;
  for (StreamDirection direction : {kCapture, kRender}) {
    for (StreamPin& pin : m_sides[direction].pins) {
      if (!pin.bOpen) continue;
      const HRESULT hr = pin.pPin->SetState(state);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  return result;
}

void CStreamEngine::BringPinsDown(uint32_t streamState) {
  if (streamState == kRunning) SetOpenPinsState(KSSTATE_PAUSE);
  if (streamState >= kPaused) SetOpenPinsState(KSSTATE_ACQUIRE);
  if (streamState >= kAcquired) SetOpenPinsState(KSSTATE_STOP);
}

void CStreamEngine::ResetPacketEvents() {
  for (StreamSide& side : m_sides) {
    for (StreamPin& pin : side.pins) {
      for (StreamPacket& packet : pin.packets) ResetEvent(packet.overlapped.hEvent);
    }
  }
}

// After the pins have stopped: waits (briefly) until the device has given back
// every packet it held, then forgets them, events included, so that a start
// that follows at once never counts them as completions of its own.
void CStreamEngine::DrainPackets() {
  const ULONGLONG until = GetTickCount64() + kDrainMs;
  for (StreamSide& side : m_sides) {
    for (StreamPin& pin : side.pins) {
      for (uint32_t j = 0; j < kPacketsPerPin; ++j) {
        if (!(pin.dwQueuedMask & (1u << j))) continue;
        StreamPacket& packet = pin.packets[j];
        while (IsPending(packet) && GetTickCount64() < until) WaitForSingleObject(packet.overlapped.hEvent, 1);
      }
      pin.dwQueuedMask = 0;
    }
  }
  ResetPacketEvents();
}

// Leaves in m_hrStart what the host's start returns: S_OK for a stream that
// runs (also one that ran already), else why the pins did not run. A running
// stream has its watchdog armed.
void CStreamEngine::StartStream() {
  if (m_nStreamState != kStopped) {
    m_hrStart.store(S_OK, std::memory_order_relaxed);
    ArmWatchdog();
    return;
  }
  m_run = RunState{};
  for (StreamSide& side : m_sides) {
    for (StreamPin& pin : side.pins) pin.dwQueuedMask = 0;
  }
  ResetPacketEvents();
  SetOpenPinsState(KSSTATE_ACQUIRE);
  SetOpenPinsState(KSSTATE_PAUSE);
  m_run.periodTime = NowNanoseconds();
  m_position.Publish(0, m_position.TimeStamp());
  m_llOutputClaim.store(0, std::memory_order_relaxed);
  for (uint32_t packet = 0; packet < kPrerollPackets; ++packet) {
    for (StreamPin& pin : m_sides[kRender].pins) {
      if (pin.bOpen) std::memset(pin.packets[packet].header.Data, 0, pin.packets[packet].header.FrameExtent);
    }
    QueuePackets(kCapture, packet);
    QueuePackets(kRender, packet);
  }
  Sleep(10);
  m_nStreamState = kRunning;
  ++m_nStreamEpoch;
  m_bCopyOut.store(true, std::memory_order_release);
  // Pins that do not run make no stream; the host's thread says why.
  const HRESULT hr = SetOpenPinsState(KSSTATE_RUN);
  if (FAILED(hr)) {
    StopStream();
  } else {
    ArmWatchdog();
  }
  m_hrStart.store(hr, std::memory_order_relaxed);
}

void CStreamEngine::StopStream() {
  m_bCopyOut.store(false, std::memory_order_release);
  BringPinsDown(m_nStreamState);
  DisarmWatchdog();
  DrainPackets();
  m_nStreamState = kStopped;
  ++m_nStreamEpoch;
}

void CStreamEngine::Request(uint32_t request) {
  m_requests.fetch_or(request, std::memory_order_acq_rel);
  // Queued even while the thread is busy: its next alertable wait returns at once.
  QueueUserAPC(&EndWait, m_hStreamThread.get(), 0);
}

// The events of the packets the running stream waits for: packet `period` of
// every open pin of each direction in play that has not completed that period
// yet (a direction ahead after a late wake-up is not waited for). None while
// the stream is stopped.
DWORD CStreamEngine::PeriodWaits(HANDLE* waits) const {
  if (m_nStreamState != kRunning) return 0;
  uint64_t period = UINT64_MAX;
  for (uint32_t d = 0; d < kDirections; ++d) {
    if (m_dwDirectionsInPlay & (1u << d)) period = std::min(period, m_run.completed[d]);
  }
  DWORD count = 0;
  for (uint32_t d = 0; d < kDirections; ++d) {
    if (!(m_dwDirectionsInPlay & (1u << d)) || m_run.completed[d] != period) continue;
    const uint32_t j = static_cast<uint32_t>(period & (kPacketsPerPin - 1));
    for (const StreamPin& pin : m_sides[d].pins) {
      if (pin.bOpen) waits[count++] = pin.packets[j].overlapped.hEvent;
    }
  }
  return count;
}

// The streaming thread: what the host's threads and the watchdog asked for,
// then one wait, alertable, for every packet of the next period; a wake-up a
// period while the stream runs.
void CStreamEngine::StreamLoop() {
  m_dwDirectionsInPlay = (m_sides[kRender].dwOpenPinMask ? 1u << kRender : 0u) |
                         (m_sides[kCapture].dwOpenPinMask ? 1u << kCapture : 0u);
  ResetPacketEvents();

  for (;;) {
    const uint32_t requests = m_requests.exchange(0, std::memory_order_acq_rel);
    if (requests & kRequestQuit) {
      DisarmWatchdog();
      break;
    }
    if (requests & kRequestStart) OnStartEvent();
    if (requests & kRequestStop) OnStopEvent();
    if (requests & kRequestWatchdog) OnWatchdog();
    if (requests == 0) {
      HANDLE waits[kMaxPeriodWaits];
      const DWORD count = PeriodWaits(waits);
      const DWORD woke =
          count ? WaitForMultipleObjectsEx(count, waits, TRUE, INFINITE, TRUE) : SleepEx(INFINITE, TRUE);
      m_llWakes.fetch_add(1, std::memory_order_relaxed);
      if (count && woke < WAIT_OBJECT_0 + count) {
        OnPeriodPackets();
      } else if (woke != WAIT_IO_COMPLETION) {
        break;  // failed wait
      }
    }
    if (m_owner.TakeResetRequest() && m_callbacks.asioMessage) {
      m_callbacks.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }
  }
  BringPinsDown(m_nStreamState);
}

void CStreamEngine::OnStartEvent() {
  StartStream();
  SetEvent(m_hAckEvent.get());
}

void CStreamEngine::OnStopEvent() {
  StopStream();
  SetEvent(m_hAckEvent.get());
}

// No packet for two seconds: the host is asked to reset, told first of a rate
// change it may not have heard of in a buffer switch.
void CStreamEngine::OnWatchdog() {
  ArmWatchdog();
  if (m_owner.TakeRateChange() && m_callbacks.sampleRateDidChange) {
    m_callbacks.sampleRateDidChange(m_owner.CarrierRate());
  }
  if (m_callbacks.asioMessage) m_callbacks.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
}

// Every packet of the period has completed: capture first, so that its half
// is copied before the period's switch.
void CStreamEngine::OnPeriodPackets() {
  ArmWatchdog();
  TakeCompletions(kCapture);
  TakeCompletions(kRender);
}

// Takes the packets of `direction` that every open pin has completed, in ring
// order from the next one due. One wake-up may find several (a late wake-up
// across the ring's wrap finds packets 7 and 0, and the wait names 0 first).
// A packet counts only once it was queued and the device has completed it, so
// an event left over from a stop, or a packet whose queueing failed, counts
// for nothing; the latter then ends in the watchdog's reset request.
void CStreamEngine::TakeCompletions(StreamDirection direction) {
  StreamSide& side = m_sides[direction];
  if (side.dwOpenPinMask == 0) return;
  while (m_nStreamState == kRunning) {
    const uint32_t j = static_cast<uint32_t>(m_run.completed[direction] & (kPacketsPerPin - 1));
    for (const StreamPin& pin : side.pins) {
      if (pin.bOpen && (!(pin.dwQueuedMask & (1u << j)) || IsPending(pin.packets[j]))) return;
    }
    for (StreamPin& pin : side.pins) pin.dwQueuedMask &= ~(1u << j);
    ++m_run.completed[direction];
    const uint32_t parity = j & 1;
    if (direction == kCapture && m_run.switches >= kPrerollPackets) CopyIn(j, parity);
    m_run.directionsDone[parity] |= 1u << direction;
    if ((m_run.directionsDone[parity] & m_dwDirectionsInPlay) == m_dwDirectionsInPlay) {
      m_run.directionsDone[parity] = 0;
      Period(parity);
    }
  }
}

void CStreamEngine::Period(uint32_t parity) {
  if (m_run.switches > 0) m_run.frameCounter += m_nBufferFrames;
  m_run.periodTime = NowNanoseconds();
  const uint64_t period = m_run.frameCounter / m_nBufferFrames;
  const uint32_t packet = static_cast<uint32_t>((period + kPrerollPackets) & 7);
  QueuePackets(kCapture, packet);
  const uint32_t epoch = m_nStreamEpoch;
  BufferSwitch(parity);
  // The host stopped (or restarted) the stream from its callback: this
  // period's output belongs to a stream that is over.
  if (epoch != m_nStreamEpoch) return;
  // outputReady is a host's option: a switch without it still sends the half
  // the host filled, never what the packet held eight periods ago.
  if (ClaimOutput(period)) CopyOut(period);
  QueuePackets(kRender, packet);
}

// Packet `packet` of every open pin of `direction` to the device: a render
// packet as the host's half filled it, a capture packet emptied.
void CStreamEngine::QueuePackets(StreamDirection direction, uint32_t packet) {
  for (StreamPin& pin : m_sides[direction].pins) {
    if (!pin.bOpen) continue;
    StreamPacket& queued = pin.packets[packet];
    HRESULT hr;
    if (direction == kRender) {
      hr = pin.pPin->WriteData(&queued.header, &queued.overlapped);
    } else {
      queued.header.DataUsed = 0;
      hr = pin.pPin->ReadData(&queued.header, &queued.overlapped);
    }
    if (SUCCEEDED(hr)) pin.dwQueuedMask |= 1u << packet;
  }
}

void CStreamEngine::BufferSwitch(uint32_t parity) {
  ++m_run.switches;
  m_position.Publish(m_run.frameCounter, m_run.periodTime);
  const long index = static_cast<long>(parity);
  if (m_bHostTimeInfo && m_callbacks.bufferSwitchTimeInfo) {
    ASIOTime time{};
    time.timeInfo.speed = 1.0;
    time.timeInfo.systemTime = ToAsioTimeStamp(m_run.periodTime);
    time.timeInfo.samplePosition = ToAsioSamples(m_run.frameCounter);
    time.timeInfo.sampleRate = m_owner.CarrierRate();
    time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    if (m_owner.TakeRateChange()) time.timeInfo.flags |= kSampleRateChanged;
    m_callbacks.bufferSwitchTimeInfo(&time, index, ASIOTrue);
  } else if (m_callbacks.bufferSwitch) {
    m_callbacks.bufferSwitch(index, ASIOTrue);
  }
}

// --- copies between host halves and packets ---

void CStreamEngine::OutputReady() {
  if (!m_bCopyOut.load(std::memory_order_acquire)) return;
  uint64_t samplePos = 0;
  uint64_t timeStamp = 0;
  m_position.Read(samplePos, timeStamp);
  const uint64_t period = samplePos / m_nBufferFrames;
  ClaimOutput(period);
  CopyOut(period);
}

// Marks switch `period` as handed over; false when it was already.
bool CStreamEngine::ClaimOutput(uint64_t period) {
  uint64_t claimed = m_llOutputClaim.load(std::memory_order_relaxed);
  do {
    if (claimed > period) return false;
  } while (!m_llOutputClaim.compare_exchange_weak(claimed, period + 1, std::memory_order_acq_rel));
  return true;
}

// The host's half of switch `period` into its render packet: by outputReady,
// or by the streaming thread before it queues the packet when no outputReady
// came during the switch.
void CStreamEngine::CopyOut(uint64_t period) {
  const uint32_t packet = static_cast<uint32_t>((period + kPrerollPackets) & 7);
  const uint32_t half = static_cast<uint32_t>(period & 1);
  const uint32_t bytes = m_nBits / 8;
  const bool detectDop = m_owner.RunsDopDetection();
  // The whole packet is sent.
  const auto extent = [](const KSSTREAM_HEADER& header) { return header.FrameExtent; };
  ForEachChannel(
      m_sides[kRender], packet, half, bytes, extent,
      [&](const uint8_t* host, uint8_t* device, uint32_t step, uint32_t frames) {
        CopySamples(bytes, host, bytes, device, step, frames);
        if (detectDop) m_owner.OnDopTested(DetectDop(host, frames, m_nBits));
      },
      [&](const uint8_t* left, const uint8_t* right, uint8_t* device, uint32_t frames) {
        Interleave2x32(left, right, device, frames);
        if (detectDop) {
          m_owner.OnDopTested(DetectDop(left, frames, m_nBits));
          m_owner.OnDopTested(DetectDop(right, frames, m_nBits));
        }
      });
}

void CStreamEngine::CopyIn(uint32_t packet, uint32_t half) {
  const uint32_t bytes = m_nBits / 8;
  // What the device delivered, never more than asked.
  const auto delivered = [](const KSSTREAM_HEADER& header) { return header.DataUsed; };
  ForEachChannel(
      m_sides[kCapture], packet, half, bytes, delivered,
      [&](uint8_t* host, const uint8_t* device, uint32_t step, uint32_t frames) {
        CopySamples(bytes, device, step, host, bytes, frames);
      },
      [&](uint8_t* left, uint8_t* right, const uint8_t* device, uint32_t frames) {
        Deinterleave2x32(device, left, right, frames);
      });
}

}  // namespace orvi
