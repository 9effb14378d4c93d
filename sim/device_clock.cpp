#include "sim/device_clock.h"

#include <mmsystem.h>

#include <algorithm>

#include "platform/entry_barrier.h"
#include "platform/locks.h"
#include "sim/linux_thread.h"
#include "sim/timed_queue.h"
#include "sim/thread_cpu.h"

// The address waits of ntdll: a futex under Wine, no round trip to its server.
extern "C" LONG NTAPI RtlWaitOnAddress(const void* address, const void* compare, SIZE_T size,
                                      const LARGE_INTEGER* timeout);
extern "C" void NTAPI RtlWakeAddressSingle(const void* address);

namespace orvi::sim {
namespace {

// The frame boundary at or after `t`.
int64_t FrameAtOrAfter(int64_t t) {
  const int64_t f = DeviceClock::kFrameMicroseconds;
  return t >= 0 ? (t + f - 1) / f * f : t / f * f;
}

// Sleeps until `until` (microseconds on the performance counter's time line)
// or until `*word` is no longer `seen`. Not through a wait on an object: Wine
// waits on an address in the calling process, to the microsecond and without
// a round trip to its server, where a timed wait on an object would come back
// on its server's next millisecond.
void SleepUntil(int64_t until, volatile LONG* word, LONG seen) {
  const int64_t left = until - NowMicroseconds();
  if (left <= 0) return;
  LARGE_INTEGER timeout;
  timeout.QuadPart = -left * 10;  // relative, in 100 ns
  RtlWaitOnAddress(const_cast<LONG*>(word), &seen, sizeof seen, &timeout);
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
  volatile LONG never = 0;
  for (int64_t now = start; now < end; now = NowMicroseconds()) {
    SleepUntil((now / DeviceClock::kFrameMicroseconds + 1) * DeviceClock::kFrameMicroseconds, &never, 0);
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
    m_quit = false;
    m_thread.reset(CreateThread(nullptr, 0, &DeviceClock::ThreadMain, this, 0, nullptr));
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
    NeedBy(NowMicroseconds());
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

void DeviceClock::NeedBy(int64_t when) {
  // The add before the look at the sleep, as the thread announces its sleep
  // before it compares the count: one of the two sees the other.
  InterlockedIncrement(&m_needs);
  const int64_t sleeping = m_sleepingUntil.load();
  if (sleeping != 0 && sleeping > FrameAtOrAfter(when)) RtlWakeAddressSingle(const_cast<LONG*>(&m_needs));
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
    InterlockedIncrement(&m_needs);
    RtlWakeAddressSingle(const_cast<LONG*>(&m_needs));
    WaitForSingleObject(m_thread.get(), INFINITE);
    m_thread.reset();
  }
  orvi::UniqueHandle schedstat(m_schedstat.exchange(INVALID_HANDLE_VALUE));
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
  int64_t planned = 0;  // the frame the clock slept until for work due; 0 otherwise
  while (!m_quit) {
    // Read before the look: a NeedBy after it ends the sleep below at once.
    const LONG needs = m_needs;
    const int64_t now = NowMicroseconds();
    if (planned != 0 && now >= planned) {
      const int64_t late = now - planned;
      m_frames.fetch_add(1, std::memory_order_relaxed);
      if (late > 2000) m_over2ms.fetch_add(1, std::memory_order_relaxed);
      if (late > 5000) m_over5ms.fetch_add(1, std::memory_order_relaxed);
      if (late > m_maxLateUs.load(std::memory_order_relaxed)) m_maxLateUs.store(late, std::memory_order_relaxed);
    }
    int64_t due = kNothingDue;
    {
      orvi::SharedLock lock(m_clientsLock);
      for (Client* client : m_clients) due = std::min(due, client->Service(now));
    }
    const int64_t nextFrame = (now / kFrameMicroseconds + 1) * kFrameMicroseconds;
    const int64_t longest = FrameAtOrAfter(now + kLongestSleepMicroseconds);
    int64_t until = due == kNothingDue ? longest : std::max(nextFrame, FrameAtOrAfter(due));
    planned = due != kNothingDue && until <= longest ? until : 0;
    until = std::min(until, longest);
    m_sleepingUntil.store(until);
    SleepUntil(until, &m_needs, needs);
    m_sleepingUntil.store(0, std::memory_order_relaxed);
  }
}

}  // namespace orvi::sim
