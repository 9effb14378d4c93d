/*
 * Measures one streaming run and turns it into a Result. Prepare sizes a Window before the stream
 * starts; the streaming thread then calls Record and Close at each buffer switch, while the
 * controlling thread sits in Wait. Counters are read twice, at the end of the warm-up and at the
 * last switch, and Conclude reports their differences together with the interval statistics from
 * Analyse. Conclude reads the window's fields without a lock, so it belongs after streaming has
 * stopped.
 */
#include "bench/measure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "asio/module.h"
#include "bench/pairs.h"
#include "common/buffer_lengths.h"
#include "common/rates.h"
#include "sim/device_model.h"
#include "sim/lab_state.h"
#include "sim/linux_thread.h"
#include "sim/pin_instance.h"
#include "sim/thread_cpu.h"

namespace orvi::bench {

namespace {

// Covers the switches from w.warm to end, both included, which gives end - first intervals. With
// no interval after the warm-up it returns early and leaves the statistics in res untouched.
void Analyse(const Window& w, int64_t qpcFrequency, size_t end, Result& res) {
  const size_t first = w.warm;
  if (end <= first) return;
  const double perTickUs = 1e6 / static_cast<double>(qpcFrequency);
  std::vector<double> deviations;
  deviations.reserve(end - first);
  double sum = 0;
  for (size_t k = first + 1; k <= end; ++k) {
    const double interval = static_cast<double>(w.ticks[k] - w.ticks[k - 1]) * perTickUs;
    sum += interval;
    deviations.push_back(std::fabs(interval - res.nominalUs));
    // One switch should advance the position by one buffer; a larger step means that samples were
    // passed over.
    if (w.positions[k] - w.positions[k - 1] > static_cast<uint64_t>(res.c.size)) ++res.positionJumps;
  }
  res.intervals = end - first;
  // The sort is what makes back() the largest deviation below, and jitterUs receives the values in
  // this order.
  std::sort(deviations.begin(), deviations.end());
  res.medianUs = Quantile(deviations, 0.5);
  res.p99Us = Quantile(deviations, 0.99);
  res.maxUs = deviations.back();
  res.meanIntervalUs = sum / static_cast<double>(res.intervals);
  // The switches' own period: the least-squares slope of switch time over
  // switch number; its departure from the nominal period is the drift.
  const double n = static_cast<double>(end - first + 1);
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t k = first; k <= end; ++k) {
    const double x = static_cast<double>(k - first);
    const double y = static_cast<double>(w.ticks[k] - w.ticks[first]) * perTickUs;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  // At least two switches are present here, so the denominator cannot be zero. A slope of 10001 us
  // against a nominal 10000 us is a drift of 100 ppm.
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  res.driftPpm = (slope / res.nominalUs - 1.0) * 1e6;
  const double elapsedUs = static_cast<double>(w.ticks[end] - w.ticks[first]) * perTickUs;
  // Negative when switches are missing: 100 intervals in 1010000 us at a nominal 10000 us make 100
  // - 101 = -1.
  res.countMinusExpected = static_cast<double>(res.intervals) - elapsedUs / res.nominalUs;
  res.jitterUs = std::move(deviations);
}

AllocCounts Delta(const AllocCounts& a, const AllocCounts& z) {
  return AllocCounts{z.newCalls - a.newCalls, z.mallocCalls - a.mallocCalls, z.heapCalls - a.heapCalls};
}

}  // namespace

Case MakeCase(uint32_t rate, uint32_t ms) {
  Case c;
  c.rate = rate;
  c.ms = ms;
  c.dsd = orvi::DsdRateIndex(rate) >= 0;
  c.name = rate == orvi::kDsdRates[0]   ? "DSD64"
           : rate == orvi::kDsdRates[1] ? "DSD128"
           : rate == orvi::kDsdRates[2] ? "DSD256"
                                        : std::to_string(rate);
  // A host's length on the driver's grid (440 frames for 10 ms at 44.1 kHz);
  // DSD travels in containers of 32 samples, so it rounds down to whole ones.
  const orvi::BufferLength length = orvi::BufferLength::FromMs(ms);
  c.size = static_cast<long>(c.dsd ? length.DsdSamples(rate) / 32 * 32 : length.Frames(rate));
  return c;
}

// Kernel and user time together, in units of 100 ns. A failed query yields 0.
uint64_t ThreadCpu100ns(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
  return (uint64_t{kernel.dwHighDateTime} << 32 | kernel.dwLowDateTime) +
         (uint64_t{user.dwHighDateTime} << 32 | user.dwLowDateTime);
}

// A manual-reset event stays signalled, so Wait returns even if the last switch closed before it
// was called.
Window::Window() : done(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

Window::~Window() = default;

// The warm-up lasts at least 0.25 s and four switches: 25 switches at 10 ms, but 4 at 100 ms,
// where 0.25 s would give 3. Ten seconds at 10 ms then put target at 1025. The arrays get one
// entry more because index target is recorded too, and Record can store without allocating.
void Window::Prepare(double periodUs, double seconds) {
  periodS = periodUs / 1e6;
  warm = std::max<size_t>(4, static_cast<size_t>(std::ceil(0.25 / periodS)));
  target = warm + std::max<size_t>(2, static_cast<size_t>(std::ceil(seconds / periodS)));
  ticks.assign(target + 1, 0);
  positions.assign(target + 1, 0);
  device = sim::DeviceModel::Current();
}

// Slot 0 is the start of the measured window and slot 1 its end. Record calls this on the
// streaming thread, after the first switch has opened the thread and schedstat handles read here.
void Window::TakeSnapshot(int which) {
  cpu[which] = ThreadCpu100ns(thread.get());
  cpuNs[which] = sim::SchedstatNanoseconds(schedstat.get());
  allocs[which] = Snapshot();
  module[which] = orvi::ModuleAllocCount();
  if (wakesNow) wakes[which] = wakesNow();
  if (device) {
    const sim::DeviceClock& clock = device->Streams().Clock();
    clockNs[which] = clock.CpuNanoseconds();
    const sim::DeviceClock::Lateness late = clock.LatenessSoFar();
    clockFrames[which] = late.frames;
    clockLate2ms[which] = late.over2ms;
    clockLate5ms[which] = late.over5ms;
  }
  if (const sim::LabBlock* lab = sim::Lab::Block()) {
    underruns[which] = lab->underruns;
    overruns[which] = lab->overruns;
    completions[which] = lab->renderPackets + lab->capturePackets;
  }
}

// Works on index count, which only Close advances, so each call that returns true needs a Close
// with the same index. False means the run has ended and the switch is to be ignored.
bool Window::Record(int64_t qpc, uint64_t position, size_t& index, bool& last) {
  const size_t k = count;
  if (ended.load(std::memory_order_relaxed) != 0 || k > target) return false;
  // GetCurrentThread returns a pudo handle that means whichever thread uses it; the duplicate
  // keeps naming the streaming thread.
  if (k == 0) {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), thread.put(), 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    WatchThread(GetCurrentThreadId());
    schedstat.reset(sim::OpenOwnSchedstat());
  }
  ticks[k] = qpc;
  positions[k] = position;
  // An abort counts only once the window has begun, so the last switch always comes after the warm
  // one. That keeps the period count in Conclude above zero.
  last = k == target || (abort.load(std::memory_order_relaxed) && begun);
  if (k == warm) {
    // Read before the window's counts begin: it allocates.
    scheduling = sim::LinuxPolicyOf(sim::LinuxThreadId());
    TakeSnapshot(0);
    // Set after the snapshot, because Wait compares the lab counters with slot 0 once it sees this
    // flag.
    begun = true;
  } else if (last) {
    TakeSnapshot(1);
  }
  if (begun) {
    // Kept at every switch so that a run which never reaches its last one still has allocation
    // counts to report.
    latestAllocs = Snapshot();
    latestModule = orvi::ModuleAllocCount();
  }
  index = k;
  return true;
}

void Window::Close(size_t index, bool last) {
  count = index + 1;
  if (last) {
    // Stored before the event is signalled, so a woken Wait finds it set. The last index is never
    // 0, which leaves 0 to mean that the run has not ended.
    ended.store(index, std::memory_order_relaxed);
    SetEvent(done.get());
  }
}

void Window::Wait(bool missStops) {
  const ULONGLONG started = GetTickCount64();
  // The planned length plus 10 s of grace: 1025 switches of 10 ms give 20250 ms. This ends the
  // wait when switches stop coming.
  const ULONGLONG limit = static_cast<ULONGLONG>((static_cast<double>(target) * periodS + 10.0) * 1000);
  while (WaitForSingleObject(done.get(), 100) == WAIT_TIMEOUT) {
    if (GetTickCount64() - started > limit) break;
    if (missStops && begun && !abort) {
      const sim::LabBlock* lab = sim::Lab::Block();
      // Setting abort does not end the wait; the streaming thread takes its closing snapshot at
      // its next switch and signals done.
      if (lab && (lab->underruns != underruns[0] || lab->overruns != overruns[0])) abort = true;
    }
  }
}

void Conclude(const Window& w, int64_t qpcFrequency, Result& res) {
  const size_t end = w.ended.load();
  // A status set earlier, such as a failed start, is kept.
  if (res.status.empty()) {
    if (w.count < 2) {
      res.status = "no buffer switch";
    } else {
      res.status = end == 0 ? "incomplete" : w.abort ? "stopped at a miss" : "ok";
    }
  }
  // Without a proper end, the statistics run up to the last switch that was closed.
  const size_t last = end != 0 ? end : (w.count > 0 ? w.count - 1 : 0);
  res.scheduling = w.scheduling;
  Analyse(w, qpcFrequency, last, res);
  if (end != 0 && w.begun) {
    // Both snapshots are taken in Record, before the host's work for that switch, so they enclose
    // the work of exactly this many periods.
    const size_t periods = end - w.warm;
    res.cpuValid = true;
    res.cpuTotal100ns = w.cpu[1] - w.cpu[0];
    // The nanosecond counter is used when its first reading is nonzero and it did not go
    // backwards; otherwise the 100 ns thread times serve. Over 100 periods, 5000000 ns come to 50
    // us each.
    res.cpuFine = w.cpuNs[0] != 0 && w.cpuNs[1] >= w.cpuNs[0];
    const double totalUs = res.cpuFine ? static_cast<double>(w.cpuNs[1] - w.cpuNs[0]) / 1000.0
                                       : static_cast<double>(res.cpuTotal100ns) / 10.0;
    res.cpuUsPerPeriod = totalUs / static_cast<double>(periods);
    res.wakesValid = static_cast<bool>(w.wakesNow) && w.wakes[1] >= w.wakes[0];
    if (res.wakesValid) res.wakesPerPeriod = static_cast<double>(w.wakes[1] - w.wakes[0]) / static_cast<double>(periods);
    const double windowNs =
        static_cast<double>(w.ticks[end] - w.ticks[w.warm]) * 1e9 / static_cast<double>(qpcFrequency);
    res.clockValid = w.clockNs[0] != 0 && w.clockNs[1] >= w.clockNs[0] && windowNs > 0;
    // The clock's CPU time as a share of the window's wall time: 20 ms over 10 s is 0.2 percent.
    if (res.clockValid) res.clockPercent = static_cast<double>(w.clockNs[1] - w.clockNs[0]) * 100.0 / windowNs;
    res.clockFrames = w.clockFrames[1] - w.clockFrames[0];
    res.clockLate2ms = w.clockLate2ms[1] - w.clockLate2ms[0];
    res.clockLate5ms = w.clockLate5ms[1] - w.clockLate5ms[0];
    if (windowNs > 0) res.completionsPerSecond = static_cast<double>(w.completions[1] - w.completions[0]) * 1e9 / windowNs;
    res.allocValid = true;
    res.moduleAllocs = w.module[1] - w.module[0];
    res.driverAllocs = Delta(w.allocs[0].driver, w.allocs[1].driver);
    res.deviceAllocs = Delta(w.allocs[0].device, w.allocs[1].device);
    res.underruns = w.underruns[1] - w.underruns[0];
    res.overruns = w.overruns[1] - w.overruns[0];
  } else if (w.begun) {
    // Ended early: the allocations up to the last switch, and the device's
    // counters as they stand now.
    res.allocValid = true;
    res.moduleAllocs = w.latestModule - w.module[0];
    res.driverAllocs = Delta(w.allocs[0].driver, w.latestAllocs.driver);
    res.deviceAllocs = Delta(w.allocs[0].device, w.latestAllocs.device);
    if (const sim::LabBlock* lab = sim::Lab::Block()) {
      res.underruns = lab->underruns - w.underruns[0];
      res.overruns = lab->overruns - w.overruns[0];
    }
  }
}

}  // namespace orvi::bench
