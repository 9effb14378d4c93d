#pragma once
// What this process holds, counted the ways Wine answers: its open handles,
// its threads and its committed private memory. Tests compare them before and
// after work that must give everything back.
#include <windows.h>

#include <cstddef>
#include <map>
#include <string>

namespace orvi::test {

// The handles this process holds, found by asking each small value (Wine
// answers GetProcessHandleCount with 0).
size_t OpenHandles();
// The same handles by the type of object they open ("Event", "Thread", ...),
// so that a test whose count differs can say what the difference is.
using HandleTypes = std::map<std::string, size_t>;
HandleTypes OpenHandlesByType();
// "+2 Event, -1 Key": what `after` holds beyond `before`; empty when equal.
std::string HandleDifference(const HandleTypes& before, const HandleTypes& after);
// The threads of this process.
size_t ThreadCount();
// Committed private memory of this process, region by region (Wine reports no
// PrivateUsage).
SIZE_T PrivateBytes();

}  // namespace orvi::test
