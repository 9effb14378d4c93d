// The IASIO calls that make, run and end a stream: createBuffers makes the
// stream engine (asio/stream_engine.h), disposeBuffers destroys it, start and
// stop run it; outputReady and getSamplePosition reach it from any thread.
#include "asio/driver_object.h"

#include "platform/locks.h"

namespace orvi {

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
  // A stream a host's callback ended has returned from it by now.
  m_retiredEngine.reset();
  if (DsdRateIndex(m_nAsioRate) >= 0 && m_nBits != 32) {
    // A host that skipped getChannelInfo still gets the containers DSD needs.
    m_nBits = 32;
    m_status.PublishDsdContainer();
  }
  const StreamRequest request{bufferInfos, numChannels,          bufferSize,
                              DsdRateIndex(m_nAsioRate) >= 0, m_nBits, *callbacks};
  StreamRefusal refusal;
  {
    ExclusiveLock engine(m_engineLock);
    m_engine = CStreamEngine::Create(*this, m_position, *m_pCurTable[kRender], *m_pCurTable[kCapture], request,
                                     refusal);
  }
  if (!m_engine) return Fail(refusal.code, "%s", refusal.text);
  m_callbacks = *callbacks;
  m_nState = kDriverPrepared;
  m_status.PublishBuffersCreated(m_engine->BufferFrames(), m_nAsioRate);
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
  if (m_retiredEngine && m_retiredEngine->OnStreamThread()) {
    return Fail(ASE_InvalidMode, "not from a callback on the streaming thread");
  }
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

ASIOError ASIOMETHODCALLTYPE CAsioSample::disposeBuffers() {
  return Enter("disposeBuffers", [&] { return DisposeBuffers(); });
}

ASIOError CAsioSample::DisposeBuffers() {
  // An object that was never initialized has no buffers, and disposing of
  // none must not make it look initialized.
  if (m_nState < kDriverInitialized) return NoDevice();
  EndEngine();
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

// Whatever the current rate offers now, what createBuffers took is given
// back. On the host's thread the engine is destroyed at once, threads first,
// once no outputReady of another thread copies into its buffers. From a host's
// callback on its own streaming thread the pins and buffers go now and the
// engine itself once that thread has returned (the next createBuffers or
// disposeBuffers, or the release).
void CAsioSample::EndEngine() {
  StreamEnginePtr ending;
  {
    ExclusiveLock engine(m_engineLock);
    if (m_engine && m_engine->OnStreamThread()) {
      m_engine->EndFromCallback();
      m_retiredEngine = std::move(m_engine);
    } else {
      ending = std::move(m_engine);
    }
  }
  ending.reset();
  if (!m_retiredEngine || !m_retiredEngine->OnStreamThread()) m_retiredEngine.reset();
}

// --- start / stop / position ---

ASIOError ASIOMETHODCALLTYPE CAsioSample::start() {
  return Enter("start", [&] { return Start(); });
}

ASIOError CAsioSample::Start() {
  if (!DeviceOpen()) return NoDevice();
  if (m_nState != kDriverPrepared || !m_engine) return ASE_OK;
  m_nState = kDriverRunning;
  m_status.PublishState(kDriverRunning);
  const HRESULT hr = m_engine->Start();
  if (SUCCEEDED(hr)) return ASE_OK;
  // Pins that did not run (a device that was removed, as a rule) leave the
  // buffers prepared and the host told.
  m_nState = kDriverPrepared;
  m_status.PublishState(kDriverPrepared);
  if (!DevicePresent()) return DeviceGone();
  return Fail(ASE_HWMalfunction, "the device's pins do not run (0x%08lX)", static_cast<unsigned long>(hr));
}

ASIOError ASIOMETHODCALLTYPE CAsioSample::stop() {
  return Enter("stop", [&] { return Stop(); });
}

ASIOError CAsioSample::Stop() {
  const bool open = DeviceOpen();
  if (open && m_nState == kDriverRunning && m_engine) m_engine->Stop();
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
    m_position.Read(samplePos, timeStamp);
    if (sPos) *sPos = ToAsioSamples(samplePos);
    if (tStamp) *tStamp = ToAsioTimeStamp(timeStamp);
    return ASE_OK;
  });
}

// Hosts call it inside bufferSwitch, or from a thread of their own, also
// while their other thread stops and disposes: the copy runs only while the
// stream runs and the engine cannot go away under it. It never waits: a
// dispose under way has nothing left to copy into.
ASIOError ASIOMETHODCALLTYPE CAsioSample::outputReady() {
  return Enter("outputReady", [&]() -> ASIOError {
    if (!TryAcquireSRWLockShared(&m_engineLock)) return ASE_OK;
    if (m_engine) m_engine->OutputReady();
    ReleaseSRWLockShared(&m_engineLock);
    return ASE_OK;
  });
}

}  // namespace orvi
