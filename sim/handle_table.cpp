/*
 * Maps handle values to simulated device objects through one locked, process-wide table of 256
 * slots. AttachHandle fills a free slot, LookupHandle searches under the shared lock, and
 * DetachHandle empties the slot before closing anything. Lookups return a shared reference, so an
 * object found just before its handle is detached stays alive for the caller.
 */
#include "sim/handle_table.h"

#include <array>

#include "platform/locks.h"
#include "platform/unique_handle.h"

namespace orvi::sim {
namespace {

struct Slot {
  HANDLE handle = nullptr;
  std::shared_ptr<DeviceObject> object;
};

// A fixed table: lookups on the streaming path neither allocate nor search far.
struct Table {
  SRWLOCK lock = SRWLOCK_INIT;
  std::array<Slot, 256> slots;
};

Table& TheTable() {
  static Table table;
  return table;
}

}  // namespace

HANDLE AttachHandle(std::shared_ptr<DeviceObject> object) {
  orvi::UniqueHandle backing(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!backing) return nullptr;
  Table& t = TheTable();
  {
    orvi::ExclusiveLock lock(t.lock);
    for (Slot& s : t.slots) {
      if (!s.handle) {
        s.handle = backing.release();
        s.object = std::move(object);
        return s.handle;
      }
    }
  }
  // Closed before the error is set, since closing could change the last-error value.
  backing.reset();
  SetLastError(ERROR_TOO_MANY_OPEN_FILES);
  return nullptr;
}

std::shared_ptr<DeviceObject> LookupHandle(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
  Table& t = TheTable();
  std::shared_ptr<DeviceObject> found;
  orvi::SharedLock lock(t.lock);
  for (const Slot& s : t.slots) {
    if (s.handle == handle) {
      found = s.object;
      break;
    }
  }
  return found;
}

size_t OpenHandleCount() {
  Table& t = TheTable();
  size_t n = 0;
  orvi::SharedLock lock(t.lock);
  for (const Slot& s : t.slots) n += s.handle != nullptr;
  return n;
}

bool DetachHandle(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return false;
  Table& t = TheTable();
  std::shared_ptr<DeviceObject> object;
  {
    orvi::ExclusiveLock lock(t.lock);
    for (Slot& s : t.slots) {
      if (s.handle == handle) {
        object = std::move(s.object);
        s.handle = nullptr;
        break;
      }
    }
  }
  if (!object) return false;
  // Runs with the lock released, so OnClose may use the table. The slot is emptied before
  // CloseHandle because the system may reuse a closed value.
  object->OnClose();
  CloseHandle(handle);
  return true;
}

}  // namespace orvi::sim
