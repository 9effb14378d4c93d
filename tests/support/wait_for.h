#pragma once
// Waiting for something another thread or process does, within a bound.
#include <windows.h>

#include <functional>

namespace orvi::test {

// Polls `done` every 5 ms; false when it is still not true after `ms`.
inline bool WaitFor(const std::function<bool()>& done, DWORD ms) {
  for (DWORD waited = 0; !done(); waited += 5) {
    if (waited >= ms) return false;
    Sleep(5);
  }
  return true;
}

}  // namespace orvi::test
