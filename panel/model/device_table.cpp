/*
 * Keeps one table of accepted USB ids, built on first use, and tests names against ids in two
 * ways. MatchDevicePath has the path parsed into numbers and compares them, while
 * IsOurDeviceInterface formats each entry as text and searches the name for it.
 */
#include "panel/model/device_table.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/device_ids.h"
#include "ks/device_path.h"

namespace orvi::panel {
namespace {

constexpr size_t kMaxPath = 260;

std::string UpperCopy(const char* text) {
  std::string upper = text ? std::string(text, strnlen(text, kMaxPath)) : std::string();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

DeviceTable MakeProductTable() {
  // The braces zero the entries not set below, and the zero vendor id at index 2 ends the walk of
  // ForEachDevice.
  DeviceTable table{};
  table[0] = {kOrviVendorId, kHighSpeedProductId, kAudioInterfaceNumber};
  table[1] = {kOrviVendorId, kFullSpeedProductId, kAudioInterfaceNumber};
  return table;
}

}  // namespace

const DeviceTable& ProductDeviceTable() {
  static const DeviceTable table = MakeProductTable();
  return table;
}

HRESULT MatchDevicePath(const char* path, uint16_t vid, uint16_t pid) {
  uint16_t foundVid = 0;
  uint16_t foundPid = 0;
  if (!ReadDevicePathIds(path, &foundVid, &foundPid)) return E_FAIL;
  return foundVid == vid && foundPid == pid ? S_OK : E_FAIL;
}

bool IsOurDeviceInterface(const DeviceTable& table, const char* name) {
  // The key is printed with upper-case digits, 0x0a1b as "0A1B", so the name must be upper-cased
  // before the search.
  const std::string upper = UpperCopy(name);
  return ForEachDevice(table, [&](const DeviceTableEntry& entry) {
    char key[32];
    std::snprintf(key, sizeof key, "USB#VID_%04X&PID_%04X", entry.wVid, entry.wPid);
    return upper.find(key) != std::string::npos;
  });
}

}  // namespace orvi::panel
