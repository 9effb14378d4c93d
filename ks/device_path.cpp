/*
 * Extracts the vendor and product ids from a device path by searching an uppercased,
 * length-limited copy for fixed markers. The outputs are written only after both ids and the
 * interface marker are found, so a failed call leaves them untouched.
 */
#include "ks/device_path.h"

#include <cctype>
#include <cstring>
#include <string>

namespace orvi {
namespace {

constexpr size_t kMaxPath = 260;

// Four hexadecimal digits right after `key`, if `key` occurs in `text`.
bool ReadHexId(const std::string& text, const char* key, uint16_t* value) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return false;
  const size_t start = at + std::strlen(key);
  // A path cut off inside the digits is refused here, before the loop indexes them.
  if (text.size() < start + 4) return false;
  unsigned id = 0;
  for (size_t i = start; i < start + 4; ++i) {
    const char c = text[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // Letters are already uppercase, so 'A' gives 10; "1A2B" builds up as 1, 26, 418, 6699.
    id = id * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A' + 10);
  }
  *value = static_cast<uint16_t>(id);
  return true;
}

}  // namespace

bool ReadDevicePathIds(const char* path, uint16_t* vid, uint16_t* pid) {
  if (!path || !vid || !pid) return false;
  std::string upper(path, strnlen(path, kMaxPath));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  uint16_t v = 0, p = 0;
  if (!ReadHexId(upper, "VID_", &v) || !ReadHexId(upper, "PID_", &p) || upper.find("MI_") == std::string::npos)
    return false;
  *vid = v;
  *pid = p;
  return true;
}

}  // namespace orvi
