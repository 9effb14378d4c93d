// The Windows version classes as Windows reports them: a copy of a probe
// program runs as XP, Server 2003, Vista, 7, 8 and later through Wine's
// per-application version setting, and says which class it sees.
#include <windows.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "panel/os_class.h"
#include "tests/support/peer_process.h"

namespace {

using orvi::panel::IsVistaClass;

// A copy of the probe under a name of this process's own, so that tests of
// both architectures running side by side set versions for different programs.
class OsClassTest : public testing::Test {
 protected:
  void SetUp() override {
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    const std::string dir = std::string(self, n).substr(0, std::string(self, n).find_last_of('\\') + 1);
    name = "os_class_probe-" + std::to_string(GetCurrentProcessId()) + ".exe";
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    copy = std::string(temp) + name;
    ASSERT_TRUE(CopyFileA((dir + "os_class_probe.exe").c_str(), copy.c_str(), FALSE));
    key = "Software\\Wine\\AppDefaults\\" + name;
  }
  void TearDown() override {
    RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
    DeleteFileA(copy.c_str());
  }

  // What the probe prints when Wine runs it as `version`.
  std::string RunAs(const char* version, const std::string& arguments = "") {
    EXPECT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, key.c_str(), "Version", REG_SZ, version,
                              static_cast<DWORD>(strlen(version) + 1)),
              ERROR_SUCCESS);
    orvi::test::ProgramResult r;
    EXPECT_TRUE(orvi::test::RunProgram("\"" + copy + "\" " + arguments, r)) << version;
    return r.output;
  }

  std::string name, copy, key;
};

// The class is judged by what the program is told, as on Windows: Wine 8.0
// tells "win7" it is a 6.1 server and "win2008r2" a 6.1 workstation, and
// tells 8.1 and 10 that they are 6.2, as Windows tells a program without a
// manifest that claims those versions.
TEST_F(OsClassTest, EachWindowsVersionGetsItsClass) {
  const std::map<std::string, std::string> kClassOf = {
      {"5.0 workstation", "class 7 native32 1"}, {"5.1 workstation", "class 0 native32 1"},
      {"5.2 workstation", "class 0 native32 1"},  // XP x64 (an AMD64 machine here)
      {"5.2 server", "class 1 native32 1"},      {"6.0 workstation", "class 2 native32 0"},
      {"6.0 server", "class 3 native32 0"},      {"6.1 workstation", "class 4 native32 0"},
      {"6.1 server", "class 5 native32 0"},      {"6.2 workstation", "class 6 native32 0"},
      {"6.2 server", "class 5 native32 0"},      {"6.3 workstation", "class 7 native32 0"},
      {"10.0 workstation", "class 7 native32 0"},
  };
  std::set<std::string> seen;
  for (const char* version : {"win2k", "winxp", "winxp64", "win2003", "vista", "win2008", "win7", "win2008r2", "win8",
                              "win81", "win10"}) {
    const std::string line = RunAs(version);
    const size_t told = line.find(' ', line.find(' ') + 1);
    ASSERT_NE(told, std::string::npos) << version << ": " << line;
    const auto expected = kClassOf.find(line.substr(0, told));
    ASSERT_NE(expected, kClassOf.end()) << version << ": " << line;
    EXPECT_EQ(line.substr(told + 1), expected->second) << version << ": " << line;
    seen.insert(line.substr(told + 1, 7));
  }
  EXPECT_EQ(seen.size(), 8u) << "the versions Wine offers reach every class";
}

TEST(IsVistaClass, VistaToEight) {
  for (uint32_t c = 0; c < 9; ++c) EXPECT_EQ(IsVistaClass(c), c >= 2 && c <= 6) << c;
}

TEST(GetOsClass, MissingOutputsFail) {
  uint32_t value = 0;
  EXPECT_EQ(orvi::panel::GetOsClass(nullptr, &value), E_FAIL);
  EXPECT_EQ(orvi::panel::GetOsClass(&value, nullptr), E_FAIL);
}

}  // namespace
