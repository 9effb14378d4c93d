#include "sim/device_notify.h"

#include <dbt.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/device_api.h"
#include "platform/unique_any.h"
#include "sim/device_tree.h"
#include "sim/issued_pointers.h"
#include "sim/lab_state.h"

namespace orvi::sim {
namespace {

constexpr LONG kReady = 1;
// Window handle, service handle or callback: the kind of recipient.
constexpr DWORD kRecipientKind = 0x3;
constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);

// What a handle from dev::RegisterDeviceNotificationA stands for.
struct Registration {
  uint32_t slot;
  LONG state;  // the slot's value while it is this registration's
  // Win32's own registration of the window; empty where it refused.
  orvi::UniqueAny<HDEVNOTIFY, &::UnregisterDeviceNotification> system;
};

IssuedPointers& Issued() {
  static IssuedPointers issued;
  return issued;
}

// A window handle has 32 significant bits; 64-bit processes sign-extend them.
HWND WindowOf(LONG value) { return reinterpret_cast<HWND>(static_cast<LONG_PTR>(value)); }
LONG ValueOf(HWND window) { return static_cast<LONG>(reinterpret_cast<LONG_PTR>(window)); }

// A window that asks for USB device interfaces (or for every interface class).
bool ForUsbDevices(HANDLE recipient, const void* filter, DWORD flags) {
  if ((flags & kRecipientKind) != DEVICE_NOTIFY_WINDOW_HANDLE || !filter) return false;
  if (!IsWindow(static_cast<HWND>(recipient))) return false;
  const auto* header = static_cast<const DEV_BROADCAST_HDR*>(filter);
  if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || header->dbch_size < kNameOffset) return false;
  if (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) return true;
  return IsEqualGUID(static_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(filter)->dbcc_classguid,
                     kUsbDeviceInterface);
}

bool Claim(LabBlock* b, HWND window, Registration& r) {
  LONG ticket = 0;
  while (ticket == 0) ticket = InterlockedIncrement(&b->notifyTickets) & 0x3FFFFFFF;
  const LONG filling = ticket << 1;
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  for (uint32_t i = 0; i < kNotifySlots; ++i) {
    NotifySlot& s = b->notify[i];
    if (InterlockedCompareExchange(&s.state, filling, 0) != 0) continue;
    InterlockedExchange(&s.window, ValueOf(window));
    InterlockedExchange(&s.processId, static_cast<LONG>(processId));
    InterlockedExchange(&s.state, filling | kReady);
    r.slot = i;
    r.state = filling | kReady;
    return true;
  }
  return false;
}

// Frees the slot if it still holds the registration `state` (a sweep may have
// freed it, and another registration taken it, meanwhile).
void Free(LabBlock* b, uint32_t slot, LONG state) { InterlockedCompareExchange(&b->notify[slot].state, 0, state); }

struct Recorded {
  uint32_t slot;
  LONG state;
  HWND window;
  DWORD processId;
};

// The slots ready now. Any process writes them: a slot is taken only when its
// state is the same before and after its fields were read.
std::vector<Recorded> Snapshot(LabBlock* b) {
  std::vector<Recorded> out;
  for (uint32_t i = 0; i < kNotifySlots; ++i) {
    NotifySlot& s = b->notify[i];
    const LONG state = InterlockedCompareExchange(&s.state, 0, 0);
    if (!(state & kReady)) continue;
    const LONG window = InterlockedCompareExchange(&s.window, 0, 0);
    const LONG processId = InterlockedCompareExchange(&s.processId, 0, 0);
    if (InterlockedCompareExchange(&s.state, 0, 0) != state) continue;
    out.push_back({i, state, WindowOf(window), static_cast<DWORD>(processId)});
  }
  return out;
}

// Destroyed, or its handle now names another process's window.
bool Gone(const Recorded& r) {
  DWORD processId = 0;
  return !IsWindow(r.window) || !GetWindowThreadProcessId(r.window, &processId) || processId != r.processId;
}

// A table full of windows that are gone (a panel ended without unregistering,
// again and again) makes room.
void Sweep(LabBlock* b) {
  for (const Recorded& r : Snapshot(b))
    if (Gone(r)) Free(b, r.slot, r.state);
}

}  // namespace

std::string UsbDevicePath(uint16_t vendorId, uint16_t productId, unsigned port) {
  char path[128];
  std::snprintf(path, sizeof path, "\\\\?\\USB#VID_%04X&PID_%04X#5&2c4b8b1e&0&%u#%s", vendorId, productId, port,
                GuidText(kUsbDeviceInterface).c_str());
  return path;
}

int SendUsbDeviceChange(WPARAM event, const std::string& path) {
  LabBlock* b = Lab::Block();
  if (!b || path.size() >= MAX_PATH) return 0;
  const size_t size = kNameOffset + path.size() + 1;
  int delivered = 0;
  for (const Recorded& r : Snapshot(b)) {
    if (Gone(r)) {
      Free(b, r.slot, r.state);
      continue;
    }
    // A copy per window: a window of this process reads the sender's memory.
    auto buffer = std::make_unique<char[]>(size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)
                                               ? sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)
                                               : size);
    auto* message = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(buffer.get());
    message->dbcc_size = static_cast<DWORD>(size);
    message->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    message->dbcc_classguid = kUsbDeviceInterface;
    std::memcpy(message->dbcc_name, path.c_str(), path.size() + 1);
    DWORD_PTR result = 0;
    if (SendMessageTimeoutA(r.window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(message), SMTO_ABORTIFHUNG,
                            kNotifyTimeoutMs, &result)) {
      ++delivered;
      continue;
    }
    // A window of this process that did not answer in time still gets the
    // message when its thread comes back, with this very pointer (only
    // another process's window gets a copy): the buffer stays for good.
    if (r.processId == GetCurrentProcessId() && IsWindow(r.window)) buffer.release();
  }
  return delivered;
}

std::vector<HWND> NotifyWindows() {
  std::vector<HWND> windows;
  if (LabBlock* b = Lab::Block())
    for (const Recorded& r : Snapshot(b)) windows.push_back(r.window);
  return windows;
}

}  // namespace orvi::sim

namespace dev {

// Win32 gets every registration, so that the system's own notifications reach
// the window as well; the lab records those for USB devices besides.
HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags) {
  orvi::sim::LabBlock* b = orvi::sim::Lab::Block();
  if (!b || !orvi::sim::ForUsbDevices(recipient, filter, flags))
    return ::RegisterDeviceNotificationA(recipient, filter, flags);
  auto window = static_cast<HWND>(recipient);
  auto r = std::make_unique<orvi::sim::Registration>();
  if (!orvi::sim::Claim(b, window, *r)) {
    orvi::sim::Sweep(b);
    if (!orvi::sim::Claim(b, window, *r)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  r->system.reset(::RegisterDeviceNotificationA(recipient, filter, flags));
  orvi::sim::Issued().Add(r.get());
  return r.release();
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  if (!orvi::sim::Issued().Remove(handle)) return ::UnregisterDeviceNotification(handle);
  std::unique_ptr<orvi::sim::Registration> r(static_cast<orvi::sim::Registration*>(handle));
  if (orvi::sim::LabBlock* b = orvi::sim::Lab::Block()) orvi::sim::Free(b, r->slot, r->state);
  return TRUE;
}

}  // namespace dev
