#pragma once
// The owner of an open registry key, and reading a word from one.
#include <windows.h>

#include <cstdint>

#include "platform/unique_any.h"

namespace orvi {

// The value `name` under `key` read as a little-endian word, whatever its
// type, when it holds at most 4 bytes (a shorter one zero-extended); false,
// and `*value` untouched, when it is missing or longer. `*size` gets its
// length in bytes.
inline bool ReadRegistryDword(HKEY key, const char* name, uint32_t* value, DWORD* size = nullptr) {
  DWORD data = 0;
  DWORD length = sizeof data;
  if (::RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &length) != ERROR_SUCCESS)
    return false;
  *value = static_cast<uint32_t>(data);
  if (size) *size = length;
  return true;
}

// An open registry key, with the two ways of getting one.
class RegistryKey : public UniqueAny<HKEY, &::RegCloseKey> {
 public:
  using UniqueAny::UniqueAny;

  // Opens or creates `subKey` under `parent`; an empty key on failure, with the
  // error in `*result` when given.
  static RegistryKey Open(HKEY parent, const char* subKey, REGSAM access, LONG* result = nullptr) {
    RegistryKey key;
    LONG rc = ::RegOpenKeyExA(parent, subKey, 0, access, key.put());
    if (result) *result = rc;
    if (rc != ERROR_SUCCESS) (void)key.release();
    return key;
  }
  static RegistryKey Create(HKEY parent, const char* subKey, REGSAM access, LONG* result = nullptr) {
    RegistryKey key;
    LONG rc = ::RegCreateKeyExA(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key.put(),
                                nullptr);
    if (result) *result = rc;
    if (rc != ERROR_SUCCESS) (void)key.release();
    return key;
  }
};

}  // namespace orvi
