#pragma once
// A GUID as the registry and device paths write it: {xxxxxxxx-xxxx-...}.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace orvi {

// Device-interface paths write GUIDs in lower case; the registry's CLSIDs in
// upper case.
enum class HexCase { kLower, kUpper };

inline std::string GuidText(const GUID& g, HexCase hexCase) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  std::string s = text;
  if (hexCase == HexCase::kUpper) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return s;
}

}  // namespace orvi
