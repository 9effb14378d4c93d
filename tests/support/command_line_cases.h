#pragma once
// Command lines a tool must refuse or answer, run as a user's shell runs them:
// the exit code and a part of what the tool printed.
#include <span>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/peer_process.h"

namespace orvi::test {

struct CommandLineCase {
  const char* label;
  std::string args;
  DWORD exitCode;
  std::string says;  // a part of the output
};

inline void ExpectCommandLines(const std::string& program, std::span<const CommandLineCase> cases) {
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(c.label);
    ProgramResult r;
    ASSERT_TRUE(RunProgram("\"" + program + "\" " + c.args, r)) << c.args;
    std::erase(r.output, '\r');
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.output;
    EXPECT_THAT(r.output, testing::HasSubstr(c.says)) << c.args;
  }
}

}  // namespace orvi::test
