#pragma once
// Work due at a given time, run in order on one thread of the simulated
// device (a request that pends completes in the device's time, not the
// caller's), and the lab's time line. The stream packets' clock is
// DeviceClock (sim/device_clock.h).
#include <windows.h>

#include <cstdint>
#include <functional>

namespace orvi::sim {

// Microseconds on the performance counter's time line.
int64_t NowMicroseconds();

class TimedQueue {
 public:
  static TimedQueue& Instance();
  // Runs `work` on the device thread at `dueMicroseconds` (or at once if past).
  // Work due at the same time runs in the order it was scheduled.
  void At(int64_t dueMicroseconds, std::function<void()> work);
  void After(int64_t delayMicroseconds, std::function<void()> work) {
    At(NowMicroseconds() + delayMicroseconds, std::move(work));
  }

 private:
  TimedQueue();
  static DWORD WINAPI ThreadMain(void* self);
  void Run();

  struct Impl;
  Impl* m_impl;
};

}  // namespace orvi::sim
