/*
 * Connects the page's controls to a status block in shared memory that the driver and other panels
 * can use too. OnInitDialog maps the block and, if it had to create it, fills it from the
 * registry; Refresh then copies block to controls. Clicks and ApplySettings go the other way
 * through two setters, which note whether anything really changed. The main dialog polls
 * TakeRequest for the driver's requests. At the end OnDestroy saves changed settings and closes
 * the block, in that order.
 */
#include "panel/pages/page_asio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/buffer_lengths.h"
#include "panel/framework/controls.h"
#include "panel/main_dialog.h"
#include "panel/messages.h"
#include "panel/product.h"
#include "panel/status_block_view.h"
#include "panel/templates.h"
#include "platform/registry_key.h"
#include "platform/shared_block.h"

namespace orvi::panel {
namespace {

// The bit-depth buttons and the depth each stands for, in the order a click
// is read.
struct BitsButton {
  int id;
  uint32_t bits;
  // This depth's flag in the block's dwSupportedBits mask.
  uint32_t supportedBit;
};
constexpr BitsButton kBitsButtons[] = {
    {IDC_ASIO_BITS_16, 16, kSupportedBits16},
    {IDC_ASIO_BITS_24, 24, kSupportedBits24},
    {IDC_ASIO_BITS_32, 32, kSupportedBits32},
};

constexpr char kAsioKey[] = "Software\\ASIO";

// A setting of exactly 4 bytes; false, `*value` untouched, for any other.
bool ReadSetting(HKEY key, const char* name, uint32_t* value) {
  uint32_t data = 0;
  DWORD size = 0;
  if (!ReadRegistryDword(key, name, &data, &size) || size != sizeof(DWORD)) return false;
  *value = data;
  return true;
}

}  // namespace

CPPageASIO::CPPageASIO(CNimboACPLDlg* dlg) : ui::CPage(AsioPageTable()), m_pDlg(dlg) {}

CPPageASIO::~CPPageASIO() {
  // A page destroyed with its window has closed its block already.
  CloseBlock();
}

BOOL CPPageASIO::OnInitDialog() {
  HWND h = GetSafeHwnd();
  ui::Show(h, IDC_ASIO_PAGE_STREAM, false);
  // The list is filled in table order, so a list position is also an index into kBufferLengthsMs;
  // Refresh and OnSelchangeBufferSize rely on that.
  for (uint32_t ms : kBufferLengthsMs) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", ms);
    ui::ComboAdd(h, IDC_ASIO_BUFFER_LIST, text);
  }
  const std::string name = Product::StatusBlockName();
  // Opened, or created in the same step: a driver starting at this moment
  // ends up on this block too.
  SharedBlock block;
  // On failure m_pBlock stays null and the page remains empty; the other methods test for this
  // before they touch the block.
  if (OpenOrCreateSharedBlock(name, kStatusBlockSize, block)) {
    m_hMap = std::move(block.map);
    m_view = std::move(block.view);
    m_pBlock = m_view.as<DriverStatusBlock>();
  }
  // Only the creator initializes. A block that already existed may hold live driver state and
  // settings, which clearing would destroy.
  if (m_pBlock && block.created) {
    std::memset(m_pBlock, 0, kStatusBlockSize);
    // The magic must be set before LoadSettings, which does nothing on a block that fails
    // HasValidBlock.
    m_pBlock->dwMagic = kStatusBlockMagic;
    LoadSettings();
  }
  if (HasValidBlock()) Refresh();
  return TRUE;
}

// Fills the block's settings once; a block already marked as loaded is left alone.
void CPPageASIO::LoadSettings() {
  if (!HasValidBlock() || m_pBlock->dwSettingsLoaded != 0) return;
  BlockSettings s;  // each value the registry does not hold keeps its default
  RegistryKey asio = RegistryKey::Open(HKEY_CURRENT_USER, kAsioKey, KEY_ALL_ACCESS);
  RegistryKey product;
  // If either key is missing, `product` stays empty and the defaults go into the block.
  if (asio) product = RegistryKey::Open(asio.get(), Product::SettingsSubkey().c_str(), KEY_ALL_ACCESS);
  if (product) {
    ReadSetting(product.get(), "BufferSize", &s.bufferSize);
    ReadSetting(product.get(), "BitsPerSample", &s.bits);
    ReadSetting(product.get(), "SupportSampleRate", &s.supportedRates);
    ReadSetting(product.get(), "SupporBitsPerSample", &s.supportedBits);
  }
  m_pBlock->dwBufferSizeSetting = s.bufferSize;
  m_pBlock->dwBitsSetting = s.bits;
  m_pBlock->dwSupportedRates = s.supportedRates;
  m_pBlock->dwSupportedBits = s.supportedBits;
  // Set after the values are in place, so the flag never announces settings that are still to be
  // written. SaveSettings also refuses to write without it.
  m_pBlock->dwSettingsLoaded = 1;
}

// Only what the user changed is written back: a page that merely showed the
// block leaves the saved settings as the driver and other panels left them.
void CPPageASIO::SaveSettings() {
  if (!m_bSettingsChanged || !HasValidBlock() || !m_pBlock->dwSettingsLoaded) return;
  RegistryKey asio = RegistryKey::Create(HKEY_CURRENT_USER, kAsioKey, KEY_ALL_ACCESS);
  if (!asio) return;
  RegistryKey product = RegistryKey::Create(asio.get(), Product::SettingsSubkey().c_str(), KEY_ALL_ACCESS);
  if (!product) return;
  // Just the two user settings go back. The supported rates and depths are read from the registry
  // by LoadSettings but not written here.
  const DWORD buffer = m_pBlock->dwBufferSizeSetting;
  const DWORD bits = m_pBlock->dwBitsSetting;
  RegSetValueExA(product.get(), "BufferSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&buffer), sizeof buffer);
  RegSetValueExA(product.get(), "BitsPerSample", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bits), sizeof bits);
}

void CPPageASIO::Refresh() {
  if (!HasValidBlock()) return;
  HWND h = GetSafeHwnd();
  DriverStatusBlock& b = *m_pBlock;
  const uint32_t state = b.dwState;
  // The device name is shown only for states from kDriverInitialized to kDriverRunning; outside
  // that range the field's content is not used.
  const bool named = state >= kDriverInitialized && state <= kDriverRunning;
  // The name is the driver's text in shared memory: read within its field.
  char device[kDeviceNameSize];
  std::memcpy(device, b.szDeviceName, sizeof device);
  // The copy may fill the whole field without a terminator, so the last byte is forced to zero and
  // at most kDeviceNameSize - 1 characters are shown.
  device[sizeof device - 1] = '\0';
  ui::SetText(h, IDC_ASIO_PAGE_STATE, DriverStateText(state));
  ui::SetText(h, IDC_ASIO_PAGE_DEVICE, named ? device : "Not Available");

  const uint32_t supported = b.dwSupportedBits;
  for (const BitsButton& button : kBitsButtons) {
    ui::Show(h, button.id, (supported & button.supportedBit) != 0);
    ui::SetChecked(h, button.id, false);
  }
  // All buttons were unchecked above, so when PreferredBits matches none of them, none stays
  // checked.
  const uint32_t bits = PreferredBits(b);
  for (const BitsButton& button : kBitsButtons) {
    if (button.bits == bits) ui::SetChecked(h, button.id, true);
  }

  const uint32_t setting = b.dwBufferSizeSetting;
  for (size_t i = 0; i < kBufferLengthsMs.size(); ++i) {
    // The setting is in tenths of a millisecond: 125 means 12.5 ms, and the first listed length of
    // at least that is selected. A setting above every length leaves the selection as it was.
    if (kBufferLengthsMs[i] * 10 >= setting) {
      ui::ComboSelect(h, IDC_ASIO_BUFFER_LIST, static_cast<int>(i));
      break;
    }
  }

  // The format fields are read only while the driver runs; in other states both lines are hidden.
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
  if (m_pDlg) m_pDlg->ShowAsioSummary(b);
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
      if (code == BN_CLICKED) OnReset();
      return;
    default:
      ui::CDialog::OnCommand(id, code, control);
  }
}

// Storing an equal value doesn't count as a change, so clicking the current choice causes no
// registry write. The caller must have checked m_pBlock, here and in SetBufferSetting.
void CPPageASIO::SetBitsSetting(uint32_t bits) {
  if (m_pBlock->dwBitsSetting == bits) return;
  m_pBlock->dwBitsSetting = bits;
  m_bSettingsChanged = true;
}

void CPPageASIO::SetBufferSetting(uint32_t setting) {
  if (m_pBlock->dwBufferSizeSetting == setting) return;
  m_pBlock->dwBufferSizeSetting = setting;
  m_bSettingsChanged = true;
}

void CPPageASIO::OnBitsClicked() {
  if (!m_pBlock) return;
  // Reads the buttons' state instead of the clicked id; the first checked one in table order wins.
  for (const BitsButton& button : kBitsButtons) {
    if (ui::IsChecked(GetSafeHwnd(), button.id)) {
      SetBitsSetting(button.bits);
      return;
    }
  }
}

void CPPageASIO::OnSelchangeBufferSize() {
  if (!m_pBlock) return;
  const int i = ui::ComboSelection(GetSafeHwnd(), IDC_ASIO_BUFFER_LIST);
  if (i < 0 || i >= static_cast<int>(kBufferLengthsMs.size())) return;
  // Converts to the block's unit: 10 ms is stored as 100.
  SetBufferSetting(kBufferLengthsMs[static_cast<size_t>(i)] * 10);
}

bool CPPageASIO::ApplySettings(uint32_t bufferMs, uint32_t bits) {
  if (!HasValidBlock()) return false;
  const bool listed = std::find(kBufferLengthsMs.begin(), kBufferLengthsMs.end(), bufferMs) != kBufferLengthsMs.end();
  const auto button = std::find_if(std::begin(kBitsButtons), std::end(kBitsButtons),
                                   [bits](const BitsButton& b) { return b.bits == bits; });
  // Both values are checked before either is stored, so a bad depth can't leave a new buffer
  // length behind. The end test must come before `button->supportedBit`, since `button` may point
  // past the table.
  if (!listed || button == std::end(kBitsButtons) || !(m_pBlock->dwSupportedBits & button->supportedBit)) return false;
  SetBufferSetting(bufferMs * 10);
  SetBitsSetting(bits);
  Refresh();
  return true;
}

void CPPageASIO::OnReset() {
  // Leaves a flag in shared memory for the driver; this page doesn't wait for an answer or clear
  // the flag.
  if (m_pBlock) m_pBlock->dwResetRequest = 1;
}

bool CPPageASIO::TakeRequest(UINT* message, WPARAM* wParam) {
  if (!m_pBlock || !m_pBlock->dwChanged) return false;
  // Cleared before dwShowPanel is looked at, so a change reported during the rest of this call
  // stays set for the next one.
  m_pBlock->dwChanged = 0;
  *message = WM_COMMAND;
  // A show request is seen only together with dwChanged. When both are set, the show command is
  // the one returned, and one call consumes both.
  if (m_pBlock->dwShowPanel) {
    m_pBlock->dwShowPanel = 0;
    *wParam = IDC_SHOW_ASIO;
  } else {
    *wParam = IDC_REFRESH_ASIO;
  }
  return true;
}

HRESULT CPPageASIO::GetCapabilities(AsioCaps* caps) const {
  if (!caps) return E_FAIL;
  // Zeroed before the remaining checks, so a caller that passed a structure gets empty counts even
  // on E_FAIL. The depth loop below also counts up from this zero.
  std::memset(caps, 0, sizeof *caps);
  if (!m_pDlg || !HasValidBlock()) return E_FAIL;
  // The whole table is copied, including the last length, which the count below leaves out. The
  // table must fit the 60 entries of anBufferMs.
  for (size_t i = 0; i < kBufferLengthsMs.size(); ++i) caps->anBufferMs[i] = static_cast<int32_t>(kBufferLengthsMs[i]);
  // The list the remote reply reports ends at 500 ms.
  caps->nBufferCount = static_cast<int32_t>(kBufferLengthsMs.size()) - 1;
  for (const BitsButton& button : kBitsButtons) {
    if (m_pBlock->dwSupportedBits & button.supportedBit) caps->anBits[caps->nBitsCount++] = static_cast<int32_t>(button.bits);
  }
  return S_OK;
}

// The view is released before the mapping it belongs to, and the raw pointer is dropped first so
// nothing can use it afterwards. A second call is harmless, which the destructor needs after
// OnDestroy.
void CPPageASIO::CloseBlock() {
  m_pBlock = nullptr;
  m_view.reset();
  m_hMap.reset();
}

void CPPageASIO::OnDestroy() {
  // Must precede CloseBlock: the values to save are read from the block.
  SaveSettings();
  CloseBlock();
}

CPPageInformation::CPPageInformation() : ui::CPage(InformationPageTable()) {}

}  // namespace orvi::panel
