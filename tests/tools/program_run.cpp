/*
 * Starts a program with its standard output and error each on a pipe, and gathers both texts until
 * it ends or a time limit passes. The constructor starts the child and keeps the read ends; Pump
 * moves what is ready into the two texts, and both WaitForError and Finish are loops around it.
 * WaitForError may come before Finish and loses nothing, as the texts only grow. Finish reaps the
 * child and clears m_pid, which tells the destructor that there is nothing left to kill.
 */
#include "tests/tools/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace orvi::test {

RunningProgram::RunningProgram(const std::string& path, const std::vector<std::string>& args)
    : m_start(std::chrono::steady_clock::now()) {
  int out[2], err[2];
  // The child must not inherit the pipes' own descriptors; the copies that adddup2 makes as 1 and
  // 2 lack the flag and stay open.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int spawned = ::posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent's write ends are closed next. While one was open, the reads would never see the end
  // of the stream.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  m_out = out[0];
  m_err = err[0];
  // posix_spawn returns its error instead of setting errno.
  if (spawned != 0) {
    m_pid = -1;
    throw std::runtime_error("cannot start " + path);
  }
}

RunningProgram::~RunningProgram() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  if (m_out >= 0) ::close(m_out);
  if (m_err >= 0) ::close(m_err);
}

bool RunningProgram::Pump(int ms) {
  // poll passes over negative descriptors, so a stream already closed may stay in the array.
  pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
  int open = 0;
  for (pollfd& p : fds) {
    if (p.fd >= 0) ++open;
  }
  if (open == 0) return false;
  // A signal is no end of output: true makes the caller try again with the time it has left.
  if (::poll(fds, 2, ms) < 0) return errno == EINTR;
  std::string* texts[2] = {&m_outText, &m_errText};
  int* ends[2] = {&m_out, &m_err};
  for (int i = 0; i < 2; ++i) {
    // A hang-up still leads to a read, as the pipe may hold output written before the child ended.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
    if (got > 0) {
      texts[i]->append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      ::close(*ends[i]);
      *ends[i] = -1;
    }
  }
  return true;
}

bool RunningProgram::WaitForError(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (m_errText.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Pump also returns true when nothing came, so the time left is worked out anew each round.
    if (left.count() <= 0 || !Pump(static_cast<int>(left.count()))) return false;
  }
  return true;
}

ProgramResult RunningProgram::Finish(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ProgramResult result;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(m_pid, SIGKILL);
      break;
    }
    if (!Pump(static_cast<int>(left.count()))) break;
  }
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  // The process number is free for reuse once reaped, and the destructor must not signal it.
  m_pid = -1;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = m_outText;
  result.err = m_errText;
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
  return result;
}

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit) {
  return RunningProgram(path, args).Finish(limit);
}

}  // namespace orvi::test
