/*
 * Turns files renamed into a directory into scheduling changes on threads. Serve sets up an
 * inotify watch, goes through the files already present, then sleeps in poll until a name arrives,
 * the stop descriptor becomes readable or the directory goes. Both paths pass names through one
 * filter to HandleRequest, which reads and removes the file, checks it against the thread's owner
 * and calls Apply. The watch must exist before the listing starts, or a file renamed in between
 * would be missed; one seen twice is simply gone the second time.
 */
#include "tools/sched/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace orvi::sched {
namespace {

constexpr std::string_view kSuffix = ".req";

bool IsRequestName(std::string_view name) {
  // The strict size test comes first, so the subtraction cannot wrap, and it also turns away a
  // bare ".req". "a.req" has 5 characters, and its last 4 match.
  return name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

// A descriptor closed when it goes out of scope.
struct Fd {
  // A negative value means nothing to close, so the result of a failed open can be stored here
  // directly. Do not copy an Fd: both copies would close the same descriptor.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

std::string ReadComm(const std::string& path) {
  Fd f{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return "?";
  char text[64];
  const ssize_t got = read(f.fd, text, sizeof text - 1);
  if (got <= 0) return "?";
  // The kernel ends comm with a newline, which would otherwise break the log line in two.
  size_t n = static_cast<size_t>(got);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\0')) --n;
  return std::string(text, n);
}

// "asiohost.exe thread 4242 (asiohost.exe)": the process and thread as ps names them.
std::string NameThread(pid_t tid) {
  const std::string task = "/proc/" + std::to_string(tid);
  std::string process = "?";
  Fd status{open((task + "/status").c_str(), O_RDONLY | O_CLOEXEC)};
  if (status.fd >= 0) {
    char text[512];
    const ssize_t got = read(status.fd, text, sizeof text - 1);
    if (got > 0) {
      text[got] = '\0';
      // The leading newline in the pattern ties the match to the start of a line. It is 6
      // characters long, so tgid + 6 lies just past the colon, and strtol skips the tab before the
      // number.
      if (const char* tgid = std::strstr(text, "\nTgid:")) {
        const long leader = std::strtol(tgid + 6, nullptr, 10);
        if (leader > 0) process = ReadComm("/proc/" + std::to_string(leader) + "/comm");
      }
    }
  }
  return process + " thread " + std::to_string(tid) + " (" + ReadComm(task + "/comm") + ")";
}

}  // namespace

std::string HandleRequest(const std::string& dir, const char* name, const Allowance& allowance) {
  const std::string prefix = std::string("request ") + name + ": ";
  const std::string path = dir + "/" + name;
  std::string text;
  struct stat file {};
  {
    // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a named pipe without a
    // writer from hanging the server here.
    Fd f{open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (f.fd < 0) {
      // Gone: the listing at the start and the watch both saw it, and it was served.
      if (errno == ENOENT) return {};
      const int error = errno;
      unlink(path.c_str());
      return prefix + "refused: " + std::strerror(error);
    }
    // Removed before any check, so a refused request does not stay behind to be read again at the
    // next start. The open descriptor still gives access to the contents.
    unlink(path.c_str());
    if (fstat(f.fd, &file) != 0 || !S_ISREG(file.st_mode)) return prefix + "refused: not a regular file";
    if (file.st_size > static_cast<off_t>(kMaxRequestBytes)) return prefix + "refused: too long";
    // One byte more than the limit: if the file grew after fstat, the read returns 65 bytes and
    // ParseRequest refuses it rather than taking a cut-off text.
    char buffer[kMaxRequestBytes + 1];
    const ssize_t got = read(f.fd, buffer, sizeof buffer);
    if (got < 0) return prefix + "refused: " + std::strerror(errno);
    text.assign(buffer, static_cast<size_t>(got));
  }
  std::string error;
  const auto request = ParseRequest(text, &error);
  if (!request) return prefix + "refused: " + error;
  struct stat thread {};
  if (stat(("/proc/" + std::to_string(request->tid)).c_str(), &thread) != 0)
    return prefix + "refused: no thread " + std::to_string(request->tid);
  // Whoever may write the spool names only threads of their own user.
  if (thread.st_uid != file.st_uid) return prefix + "refused: thread " + std::to_string(request->tid) + " is another user's";
  const Policy policy = PolicyFor(request->cls, allowance);
  const std::string who = NameThread(request->tid);
  const std::string failed = Apply(request->tid, policy);
  if (!failed.empty()) return who + ": " + std::string(ClassName(request->cls)) + " not applied: " + failed;
  return who + ": " + std::string(ClassName(request->cls)) + " -> " + Describe(policy);
}

bool Serve(const std::string& dir, const Allowance& allowance, int stopFd, std::FILE* log) {
  // The directory is named, not held open: a held directory would never
  // report its own removal.
  Fd watch{inotify_init1(IN_CLOEXEC | IN_NONBLOCK)};
  // Only renames into the directory are watched, so a file created or written in place under a
  // ".req" name raises no event.
  if (watch.fd < 0 ||
      inotify_add_watch(watch.fd, dir.c_str(), IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    std::fprintf(log, "orvisched: cannot watch %s: %s\n", dir.c_str(), std::strerror(errno));
    return false;
  }
  auto handle = [&](const char* name) {
    if (!IsRequestName(name)) return;
    const std::string line = HandleRequest(dir, name, allowance);
    if (line.empty()) return;
    std::fprintf(log, "orvisched: %s\n", line.c_str());
    std::fflush(log);
  };
  // Requests written before the watch began.
  if (DIR* listing = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(listing)) handle(entry->d_name);
    closedir(listing);
  }
  alignas(inotify_event) char events[4096];
  for (;;) {
    pollfd waits[2] = {{watch.fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // A negative stopFd is left out of the poll, and then only the directory's end or a poll error
    // ends the loop.
    if (poll(waits, stopFd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Stopping goes before reading events: requests not yet handled stay in the directory for the
    // next start's listing.
    if (stopFd >= 0 && waits[1].revents != 0) return true;
    const ssize_t got = read(watch.fd, events, sizeof events);
    if (got <= 0) continue;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      // Records vary in length: e->len counts the name with its padding, and is 0 for an event on
      // the directory itself.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) return true;
      if (e->len > 0) handle(e->name);
    }
  }
}

}  // namespace orvi::sched
