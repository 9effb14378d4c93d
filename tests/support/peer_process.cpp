/*
 * Runs a child program with its output and error joined on one pipe, and builds paths into the two
 * build trees. RunProgram does it all on the calling thread, alternating a short wait on the
 * process with a drain of the pipe, so that a child printing more than the pipe holds is not
 * blocked until the deadline. TreePath passes every width but its own to PeerPath.
 */
#include "tests/support/peer_process.h"

#include <cstdio>

#include "platform/unique_handle.h"

namespace orvi::test {

bool RunProgram(const std::string& commandLine, ProgramResult& result) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return false;
  UniqueHandle reader(readEnd);
  UniqueHandle writer(writeEnd);
  // `sa` made both ends inheritable; this takes the read end back, so the child gets no copy of
  // it.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  std::string command = commandLine;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return false;
  UniqueHandle process(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  writer.reset();

  // The pipe is read while the program runs and drained once it has ended,
  // never read to its end: a process the program started (Wine starts some of
  // its own services that way) may hold the write end open long after.
  result.output.clear();
  char buffer[512];
  auto drain = [&] {
    DWORD available = 0;
    // ReadFile would block on an empty pipe, so it is called only when the peek reports waiting
    // bytes.
    while (PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      DWORD n = 0;
      if (!ReadFile(reader.get(), buffer, available < sizeof buffer ? available : sizeof buffer, &n, nullptr) || n == 0)
        break;
      result.output.append(buffer, n);
    }
  };
  const ULONGLONG deadline = GetTickCount64() + kProgramTimeoutMs;
  bool ended = false;
  while (!ended) {
    // Waiting before draining matters: once the end is seen, one more drain still collects the
    // program's last output.
    ended = WaitForSingleObject(process.get(), 10) == WAIT_OBJECT_0;
    drain();
    if (!ended && GetTickCount64() > deadline) {
      TerminateProcess(process.get(), 0xDEAD);
      WaitForSingleObject(process.get(), 5000);
      result.output += "\n[" + commandLine + " did not end within " + std::to_string(kProgramTimeoutMs / 1000) +
                       " s: ended]";
      std::fprintf(stderr, "%s\n", result.output.c_str());
      return false;
    }
  }
  GetExitCodeProcess(process.get(), &result.exitCode);
  while (!result.output.empty() && (result.output.back() == '\n' || result.output.back() == '\r'))
    result.output.pop_back();
  return true;
}

// In a 64-bit build, 64 gives the own tree and 32 the peer's, which may be empty.
std::string TreePath(int bits, const char* relative) {
  if (bits != kOwnBits) return PeerPath(relative);
  return std::string(ORVI_OWN_TREE) + "\\" + relative;
}

std::string PeerPath(const char* relative) {
  std::string tree = ORVI_PEER_TREE;
  if (tree.empty()) return {};
  return tree + "\\" + relative;
}

}  // namespace orvi::test
