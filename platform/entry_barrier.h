#pragma once
// The barrier at every entry the system calls into (window and dialog
// procedures, thread procedures): nothing thrown inside crosses back into
// Windows, which cannot unwind our frames; the entry gives its neutral result
// instead.
#include <windows.h>

#include <cstdio>
#include <new>
#include <type_traits>

namespace orvi {

// Runs `body` and returns its result. When it throws, says so on the debugger
// output, naming `entry`, and returns `neutral`: a value, or a function giving
// the value, that means "nothing done" to the caller (FALSE, 0, what
// DefWindowProc returns, a thread's failure exit code).
template <typename Body, typename Neutral>
auto Barrier(const char* entry, Body&& body, Neutral&& neutral) noexcept -> std::invoke_result_t<Body> {
  try {
    return body();
  } catch (...) {
    char text[160];
    std::snprintf(text, sizeof text, "OrviQ: an exception reached %s\n", entry);
    ::OutputDebugStringA(text);
  }
  if constexpr (std::is_invocable_v<Neutral>) {
    return neutral();
  } else {
    return neutral;
  }
}

// A COM entry: E_OUTOFMEMORY when memory ran out, E_UNEXPECTED for anything
// else thrown.
template <typename Body>
HRESULT ComEntry(const char* entry, Body&& body) noexcept {
  const auto guarded = [&]() -> HRESULT {
    try {
      return body();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  };
  return Barrier(entry, guarded, E_UNEXPECTED);
}

// A thread procedure: exit code 0, or 1 when something was thrown.
template <typename Body>
DWORD ThreadEntry(const char* entry, Body&& body) noexcept {
  return Barrier(entry, [&]() -> DWORD { return body(), 0; }, DWORD{1});
}

}  // namespace orvi
