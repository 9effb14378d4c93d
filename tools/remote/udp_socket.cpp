/*
 * Wraps one IPv4 datagram socket, turning the system's calls and error codes into values and
 * SocketError exceptions. Addresses stay in host byte order for callers and are swapped only where
 * they pass to or from the system. The constructor opens the socket; Bind and ReportDestination
 * set it up before SendTo and Receive carry the traffic. Receive waits with poll and then reads
 * without blocking, so its deadline holds even when a wake-up brings no datagram.
 */
#include "tools/remote/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace orvi::controller {

namespace {

// Larger than any IPv4 datagram, so nothing is cut short.
constexpr size_t kReceiveBuffer = 65536;

// Must directly follow the failed call, because it reads errno, which a later call may overwrite.
[[noreturn]] void Throw(const char* call) {
  throw SocketError(std::string(call) + ": " + std::strerror(errno));
}

// Port 5566 is 0x15BE and must lie in memory as the bytes 15 BE, whatever the machine's own order.
sockaddr_in ToSockaddr(const Endpoint& endpoint) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(endpoint.address);
  sa.sin_port = htons(endpoint.port);
  return sa;
}

Endpoint FromSockaddr(const sockaddr_in& sa) { return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)}; }

}  // namespace

std::optional<uint32_t> ParseIpv4(std::string_view text) {
  uint32_t address = 0;
  size_t pos = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const size_t start = pos;
    uint32_t value = 0;
    // Stopping at three digits keeps the value at 999 or less, so it cannot overflow. A fourth
    // digit is left in place and fails the check for a dot or for the end of the text. Leading
    // zeros are read as decimal: "010" is 10.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (pos == start || value > 255) return std::nullopt;
    address = (address << 8) | value;
  }
  if (pos != text.size()) return std::nullopt;
  return address;
}

std::string FormatIpv4(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string FormatEndpoint(const Endpoint& endpoint) {
  return FormatIpv4(endpoint.address) + ":" + std::to_string(endpoint.port);
}

UdpSocket::UdpSocket() {
  // SOCK_CLOEXEC keeps the descriptor from passing to a program started with exec.
  m_fd.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!m_fd) Throw("socket");
}

void UdpSocket::Bind(const Endpoint& local, bool reuse) {
  // The option has to be set before bind, which is the call that consults it.
  if (reuse) {
    const int on = 1;
    if (::setsockopt(m_fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) Throw("setsockopt(SO_REUSEADDR)");
  }
  const sockaddr_in sa = ToSockaddr(local);
  if (::bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    throw SocketError("bind to " + FormatEndpoint(local) + ": " + std::strerror(errno));
  }
}

void UdpSocket::ReportDestination() {
  const int on = 1;
  if (::setsockopt(m_fd.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) Throw("setsockopt(IP_PKTINFO)");
}

// After binding to port 0, this tells which port the system chose.
Endpoint UdpSocket::Local() const {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  if (::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&sa), &length) != 0) Throw("getsockname");
  return FromSockaddr(sa);
}

void UdpSocket::SendTo(const Endpoint& to, std::string_view bytes) {
  const sockaddr_in sa = ToSockaddr(to);
  ssize_t sent;
  do {
    sent = ::sendto(m_fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) throw SocketError("send to " + FormatEndpoint(to) + ": " + std::strerror(errno));
  // The rest of a short send cannot follow in a second call, as it would arrive as a datagram of
  // its own.
  if (static_cast<size_t>(sent) != bytes.size()) throw SocketError("send to " + FormatEndpoint(to) + ": cut short");
}

std::optional<Datagram> UdpSocket::Receive(Clock::time_point deadline) {
  for (;;) {
    // Worked out anew on each pass, so interruptions do not extend the wait. Rounding up turns 0.4
    // ms into 1; rounding down would give 0 and end the wait early. Once the deadline has passed,
    // a datagram already queued is still returned.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{m_fd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0);
    if (ready < 0) {
      if (errno == EINTR) continue;
      Throw("poll");
    }
    if (ready == 0) return std::nullopt;

    Datagram d;
    d.bytes.resize(kReceiveBuffer);
    sockaddr_in from{};
    iovec io{d.bytes.data(), d.bytes.size()};
    // The control-message macros read headers in place, hence the alignment.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control{};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    // Linux may report a socket readable and then discard the datagram for a bad checksum; a
    // blocking read could then outlast the deadline.
    const ssize_t got = ::recvmsg(m_fd.get(), &msg, MSG_DONTWAIT);
    if (got < 0) {
      // ICMP errors from earlier sends (ECONNREFUSED) belong to no reply.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) continue;
      Throw("recvmsg");
    }
    // Zero bytes is a valid empty datagram, not an end of stream.
    d.bytes.resize(static_cast<size_t>(got));
    d.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
    d.from = FromSockaddr(from);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        // Copied out because the data need not be aligned for in_pktinfo.
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        d.destination = ntohl(info.ipi_addr.s_addr);
      }
    }
    return d;
  }
}

}  // namespace orvi::controller
