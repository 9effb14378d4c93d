#pragma once
// The Linux scheduling classes of the lab's threads. Windows runs a
// time-critical thread ahead of every normal one; Wine 8 maps no Windows
// priority onto Linux, so the lab asks for the class itself (docs/lab.md).
// Linux only.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvi::sched {

enum class ThreadClass {
  kNormal,        // every other thread: SCHED_OTHER, niceness 0
  kTimeCritical,  // a thread Windows runs at THREAD_PRIORITY_TIME_CRITICAL
  kServer,        // the wineserver every wait passes through, and this helper
  kDevice,        // the simulated device's clock: hardware, which waits for no processor
};

std::optional<ThreadClass> ParseClass(std::string_view name);
std::string_view ClassName(ThreadClass c);

// What this machine allows: the real-time class, or the lowest niceness
// permitted instead (and why).
struct Allowance {
  bool realtime = false;
  int niceness = 0;
  std::string reason;
};
// Tries on the calling thread and leaves it as it was. Refuses real time
// where the kernel's real-time throttling is off: nothing of the lab may then
// take a processor for good.
Allowance Probe();

struct Policy {
  int policy = 0;  // SCHED_OTHER or SCHED_FIFO
  int priority = 0;
  int niceness = 0;
  bool resetOnFork = false;  // children start as normal threads
};
Policy PolicyFor(ThreadClass c, const Allowance& allowance);
// "SCHED_FIFO 10", "SCHED_OTHER nice -10".
std::string Describe(const Policy& p);

// Gives thread `tid` (0: the calling thread) the policy. Empty on success,
// else what failed.
std::string Apply(pid_t tid, const Policy& p);

// A thread's policy as /proc tells it ("SCHED_FIFO 10", "SCHED_OTHER nice 0");
// empty when the thread is gone.
std::string CurrentPolicy(pid_t tid);

// One request of the spool: "<tid> <class>" and an optional line end, where
// the class is one a Windows thread may ask for (not "server").
struct Request {
  pid_t tid = 0;
  ThreadClass cls = ThreadClass::kNormal;
};
inline constexpr size_t kMaxRequestBytes = 64;
std::optional<Request> ParseRequest(std::string_view text, std::string* error);

}  // namespace orvi::sched
