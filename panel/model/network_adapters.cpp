#include "panel/model/network_adapters.h"

#include <ws2tcpip.h>

#include <cstdlib>

#include "common/bounded_text.h"
#include "panel/model/udp_server.h"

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

void ReadAdapters(AdapterList& list, UdpServer& server) {
  list = AdapterList{};
  int count = 0;
  if (!ReadAdapterInfo(server, &count)) return;
  for (auto* a = static_cast<IP_ADAPTER_INFO*>(server.m_pAdapterInfo.get()); a && list.nCount < kMaxAdapters;
       a = a->Next) {
    const uint32_t address = ParseAdapterAddress(a->IpAddressList.IpAddress);
    if (address == 0) continue;
    list.aAddr[list.nCount] = address;
    list.aMask[list.nCount] = ParseAdapterAddress(a->IpAddressList.IpMask);
    CopyBounded(list.aszName[list.nCount], a->Description);
    ++list.nCount;
  }
}

void NotifyController(const AdapterList& list, uint16_t port) {
  uint32_t address = 0, mask = 0;
  if (list.nCount > 0 && list.nSelected >= 0 && list.nSelected < list.nCount) {
    address = ntohl(list.aAddr[list.nSelected]);
    mask = ntohl(list.aMask[list.nSelected]);
  }
  UdpServer::SendBroadcast(mask, address, port, kNotification, sizeof(kNotification));
}

}  // namespace orvi::panel
