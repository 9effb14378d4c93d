#pragma once
// Runs a program of the build as a child process (POSIX), with its standard
// output and error captured, the way a user's shell would.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace orvi::test {

struct ProgramResult {
  int exitCode = -1;  // -1 when it did not end by itself (killed at the limit, or by a signal)
  std::string out, err;
  std::chrono::milliseconds elapsed{};
};

class RunningProgram {
 public:
  RunningProgram(const std::string& path, const std::vector<std::string>& args);
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  // Kills the child when it still runs.
  ~RunningProgram();

  // Reads its output until its standard error holds `text`; false when it
  // did not within `limit` (or the program ended first).
  bool WaitForError(std::string_view text, std::chrono::milliseconds limit);
  // Reads the rest of its output and waits for it to end; kills it after `limit`.
  ProgramResult Finish(std::chrono::milliseconds limit);

 private:
  // Reads what is ready within `ms`; false when both streams are closed.
  bool Pump(int ms);

  pid_t m_pid = -1;
  int m_out = -1, m_err = -1;
  std::string m_outText, m_errText;
  std::chrono::steady_clock::time_point m_start;
};

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace orvi::test
