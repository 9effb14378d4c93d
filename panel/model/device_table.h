#pragma once
// The USB devices the panel accepts, and the tests of device paths and
// interface names against them.
#include <windows.h>

#include <array>
#include <cstdint>

namespace orvi::panel {

struct DeviceTableEntry {
  uint16_t wVid;
  uint16_t wPid;
  uint16_t wInterface;
};

// Up to 1024 entries; the first with vendor id 0 ends it.
inline constexpr size_t kMaxDeviceTableEntries = 1024;
using DeviceTable = std::array<DeviceTableEntry, kMaxDeviceTableEntries>;
// The product's: the high-speed device and its full-speed twin, interface 1.
const DeviceTable& ProductDeviceTable();

// Calls `visit` for each entry in order until it returns true; true then.
template <typename Visit>
bool ForEachDevice(const DeviceTable& table, Visit&& visit) {
  for (const DeviceTableEntry& entry : table) {
    if (entry.wVid == 0) break;
    if (visit(entry)) return true;
  }
  return false;
}

// S_OK when a KS device path ("...VID_xxxx&PID_xxxx&MI_xx...", any case,
// read up to 260 characters) names `vid` and `pid`, else E_FAIL.
HRESULT MatchDevicePath(const char* path, uint16_t vid, uint16_t pid);

// Whether a device-interface name holds "USB#VID_%04X&PID_%04X" of an entry
// of `table` (any case, read up to 260 characters).
bool IsOurDeviceInterface(const DeviceTable& table, const char* name);

}  // namespace orvi::panel
