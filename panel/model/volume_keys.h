#pragma once
// The device's two volume keys, pressed as its own keys press them: the key's
// press report, a hold of kHoldMs, the release report. The reports are
// written from a worker thread of this object's, so the caller never waits
// for the device or the hold. Presses are taken in order, one at a time;
// none is lost while fewer than kMaxWaiting wait.
//
// The owner window is told of each key going down and coming up:
// WMU_VOLUME_KEY (wParam: 1 for Volume +, 0 for Volume -; lParam: the press's
// ticket, or kKeyDown while the key goes down).
#include <windows.h>

#include <cstdint>
#include <deque>
#include <thread>

#include "platform/locks.h"

namespace orvi::panel {

class VolumeKeys {
 public:
  static constexpr DWORD kHoldMs = 800;
  static constexpr size_t kMaxWaiting = 16;
  static constexpr LPARAM kKeyDown = -1;

  explicit VolumeKeys(HWND owner);
  // A key held at this moment is released first; presses still waiting are
  // dropped.
  ~VolumeKeys();
  VolumeKeys(const VolumeKeys&) = delete;
  VolumeKeys& operator=(const VolumeKeys&) = delete;

  // Queues a press of the key of the device with these ids. `ticket` (not
  // kKeyDown) comes back when the key is up again. False, nothing queued,
  // when kMaxWaiting presses wait already.
  bool Press(bool up, uint16_t vid, uint16_t pid, LPARAM ticket);
  // Presses waiting or being held.
  size_t Pending() const;

 private:
  struct Queued {
    bool up;
    uint16_t vid, pid;
    LPARAM ticket;
  };
  void Run();
  void Hold(const Queued& press, ExclusiveLock& lock);

  HWND m_owner;
  // A slim lock and condition: unlike a winpthreads mutex, they make no
  // kernel object when two threads first meet on them.
  mutable SRWLOCK m_lock = SRWLOCK_INIT;
  CONDITION_VARIABLE m_changed = CONDITION_VARIABLE_INIT;
  std::deque<Queued> m_waiting;
  bool m_holding = false;
  bool m_ending = false;
  std::thread m_thread;
};

}  // namespace orvi::panel
