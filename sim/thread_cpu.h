#pragma once
// A thread's time on a CPU as Linux's scheduler counts it, read through the
// Linux file system as Wine programs see it (drive Z:): nanoseconds, fine
// enough for periods of a few milliseconds, which Wine's thread times
// (advancing in 10 ms steps) are not.
#include <windows.h>

#include <cstdint>

namespace orvi::sim {

// Opens the calling thread's scheduler statistics, by its Linux thread id:
// the handle keeps naming that thread whoever reads it later.
// INVALID_HANDLE_VALUE where there are none.
HANDLE OpenOwnSchedstat();

// The thread's time on a CPU so far, in nanoseconds; 0 when unreadable.
uint64_t SchedstatNanoseconds(HANDLE schedstat);

}  // namespace orvi::sim
