// wake_latency: how late a plain Linux thread wakes from a 1 ms sleep on this
// machine, with no Wine, no driver and no simulated device in the way; the
// floor under every timing orvibench measures. With --hogs N it first starts
// N busy processes, as orvibench's under-load search does.
//
//   wake_latency [--seconds S] [--hogs N] [--json]
//
// Exit codes: 0 done; 2 usage error; 1 the busy processes could not start.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include <CLI/CLI.hpp>

namespace {

int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

[[noreturn]] void Spin() {
  volatile uint64_t spin = 0;
  for (;;) spin = spin + 1;
}

// Starts `hogs` busy processes into `children`; false, with none left running,
// when one cannot start.
bool StartHogs(int hogs, std::vector<pid_t>& children) {
  for (int i = 0; i < hogs; ++i) {
    const pid_t pid = fork();
    if (pid == 0) Spin();
    if (pid < 0) {
      for (pid_t c : children) kill(c, SIGKILL);
      return false;
    }
    children.push_back(pid);
  }
  return true;
}

void StopHogs(const std::vector<pid_t>& children) {
  for (pid_t c : children) kill(c, SIGKILL);
  for (pid_t c : children) waitpid(c, nullptr, 0);
}

// Lateness of each wake beyond the millisecond asked for, in microseconds.
std::vector<int64_t> SleepAndWake(double seconds) {
  std::vector<int64_t> late;
  late.reserve(static_cast<size_t>(seconds * 1000) + 16);
  const int64_t end = NowNs() + static_cast<int64_t>(seconds * 1e9);
  while (NowNs() < end) {
    const int64_t before = NowNs();
    const timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
    late.push_back((NowNs() - before - 1000000) / 1000);
  }
  return late;
}

// One line of `late` (sorted): median, p99, worst, and the counts past 1, 2, 5 and 10 ms.
void Report(const std::vector<int64_t>& late, double seconds, int hogs, bool json) {
  auto over = [&](int64_t us) {
    return static_cast<long>(late.end() - std::upper_bound(late.begin(), late.end(), us));
  };
  const int64_t median = late[late.size() / 2];
  const int64_t p99 = late[std::min(late.size() - 1, late.size() * 99 / 100)];
  const int64_t worst = late.back();
  if (json) {
    std::printf(
        "{\"seconds\":%g,\"hogs\":%d,\"wakes\":%zu,\"late_us\":{\"median\":%lld,\"p99\":%lld,\"max\":%lld},"
        "\"late_over_us\":{\"1000\":%ld,\"2000\":%ld,\"5000\":%ld,\"10000\":%ld}}\n",
        seconds, hogs, late.size(), static_cast<long long>(median), static_cast<long long>(p99),
        static_cast<long long>(worst), over(1000), over(2000), over(5000), over(10000));
  } else {
    std::printf(
        "%zu wakes from 1 ms sleeps in %g s, %d busy processes: late by median %lld us, p99 %lld us, max %lld us; "
        "later than 1 ms: %ld, 2 ms: %ld, 5 ms: %ld, 10 ms: %ld\n",
        late.size(), seconds, hogs, static_cast<long long>(median), static_cast<long long>(p99),
        static_cast<long long>(worst), over(1000), over(2000), over(5000), over(10000));
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"How late a plain thread wakes from a 1 ms sleep on this machine"};
  double seconds = 60;
  int hogs = 0;
  bool json = false;
  app.add_option("--seconds", seconds, "how long to sleep and wake, in seconds")
      ->check(CLI::Range(0.1, 3600.0))
      ->capture_default_str();
  app.add_option("--hogs", hogs, "busy processes running meanwhile")->check(CLI::Range(0, 16))->capture_default_str();
  app.add_flag("--json", json, "one line of JSON instead of text");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  std::vector<pid_t> children;
  if (!StartHogs(hogs, children)) {
    std::fprintf(stderr, "wake_latency: cannot start a busy process\n");
    return 1;
  }
  if (hogs > 0) sleep(1);  // let them get going
  std::vector<int64_t> late = SleepAndWake(seconds);
  StopHogs(children);
  std::sort(late.begin(), late.end());
  Report(late, seconds, hogs, json);
  return 0;
}
