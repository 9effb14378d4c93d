// asiohost.exe as a user runs it: its exit codes and what it says when the
// command line is wrong or the driver cannot be found, created or loaded. The
// driver entries are written here under names with the process id.
#include <windows.h>
#include <objbase.h>

#include <deque>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/command_line_cases.h"
#include "tests/support/peer_process.h"
#include "tools/asiohost/driver_registry.h"

namespace {

using orvi::test::ProgramResult;
using orvi::test::RunProgram;
using testing::HasSubstr;

// Runs the built program as a child process and reads its output and exit code. Drivers are set up
// through the registry, since that is what the child can see, and each key written is remembered
// for TearDown.
class AsiohostTest : public testing::Test {
 protected:
  void SetUp() override {
    // Without the program every later check would fail in a less obvious way, so a missing file
    // stops the test here by name.
    ASSERT_NE(GetFileAttributesA(ASIOHOST_EXE), INVALID_FILE_ATTRIBUTES) << ASIOHOST_EXE << " is missing";
  }
  // Runs after a failed assertion in the test body too, so entries do not stay behind in the
  // machine's registry. The results of the deletes are not looked at: a key may be gone already
  // with the tree above it.
  void TearDown() override {
    // Newest first: a driver entry goes before the class it names.
    for (auto key = m_keys.rbegin(); key != m_keys.rend(); ++key) RegDeleteTreeA(HKEY_LOCAL_MACHINE, key->c_str());
  }
  // The lines `list` printed for the driver `name`, each ending in a line break.
  static std::string EntryBlock(const std::string& output, const std::string& name) {
    // The line break in front lets a name on the very first line match, and the one at the end
    // closes the last line. For "A\n  x\nB" and the name A, `begin` is 0, `end` moves to 3 and
    // then to 7, where B stops it, and "A\n  x\n" is returned.
    std::string text = "\n" + output + "\n";
    // Matching from line break to line break takes whole lines only, so an entry ending in
    // "listed" is not mistaken for one ending in "listedbroken".
    size_t begin = text.find("\n" + name + "\n");
    if (begin == std::string::npos) return {};
    size_t end = begin + 1;
    // The block goes on for as long as lines are indented. `find` cannot fail here: the text ends
    // in a line break and `end` is still inside it.
    do end = text.find('\n', end) + 1;
    while (end < text.size() && text[end] == ' ');
    return text.substr(begin + 1, end - begin - 1);
  }

  // Runs the program with `args` and returns what it printed and its exit code. The program's path
  // is quoted because it may contain spaces; callers quote their own arguments where needed.
  ProgramResult Run(const std::string& args) {
    ProgramResult r;
    // EXPECT and not ASSERT, since ASSERT can be used only in functions that return void. After a
    // failure the result is returned all the same and the caller's checks run on it.
    EXPECT_TRUE(RunProgram(std::string("\"") + ASIOHOST_EXE + "\" " + args, r)) << "could not run " << args;
    std::erase(r.output, '\r');  // the console writes CR LF
    return r;
  }
  // The process id keeps two runs of these tests at the same time from writing to or deleting each
  // other's entries.
  std::string UniqueName(const char* suffix) {
    return "OrviHostTest" + std::to_string(GetCurrentProcessId()) + "-" + suffix;
  }
  // A driver entry under HKLM\Software\ASIO; returns its name.
  std::string Install(const char* suffix, const std::string& clsid) {
    std::string name = UniqueName(suffix);
    SetString("Software\\ASIO\\" + name, "CLSID", clsid);
    // This path leads nowhere even for the fake driver that does load: the program creates a
    // driver through its CLSID, and `list` shows this value as it stands.
    SetString("Software\\ASIO\\" + name, "Driver", "C:\\nowhere\\" + name + ".dll");
    return name;
  }
  // Writes one string value, creating the key if needed. The key is noted before the write, so it
  // is cleaned up even if the write fails. Consecutive writes to one key note it once.
  void SetString(const std::string& key, const char* value, const std::string& text) {
    if (m_keys.empty() || m_keys.back() != key) m_keys.push_back(key);
    ASSERT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, key.c_str(), value, REG_SZ, text.c_str(),
                              static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
  }
  // The fake driver DLL, registered as a COM class of its own and installed
  // as a driver; returns the driver's name.
  std::string InstallFake(const char* suffix) {
    // A new id for each call keeps one test's class from being confused with another's, or with
    // one really installed.
    std::string clsid = NewClsid();
    std::string server = "Software\\Classes\\CLSID\\" + clsid;
    // An empty value name sets the key's default value, which for InprocServer32 is where COM
    // looks for the path of the DLL.
    SetString(server, "", "Orvi host test driver");
    SetString(server + "\\InprocServer32", "", FAKE_DRIVER_DLL);
    SetString(server + "\\InprocServer32", "ThreadingModel", "Apartment");
    return Install(suffix, clsid);
  }
  // The text is made by the program's own ClsidText, so it has the braces and upper-case digits
  // that `list` is later expected to print.
  static std::string NewClsid() {
    GUID g{};
    EXPECT_EQ(CoCreateGuid(&g), S_OK);
    return orvi::host::ClsidText(g);
  }

 private:
  std::deque<std::string> m_keys;
};

// Two tests, so that each stays well inside the watchdog: a program takes a
// while to start under Wine.
TEST_F(AsiohostTest, WrongCommandsAndOptionsExitWithOneNamingThem) {
  // Each row gives a description, the arguments, the exit code and a text to look for. Usage
  // errors exit with 1, while asking for help is a success and exits with 0. The rows on
  // `--seconds` and `--quiet` show that an option known to one command is still refused by
  // another.
  const orvi::test::CommandLineCase kCases[] = {
      {"no command", "", 1, "asiohost: A subcommand is required"},
      {"unknown command", "stream x.wav", 1, "not expected: x.wav stream"},
      {"unknown option", "info --verbose", 1, "not expected: --verbose"},
      {"option of another command", "play a.wav --seconds 2", 1, "--seconds"},
      {"flag of another command", "info --quiet", 1, "not expected: --quiet"},
      {"list takes nothing", "list --driver OrviQ72", 1, "--driver"},
      {"play without a file", "play", 1, "asiohost: FILE is required"},
      {"record without a file", "record --seconds 1", 1, "FILE is required"},
      {"record without seconds", "record r.wav", 1, "--seconds is required"},
      {"two files", "play a.wav b.wav", 1, "not expected: b.wav"},
      {"loopback takes no file", "loopback x.wav", 1, "not expected: x.wav"},
      {"missing value", "info --driver", 1, "--driver: 1 required NAME missing"},
      {"missing rate", "info --rate", 1, "--rate: 1 required HZ"},
      {"help", "--help", 0, "Exit codes: 0 done, 1 usage error"},
      {"help as a command", "help", 0, "loopback"},
      {"a command's help", "play --help", 0, "--buffer-ms MS:above 0 up to 10000"},
  };
  orvi::test::ExpectCommandLines(ASIOHOST_EXE, kCases);
}

TEST_F(AsiohostTest, WrongValuesExitWithOneNamingTheOptionAndItsRange) {
  // The bounds differ in kind: `--buffer` starts at 1, whereas milliseconds, seconds and rate must
  // be above 0, so 0 itself is refused. "nan" needs its own answer because comparisons with NaN
  // are false and a plain range check could let it through. "1e300" is a valid number and fails on
  // its range instead.
  const orvi::test::CommandLineCase kCases[] = {
      {"empty driver name", "info --driver \"\"", 1, "--driver: must not be empty"},
      {"buffer of 0", "play a.wav --buffer 0", 1, "--buffer: 0 is out of range: 1 to 4194304"},
      {"buffer too long", "play a.wav --buffer 99999999", 1, "--buffer: 99999999 is out of range: 1 to 4194304"},
      {"buffer not whole", "play a.wav --buffer 480.5", 1, "--buffer: 480.5 is not a whole number"},
      {"negative ms", "play a.wav --buffer-ms -3", 1, "--buffer-ms: -3 is out of range: above 0 up to 10000"},
      {"both buffer sizes", "play a.wav --buffer 480 --buffer-ms 10", 1, "--buffer excludes --buffer-ms"},
      {"seconds not a number", "record r.wav --seconds nan", 1, "--seconds: nan is not a number"},
      {"no seconds", "loopback --seconds 0", 1, "--seconds: 0 is out of range: above 0 up to 86400"},
      {"rate a word", "info --rate fast", 1, "--rate: fast is not a number"},
      {"rate of 0", "info --rate 0", 1, "--rate: 0 is out of range: above 0 up to 100000000"},
      {"rate negative", "info --rate -44100", 1, "--rate: -44100 is out of range"},
      {"rate with a tail", "info --rate 48000x", 1, "--rate: 48000x is not a number"},
      {"rate too high", "info --rate 1e300", 1, "--rate: 1e300 is out of range"},
  };
  orvi::test::ExpectCommandLines(ASIOHOST_EXE, kCases);
}

// The file is read and checked before any driver is looked for.
TEST_F(AsiohostTest, PlayRefusesAFileItCannotReadWithFive) {
  char dir[MAX_PATH];
  ASSERT_GT(GetTempPathA(sizeof dir, dir), 0u);
  const std::string base = std::string(dir) + UniqueName("file");
  // The RIFF row needs its length of 12 spelled out because the bytes contain NULs: four for
  // "RIFF", four for the little-endian size 4, four for "WAVE". The file thus ends where the first
  // chunk would begin.
  const struct {
    const char* what;
    std::string bytes;  // empty: no file at all
    const char* says;
  } kCases[] = {
      {"missing", "", ": cannot open it for reading"},
      {"not audio", "hello, world", ": not a WAV, DSF or DFF file"},
      {"short RIFF", std::string("RIFF\x04\0\0\0WAVE", 12), ": WAV: no fmt chunk"},
  };
  for (const auto& c : kCases) {
    // `c` is a reference into `kCases`, so the pointer difference is the row's index and each case
    // gets a file name of its own.
    const std::string path = base + "-" + std::to_string(&c - kCases) + ".wav";
    if (!c.bytes.empty()) {
      HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      DWORD written = 0;
      WriteFile(h, c.bytes.data(), static_cast<DWORD>(c.bytes.size()), &written, nullptr);
      // The file was opened without sharing, so it must be closed before the child process tries
      // to read it.
      CloseHandle(h);
    }
    // The driver named here does not exist. If the program looked for it first, the exit code
    // would be 2 and not 5, so this also proves the order of the two checks.
    ProgramResult r = Run("play \"" + path + "\" --driver " + UniqueName("absent"));
    DeleteFileA(path.c_str());
    EXPECT_EQ(r.exitCode, 5u) << c.what << "\n" << r.output;
    EXPECT_THAT(r.output, HasSubstr(path + c.says)) << c.what;
  }
}

TEST_F(AsiohostTest, UnknownDriverExitsWithTwo) {
  std::string name = UniqueName("absent");
  ProgramResult r = Run("info --driver " + name);
  EXPECT_EQ(r.exitCode, 2u) << r.output;
  // The whole output is compared, so any extra line would fail the test.
  EXPECT_EQ(r.output, "asiohost: no ASIO driver named " + name + " is installed");
}

// A way to set up a driver that is listed in the registry but cannot be created, with the text
// that must follow its name.
struct OpenFailureCase {
  const char* what;
  int setup;  // 0: a class nobody registered; 1: no CLSID; 2: a registered class whose DLL is missing
  const char* says;
};

TEST_F(AsiohostTest, DriverThatCannotBeCreatedExitsWithThreeNamingIt) {
  const OpenFailureCase kCases[] = {
      {"unregistered", 0, ": class not registered (0x80040154)"},
      {"broken", 1, " is installed but broken: the CLSID value \"OrviQ72\" is not a CLSID"},
      // Windows says the module is not found; Wine says access denied.
      {"missingdll", 2, ": its DLL cannot be "},
  };
  for (const OpenFailureCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // For setup 1 the CLSID value is itself unreadable, so COM is never reached. The other two use
    // a valid new id, which for setup 0 stays unregistered.
    std::string clsid = c.setup == 1 ? "OrviQ72" : NewClsid();
    std::string name = Install(c.what, clsid);
    // Registers the class with a DLL path that does not exist, so COM finds the class and then
    // fails to load it.
    if (c.setup == 2) {
      std::string server = "Software\\Classes\\CLSID\\" + clsid + "\\InprocServer32";
      SetString(server, "", "C:\\nowhere\\" + name + ".dll");
      SetString(server, "ThreadingModel", "Apartment");
      SetString("Software\\Classes\\CLSID\\" + clsid, "", name);
    }
    ProgramResult r = Run("info --driver " + name);
    EXPECT_EQ(r.exitCode, 3u) << r.output;
    EXPECT_THAT(r.output, HasSubstr("driver " + name + c.says)) << r.output;
  }
}

TEST_F(AsiohostTest, ListShowsEveryEntryWithWhatIsWrongWithIt) {
  std::string clsid = NewClsid();
  // One entry has a well-formed CLSID that no class answers to, the other has text that cannot be
  // parsed. Both must be listed, and neither changes the exit code of 0.
  std::string unregistered = Install("listed", clsid);
  std::string broken = Install("listedbroken", "{not-a-clsid}");
  ProgramResult r = Run("list");
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  // The block is compared in full, which also fixes the order and indentation of its lines. Other
  // drivers installed on the machine do not matter, since their blocks are left out.
  EXPECT_EQ(EntryBlock(r.output, unregistered),
            unregistered + "\n  CLSID         " + clsid + "\n  DLL           C:\\nowhere\\" + unregistered +
                ".dll\n  not loaded    driver " + unregistered +
                ": class not registered (0x80040154); is the driver DLL registered (regsvr32)?\n");
  EXPECT_EQ(EntryBlock(r.output, broken),
            broken + "\n  CLSID         broken: the CLSID value \"{not-a-clsid}\" is not a CLSID\n"
                     "  DLL           C:\\nowhere\\" +
                broken + ".dll\n");
}

// Arguments added to `info`, with the exit code and the texts that must all appear in the output.
struct InfoCase {
  const char* args;
  DWORD exitCode;
  std::vector<std::string> says;
};

// The whole path: registry, COM, init, the report, and the driver released
// before the apartment is left (the DLL is unloaded then; a later release
// would crash the program).
TEST_F(AsiohostTest, InfoOnALoadableDriver) {
  std::string name = InstallFake("fake");
  // Without `--rate` the report shows the fake's 48000; with it, the report shows the rate just
  // set. 32000 is a rate the fake has no clock for, so setting it fails and the program exits with
  // 4, apart from the 3 used when a driver cannot be opened.
  const InfoCase kCases[] = {
      {"", 0,
       {"driver          \"Fake Q72\"\nversion         7\nchannels        inputs 2  outputs 2\n",
        "buffer size     min 96  max 28800  preferred 480  granularity 48\n", "sample rate     48000\n",
        "  out 1         \"Out 2\"  group 0  ASIOSTDSDInt8MSB1  inactive\n", "  2822400 DSD64   ASE_OK\n",
        "  kAsioCanDoIoFormat    yes (ASE_SUCCESS)\n  kAsioGetIoFormat      ASE_SUCCESS  format DSD"}},
      {"--rate 44100", 0, {"sample rate     44100\n"}},
      {"--rate 2822400", 0, {"sample rate     2822400\n"}},
      {"--rate 32000", 4, {"asiohost: driver " + name + ": setSampleRate(32000) failed: ASE_NoClock"}},
  };
  for (const InfoCase& c : kCases) {
    ProgramResult r = Run("info --driver " + name + " " + c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.output;
    for (const std::string& text : c.says) EXPECT_THAT(r.output, HasSubstr(text)) << c.args;
  }
}

TEST_F(AsiohostTest, DriverThatDoesNotInitializeExitsWithThreeAndItsMessage) {
  std::string name = InstallFake("noinit");
  // The child process inherits this environment, which is how the fake DLL loaded there learns
  // that it should fail. The variable is removed right after the run, so that later tests get a
  // fake that initializes.
  ASSERT_TRUE(SetEnvironmentVariableA("ORVI_FAKE_ASIO", "noinit"));
  ProgramResult r = Run("info --driver " + name);
  SetEnvironmentVariableA("ORVI_FAKE_ASIO", nullptr);
  EXPECT_EQ(r.exitCode, 3u) << r.output;
  EXPECT_EQ(r.output, "asiohost: driver " + name + " did not initialize: no device found");
}

TEST_F(AsiohostTest, ListShowsNameAndVersionOfADriverThatLoads) {
  std::string name = InstallFake("listedfake");
  ProgramResult r = Run("list");
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  // Starting the text at ".dll" ties the name and version to the lines directly after the DLL
  // path, with no "not loaded" line between them.
  EXPECT_THAT(EntryBlock(r.output, name), HasSubstr(".dll\n  driver name   \"Fake Q72\"\n  version       7\n"))
      << r.output;
}

}  // namespace
