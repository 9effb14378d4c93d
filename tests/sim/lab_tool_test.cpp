// orvilab's command line: what it refuses, and with which words, before it
// touches the lab.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/command_line_cases.h"

namespace {

// Each program takes a while to start under Wine (more so 32-bit): the cases
// come in two tests to stay well inside the watchdog.
TEST(LabToolTest, WrongCommandsAndOptionsExitWithTwoNamingThem) {
  // Each row holds a label, the arguments, the expected exit code and words the answer must
  // contain. The two help rows expect 0, since asking for help is no usage error. In the S/PDIF
  // row the option and the file source are each known on their own; what gets refused is the pair.
  const orvi::test::CommandLineCase kCases[] = {
      {"no command", "", 2, "orvilab: A subcommand is required"},
      {"unknown command", "replug", 2, "not expected: replug"},
      {"unknown option", "status --verbose", 2, "not expected: --verbose"},
      {"extra word", "unplug now", 2, "not expected: now"},
      {"record without a file", "record", 2, "FILE is required"},
      {"format without a rate", "endpoint-format 1 16", 2, "RATE is required"},
      {"capture without a source", "capture", 2, "capture: a subcommand is required"},
      {"unknown source", "capture noise", 2, "not expected: noise"},
      {"S/PDIF from a file", "capture --spdif file x.wav", 2, "the S/PDIF input takes silence or a tone"},
      {"file source without a file", "capture file", 2, "FILE is required"},
      {"help", "--help", 0, "Exit codes: 0 done, 1 the command failed, 2 usage error."},
      {"a command's help", "capture --help", 0, "--spdif"},
  };
  orvi::test::ExpectCommandLines(ORVILAB_EXE, kCases);
}

TEST(LabToolTest, WrongValuesExitWithTwoNamingTheArgumentAndWhatItTakes) {
  // Several numbers lie just past a limit: 0 and 20001 for 1 to 20000, 513 for 0 to 512. A depth
  // of 20 falls between the allowed 16 and 24, so a plain range check would let it through.
  // 0x1046D needs 17 bits, one more than a USB id has. In the PID row the VID is valid, so the
  // message has to single out the second argument.
  const orvi::test::CommandLineCase kCases[] = {
      {"index not a number", "endpoint-select first", 2, "INDEX"},
      {"level not a number", "endpoint-level 1 loud", 2, "DB"},
      {"tone of 0 Hz", "capture tone 0", 2, "HZ: 0 is out of range: 1 to 20000"},
      {"S/PDIF tone too high", "capture --spdif tone 20001", 2, "HZ: 20001 is out of range: 1 to 20000"},
      {"odd bit depth", "endpoint-format 1 20 44100", 2, "BITS: 20 not in {16,24,32}"},
      {"rate too low", "endpoint-format 1 16 4000", 2, "RATE: 4000 is out of range: 8000 to 768000"},
      {"mute neither on nor off", "endpoint-mute 1 maybe", 2, "STATE: maybe not in {on,off}"},
      {"unknown fault", "fault crash", 2, "FAULT: crash not in"},
      {"more reports than kept", "hid-log 513", 2, "N: 513 is out of range: 0 to 512"},
      {"unknown USB event", "usb-event attach 0x046D 0xC52B", 2, "KIND: attach not in {arrival,removal}"},
      {"USB id too long", "usb-event arrival 0x1046D 0xC52B", 2, "VID: 0x1046D is not a USB id"},
      {"USB id not hex", "usb-event arrival 0x046D C52G", 2, "PID: C52G is not a USB id"},
  };
  orvi::test::ExpectCommandLines(ORVILAB_EXE, kCases);
}

}  // namespace
