#pragma once
// IPv4 UDP sockets for the remote controller (POSIX): one owned descriptor,
// sends, and receives that wait up to a deadline. Failures of the socket
// calls throw SocketError; a receive that runs out of time is no failure.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/unique_any.h"

namespace orvi::controller {

using Clock = std::chrono::steady_clock;

// An IPv4 address and port, both in host byte order.
struct Endpoint {
  uint32_t address = 0;
  uint16_t port = 0;

  bool operator==(const Endpoint&) const = default;
};

// Dotted IPv4 text ("127.0.0.1") to an address in host order; nothing for
// anything else (names, short forms such as "127.1", octets above 255).
std::optional<uint32_t> ParseIpv4(std::string_view text);
std::string FormatIpv4(uint32_t address);
std::string FormatEndpoint(const Endpoint& endpoint);  // "A.B.C.D:PORT"

// A socket call failed; the message names the call and the system's reason.
class SocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One received datagram. `destination` is the address it was sent to, known
// only on sockets that asked for it (UdpSocket::ReportDestination).
struct Datagram {
  std::string bytes;
  Endpoint from;
  std::optional<uint32_t> destination;
  bool truncated = false;  // longer than the receive buffer; `bytes` holds its start
};

class UdpSocket {
 public:
  // An unbound IPv4 datagram socket.
  UdpSocket();

  // Binds to `local` (address 0: every local address; port 0: one the system
  // chooses). `reuse` sets SO_REUSEADDR first.
  void Bind(const Endpoint& local, bool reuse = false);
  // Asks for the destination address of every datagram (IP_PKTINFO).
  void ReportDestination();
  // The bound address and port.
  Endpoint Local() const;

  // Sends all of `bytes` as one datagram (an empty one too).
  void SendTo(const Endpoint& to, std::string_view bytes);

  // The next datagram, waiting until `deadline`; nothing when none came.
  std::optional<Datagram> Receive(Clock::time_point deadline);

  int fd() const { return m_fd.get(); }

 private:
  UniqueAny<int, &::close, -1> m_fd;
};

}  // namespace orvi::controller
