// The Record page on the simulated device's two recording endpoints (line
// and S/PDIF): the inputs by name, the selected input from the multiplexer
// and back, the controls each input type shows, one format for every input,
// and the capability report.
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panel/framework/controls.h"
#include "panel/views/level_mapping.h"
#include "panel/model/messages.h"
#include "panel/views/dialog_tables.h"
#include "sim/endpoints/capture_routing.h"
#include "sim/lab_state.h"
#include "tests/panel/panel_harness.h"

namespace {

using namespace orvi::panel;
using orvi::test::PanelHarness;
using orvi::test::WaitUntil;
namespace ui = orvi::ui;

// The controls that only the line input has. They are shown and hidden as one group, which
// LineControlsShown checks.
constexpr int kLineControls[] = {IDC_REC_LEFT, IDC_REC_RIGHT, IDC_REC_LEFT_CAPTION, IDC_REC_RIGHT_CAPTION,
                                 IDC_REC_MUTE};

class RecordPageTest : public orvi::test::EndpointPageTest {
 protected:
  // The tests address the inputs by index, 0 for line and 1 for S/PDIF, so both must exist before
  // any of them runs.
  void SetUp() override {
    EndpointPageTest::SetUp();
    ASSERT_EQ(other.CaptureCount(), 2u);
  }
  // The ASIO layout shows the Record page first.
  void StartOnRecordPage() {
    ASSERT_TRUE(panel.Start());
    panel.Command(IDC_ASIO_BUTTON);
  }
  HWND Page() { return panel.PageWindow(&CNimboACPLDlg::m_pPageRecord); }
  void SelectInput(int i) {
    // A combo box sends no CBN_SELCHANGE when its selection is set by a message, so the
    // notification a user's choice would cause is sent by hand.
    ui::ComboSelect(Page(), IDC_REC_INPUT_LIST, i);
    SendMessageA(Page(), WM_COMMAND, MAKEWPARAM(IDC_REC_INPUT_LIST, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(Page(), IDC_REC_INPUT_LIST)));
  }
  bool LineControlsShown() {
    // Two flags tell a mixed state from a uniform one: with four controls shown and one hidden,
    // both end up false and the expectation fails.
    bool all = true, none = true;
    for (int id : kLineControls) {
      const bool shown = ui::IsShown(Page(), id);
      all = all && shown;
      none = none && !shown;
    }
    EXPECT_TRUE(all || none) << "the line controls are shown together";
    return all;
  }
};

TEST_F(RecordPageTest, InputsAreListedAndSelectedThroughTheMultiplexer) {
  StartOnRecordPage();
  ASSERT_EQ(ui::ComboCount(Page(), IDC_REC_INPUT_LIST), 2);
  EXPECT_EQ(ui::ComboItemText(Page(), IDC_REC_INPUT_LIST, 0), "Line In (Orvi Q-7x)");
  EXPECT_EQ(ui::ComboItemText(Page(), IDC_REC_INPUT_LIST, 1), "SPDIF Rx (Orvi Q-7x)");
  panel.OnUi([&] { EXPECT_EQ(panel.Model().RecordInputCount(), 2u); });
  EXPECT_EQ(ui::ComboSelection(Page(), IDC_REC_INPUT_LIST), 0);
  EXPECT_TRUE(LineControlsShown());

  // 9 is the index of no input, so a call that left the variable untouched would not pass for a
  // selection.
  uint32_t selected = 9;
  SelectInput(1);
  ASSERT_EQ(other.GetSelectedInput(&selected), S_OK);
  EXPECT_EQ(selected, 1u) << "the multiplexer follows the page";
  // Described once and asked twice: the same object must answer true now and false after the line
  // input is selected again, so it has to follow the multiplexer.
  const auto routing = orvi::sim::endpoints::DescribeCaptureRouting(*orvi::sim::endpoints::CurrentEndpoints());
  EXPECT_TRUE(routing.SpdifSelected()) << "the device's capture pin now hears the S/PDIF input";
  EXPECT_FALSE(LineControlsShown()) << "S/PDIF has no level or mute here";
  SelectInput(0);
  ASSERT_EQ(other.GetSelectedInput(&selected), S_OK);
  EXPECT_EQ(selected, 0u);
  EXPECT_FALSE(routing.SpdifSelected()) << "and the line input again";
  EXPECT_TRUE(LineControlsShown());

  // Selected elsewhere: RefreshInput reads it back.
  ASSERT_EQ(other.Capture(0).pInputSelector->SetSelection(other.Capture(1).nPartId, nullptr), S_OK);
  // Called on the dialog's thread, which owns the page, and directly, so the test does not depend
  // on a poll tick.
  panel.OnUi([&] { panel.Dialog().m_pPageRecord->RefreshInput(); });
  EXPECT_EQ(ui::ComboSelection(Page(), IDC_REC_INPUT_LIST), 1);
  EXPECT_FALSE(LineControlsShown());

  PanelOffers offers;
  // The offers are copied out on the panel's thread and checked on the test's, where a failed
  // ASSERT leaves the test itself and not just the lambda.
  panel.OnUi([&] { offers = panel.Model().Offers(); });
  ASSERT_TRUE(offers.record);
  // The list runs backwards over the inputs: input 1, S/PDIF, gives false, then input 0, line,
  // gives true.
  EXPECT_EQ(offers.recordLineInputs, (std::vector<bool>{false, true})) << "S/PDIF, then line, last first";
  EXPECT_EQ(offers.recordRates.size(), 9u);
  EXPECT_EQ(offers.recordBits.size(), 3u);
}

TEST_F(RecordPageTest, OneFormatForEveryInputFromTheButtonsOrFromAnyInput) {
  StartOnRecordPage();
  // The buttons: 96000 Hz, 16 bits for both inputs.
  SendDlgItemMessageA(Page(), kRecordRateButtons[4], BM_CLICK, 0, 0);
  SendDlgItemMessageA(Page(), IDC_REC_BITS_16, BM_CLICK, 0, 0);
  // The formats are read through `other`, not from the panel's own state, so this shows what was
  // really written to each endpoint.
  for (uint32_t i = 0; i < 2; ++i) {
    uint32_t channels = 0, rate = 0, bits = 0, mask = 0;
    ASSERT_EQ(other.GetCaptureFormat(i, &channels, &rate, &bits, &mask), S_OK);
    EXPECT_EQ(rate, 96000u) << "input " << i;
    EXPECT_EQ(bits, 16u) << "input " << i;
  }
  // Another program changes one input: the poll copies it to the other.
  ASSERT_EQ(other.SetCaptureFormat(1, 24, 44100), S_OK);
  // Two ticks are the span in which the poll tests, too, expect another program's format to be
  // taken up.
  panel.Tick();
  panel.Tick();
  for (uint32_t i = 0; i < 2; ++i) {
    uint32_t channels = 0, rate = 0, bits = 0, mask = 0;
    ASSERT_EQ(other.GetCaptureFormat(i, &channels, &rate, &bits, &mask), S_OK);
    EXPECT_EQ(rate, 44100u) << "input " << i;
    EXPECT_EQ(bits, 24u) << "input " << i;
  }
  // The buttons run from the highest rate down, in the order of the offered rates: 384000 is at 0,
  // 96000 at 4 and 44100 at 7.
  EXPECT_TRUE(ui::IsChecked(Page(), kRecordRateButtons[7]));
  EXPECT_TRUE(ui::IsChecked(Page(), IDC_REC_BITS_24));
  // A rate of no button (22050 Hz) leaves every rate unchecked: 44100 Hz follows.
  ASSERT_EQ(other.SetCaptureFormat(0, 16, 22050), S_OK);
  panel.Tick();
  panel.Tick();
  uint32_t channels = 0, rate = 0, bits = 0, mask = 0;
  // Input 0 was changed, so input 1 shows what the poll copied. It already had 44100 Hz from the
  // step before; the depth going from 24 to 16 bits is what proves that the copy took place.
  ASSERT_EQ(other.GetCaptureFormat(1, &channels, &rate, &bits, &mask), S_OK);
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(bits, 16u);
}

TEST_F(RecordPageTest, OnlyTheRatesAndDepthsTheDeviceRecordsAreOffered) {
  // No 384000, no 352800; 24 and 16 bits.
  std::string error;
  // Plugged before the panel starts, so that the page is built from this profile's formats.
  ASSERT_TRUE(orvi::sim::Lab::Plug(orvi::test::Profile("formats-narrow.json"), error)) << error;
  StartOnRecordPage();
  for (int j = 0; j < 9; ++j) {
    // Indexes 0 and 1 are 384000 and 352800 Hz, beyond this device; 192000 Hz at index 2 is the
    // first one offered.
    const bool offered = j >= 2;
    EXPECT_EQ(ui::IsShown(Page(), kRecordRateButtons[j]), offered) << j;
    // A button not offered must be disabled as well as hidden. The comparison with FALSE turns the
    // BOOL, which may be any nonzero value, into a bool.
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(Page(), kRecordRateButtons[j])) != FALSE, offered) << j;
  }
  EXPECT_FALSE(ui::IsShown(Page(), IDC_REC_BITS_32));
  PanelOffers offers;
  panel.OnUi([&] { offers = panel.Model().Offers(); });
  // Nine rates less the two highest leave seven. The check is fatal because the next line reads
  // the first element.
  ASSERT_EQ(offers.recordRates.size(), 7u);
  EXPECT_EQ(offers.recordRates[0], 192000);
  EXPECT_EQ(offers.recordBits, (std::vector<int32_t>{24, 16}));
}

TEST_F(RecordPageTest, TheLineInputsLevelsAndMuteAreItsOwn) {
  StartOnRecordPage();
  ASSERT_EQ(other.SetCaptureVolume(0, -24.0f, -24.0f), S_OK);
  float left = 0, right = 0, minimum = 0, maximum = 0, step = 0;
  // The level is read back instead of taken as -24 dB, since the endpoint may hold another value,
  // and the slider position also needs the range: -24 dB in -96..0 dB would be position 25.
  ASSERT_EQ(other.GetCaptureVolume(0, &left, &right, &minimum, &maximum, &step), S_OK);
  // Another program's change reaches the page through the level notification.
  EXPECT_TRUE(WaitUntil(
      [&] {
        // Both sliders must agree in the same try, so the wait does not end when only one of them
        // has moved.
        return ui::SliderPosition(Page(), IDC_REC_LEFT) == LevelToSliderPosition(left, minimum, maximum) &&
               ui::SliderPosition(Page(), IDC_REC_RIGHT) == LevelToSliderPosition(right, minimum, maximum);
      },
      3000))
      << "the sliders never showed the level another program set";
  panel.DragSlider(Page(), IDC_REC_RIGHT, 0);
  // Read at once, with no wait: the page has to have written the level by the time the drag
  // returns. Position 0 stands for the maximum, whatever the range.
  ASSERT_EQ(other.GetCaptureVolume(0, &left, &right, &minimum, &maximum, &step), S_OK);
  EXPECT_FLOAT_EQ(right, maximum) << "the top of the slider is the loudest";
  SendDlgItemMessageA(Page(), IDC_REC_MUTE, BM_CLICK, 0, 0);
  BOOL muted = FALSE;
  ASSERT_EQ(other.GetCaptureMute(0, &muted), S_OK);
  EXPECT_TRUE(muted);
}

}  // namespace
