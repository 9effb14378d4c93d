#include "sim/device_clock.h"

#include <mmsystem.h>

#include <algorithm>

#include "platform/entry_barrier.h"
#include "platform/locks.h"
#include "sim/linux_thread.h"
#include "sim/timed_queue.h"
#include "sim/thread_cpu.h"

extern "C" LONG NTAPI NtDelayExecution(BOOLEAN alertable, PLARGE_INTEGER interval);

namespace orvi::sim {
namespace {

// How often the clock looks at the device while no pin runs (removal, stalls).
constexpr DWORD kIdlePollMilliseconds = 10;

// Sleeps until `until` (microseconds on the performance counter's time line).
// Not through a wait on an object: Wine sleeps a plain delay in the calling
// process, to the microsecond and without a round trip to its server, where a
// timed wait would come back on its server's next millisecond.
void SleepUntil(int64_t until) {
  const int64_t left = until - NowMicroseconds();
  if (left <= 0) return;
  LARGE_INTEGER interval;
  interval.QuadPart = -left * 10;  // relative, in 100 ns
  NtDelayExecution(FALSE, &interval);
}

// IdleFramesCpuPercent's thread: the clock's frame loop with nothing to serve.
struct IdleFrames {
  double seconds;
  double percent;
};

DWORD WINAPI IdleFramesThread(void* p) {
  auto* f = static_cast<IdleFrames*>(p);
  RequestLinuxClass(LinuxClass::kDevice);
  const HANDLE stat = OpenOwnSchedstat();
  const orvi::UniqueTimerPeriod period = orvi::RaiseTimerPeriod(1);
  const int64_t start = NowMicroseconds();
  const int64_t end = start + static_cast<int64_t>(f->seconds * 1e6);
  const uint64_t before = SchedstatNanoseconds(stat);
  for (int64_t now = start; now < end; now = NowMicroseconds()) {
    SleepUntil((now / DeviceClock::kFrameMicroseconds + 1) * DeviceClock::kFrameMicroseconds);
  }
  const uint64_t after = SchedstatNanoseconds(stat);
  const int64_t elapsedUs = NowMicroseconds() - start;
  if (before != 0 && after >= before && elapsedUs > 0) {
    f->percent = static_cast<double>(after - before) / 10.0 / static_cast<double>(elapsedUs);
  }
  if (stat != INVALID_HANDLE_VALUE) CloseHandle(stat);
  return 0;
}

}  // namespace

DeviceClock::~DeviceClock() {
  orvi::ExclusiveLock lock(m_lifecycle);
  StopThread();
}

bool DeviceClock::Attach(Client* client) {
  orvi::ExclusiveLock lock(m_lifecycle);
  bool ok = true;
  if (!m_thread) {
    if (!m_wake) m_wake.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    m_quit = false;
    if (m_wake) m_thread.reset(CreateThread(nullptr, 0, &DeviceClock::ThreadMain, this, 0, nullptr));
    if (m_thread) {
      SetThreadPriority(m_thread.get(), THREAD_PRIORITY_TIME_CRITICAL);
    } else {
      ok = false;
    }
  }
  if (ok) {
    {
      orvi::ExclusiveLock clients(m_clientsLock);
      m_clients.push_back(client);
    }
    Wake();
  }
  return ok;
}

void DeviceClock::Detach(Client* client) {
  orvi::ExclusiveLock lock(m_lifecycle);
  // The thread holds this lock while it serves, so no Service of `client`
  // is running once it is taken.
  orvi::ExclusiveLock clients(m_clientsLock);
  m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client), m_clients.end());
  const bool last = m_clients.empty();
  clients.unlock();
  if (last) StopThread();
}

void DeviceClock::Wake() {
  if (m_idle.load() && m_wake) SetEvent(m_wake.get());
}

uint64_t DeviceClock::CpuNanoseconds() const {
  orvi::SharedLock lock(m_lifecycle);
  const uint64_t ns = SchedstatNanoseconds(m_schedstat.load());
  return ns;
}

// With m_lifecycle held.
void DeviceClock::StopThread() {
  if (m_thread) {
    m_quit = true;
    SetEvent(m_wake.get());
    WaitForSingleObject(m_thread.get(), INFINITE);
    m_thread.reset();
  }
  orvi::UniqueHandle schedstat(m_schedstat.exchange(INVALID_HANDLE_VALUE));
  m_wake.reset();
}

DWORD WINAPI DeviceClock::ThreadMain(void* self) {
  return orvi::Barrier(
      "the device clock's thread",
      [self]() -> DWORD {
        auto* clock = static_cast<DeviceClock*>(self);
        RequestLinuxClass(LinuxClass::kDevice);
        clock->m_schedstat = OpenOwnSchedstat();
        const orvi::UniqueTimerPeriod period = orvi::RaiseTimerPeriod(1);
        clock->Run();
        return 0;
      },
      DWORD{1});
}

double DeviceClock::IdleFramesCpuPercent(double seconds) {
  IdleFrames floor{seconds, -1};
  const orvi::UniqueHandle thread(CreateThread(nullptr, 0, &IdleFramesThread, &floor, CREATE_SUSPENDED, nullptr));
  if (!thread) return -1;
  SetThreadPriority(thread.get(), THREAD_PRIORITY_TIME_CRITICAL);
  ResumeThread(thread.get());
  WaitForSingleObject(thread.get(), INFINITE);
  return floor.percent;
}

DeviceClock::Lateness DeviceClock::LatenessSoFar() const {
  Lateness l;
  l.frames = m_frames.load(std::memory_order_relaxed);
  l.over2ms = m_over2ms.load(std::memory_order_relaxed);
  l.over5ms = m_over5ms.load(std::memory_order_relaxed);
  l.maxUs = m_maxLateUs.load(std::memory_order_relaxed);
  return l;
}

void DeviceClock::Run() {
  int64_t planned = 0;  // the frame the clock slept until; 0 after an idle wait
  while (!m_quit) {
    // Set before the look: a clock that starts after it wakes the wait below.
    m_idle = true;
    const int64_t now = NowMicroseconds();
    if (planned != 0) {
      const int64_t late = now - planned;
      m_frames.fetch_add(1, std::memory_order_relaxed);
      if (late > 2000) m_over2ms.fetch_add(1, std::memory_order_relaxed);
      if (late > 5000) m_over5ms.fetch_add(1, std::memory_order_relaxed);
      if (late > m_maxLateUs.load(std::memory_order_relaxed)) m_maxLateUs.store(late, std::memory_order_relaxed);
    }
    bool running = false;
    {
      orvi::SharedLock lock(m_clientsLock);
      for (Client* client : m_clients) running |= client->Service(now);
    }
    if (running) {
      m_idle = false;
      planned = (now / kFrameMicroseconds + 1) * kFrameMicroseconds;
      SleepUntil(planned);
    } else {
      planned = 0;
      WaitForSingleObject(m_wake.get(), kIdlePollMilliseconds);
    }
  }
}

}  // namespace orvi::sim
