/*
 * Shows the playback endpoint's format, levels and mute as the model reports them, and sends the
 * user's changes back through the model. BuildFormatList turns the two capability masks into
 * m_aFormat and a combo box in the opposite order, so both selection methods convert between line
 * and index with m_nFormats - 1 - i. Levels pass through m_levels, which holds the last values
 * read or set. The list must be built before a format is selected.
 */
#include "panel/views/pages/page_play.h"

#include <cstdio>
#include <cstring>

#include "panel/model/capability_masks.h"
#include "panel/framework/controls.h"
#include "panel/views/pages/format_buttons.h"
#include "panel/model/panel_model.h"
#include "panel/views/dialog_tables.h"

namespace orvi::panel {
namespace {

// The order must follow kMaskBits, since FormatButtons matches buttons to depths by index.
constexpr int kBitsButtons[3] = {IDC_PLAY_BITS_32, IDC_PLAY_BITS_24, IDC_PLAY_BITS_16};
constexpr FormatButtons kButtons{kPlayRateButtons, kBitsButtons};

}  // namespace

CPPagePlay::CPPagePlay(PanelModel& model)
    : ui::CPage(PlaybackPageTable()), m_model(model), m_levels{IDC_PLAY_LEFT, IDC_PLAY_RIGHT} {}

BOOL CPPagePlay::OnInitDialog() {
  HWND h = GetSafeHwnd();
  BuildFormatList();
  SelectCurrentFormat();
  // Init puts both sliders at position 0, so it has to run before RefreshVolume places them at the
  // real levels.
  m_levels.Init(h);
  RefreshVolume();
  RefreshMute();
  ShowStreamInfo(true);
  return TRUE;
}

// Three depths times nine rates give at most 27 entries, which is the size of m_aFormat.
void CPPagePlay::BuildFormatList() {
  HWND h = GetSafeHwnd();
  m_nFormats = 0;
  ui::ComboClear(h, IDC_PLAY_FORMAT_LIST);
  const uint32_t bitsMask = m_model.State().playBitsMask;
  const uint32_t rateMask = m_model.State().playRateMask;
  for (size_t i = 0; i < std::size(kMaskBits); ++i) {
    if (!(bitsMask & (1u << i))) continue;
    for (size_t j = 0; j < std::size(kMaskRates); ++j) {
      if (!(rateMask & (1u << j))) continue;
      char text[64];
      std::snprintf(text, sizeof text, "2 Channels, %u bits, %u Hz", kMaskBits[i], kMaskRates[j]);
      ui::ComboInsert(h, IDC_PLAY_FORMAT_LIST, 0, text);
      m_aFormat[m_nFormats++] = {static_cast<int32_t>(kMaskRates[j]), static_cast<uint16_t>(kMaskBits[i])};
    }
  }
}

void CPPagePlay::SelectCurrentFormat() {
  HWND h = GetSafeHwnd();
  uint32_t rate = 0, bits = 0;
  if (SUCCEEDED(m_model.PlaybackFormat(&rate, &bits))) {
    for (int i = 0; i < m_nFormats; ++i) {
      if (m_aFormat[i].nRate == static_cast<int32_t>(rate) && m_aFormat[i].wBits == bits) {
        ui::ComboSelect(h, IDC_PLAY_FORMAT_LIST, m_nFormats - 1 - i);
        return;
      }
    }
  }
  // Reached when the format can't be read or isn't in the list. The top line is selected only for
  // display; the endpoint's format is not set here.
  OutputDebugStringA("Oops!!\n");
  if (ui::ComboCount(h, IDC_PLAY_FORMAT_LIST) > 0) ui::ComboSelect(h, IDC_PLAY_FORMAT_LIST, 0);
}

void CPPagePlay::SetFormat(uint32_t rate, uint32_t bits) { m_model.SetPlaybackFormat(rate, bits); }

void CPPagePlay::OnSelchangeFormat() {
  const int p = ui::ComboSelection(GetSafeHwnd(), IDC_PLAY_FORMAT_LIST);
  if (p < 0 || p >= m_nFormats) return;
  const PlayFormat& f = m_aFormat[m_nFormats - 1 - p];
  SetFormat(static_cast<uint32_t>(f.nRate), f.wBits);
}

// Rate and depth are sent as a pair, so a click in one group also sends what is checked in the
// other, or its default of 44100 or 16.
void CPPagePlay::OnRateBitsClicked() {
  SetFormat(kButtons.CheckedRate(GetSafeHwnd()), kButtons.CheckedBits(GetSafeHwnd()));
}

// Fills the range along with the levels; Take needs that range to turn a position into dB. On
// failure the sliders aren't moved.
void CPPagePlay::RefreshVolume() {
  LevelSliders& l = m_levels;
  // The sliders move in whole positions, whatever the endpoint's step.
  if (FAILED(m_model.PlaybackVolume(&l.leftDb, &l.rightDb, &l.minDb, &l.maxDb))) return;
  m_levels.Show(GetSafeHwnd());
}

void CPPagePlay::OnVScroll(HWND control, WORD code) {
  (void)code;
  m_levels.Take(GetSafeHwnd(), control);
  // Both channels are sent, the one not moved with its stored level.
  m_model.SetPlaybackVolume(m_levels.leftDb, m_levels.rightDb);
}

void CPPagePlay::OnMuteClicked() {
  m_model.SetPlaybackMute(ui::IsChecked(GetSafeHwnd(), IDC_PLAY_MUTE));
}

// When the mute state can't be read, the box keeps its present check.
void CPPagePlay::RefreshMute() {
  BOOL mute = FALSE;
  if (SUCCEEDED(m_model.PlaybackMute(&mute))) ui::SetChecked(GetSafeHwnd(), IDC_PLAY_MUTE, mute != 0);
}

void CPPagePlay::ShowStreamInfo(bool firstTick) {
  HWND h = GetSafeHwnd();
  const PanelState& s = m_model.State();
  if (s.deviceStreaming) {
    char text[64];
    std::snprintf(text, sizeof text, "2 ch, %d bits, %d Hz", static_cast<int>(s.deviceBits),
                  static_cast<int>(s.deviceRate));
    ui::SetText(h, IDC_PLAY_STREAM, text);
  }
  // Visibility changes only when streaming starts or stops, while the text is rewritten on every
  // call during a stream. firstTick forces the first update: m_bStreaming starts false, so an idle
  // device would otherwise look unchanged and the control would never be hidden.
  if (s.deviceStreaming != m_bStreaming || firstTick) {
    m_bStreaming = s.deviceStreaming;
    ui::Show(h, IDC_PLAY_STREAM, m_bStreaming);
  }
}

void CPPagePlay::OnCommand(WORD id, WORD code, HWND control) {
  if (id == IDC_PLAY_FORMAT_LIST) {
    if (code == CBN_SELCHANGE) OnSelchangeFormat();
    return;
  }
  if (id == IDC_PLAY_MUTE) {
    if (code == BN_CLICKED) OnMuteClicked();
    return;
  }
  if (kButtons.Has(id)) {
    if (code == BN_CLICKED) OnRateBitsClicked();
    return;
  }
  ui::CDialog::OnCommand(id, code, control);
}

}  // namespace orvi::panel
