// orvisched, the lab's scheduling helper: its requests, the spool it serves
// and what it falls back to where the machine refuses the real-time class.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tools/sched/spool.h"
#include "tools/sched/thread_class.h"

namespace {

using namespace orvi::sched;
namespace fs = std::filesystem;

// A row with tid 0 expects a refusal and an error text. Zero can mark this because id zero is
// itself refused, so no accepted row could need it.
TEST(SchedRequest, OnlyAThreadIdAndAClassAThreadMayAskFor) {
  struct Row {
    const char* label;
    std::string text;
    pid_t tid;  // 0: refused
    ThreadClass cls;
  };
  const Row rows[] = {
      {"time-critical with a line end", "4242 time-critical\n", 4242, ThreadClass::kTimeCritical},
      {"device", "7 device", 7, ThreadClass::kDevice},
      {"normal", "1 normal\n", 1, ThreadClass::kNormal},
      {"empty", "", 0, {}},
      {"no class", "4242", 0, {}},
      {"no id", " normal", 0, {}},
      {"id not a number", "abc normal", 0, {}},
      {"negative id", "-5 normal", 0, {}},
      {"id zero", "0 time-critical", 0, {}},
      {"id out of range", "99999999999 normal", 0, {}},
      {"id with trailing text", "42x normal", 0, {}},
      {"the server's class", "4242 server", 0, {}},
      {"unknown class", "4242 realtime", 0, {}},
      {"two spaces", "4242  normal", 0, {}},
      {"two line ends", "4242 normal\n\n", 0, {}},
      {"longer than a request", "4242 normal" + std::string(kMaxRequestBytes, ' '), 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string error;
    const auto r = ParseRequest(row.text, &error);
    if (row.tid == 0) {
      EXPECT_FALSE(r);
      EXPECT_FALSE(error.empty());
    } else {
      // Has to be an ASSERT, since the next two lines dereference r. A failure here also ends the
      // loop, so later rows go unchecked.
      ASSERT_TRUE(r) << error;
      EXPECT_EQ(r->tid, row.tid);
      EXPECT_EQ(r->cls, row.cls);
    }
  }
}

// Polls about every millisecond for up to five seconds. The condition is tested before the
// deadline, so it runs at least once, and it should be cheap and free of side effects because it
// may run thousands of times.
bool WaitFor(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A spool directory served on a thread of the test, a thread to ask for, and
// the lines the server logged.
class SpoolTest : public testing::Test {
 protected:
  // The directory name carries the process id, so test processes running at once do not share a
  // spool. What an earlier run left under the same name is removed first.
  void SetUp() override {
    dir = fs::path(testing::TempDir()) / ("orvisched-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The same allowance goes to Serve and into Expected, so the tests compare against what this
    // machine grants and hold with or without the real-time class.
    allowance = Probe();
    ASSERT_EQ(pipe(stop), 0);
    log = open_memstream(&logText, &logSize);
    worker = std::thread([this] {
      // Requests name the kernel's thread id, which std::thread::id does not portably give, so the
      // worker reports its own.
      workerTid = static_cast<pid_t>(syscall(SYS_gettid));
      while (!quit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    // Tests put workerTid into request text straight away. Without this wait it could still be 0,
    // an id that ParseRequest refuses.
    ASSERT_TRUE(WaitFor([this] { return workerTid.load() != 0; }));
  }
  // The order matters: the server writes to log and watches stop[0], so it is joined before either
  // is closed. The buffer of open_memstream belongs to the caller and may be freed only after
  // fclose, which can still update logText.
  void TearDown() override {
    quit = true;
    worker.join();
    StopServer();
    std::fclose(log);
    std::free(logText);
    close(stop[0]);
    close(stop[1]);
    fs::remove_all(dir);
  }
  void StartServer() {
    server = std::thread([this] {
      // served is stored before ended, so a test that has seen ended become true can read the
      // result of Serve.
      served = Serve(dir.string(), allowance, stop[0], log);
      ended = true;
    });
  }
  void StopServer() {
    // Lets TearDown call this for a test that never started a server. A server that has already
    // returned is still joinable and is joined below.
    if (!server.joinable()) return;
    (void)!write(stop[1], "x", 1);
    server.join();
  }
  // Written under another name and renamed into place, as the lab's threads
  // write theirs.
  void Ask(const std::string& name, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file. Only then does the rename show the complete text under its final name, so the server
    // cannot read half a request.
    std::ofstream(dir / (name + ".tmp"), std::ios::binary) << text;
    fs::rename(dir / (name + ".tmp"), dir / name);
  }
  std::string Expected(ThreadClass cls) const { return Describe(PolicyFor(cls, allowance)); }
  bool WorkerIs(ThreadClass cls) {
    // The server applies a request on its own thread some time after Ask returns, so the policy is
    // polled rather than read once.
    return WaitFor([&] { return CurrentPolicy(workerTid) == Expected(cls); });
  }
  std::string Log() {
    // A memory stream brings logText and logSize up to date only on a flush or close; without this
    // the copy could miss recent lines.
    std::fflush(log);
    return std::string(logText, logSize);
  }

  fs::path dir;
  Allowance allowance;
  int stop[2] = {-1, -1};
  char* logText = nullptr;
  size_t logSize = 0;
  std::FILE* log = nullptr;
  std::thread server, worker;
  std::atomic<pid_t> workerTid{0};
  std::atomic<bool> quit{false};
  std::atomic<bool> served{false}, ended{false};
};

TEST_F(SpoolTest, ARequestGivesTheThreadItsClassAndNormalTakesItBack) {
  // One left before the server started is served too.
  Ask("a.req", std::to_string(workerTid) + " time-critical\n");
  StartServer();
  // Each class is awaited before the next request is written. Written together, a later request
  // could replace the class before the test had seen it.
  ASSERT_TRUE(WorkerIs(ThreadClass::kTimeCritical)) << CurrentPolicy(workerTid) << "\n" << Log();
  Ask("b.req", std::to_string(workerTid) + " device\n");
  ASSERT_TRUE(WorkerIs(ThreadClass::kDevice)) << CurrentPolicy(workerTid) << "\n" << Log();
  Ask("c.req", std::to_string(workerTid) + " normal\n");
  ASSERT_TRUE(WorkerIs(ThreadClass::kNormal)) << CurrentPolicy(workerTid) << "\n" << Log();
  // WorkerIs compares two texts made by the helper's own code; the literal pins down what normal
  // really means.
  EXPECT_EQ(CurrentPolicy(workerTid), "SCHED_OTHER nice 0");
  // The file may go only after the policy has changed, so an empty directory is awaited too.
  ASSERT_TRUE(WaitFor([&] { return fs::is_empty(dir); })) << "every request is removed once served";
  const std::string log = Log();
  EXPECT_NE(log.find("thread " + std::to_string(workerTid) + " ("), std::string::npos) << log;
  EXPECT_NE(log.find("time-critical -> " + Expected(ThreadClass::kTimeCritical)), std::string::npos) << log;
}

TEST_F(SpoolTest, BadRequestsAreRefusedRemovedAndChangeNothing) {
  const std::string tid = std::to_string(workerTid);
  // A link could name any file; it is not followed.
  const fs::path target = dir.parent_path() / ("orvisched-target-" + std::to_string(getpid()));
  std::ofstream(target) << tid << " time-critical";
  fs::create_symlink(target, dir / "link.req");
  StartServer();
  // The text before the padding is a well-formed request for a live thread, so length alone is
  // what makes this one wrong.
  Ask("long.req", tid + " time-critical" + std::string(kMaxRequestBytes, ' '));
  Ask("garbled.req", "time-critical " + tid);
  // Well formed, but the number is above the highest thread id Linux hands out (4194304), so no
  // such thread can exist.
  Ask("gone.req", "999999999 time-critical");
  Ask("server.req", tid + " server");
  // Not a request at all: left alone.
  Ask("notes.txt", tid + " time-critical");
  Ask("last.req", tid + " normal");
  const char* refused[] = {"long.req", "garbled.req", "gone.req", "server.req", "link.req"};
  // Waits for every refusal as well as the one good request, so the checks below do not depend on
  // the order in which the server takes the files.
  auto served = [&] {
    const std::string log = Log();
    for (const char* name : refused) {
      if (log.find(std::string("request ") + name + ": refused") == std::string::npos) return false;
    }
    return log.find("normal ->") != std::string::npos;
  };
  ASSERT_TRUE(WaitFor(served)) << Log();
  // symlink_status looks at the link itself, so link.req would count as present even if its target
  // were gone.
  for (const char* name : refused) EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_EQ(CurrentPolicy(workerTid), "SCHED_OTHER nice 0");
  fs::remove(target);
}

TEST_F(SpoolTest, TheServerEndsWhenItsDirectoryGoes) {
  StartServer();
  Ask("a.req", std::to_string(workerTid) + " normal");
  // Shows that the server is up and serving before its directory is taken away.
  ASSERT_TRUE(WaitFor([&] { return Log().find("normal ->") != std::string::npos; })) << Log();
  fs::remove_all(dir);
  ASSERT_TRUE(WaitFor([&] { return ended.load(); })) << "the server still runs";
  EXPECT_TRUE(served);
}

// Where the real-time class is refused (here: no CAP_SYS_NICE), the helper
// falls back to the best niceness the nice limit allows.
TEST(SchedProbe, WithoutTheRightToRealTimeTheBestNicenessAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "dropping the capability needs root";
  if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
  rlimit rtprio{}, nice{};
  ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &rtprio), 0);
  ASSERT_EQ(getrlimit(RLIMIT_NICE, &nice), 0);
  if (rtprio.rlim_cur != 0) GTEST_SKIP() << "RLIMIT_RTPRIO allows real time without the capability";
  // RLIMIT_NICE n allows niceness down to 20 - n; 0 allows no lower than now.
  const int now = getpriority(PRIO_PROCESS, 0);
  // With a current niceness of 0, a limit of 30 gives 20 - 30 = -10, and 40 gives -20, the lowest
  // there is. A limit of 10 gives 10, which is worse than now, so 0 stays.
  const int best = nice.rlim_cur == 0 ? now : std::min(now, std::max(-20, 20 - static_cast<int>(nice.rlim_cur)));
  // A program run by root regains capabilities at exec from its inheritable and bounding sets, so
  // CAP_SYS_NICE has to leave both.
  const std::string command =
      std::string("setpriv --bounding-set -sys_nice --inh-caps -sys_nice ") + ORVISCHED_PATH + " probe";
  std::FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[256] = "";
  const bool read = std::fgets(line, sizeof line, out) != nullptr;
  // Zero means that the probe exited normally with status 0: being refused the real-time class is
  // an answer, not a failure.
  EXPECT_EQ(pclose(out), 0);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(line), "niceness " + std::to_string(best) +
                                   ": the real-time class is refused (sched_setscheduler: Operation not permitted)\n");
}

}  // namespace
