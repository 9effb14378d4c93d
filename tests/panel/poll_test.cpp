// The one-second poll: endpoint formats changed by another program, the
// device's own report of its stream, the kernel service retried after an
// arrival, and a device that vanishes without a word between two ticks.
#include <windows.h>
#include <commctrl.h>
#include <dbt.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "panel/framework/controls.h"
#include "panel/model/messages.h"
#include "panel/views/dialog_tables.h"
#include "sim/device_notify.h"
#include "sim/lab_state.h"
#include "tests/panel/panel_harness.h"

namespace orvi {
namespace {

using namespace panel;
using test::PanelHarness;
using test::WaitUntil;
namespace ui = ui;

class PollTest : public test::EndpointPageTest {
 protected:
  HWND PlayPage() { return panel.PageWindow(&CNimboACPLDlg::m_pPagePlay); }
  std::string SelectedFormat() {
    HWND page = PlayPage();
    return ui::ComboItemText(page, IDC_PLAY_FORMAT_LIST, ui::ComboSelection(page, IDC_PLAY_FORMAT_LIST));
  }

};

TEST_F(PollTest, AFormatSetByAnotherProgramIsShownWithinTwoTicks) {
  ASSERT_TRUE(panel.Start());
  EXPECT_EQ(SelectedFormat(), "2 Channels, 24 bits, 48000 Hz");
  EXPECT_EQ(panel.Text(IDC_PLAY_RATE), "48000 ");
  EXPECT_EQ(panel.Text(IDC_PLAY_BITS), "24 bits");
  // Another program writes the format.
  ASSERT_EQ(other.SetRenderFormat(16, 96000), S_OK);
  panel.Tick();
  panel.Tick();
  EXPECT_EQ(SelectedFormat(), "2 Channels, 16 bits, 96000 Hz");
  EXPECT_EQ(panel.Text(IDC_PLAY_RATE), "96000 ");
  EXPECT_EQ(panel.Text(IDC_PLAY_BITS), "16 bits");
  panel.OnUi([&] { EXPECT_EQ(panel.Model().State().playRate, 96000); });
}

TEST_F(PollTest, TheDevicesOwnStreamReportIsShownWhileItStreams) {
  ASSERT_TRUE(panel.Start());
  HWND page = PlayPage();
  panel.Tick();
  EXPECT_FALSE(ui::IsShown(page, IDC_PLAY_STREAM));
  sim::LabBlock* lab = sim::Lab::Block();
  InterlockedExchange(&lab->streamRate, 96000);
  InterlockedExchange(&lab->streamBits, 24);
  InterlockedExchange(&lab->streamChannels, 2);
  InterlockedExchange(&lab->streamActive, 1);
  panel.Tick();
  EXPECT_TRUE(ui::IsShown(page, IDC_PLAY_STREAM));
  EXPECT_EQ(ui::GetText(page, IDC_PLAY_STREAM), "2 ch, 24 bits, 96000 Hz");
  EXPECT_EQ(panel.Text(IDC_STREAM_LABEL), "96.0 k / 24 bits ");
  EXPECT_FALSE(panel.Visible(IDC_STREAM_LABEL)) << "the left column's label belongs to the ASIO layout";
  panel.Command(IDC_ASIO_BUTTON);
  panel.Tick();
  EXPECT_TRUE(panel.Visible(IDC_STREAM_LABEL));
  InterlockedExchange(&lab->streamActive, 0);
  panel.Tick();
  EXPECT_FALSE(panel.Visible(IDC_STREAM_LABEL));
}

TEST_F(PollTest, AfterAnArrivalTheKernelServiceIsTriedEverySeventhTick) {
  ASSERT_TRUE(panel.Start());
  // The ticks counted here are the test's own: the system's one-second timer
  // would add one whenever the seven take longer than a second.
  panel.OnUi([&] { KillTimer(panel.Model().Mailbox(), IDT_POLL); });
  sim::Lab::Unplug();  // the panel hears it and closes the service
  // An arrival the lab did not follow with a device: the service stays shut.
  const std::string ours = sim::UsbDevicePath(0x3F57, 0x7171, sim::kDevicePort);
  ASSERT_EQ(sim::SendUsbDeviceChange(DBT_DEVICEARRIVAL, ours), 1);
  int countdown = -1;
  BOOL retry = FALSE;
  for (int tick = 1; tick <= 7; ++tick) {
    panel.Tick();
    panel.OnUi([&] { countdown = panel.Model().RetryCountdown(), retry = panel.Model().RetryPending(); });
    EXPECT_TRUE(retry) << "tick " << tick;
    EXPECT_EQ(countdown, tick < 7 ? 6 - tick : 6) << "tick " << tick << ": the seventh tick tries and counts anew";
  }
  panel.OnUi([&] { EXPECT_FALSE(panel.Model().ServiceOpen()); });
}

// The device comes back while the panel's thread is too busy to hear of it:
// the retry opens the kernel service at its seventh tick.
TEST_F(PollTest, TheRetryOpensTheKernelServiceOfADeviceThatCameBackUnheard) {
  ASSERT_TRUE(panel.Start());
  HWND mailbox = panel.Model().Mailbox();
  panel.OnUi([&] { KillTimer(mailbox, IDT_POLL); });
  sim::Lab::Unplug();
  const std::string ours = sim::UsbDevicePath(0x3F57, 0x7171, sim::kDevicePort);
  ASSERT_EQ(sim::SendUsbDeviceChange(DBT_DEVICEARRIVAL, ours), 1);
  panel.OnUi([] {
    std::thread plug([] {
      std::string error;
      EXPECT_TRUE(sim::Lab::Plug("{}", error)) << error;
    });
    Sleep(sim::kNotifyTimeoutMs + 500);
    plug.join();
  });
  // The endpoints' own notice still comes; its settling is not this test's.
  ASSERT_TRUE(WaitUntil([&] {
    bool waiting = true;
    panel.OnUi([&] { waiting = panel.Model().AwaitingEndpoints(); });
    return !waiting;
  }, 10000));
  panel.OnUi([&] { KillTimer(mailbox, IDT_ARRIVAL_SETTLE); });
  for (int tick = 1; tick <= 7; ++tick) {
    bool open = true;
    panel.OnUi([&] { open = panel.Model().ServiceOpen(); });
    EXPECT_FALSE(open) << "before tick " << tick;
    panel.Tick();
  }
  panel.OnUi([&] {
    EXPECT_TRUE(panel.Model().ServiceOpen()) << "the seventh tick opened it";
    EXPECT_FALSE(panel.Model().RetryPending());
  });
  sim::LabBlock* lab = sim::Lab::Block();
  InterlockedExchange(&lab->streamActive, 1);
  InterlockedExchange(&lab->streamRate, 48000);
  panel.Tick();
  panel.OnUi([&] { EXPECT_TRUE(panel.Model().State().deviceStreaming) << "the service answers the poll"; });
  InterlockedExchange(&lab->streamActive, 0);
}

TEST_F(PollTest, ADeviceThatVanishesUnheardBetweenTwoTicksIsSurvived) {
  ASSERT_TRUE(panel.Start());
  // While the dialog's thread is busy past the lab's time-out, the unplug
  // notice finds no one to take it, and the pages stay built on a device
  // that is gone.
  panel.OnUi([] {
    std::thread unplug([] { sim::Lab::Unplug(); });
    Sleep(sim::kNotifyTimeoutMs + 500);
    unplug.join();
  });
  for (int i = 0; i < 3; ++i) panel.Tick();
  EXPECT_EQ(panel.Tabs(IDC_TAB_PLAYBACK), std::vector<std::string>{"Playback"});
  EXPECT_FALSE(ui::IsShown(PlayPage(), IDC_PLAY_STREAM));
  panel.Command(IDC_VOLUME_UP, BN_CLICKED);  // the keys of a device that is gone are skipped
  // The user picks a format and moves a level of an endpoint that is gone
  // (Windows keeps an unplugged endpoint's property store, so the format
  // write itself may be taken).
  HWND page = PlayPage();
  ui::ComboSelect(page, IDC_PLAY_FORMAT_LIST, 0);
  SendMessageA(page, WM_COMMAND, MAKEWPARAM(IDC_PLAY_FORMAT_LIST, CBN_SELCHANGE), 0);
  SendMessageA(page, WM_VSCROLL, TB_ENDTRACK, reinterpret_cast<LPARAM>(GetDlgItem(page, IDC_PLAY_LEFT)));
  panel.Tick();
  EXPECT_TRUE(IsWindow(panel.Window()));
}

}  // namespace

}  // namespace orvi
