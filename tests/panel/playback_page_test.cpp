// The Playback page on the simulated device's playback endpoint: the format
// list the masks give, the endpoint's format selected, a format chosen on the
// page written to the endpoint, and levels and mute that follow the device's
// volume keys. The slider mapping is a table of its own.
#include <windows.h>
#include <commctrl.h>

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panel/framework/controls.h"
#include "panel/views/level_mapping.h"
#include "panel/model/messages.h"
#include "panel/views/dialog_tables.h"
#include "sim/lab_state.h"
#include "tests/panel/panel_harness.h"

namespace {

using namespace orvi::panel;
using orvi::test::PanelHarness;
using orvi::test::WaitUntil;
namespace ui = orvi::ui;

TEST(LevelMapping, SliderPositionsAtTheEndsAndTheSteps) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float level, minimum, maximum;
    int position;
  } cases[] = {
      {-48.0f, -96.0f, 0.0f, 50},  {0.0f, -96.0f, 0.0f, 0},      {-96.0f, -96.0f, 0.0f, 100},
      // A fraction of a position rounds up: 0.99 and 99.48 positions down are 1 and 100.
      {-0.96f, -96.0f, 0.0f, 1},   {-0.95f, -96.0f, 0.0f, 1},    {-95.5f, -96.0f, 0.0f, 100},
      {6.0f, -96.0f, 0.0f, 0},                                      // above the range: the top
      {-200.0f, -96.0f, 0.0f, 100},                                 // below it: the bottom
      {-10.0f, -10.0f, -10.0f, 0},                                  // no range at all
      {0.0f, -127.5f, 0.0f, 0},    {-127.5f, -127.5f, 0.0f, 100}, {6.0f, -96.0f, 12.0f, 6},
      // Not numbers, and infinities: defined, never a conversion of a NaN to int.
      {kNan, -96.0f, 0.0f, 0},     {kInf, -96.0f, 0.0f, 0},      {-kInf, -96.0f, 0.0f, 100},
      {-48.0f, kNan, 0.0f, 0},     {-48.0f, -kInf, 0.0f, 0},     {-48.0f, -96.0f, kInf, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LevelToSliderPosition(c.level, c.minimum, c.maximum), c.position)
        << c.level << " dB in " << c.minimum << ".." << c.maximum;
  }
  struct Back {
    int position;
    float minimum, maximum, level;
  } back[] = {{0, -96.0f, 0.0f, 0.0f}, {100, -96.0f, 0.0f, -96.0f}, {50, -96.0f, 0.0f, -48.0f},
              {-5, -96.0f, 0.0f, 0.0f}, {150, -96.0f, 0.0f, -96.0f}, {30, -10.0f, -10.0f, -10.0f}};
  for (const Back& b : back) {
    EXPECT_FLOAT_EQ(SliderPositionToLevel(b.position, b.minimum, b.maximum), b.level) << "position " << b.position;
  }
}

class PlaybackPageTest : public orvi::test::EndpointPageTest {
 protected:
  HWND Page() { return panel.PageWindow(&CNimboACPLDlg::m_pPagePlay); }
  std::vector<std::string> Formats() {
    std::vector<std::string> list;
    for (int i = 0; i < ui::ComboCount(Page(), IDC_PLAY_FORMAT_LIST); ++i)
      list.push_back(ui::ComboItemText(Page(), IDC_PLAY_FORMAT_LIST, i));
    return list;
  }
  std::string Selected() {
    const int i = ui::ComboSelection(Page(), IDC_PLAY_FORMAT_LIST);
    return i < 0 ? std::string() : ui::ComboItemText(Page(), IDC_PLAY_FORMAT_LIST, i);
  }
  void Choose(const std::string& text) {
    HWND list = GetDlgItem(Page(), IDC_PLAY_FORMAT_LIST);
    const LRESULT i = SendMessageA(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
    ASSERT_GE(i, 0) << text;
    SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    SendMessageA(Page(), WM_COMMAND, MAKEWPARAM(IDC_PLAY_FORMAT_LIST, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
  }
};

TEST_F(PlaybackPageTest, TheListFollowsTheMasksAndShowsTheEndpointsFormat) {
  ASSERT_TRUE(panel.Start());
  const std::vector<std::string> all = Formats();
  ASSERT_EQ(all.size(), 27u);
  EXPECT_EQ(all.front(), "2 Channels, 16 bits, 32000 Hz");
  EXPECT_EQ(all[8], "2 Channels, 16 bits, 384000 Hz");
  EXPECT_EQ(all[9], "2 Channels, 24 bits, 32000 Hz");
  EXPECT_EQ(all.back(), "2 Channels, 32 bits, 384000 Hz");
  EXPECT_EQ(Selected(), "2 Channels, 24 bits, 48000 Hz");

  EXPECT_TRUE(panel.Stop());

  // A device of one depth and two rates; then one of no depth the panel offers.
  std::string error;
  ASSERT_TRUE(orvi::sim::Lab::Plug(orvi::test::Profile("formats-narrow.json"), error)) << error;
  ASSERT_TRUE(panel.Start());
  EXPECT_EQ(Formats(), (std::vector<std::string>{"2 Channels, 24 bits, 44100 Hz", "2 Channels, 24 bits, 48000 Hz"}));
  EXPECT_EQ(Selected(), "2 Channels, 24 bits, 48000 Hz");
  EXPECT_TRUE(panel.Stop());
  ASSERT_TRUE(orvi::sim::Lab::Plug(orvi::test::Profile("playback-no-depth.json"), error)) << error;
  ASSERT_TRUE(panel.Start());
  EXPECT_TRUE(Formats().empty());
  EXPECT_EQ(Selected(), "");
}

TEST_F(PlaybackPageTest, AFormatChosenOnThePageIsTheEndpointsAndOneSetElsewhereIsShown) {
  ASSERT_TRUE(panel.Start());
  Choose("2 Channels, 16 bits, 44100 Hz");
  uint32_t channels = 0, rate = 0, bits = 0, mask = 0;
  ASSERT_EQ(other.GetRenderFormat(&channels, &rate, &bits, &mask), S_OK);
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(bits, 16u);
  panel.OnUi([&] { EXPECT_EQ(panel.Model().State().playRate, 44100); });

  // The radio buttons below the visible part do the same.
  SendDlgItemMessageA(Page(), 1001, BM_CLICK, 0, 0);                // 96000 Hz
  SendDlgItemMessageA(Page(), IDC_PLAY_BITS_32, BM_CLICK, 0, 0);
  ASSERT_EQ(other.GetRenderFormat(&channels, &rate, &bits, &mask), S_OK);
  EXPECT_EQ(rate, 96000u);
  EXPECT_EQ(bits, 32u);

  // A format of no list entry, set by another program: the first entry is selected.
  ASSERT_EQ(other.SetRenderFormat(16, 22050), S_OK);
  panel.Tick();
  panel.Tick();
  EXPECT_EQ(Selected(), "2 Channels, 16 bits, 32000 Hz");
  EXPECT_EQ(panel.Text(IDC_PLAY_RATE), "22050 ");
}

TEST_F(PlaybackPageTest, TheVolumeKeysMoveTheSlidersAndMuteIsTheEndpoints) {
  ASSERT_TRUE(panel.Start());
  auto expectSlidersShowTheLevel = [&](const char* when) {
    float left = 0, right = 0, minimum = 0, maximum = 0, step = 0;
    ASSERT_EQ(other.GetRenderVolume(&left, &right, &minimum, &maximum, &step), S_OK);
    EXPECT_EQ(ui::SliderPosition(Page(), IDC_PLAY_LEFT), LevelToSliderPosition(left, minimum, maximum)) << when;
    EXPECT_EQ(ui::SliderPosition(Page(), IDC_PLAY_RIGHT), LevelToSliderPosition(right, minimum, maximum)) << when;
  };
  ASSERT_EQ(other.SetRenderVolume(-60.0f, -60.0f), S_OK);
  // Until the change notification has come: the slider shows the start
  // level before it, which is no fixed position.
  float set = 0, unused = 0, minimum = 0, maximum = 0, step = 0;
  ASSERT_EQ(other.GetRenderVolume(&set, &unused, &minimum, &maximum, &step), S_OK);
  ASSERT_TRUE(WaitUntil(
      [&] { return ui::SliderPosition(Page(), IDC_PLAY_LEFT) == LevelToSliderPosition(set, minimum, maximum); }, 3000));
  expectSlidersShowTheLevel("after another program set -60 dB");
  const int before = ui::SliderPosition(Page(), IDC_PLAY_LEFT);
  // The device's own key, pressed on the panel: the level steps up and the notification moves the sliders.
  panel.Command(IDC_VOLUME_UP, BN_CLICKED);
  ASSERT_TRUE(WaitUntil([&] { return ui::SliderPosition(Page(), IDC_PLAY_LEFT) != before; }, 3000));
  EXPECT_LT(ui::SliderPosition(Page(), IDC_PLAY_LEFT), before) << "louder is higher";
  expectSlidersShowTheLevel("after Volume +");

  // A slider moved by the user sets both channels' levels.
  panel.DragSlider(Page(), IDC_PLAY_LEFT, 25);
  float left = 0, right = 0;
  ASSERT_EQ(other.GetRenderVolume(&left, &right, &minimum, &maximum, &step), S_OK);
  EXPECT_NEAR(left, SliderPositionToLevel(25, minimum, maximum), step);

  // Mute: the button sets the endpoint's; another program's mute checks the button.
  SendDlgItemMessageA(Page(), IDC_PLAY_MUTE, BM_CLICK, 0, 0);
  BOOL muted = FALSE;
  ASSERT_EQ(other.Render(0).pMute->GetMute(&muted), S_OK);
  EXPECT_TRUE(muted);
  ASSERT_EQ(other.Render(0).pMute->SetMute(FALSE, nullptr), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return !ui::IsChecked(Page(), IDC_PLAY_MUTE); }, 3000));
}

}  // namespace
