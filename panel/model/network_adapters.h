#pragma once
// The computer's network adapters with an IPv4 address, as the remote-control
// server's discovery notification and its views list them: at most 16, in
// the system's order, each with its first address, its mask (network byte
// order) and its description.
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstdint>

namespace orvi::panel {

class UdpServer;

inline constexpr int kMaxAdapters = 16;
inline constexpr size_t kAdapterNameSize = 132;
// Shown when no adapter is listed.
inline constexpr uint32_t kLoopbackAddress = 0x7F000001;

struct AdapterList {
  uint32_t aAddr[kMaxAdapters];  // network byte order
  uint32_t aMask[kMaxAdapters];  // network byte order
  char aszName[kMaxAdapters][kAdapterNameSize];
  int nCount;
  int nSelected;
};

// An address string of an adapter record (which need not end in a zero) in
// network byte order: four decimal parts, 255.255.255.255 included; 0 for
// any other text.
uint32_t ParseAdapterAddress(const IP_ADDRESS_STRING& text);

// Reads the system's adapter list into the server's adapter buffer and counts
// its entries; false on failure (the buffer is then freed).
bool ReadAdapterInfo(UdpServer& server, int* count);

// Rebuilds `list` from ReadAdapterInfo; none is chosen yet (nSelected 0).
void ReadAdapters(AdapterList& list, UdpServer& server);

// Sends the discovery notification for the chosen adapter's subnet (the
// limited broadcast address when none is listed).
void NotifyController(const AdapterList& list, uint16_t port);

}  // namespace orvi::panel
