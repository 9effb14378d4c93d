// The calling thread as Linux sees it under Wine: its id names its own
// scheduler statistics, and the classes the lab asks for reach it (when the
// session's scheduling helper serves, as every script's session does).
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/device_api.h"
#include "platform/unique_handle.h"
#include "sim/linux_thread.h"
#include "sim/thread_cpu.h"
#include "tests/support/wait_for.h"

namespace {

using namespace orvi::sim;
using orvi::test::WaitFor;

constexpr char kNormal[] = "SCHED_OTHER nice 0";

uint64_t OwnThreadTimesNs() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  auto ns = [](const FILETIME& t) { return ((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) * 100; };
  return ns(kernel) + ns(user);
}

TEST(LinuxThread, TheIdNamesTheCallingThreadsOwnStatistics) {
  const uint32_t tid = LinuxThreadId();
  ASSERT_NE(tid, 0u) << "not under Wine on Linux";
  uint32_t other = 0;
  std::thread([&] { other = LinuxThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, tid);
  EXPECT_EQ(LinuxPolicyOf(tid), LinuxPolicyOf(LinuxThreadId())) << "the same thread twice";

  // Spin until Wine's own thread times (read from this thread's Linux
  // statistics, in 10 ms ticks) show 300 ms on a CPU: the statistics the
  // handle reads must have seen the same, not another thread's (Wine opens
  // files in its server, so "/proc/thread-self" would be the server's).
  orvi::UniqueHandle schedstat(OpenOwnSchedstat());
  ASSERT_TRUE(schedstat);
  const uint64_t fromStats = SchedstatNanoseconds(schedstat.get());
  const uint64_t fromTimes = OwnThreadTimesNs();
  const ULONGLONG started = GetTickCount64();
  volatile uint64_t spin = 0;
  while (OwnThreadTimesNs() - fromTimes < 300'000'000) {
    ASSERT_LT(GetTickCount64() - started, 30000u) << "this thread got no 300 ms of CPU in 30 s";
    for (int i = 0; i < 100000; ++i) spin = spin + 1;
  }
  const double stats = static_cast<double>(SchedstatNanoseconds(schedstat.get()) - fromStats) / 1e6;
  const double times = static_cast<double>(OwnThreadTimesNs() - fromTimes) / 1e6;
  EXPECT_NEAR(stats, times, 40.0) << "ms on a CPU: scheduler statistics " << stats << ", thread times " << times;
}

// What the session's helper gives a time-critical thread (scripts/lib/env.sh).
const char* TimeCriticalPolicy() {
  const char* policy = std::getenv("ORVI_SCHED_TIME_CRITICAL");
  return LinuxClassesServed() && policy && *policy ? policy : nullptr;
}

TEST(LinuxThread, ATimeCriticalThreadGetsItsClassAndANormalOneGivesItBack) {
  const char* expected = TimeCriticalPolicy();
  if (!expected) GTEST_SKIP() << "no scheduling helper serves this session";
  const uint32_t tid = LinuxThreadId();
  ASSERT_EQ(LinuxPolicyOf(tid), kNormal);
  ASSERT_TRUE(dev::SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_TIME_CRITICAL);
  EXPECT_TRUE(WaitFor([&] { return LinuxPolicyOf(tid) == expected; }, 5000)) << LinuxPolicyOf(tid);
  ASSERT_TRUE(dev::SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
  EXPECT_TRUE(WaitFor([&] { return LinuxPolicyOf(tid) == kNormal; }, 5000)) << LinuxPolicyOf(tid);
}

struct Seen {
  const char* expected;
  std::string policy;
  int priority;
};

// Waits until it has the class `Seen::expected` names, then says what it has.
DWORD WINAPI ReportOwnClass(void* parameter) {
  auto* s = static_cast<Seen*>(parameter);
  const uint32_t tid = LinuxThreadId();
  WaitFor([&] { return LinuxPolicyOf(tid) == s->expected; }, 5000);
  s->policy = LinuxPolicyOf(tid);
  s->priority = GetThreadPriority(GetCurrentThread());
  return 0;
}

// As the driver starts its threads: created suspended, the priority set from
// the creating thread, then resumed. The thread takes its class as it starts.
TEST(LinuxThread, AThreadMadeTimeCriticalBeforeItRunsTakesItsClassAsItStarts) {
  const char* expected = TimeCriticalPolicy();
  if (!expected) GTEST_SKIP() << "no scheduling helper serves this session";
  Seen seen{expected, {}, 0};
  orvi::UniqueHandle thread(CreateThread(nullptr, 0, &ReportOwnClass, &seen, CREATE_SUSPENDED, nullptr));
  ASSERT_TRUE(thread);
  ASSERT_TRUE(dev::SetThreadPriority(thread.get(), THREAD_PRIORITY_TIME_CRITICAL));
  ResumeThread(thread.get());
  ASSERT_EQ(WaitForSingleObject(thread.get(), 10000), WAIT_OBJECT_0);
  EXPECT_EQ(seen.policy, expected);
  EXPECT_EQ(seen.priority, THREAD_PRIORITY_TIME_CRITICAL);
}

}  // namespace
