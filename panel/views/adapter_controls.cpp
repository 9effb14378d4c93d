#include "panel/views/adapter_controls.h"

#include <commctrl.h>

#include "panel/framework/controls.h"

namespace orvi::panel {

void BuildAdapterList(AdapterList& list, UdpServer& server, HWND dialog, int comboId, int addressId) {
  ReadAdapters(list, server);
  ui::ComboClear(dialog, comboId);
  for (int i = 0; i < list.nCount; ++i) ui::ComboAdd(dialog, comboId, list.aszName[i]);
  if (ui::ComboCount(dialog, comboId) > 0) ui::ComboSelect(dialog, comboId, 0);
  SelectAdapter(list, dialog, comboId, addressId);
}

void SelectAdapter(AdapterList& list, HWND dialog, int comboId, int addressId) {
  const int selection = ui::ComboSelection(dialog, comboId);
  if (ui::ComboCount(dialog, comboId) > 0 && selection >= 0 && selection < list.nCount) {
    list.nSelected = selection;
    ui::SetIpAddress(dialog, addressId, ntohl(list.aAddr[selection]));
  } else {
    ui::SetIpAddress(dialog, addressId, kLoopbackAddress);
  }
}

std::optional<uint16_t> ReadPortBox(HWND dialog, int id) {
  char text[32] = {};
  GetDlgItemTextA(dialog, id, text, sizeof(text));
  uint32_t value = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9' && value <= 65535; ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
  if (p == text || *p != '\0' || value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::optional<uint16_t> TakePortBox(HWND dialog, int id) {
  const std::optional<uint16_t> port = ReadPortBox(dialog, id);
  if (!port) {
    MessageBeep(MB_ICONWARNING);
    HWND box = GetDlgItem(dialog, id);
    SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(box), TRUE);
    SendMessageA(box, EM_SETSEL, 0, -1);
  }
  return port;
}

}  // namespace orvi::panel
