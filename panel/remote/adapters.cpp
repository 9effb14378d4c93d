/*
 * Lists the machine's IPv4 adapters and sends the discovery broadcast for the chosen one.
 * BuildAdapterList reads the system's records into the server's buffer, copies the usable ones
 * into an AdapterList and, given a dialog, fills the combo box in the same order. SelectAdapter
 * then turns a box position into nSelected, which NotifyController uses, so box and list have to
 * be filled together.
 */
#include "panel/remote/adapters.h"

#include <commctrl.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <cstring>

#include "common/bounded_text.h"
#include "panel/framework/controls.h"
#include "panel/remote/udp_server.h"

namespace orvi::panel {

namespace {

// The notification's text and its terminator are sent.
constexpr char kNotification[] = "TarnexNotifyBC";

}  // namespace

uint32_t ParseAdapterAddress(const IP_ADDRESS_STRING& text) {
  char copy[sizeof(text.String) + 1];
  CopyBounded(copy, text.String);
  in_addr address{};
  return inet_pton(AF_INET, copy, &address) == 1 ? address.s_addr : 0;
}

bool ReadAdapterInfo(UdpServer& server, int* count) {
  UniqueMallocBlock& info = server.m_pAdapterInfo;
  info.reset(std::calloc(1, sizeof(IP_ADAPTER_INFO)));
  if (!info) return false;
  ULONG size = sizeof(IP_ADAPTER_INFO);
  DWORD result = GetAdaptersInfo(static_cast<IP_ADAPTER_INFO*>(info.get()), &size);
  // GetAdaptersInfo has stored the size it needs in `size`, so the second call gets a buffer made
  // for the whole list; the first try had room for one record.
  if (result == ERROR_BUFFER_OVERFLOW) {
    info.reset(std::calloc(1, size));
    result = info ? GetAdaptersInfo(static_cast<IP_ADAPTER_INFO*>(info.get()), &size) : ERROR_NOT_ENOUGH_MEMORY;
  }
  if (result != ERROR_SUCCESS) {
    info.reset();
    return false;
  }
  int n = 0;
  for (auto* a = static_cast<IP_ADAPTER_INFO*>(info.get()); a; a = a->Next) ++n;
  if (count) *count = n;
  return true;
}

void BuildAdapterList(AdapterList& list, UdpServer& server, HWND dialog, int comboId, int addressId) {
  if (dialog) ui::ComboClear(dialog, comboId);
  list = AdapterList{};
  int count = 0;
  if (ReadAdapterInfo(server, &count)) {
    for (auto* a = static_cast<IP_ADAPTER_INFO*>(server.m_pAdapterInfo.get()); a && list.nCount < kMaxAdapters;
         a = a->Next) {
      const uint32_t address = ParseAdapterAddress(a->IpAddressList.IpAddress);
      if (address == 0) continue;
      list.aAddr[list.nCount] = address;
      list.aMask[list.nCount] = ParseAdapterAddress(a->IpAddressList.IpMask);
      CopyBounded(list.aszName[list.nCount], a->Description);
      if (dialog) ui::ComboAdd(dialog, comboId, list.aszName[list.nCount]);
      ++list.nCount;
    }
  }
  if (!dialog) return;
  if (ui::ComboCount(dialog, comboId) > 0) ui::ComboSelect(dialog, comboId, 0);
  SelectAdapter(list, dialog, comboId, addressId);
}

void SelectAdapter(AdapterList& list, HWND dialog, int comboId, int addressId) {
  const int selection = ui::ComboSelection(dialog, comboId);
  // With nothing selected, nSelected keeps its earlier value.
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
  // Stopping once the value passes 65535 keeps it from overflowing however many digits follow:
  // 655360 stops at 65536 with a digit left and is refused.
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

void NotifyController(const AdapterList& list, uint16_t port) {
  // Both stay 0 when the list has no valid choice.
  uint32_t address = 0, mask = 0;
  if (list.nCount > 0 && list.nSelected >= 0 && list.nSelected < list.nCount) {
    address = ntohl(list.aAddr[list.nSelected]);
    mask = ntohl(list.aMask[list.nSelected]);
  }
  UdpServer::SendBroadcast(mask, address, port, kNotification, sizeof(kNotification));
}

}  // namespace orvi::panel
