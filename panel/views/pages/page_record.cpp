/*
 * Shows the recording inputs and the chosen one's levels and mute, along with the record format,
 * and sends changes to the model. RefreshInput sets m_nInput, which the volume and mute calls pass
 * to the model, so it must run before them. Combo lines and the model's input indexes have the
 * same order. Rates and depths go through the shared FormatButtons, limited to what the model's
 * record masks allow.
 */
#include "panel/views/pages/page_record.h"

#include <algorithm>
#include <cstring>

#include "panel/framework/controls.h"
#include "panel/views/pages/format_buttons.h"
#include "panel/model/panel_model.h"
#include "panel/views/dialog_tables.h"

namespace orvi::panel {
namespace {

// The order must follow kMaskBits, since buttons and depths are matched by index.
constexpr int kBitsButtons[3] = {IDC_REC_BITS_32, IDC_REC_BITS_24, IDC_REC_BITS_16};
constexpr FormatButtons kButtons{kRecordRateButtons, kBitsButtons};
// Shown only for an input whose line flag is set; see ShowInputControls.
constexpr int kLineControls[] = {IDC_REC_LEFT_CAPTION, IDC_REC_RIGHT_CAPTION, IDC_REC_LEFT, IDC_REC_RIGHT,
                                 IDC_REC_MUTE};

}  // namespace

CPPageRecord::CPPageRecord(PanelModel& model)
    : ui::CPage(RecordPageTable()), m_model(model), m_levels{IDC_REC_LEFT, IDC_REC_RIGHT} {}

BOOL CPPageRecord::OnInitDialog() {
  HWND h = GetSafeHwnd();
  // Going from the last input to the first and inserting at the top leaves input i on line i. The
  // count is cast before 1 is subtracted, so zero inputs give -1 and the loop is skipped instead
  // of wrapping round.
  for (int i = static_cast<int>(m_model.RecordInputCount()) - 1; i >= 0; --i)
    ui::ComboInsert(h, IDC_REC_INPUT_LIST, 0, m_model.RecordInputAt(static_cast<uint32_t>(i)).name);
  RefreshInput();
  ShowFormat();
  ShowSupportedFormats();
  // Init resets both sliders to 0, so the levels are read and shown after it.
  m_levels.Init(h);
  RefreshVolume();
  RefreshMute();
  return TRUE;
}

void CPPageRecord::ShowSupportedFormats() {
  kButtons.ShowSupported(GetSafeHwnd(), m_model.State().recRateMask, m_model.State().recBitsMask);
}

// A recorded rate or depth that has no button leaves its group unchecked.
void CPPageRecord::ShowFormat() {
  const PanelState& s = m_model.State();
  kButtons.Check(GetSafeHwnd(), static_cast<uint32_t>(s.recRate), s.recBits);
}

// Reads both groups on any click, so the pair sent is complete; a group with nothing checked gives
// 44100 or 16.
void CPPageRecord::ApplyFormat() {
  m_model.SetRecordFormat(kButtons.CheckedRate(GetSafeHwnd()), kButtons.CheckedBits(GetSafeHwnd()));
}

void CPPageRecord::ShowInputControls() {
  const bool line = m_model.RecordInputAt(static_cast<uint32_t>(m_nInput)).line;
  for (int id : kLineControls) ui::Show(GetSafeHwnd(), id, line);
}

void CPPageRecord::OnSelchangeInput() {
  const int s = ui::ComboSelection(GetSafeHwnd(), IDC_REC_INPUT_LIST);
  // The model tells this page of the change (RefreshInput); a refused one puts the selection back.
  if (s < 0 || FAILED(m_model.SetRecordInput(static_cast<uint32_t>(s)))) RefreshInput();
}

// On failure the sliders and their positions stay as they were. On success the range is stored
// too, which OnVScroll relies on to convert positions.
void CPPageRecord::RefreshVolume() {
  LevelSliders& l = m_levels;
  // The sliders move in whole positions, whatever the endpoint's step.
  if (FAILED(m_model.RecordVolume(static_cast<uint32_t>(m_nInput), &l.leftDb, &l.rightDb, &l.minDb, &l.maxDb))) return;
  m_levels.Show(GetSafeHwnd());
}

void CPPageRecord::OnVScroll(HWND control, WORD code) {
  (void)code;
  // Take updates the moved side only, so the call below sends the other channel's stored level
  // unchanged.
  m_levels.Take(GetSafeHwnd(), control);
  m_model.SetRecordVolume(static_cast<uint32_t>(m_nInput), m_levels.leftDb, m_levels.rightDb);
}

void CPPageRecord::RefreshMute() {
  BOOL mute = FALSE;
  if (SUCCEEDED(m_model.RecordMute(static_cast<uint32_t>(m_nInput), &mute)))
    ui::SetChecked(GetSafeHwnd(), IDC_REC_MUTE, mute != 0);
}

void CPPageRecord::OnMuteClicked() {
  m_model.SetRecordMute(static_cast<uint32_t>(m_nInput), ui::IsChecked(GetSafeHwnd(), IDC_REC_MUTE));
}

// A failed query or an index past the end falls back to input 0: with three inputs, an answer of 3
// selects the first. Levels and mute aren't read here, so a caller that needs them refreshes them
// afterwards.
void CPPageRecord::RefreshInput() {
  uint32_t selected = 0;
  if (FAILED(m_model.SelectedRecordInput(&selected)) || selected >= m_model.RecordInputCount()) selected = 0;
  m_nInput = static_cast<int>(selected);
  ui::ComboSelect(GetSafeHwnd(), IDC_REC_INPUT_LIST, m_nInput);
  ShowInputControls();
}

void CPPageRecord::OnCommand(WORD id, WORD code, HWND control) {
  if (id == IDC_REC_INPUT_LIST) {
    if (code == CBN_SELCHANGE) OnSelchangeInput();
    return;
  }
  if (id == IDC_REC_MUTE) {
    if (code == BN_CLICKED) OnMuteClicked();
    return;
  }
  if (kButtons.Has(id)) {
    if (code == BN_CLICKED) ApplyFormat();
    return;
  }
  ui::CDialog::OnCommand(id, code, control);
}

}  // namespace orvi::panel
