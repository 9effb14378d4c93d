/*
 * Runs deferred work on one dedicated thread, earliest due time first. At() pushes an item onto a
 * heap and wakes the thread; Run() sleeps until the front item is due, removes it and calls it.
 * Callers and the thread share the heap and the order counter, and touch them only under the lock.
 */
#include "sim/timed_queue.h"

#include <mmsystem.h>

#include <algorithm>
#include <vector>

#include "platform/entry_barrier.h"
#include "platform/locks.h"
#include "platform/unique_handle.h"
#include "sim/linux_thread.h"

namespace orvi::sim {

int64_t NowMicroseconds() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // Whole seconds and the remainder are scaled apart so that the product with 1000000 doesn't
  // overflow on large counts. At 10 MHz, 25000000 ticks give 2000000 + 500000.
  return now.QuadPart / frequency * 1000000 + now.QuadPart % frequency * 1000000 / frequency;
}

struct TimedQueue::Impl {
  struct Item {
    int64_t due;
    uint64_t order;
    std::function<void()> work;
  };
  // Min-heap on (due, order).
  static bool Later(const Item& a, const Item& b) {
    // The standard heap keeps its greatest element in front, so comparing by "later" puts the
    // earliest there. Of two items due at 500 with orders 3 and 4, 3 runs first.
    return a.due != b.due ? a.due > b.due : a.order > b.order;
  }
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  std::vector<Item> heap;
  uint64_t nextOrder = 0;
};

TimedQueue& TimedQueue::Instance() {
  // Never destroyed: its thread may still run while the process exits.
  static TimedQueue* instance = new TimedQueue();
  return *instance;
}

TimedQueue::TimedQueue() : m_impl(new Impl) {
  // m_impl is already set when the thread starts using it. Closing the handle here doesn't end the
  // thread.
  orvi::UniqueHandle thread(CreateThread(nullptr, 0, &TimedQueue::ThreadMain, this, 0, nullptr));
  if (thread) SetThreadPriority(thread.get(), THREAD_PRIORITY_TIME_CRITICAL);
}

void TimedQueue::At(int64_t dueMicroseconds, std::function<void()> work) {
  {
    orvi::ExclusiveLock lock(m_impl->lock);
    m_impl->heap.push_back({dueMicroseconds, m_impl->nextOrder++, std::move(work)});
    std::push_heap(m_impl->heap.begin(), m_impl->heap.end(), &Impl::Later);
  }
  WakeConditionVariable(&m_impl->changed);
}

DWORD WINAPI TimedQueue::ThreadMain(void* self) {
  return orvi::Barrier(
      "the timed queue's thread",
      [self]() -> DWORD {
        const orvi::UniqueTimerPeriod period = orvi::RaiseTimerPeriod(1);
        RequestLinuxClass(LinuxClass::kDevice);
        static_cast<TimedQueue*>(self)->Run();
        return 0;
      },
      DWORD{1});
}

void TimedQueue::Run() {
  orvi::ExclusiveLock lock(m_impl->lock);
  for (;;) {
    if (m_impl->heap.empty()) {
      SleepConditionVariableSRW(&m_impl->changed, &m_impl->lock, INFINITE, 0);
      continue;
    }
    // Read again after every wake: At() may have put an earlier item in front, or the wake may be
    // spurious.
    int64_t wait = m_impl->heap.front().due - NowMicroseconds();
    if (wait > 0) {
      // Millisecond waits, rounded up: work runs up to about a millisecond
      // late, as a device's does on its USB frames, and the thread never spins.
      DWORD ms = static_cast<DWORD>((wait + 999) / 1000);
      SleepConditionVariableSRW(&m_impl->changed, &m_impl->lock, ms, 0);
      continue;
    }
    std::pop_heap(m_impl->heap.begin(), m_impl->heap.end(), &Impl::Later);
    Impl::Item item = std::move(m_impl->heap.back());
    m_impl->heap.pop_back();
    // SRW locks aren't recursive: work that calls At() would deadlock if the lock were still held.
    lock.unlock();
    item.work();
    lock.lock();
  }
}

}  // namespace orvi::sim
