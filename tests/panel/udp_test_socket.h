#pragma once
// A test's own UDP socket on the loopback address: it sends requests to a
// port and receives what comes back, with a bound on every wait.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvi::test {

inline constexpr uint32_t kLoopback = 0x7F000001;

struct Datagram {
  std::string bytes;
  sockaddr_in from;
  uint32_t destination;  // host byte order; 0 unless asked for
};

class UdpTestSocket {
 public:
  // Binds `address`:`port` (host byte order; port 0 lets the system choose).
  explicit UdpTestSocket(uint32_t address = kLoopback, uint16_t port = 0, bool wantDestination = false);
  ~UdpTestSocket();
  UdpTestSocket(const UdpTestSocket&) = delete;
  UdpTestSocket& operator=(const UdpTestSocket&) = delete;

  bool Valid() const { return m_socket != INVALID_SOCKET; }
  uint16_t Port() const;  // host byte order
  bool SendTo(std::string_view bytes, uint16_t port, uint32_t address = kLoopback) const;
  // The next datagram within `ms`, with the destination address when the
  // socket was made to ask for it.
  std::optional<Datagram> Receive(DWORD ms) const;
  // A request and its one reply.
  std::optional<std::string> Ask(std::string_view request, uint16_t port, DWORD ms = 5000) const;

 private:
  SOCKET m_socket = INVALID_SOCKET;
  bool m_wsa = false;
  LPFN_WSARECVMSG m_recvMsg = nullptr;
};

// True when a UDP port on all addresses is free to bind.
bool PortIsFree(uint16_t port);

}  // namespace orvi::test
