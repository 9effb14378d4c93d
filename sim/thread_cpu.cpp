#include "sim/thread_cpu.h"

#include <cstdio>
#include <cstdlib>

#include "sim/linux_thread.h"

namespace orvi::sim {

HANDLE OpenOwnSchedstat() {
  // Not "/proc/thread-self": Wine's server opens the file, and would read its own.
  const uint32_t tid = LinuxThreadId();
  if (tid == 0) return INVALID_HANDLE_VALUE;
  char path[48];
  std::snprintf(path, sizeof path, "Z:\\proc\\%lu\\schedstat", static_cast<unsigned long>(tid));
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

uint64_t SchedstatNanoseconds(HANDLE schedstat) {
  if (schedstat == INVALID_HANDLE_VALUE || !schedstat) return 0;
  // "<on cpu ns> <waiting ns> <timeslices>", read from the start each time.
  char text[96];
  DWORD got = 0;
  OVERLAPPED atStart{};
  if (!ReadFile(schedstat, text, sizeof text - 1, &got, &atStart)) return 0;
  text[got] = '\0';
  return std::strtoull(text, nullptr, 10);
}

}  // namespace orvi::sim
