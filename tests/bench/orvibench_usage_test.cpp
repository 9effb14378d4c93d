// orvibench's command line: a wrong one ends the run at once, before the
// simulated device is plugged or anything is measured.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/command_line_cases.h"

namespace {

// A row holds a label, the arguments, 1 for a wrong line or 0 for help, and text that names the
// cause, in several rows just a fragment of the message.
TEST(OrvibenchUsageTest, WrongCommandLinesExitWithOneNamingWhatIsWrong) {
  // Rows break one thing at a time: 44100:3 pairs a listed format with an unlisted length, and
  // DSD128:10 does the reverse. In the --soak row both cases are in the table, so their number is
  // what gets refused. A valid first --case must not hide a wrong second one.
  const orvi::test::CommandLineCase kCases[] = {
      {"unknown option", "--quick --fast", 1, "orvibench: The following argument was not expected: --fast"},
      {"stray word", "--quick now", 1, "not expected: now"},
      {"missing value", "--seconds", 1, "--seconds: 1 required S"},
      {"no seconds", "--seconds 0", 1, "--seconds: 0 is out of range: above 0 up to 3600"},
      {"case without a length", "--case 44100", 1, "--case: 44100 is not a row of the table"},
      {"case of no length in the table", "--case 44100:3", 1, "44100:3 is not a row of the table"},
      {"case of no format in the table", "--case DSD128:10", 1,
       "formats 44100 192000 384000 DSD64 DSD256; lengths (ms) 2 5 10 20 50 100"},
      {"second case wrong", "--case 44100:10 --case 48000:10", 1, "48000:10 is not a row of the table"},
      {"no pairs", "--pairs 0", 1, "--pairs: Value 0 not in range 1 to 100"},
      {"no long run", "--soak 0", 1, "--soak: 0 is out of range: above 0 up to 86400"},
      {"long run of two cases", "--soak 10 --case 44100:2 --case 44100:10", 1, "orvibench: --soak takes one --case at most"},
      {"help", "--help", 0, "--case FORMAT:MS"},
  };
  orvi::test::ExpectCommandLines(ORVIBENCH_EXE, kCases);
}

}  // namespace
