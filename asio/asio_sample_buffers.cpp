// The driver object's buffers and streaming engine: the host's buffer halves,
// each pin's ring of eight packets, a time-critical thread that keeps two
// packets per pin queued with the device and calls the host's buffer switch
// when a period has completed in every direction, and a watchdog that asks the
// host to reset when the device stops completing packets.
#include "asio/asio_sample.h"

#include <mmsystem.h>

#include <atomic>
#include <cstring>

#include "asio/dop_detector.h"
#include "asio/module.h"
#include "platform/device_api.h"
#include "platform/entry_barrier.h"

namespace orvi {

namespace {

// Wait slots of the streaming thread.
enum : DWORD {
  kWaitQuit = 0,
  kWaitStart,
  kWaitStop,
  kWaitWatchdog,
  kWaitRenderPackets,                                                 // 24: slot 0 packets 0-7, slot 1 ...
  kWaitCapturePackets = kWaitRenderPackets + kMaxPinSlots * kPacketsPerPin,  // 24 more
  kWaitHandles = kWaitCapturePackets + kMaxPinSlots * kPacketsPerPin,
};
static_assert(kWaitHandles == 52 && kWaitHandles <= MAXIMUM_WAIT_OBJECTS);

// Stream states of the streaming thread.
enum : uint32_t { kStopped = 0, kAcquired = 1, kPaused = 2, kRunning = 3 };

constexpr LONGLONG kWatchdogDue = -2LL * 10000000;  // 2 s, relative

// How long a stop waits for the device to give back the packets it held.
constexpr ULONGLONG kDrainMs = 500;

// The packet events of both tables in wait order. Init gave every slot its own,
// also slots without a pin, whose events are never signalled.
void WatchPackets(HANDLE (&waits)[kWaitHandles], const StreamTable& render, const StreamTable& capture) {
  for (uint32_t k = 0; k < kMaxPinSlots; ++k) {
    for (uint32_t p = 0; p < kPacketsPerPin; ++p) {
      const uint32_t i = k * kPacketsPerPin + p;
      waits[kWaitRenderPackets + i] = render.pins[k].packets[p].overlapped.hEvent;
      waits[kWaitCapturePackets + i] = capture.pins[k].packets[p].overlapped.hEvent;
    }
  }
}

uint64_t NowNanoseconds() { return uint64_t{timeGetTime()} * 1000000; }

// Whether the device still holds a queued packet. The status is written by
// the system when the request completes, on another thread.
bool IsPending(const StreamPacket& packet) {
  const ULONG_PTR status = *static_cast<const volatile ULONG_PTR*>(&packet.overlapped.Internal);
  std::atomic_thread_fence(std::memory_order_acquire);
  return status == STATUS_PENDING;
}

// Copies `frames` samples of `Bytes` bytes, `fromStep` and `toStep` apart: one
// channel into or out of an interleaved packet. The fixed size lets the
// compiler copy each sample with a move instead of a call.
template <uint32_t Bytes>
void CopySamples(const uint8_t* from, uint32_t fromStep, uint8_t* to, uint32_t toStep, uint32_t frames) {
  for (uint32_t f = 0; f < frames; ++f, from += fromStep, to += toStep) std::memcpy(to, from, Bytes);
}

void CopySamples(uint32_t bytes, const uint8_t* from, uint32_t fromStep, uint8_t* to, uint32_t toStep,
                 uint32_t frames) {
  switch (bytes) {
    case 2:
      CopySamples<2>(from, fromStep, to, toStep, frames);
      break;
    case 3:
      CopySamples<3>(from, fromStep, to, toStep, frames);
      break;
    case 4:
      CopySamples<4>(from, fromStep, to, toStep, frames);
      break;
    default:
      break;
  }
}

}  // namespace

// --- createBuffers / disposeBuffers ---

ASIOError ASIOMETHODCALLTYPE CAsioSample::createBuffers(ASIOBufferInfo* bufferInfos, long numChannels,
                                                       long bufferSize, ASIOCallbacks* callbacks) {
  return Enter("createBuffers", [&] { return CreateBuffers(bufferInfos, numChannels, bufferSize, callbacks); });
}

ASIOError CAsioSample::CreateBuffers(ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize,
                                     ASIOCallbacks* callbacks) {
  if (const ASIOError error = CheckBufferRequest(bufferInfos, numChannels, bufferSize, callbacks); error != ASE_OK) {
    return error;
  }
  // Before anything reaches the device or the block: the program streaming
  // now keeps its pins, its device modes and what the panel shows.
  if (DeviceInUseElsewhere()) return DeviceInUse();
  if (DsdRateIndex(m_nAsioRate) >= 0 && m_nBits != 32) {
    // A host that skipped getChannelInfo still gets the containers DSD needs.
    m_nBits = 32;
    m_status.PublishDsdContainer();
  }
  ASIOError result = ASE_OK;
  {
    ExclusiveLock engine(m_engineLock);
    result = PrepareBuffers(bufferInfos, numChannels, bufferSize);
  }
  if (result == ASE_OK) {
    m_callbacks = *callbacks;
    m_nBufferFrames = static_cast<uint32_t>(bufferSize);
    PublishPosition(0, 0);
    if (!StartThreads()) result = Fail(ASE_NoMemory, "cannot start the streaming threads");
  }
  if (result != ASE_OK) {
    DisposeBuffers();
    return result;
  }
  AskHostSupport();
  m_nState = kDriverPrepared;
  m_status.PublishBuffersCreated(m_nBufferFrames, m_nAsioRate);
  constexpr ModeReport kDsdReports[] = {ModeReport::kDsd64, ModeReport::kDsd128, ModeReport::kDsd256};
  if (const int index = DsdRateIndex(m_nAsioRate); index >= 0) SendModeReport(kDsdReports[index], true);
  return ASE_OK;
}

// What createBuffers refuses before it touches anything.
ASIOError CAsioSample::CheckBufferRequest(const ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize,
                                          const ASIOCallbacks* callbacks) {
  if (m_nState < kDriverInitialized) return NoDevice();
  // Buffers exist once; a second call would lose the first set.
  if (m_nState > kDriverInitialized) return Fail(ASE_InvalidMode, "buffers exist already");
  // From a callback on a streaming thread that disposeBuffers ended: the new
  // streaming thread could only start once this one has returned.
  if (OnStreamThread()) return Fail(ASE_InvalidMode, "not from a callback on the streaming thread");
  if (!callbacks) return Fail(ASE_InvalidParameter, "callbacks is null");
  if (numChannels < 0) return Fail(ASE_InvalidParameter, "numChannels %ld is negative", numChannels);
  if (numChannels > 0 && !bufferInfos) return Fail(ASE_InvalidParameter, "bufferInfos is null");
  if (!DeviceOpen()) return NoDevice();
  // Each channel at most once: a longer array is refused before any entry of
  // it is read.
  const long channels = Channels(kCapture) + Channels(kRender);
  if (numChannels > channels) {
    return Fail(ASE_InvalidParameter, "numChannels %ld is more than the device's %ld channels", numChannels,
                channels);
  }
  // Below the minimum the device cannot be kept fed; what getBufferSize
  // offers is what is taken.
  const OfferedSizes sizes = BufferSizes();
  if (bufferSize < sizes.min || bufferSize > sizes.max) {
    return Fail(ASE_InvalidParameter, "buffer size %ld is outside %ld to %ld", bufferSize, sizes.min, sizes.max);
  }
  // DSD travels 32 samples to a container; a remainder could not be sent.
  if (DsdRateIndex(m_nAsioRate) >= 0 && bufferSize % 32 != 0) {
    return Fail(ASE_InvalidParameter, "buffer size %ld is no multiple of 32 at a DSD rate", bufferSize);
  }
  return ASE_OK;
}

// The buffers and packets of both directions, for the tables of the current
// rate.
ASIOError CAsioSample::PrepareBuffers(ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize) {
  m_pActiveTable[kRender] = m_pCurTable[kRender];
  m_pActiveTable[kCapture] = m_pCurTable[kCapture];
  if (!DeviceOpen()) return NoDevice();
  const long inputs = Channels(kCapture);
  const long outputs = Channels(kRender);
  bool inputAsked = false;
  for (long i = 0; i < numChannels; ++i) inputAsked = inputAsked || bufferInfos[i].isInput != ASIOFalse;
  ASIOError result = ASE_OK;
  if (inputs > 0 && inputAsked) result = PrepareDirection(kCapture, bufferInfos, numChannels, bufferSize);
  if (result == ASE_OK && outputs > 0) result = PrepareDirection(kRender, bufferInfos, numChannels, bufferSize);
  // Channels of a direction the device does not have are no channels at all.
  for (long i = 0; result == ASE_OK && i < numChannels; ++i) {
    const bool input = bufferInfos[i].isInput != ASIOFalse;
    const long channel = bufferInfos[i].channelNum;
    if (channel < 0 || channel >= (input ? inputs : outputs)) result = NoChannel(input, channel);
  }
  return result;
}

ASIOError CAsioSample::PrepareDirection(StreamDirection direction, ASIOBufferInfo* bufferInfos, long numChannels,
                                        long bufferSize) {
  StreamTable& table = *m_pActiveTable[direction];
  const bool dsd = DsdRateIndex(m_nAsioRate) >= 0;
  const uint32_t size = static_cast<uint32_t>(bufferSize);
  const uint32_t frames = dsd ? size / 32 : size;
  const size_t halfBytes = dsd ? size / 8 : size_t{size} * (m_nBits / 8);
  const ASIOBool isInput = direction == kCapture ? ASIOTrue : ASIOFalse;

  for (long i = 0; i < numChannels; ++i) {
    ASIOBufferInfo& info = bufferInfos[i];
    if ((info.isInput != ASIOFalse) != (isInput != ASIOFalse)) continue;
    if (info.channelNum < 0 || static_cast<uint32_t>(info.channelNum) >= table.nChannels) {
      return NoChannel(direction == kCapture, info.channelNum);
    }
    ChannelSlot& channel = table.channels[info.channelNum];
    // The same channel twice would hand out one pair of halves and lose the other.
    if (channel.bInUse) {
      return Fail(ASE_InvalidParameter, "%s channel %ld is asked for twice", direction == kCapture ? "input" : "output",
                  static_cast<long>(info.channelNum));
    }
    channel.pBuffer[0] = ModuleAlloc(halfBytes);
    channel.pBuffer[1] = ModuleAlloc(halfBytes);
    channel.nFrames = frames;
    channel.bInUse = 1;
    info.buffers[0] = channel.pBuffer[0];
    info.buffers[1] = channel.pBuffer[1];
    if (!channel.pBuffer[0] || !channel.pBuffer[1]) return Fail(ASE_NoMemory, "no memory for the buffers");
    PinSlot& pin = *channel.pPinSlot;
    pin.bInUse = 1;
    if (pin.nOpenChannels < channel.nIndexInPin + 1) pin.nOpenChannels = channel.nIndexInPin + 1;
  }
  if (numChannels == 0) {
    for (uint32_t k = 0; k < table.nPins; ++k) {
      table.pins[k].bInUse = 1;
      table.pins[k].nOpenChannels = 1;
    }
  }

  ASIOError result = ASE_OK;
  for (uint32_t k = 0; k < table.nPins; ++k) {
    PinSlot& pin = table.pins[k];
    if (!pin.bInUse || pin.nOpenChannels == 0) continue;
    // A pin that does not open still gets its packets; it never streams and its
    // channels stay silent. One that another program holds, or a device that
    // is gone, ends the request.
    const HRESULT opened = OpenPinWithFormat(table, k, table.nRate);
    if (opened == HRESULT_FROM_WIN32(ERROR_BUSY)) return DeviceInUse();
    if (IsDeviceGone(opened)) return DeviceGone();
    const ULONG extent = pin.nOpenChannels * (m_nBits / 8) * frames;
    for (StreamPacket& packet : pin.packets) {
      packet.header.FrameExtent = extent;
      packet.header.Data = ModuleAlloc(extent);
      packet.header.DataUsed = direction == kRender ? extent : 0;
      if (!packet.header.Data) result = Fail(ASE_NoMemory, "no memory for the packets");
    }
    pin.nPacketFrames = frames;
  }
  return result;
}

void CAsioSample::ReleaseDirection(StreamTable& table) {
  for (uint32_t k = 0; k < table.nPins; ++k) {
    PinSlot& pin = table.pins[k];
    if (!pin.bInUse) continue;
    // Closing stops the pin, which completes whatever it still held, so the
    // packets can go afterwards.
    if (pin.bOpen) pin.pPin->ClosePin();
    for (StreamPacket& packet : pin.packets) {
      ModuleFree(packet.header.Data);
      packet.header.Data = nullptr;
      packet.header.FrameExtent = 0;
      packet.header.DataUsed = 0;
    }
    pin.nOpenChannels = 0;
    pin.nPacketFrames = 0;
    pin.dwQueuedMask = 0;
    pin.bOpen = 0;
    pin.bInUse = 0;
  }
  table.dwOpenPinMask = 0;
  for (uint32_t n = 0; n < table.nChannels; ++n) {
    ChannelSlot& channel = table.channels[n];
    ModuleFree(channel.pBuffer[0]);
    ModuleFree(channel.pBuffer[1]);
    channel.pBuffer[0] = channel.pBuffer[1] = nullptr;
    channel.nFrames = 0;
    channel.bInUse = 0;
  }
}

ASIOError ASIOMETHODCALLTYPE CAsioSample::disposeBuffers() {
  return Enter("disposeBuffers", [&] { return DisposeBuffers(); });
}

ASIOError CAsioSample::DisposeBuffers() {
  // An object that was never initialized has no buffers, and disposing of
  // none must not make it look initialized.
  if (m_nState < kDriverInitialized) return NoDevice();
  // Whatever the current rate offers now, what createBuffers took is given
  // back: threads first, then pins and memory, the latter once no outputReady
  // of another thread copies into them.
  m_bCopyOut.store(false, std::memory_order_release);
  StopThreads();
  {
    ExclusiveLock engine(m_engineLock);
    if (m_pActiveTable[kCapture]) ReleaseDirection(*m_pActiveTable[kCapture]);
    if (m_pActiveTable[kRender]) ReleaseDirection(*m_pActiveTable[kRender]);
    m_pActiveTable[kRender] = m_pActiveTable[kCapture] = nullptr;
  }
  m_nState = kDriverInitialized;
  // With this object's pins closed: a program that has the device now (that
  // had it all along, when this object never got it) keeps its modes.
  if (!DeviceInUseElsewhere()) {
    m_status.PublishBuffersDisposed();
    SendModeReport(ModeReport::kDsd64, false);
    SendModeReport(ModeReport::kDsd128, false);
    SendModeReport(ModeReport::kDsd256, false);
  }
  return DeviceOpen() ? ASE_OK : NoDevice();
}

// --- threads ---

bool CAsioSample::OnStreamThread() const {
  const DWORD id = m_dwStreamThreadId.load(std::memory_order_acquire);
  return id != 0 && id == GetCurrentThreadId();
}

void CAsioSample::JoinRetiredStreamThread() {
  if (!m_hRetiredStreamThread || OnStreamThread()) return;
  WaitForSingleObject(m_hRetiredStreamThread.get(), INFINITE);
  m_hRetiredStreamThread.reset();
}

bool CAsioSample::StartThreads() {
  if (!m_hQuitEvent) return false;  // init did not run
  // The streaming thread waits on the packet events of both tables.
  if (!m_pActiveTable[kRender] || !m_pActiveTable[kCapture]) return false;
  // A streaming thread ended from a host's callback must have seen its quit
  // event before the events are reset for the next.
  JoinRetiredStreamThread();
  ResetEvent(m_hQuitEvent.get());
  ResetEvent(m_hWatchdogQuitEvent.get());
  ResetEvent(m_hWatchdogEvent.get());
  ResetEvent(m_hAckEvent.get());
  // A timer the last streaming thread armed after its watchdog had fired may
  // have become signalled with no one waiting; cancelling does not clear that,
  // a wait does (it is a synchronization timer).
  CancelWaitableTimer(m_hTimer.get());
  WaitForSingleObject(m_hTimer.get(), 0);
  m_nStreamState = kStopped;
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

void CAsioSample::StopThreads() {
  if (m_hWatchdogThread) {
    SetEvent(m_hWatchdogQuitEvent.get());
    WaitForSingleObject(m_hWatchdogThread.get(), INFINITE);
    m_hWatchdogThread.reset();
  }
  if (m_hStreamThread) {
    SetEvent(m_hQuitEvent.get());
    if (OnStreamThread()) {
      // A host's callback on the streaming thread: it cannot wait for itself.
      // The pins come down now, before they are closed; the thread ends once
      // the callback has returned, and is waited for later.
      if (m_nStreamState != kStopped) StopStream();
      m_hRetiredStreamThread = std::move(m_hStreamThread);
    } else {
      WaitForSingleObject(m_hStreamThread.get(), INFINITE);
      m_hStreamThread.reset();
    }
  }
  JoinRetiredStreamThread();
}

// The one capability the driver offers a host: time information with its
// buffer switch.
void CAsioSample::AskHostSupport() {
  auto ask = m_callbacks.asioMessage;
  m_bHostTimeInfo = ask && ask(kAsioEngineVersion, 0, nullptr, nullptr) >= 2 &&
                    ask(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
}

DWORD WINAPI CAsioSample::WatchdogThreadProc(void* self) {
  auto* driver = static_cast<CAsioSample*>(self);
  return ThreadEntry("the watchdog thread", [driver] {
    HANDLE waits[] = {driver->m_hWatchdogQuitEvent.get(), driver->m_hTimer.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      SetEvent(driver->m_hWatchdogEvent.get());
    }
    CancelWaitableTimer(driver->m_hTimer.get());
  });
}

DWORD WINAPI CAsioSample::StreamThreadProc(void* self) {
  auto* driver = static_cast<CAsioSample*>(self);
  const DWORD result = ThreadEntry("the streaming thread", [driver] { driver->StreamLoop(); });
  // A thread id may be given to another thread once this one has ended.
  DWORD id = GetCurrentThreadId();
  driver->m_dwStreamThreadId.compare_exchange_strong(id, 0);
  return result;
}

void CAsioSample::ArmWatchdog() {
  LARGE_INTEGER due;
  due.QuadPart = kWatchdogDue;
  SetWaitableTimer(m_hTimer.get(), &due, 0, nullptr, nullptr, FALSE);
}

// Every open pin to `state`, capture pins first; the first failure.
HRESULT CAsioSample::SetOpenPinsState(KSSTATE state) {
  HRESULT result = S_OK;
  for (StreamDirection direction : {kCapture, kRender}) {
    StreamTable* table = m_pActiveTable[direction];
    if (!table) continue;
    for (uint32_t k = 0; k < table->nPins; ++k) {
      if (!table->pins[k].bOpen) continue;
      const HRESULT hr = table->pins[k].pPin->SetState(state);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  return result;
}

void CAsioSample::BringPinsDown(uint32_t streamState) {
  if (streamState == kRunning) SetOpenPinsState(KSSTATE_PAUSE);
  if (streamState >= kPaused) SetOpenPinsState(KSSTATE_ACQUIRE);
  if (streamState >= kAcquired) SetOpenPinsState(KSSTATE_STOP);
}

void CAsioSample::ResetPacketEvents() {
  for (StreamTable* table : m_pActiveTable) {
    if (!table) continue;
    for (PinSlot& pin : table->pins) {
      for (StreamPacket& packet : pin.packets) ResetEvent(packet.overlapped.hEvent);
    }
  }
}

// After the pins have stopped: waits (briefly) until the device has given back
// every packet it held, then forgets them, events included, so that a start
// that follows at once never counts them as completions of its own.
void CAsioSample::DrainPackets() {
  const ULONGLONG until = GetTickCount64() + kDrainMs;
  for (StreamTable* table : m_pActiveTable) {
    if (!table) continue;
    for (uint32_t k = 0; k < table->nPins; ++k) {
      PinSlot& pin = table->pins[k];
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

bool CAsioSample::StartStream() {
  if (m_nStreamState != kStopped) return false;
  m_dwDirectionsDone[0] = m_dwDirectionsDone[1] = 0;
  m_llCompleted[kRender] = m_llCompleted[kCapture] = 0;
  for (StreamTable* table : m_pActiveTable) {
    for (PinSlot& pin : table->pins) pin.dwQueuedMask = 0;
  }
  ResetPacketEvents();
  SetOpenPinsState(KSSTATE_ACQUIRE);
  SetOpenPinsState(KSSTATE_PAUSE);
  m_llSwitchCount = 0;
  m_llFrameCounter = 0;
  m_llPeriodTime = NowNanoseconds();
  PublishPosition(0, m_llTimeStamp.load(std::memory_order_relaxed));
  m_llOutputClaim.store(0, std::memory_order_relaxed);
  for (uint32_t packet = 0; packet < m_nPrerollPackets; ++packet) {
    StreamTable* render = m_pActiveTable[kRender];
    for (uint32_t k = 0; k < render->nPins; ++k) {
      PinSlot& pin = render->pins[k];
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
  if (FAILED(hr)) StopStream();
  m_hrStart.store(hr, std::memory_order_relaxed);
  return true;
}

void CAsioSample::StopStream() {
  m_bCopyOut.store(false, std::memory_order_release);
  BringPinsDown(m_nStreamState);
  CancelWaitableTimer(m_hTimer.get());
  DrainPackets();
  m_nStreamState = kStopped;
  ++m_nStreamEpoch;
}

// The streaming thread: one wait for a control event or any packet, then
// what it woke for.
void CAsioSample::StreamLoop() {
  // createBuffers set both: the current tables exist from init on.
  const StreamTable& render = *m_pActiveTable[kRender];
  const StreamTable& capture = *m_pActiveTable[kCapture];
  m_dwDirectionsInPlay = (render.dwOpenPinMask ? 1u << kRender : 0u) | (capture.dwOpenPinMask ? 1u << kCapture : 0u);
  HANDLE waits[kWaitHandles] = {m_hQuitEvent.get(), m_hStartEvent.get(), m_hStopEvent.get(),
                                m_hWatchdogEvent.get()};
  WatchPackets(waits, render, capture);
  ResetPacketEvents();

  for (bool quit = false; !quit;) {
    const DWORD woke = WaitForMultipleObjects(kWaitHandles, waits, FALSE, INFINITE);
    if (woke >= WAIT_OBJECT_0 + kWaitHandles) break;  // failed wait
    switch (const DWORD index = woke - WAIT_OBJECT_0) {
      case kWaitQuit:
        CancelWaitableTimer(m_hTimer.get());
        quit = true;
        break;
      case kWaitStart:
        OnStartEvent();
        break;
      case kWaitStop:
        OnStopEvent();
        break;
      case kWaitWatchdog:
        OnWatchdog();
        break;
      default:
        OnPacket(index < kWaitCapturePackets ? kRender : kCapture);
        break;
    }
    if (m_status.TakeResetRequest() && m_callbacks.asioMessage) {
      m_callbacks.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }
  }
  BringPinsDown(m_nStreamState);
}

void CAsioSample::OnStartEvent() {
  if (!StartStream()) m_hrStart.store(S_OK, std::memory_order_relaxed);  // it runs already
  if (m_nStreamState == kRunning) ArmWatchdog();
  SetEvent(m_hAckEvent.get());
}

void CAsioSample::OnStopEvent() {
  StopStream();
  SetEvent(m_hAckEvent.get());
}

// No packet for two seconds: the host is asked to reset, told first of a rate
// change it may not have heard of in a buffer switch.
void CAsioSample::OnWatchdog() {
  ArmWatchdog();
  if (m_bRateChanged.exchange(false) && m_callbacks.sampleRateDidChange) {
    m_callbacks.sampleRateDidChange(m_nCarrierRate);
  }
  if (m_callbacks.asioMessage) m_callbacks.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
}

void CAsioSample::OnPacket(StreamDirection direction) {
  if (m_nStreamState == kRunning) ArmWatchdog();
  TakeCompletions(direction);
}

// Takes the packets of `direction` that every open pin has completed, in ring
// order from the next one due. One wake-up may find several (a late wake-up
// across the ring's wrap finds packets 7 and 0, and the wait names 0 first).
// A packet counts only once it was queued and the device has completed it, so
// an event left over from a stop, or a packet whose queueing failed, counts
// for nothing; the latter then ends in the watchdog's reset request.
void CAsioSample::TakeCompletions(StreamDirection direction) {
  StreamTable* table = m_pActiveTable[direction];
  if (!table || table->dwOpenPinMask == 0) return;
  while (m_nStreamState == kRunning) {
    const uint32_t j = static_cast<uint32_t>(m_llCompleted[direction] & (kPacketsPerPin - 1));
    for (uint32_t k = 0; k < table->nPins; ++k) {
      const PinSlot& pin = table->pins[k];
      if (pin.bOpen && (!(pin.dwQueuedMask & (1u << j)) || IsPending(pin.packets[j]))) return;
    }
    for (uint32_t k = 0; k < table->nPins; ++k) table->pins[k].dwQueuedMask &= ~(1u << j);
    ++m_llCompleted[direction];
    const uint32_t parity = j & 1;
    if (direction == kCapture && m_llSwitchCount >= m_nPrerollPackets) CopyIn(j, parity);
    m_dwDirectionsDone[parity] |= 1u << direction;
    if ((m_dwDirectionsDone[parity] & m_dwDirectionsInPlay) == m_dwDirectionsInPlay) {
      m_dwDirectionsDone[parity] = 0;
      Period(parity);
    }
  }
}

void CAsioSample::Period(uint32_t parity) {
  if (m_llSwitchCount > 0) m_llFrameCounter += m_nBufferFrames;
  m_llPeriodTime = NowNanoseconds();
  const uint32_t packet = static_cast<uint32_t>((m_llFrameCounter / m_nBufferFrames + m_nPrerollPackets) & 7);
  QueuePackets(kCapture, packet);
  const uint32_t epoch = m_nStreamEpoch;
  BufferSwitch(parity);
  // The host stopped (or restarted) the stream from its callback: this
  // period's output belongs to a stream that is over.
  if (epoch != m_nStreamEpoch) return;
  // outputReady is a host's option: a switch without it still sends the half
  // the host filled, never what the packet held eight periods ago.
  const uint64_t period = m_llFrameCounter / m_nBufferFrames;
  if (ClaimOutput(period)) CopyOut(period);
  QueuePackets(kRender, packet);
}

// Packet `packet` of every open pin of `direction` to the device: a render
// packet as outputReady filled it, a capture packet emptied.
void CAsioSample::QueuePackets(StreamDirection direction, uint32_t packet) {
  StreamTable* table = m_pActiveTable[direction];
  for (uint32_t k = 0; k < table->nPins; ++k) {
    PinSlot& pin = table->pins[k];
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

void CAsioSample::PublishPosition(uint64_t samplePos, uint64_t timeStamp) {
  const uint32_t sequence = m_nPositionSequence.load(std::memory_order_relaxed);
  m_nPositionSequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  m_llSamplePos.store(samplePos, std::memory_order_relaxed);
  m_llTimeStamp.store(timeStamp, std::memory_order_relaxed);
  m_nPositionSequence.store(sequence + 2, std::memory_order_release);
}

void CAsioSample::ReadPosition(uint64_t& samplePos, uint64_t& timeStamp) const {
  for (uint32_t tries = 1;; ++tries) {
    const uint32_t before = m_nPositionSequence.load(std::memory_order_acquire);
    samplePos = m_llSamplePos.load(std::memory_order_relaxed);
    timeStamp = m_llTimeStamp.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (!(before & 1) && m_nPositionSequence.load(std::memory_order_relaxed) == before) return;
    // The streaming thread is between its two stores; let it finish.
    if (tries % 64 == 0) SwitchToThread();
  }
}

void CAsioSample::BufferSwitch(uint32_t parity) {
  ++m_llSwitchCount;
  PublishPosition(m_llFrameCounter, m_llPeriodTime);
  const long index = static_cast<long>(parity);
  if (m_bHostTimeInfo && m_callbacks.bufferSwitchTimeInfo) {
    ASIOTime time{};
    time.timeInfo.speed = 1.0;
    time.timeInfo.systemTime = ToAsioTimeStamp(m_llPeriodTime);
    time.timeInfo.samplePosition = ToAsioSamples(m_llFrameCounter);
    time.timeInfo.sampleRate = m_nCarrierRate;
    time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    if (m_bRateChanged.exchange(false)) time.timeInfo.flags |= kSampleRateChanged;
    m_callbacks.bufferSwitchTimeInfo(&time, index, ASIOTrue);
  } else if (m_callbacks.bufferSwitch) {
    m_callbacks.bufferSwitch(index, ASIOTrue);
  }
}

// --- copies between host halves and packets ---

namespace {

// What the two copies share: for every channel of `table` with a host buffer
// on an open pin, `copy(its half, its first sample in the packet, the step
// between its samples there, frames)`, over the bytes of the packet that
// `bytesOf` counts and never more frames than the half holds.
template <typename BytesOf, typename Copy>
void ForEachChannel(const StreamTable& table, uint32_t packet, uint32_t half, uint32_t bytes, BytesOf bytesOf,
                    Copy copy) {
  for (uint32_t n = 0; n < table.nChannels; ++n) {
    const ChannelSlot& channel = table.channels[n];
    const PinSlot* pin = channel.pPinSlot;
    if (!pin || !pin->bOpen || !channel.pBuffer[half]) continue;
    const KSSTREAM_HEADER& header = pin->packets[packet].header;
    const ULONG used = bytesOf(header);
    if (used == 0 || !header.Data) continue;
    const uint32_t step = pin->nOpenChannels * bytes;
    uint32_t frames = used / step;
    if (frames > channel.nFrames) frames = channel.nFrames;
    copy(static_cast<uint8_t*>(channel.pBuffer[half]), static_cast<uint8_t*>(header.Data) + channel.nIndexInPin * bytes,
         step, frames);
  }
}

}  // namespace

// Marks switch `period` as handed over; false when it was already.
bool CAsioSample::ClaimOutput(uint64_t period) {
  uint64_t claimed = m_llOutputClaim.load(std::memory_order_relaxed);
  do {
    if (claimed > period) return false;
  } while (!m_llOutputClaim.compare_exchange_weak(claimed, period + 1, std::memory_order_acq_rel));
  return true;
}

// The host's half of switch `period` into its render packet: by outputReady,
// or by the streaming thread before it queues the packet when no outputReady
// came during the switch.
void CAsioSample::CopyOut(uint64_t period) {
  StreamTable* table = m_pActiveTable[kRender];
  if (!table || m_nBufferFrames == 0) return;
  const uint32_t packet = static_cast<uint32_t>((period + m_nPrerollPackets) & 7);
  const uint32_t half = static_cast<uint32_t>(period & 1);
  const uint32_t bytes = m_nBits / 8;
  const bool detectDop = RunsDopDetection();
  // The whole packet is sent.
  const auto extent = [](const KSSTREAM_HEADER& header) { return header.FrameExtent; };
  ForEachChannel(*table, packet, half, bytes, extent,
                 [&](const uint8_t* host, uint8_t* device, uint32_t step, uint32_t frames) {
                   CopySamples(bytes, host, bytes, device, step, frames);
                   if (detectDop) OnDopTested(DetectDop(host, frames, m_nBits));
                 });
}

void CAsioSample::CopyIn(uint32_t packet, uint32_t half) {
  StreamTable* table = m_pActiveTable[kCapture];
  if (!table) return;
  const uint32_t bytes = m_nBits / 8;
  // What the device delivered, never more than asked.
  const auto delivered = [](const KSSTREAM_HEADER& header) { return header.DataUsed; };
  ForEachChannel(*table, packet, half, bytes, delivered,
                 [&](uint8_t* host, const uint8_t* device, uint32_t step, uint32_t frames) {
                   CopySamples(bytes, device, step, host, bytes, frames);
                 });
}

// --- start / stop / position ---

ASIOError ASIOMETHODCALLTYPE CAsioSample::start() {
  return Enter("start", [&] { return Start(); });
}

ASIOError CAsioSample::Start() {
  if (!DeviceOpen()) return NoDevice();
  if (m_nState != kDriverPrepared || !m_hStreamThread) return ASE_OK;
  m_nState = kDriverRunning;
  m_status.PublishState(kDriverRunning);
  if (OnStreamThread()) {
    // From a host's callback on the streaming thread: it starts the stream
    // itself instead of waiting for itself.
    if (!StartStream()) m_hrStart.store(S_OK, std::memory_order_relaxed);
    if (m_nStreamState == kRunning) ArmWatchdog();
    return StartedOrGone();
  }
  SetEvent(m_hStartEvent.get());
  // No time limit, but a streaming thread that is gone cannot answer.
  HANDLE waits[] = {m_hAckEvent.get(), m_hStreamThread.get()};
  WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  return StartedOrGone();
}

// After the streaming thread started the stream: pins that did not run (a
// device that was removed, as a rule) leave the buffers prepared and the host
// told.
ASIOError CAsioSample::StartedOrGone() {
  const HRESULT hr = m_hrStart.load(std::memory_order_relaxed);
  if (SUCCEEDED(hr)) return ASE_OK;
  m_nState = kDriverPrepared;
  m_status.PublishState(kDriverPrepared);
  if (!DevicePresent()) return DeviceGone();
  return Fail(ASE_HWMalfunction, "the device's pins do not run (0x%08lX)", static_cast<unsigned long>(hr));
}

ASIOError ASIOMETHODCALLTYPE CAsioSample::stop() {
  return Enter("stop", [&] { return Stop(); });
}

ASIOError CAsioSample::Stop() {
  m_bCopyOut.store(false, std::memory_order_release);
  const bool open = DeviceOpen();
  if (open && m_nState == kDriverRunning && m_hStreamThread) {
    if (OnStreamThread()) {
      StopStream();  // from a host's callback: no waiting for itself
    } else {
      SetEvent(m_hStopEvent.get());
      HANDLE waits[] = {m_hAckEvent.get(), m_hStreamThread.get()};
      WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    }
  }
  // Queued behind the streaming thread's DoP-on, which may still be on its way.
  if (m_bDopReported.exchange(false)) SendModeReport(ModeReport::kDop, false);
  if (m_nState == kDriverPrepared || m_nState == kDriverRunning) {
    m_nState = kDriverPrepared;
    m_status.PublishState(kDriverPrepared);
  }
  return open ? ASE_OK : NoDevice();
}

ASIOError ASIOMETHODCALLTYPE CAsioSample::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
  return Enter("getSamplePosition", [&]() -> ASIOError {
    if (!DeviceOpen()) return NoDevice();
    uint64_t samplePos = 0;
    uint64_t timeStamp = 0;
    ReadPosition(samplePos, timeStamp);
    if (sPos) *sPos = ToAsioSamples(samplePos);
    if (tStamp) *tStamp = ToAsioTimeStamp(timeStamp);
    return ASE_OK;
  });
}

// Hosts call it inside bufferSwitch, or from a thread of their own, also
// while their other thread stops and disposes: the copy runs only while the
// stream runs and the buffers cannot go away under it. It never waits: a
// dispose under way has nothing left to copy into.
ASIOError ASIOMETHODCALLTYPE CAsioSample::outputReady() {
  return Enter("outputReady", [&]() -> ASIOError {
    if (!TryAcquireSRWLockShared(&m_engineLock)) return ASE_OK;
    if (m_bCopyOut.load(std::memory_order_acquire)) {
      uint64_t samplePos = 0;
      uint64_t timeStamp = 0;
      ReadPosition(samplePos, timeStamp);
      if (m_nBufferFrames != 0) {
        ClaimOutput(samplePos / m_nBufferFrames);
        CopyOut(samplePos / m_nBufferFrames);
      }
    }
    ReleaseSRWLockShared(&m_engineLock);
    return ASE_OK;
  });
}

}  // namespace orvi
