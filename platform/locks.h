#pragma once
// Lock guards: a lock taken is released when the guard goes, or earlier by
// unlock() where the code calls out without it. And the owner of a critical
// section, which is initialized and deleted with it.
#include <windows.h>

namespace orvi {

template <typename Lock, auto Acquire, auto Release>
class [[nodiscard]] LockGuard {
 public:
  explicit LockGuard(Lock& lock) : m_lock(&lock) { Acquire(m_lock); }
  ~LockGuard() { unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

  void lock() {
    if (m_held) return;
    Acquire(m_lock);
    m_held = true;
  }
  void unlock() {
    if (!m_held) return;
    m_held = false;
    Release(m_lock);
  }

 private:
  Lock* m_lock;
  bool m_held = true;
};

using ExclusiveLock = LockGuard<SRWLOCK, &::AcquireSRWLockExclusive, &::ReleaseSRWLockExclusive>;
using SharedLock = LockGuard<SRWLOCK, &::AcquireSRWLockShared, &::ReleaseSRWLockShared>;

class CriticalSection {
 public:
  CriticalSection() { ::InitializeCriticalSection(&m_section); }
  ~CriticalSection() { ::DeleteCriticalSection(&m_section); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  static void Enter(CriticalSection* s) { ::EnterCriticalSection(&s->m_section); }
  static void Leave(CriticalSection* s) { ::LeaveCriticalSection(&s->m_section); }

 private:
  CRITICAL_SECTION m_section;
};

using CriticalSectionLock = LockGuard<CriticalSection, &CriticalSection::Enter, &CriticalSection::Leave>;

}  // namespace orvi
