#pragma once
// Running another program of the test bed and collecting what it prints. The
// other architecture's lab build tree is the "peer" tree: a 64-bit test starts
// 32-bit programs from it and the other way round.
#include <windows.h>

#include <string>

namespace orvi::test {

struct ProgramResult {
  DWORD exitCode = 0;
  std::string output;  // standard output and error, trailing line ends removed
};

// How long RunProgram lets a program run: well inside the test's watchdog.
inline constexpr ULONGLONG kProgramTimeoutMs = 30000;

// Runs `commandLine` (waits at most kProgramTimeoutMs). False when it could not
// be started, or did not end in time: then it is ended, and the output says so.
bool RunProgram(const std::string& commandLine, ProgramResult& result);

// The Windows path of `relative` (e.g. "tools\\orvilab.exe") in the peer tree;
// empty when no peer tree is configured.
std::string PeerPath(const char* relative);

inline constexpr int kOwnBits = static_cast<int>(sizeof(void*) * 8);
inline constexpr int kPeerBits = kOwnBits == 64 ? 32 : 64;

// The Windows path of `relative` in the lab tree of the `bits` architecture
// (this program's own, or the peer); empty when that tree is not configured.
std::string TreePath(int bits, const char* relative);

}  // namespace orvi::test
