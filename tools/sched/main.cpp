// orvisched: the lab's scheduling helper (docs/lab.md). Wine 8 gives a
// Windows thread's priority no Linux meaning, so a time-critical thread of
// the lab runs like a compiler. The scripts start the wineserver through
// `orvisched exec server` and serve the lab threads' requests with
// `orvisched serve`; `orvisched probe` says what this machine allows.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/sched/spool.h"
#include "tools/sched/thread_class.h"

namespace {

using namespace orvi::sched;

// The reason is added only on the niceness branch, because Probe returns it empty when real time
// is granted.
std::string AllowanceText(const Allowance& a) {
  if (a.realtime) return "real-time";
  return "niceness " + std::to_string(a.niceness) + ": " + a.reason;
}

// Changes this process first and then replaces it, so the command starts in the class: a
// scheduling policy and a niceness both survive exec. Whether the command's own children keep the
// class depends on the class's reset-on-fork flag. A class that cannot be applied is only a
// warning, and the command still runs.
int Exec(ThreadClass cls, std::vector<std::string>& command) {
  const Allowance allowance = Probe();
  const std::string failed = Apply(0, PolicyFor(cls, allowance));
  if (!failed.empty()) std::fprintf(stderr, "orvisched: %s stays as it was: %s\n", command[0].c_str(), failed.c_str());
  // execvp wants a null-terminated array of mutable char pointers. They point into the strings of
  // `command`, which must therefore stay unchanged until the call.
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  // Reached only when execvp failed, since on success it does not return. 127 is the status shells
  // give for a command that cannot be found.
  std::fprintf(stderr, "orvisched: cannot run %s: %s\n", argv[0], std::strerror(errno));
  return 127;
}

int ServeUntilSignalled(const std::string& dir) {
  const Allowance allowance = Probe();
  // This helper must keep up on a busy machine too; it only ever waits.
  const Policy own = PolicyFor(ThreadClass::kServer, allowance);
  const std::string failed = Apply(0, own);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Both signals are blocked before the descriptor is made. Unblocked, they would take their
  // default action and end the process instead of making stopFd readable in Serve's poll.
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  const int stopFd = signalfd(-1, &stop, SFD_CLOEXEC);
  // For the helper itself the line shows the policy read back from /proc when Apply succeeded, and
  // the error text otherwise; the other classes are shown as PolicyFor would grant them.
  std::printf("orvisched: serving %s (%s); time-critical %s, device %s, server %s; this helper %s\n", dir.c_str(),
              AllowanceText(allowance).c_str(),
              Describe(PolicyFor(ThreadClass::kTimeCritical, allowance)).c_str(),
              Describe(PolicyFor(ThreadClass::kDevice, allowance)).c_str(), Describe(own).c_str(),
              failed.empty() ? CurrentPolicy(0).c_str() : failed.c_str());
  // When stdout is a file or a pipe it is fully buffered, so without the flush this line would not
  // show up while Serve waits.
  std::fflush(stdout);
  return Serve(dir, allowance, stopFd, stdout) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The lab's scheduling helper: gives the threads Windows would run time-critical, the simulated "
               "device's clock and the wineserver a Linux real-time class (or the best niceness allowed).",
               "orvisched"};
  app.require_subcommand(1);
  CLI::App* probe = app.add_subcommand("probe", "print what this machine allows: \"real-time\" or \"niceness N: why\"");
  std::string className;
  CLI::App* policy = app.add_subcommand("policy", "print the policy CLASS gets on this machine, e.g. \"SCHED_FIFO 10\"");
  policy->add_option("class", className, "normal, time-critical, server or device")->required();
  std::vector<std::string> command;
  CLI::App* exec = app.add_subcommand("exec", "run COMMAND in CLASS (normal, time-critical, server, device)");
  exec->add_option("class", className, "normal, time-critical, server or device")->required();
  exec->add_option("command", command, "the command and its arguments")->required();
  std::string dir;
  CLI::App* serve = app.add_subcommand("serve", "apply the requests left in DIR until SIGTERM or SIGINT");
  serve->add_option("dir", dir, "the request directory")->required()->check(CLI::ExistingDirectory);
  CLI11_PARSE(app, argc, argv);

  if (probe->parsed()) {
    std::printf("%s\n", AllowanceText(Probe()).c_str());
    return 0;
  }
  const auto cls = ParseClass(className);
  // Only exec and policy take a class, so an unparsed one is no error for serve. Past this check
  // `*cls` may be read in those two branches.
  if ((exec->parsed() || policy->parsed()) && !cls) {
    std::fprintf(stderr, "orvisched: no class %s (normal, time-critical, server, device)\n", className.c_str());
    return 2;
  }
  if (policy->parsed()) {
    std::printf("%s\n", Describe(PolicyFor(*cls, Probe())).c_str());
    return 0;
  }
  if (exec->parsed()) return Exec(*cls, command);
  return ServeUntilSignalled(dir);
}
