#pragma once
// How orvibench measures a streaming thread, whoever runs it: the driver's
// streaming thread (the host's callback) or the bare host's loop. The thread
// records each buffer switch in a Window; once the run is over, Conclude turns
// the window into a Result: jitter, drift, CPU per period, allocations and
// missed periods.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "platform/unique_handle.h"

namespace orvi::sim {
class DeviceModel;
}

namespace orvi::bench {

struct Case {
  std::string name;  // "44100" or "DSD64"
  uint32_t rate = 0;
  bool dsd = false;
  uint32_t ms = 0;
  long size = 0;  // in samples of `rate`
};

Case MakeCase(uint32_t rate, uint32_t ms);

// The switches of one run, and the streaming thread's counters at the first
// and the last switch of the measured window. Everything the streaming thread
// writes is sized by Prepare, so recording a switch never allocates.
struct Window {
  Window();
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // A quarter of a second of warm-up, then `seconds` of periods of `periodUs`.
  void Prepare(double periodUs, double seconds);

  // On the streaming thread, first thing at a switch (`qpc` taken at its
  // moment). False when the window is over: nothing more is recorded. Else
  // `index` is the switch's number and `last` says it ends the window.
  bool Record(int64_t qpc, uint64_t position, size_t& index, bool& last);
  // On the streaming thread, once the switch's work is done.
  void Close(size_t index, bool last);

  // Waits on the calling (other) thread until the window has ended, or for
  // its length plus 10 s. `missStops`: ends the window at the device's first
  // underrun or overrun after the warm-up.
  void Wait(bool missStops);

  size_t warm = 0;    // switches before the measured window
  size_t target = 0;  // index of the last measured switch
  double periodS = 0;
  std::vector<int64_t> ticks;
  std::vector<uint64_t> positions;
  size_t count = 0;  // switches recorded; written by the streaming thread only
  std::atomic<bool> abort{false};  // set by Wait at a miss; the next switch ends the window
  orvi::UniqueHandle done;         // set at the last measured switch
  std::atomic<size_t> ended{0};    // index the window ended at; 0 while open

  // Written by the streaming thread only; read once it has ended.
  orvi::UniqueHandle thread;  // the streaming thread, for Wine's thread times
  // The streaming thread's own scheduler statistics (opened on that thread);
  // invalid without them.
  orvi::UniqueHandle schedstat;
  // Its Linux scheduling policy as the window begins ("SCHED_FIFO 10"; empty
  // when unknown): what the lab's scheduling helper made of its priority.
  std::string scheduling;
  bool begun = false;
  uint64_t cpu[2] = {0, 0};    // Wine's thread times, 100 ns
  uint64_t cpuNs[2] = {0, 0};  // time on a CPU from the statistics; 0 without them
  AllocSnapshot allocs[2];
  uint64_t module[2] = {0, 0};
  // The counts at the latest switch of the window, so that a window that
  // never finishes still tells what the streaming thread allocated.
  AllocSnapshot latestAllocs;
  uint64_t latestModule = 0;
  LONG underruns[2] = {0, 0};
  LONG overruns[2] = {0, 0};
  // The simulated device, whose clock's time on a CPU is taken with the rest.
  std::shared_ptr<sim::DeviceModel> device;
  uint64_t clockNs[2] = {0, 0};
  // How late the device's clock looked at its frames, at the two switches.
  uint64_t clockFrames[2] = {0, 0}, clockLate2ms[2] = {0, 0}, clockLate5ms[2] = {0, 0};
  LONG completions[2] = {0, 0};  // packets the device completed, both directions
  // The streaming thread's returns from its waits so far (set before the
  // stream starts; empty: not counted), and the count at the two switches.
  std::function<uint64_t()> wakesNow;
  uint64_t wakes[2] = {0, 0};

 private:
  void TakeSnapshot(int which);
};

struct Result {
  Case c;
  std::string status;  // "ok", "incomplete" (window not finished), or why it did not stream
  std::string channels;
  double nominalUs = 0;
  size_t intervals = 0;
  double medianUs = 0, p99Us = 0, maxUs = 0, meanIntervalUs = 0;
  std::vector<double> jitterUs;  // every measured period's |interval - nominal|, sorted
  double driftPpm = 0, countMinusExpected = 0;
  bool cpuValid = false;
  bool cpuFine = false;  // from the scheduler statistics, not Wine's thread times
  double cpuUsPerPeriod = 0;
  uint64_t cpuTotal100ns = 0;
  bool clockValid = false;
  double clockPercent = 0;  // the simulated device's clock thread, % of one core
  double completionsPerSecond = 0;  // packets the device completed
  // Frames the device's clock looked at, and those it looked at more than 2
  // and 5 ms late (the device's own lateness, not the host's).
  uint64_t clockFrames = 0, clockLate2ms = 0, clockLate5ms = 0;
  bool wakesValid = false;
  double wakesPerPeriod = 0;  // the streaming thread's wake-ups
  bool allocValid = false;
  uint64_t moduleAllocs = 0;
  AllocCounts driverAllocs, deviceAllocs;
  uint64_t positionJumps = 0;
  long underruns = 0, overruns = 0;
  double ranSeconds = 0;
  std::string scheduling;  // the streaming thread's Linux policy

  // A window that never finished (the switches came too slowly or stopped) did
  // not stream.
  bool Streamed() const { return status == "ok" || status == "stopped at a miss"; }
  uint64_t Misses() const { return positionJumps + static_cast<uint64_t>(underruns) + static_cast<uint64_t>(overruns); }
  uint64_t Allocations() const { return moduleAllocs + driverAllocs.Total() + deviceAllocs.Total(); }
};

// A thread's user plus kernel time from Wine's thread times, in 100 ns.
uint64_t ThreadCpu100ns(HANDLE thread);

// Once the streaming thread is gone: the status (unless one is set already),
// the switches' timing, and the counters' differences over the window.
void Conclude(const Window& w, int64_t qpcFrequency, Result& res);

}  // namespace orvi::bench
