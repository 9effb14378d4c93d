#pragma once
// The device's clock: one thread per plugged device that completes every pin's
// packets on the device's USB frames. While a pin runs it looks once per frame
// (1 ms, on the performance counter's millisecond boundaries), as a USB audio
// device's completions come at frame boundaries: a packet completes within the
// frame after its last frame is due, up to about a millisecond late, never
// early, and never drifting, because when a packet is due follows from the
// sample clock, not from when the clock last looked. It sleeps between frames
// without spinning; with no pin running it waits for a pin to start, looking
// every 10 ms for a removal or a stall.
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
    // time line); returns true while the client's sample clock runs.
    virtual bool Service(int64_t now) = 0;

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
  // A client's clock may have started: a clock waiting for one looks now.
  void Wake();

  // The clock thread's time on a CPU in nanoseconds (Linux's scheduler
  // statistics of that thread), for as long as the thread runs; 0 without one.
  uint64_t CpuNanoseconds() const;

  // How late the clock has looked at its frames since its thread started:
  // frames looked at while a pin ran, how many of those more than 2 and 5 ms
  // after the frame began, and the latest in microseconds.
  struct Lateness {
    uint64_t frames = 0, over2ms = 0, over5ms = 0;
    int64_t maxUs = 0;
  };
  Lateness LatenessSoFar() const;

  // Length of one USB frame.
  static constexpr int64_t kFrameMicroseconds = 1000;

  // The floor the clock's cost is set against: the time on a CPU, in % of
  // one core, of a thread set up as the clock's thread (its Linux class, the
  // 1 ms timer period, time-critical) that wakes at every frame boundary for
  // `seconds`, as the clock does, and does nothing else. -1 when its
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
  orvi::UniqueHandle m_wake;  // auto-reset
  std::atomic<HANDLE> m_schedstat{INVALID_HANDLE_VALUE};  // the thread's own, opened by it
  std::atomic<bool> m_quit{false};
  // True from the start of a look that might end in waiting for the event:
  // Wake signals only then, so a running stream costs its callers nothing.
  std::atomic<bool> m_idle{true};
  std::atomic<uint64_t> m_frames{0}, m_over2ms{0}, m_over5ms{0};
  std::atomic<int64_t> m_maxLateUs{0};
};

}  // namespace orvi::sim
