#pragma once
// The Windows version classes the control panel tells apart: which shared-mode
// audio interfaces exist (the Vista class), and which format properties a
// format change writes (class 6).
#include <windows.h>

#include <cstdint>

namespace orvi::panel {

// 0 XP (and Server 2003 x64 workstation), 1 Server 2003, 2/3 Vista /
// Server 2008, 4/5 7 / Server 2008 R2 (and Server 2012), 6 8, 7 anything else.
// `native32` is 0 on an AMD64 or IA64 processor, 1 otherwise (always 1 for
// 5.x versions). E_FAIL (and neither output touched) when the version cannot
// be read, is not an NT version, or is below 5.
HRESULT GetOsClass(uint32_t* osClass, uint32_t* native32);

// Classes 2 to 6: Windows Vista up to Windows 8.
bool IsVistaClass(uint32_t osClass);

}  // namespace orvi::panel
