/*
 * Decides which Linux scheduling policy a thread class gets on this machine and applies it. Probe
 * finds out by trial what the caller may use, PolicyFor combines that Allowance with the class's
 * row in kClasses, and Apply hands the resulting Policy to the kernel. ParseRequest turns a spool
 * file's text into a thread id and a class for the same path. The table is the one shared source
 * for names, priorities and fork behaviour, and it is constant.
 */
#include "tools/sched/thread_class.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "platform/linux_stat.h"

namespace orvi::sched {
namespace {

struct ClassRow {
  ThreadClass cls;
  std::string_view name;
  int fifoPriority;  // 0: stays SCHED_OTHER
  bool resetOnFork;
};
// The device above the server above the threads that wait on both: the clock
// is hardware, and every wake-up of a streaming thread comes through the
// server. The server keeps its class across fork, since `wineserver -p`
// forks into the background; the others' children start normal. All stay
// below the kernel's own real-time threads (50 and up).
constexpr ClassRow kClasses[] = {
    {ThreadClass::kNormal, "normal", 0, false},
    {ThreadClass::kTimeCritical, "time-critical", 10, true},
    {ThreadClass::kServer, "server", 11, false},
    {ThreadClass::kDevice, "device", 12, true},
};

const ClassRow& Row(ThreadClass c) {
  for (const ClassRow& r : kClasses) {
    if (r.cls == c) return r;
  }
  // A value without a row is treated as normal, so the normal row has to stay first in the table.
  return kClasses[0];
}

// Call it straight after the failed call, before anything else can overwrite errno.
std::string ErrnoText(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

// Returns at most the first 1024 bytes, and an empty string when the file cannot be opened. Probe
// then takes its "cannot be read" branch.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buffer[1024];
  in.read(buffer, sizeof buffer);
  text.assign(buffer, static_cast<size_t>(in.gcount()));
  return text;
}

}  // namespace

std::optional<ThreadClass> ParseClass(std::string_view name) {
  for (const ClassRow& r : kClasses) {
    if (r.name == name) return r.cls;
  }
  return std::nullopt;
}

std::string_view ClassName(ThreadClass c) { return Row(c).name; }

Allowance Probe() {
  Allowance a;
  const std::string runtime = ReadSmallFile("/proc/sys/kernel/sched_rt_runtime_us");
  long long us = 0;
  // from_chars stops at the line end, so "950000\n" gives 950000; only a text with no leading
  // number, or one out of range, counts as unreadable.
  const auto [end, ec] = std::from_chars(runtime.data(), runtime.data() + runtime.size(), us);
  if (ec != std::errc() || end == runtime.data()) {
    a.reason = "the kernel's real-time throttling cannot be read (/proc/sys/kernel/sched_rt_runtime_us)";
  } else if (us < 0) {
    a.reason = "the kernel's real-time throttling is off (sched_rt_runtime_us -1)";
  } else {
    int oldPolicy = sched_getscheduler(0);
    sched_param old{};
    sched_getparam(0, &old);
    sched_param fifo{};
    fifo.sched_priority = 1;
    // The only sure test is to ask for the class. Priority 1 is the lowest of SCHED_FIFO, and the
    // old policy is put back at once.
    if (sched_setscheduler(0, SCHED_FIFO, &fifo) == 0) {
      sched_setscheduler(0, oldPolicy, &old);
      a.realtime = true;
      return a;
    }
    a.reason = "the real-time class is refused (" + ErrnoText("sched_setscheduler") + ")";
  }
  // The best niceness the caller may take: root or CAP_SYS_NICE any, others
  // down to 20 - RLIMIT_NICE.
  const int old = getpriority(PRIO_PROCESS, 0);
  // Goes from the most favourable value upwards, so the first one accepted is the best. With
  // RLIMIT_NICE at 30, -20 to -11 are refused and -10 is taken. If none is accepted, the current
  // niceness is reported.
  for (int n = -20; n < old; ++n) {
    if (setpriority(PRIO_PROCESS, 0, n) == 0) {
      a.niceness = n;
      setpriority(PRIO_PROCESS, 0, old);  // back up is always allowed
      return a;
    }
  }
  a.niceness = old;
  return a;
}

Policy PolicyFor(ThreadClass c, const Allowance& allowance) {
  const ClassRow& r = Row(c);
  Policy p;
  // Normal ignores the allowance and keeps Policy's defaults, SCHED_OTHER at niceness 0.
  if (r.fifoPriority == 0) return p;
  if (allowance.realtime) {
    p.policy = SCHED_FIFO;
    p.priority = r.fifoPriority;
    p.resetOnFork = r.resetOnFork;
  } else {
    // Without real time the server, device and time-critical classes all get the same niceness, so
    // their order among each other is lost.
    p.niceness = allowance.niceness;
  }
  return p;
}

std::string Describe(const Policy& p) {
  if (p.policy == SCHED_FIFO) return "SCHED_FIFO " + std::to_string(p.priority);
  if (p.policy == SCHED_RR) return "SCHED_RR " + std::to_string(p.priority);
  return "SCHED_OTHER nice " + std::to_string(p.niceness);
}

std::string Apply(pid_t tid, const Policy& p) {
  sched_param param{};
  param.sched_priority = p.priority;
  // The flag travels in the policy argument: time-critical under real time becomes SCHED_FIFO |
  // SCHED_RESET_ON_FORK with priority 10.
  const int policy = p.policy | (p.resetOnFork ? SCHED_RESET_ON_FORK : 0);
  if (sched_setscheduler(tid, policy, &param) != 0) return ErrnoText("sched_setscheduler");
  // Niceness has no effect under SCHED_FIFO, so it is set only for SCHED_OTHER. If this second
  // call fails, the policy change before it stays in force.
  if (p.policy == SCHED_OTHER && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), p.niceness) != 0)
    return ErrnoText("setpriority");
  return {};
}

std::string CurrentPolicy(pid_t tid) {
  // The path under /proc needs a real number, so 0 is first resolved to the calling thread's id.
  if (tid == 0) tid = static_cast<pid_t>(syscall(SYS_gettid));
  return PolicyFromStat(ReadSmallFile("/proc/" + std::to_string(tid) + "/stat"));
}

std::optional<Request> ParseRequest(std::string_view text, std::string* error) {
  auto fail = [error](std::string why) -> std::optional<Request> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (text.size() > kMaxRequestBytes) return fail("longer than " + std::to_string(kMaxRequestBytes) + " bytes");
  // Just one line end is dropped; a carriage return or trailing space stays in the class name and
  // makes it unknown.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return fail("not \"<thread id> <class>\"");
  Request r;
  const std::string_view id = text.substr(0, space);
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), r.tid);
  // The whole word must be digits, so "42x" is refused. So is 0, which Apply would take as the
  // calling thread, the helper itself.
  if (ec != std::errc() || end != id.data() + id.size() || r.tid <= 0) return fail("no thread id");
  const std::string_view name = text.substr(space + 1);
  const auto cls = ParseClass(name);
  // "4242 time-critical" passes, while "4242 server" is refused although ParseClass knows the
  // name.
  if (!cls || *cls == ThreadClass::kServer) return fail("no class a thread may ask for");
  r.cls = *cls;
  return r;
}

}  // namespace orvi::sched
