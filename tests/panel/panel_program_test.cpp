// The control panel program itself, as a user starts it: one panel at a time,
// "Exit" ends it, the release build without a device says so, and the files
// carry their icon, version and manifest.
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/panel_title.h"
#include "panel/model/messages.h"
#include "panel/views/dialog_tables.h"
#include "sim/lab_state.h"
#include "tests/panel/panel_harness.h"

namespace {

using orvi::test::ShownChildWithText;
using orvi::test::WaitUntil;

// The lab build's program, which carries the build's product identifier.
const char kLabPanel[] = ORVI_PANEL_PROGRAM_DIR "\\" ORVI_PRODUCT "ACPL.exe";

// `name` only labels the failure trace, while `product` is what the expected original file name
// and window title are built from.
struct Program {
  const char* name;
  const char* product;
  std::string path;
};

// A started panel program; ended on destruction if it still runs.
class RunningPanel {
 public:
  // The path is quoted so that a space in it does not end the program's name. A start that fails
  // leaves no process handle, which is what Started() reports.
  explicit RunningPanel(const std::string& path) {
    STARTUPINFOA si{sizeof si};
    std::string command = "\"" + path + "\"";
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &m_pi)) {
      CloseHandle(m_pi.hThread);
    }
  }
  // A panel left over from a failed assertion must not reach the next test, which begins by
  // requiring that no window has the title. TerminateProcess returns before the process is gone,
  // hence the second wait. Its code 99 differs from the 0 of a normal exit.
  ~RunningPanel() {
    if (!m_pi.hProcess) return;
    if (WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(m_pi.hProcess, 99);
      WaitForSingleObject(m_pi.hProcess, 5000);
    }
    CloseHandle(m_pi.hProcess);
  }
  // A copy would close the same process handle twice.
  RunningPanel(const RunningPanel&) = delete;
  RunningPanel& operator=(const RunningPanel&) = delete;
  bool Started() const { return m_pi.hProcess != nullptr; }
  // Waits for the end; its exit code, or ~0 when it did not end in time.
  DWORD Wait(DWORD ms) const {
    // Without a process the wait fails as well, so a panel that never started also gives ~0 and
    // cannot pass for a normal exit with 0.
    if (WaitForSingleObject(m_pi.hProcess, ms) != WAIT_OBJECT_0) return ~0u;
    DWORD code = ~0u;
    GetExitCodeProcess(m_pi.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION m_pi{};
};

// `title` is borrowed from the caller and is read only while EnumWindows runs, which returns after
// the last callback.
struct TitleSearch {
  const std::string* title;
  std::vector<HWND> found;
};

// Returns TRUE even after a match, so that the enumeration goes on and a second panel would be
// counted too. The whole title must match, and a title is read up to 127 characters.
BOOL CALLBACK CollectTitled(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<TitleSearch*>(p);
  char text[128] = "";
  GetWindowTextA(w, text, sizeof text);
  if (*s->title == text) s->found.push_back(w);
  return TRUE;
}

// EnumWindows reports hidden top-level windows too, so a panel that was put away with "Hide" still
// counts as running.
std::vector<HWND> WindowsTitled(const std::string& title) {
  TitleSearch search{&title, {}};
  EnumWindows(CollectTitled, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The window is looked up anew at each try, and one that exists but is still hidden does not end
// the wait. Null means that no window had the title at the last try.
HWND WaitForPanel(const std::string& title) {
  HWND w = nullptr;
  WaitUntil([&] { return (w = FindWindowA(nullptr, title.c_str())) && IsWindowVisible(w); }, 30000);
  return w;
}

// Whether a visible control of the window (at any depth) shows `text`.
bool ShowsText(HWND window, const char* text) { return ShownChildWithText(window, text) != nullptr; }

class PanelProgramTest : public testing::Test {
 protected:
  // A failed plug is fatal here, so the test body is skipped, but TearDown still resets the lab.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(orvi::sim::Lab::Plug("{}", error)) << error;
  }
  void TearDown() override { orvi::sim::Lab::Reset(); }
};

TEST_F(PanelProgramTest, OnePanelAtATimeAndExitEndsIt) {
  const std::string title = orvi::PanelWindowTitle(ORVI_PRODUCT);
  // Panels are told apart by title alone: one already running would be taken for the first, and
  // would make the one started here end at once.
  ASSERT_TRUE(WindowsTitled(title).empty()) << "another panel of this product runs";
  RunningPanel first(kLabPanel);
  ASSERT_TRUE(first.Started());
  HWND window = WaitForPanel(title);
  ASSERT_NE(window, nullptr) << "the panel did not come up";
  PostMessageA(window, WM_COMMAND, IDOK, 0);  // "Hide"
  // The window has to be hidden before the second start, or its being visible afterwards would
  // prove nothing.
  ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(window); }, 5000));

  RunningPanel second(kLabPanel);
  ASSERT_TRUE(second.Started());
  // Waiting for the second program's end comes first, because the two checks below do not wait: by
  // then the running window must already be shown.
  EXPECT_EQ(second.Wait(30000), 0u) << "a second start ends at once";
  EXPECT_EQ(WindowsTitled(title).size(), 1u);
  EXPECT_TRUE(IsWindowVisible(window)) << "the running panel is brought up";

  PostMessageA(window, WM_COMMAND, orvi::panel::IDC_EXIT, 0);
  EXPECT_EQ(first.Wait(30000), 0u) << "Exit ends the program";
  EXPECT_TRUE(WindowsTitled(title).empty());
}

TEST_F(PanelProgramTest, TheReleasePanelWithoutADeviceSaysSo) {
  if (std::string(ORVI_RELEASE_PANEL).empty()) GTEST_SKIP() << "no release build tree configured";
  orvi::sim::Lab::Unplug();  // the release panel does not see the lab anyway
  const std::string title = orvi::PanelWindowTitle(ORVI_PRODUCT);
  // Both flavours use the same title, so a lab panel that still ran would be mistaken for the
  // release one.
  ASSERT_TRUE(WindowsTitled(title).empty());
  RunningPanel panel(ORVI_RELEASE_PANEL);
  ASSERT_TRUE(panel.Started());
  HWND window = WaitForPanel(title);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(ShowsText(window, "No Device Available"));
  HWND strip = GetDlgItem(window, orvi::panel::IDC_TAB_PLAYBACK);
  // This message carries no pointer, so it can be sent to a control of another process; reading a
  // tab's text would need memory in that process.
  EXPECT_EQ(SendMessageA(strip, TCM_GETITEMCOUNT, 0, 0), 1);
  EXPECT_TRUE(IsWindowVisible(strip));

  RunningPanel second(ORVI_RELEASE_PANEL);
  // Started() need not be asked, since Wait gives ~0 for a program that did not start.
  EXPECT_EQ(second.Wait(30000), 0u);
  EXPECT_EQ(WindowsTitled(title).size(), 1u);
  PostMessageA(window, WM_COMMAND, orvi::panel::IDC_EXIT, 0);
  EXPECT_EQ(panel.Wait(30000), 0u);
}

// The program files of both flavours and what each carries.
TEST(PanelProgramFiles, CarryTheIconTheVersionAndTheManifest) {
  std::vector<Program> programs = {
      {"lab", ORVI_PRODUCT, kLabPanel},
  };
  if (!std::string(ORVI_RELEASE_PANEL).empty()) programs.push_back({"release", ORVI_PRODUCT, ORVI_RELEASE_PANEL});
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    // Mapped as data, the program's code does not run and its demand for administrator rights does
    // not come into play; only its resources are read.
    HMODULE file = LoadLibraryExA(p.path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(file, nullptr) << p.path;
    EXPECT_NE(FindResourceA(file, MAKEINTRESOURCEA(128), MAKEINTRESOURCEA(14)), nullptr) << "icon group 128";
    // Type 24 is RT_MANIFEST, and id 1 is where Windows looks for the manifest of a program.
    HRSRC manifest = FindResourceA(file, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(manifest, nullptr);
    // A resource has no terminating zero, so its length comes from SizeofResource. The text is
    // copied, as the mapping goes away with FreeLibrary.
    const std::string text(static_cast<const char*>(LockResource(LoadResource(file, manifest))),
                           SizeofResource(file, manifest));
    EXPECT_NE(text.find("requireAdministrator"), std::string::npos);
    EXPECT_EQ(text.find("supportedOS"), std::string::npos) << "no compatibility is declared";
    FreeLibrary(file);

    DWORD ignored = 0;
    // The size is 0 for a file without version data, which leaves the vector empty and stops the
    // test at the next line.
    std::vector<char> info(GetFileVersionInfoSizeA(p.path.c_str(), &ignored));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoA(p.path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    char* value = nullptr;
    UINT length = 0;
    // 040904b0 names the string table for US English in Unicode. `value` is set to point into
    // `info`, so it is not freed and is good only as long as the vector lives.
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904b0\\OriginalFilename",
                               reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::string(value), std::string(p.product) + "ACPL.exe");
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904b0\\FileDescription",
                               reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::string(value), orvi::PanelWindowTitle(p.product));
  }
}

}  // namespace
