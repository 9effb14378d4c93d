#pragma once
// The calling thread as Linux sees it under Wine, and the scheduling class the
// lab asks for it. Windows runs a time-critical thread ahead of every normal
// one; Wine 8 gives a Windows priority no Linux meaning, so the lab's
// time-critical threads would run like a compiler. The lab's scheduling
// helper (tools/sched, started by the scripts) applies the Linux class a
// thread asks for here (docs/lab.md).
#include <cstdint>
#include <string>

namespace orvi::sim {

// The calling thread's Linux thread id under Wine on Linux; 0 elsewhere.
// Wine opens files in its server, so "/proc/thread-self" names the server's
// thread, never the caller's.
uint32_t LinuxThreadId();

enum class LinuxClass {
  kNormal,        // as every thread
  kTimeCritical,  // a thread Windows runs at THREAD_PRIORITY_TIME_CRITICAL
  kDevice,        // the simulated device's clock: hardware waits for no processor
};

// Whether a helper serves this session: %ORVI_SCHED_DIR% names the directory
// it takes requests in.
bool LinuxClassesServed();

// Asks the helper for the calling thread's class. False when nothing serves
// the session or the request could not be left; the helper applies it a
// moment later.
bool RequestLinuxClass(LinuxClass c);

// Thread `tid`'s Linux scheduling policy ("SCHED_FIFO 10", "SCHED_OTHER nice
// 0"); empty when it cannot be read.
std::string LinuxPolicyOf(uint32_t tid);

}  // namespace orvi::sim
