// orvipanel's command line: what it refuses, and with which words, before it
// looks for a panel; and that with no panel running it says so.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/command_line_cases.h"

namespace {

TEST(OrvipanelProgramTest, WrongCommandLinesExitWithTwoNamingWhatIsWrong) {
  const orvi::test::CommandLineCase kCases[] = {
      {"no command", "", 2, "orvipanel: A subcommand is required"},
      {"unknown command", "press 1054", 2, "press"},
      {"unknown option", "text 1059 --colour red", 2, "--colour"},
      {"extra word", "text 1059 1060", 2, "not expected: 1060"},
      {"no control id", "text", 2, "ID is required"},
      {"control id 0", "command 0", 2, "ID: 0 is out of range: 1 to 65535"},
      {"control id too big", "post 0x10000", 2, "ID: 0x10000 is out of range: 1 to 65535"},
      {"control id a word", "page-text volume", 2, "ID: volume is not a whole number"},
      {"select without an index", "select 1025", 2, "INDEX is required"},
      {"index too big", "select 1025 1001", 2, "INDEX: 1001 is out of range: 0 to 1000"},
      {"no time to wait", "wait 0", 2, "SECONDS: 0 is out of range: above 0 up to 3600"},
      {"product without a value", "text 1059 --product", 2, "--product: 1 required ID missing"},
      {"help", "--help", 0, "Exit codes: 0 done, 1 no panel runs or it did not answer in time, 2 usage error."},
      {"a command's help", "select --help", 0, "INDEX"},
      // Options after the command, in hex, and no panel of that product runs.
      {"no such panel", "command 0x8050 --product OrviTest0", 1, "does not run"},
      {"not up in time", "wait 0.2 --window \"No such window\"", 1, "\"No such window\" did not come up within 0.2 s"},
  };
  orvi::test::ExpectCommandLines(ORVIPANEL_EXE, kCases);
}

}  // namespace
