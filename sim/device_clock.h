#pragma once
// The device's clock: one thread per plugged device that completes every pin's
// packets on the device's USB frames (1 ms, on the performance counter's
// millisecond boundaries), as a USB audio device's completions come at frame
// boundaries: a packet completes within the frame after its last frame is due,
// up to about a millisecond late, never early, and never drifting, because
// when a packet is due follows from the sample clock, not from when the clock
// last looked. The clock looks at the frames in which something is due (a
// packet's end, a pin running dry) and at least every 10 ms for a removal or a
// stall, and sleeps in between without spinning: a frame with nothing due
// costs nothing, as on the device. A pin that needs a frame before the one the
// clock sleeps until says so (NeedBy) and the clock wakes for it.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/unique_handle.h"

namespace orvi::sim {

class DeviceClock {
 public:
  // Something the clock serves: a pin instance.
  class Client {
   public:
    // Runs the work due at `now` (microseconds on the performance counter's
    // time line); returns when the client next has work due, kNothingDue
    // when it has none (its sample clock stopped, or nothing to complete).
    virtual int64_t Service(int64_t now) = 0;

   protected:
    ~Client() = default;
  };

  DeviceClock() = default;
  ~DeviceClock();
  DeviceClock(const DeviceClock&) = delete;
  DeviceClock& operator=(const DeviceClock&) = delete;

  // Serves `client` from now on; the clock's thread starts with the first
  // client. False when the thread cannot be started.
  bool Attach(Client* client);
  // Ends serving `client`; once this returns, its Service neither runs nor
  // will run. The thread ends with the last client. Not from Service.
  void Detach(Client* client);
  // Nothing due, as a client's next look.
  static constexpr int64_t kNothingDue = INT64_MAX;

  // A client has work due at `when` (its clock started, a packet came): the
  // clock looks in that frame even if it planned to sleep past it. Costs the
  // caller an atomic add unless the clock sleeps past that frame.
  void NeedBy(int64_t when);

  // The clock thread's time on a CPU in nanoseconds (Linux's scheduler
  // statistics of that thread), for as long as the thread runs; 0 without one.
  uint64_t CpuNanoseconds() const;

  // How late the clock has looked at its frames since its thread started:
  // frames it looked at for work due, how many of those more than 2 and 5 ms
  // after the frame began, and the latest in microseconds.
  struct Lateness {
    uint64_t frames = 0, over2ms = 0, over5ms = 0;
    int64_t maxUs = 0;
  };
  Lateness LatenessSoFar() const;

  // Length of one USB frame.
  static constexpr int64_t kFrameMicroseconds = 1000;
  // The longest the clock sleeps while a client is attached.
  static constexpr int64_t kLongestSleepMicroseconds = 10000;

  // The floor the clock's cost is set against: the time on a CPU, in % of
  // one core, of a thread set up as the clock's thread (its Linux class, the
  // 1 ms timer period, time-critical, the clock's sleep) that wakes at every
  // frame boundary for `seconds` and does nothing else. -1 when its
  // scheduler statistics cannot be read.
  static double IdleFramesCpuPercent(double seconds);

 private:
  static DWORD WINAPI ThreadMain(void* self);
  void Run();
  void StopThread();

  // Serializes Attach and Detach, so a thread is started and ended whole.
  mutable SRWLOCK m_lifecycle = SRWLOCK_INIT;
  // Held by the thread while it serves the clients.
  SRWLOCK m_clientsLock = SRWLOCK_INIT;
  std::vector<Client*> m_clients;
  orvi::UniqueHandle m_thread;
  std::atomic<HANDLE> m_schedstat{INVALID_HANDLE_VALUE};  // the thread's own, opened by it
  std::atomic<bool> m_quit{false};
  // Counts NeedBy calls (and the quit); the thread sleeps on it, so one that
  // comes between its look and its sleep ends the sleep before it starts.
  volatile LONG m_needs = 0;
  // The frame the thread sleeps until, or 0 while it looks.
  std::atomic<int64_t> m_sleepingUntil{0};
  std::atomic<uint64_t> m_frames{0}, m_over2ms{0}, m_over5ms{0};
  std::atomic<int64_t> m_maxLateUs{0};
};

}  // namespace orvi::sim
