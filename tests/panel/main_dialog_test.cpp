// The main dialog driven as a user and the system drive it: its layouts and
// pages for each device state and page switch, the layout buttons, hiding
// and ending, the tray icon and its menu, the volume keys, device arrival and
// removal, and the one-second poll. This program runs as Windows 7, a version
// of the class whose layout is the Playback layout; the ASIO layout of older
// versions is run in a child process (PanelOnOlderWindows).
#include <windows.h>
#include <commctrl.h>
#include <dbt.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panel/framework/controls.h"
#include "panel/model/messages.h"
#include "panel/views/dialog_tables.h"
#include "sim/device_notify.h"
#include "sim/lab_state.h"
#include "tests/panel/panel_harness.h"
#include "tests/support/peer_process.h"

namespace orvi {
namespace {

using namespace panel;
using test::PanelHarness;
using test::WaitUntil;
using Tabs = std::vector<std::string>;

class MainDialogTest : public test::PanelTest {
 protected:
  static bool PageShown(const ui::CDialog* page) { return page && IsWindowVisible(page->GetSafeHwnd()); }
};

// Which controls of the main dialog a layout shows.
struct Visibility {
  bool playbackStrip, asioStrip, rule;
  bool asioButton, playbackButton;
  bool asioSummary;      // 1065..1068 captions
  bool playbackSummary;  // 1063, 1064
};

struct LayoutCase {
  const char* name;
  bool plugged;
  int playRecPP;  // -1: no value
  int asioDrvPP;
  Tabs playbackTabs, asioTabs;
  Visibility shown;
};

class MainDialogLayoutTest : public MainDialogTest, public testing::WithParamInterface<LayoutCase> {};

TEST_P(MainDialogLayoutTest, PagesFollowTheDeviceAndTheSwitches) {
  const LayoutCase& c = GetParam();
  if (!c.plugged) sim::Lab::Unplug();
  if (c.playRecPP >= 0) PanelHarness::SetSwitch("PlayRecPP", static_cast<DWORD>(c.playRecPP));
  if (c.asioDrvPP >= 0) PanelHarness::SetSwitch("AsioDrvPP", static_cast<DWORD>(c.asioDrvPP));
  ASSERT_TRUE(panel.Start());
  EXPECT_EQ(panel.Tabs(IDC_TAB_PLAYBACK), c.playbackTabs);
  EXPECT_EQ(panel.Tabs(IDC_TAB_ASIO), c.asioTabs);
  const Visibility& v = c.shown;
  EXPECT_EQ(panel.Visible(IDC_TAB_PLAYBACK), v.playbackStrip);
  EXPECT_EQ(panel.Visible(IDC_TAB_ASIO), v.asioStrip);
  EXPECT_EQ(panel.Visible(IDC_RULE_ASIO), v.rule);
  EXPECT_EQ(panel.Visible(IDC_ASIO_BUTTON), v.asioButton);
  EXPECT_EQ(panel.Visible(IDC_PLAYBACK_BUTTON), v.playbackButton);
  for (int id : {IDC_ASIO_STATE_CAPTION, IDC_ASIO_PREFERRED_CAPTION, IDC_ASIO_BUFFER_CAPTION})
    EXPECT_EQ(panel.Visible(id), v.asioSummary) << id;
  for (int id : {IDC_PLAY_BITS_CAPTION, IDC_PLAY_RATE_CAPTION}) EXPECT_EQ(panel.Visible(id), v.playbackSummary) << id;
  // The remote-control group is never shown.
  for (int id : {IDC_REMOTE_GROUP, IDC_NETWORK_SERVER, IDC_LOCAL_ADDRESS}) EXPECT_FALSE(panel.Visible(id)) << id;
  // The first listed page is the one shown.
  panel.OnUi([&] {
    CNimboACPLDlg& d = panel.Dialog();
    ASSERT_EQ(d.m_nTabCount > 0, !c.playbackTabs.empty() || !c.asioTabs.empty() || d.m_pPageRecord);
    for (int i = 0; i < d.m_nTabCount; ++i)
      EXPECT_EQ(IsWindowVisible(d.m_apTabPage[i]->GetSafeHwnd()) != 0, i == 0 && !(c.asioTabs.empty() && c.playbackTabs.empty()))
          << "page " << i;
  });
}

constexpr Visibility kInformationOnly{true, false, false, false, false, false, false};
constexpr Visibility kPlaybackLayout{true, false, false, true, false, true, false};
// No page listed: the summaries keep what the template shows.
constexpr Visibility kPlaybackLayoutEmpty{true, false, false, true, true, true, true};

INSTANTIATE_TEST_SUITE_P(
    Cases, MainDialogLayoutTest,
    testing::Values(LayoutCase{"NoDevice", false, 1, 1, {"Information"}, {}, kInformationOnly},
                    LayoutCase{"NoSwitchesAtAll", true, -1, -1, {}, {}, kPlaybackLayoutEmpty},
                    LayoutCase{"PlaybackAndRecord", true, 1, 1, {"Playback"}, {}, kPlaybackLayout},
                    LayoutCase{"EverySwitchOff", true, 0, 0, {"Information"}, {}, kInformationOnly}),
    [](const testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

TEST_F(MainDialogTest, TheLayoutButtonsRebuildThePagesInTheOtherStrip) {
  PanelHarness::SetSwitch("PlayRecPP", 1);
  ASSERT_TRUE(panel.Start());
  panel.OnUi([&] { EXPECT_NE(panel.Dialog().m_pPageRecord, nullptr) << "the Record page exists without a tab"; });
  panel.Command(IDC_ASIO_BUTTON);
  EXPECT_EQ(panel.Tabs(IDC_TAB_ASIO), (Tabs{"Record", "ASIO"}));
  EXPECT_EQ(panel.Tabs(IDC_TAB_PLAYBACK), Tabs{});
  EXPECT_TRUE(panel.Visible(IDC_TAB_ASIO));
  EXPECT_FALSE(panel.Visible(IDC_TAB_PLAYBACK));
  EXPECT_TRUE(panel.Visible(IDC_RULE_ASIO));
  EXPECT_TRUE(panel.Visible(IDC_PLAYBACK_BUTTON));
  EXPECT_TRUE(panel.Visible(IDC_PLAY_BITS_CAPTION));
  EXPECT_FALSE(panel.Visible(IDC_ASIO_BUTTON));
  EXPECT_FALSE(panel.Visible(IDC_ASIO_STATE_CAPTION));
  panel.OnUi([&] {
    CNimboACPLDlg& d = panel.Dialog();
    EXPECT_EQ(d.m_nAsioTab, 1);
    ASSERT_NE(d.m_pPageRecord, nullptr);
    EXPECT_TRUE(PageShown(d.m_pPageRecord)) << "the Record page comes first";
    EXPECT_FALSE(PageShown(d.m_pPageAsio));
    EXPECT_EQ(d.m_pPagePlay, nullptr) << "the poll is the model's: no Playback page without a tab";
  });

  // A tab chosen by the user shows its page.
  ui::TabSelect(panel.Window(), IDC_TAB_ASIO, 1);
  NMHDR change{GetDlgItem(panel.Window(), IDC_TAB_ASIO), IDC_TAB_ASIO, static_cast<UINT>(TCN_SELCHANGE)};
  panel.Send(WM_NOTIFY, IDC_TAB_ASIO, reinterpret_cast<LPARAM>(&change));
  panel.OnUi([&] {
    EXPECT_EQ(panel.Dialog().m_nCurTab, 1);
    EXPECT_TRUE(PageShown(panel.Dialog().m_pPageAsio));
    EXPECT_FALSE(PageShown(panel.Dialog().m_pPageRecord));
  });

  panel.Command(IDC_PLAYBACK_BUTTON);
  EXPECT_EQ(panel.Tabs(IDC_TAB_PLAYBACK), Tabs{"Playback"});
  EXPECT_EQ(panel.Tabs(IDC_TAB_ASIO), Tabs{});
  EXPECT_TRUE(panel.Visible(IDC_ASIO_BUTTON));
  EXPECT_FALSE(panel.Visible(IDC_RULE_ASIO));
}

TEST_F(MainDialogTest, SwitchesAreReadFromEitherKeyWhateverTheirTypeAndSize) {
  struct Case {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
    bool wow64;
    bool on;
  };
  const Case cases[] = {
      {"dword 1", REG_DWORD, {1, 0, 0, 0}, false, true},
      {"dword 0", REG_DWORD, {0, 0, 0, 0}, false, false},
      {"binary, one byte", REG_BINARY, {1}, false, true},
      {"text \"1\"", REG_SZ, {'1', 0}, false, true},
      {"32-bit view only", REG_DWORD, {1, 0, 0, 0}, true, true},
      // Longer than a DWORD: the read fails and the default (off) holds.
      {"eight bytes", REG_BINARY, {1, 0, 0, 0, 0, 0, 0, 0}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PanelHarness::DeleteKeys();
    PanelHarness::SetSwitch("PlayRecPP", c.type, c.data.data(), static_cast<DWORD>(c.data.size()), c.wow64);
    PanelHarness run;
    ASSERT_TRUE(run.Start());
    run.OnUi([&] { EXPECT_EQ(run.Model().State().playRecSwitch, c.on); });
    EXPECT_EQ(run.Tabs(IDC_TAB_PLAYBACK), c.on ? Tabs{"Playback"} : Tabs{});
    EXPECT_TRUE(run.Stop());
  }
}

TEST_F(MainDialogTest, HideMinimiseAndTheTrayBringItBackOnlyExitEscapeAndCloseEnd) {
  ASSERT_TRUE(panel.Start());
  HWND w = panel.Window();
  panel.Command(IDOK);  // "Hide"
  EXPECT_FALSE(IsWindowVisible(w));
  panel.Command(IDC_TRAY_SHOW);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(panel.Send(WM_SYSCOMMAND, SC_MINIMIZE), 1) << "the minimise command is consumed";
  EXPECT_FALSE(IsWindowVisible(w)) << "minimising hides";
  EXPECT_FALSE(IsIconic(w));
  panel.Send(panel::WMU_TRAY_NOTIFY, 50, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(IsWindowVisible(w)) << "a double click on the icon shows it";
  panel.Send(panel::WMU_TRAY_NOTIFY, 50, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(IsWindowVisible(w));
  panel.Command(IDC_TRAY_HIDE);
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_TRUE(IsWindow(w)) << "hiding never ends the program";

  // Each way to end it.
  struct End {
    const char* name;
    UINT message;
    WPARAM wParam;
  };
  const End ends[] = {{"Exit", WM_COMMAND, IDC_EXIT},
                      {"tray menu Exit", WM_COMMAND, IDC_TRAY_EXIT},
                      {"Escape", WM_COMMAND, IDCANCEL},
                      {"close box", WM_SYSCOMMAND, SC_CLOSE}};
  ASSERT_TRUE(panel.Stop());
  for (const End& e : ends) {
    SCOPED_TRACE(e.name);
    PanelHarness run;
    ASSERT_TRUE(run.Start());
    HWND window = run.Window();
    PostMessageA(window, e.message, e.wParam, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(window); }, 10000));
    EXPECT_TRUE(run.Stop());
  }
}

// The tray menu is a real pop-up menu; it is read and dismissed from here.
struct MenuSeen {
  std::vector<std::string> items;
};

// `keys` go to the open menu: Escape dismisses it; Down then Return chooses
// the first item, Down twice and Return the second.
MenuSeen OpenTrayMenu(PanelHarness& panel, std::vector<WPARAM> keys = {VK_ESCAPE}) {
  MenuSeen seen;
  std::thread reader([&] {
    HWND menu = nullptr;
    WaitUntil([&] { return (menu = FindWindowA("#32768", nullptr)) && IsWindowVisible(menu); }, 5000);
    if (!menu) return;
    HMENU h = reinterpret_cast<HMENU>(SendMessageA(menu, MN_GETHMENU, 0, 0));
    for (int i = 0; i < GetMenuItemCount(h); ++i) {
      char text[32] = "";
      GetMenuStringA(h, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
      seen.items.push_back(text);
    }
    for (WPARAM key : keys) PostMessageA(panel.Window(), WM_KEYDOWN, key, 0);
  });
  panel.Send(panel::WMU_TRAY_NOTIFY, 50, WM_RBUTTONDOWN);
  reader.join();
  return seen;
}

TEST_F(MainDialogTest, TrayMenuOffersHideOrShowAndExit) {
  ASSERT_TRUE(panel.Start());
  EXPECT_EQ(OpenTrayMenu(panel).items, (std::vector<std::string>{"Hide", "Exit"}));
  panel.Command(IDOK);
  EXPECT_EQ(OpenTrayMenu(panel).items, (std::vector<std::string>{"Show", "Exit"}));
  EXPECT_TRUE(IsWindow(panel.Window())) << "a dismissed menu changes nothing";
}

// Each item chosen in the real menu does what it says.
TEST_F(MainDialogTest, EachTrayMenuItemDoesWhatItSays) {
  ASSERT_TRUE(panel.Start());
  HWND w = panel.Window();
  EXPECT_EQ(OpenTrayMenu(panel, {VK_DOWN, VK_RETURN}).items[0], "Hide");
  EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(w); }, 5000)) << "Hide";
  EXPECT_EQ(OpenTrayMenu(panel, {VK_DOWN, VK_RETURN}).items[0], "Show");
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(w); }, 5000)) << "Show";
  EXPECT_EQ(OpenTrayMenu(panel, {VK_DOWN, VK_DOWN, VK_RETURN}).items[1], "Exit");
  EXPECT_TRUE(WaitUntil([&] { return !IsWindow(w); }, 10000)) << "Exit";
}

TEST_F(MainDialogTest, TrayIconCarriesTheProductAndFollowsTheDevice) {
  ASSERT_TRUE(panel.Start());
  panel.OnUi([&] {
    const NOTIFYICONDATAA& nid = panel.Dialog().Tray().Record();
    EXPECT_TRUE(panel.Dialog().Tray().Added());
    EXPECT_EQ(nid.cbSize, kTrayRecordSize) << "Wine's shell library is version 6";
    EXPECT_EQ(nid.hWnd, panel.Window());
    EXPECT_EQ(nid.uID, kTrayIconId);
    EXPECT_EQ(nid.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(nid.uCallbackMessage, panel::WMU_TRAY_NOTIFY);
    EXPECT_EQ(nid.hIcon, nullptr) << "the icon is loaded only for the shell call";
    EXPECT_STREQ(nid.szTip, panel.Product().c_str());
  });
  // The notification area holds the icon while the panel runs, and not after.
  NOTIFYICONDATAA probe{};
  panel.OnUi([&] { probe = panel.Dialog().Tray().Record(); });
  probe.uFlags = NIF_TIP;
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &probe)) << "the shell does not know the icon";
  ASSERT_TRUE(panel.Stop());
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &probe)) << "the icon outlived the panel";
  EXPECT_EQ(CTrayIcon::RecordSizeFor(0x40048), kTrayRecordSizeV2);
  EXPECT_EQ(CTrayIcon::RecordSizeFor(0x50000), kTrayRecordSize);
}

// A device-interface notification as the system sends it.
struct DeviceEvent {
  DEV_BROADCAST_DEVICEINTERFACE_A header;
  char rest[200];
};

DeviceEvent UsbEvent(const char* name) {
  DeviceEvent e{};
  e.header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  lstrcpynA(e.header.dbcc_name, name, 200);
  e.header.dbcc_size = static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + strlen(name) + 1);
  return e;
}

TEST_F(MainDialogTest, UnplugAndPlugReachThePanelAndRebuildItsPagesOtherDevicesDoNot) {
  PanelHarness::SetSwitch("PlayRecPP", 1);
  ASSERT_TRUE(panel.Start());
  ASSERT_EQ(panel.Tabs(IDC_TAB_PLAYBACK), Tabs{"Playback"});

  // Another USB device comes and goes: nothing changes.
  const std::string other = sim::UsbDevicePath(0x046D, 0xC52B, sim::kOtherDevicePort);
  EXPECT_EQ(sim::SendUsbDeviceChange(DBT_DEVICEREMOVECOMPLETE, other), 1) << "the panel registered its window";
  EXPECT_EQ(sim::SendUsbDeviceChange(DBT_DEVICEARRIVAL, other), 1);
  EXPECT_EQ(panel.Tabs(IDC_TAB_PLAYBACK), Tabs{"Playback"});
  panel.OnUi([&] { EXPECT_FALSE(panel.Model().AwaitingEndpoints()); });

  // The device is unplugged: the lab tells every registered window before
  // the call returns.
  ULONGLONG start = GetTickCount64();
  sim::Lab::Unplug();
  EXPECT_EQ(panel.Tabs(IDC_TAB_PLAYBACK), Tabs{"Information"});
  std::printf("[ measured ] unplug -> Information page: %llu ms\n", GetTickCount64() - start);
  panel.OnUi([&] {
    const PanelModel& m = panel.Model();
    EXPECT_STREQ(panel.Dialog().Tray().Record().szTip, "N/A");
    EXPECT_EQ(m.State().vid, 0);
    EXPECT_EQ(m.State().playRateMask, 0u);
    EXPECT_FALSE(m.ServiceOpen());
    EXPECT_FALSE(m.RetryPending());
  });

  // Plugged again: on this class of Windows the pages wait for an endpoint
  // to become active (the endpoint manager reports it) and settle 3 s.
  start = GetTickCount64();
  std::string error;
  ASSERT_TRUE(sim::Lab::Plug("{}", error)) << error;
  panel.OnUi([&] { EXPECT_STREQ(panel.Dialog().Tray().Record().szTip, panel.Product().c_str()); });
  EXPECT_TRUE(WaitUntil([&] { return panel.Tabs(IDC_TAB_PLAYBACK) == Tabs{"Playback"}; }, 10000));
  std::printf("[ measured ] plug -> pages built: %llu ms\n", GetTickCount64() - start);
  panel.OnUi([&] {
    const PanelModel& m = panel.Model();
    EXPECT_FALSE(m.AwaitingEndpoints());
    EXPECT_EQ(m.State().pid, 0x7171);
    EXPECT_NE(m.State().playRateMask, 0u);
    EXPECT_TRUE(m.ServiceOpen()) << "the kernel service is opened again";
  });
  // A second activation without an arrival changes nothing.
  panel.SendToModel(panel::WMU_ENDPOINT_ACTIVE);
  EXPECT_EQ(panel.Tabs(IDC_TAB_PLAYBACK), Tabs{"Playback"});
}

// Windows of the panel's thread, at any depth, and file views mapped in this
// process: what a page that outlives its rebuild leaves behind.
struct Leftovers {
  int windows = 0;
  int views = 0;
  bool operator==(const Leftovers&) const = default;
};

BOOL CALLBACK CountWindow(HWND, LPARAM count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

BOOL CALLBACK CountWindowAndChildren(HWND top, LPARAM count) {
  CountWindow(top, count);
  EnumChildWindows(top, CountWindow, count);
  return TRUE;
}

Leftovers Count(DWORD thread) {
  Leftovers count;
  EnumThreadWindows(thread, CountWindowAndChildren, reinterpret_cast<LPARAM>(&count.windows));
  MEMORY_BASIC_INFORMATION info;
  for (auto* at = static_cast<const char*>(nullptr); VirtualQuery(at, &info, sizeof info) == sizeof info;
       at = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
    if (info.Type == MEM_MAPPED && info.BaseAddress == info.AllocationBase) ++count.views;
    if (static_cast<const char*>(info.BaseAddress) + info.RegionSize < at) break;  // wrapped
  }
  return count;
}

std::ostream& operator<<(std::ostream& out, const Leftovers& l) {
  return out << l.windows << " windows, " << l.views << " views";
}

// Every rebuild destroys the pages it replaces, listed or not: twenty layout
// switches, and twenty replugs (each waits out the arrival's settling time),
// leave the panel as they found it.
class PageRebuildTest : public MainDialogTest {
 protected:
  void SetUp() override {
    MainDialogTest::SetUp();
    PanelHarness::SetSwitch("PlayRecPP", 1);
    PanelHarness::SetSwitch("RmtCtrlPP", 1);
    ASSERT_TRUE(panel.Start());
    thread = GetWindowThreadProcessId(panel.Window(), nullptr);
    // Once through both layouts: whatever is made once and kept is there.
    panel.Command(IDC_ASIO_BUTTON);
    panel.Command(IDC_PLAYBACK_BUTTON);
    start = Count(thread);
  }
  DWORD thread = 0;
  Leftovers start;
};

TEST_F(PageRebuildTest, LayoutSwitchesLeaveNoPageBehind) {
  for (int i = 0; i < 20; ++i) {
    panel.Command(IDC_ASIO_BUTTON);
    panel.Command(IDC_PLAYBACK_BUTTON);
  }
  EXPECT_EQ(Count(thread), start) << "after 20 switches to the ASIO layout and back";
}

TEST_F(PageRebuildTest, ReplugsLeaveNoPageBehind) {
  for (int i = 0; i < 20; ++i) {
    sim::Lab::Unplug();
    ASSERT_EQ(panel.Tabs(IDC_TAB_PLAYBACK), Tabs{"Information"}) << "replug " << i;
    std::string error;
    ASSERT_TRUE(sim::Lab::Plug("{}", error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return panel.Tabs(IDC_TAB_PLAYBACK) == Tabs{"Playback"}; }, 10000)) << "replug " << i;
  }
  EXPECT_EQ(Count(thread), start) << "after 20 replugs";
}

TEST_F(MainDialogTest, BadDeviceNotificationsAreIgnored) {
  ASSERT_TRUE(panel.Start());
  const int tabs = static_cast<int>(panel.Tabs(IDC_TAB_PLAYBACK).size());
  DeviceEvent e = UsbEvent("\\\\?\\USB#VID_3F57&PID_7171#x#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  // A record too short to hold a name, one of another type, and none at all.
  DeviceEvent shortRecord = e;
  shortRecord.header.dbcc_size = 8;
  DeviceEvent port = e;
  port.header.dbcc_devicetype = DBT_DEVTYP_PORT;
  for (const DeviceEvent* bad : {&shortRecord, &port}) {
    panel.SendToModel(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(bad));
  }
  panel.SendToModel(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0);
  panel.SendToModel(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  EXPECT_EQ(static_cast<int>(panel.Tabs(IDC_TAB_PLAYBACK).size()), tabs);
  panel.OnUi([&] { EXPECT_STRNE(panel.Dialog().Tray().Record().szTip, "N/A"); });
  // The full-speed twin's name in lower case is the device's.
  DeviceEvent twin = UsbEvent("\\\\?\\usb#vid_3f57&pid_7170#x#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  panel.SendToModel(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&twin));
  EXPECT_EQ(panel.Tabs(IDC_TAB_PLAYBACK), Tabs{"Information"});
  // Its arrival, with no endpoint becoming active after it (the lab's device
  // never left): the pages wait, and the kernel service is to be retried.
  panel.SendToModel(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&twin));
  panel.OnUi([&] {
    CNimboACPLDlg& d = panel.Dialog();
    EXPECT_STREQ(d.Tray().Record().szTip, panel.Product().c_str());
    EXPECT_TRUE(panel.Model().AwaitingEndpoints());
    EXPECT_TRUE(panel.Model().RetryPending());
    EXPECT_EQ(panel.Model().RetryCountdown(), 6);
    EXPECT_EQ(d.m_nTabCount, 0) << "nothing is built before an endpoint is active";
  });
}

TEST_F(MainDialogTest, VolumeButtonsPressAndReleaseTheDevicesKeys) {
  ASSERT_TRUE(panel.Start());
  const size_t before = sim::Lab::HidReports().size();
  // The clicks return at once; the keys are pressed one after the other,
  // each held for 0.8 s, the button down while its key is.
  const ULONGLONG start = GetTickCount64();
  panel.Command(IDC_VOLUME_UP, BN_CLICKED);
  panel.Command(IDC_VOLUME_DOWN, BN_CLICKED);
  EXPECT_LT(GetTickCount64() - start, 400u) << "a click waited for the key";
  EXPECT_TRUE(WaitUntil([&] { return ui::IsChecked(panel.Window(), IDC_VOLUME_UP); }, 2000));
  ASSERT_TRUE(WaitUntil([&] { return sim::Lab::HidReports().size() >= before + 4; }, 5000));
  EXPECT_GE(GetTickCount64() - start, 2 * VolumeKeys::kHoldMs);
  panel.Settle();
  const auto reports = sim::Lab::HidReports();
  ASSERT_EQ(reports.size(), before + 4);
  const uint8_t expected[4] = {1, 0, 2, 0};  // Volume + pressed, released; Volume - pressed, released
  for (size_t i = 0; i < 4; ++i) {
    const sim::HidLogEntry& r = reports[before + i];
    ASSERT_GE(r.length, 4u);
    EXPECT_EQ(r.bytes[1], 0xF6) << i;
    EXPECT_EQ(r.bytes[2], 0x61) << i;
    EXPECT_EQ(r.bytes[3], expected[i]) << i;
  }
  EXPECT_FALSE(ui::IsChecked(panel.Window(), IDC_VOLUME_UP)) << "the button is released again";
  EXPECT_EQ(sim::Lab::Block()->volumeSteps, 0);
}

}  // namespace

namespace {

// The layouts of Windows versions before Vista: a copy of a program of those
// cases runs as Windows XP, through Wine's per-application version setting.
TEST(PanelOnOlderWindows, StartsInTheAsioLayout) {
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  const std::string dir = std::string(self, n).substr(0, std::string(self, n).find_last_of('\\') + 1);
  const std::string name = "panel_xp-" + std::to_string(GetCurrentProcessId()) + ".exe";
  const std::string copy = dir + name;
  ASSERT_TRUE(CopyFileA((dir + "panel_older_windows.exe").c_str(), copy.c_str(), FALSE));
  const std::string key = "Software\\Wine\\AppDefaults\\" + name;
  ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, key.c_str(), "Version", REG_SZ, "winxp", 6), ERROR_SUCCESS);
  test::ProgramResult r;
  const bool ran = test::RunProgram("\"" + copy + "\"", r);
  RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
  DeleteFileA(copy.c_str());
  ASSERT_TRUE(ran) << r.output;
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 2 tests"), std::string::npos) << r.output;
}

}  // namespace

}  // namespace orvi
