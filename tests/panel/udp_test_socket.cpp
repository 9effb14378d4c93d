/*
 * Wraps one bound Winsock UDP socket whose state is settled in the constructor: a failed startup,
 * creation or bind leaves m_socket at INVALID_SOCKET, which is what Valid() and PortIsFree() go
 * by. Addresses and ports are passed in host byte order and converted here, while Datagram::from
 * keeps the network order Winsock filled in. Ask() is SendTo() followed by Receive(), and
 * Receive() takes one of two paths, depending on whether the constructor obtained m_recvMsg.
 */
#include "tests/panel/udp_test_socket.h"

namespace orvi::test {

UdpTestSocket::UdpTestSocket(uint32_t address, uint16_t port, bool wantDestination) {
  WSADATA data;
  // Winsock counts startups per process, so m_wsa records that this object owes one WSACleanup,
  // even when a later step fails.
  m_wsa = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  if (!m_wsa) return;
  m_socket = socket(AF_INET, SOCK_DGRAM, 0);
  if (m_socket == INVALID_SOCKET) return;
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(address);
  local.sin_port = htons(port);
  if (bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    closesocket(m_socket);
    m_socket = INVALID_SOCKET;
    return;
  }
  if (wantDestination) {
    const BOOL on = TRUE;
    setsockopt(m_socket, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on), sizeof on);
    GUID guid = WSAID_WSARECVMSG;
    DWORD bytes = 0;
    // WSARecvMsg has to be looked up at run time; the pointer stored here is also what switches
    // Receive() to the path that reads the destination.
    WSAIoctl(m_socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, &m_recvMsg, sizeof m_recvMsg, &bytes,
             nullptr, nullptr);
  }
}

UdpTestSocket::~UdpTestSocket() {
  if (m_socket != INVALID_SOCKET) closesocket(m_socket);
  if (m_wsa) WSACleanup();
}

uint16_t UdpTestSocket::Port() const {
  sockaddr_in local = {};
  int length = sizeof local;
  getsockname(m_socket, reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

bool UdpTestSocket::SendTo(std::string_view bytes, uint16_t port, uint32_t address) const {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(address);
  to.sin_port = htons(port);
  const int sent = sendto(m_socket, bytes.data(), static_cast<int>(bytes.size()), 0,
                          reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent == static_cast<int>(bytes.size());
}

std::optional<Datagram> UdpTestSocket::Receive(DWORD ms) const {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(m_socket, &readable);
  // Split into seconds and microseconds: 1500 ms gives 1 and 500000.
  timeval timeout{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  if (select(0, &readable, nullptr, nullptr, &timeout) != 1) return std::nullopt;
  char buffer[4096];
  Datagram d{};
  if (m_recvMsg) {
    char control[256];
    WSABUF data{sizeof buffer, buffer};
    WSAMSG message = {};
    message.name = reinterpret_cast<sockaddr*>(&d.from);
    message.namelen = sizeof d.from;
    message.lpBuffers = &data;
    message.dwBufferCount = 1;
    message.Control = WSABUF{sizeof control, control};
    DWORD received = 0;
    if (m_recvMsg(m_socket, &message, &received, nullptr, nullptr) != 0) return std::nullopt;
    // The destination arrives as a control record beside the payload; without such a record it
    // stays 0.
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c; c = WSA_CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        const auto* info = reinterpret_cast<const IN_PKTINFO*>(WSA_CMSG_DATA(c));
        d.destination = ntohl(info->ipi_addr.s_addr);
      }
    }
    d.bytes.assign(buffer, received);
    return d;
  }
  int fromLength = sizeof d.from;
  const int received =
      recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&d.from), &fromLength);
  // Zero is an empty datagram and a valid result. One longer than the buffer makes recvfrom fail,
  // so it counts as nothing received.
  if (received < 0) return std::nullopt;
  d.bytes.assign(buffer, static_cast<size_t>(received));
  return d;
}

std::optional<std::string> UdpTestSocket::Ask(std::string_view request, uint16_t port, DWORD ms) const {
  if (!SendTo(request, port)) return std::nullopt;
  auto reply = Receive(ms);
  if (!reply) return std::nullopt;
  return reply->bytes;
}

bool PortIsFree(uint16_t port) {
  UdpTestSocket probe(INADDR_ANY, port);
  return probe.Valid();
}

}  // namespace orvi::test
