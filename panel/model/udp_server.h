#pragma once
// The remote-control server's transport: a UDP socket on one IPv4 port, a
// receive thread that reads each datagram into a ring of slots as soon as it
// arrives, a hand-over thread that hands the filled slots, in order and
// synchronously, to the owner window (WMU_REMOTE_DATAGRAM, wParam = slot
// index, lParam = slot address), and the two sends, a reply and the subnet
// broadcast, each from a socket of its own. A datagram that finds every slot
// waiting, or that is longer than a slot's payload area, is counted as
// dropped.
//
// A receive slot is m_cbSlot bytes: the sender's sockaddr_in (16 bytes),
// 16 zero bytes, then the payload, zero-filled to the end of the slot. A slot
// is valid only while its message is being handled.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "platform/unique_handle.h"

namespace orvi::panel {

using UniqueSocket = UniqueAny<SOCKET, &::closesocket, -1>;

inline constexpr uint32_t kRingSlots = 32;
inline constexpr uint32_t kSlotHeader = 32;
// How long StopServer waits for the receive and hand-over threads.
inline constexpr DWORD kStopWaitMs = 5000;

class UdpServer {
 public:
  // The owner receives WMU_REMOTE_DATAGRAM.
  explicit UdpServer(HWND owner);
  ~UdpServer();
  UdpServer(const UdpServer&) = delete;
  UdpServer& operator=(const UdpServer&) = delete;

  // E_FAIL on any failure; the caller then calls StopServer.
  HRESULT StartServer(uint32_t slotSize, uint16_t port);
  // Ends both threads and releases what StartServer acquired. Runs on the
  // owner's thread: a hand-over pending while it waits is handled; datagrams
  // still waiting in the ring are dropped.
  void StopServer();
  bool Running() const { return static_cast<bool>(m_hHandOverThread); }
  // Datagrams dropped since the start (0 while stopped).
  uint64_t Dropped() const;

  // One datagram to address (host byte order) and port (network byte order,
  // as a receive slot holds it), from a fresh socket.
  static HRESULT SendReply(const char* text, int length, uint32_t address, uint16_t port);
  // One datagram to the directed broadcast address of the subnet of address
  // and mask (both host byte order), at port (host byte order).
  static HRESULT SendBroadcast(uint32_t mask, uint32_t address, uint16_t port, const void* data, int length);

  // The adapter list read for the remote-control page (GetAdaptersInfo's
  // buffer); owned by the server and freed with it.
  UniqueMallocBlock m_pAdapterInfo;

 private:
  // What the receive thread uses. It is its own allocation, shared by the
  // server and the thread, so that a thread that outlives the stop's bounded
  // wait never touches freed memory: the last of the two frees it.
  struct ReceiveState {
    HWND owner;
    UniqueSocket socket;
    std::atomic<bool> running;
    UniqueHandle filled;     // auto-reset: a slot was filled, or the stop came
    UniqueMallocBlock ring;  // kRingSlots slots and a spare
    uint32_t cbSlot;
    // Slots filled and slots handed over, counting up: tail - head wait.
    std::atomic<uint32_t> tail{0}, head{0};
    std::atomic<uint64_t> dropped{0};
    std::atomic<int> refs;
  };
  static DWORD WINAPI ReceiveLoop(void* param);
  static DWORD WINAPI HandOverLoop(void* param);
  static void Receive(ReceiveState& state);
  static void HandOver(ReceiveState& state);
  static void Release(ReceiveState* state);

  HWND m_hWndOwner;
  ReceiveState* m_state = nullptr;
  UniqueHandle m_hReceiveThread;
  UniqueHandle m_hHandOverThread;
  bool m_bSocketsUp = false;  // WSAStartup done by StartServer
};

}  // namespace orvi::panel
