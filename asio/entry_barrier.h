#pragma once
// The barrier at the driver's COM entries and thread procedures: whatever is
// thrown inside ends there and becomes the entry's result. (The IASIO methods
// have theirs in CAsioSample, which also keeps the error text.)
#include <windows.h>

#include <new>

namespace orvi {

// A COM entry: E_OUTOFMEMORY for std::bad_alloc, E_UNEXPECTED for anything
// else thrown.
template <typename Body>
HRESULT ComEntry(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// A thread procedure: exit code 0, or 1 when something was thrown.
template <typename Body>
DWORD ThreadEntry(Body&& body) noexcept {
  try {
    body();
    return 0;
  } catch (...) {
    return 1;
  }
}

}  // namespace orvi
