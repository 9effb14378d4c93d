/*
 * Hands out the slots of a table in the lab's shared block, with the slot's index as the ticket. A
 * slot counts only while its generation is the one asked for and its process still runs, so slots
 * left by a killed process or an earlier plug need no clearing. The public functions hold HoldLock
 * around the whole check and change.
 */
#include "sim/pin_holds.h"

#include "sim/lab_state.h"

namespace orvi::sim {
namespace {

bool ProcessAlive(LONG processId) {
  if (static_cast<DWORD>(processId) == GetCurrentProcessId()) return true;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(processId));
  if (!process) return false;
  // A process object can outlive its process; the wait times out only while the process still
  // runs.
  const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return alive;
}

bool Held(const PinHold& hold, LONG generation) {
  return hold.processId != 0 && hold.generation == generation && ProcessAlive(hold.processId);
}

// The slots are read and written under one lock of the lab's, held for a
// few reads only. A process that ended inside it (killed) leaves it to the
// next one that finds its holder gone.
class HoldLock {
 public:
  // Not re-entrant: a thread that takes it twice waits forever, its own process being alive.
  explicit HoldLock(LabBlock& b) : m_b(b) {
    const LONG me = static_cast<LONG>(GetCurrentProcessId());
    for (unsigned spins = 1;; ++spins) {
      const LONG holder = InterlockedCompareExchange(&m_b.pinHoldLock, me, 0);
      if (holder == 0) return;
      // The exchange expects the dead holder's id, so of several waiters only one takes over.
      if (spins % 1024 == 0 && !ProcessAlive(holder) &&
          InterlockedCompareExchange(&m_b.pinHoldLock, me, holder) == holder)
        return;
      Sleep(spins % 64 == 0 ? 1 : 0);
    }
  }
  ~HoldLock() { InterlockedExchange(&m_b.pinHoldLock, 0); }
  HoldLock(const HoldLock&) = delete;
  HoldLock& operator=(const HoldLock&) = delete;

 private:
  LabBlock& m_b;
};

ULONG Count(const LabBlock& b, LONG generation, ULONG pinId) {
  ULONG n = 0;
  for (const PinHold& hold : b.pinHolds) {
    if (static_cast<ULONG>(hold.pinId) == pinId && Held(hold, generation)) ++n;
  }
  return n;
}

}  // namespace

int AcquirePinInstance(LONG generation, ULONG pinId, ULONG possible) {
  LabBlock* b = Lab::Block();
  if (!b) return -1;
  HoldLock lock(*b);
  // With one possible and one held, 1 >= 1 refuses.
  if (Count(*b, generation, pinId) >= possible) return -1;
  for (int i = 0; i < static_cast<int>(kPinHoldSlots); ++i) {
    PinHold& hold = b->pinHolds[i];
    if (Held(hold, generation)) continue;
    hold.generation = generation;
    hold.pinId = static_cast<LONG>(pinId);
    hold.processId = static_cast<LONG>(GetCurrentProcessId());
    return i;
  }
  return -1;
}

void ReleasePinInstance(int ticket, LONG generation) {
  LabBlock* b = Lab::Block();
  if (!b || ticket < 0 || ticket >= static_cast<int>(kPinHoldSlots)) return;
  HoldLock lock(*b);
  PinHold& hold = b->pinHolds[ticket];
  // After a replug the slot may hold a newer instance, which must stay.
  if (hold.generation == generation && static_cast<DWORD>(hold.processId) == GetCurrentProcessId())
    hold.processId = 0;
}

ULONG HeldPinInstances(LONG generation, ULONG pinId) {
  LabBlock* b = Lab::Block();
  if (!b) return 0;
  HoldLock lock(*b);
  return Count(*b, generation, pinId);
}

}  // namespace orvi::sim
