#pragma once
// The lab driver DLL registered with regsvr32 under the real product name, as
// an installer registers it, and the device plugged: where the tests of the
// built DLL with real hosts and the real panel start.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "sim/lab_state.h"
#include "tests/support/peer_process.h"

namespace orvi::test {

// The tests start from a user who has no settings of the product: a demo run
// in the same prefix may have left some, which unregistering keeps while the
// other architecture's driver is still registered.
inline void ForgetProductSettings() {
  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\ASIO\\" ORVI_PRODUCT);
}

inline void RegisterLabDriverAndPlug() {
  ForgetProductSettings();
  sim::Lab::Reset();
  ProgramResult r;
  const std::string command = std::string("C:\\windows\\system32\\regsvr32.exe /s \"") + ORVI_DRIVER_DLL + "\"";
  ASSERT_TRUE(RunProgram(command, r)) << command;
  ASSERT_EQ(r.exitCode, 0u) << r.output;
  std::string error;
  ASSERT_TRUE(sim::Lab::Plug("{}", error)) << error;
}

}  // namespace orvi::test
