// The driver and the control panel program together, as a user meets them:
// the driver's control-panel call starts the panel from the "ASIOCPL" folder
// or brings the running one up on its ASIO tab; the panel follows the
// driver's state; the buffer length and bit depth chosen on the panel are
// what the driver uses at its next initialisation; and the panel's reset
// request reaches a running host once. Both carry the driver's identifier.
//
// The driver keeps its status block until its process ends, so these cases
// leave the panel's settings in it for later cases of the same process (run
// alone, as CTest runs each case, they do not).
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "asio/asio_interface.h"
#include "asio/registration.h"
#include "common/buffer_lengths.h"
#include "common/panel_title.h"
#include "status_block/layout.h"
#include "panel/model/messages.h"
#include "panel/views/dialog_tables.h"
#include "sim/lab_state.h"
#include "tests/asio/lab_driver.h"
#include "tests/support/peer_process.h"
#include "tests/support/wait_for.h"

namespace {

using orvi::test::ProgramResult;
using orvi::test::RunProgram;

const std::string kProduct = ORVI_PRODUCT;
const std::string kSettingsKey = "Software\\ASIO\\" + kProduct;
const std::string kSwitchKey = "SOFTWARE\\Orvi\\" + kProduct;

using namespace orvi::panel;  // the panel's control ids and commands
using orvi::test::WaitFor;

std::string Text(HWND w) {
  char text[256] = "";
  GetWindowTextA(w, text, sizeof text);
  return text;
}

// The panel's listed ASIO page: the child dialog with the state label that
// lies over the ASIO layout's strip (the Playback layout's page without a tab
// was never placed there).
HWND AsioPage(HWND panel) {
  RECT strip{};
  GetWindowRect(GetDlgItem(panel, IDC_TAB_ASIO), &strip);
  for (HWND child = GetWindow(panel, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r{};
    GetWindowRect(child, &r);
    if (GetDlgItem(child, IDC_ASIO_PAGE_STATE) && r.left > strip.left && r.top > strip.top) return child;
  }
  return nullptr;
}

class DriverPanelTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(orvi::test::RegisterLabDriverAndPlug());
    const std::string folder = orvi::test::TreePath(32, "panel\\program\\");
    ASSERT_FALSE(folder.empty()) << "the 32-bit lab tree holds the panel";
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, kSettingsKey.c_str(), "ASIOCPL", REG_SZ, folder.c_str(),
                              static_cast<DWORD>(folder.size() + 1)),
              ERROR_SUCCESS);
    // The panel is a 32-bit program: its page switches are in the registry's 32-bit view.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSwitchKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD on = 1;
    EXPECT_EQ(RegSetValueExA(key, "PlayRecPP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override {
    if (driver) driver->Release();
    if (HWND panel = FindWindowA(nullptr, orvi::PanelWindowTitle(kProduct).c_str())) {
      DWORD pid = 0;
      GetWindowThreadProcessId(panel, &pid);
      HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
      PostMessageA(panel, WM_COMMAND, IDC_EXIT, 0);
      if (process && WaitForSingleObject(process, 20000) != WAIT_OBJECT_0) TerminateProcess(process, 1);
      if (process) CloseHandle(process);
    }
    CoUninitialize();
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kSwitchKey.c_str(), KEY_WOW64_32KEY, 0);
    orvi::UnregisterDriver(ORVI_PRODUCT);  // also the settings
    orvi::sim::Lab::Reset();
  }

  // A host's driver: the registered class, created and initialised.
  void CreateDriver() {
    char text[64] = "";
    DWORD size = sizeof text;
    ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, ("Software\\ASIO\\" + kProduct).c_str(), "CLSID", RRF_RT_REG_SZ,
                           nullptr, text, &size),
              ERROR_SUCCESS);
    CLSID clsid;
    ASSERT_EQ(CLSIDFromString(std::wstring(text, text + strlen(text)).c_str(), &clsid), NOERROR);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, reinterpret_cast<void**>(&driver)), S_OK);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
  }
  void ReleaseDriver() {
    if (driver) driver->Release();
    driver = nullptr;
  }
  // How long `label` takes to read `text`, in ms; -1 when it did not within 5 s.
  static long Shows(HWND label, const char* text) {
    const ULONGLONG start = GetTickCount64();
    if (!WaitFor([&] { return Text(label) == text; }, 5000)) return -1;
    return static_cast<long>(GetTickCount64() - start);
  }

  IASIO* driver = nullptr;
};

TEST_F(DriverPanelTest, ThePanelStartedByTheDriverFollowsItAndSetsIt) {
  const std::string title = orvi::PanelWindowTitle(kProduct);
  ASSERT_EQ(FindWindowA(nullptr, title.c_str()), nullptr) << "a panel of this product runs already";
  ASSERT_NO_FATAL_FAILURE(CreateDriver());

  // Started from the folder the settings name.
  EXPECT_EQ(driver->controlPanel(), ASE_OK);
  HWND panel = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (panel = FindWindowA(nullptr, title.c_str())) && IsWindowVisible(panel); }, 30000))
      << "the panel did not come up";

  // Within two poll ticks of a change: the state now, and a release.
  HWND state = GetDlgItem(panel, IDC_ASIO_STATE);
  const long initialized = Shows(state, "INITIALIZED");
  EXPECT_GE(initialized, 0) << "shows " << Text(state);
  ReleaseDriver();
  const long unloaded = Shows(state, "UNLOAD");
  EXPECT_GE(unloaded, 0) << "shows " << Text(state);
  EXPECT_LE(unloaded, 2200) << "two poll ticks";
  std::printf("[ measured ] driver released -> panel shows UNLOAD: %ld ms\n", unloaded);

  // The ASIO layout lists Record and ASIO; the user picks 20 ms and 24 bits.
  PostMessageA(panel, WM_COMMAND, IDC_ASIO_BUTTON, 0);
  HWND page = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (page = AsioPage(panel)) != nullptr; }, 5000));
  HWND list = GetDlgItem(page, IDC_ASIO_BUFFER_LIST);
  const LRESULT twenty = SendMessageA(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("20"));
  ASSERT_GE(twenty, 0);
  SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(twenty), 0);
  SendMessageA(page, WM_COMMAND, MAKEWPARAM(IDC_ASIO_BUFFER_LIST, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
  ASSERT_NO_FATAL_FAILURE(CreateDriver());  // publishes the depths the device has, so 24 bits is offered
  HWND bits24 = GetDlgItem(page, IDC_ASIO_BITS_24);
  // The page itself may lie under the Record page: the button's own style says whether it is offered.
  ASSERT_TRUE(WaitFor([&] { return (GetWindowLongA(bits24, GWL_STYLE) & WS_VISIBLE) != 0; }, 5000))
      << "24 bits is not offered";
  SendMessageA(bits24, BM_CLICK, 0, 0);

  // The next initialisation takes both.
  ReleaseDriver();
  ASSERT_NO_FATAL_FAILURE(CreateDriver());
  long minimum = 0, maximum = 0, preferred = 0, granularity = 0;
  ASSERT_EQ(driver->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
  double rate = 0;
  ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
  EXPECT_EQ(preferred, static_cast<long>(orvi::FramesPerMs(static_cast<uint32_t>(rate)) * 20))
      << "20 ms at " << rate << " Hz";
  ASIOChannelInfo info{};
  info.channel = 0;
  info.isInput = ASIOFalse;
  ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
  EXPECT_EQ(info.type, ASIOSTInt24LSB);

  // Hidden, the panel comes up on its ASIO tab when the driver asks.
  PostMessageA(panel, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(panel); }, 5000));
  EXPECT_EQ(driver->controlPanel(), ASE_OK);
  EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(panel) != FALSE; }, 2200)) << "within two poll ticks";
  EXPECT_EQ(SendMessageA(GetDlgItem(panel, IDC_TAB_ASIO), TCM_GETCURSEL, 0, 0), 1) << "Record, then ASIO";
  ReleaseDriver();
}

TEST_F(DriverPanelTest, ThePanelsResetReachesARunningHostOnce) {
  const std::string title = orvi::PanelWindowTitle(kProduct);
  ASSERT_EQ(FindWindowA(nullptr, title.c_str()), nullptr);
  ASSERT_NO_FATAL_FAILURE(CreateDriver());
  EXPECT_EQ(driver->controlPanel(), ASE_OK);
  HWND panel = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (panel = FindWindowA(nullptr, title.c_str())) && IsWindowVisible(panel); }, 30000));
  ReleaseDriver();
  PostMessageA(panel, WM_COMMAND, IDC_ASIO_BUTTON, 0);
  HWND page = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (page = AsioPage(panel)) != nullptr; }, 5000));

  // A host streams for a while; the user resets once it runs.
  STARTUPINFOA si{sizeof si};
  PROCESS_INFORMATION pi{};
  const std::string log = orvi::sim::Lab::Directory() + "\\host-reset.log";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = out;
  std::string command = std::string("\"") + ASIOHOST_EXE + "\" loopback --seconds 20";
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(out);
  CloseHandle(pi.hThread);
  EXPECT_GE(Shows(GetDlgItem(page, IDC_ASIO_PAGE_STATE), "RUNNING"), 0) << "the panel shows the host's stream";
  SendMessageA(page, WM_COMMAND, MAKEWPARAM(IDC_ASIO_RESET, BN_CLICKED), 0);
  const bool ended = WaitForSingleObject(pi.hProcess, 15000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  ASSERT_TRUE(ended) << "the host streamed on";
  HANDLE in = CreateFileA(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  char text[4096] = "";
  DWORD got = 0;
  ReadFile(in, text, sizeof text - 1, &got, nullptr);
  CloseHandle(in);
  DeleteFileA(log.c_str());
  const std::string output(text, got);
  EXPECT_NE(output.find("asked for a reset (kAsioResetRequest)"), std::string::npos) << output;
  // The driver took the request: it is not left for the next host.
  HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, (kProduct + "_20130107").c_str());
  ASSERT_NE(map, nullptr);
  auto* block = static_cast<const orvi::DriverStatusBlock*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->dwResetRequest, 0u);
  UnmapViewOfFile(block);
  CloseHandle(map);
}

}  // namespace
