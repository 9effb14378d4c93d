// What the panel's version-dependent code does when Wine runs this program as
// another Windows version:
//   os_class_probe              "M.m workstation|server class C native32 N"
//                               (what it is told, and the class made of it)
//   os_class_probe find         FindEndpoints for the simulated device:
//                               "hr 0xHR render R capture C done D"
//   os_class_probe format B R   FindEndpoints, then SetRenderFormat(B, R):
//                               "hr 0xHR"
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "panel/model/endpoint_manager.h"
#include "panel/model/os_class.h"

namespace {

int Endpoints(int argc, char** argv) {
  orvi::panel::CEndpointManager manager(nullptr);
  BOOL render = FALSE, capture = FALSE, done = FALSE;
  HRESULT hr = manager.FindEndpoints(0x3F57, 0x7171, 1, &render, &capture, &done);
  if (std::strcmp(argv[1], "find") == 0) {
    std::printf("hr 0x%08lx render %d capture %d done %d\n", static_cast<unsigned long>(hr), render, capture, done);
    return 0;
  }
  if (std::strcmp(argv[1], "format") == 0 && argc == 4) {
    hr = manager.SetRenderFormat(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)),
                                 static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    std::printf("hr 0x%08lx\n", static_cast<unsigned long>(hr));
    return 0;
  }
  std::printf("usage: os_class_probe [find | format BITS RATE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) return Endpoints(argc, argv);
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
