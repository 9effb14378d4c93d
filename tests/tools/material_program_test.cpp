// orvimaterial's command line: what it refuses, and with which words, before
// it writes anything.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/command_line_cases.h"

namespace {

// The rows cover three kinds of refusal: a word that is missing or unknown, a word too many, and a
// value with the wrong form or range. The two help rows alone expect status 0.
TEST(MaterialProgramTest, WrongCommandLinesExitWithOneNamingWhatIsWrong) {
  // The words after RATE are counted together as VALUES: a WAV takes two of them, BITS and
  // SECONDS, a DSF takes one, SECONDS. So 24 3 4 is three where at most two may stand. The row
  // with -1 seconds holds that a leading minus is read as a number and meets the range check, and
  // is not taken for an unknown option.
  const orvi::test::CommandLineCase kCases[] = {
      {"no command", "", 1, "orvimaterial: A subcommand is required"},
      {"unknown command", "mix a.wav", 1, "mix"},
      {"unknown option", "verify a.wav b.wav --strict", 1, "not expected: --strict"},
      {"verify without a source", "verify a.wav", 1, "SOURCE is required"},
      {"make without anything", "make", 1, "FILE is required"},
      {"unknown extension", "make a.mp3 48000 24 3", 1, "FILE: must end in .wav or .dsf: a.mp3"},
      {"WAV without seconds", "make a.wav 48000 24", 1, "a WAV file needs RATE BITS SECONDS"},
      {"DSF with bits", "make a.dsf 2822400 24 3", 1, "a DSF file needs DSDRATE SECONDS"},
      {"too many values", "make a.wav 48000 24 3 4", 1, "VALUES: At Most 2 required but received 3"},
      {"rate of 0", "make a.wav 0 24 3", 1, "RATE: 0 is out of range: 1 to 999999999"},
      {"rate not whole", "make a.wav 44100.5 24 3", 1, "RATE: 44100.5 is not a whole number"},
      {"bits not whole", "make a.wav 48000 24.5 3", 1, "BITS: must be 16, 24 or 32"},
      {"negative seconds", "make a.wav 48000 24 -1", 1, "VALUES: -1 is out of range: above 0 up to 1000000000"},
      {"help", "--help", 0, "Exit codes: 0 done (verify: bit for bit), 1 usage error"},
      {"a command's help", "make --help", 0, "FILE.wav RATE BITS SECONDS"},
  };
  orvi::test::ExpectCommandLines(ORVIMATERIAL_EXE, kCases);
}

}  // namespace
