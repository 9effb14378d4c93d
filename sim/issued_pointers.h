#pragma once
// The objects the simulated device handed out behind opaque system types
// (device information sets, preparsed HID data), so that a call can tell its
// own from the system's and pass the rest on.
#include <windows.h>

#include <set>

#include "platform/locks.h"

namespace orvi::sim {

class IssuedPointers {
 public:
  void Add(const void* p) {
    orvi::ExclusiveLock lock(m_lock);
    m_live.insert(p);
  }
  // False when `p` was not issued (or was taken back already).
  bool Remove(const void* p) {
    orvi::ExclusiveLock lock(m_lock);
    return m_live.erase(p) != 0;
  }
  bool Contains(const void* p) const {
    orvi::SharedLock lock(m_lock);
    return p && m_live.count(p) != 0;
  }

 private:
  mutable SRWLOCK m_lock = SRWLOCK_INIT;
  std::set<const void*> m_live;
};

}  // namespace orvi::sim
