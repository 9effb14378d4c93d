#include "tools/asiohost/player.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "tools/asiohost/asio_names.h"
#include "tools/asiohost/driver_report.h"
#include "host/host_callbacks.h"

namespace orvi::host {

namespace {

// Switches to wait after the one that handed over the last output: the
// device plays two buffers of pre-roll ahead of it, plus one period to finish.
constexpr uint64_t kDrainSwitches = 3;
constexpr DWORD kPollMs = 10;

// The host of one session: what its callbacks share with the main thread. The
// callbacks only touch memory allocated before start and the atomics.
struct Session final : AsioHost {
  IASIO* driver = nullptr;
  const SessionSetup* setup = nullptr;
  long size = 0;
  // Halves per channel: outputs first (channel i is output i), then inputs.
  std::vector<void*> outHalves[2];
  std::vector<void*> inHalves[2];
  uint64_t outHalfBytes = 0;
  uint64_t inHalfBytes = 0;
  uint64_t outStreamBytes = 0;
  uint64_t outCursor = 0;  // bytes of the streams handed over
  std::vector<std::vector<uint8_t>>* captured = nullptr;
  uint64_t captureBytes = 0;  // per channel, wanted

  int64_t latePastUs = 0;  // an interval longer than this makes a switch late
  std::atomic<int64_t> startReturnedUs{0};

  // Callback thread only.
  int64_t previousUs = 0;
  bool havePrevious = false;
  uint64_t previousPosition = 0;
  long previousIndex = -1;

  std::atomic<uint64_t> switches{0};
  std::atomic<uint64_t> missed{0};
  std::atomic<uint64_t> late{0};
  std::atomic<int64_t> longestUs{0};  // the longest interval between switches
  std::atomic<int64_t> lastDataSwitch{-1};
  std::atomic<uint64_t> capturedBytes{0};
  std::atomic<bool> resetRequested{false};
  std::atomic<bool> rateChanged{false};
  std::atomic<bool> timeInfo{false};
  std::atomic<long> badIndex{0};  // 1 + the index, when the driver gave one outside 0..1
  std::atomic<double> newRate{0};

 protected:
  void OnBufferSwitch(long index, const ASIOTime* time) override;
  void OnResetRequest() override { resetRequested.store(true); }
  void OnSampleRateChanged(ASIOSampleRate rate) override {
    newRate.store(rate);
    rateChanged.store(true);
  }
};

int64_t NowMicroseconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return now.QuadPart / frequency.QuadPart * 1000000 + now.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}

void Session::OnBufferSwitch(long index, const ASIOTime* time) {
  if (time) timeInfo.store(true, std::memory_order_relaxed);
  uint64_t position = 0;
  bool positionValid = PositionOf(time, position);
  const int64_t nowUs = NowMicroseconds();
  const int64_t sinceUs = previousUs ? previousUs : startReturnedUs.load(std::memory_order_relaxed);
  if (sinceUs && nowUs - sinceUs > longestUs.load(std::memory_order_relaxed))
    longestUs.store(nowUs - sinceUs, std::memory_order_relaxed);
  if (sinceUs && latePastUs && nowUs - sinceUs > latePastUs) late.fetch_add(1, std::memory_order_relaxed);
  previousUs = nowUs;
  if (index != 0 && index != 1) {
    long none = 0;
    badIndex.compare_exchange_strong(none, index + 1);
    return;
  }
  if (!positionValid) {
    ASIOSamples pos{};
    ASIOTimeStamp stamp{};
    if (driver->getSamplePosition(&pos, &stamp) == ASE_OK) {
      positionValid = true;
      position = AsioValue(pos);
    }
  }
  const uint64_t n = switches.load(std::memory_order_relaxed);
  if (havePrevious) {
    const uint64_t m = MissedBetween(positionValid, previousPosition, position, size, previousIndex, index);
    if (m) missed.fetch_add(m, std::memory_order_relaxed);
  }
  havePrevious = true;
  previousPosition = positionValid ? position : previousPosition + static_cast<uint64_t>(size);
  previousIndex = index;

  if (setup->output) {
    const ChannelStreams& out = *setup->output;
    const uint64_t at = outCursor;
    const uint64_t have = at < outStreamBytes ? std::min(outHalfBytes, outStreamBytes - at) : 0;
    for (size_t c = 0; c < outHalves[index].size(); ++c) {
      auto* half = static_cast<uint8_t*>(outHalves[index][c]);
      if (have) std::memcpy(half, out.channels[c].data() + at, static_cast<size_t>(have));
      std::memset(half + have, out.SilenceByte(), static_cast<size_t>(outHalfBytes - have));
    }
    outCursor = at + outHalfBytes;
    if (have && outCursor >= outStreamBytes) lastDataSwitch.store(static_cast<int64_t>(n));
    driver->outputReady();
  }
  if (n >= 2 && captured) {
    const uint64_t done = capturedBytes.load(std::memory_order_relaxed);
    const uint64_t take = done < captureBytes ? std::min(inHalfBytes, captureBytes - done) : 0;
    if (take) {
      for (size_t c = 0; c < inHalves[index].size(); ++c)
        std::memcpy((*captured)[c].data() + done, inHalves[index][c], static_cast<size_t>(take));
      capturedBytes.store(done + take, std::memory_order_release);
    }
  }
  switches.store(n + 1, std::memory_order_release);
}

std::string Seconds(uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

// Sets the session's sizes and the capture storage in `result`; returns the
// channels to ask createBuffers for: outputs first, then inputs.
std::vector<ASIOBufferInfo> PlanBuffers(Session& s, const SessionSetup& setup, SessionResult& result) {
  s.setup = &setup;
  s.size = setup.bufferSize;
  const ChannelStreams* out = setup.output;
  const size_t outputs = out ? out->channels.size() : 0;
  std::vector<ASIOBufferInfo> infos;
  for (size_t c = 0; c < outputs; ++c) infos.push_back(ASIOBufferInfo{ASIOFalse, static_cast<int32_t>(c), {}});
  for (long c = 0; c < setup.inputs; ++c) infos.push_back(ASIOBufferInfo{ASIOTrue, static_cast<int32_t>(c), {}});
  if (out) {
    s.outHalfBytes = HalfBytes(setup.bufferSize, out->dsd, out->bytesPerSample);
    s.outStreamBytes = out->channels.empty() ? 0 : out->channels[0].size();
  }
  s.inHalfBytes = HalfBytes(setup.bufferSize, false, setup.inputBytesPerSample);
  s.captureBytes = setup.captureFrames * setup.inputBytesPerSample;
  result.captured.assign(static_cast<size_t>(setup.inputs), std::vector<uint8_t>(static_cast<size_t>(s.captureBytes)));
  s.captured = &result.captured;
  return infos;
}

// Hands the halves createBuffers gave to the callbacks; false when one is unset.
bool TakeHalves(Session& s, const std::vector<ASIOBufferInfo>& infos) {
  for (int h = 0; h < 2; ++h) {
    for (const ASIOBufferInfo& info : infos) (info.isInput ? s.inHalves[h] : s.outHalves[h]).push_back(info.buffers[h]);
  }
  return std::none_of(infos.begin(), infos.end(),
                      [](const ASIOBufferInfo& i) { return !i.buffers[0] || !i.buffers[1]; });
}

// Why the session must end now, after `n` switches and `stillMs` without a
// new one; empty while it streams on.
std::string StreamFault(const Session& s, uint64_t n, uint64_t stillMs, uint64_t timeoutMs) {
  if (s.resetRequested.load()) {
    return "the driver asked for a reset (kAsioResetRequest) after " + std::to_string(n) + " switches";
  }
  if (s.rateChanged.load()) {
    return "the driver's sample rate changed to " + std::to_string(s.newRate.load()) + " while streaming";
  }
  if (long bad = s.badIndex.load()) return "the driver gave buffer index " + std::to_string(bad - 1) + " (not 0 or 1)";
  if (stillMs > timeoutMs) {
    return n == 0 ? "no buffer switch within " + Seconds(timeoutMs) + " of start"
                  : "buffer switches stopped after " + std::to_string(n) + " for " + Seconds(timeoutMs);
  }
  return {};
}

// The output has drained and the capture is complete, after `n` switches.
bool StreamsDone(const Session& s, uint64_t n) {
  const int64_t last = s.lastDataSwitch.load();
  const bool outputDone = !s.setup->output || (last >= 0 && n >= static_cast<uint64_t>(last) + 1 + kDrainSwitches);
  const bool captureDone = s.capturedBytes.load(std::memory_order_acquire) >= s.captureBytes;
  return outputDone && captureDone;
}

// Polls the callbacks' counters until the streams are done (result.ok) or a
// fault ends the session (result.error).
void AwaitEnd(const Session& s, uint64_t startMs, uint64_t timeoutMs, Progress& progress, SessionResult& result) {
  uint64_t lastSwitches = 0;
  uint64_t lastChangeMs = startMs;
  for (;;) {
    Sleep(kPollMs);
    const uint64_t now = GetTickCount64();
    const uint64_t n = s.switches.load(std::memory_order_acquire);
    if (n != lastSwitches) {
      lastSwitches = n;
      lastChangeMs = now;
    }
    progress.Update(now, static_cast<double>(now - startMs) / 1000.0, n, s.missed.load());
    result.error = StreamFault(s, n, now - lastChangeMs, timeoutMs);
    if (!result.error.empty()) return;
    if (StreamsDone(s, n)) {
      result.ok = true;
      return;
    }
  }
}

// Starts the driver, waits for the end and stops it.
void Stream(IASIO& driver, Session& s, Progress& progress, SessionResult& result) {
  const SessionSetup& setup = *s.setup;
  const double periodMs = setup.rate > 0 ? setup.bufferSize * 1000.0 / setup.rate : 0;
  s.latePastUs = static_cast<int64_t>(1500.0 * periodMs);
  const uint64_t timeoutMs = setup.switchTimeoutMs + static_cast<uint64_t>(4 * periodMs);
  ASIOError e = driver.start();
  if (e != ASE_OK) {
    result.error = CallFailed(driver, "start", e);
    return;
  }
  // A first switch already in (this thread ran late) is not judged.
  if (s.switches.load(std::memory_order_acquire) == 0) s.startReturnedUs.store(NowMicroseconds());
  const uint64_t startMs = GetTickCount64();
  AwaitEnd(s, startMs, timeoutMs, progress, result);
  const uint64_t stopMs = GetTickCount64();
  e = driver.stop();
  // The stream ended late when stop came more than 1.5 periods after the
  // last switch: what the device played meanwhile is not the host's doing.
  // (The stop's answer orders this after the callbacks' writes.)
  if (s.previousUs && s.latePastUs && NowMicroseconds() - s.previousUs > s.latePastUs) s.late.fetch_add(1);
  if (e != ASE_OK && result.ok) {
    result.ok = false;
    result.error = CallFailed(driver, "stop", e);
  }
  result.seconds = startMs ? static_cast<double>(stopMs - startMs) / 1000.0 : 0;
}

}  // namespace

uint64_t HalfBytes(long size, bool dsd, uint32_t bytesPerSample) {
  if (size <= 0) return 0;
  return dsd ? static_cast<uint64_t>(size) / 8 : static_cast<uint64_t>(size) * bytesPerSample;
}

uint64_t MissedBetween(bool havePositions, uint64_t previous, uint64_t current, long size, long previousIndex,
                       long index) {
  uint64_t byPosition = 0;
  if (havePositions && size > 0 && current > previous + static_cast<uint64_t>(size)) {
    byPosition = (current - previous) / static_cast<uint64_t>(size) - 1;
    if (byPosition == 0) byPosition = 1;  // more than one buffer, less than two: a period cut short
  }
  const uint64_t byIndex = index == previousIndex ? 1 : 0;
  return std::max(byPosition, byIndex);
}

SessionResult RunSession(IASIO& driver, const SessionSetup& setup, Progress& progress) {
  SessionResult result;
  Session s;
  CurrentHost current(s);
  if (!current) {
    result.error = "another session is running";
    return result;
  }
  s.driver = &driver;
  std::vector<ASIOBufferInfo> infos = PlanBuffers(s, setup, result);
  ASIOError e = driver.createBuffers(infos.data(), static_cast<long>(infos.size()), setup.bufferSize,
                                     AsioHost::Callbacks());
  if (e != ASE_OK) {
    result.error = CallFailed(driver,
                              "createBuffers(" + std::to_string(infos.size()) + " channels, " +
                                  std::to_string(setup.bufferSize) + ")",
                              e);
    return result;
  }
  const bool halvesGiven = TakeHalves(s, infos);
  result.latencyError = driver.getLatencies(&result.inputLatency, &result.outputLatency);
  if (halvesGiven) {
    Stream(driver, s, progress, result);
  } else {
    result.error = "createBuffers left a buffer half unset";
  }
  e = driver.disposeBuffers();
  if (e != ASE_OK && result.ok) {
    result.ok = false;
    result.error = CallFailed(driver, "disposeBuffers", e);
  }
  s.Detach();
  progress.Finish();
  result.switches = s.switches.load();
  result.missed = s.missed.load();
  result.late = s.late.load();
  result.longestIntervalMs = static_cast<double>(s.longestUs.load()) / 1000.0;
  result.timeInfo = s.timeInfo.load();
  return result;
}

}  // namespace orvi::host
