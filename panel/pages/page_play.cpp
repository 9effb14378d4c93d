/*
 * Shows and changes the playback endpoint's format, levels and mute through the main dialog's
 * endpoint manager. The format list is built from the dialog's capability masks and mirrored in
 * m_aFormat, in reverse order, so a selection can be turned back into a rate and depth. List
 * choices and radio buttons both end in SetFormat. ShowStreamInfo is fed from outside with the
 * device's stream report and keeps the flag that Streaming returns.
 */
#include "panel/pages/page_play.h"

#include <cstdio>
#include <cstring>

#include "panel/capability_masks.h"
#include "panel/framework/controls.h"
#include "panel/pages/format_buttons.h"
#include "panel/main_dialog.h"
#include "panel/templates.h"

namespace orvi::panel {
namespace {

// The position in this array is the bit number in the depth mask and the index into kMaskBits, so
// the order can't be changed alone.
constexpr int kBitsButtons[3] = {IDC_PLAY_BITS_32, IDC_PLAY_BITS_24, IDC_PLAY_BITS_16};
constexpr FormatButtons kButtons{kPlayRateButtons, kBitsButtons};

}  // namespace

CPPagePlay::CPPagePlay(CNimboACPLDlg* dlg)
    : ui::CPage(PlaybackPageTable()), m_pDlg(dlg), m_levels{IDC_PLAY_LEFT, IDC_PLAY_RIGHT} {}

BOOL CPPagePlay::OnInitDialog() {
  HWND h = GetSafeHwnd();
  // The list has to exist first: SelectCurrentFormat searches the entries built here.
  BuildFormatList();
  SelectCurrentFormat();
  m_levels.Init(h);
  RefreshVolume();
  RefreshMute();
  m_bStreaming = FALSE;
  m_nInfoRate = m_nInfoBits = 0;
  return TRUE;
}

void CPPagePlay::BuildFormatList() {
  HWND h = GetSafeHwnd();
  m_nFormats = 0;
  ui::ComboClear(h, IDC_PLAY_FORMAT_LIST);
  if (!m_pDlg) return;
  const uint32_t bitsMask = m_pDlg->m_dwPlayBitsMask;
  const uint32_t rateMask = m_pDlg->m_dwPlayRateMask;
  for (size_t i = 0; i < std::size(kMaskBits); ++i) {
    if (!(bitsMask & (1u << i))) continue;
    for (size_t j = 0; j < std::size(kMaskRates); ++j) {
      if (!(rateMask & (1u << j))) continue;
      char text[64];
      std::snprintf(text, sizeof text, "2 Channels, %u bits, %u Hz", kMaskBits[i], kMaskRates[j]);
      // Inserting at the top reverses the list: entry i of m_aFormat ends up at position
      // m_nFormats - 1 - i. With 6 formats, entry 0 is in the last row, position 5. The 27 slots
      // cover all 9 rates at all 3 depths.
      ui::ComboInsert(h, IDC_PLAY_FORMAT_LIST, 0, text);
      m_aFormat[m_nFormats++] = {static_cast<int32_t>(kMaskRates[j]), static_cast<uint16_t>(kMaskBits[i])};
    }
  }
}

void CPPagePlay::SelectCurrentFormat() {
  HWND h = GetSafeHwnd();
  uint32_t rate = 0, bits = 0, channels = 0, mask = 0;
  if (m_pDlg && SUCCEEDED(m_pDlg->GetPlaybackFormat(&rate, &bits, &channels, &mask))) {
    for (int i = 0; i < m_nFormats; ++i) {
      if (m_aFormat[i].nRate == static_cast<int32_t>(rate) && m_aFormat[i].wBits == bits) {
        ui::ComboSelect(h, IDC_PLAY_FORMAT_LIST, m_nFormats - 1 - i);
        return;
      }
    }
  }
  OutputDebugStringA("Oops!!\n");
  // Reached when the format can't be read or isn't in the list. Choosing the top row here affects
  // the display only; no format is set on the endpoint.
  if (ui::ComboCount(h, IDC_PLAY_FORMAT_LIST) > 0) ui::ComboSelect(h, IDC_PLAY_FORMAT_LIST, 0);
}

void CPPagePlay::SetFormat(uint32_t rate, uint32_t bits) {
  if (!m_pDlg || !m_pDlg->Endpoints()) return;
  // The dialog's copy of the format changes only when the endpoint accepted it. Note the argument
  // order: depth first, then rate.
  if (SUCCEEDED(m_pDlg->Endpoints()->SetRenderFormat(bits, rate))) {
    m_pDlg->m_nPlayRate = static_cast<int>(rate);
    m_pDlg->m_wPlayBits = static_cast<uint16_t>(bits);
  }
}

void CPPagePlay::OnSelchangeFormat() {
  const int p = ui::ComboSelection(GetSafeHwnd(), IDC_PLAY_FORMAT_LIST);
  if (p < 0 || p >= m_nFormats) return;
  // Undoes the reversed list order: with 6 formats, position 0 is entry 5.
  const PlayFormat& f = m_aFormat[m_nFormats - 1 - p];
  SetFormat(static_cast<uint32_t>(f.nRate), f.wBits);
}

void CPPagePlay::OnRateBitsClicked() {
  // A click in either group sends the pair, since the endpoint takes rate and depth together. A
  // group without a checked button counts as 44100 Hz or 16 bits.
  SetFormat(kButtons.CheckedRate(GetSafeHwnd()), kButtons.CheckedBits(GetSafeHwnd()));
}

void CPPagePlay::RefreshVolume() {
  if (!m_pDlg || !m_pDlg->Endpoints()) return;
  LevelSliders& l = m_levels;
  float step = 0;  // the sliders move in whole positions, whatever the endpoint's step
  // This also supplies the dB range that OnVScroll needs to convert a slider position. On failure
  // the sliders are not moved.
  if (FAILED(m_pDlg->Endpoints()->GetRenderVolume(&l.leftDb, &l.rightDb, &l.minDb, &l.maxDb, &step))) return;
  m_levels.Show(GetSafeHwnd());
}

void CPPagePlay::OnVScroll(HWND control, WORD code) {
  (void)code;
  m_levels.Take(GetSafeHwnd(), control);
  // Both channels are sent although one slider moved; the other goes out with the level last read
  // or set.
  if (m_pDlg && m_pDlg->Endpoints()) m_pDlg->Endpoints()->SetRenderVolume(m_levels.leftDb, m_levels.rightDb);
}

void CPPagePlay::OnMuteClicked() {
  const BOOL mute = ui::IsChecked(GetSafeHwnd(), IDC_PLAY_MUTE);
  CEndpointManager* endpoints = m_pDlg ? m_pDlg->Endpoints() : nullptr;
  // Acts on the first render endpoint only, and only if it has a mute interface.
  if (endpoints && endpoints->RenderCount() > 0 && endpoints->Render(0).pMute)
    endpoints->Render(0).pMute->SetMute(mute, nullptr);
}

void CPPagePlay::RefreshMute() {
  BOOL mute = FALSE;
  // If the mute state can't be read, the check box keeps its present state.
  if (m_pDlg && SUCCEEDED(m_pDlg->GetPlaybackMute(&mute))) ui::SetChecked(GetSafeHwnd(), IDC_PLAY_MUTE, mute != 0);
}

void CPPagePlay::ShowStreamInfo(HRESULT result, uint32_t active, uint32_t rate, uint32_t bits, BOOL firstTick) {
  HWND h = GetSafeHwnd();
  // A failed query counts as not streaming, whatever `active` holds.
  const BOOL shown = SUCCEEDED(result) && active != 0;
  if (shown) {
    char text[64];
    std::snprintf(text, sizeof text, "2 ch, %d bits, %d Hz", static_cast<int>(bits), static_cast<int>(rate));
    ui::SetText(h, IDC_PLAY_STREAM, text);
    m_nInfoRate = static_cast<int>(rate);
    m_nInfoBits = static_cast<int>(bits);
  }
  // Visibility is touched only on a change, not at each call. The first tick forces it, because
  // the control's initial visibility need not match m_bStreaming.
  if (shown != m_bStreaming || firstTick) {
    m_bStreaming = shown;
    ui::Show(h, IDC_PLAY_STREAM, shown != 0);
  }
  if (m_pDlg) m_pDlg->ShowPlaybackStreamLabel(rate, bits, m_bStreaming);
}

HRESULT CPPagePlay::GetCapabilities(PlayCaps* caps) const {
  if (!caps) return E_FAIL;
  // The zeroed counts are needed, as ListEnabled appends from them. At most 9 rates and 3 depths
  // arrive, within the 16 and 4 slots.
  std::memset(caps, 0, sizeof *caps);
  kButtons.ListEnabled(GetSafeHwnd(), caps->anRates, &caps->nRateCount, caps->anBits, &caps->nBitsCount);
  return S_OK;
}

// Other notifications from the page's own controls end here too; only unknown ids reach the base
// class.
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
