// Prints what this process is told of its Windows version and the class the
// panel makes of it, for the tests that run it as another Windows version:
// "M.m workstation|server class C native32 N" (or "... failed 0xHR").
#include <windows.h>

#include <cstdio>

#include "panel/os_class.h"

int main() {
  OSVERSIONINFOEXA version{};
  version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version));
#pragma GCC diagnostic pop
  std::printf("%lu.%lu %s ", version.dwMajorVersion, version.dwMinorVersion,
              version.wProductType == VER_NT_WORKSTATION ? "workstation" : "server");
  uint32_t osClass = 99;
  uint32_t native32 = 99;
  const HRESULT hr = orvi::panel::GetOsClass(&osClass, &native32);
  if (FAILED(hr)) {
    std::printf("failed 0x%08lx\n", static_cast<unsigned long>(hr));
    return 1;
  }
  std::printf("class %u native32 %u\n", osClass, native32);
  return 0;
}
