// Which devices the panel takes for its own: device paths and interface
// names against the device table, and the capability masks the probe reads
// from the device's KS filter.
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "panel/model/device_table.h"
#include "panel/views/main_dialog.h"
#include "sim/lab_state.h"
#include "tests/panel/panel_harness.h"

namespace {

using namespace orvi::panel;

TEST(DeviceTable, PathsMatchByVendorProductAndInterface) {
  struct Case {
    const char* path;
    uint16_t vid, pid;
    bool match;
  } cases[] = {
      {"\\\\?\\usb#vid_3f57&pid_7171&mi_01#8&1a2b3c4d&0&0001#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global", 0x3F57,
       0x7171, true},
      {"\\\\?\\USB#VID_3F57&PID_7171&MI_01#X", 0x3F57, 0x7171, true},
      {"\\\\?\\usb#vid_3f57&pid_7171&mi_01#x", 0x3F57, 0x7170, false},  // the twin's id
      {"\\\\?\\usb#vid_3f57&pid_7171#x", 0x3F57, 0x7171, false},        // no "MI_": never
      {"\\\\?\\usb#vid_3f5&pid_7171&mi_01", 0x3F57, 0x7171, false},      // three digits
      {"\\\\?\\usb#vid_3f57&pid_71", 0x3F57, 0x7171, false},             // cut short
      {"\\\\?\\usb#vid_zz57&pid_7171&mi_01", 0x3F57, 0x7171, false},
      {"", 0x3F57, 0x7171, false},
      {nullptr, 0x3F57, 0x7171, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchDevicePath(c.path, c.vid, c.pid), c.match ? S_OK : E_FAIL) << (c.path ? c.path : "(null)");
  }
  // A path longer than any Windows gives is read no further than 260 characters.
  std::string longPath(300, 'x');
  longPath += "VID_3F57&PID_7171&MI_01";
  EXPECT_EQ(MatchDevicePath(longPath.c_str(), 0x3F57, 0x7171), E_FAIL);
}

TEST(DeviceTable, InterfaceNamesOfEitherProductAreOursInAnyCase) {
  const DeviceTable& table = ProductDeviceTable();
  EXPECT_TRUE(IsOurDeviceInterface(table, "\\\\?\\USB#VID_3F57&PID_7171#5&2c4b8b1e&0&2#{a5dcbf10-6530-11d2}"));
  EXPECT_TRUE(IsOurDeviceInterface(table, "\\\\?\\usb#vid_3f57&pid_7170#x"));
  EXPECT_FALSE(IsOurDeviceInterface(table, "\\\\?\\USB#VID_3F57&PID_7172#x"));
  EXPECT_FALSE(IsOurDeviceInterface(table, "\\\\?\\HID#VID_3F57&PID_7171#x")) << "not the USB device itself";
  EXPECT_FALSE(IsOurDeviceInterface(table, nullptr));
  // The table ends at its first zero vendor id.
  DeviceTable one{};
  one[0] = {0x3F57, 0x7170, 1};
  one[2] = {0x3F57, 0x7171, 1};
  EXPECT_FALSE(IsOurDeviceInterface(one, "USB#VID_3F57&PID_7171#x"));
}

using orvi::test::Profile;

// The masks: rates 384000 (bit 0) down to 32000 (bit 8); bits 32, 24, 16 as bits 0, 1, 2.
TEST(ProbedCapabilities, TheProbeReadsTheMasksFromTheDevicesPins) {
  struct Case {
    const char* profile;
    uint32_t playBits, playRates, recBits, recRates;
  } cases[] = {
      {nullptr, 0x7, 0x1FF, 0x7, 0x1FF},
      {"bits-16-24.json", 0x6, 0x1FF, 0x6, 0x1FF},
      {"playback-only.json", 0x7, 0x1FF, 0, 0},
      // 96000, 88200, 48000, 44100 (bits 4 to 7); 48000, 44100, 32000 (bits 6 to 8).
      {"rates-narrow.json", 0x7, 0xF0, 0x7, 0x1C0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile ? c.profile : "the product");
    std::string error;
    ASSERT_TRUE(orvi::sim::Lab::Plug(c.profile ? Profile(c.profile) : "{}", error)) << error;
    orvi::test::PanelHarness panel;
    ASSERT_TRUE(panel.Start());
    panel.OnUi([&] {
      PanelModel& model = panel.Model();
      const PanelState& s = model.State();
      EXPECT_EQ(s.playBitsMask, c.playBits);
      EXPECT_EQ(s.playRateMask, c.playRates);
      EXPECT_EQ(s.recBitsMask, c.recBits);
      EXPECT_EQ(s.recRateMask, c.recRates);
      // A device that is not plugged gives no masks at all.
      EXPECT_EQ(model.ProbeDeviceCapabilities(0x3F57, 0x7172), S_OK);
      EXPECT_EQ(s.playBitsMask | s.playRateMask | s.recBitsMask | s.recRateMask, 0u);
    });
    EXPECT_TRUE(panel.Stop());
    orvi::sim::Lab::Reset();
  }
}

}  // namespace
