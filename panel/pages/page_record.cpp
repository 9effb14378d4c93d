/*
 * Keeps the recording controls in step with the capture endpoints, in both directions. Opening the
 * page fills the input list, finds the selected input and loads format, level and mute. After
 * that, user actions go through the main dialog to the endpoints, and the Refresh methods bring
 * outside changes back to the controls. m_nInput is the index shared by the list box, the endpoint
 * manager and the level and mute calls, so it must be current before RefreshVolume or RefreshMute
 * runs. The format buttons apply to the whole set of inputs, not to m_nInput.
 */
#include "panel/pages/page_record.h"

#include <ksmedia.h>

#include <algorithm>
#include <cstring>

#include "panel/framework/controls.h"
#include "panel/pages/format_buttons.h"
#include "panel/main_dialog.h"
#include "panel/templates.h"

namespace orvi::panel {
namespace {

constexpr int kBitsButtons[3] = {IDC_REC_BITS_32, IDC_REC_BITS_24, IDC_REC_BITS_16};
constexpr FormatButtons kButtons{kRecordRateButtons, kBitsButtons};
constexpr int kLineControls[] = {IDC_REC_LEFT_CAPTION, IDC_REC_RIGHT_CAPTION, IDC_REC_LEFT, IDC_REC_RIGHT,
                                 IDC_REC_MUTE};

// The jack type of a line input.
constexpr GUID kLineConnector = {0xDFF21FE3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

}  // namespace

CPPageRecord::CPPageRecord(CNimboACPLDlg* dlg)
    : ui::CPage(RecordPageTable()), m_pDlg(dlg), m_levels{IDC_REC_LEFT, IDC_REC_RIGHT} {}

BOOL CPPageRecord::OnInitDialog() {
  if (!m_pDlg) return TRUE;
  HWND h = GetSafeHwnd();
  CEndpointManager* endpoints = m_pDlg->Endpoints();
  // The count is capped at kMaxEndpoints because m_aInputType has room for no more; without an
  // endpoint manager the list stays empty.
  m_nInputs = endpoints ? static_cast<int>(std::min<uint32_t>(endpoints->CaptureCount(), kMaxEndpoints)) : 0;
  m_pDlg->m_nRecInputs = m_nInputs;
  // Inserting at position 0 while counting down makes a row's position equal its endpoint index:
  // with three inputs, 2, 1 and 0 go in and the list reads 0, 1, 2.
  for (int i = m_nInputs - 1; i >= 0; --i) {
    const EndpointInfo& input = endpoints->Capture(static_cast<uint32_t>(i));
    char name[260] = "";
    // A name that does not fit is shown empty rather than cut in the middle of a character.
    if (!WideCharToMultiByte(CP_ACP, 0, input.szFriendlyName, -1, name, sizeof name, nullptr, nullptr)) name[0] = '\0';
    m_aInputType[i] = input.guidConnector;
    ui::ComboInsert(h, IDC_REC_INPUT_LIST, 0, name);
  }
  uint32_t selected = 0;
  if (!endpoints || FAILED(endpoints->GetSelectedInput(&selected)) || selected >= static_cast<uint32_t>(m_nInputs))
    selected = 0;
  m_nInput = static_cast<int>(selected);
  ui::ComboSelect(h, IDC_REC_INPUT_LIST, m_nInput);
  ShowInputControls();
  // Needs m_nInputs from above, since it ends in ApplyFormat, which loops over that many inputs.
  RefreshFormat(0);
  ShowSupportedFormats();
  m_levels.Init(h);
  RefreshVolume();
  RefreshMute();
  return TRUE;
}

void CPPageRecord::ShowSupportedFormats() {
  if (m_pDlg) kButtons.ShowSupported(GetSafeHwnd(), m_pDlg->m_dwRecRateMask, m_pDlg->m_dwRecBitsMask);
}

// The format of one input reaches the others by way of the buttons: it is checked there, then
// ApplyFormat reads it back. When the query fails, the buttons keep their state and that format is
// applied.
void CPPageRecord::RefreshFormat(uint32_t index) {
  if (!m_pDlg) return;
  uint32_t rate = 0, bits = 0, channels = 0, mask = 0;
  if (m_pDlg->Endpoints() && SUCCEEDED(m_pDlg->GetRecordFormat(index, &rate, &bits, &channels, &mask)))
    kButtons.Check(GetSafeHwnd(), rate, bits);
  ApplyFormat();
}

void CPPageRecord::ApplyFormat() {
  if (!m_pDlg || !m_pDlg->Endpoints()) return;
  const uint32_t rate = kButtons.CheckedRate(GetSafeHwnd());
  const uint32_t bits = kButtons.CheckedBits(GetSafeHwnd());
  for (int j = 0; j < m_nInputs; ++j) m_pDlg->SetRecordFormat(static_cast<uint32_t>(j), rate, bits);
}

// The range check comes first, so an index outside the list, such as 0 when there are no inputs,
// is simply not a line input.
bool CPPageRecord::IsLineInput(int input) const {
  return input >= 0 && input < m_nInputs && IsEqualGUID(m_aInputType[input], kLineConnector);
}

void CPPageRecord::ShowInputControls() {
  for (int id : kLineControls) ui::Show(GetSafeHwnd(), id, IsLineInput(m_nInput));
}

void CPPageRecord::OnSelchangeInput() {
  HWND h = GetSafeHwnd();
  const int s = ui::ComboSelection(h, IDC_REC_INPUT_LIST);
  // m_nInput moves only after the default input has been switched; on failure the list goes back
  // to the old entry, so the two still agree.
  if (s >= 0 && m_pDlg && SUCCEEDED(m_pDlg->SetDefaultRecordInput(static_cast<uint32_t>(s)))) {
    m_nInput = s;
  } else {
    ui::ComboSelect(h, IDC_REC_INPUT_LIST, m_nInput);
  }
  ShowInputControls();
  RefreshVolume();
  RefreshMute();
}

void CPPageRecord::RefreshVolume() {
  if (!m_pDlg) return;
  LevelSliders& l = m_levels;
  float step = 0;  // the sliders move in whole positions, whatever the endpoint's step
  const auto input = static_cast<uint32_t>(m_nInput);
  if (FAILED(m_pDlg->GetRecordVolume(input, &l.leftDb, &l.rightDb, &l.minDb, &l.maxDb, &step))) return;
  m_levels.Show(GetSafeHwnd());
}

void CPPageRecord::OnVScroll(HWND control, WORD code) {
  (void)code;
  if (!m_pDlg) return;
  m_levels.Take(GetSafeHwnd(), control);
  // Both channels are written, even when a single slider moved.
  if (m_pDlg->Endpoints()) m_pDlg->SetRecordVolume(static_cast<uint32_t>(m_nInput), m_levels.leftDb, m_levels.rightDb);
}

void CPPageRecord::RefreshMute() {
  BOOL mute = FALSE;
  if (m_pDlg && SUCCEEDED(m_pDlg->GetRecordMute(static_cast<uint32_t>(m_nInput), &mute)))
    ui::SetChecked(GetSafeHwnd(), IDC_REC_MUTE, mute != 0);
}

void CPPageRecord::OnMuteClicked() {
  if (!m_pDlg) return;
  m_pDlg->SetRecordMute(static_cast<uint32_t>(m_nInput), ui::IsChecked(GetSafeHwnd(), IDC_REC_MUTE));
}

// Reads the choice back without setting it, for a change made elsewhere, such as ApplyRecord's.
// Level and mute are left to the caller, who refreshes them afterwards.
void CPPageRecord::RefreshInput() {
  uint32_t selected = 0;
  CEndpointManager* endpoints = m_pDlg ? m_pDlg->Endpoints() : nullptr;
  if (!endpoints || FAILED(endpoints->GetSelectedInput(&selected)) || selected >= static_cast<uint32_t>(m_nInputs))
    selected = 0;
  m_nInput = static_cast<int>(selected);
  ui::ComboSelect(GetSafeHwnd(), IDC_REC_INPUT_LIST, m_nInput);
  ShowInputControls();
}

HRESULT CPPageRecord::GetCapabilities(RecordCaps* caps) const {
  if (!caps) return E_FAIL;
  std::memset(caps, 0, sizeof *caps);
  // Rates and bit depths come from the state of the buttons, not from the endpoints. With three
  // inputs the names below are those of 2 and then 1; input 0 is left out.
  kButtons.ListEnabled(GetSafeHwnd(), caps->anRates, &caps->nRateCount, caps->anBits, &caps->nBitsCount);
  // The record has room for two names: the last two inputs, last first.
  for (int i = m_nInputs - 1; i >= 0 && caps->nInputNameCount < 2; --i) {
    lstrcpynA(caps->aszInputNames[caps->nInputNameCount++], IsLineInput(i) ? "Line In" : "SPDIF Rx", kInputNameSize);
  }
  return S_OK;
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
