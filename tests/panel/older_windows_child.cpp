// The main dialog on Windows versions before Vista, where the panel uses no
// audio endpoints and starts in the ASIO layout. Run by PanelOnOlderWindows
// (main_dialog_test.cpp) under Wine's per-application version "winxp".
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panel/model/os_class.h"
#include "panel/views/dialog_tables.h"
#include "sim/lab_state.h"
#include "tests/panel/panel_harness.h"

namespace {

using namespace orvi::panel;
using orvi::test::PanelHarness;
using Tabs = std::vector<std::string>;

using OlderWindows = orvi::test::PanelTest;

TEST_F(OlderWindows, TheDeviceGetsTheAsioLayout) {
  PanelHarness::SetSwitch("PlayRecPP", 1);
  ASSERT_TRUE(panel.Start());
  panel.OnUi([&] { EXPECT_FALSE(IsVistaClass(static_cast<uint32_t>(panel.Model().State().osClass))); });
  EXPECT_EQ(panel.Tabs(IDC_TAB_ASIO), Tabs{"ASIO"}) << "no endpoints are used on this Windows";
  EXPECT_EQ(panel.Tabs(IDC_TAB_PLAYBACK), Tabs{});
  EXPECT_TRUE(panel.Visible(IDC_TAB_ASIO));
  EXPECT_FALSE(panel.Visible(IDC_TAB_PLAYBACK));
  EXPECT_TRUE(panel.Visible(IDC_RULE_ASIO));
  for (int id : {IDC_PLAYBACK_BUTTON, IDC_ASIO_BUTTON, IDC_PLAY_BITS_CAPTION, IDC_ASIO_STATE_CAPTION})
    EXPECT_FALSE(panel.Visible(id)) << id;
}

TEST_F(OlderWindows, WithoutTheDeviceTheInformationPageIsInTheAsioStrip) {
  orvi::sim::Lab::Unplug();
  ASSERT_TRUE(panel.Start());
  EXPECT_EQ(panel.Tabs(IDC_TAB_ASIO), Tabs{"Information"});
  EXPECT_TRUE(panel.Visible(IDC_TAB_ASIO));
  EXPECT_FALSE(panel.Visible(IDC_TAB_PLAYBACK));
}

}  // namespace
