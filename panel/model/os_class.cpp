#include "panel/model/os_class.h"

namespace orvi::panel {

namespace {

constexpr WORD kAmd64 = 9;  // PROCESSOR_ARCHITECTURE_AMD64
constexpr WORD kIa64 = 6;   // PROCESSOR_ARCHITECTURE_IA64

// GetNativeSystemInfo where the system has it (looked up by name), else
// GetSystemInfo.
WORD NativeArchitecture() {
  SYSTEM_INFO info{};
  using NativeInfo = void(WINAPI*)(LPSYSTEM_INFO);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto native = kernel ? reinterpret_cast<NativeInfo>(
                             reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetNativeSystemInfo")))
                       : nullptr;
  if (native) {
    native(&info);
  } else {
    GetSystemInfo(&info);
  }
  return info.wProcessorArchitecture;
}

}  // namespace

HRESULT GetOsClass(uint32_t* osClass, uint32_t* native32) {
  if (!osClass || !native32) return E_FAIL;
  OSVERSIONINFOEXA version{};
  version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version))) return E_FAIL;
#pragma GCC diagnostic pop
  if (version.dwPlatformId != VER_PLATFORM_WIN32_NT || version.dwMajorVersion < 5) return E_FAIL;
  const WORD architecture = NativeArchitecture();
  const bool workstation = version.wProductType == VER_NT_WORKSTATION;
  const DWORD major = version.dwMajorVersion;
  const DWORD minor = version.dwMinorVersion;
  uint32_t cls = 7;
  if (major == 5) {
    if (minor == 1) {
      cls = 0;
    } else if (minor == 2) {
      cls = workstation && architecture == kAmd64 ? 0 : 1;
    }
    *native32 = 1;
  } else {
    if (major == 6 && minor == 0) {
      cls = workstation ? 2 : 3;
    } else if (major == 6 && minor == 1) {
      cls = workstation ? 4 : 5;
    } else if (major == 6 && minor == 2) {
      cls = workstation ? 6 : 5;
    }
    *native32 = architecture == kAmd64 || architecture == kIa64 ? 0 : 1;
  }
  *osClass = cls;
  return S_OK;
}

bool IsVistaClass(uint32_t osClass) { return osClass >= 2 && osClass <= 6; }

}  // namespace orvi::panel
