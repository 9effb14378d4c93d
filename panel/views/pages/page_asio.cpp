/*
 * Draws the ASIO driver's status block and passes the user's depth, buffer and reset choices to
 * the model. Refresh does the drawing from one copy of the block, so the values shown together
 * come from the same reading. OnInitDialog fills the buffer list before calling it, since Refresh
 * selects a line there. The command handlers only read controls and call the model; they draw
 * nothing themselves.
 */
#include "panel/views/pages/page_asio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/buffer_lengths.h"
#include "panel/framework/controls.h"
#include "panel/model/panel_model.h"
#include "status_block/readings.h"
#include "panel/views/dialog_tables.h"

namespace orvi::panel {
namespace {

// The bit-depth buttons and the depth each stands for, in the order a click
// is read.
struct BitsButton {
  int id;
  uint32_t bits;
  // Tested against dwSupportedBits to decide whether the button is shown.
  uint32_t supportedBit;
};
constexpr BitsButton kBitsButtons[] = {
    {IDC_ASIO_BITS_16, 16, kSupportedBits16},
    {IDC_ASIO_BITS_24, 24, kSupportedBits24},
    {IDC_ASIO_BITS_32, 32, kSupportedBits32},
};

}  // namespace

CPPageASIO::CPPageASIO(PanelModel& model) : ui::CPage(AsioPageTable()), m_model(model) {}

BOOL CPPageASIO::OnInitDialog() {
  HWND h = GetSafeHwnd();
  ui::Show(h, IDC_ASIO_PAGE_STREAM, false);
  // Lines are added in table order because Refresh and OnSelchangeBufferSize both use a line
  // number as an index into kBufferLengthsMs.
  for (uint32_t ms : kBufferLengthsMs) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", ms);
    ui::ComboAdd(h, IDC_ASIO_BUFFER_LIST, text);
  }
  Refresh();
  return TRUE;
}

// Without a block the controls keep what they last showed.
void CPPageASIO::Refresh() {
  const std::optional<DriverStatusBlock> block = m_model.AsioBlock();
  if (!block) return;
  HWND h = GetSafeHwnd();
  const DriverStatusBlock& b = *block;  // a copy, its name ending within its field
  const uint32_t state = b.dwState;
  // The comparison relies on the order of the state values: the name is shown from
  // kDriverInitialized up to kDriverRunning, and any state outside that range reads "Not
  // Available".
  const bool named = state >= kDriverInitialized && state <= kDriverRunning;
  ui::SetText(h, IDC_ASIO_PAGE_STATE, DriverStateText(state));
  ui::SetText(h, IDC_ASIO_PAGE_DEVICE, named ? b.szDeviceName : "Not Available");

  const uint32_t supported = b.dwSupportedBits;
  // Every button is unchecked first, so a preferred depth that matches no entry leaves none
  // checked.
  for (const BitsButton& button : kBitsButtons) {
    ui::Show(h, button.id, (supported & button.supportedBit) != 0);
    ui::SetChecked(h, button.id, false);
  }
  const uint32_t bits = PreferredBits(b);
  for (const BitsButton& button : kBitsButtons) {
    if (button.bits == bits) ui::SetChecked(h, button.id, true);
  }

  // The setting is in tenths of a millisecond. The first listed length that is not shorter is
  // selected: 75 means 7.5 ms and picks the first entry of 8 ms or more. If every entry is
  // shorter, the selection stays as it was.
  const uint32_t setting = b.dwBufferSizeSetting;
  for (size_t i = 0; i < kBufferLengthsMs.size(); ++i) {
    if (BufferLength::FromMs(kBufferLengthsMs[i]).tenthsMs >= setting) {
      ui::ComboSelect(h, IDC_ASIO_BUFFER_LIST, static_cast<int>(i));
      break;
    }
  }

  // The format and stream lines are filled before they are shown, and hidden in any other state,
  // so values from an earlier run don't stay visible.
  if (state == kDriverRunning) {
    char text[96];
    std::snprintf(text, sizeof text, "2 Channels, %d bits, %d Hz, Buffer %.1f ms", static_cast<int>(b.dwBitsPerSample),
                  static_cast<int>(b.dwSampleRate), RunningBufferMs(b));
    ui::SetText(h, IDC_ASIO_PAGE_FORMAT, text);
    ui::Show(h, IDC_ASIO_PAGE_FORMAT, true);
    std::snprintf(text, sizeof text, "%s stream", StreamFormatName(RunningStreamFormat(b)));
    ui::SetText(h, IDC_ASIO_PAGE_STREAM, text);
    ui::Show(h, IDC_ASIO_PAGE_STREAM, true);
  } else {
    ui::Show(h, IDC_ASIO_PAGE_FORMAT, false);
    ui::Show(h, IDC_ASIO_PAGE_STREAM, false);
  }
}

void CPPageASIO::OnCommand(WORD id, WORD code, HWND control) {
  switch (id) {
    case IDC_ASIO_BITS_32:
    case IDC_ASIO_BITS_24:
    case IDC_ASIO_BITS_16:
      if (code == BN_CLICKED) OnBitsClicked();
      return;
    case IDC_ASIO_BUFFER_LIST:
      if (code == CBN_SELCHANGE) OnSelchangeBufferSize();
      return;
    case IDC_ASIO_RESET:
      if (code == BN_CLICKED) m_model.ResetAsio();
      return;
    default:
      ui::CDialog::OnCommand(id, code, control);
  }
}

// Sends the depth of the first checked button, whichever button raised the click; with none
// checked the model isn't called.
void CPPageASIO::OnBitsClicked() {
  for (const BitsButton& button : kBitsButtons) {
    if (ui::IsChecked(GetSafeHwnd(), button.id)) {
      m_model.SetAsioBits(button.bits);
      return;
    }
  }
}

void CPPageASIO::OnSelchangeBufferSize() {
  const int i = ui::ComboSelection(GetSafeHwnd(), IDC_ASIO_BUFFER_LIST);
  if (i < 0 || i >= static_cast<int>(kBufferLengthsMs.size())) return;
  m_model.SetAsioBufferMs(kBufferLengthsMs[static_cast<size_t>(i)]);
}

CPPageInformation::CPPageInformation() : ui::CPage(InformationPageTable()) {}

}  // namespace orvi::panel
