#include "sim/device_clock.h"

#include <mmsystem.h>

#include <algorithm>

#include "sim/scheduler.h"
#include "sim/thread_cpu.h"

extern "C" LONG NTAPI NtDelayExecution(BOOLEAN alertable, PLARGE_INTEGER interval);

namespace sim {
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

}  // namespace

DeviceClock::~DeviceClock() {
  AcquireSRWLockExclusive(&m_lifecycle);
  StopThread();
  ReleaseSRWLockExclusive(&m_lifecycle);
}

bool DeviceClock::Attach(Client* client) {
  AcquireSRWLockExclusive(&m_lifecycle);
  bool ok = true;
  if (!m_thread) {
    if (!m_wake) m_wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_quit = false;
    m_thread = m_wake ? CreateThread(nullptr, 0, &DeviceClock::ThreadMain, this, 0, nullptr) : nullptr;
    if (m_thread) {
      SetThreadPriority(m_thread, THREAD_PRIORITY_TIME_CRITICAL);
    } else {
      ok = false;
    }
  }
  if (ok) {
    AcquireSRWLockExclusive(&m_clientsLock);
    m_clients.push_back(client);
    ReleaseSRWLockExclusive(&m_clientsLock);
    Wake();
  }
  ReleaseSRWLockExclusive(&m_lifecycle);
  return ok;
}

void DeviceClock::Detach(Client* client) {
  AcquireSRWLockExclusive(&m_lifecycle);
  // The thread holds this lock while it serves, so no Service of `client`
  // is running once it is taken.
  AcquireSRWLockExclusive(&m_clientsLock);
  m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client), m_clients.end());
  const bool last = m_clients.empty();
  ReleaseSRWLockExclusive(&m_clientsLock);
  if (last) StopThread();
  ReleaseSRWLockExclusive(&m_lifecycle);
}

void DeviceClock::Wake() {
  if (m_idle.load() && m_wake) SetEvent(m_wake);
}

uint64_t DeviceClock::CpuNanoseconds() const {
  AcquireSRWLockShared(&m_lifecycle);
  const uint64_t ns = SchedstatNanoseconds(m_schedstat.load());
  ReleaseSRWLockShared(&m_lifecycle);
  return ns;
}

// With m_lifecycle held.
void DeviceClock::StopThread() {
  if (m_thread) {
    m_quit = true;
    SetEvent(m_wake);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
  HANDLE schedstat = m_schedstat.exchange(INVALID_HANDLE_VALUE);
  if (schedstat != INVALID_HANDLE_VALUE) CloseHandle(schedstat);
  if (m_wake) {
    CloseHandle(m_wake);
    m_wake = nullptr;
  }
}

DWORD WINAPI DeviceClock::ThreadMain(void* self) {
  auto* clock = static_cast<DeviceClock*>(self);
  clock->m_schedstat = OpenOwnSchedstat();
  timeBeginPeriod(1);
  clock->Run();
  timeEndPeriod(1);
  return 0;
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
    AcquireSRWLockShared(&m_clientsLock);
    for (Client* client : m_clients) running |= client->Service(now);
    ReleaseSRWLockShared(&m_clientsLock);
    if (running) {
      m_idle = false;
      planned = (now / kFrameMicroseconds + 1) * kFrameMicroseconds;
      SleepUntil(planned);
    } else {
      planned = 0;
      WaitForSingleObject(m_wake, kIdlePollMilliseconds);
    }
  }
}

}  // namespace sim
