// orvi_udp_echo PORT: a bare UDP echo on 127.0.0.1:PORT. Every datagram goes
// back to its sender, from the same socket, until the program is ended. It is
// the reference `orviremote bench --echo-port` sets beside the panel's remote
// service: the same Winsock, the same Wine, no request handling
// (docs/remote-control.md).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  char* end = nullptr;
  const long port = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
  if (argc != 2 || *end != '\0' || port < 1 || port > 65535) {
    std::fputs("usage: orvi_udp_echo PORT    (1..65535; echoes UDP datagrams on 127.0.0.1:PORT until ended)\n", stderr);
    return 2;
  }
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    std::fputs("orvi_udp_echo: WSAStartup failed\n", stderr);
    return 1;
  }
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    std::fprintf(stderr, "orvi_udp_echo: socket failed (%d)\n", WSAGetLastError());
    return 1;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  local.sin_port = htons(static_cast<u_short>(port));
  if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) == SOCKET_ERROR) {
    std::fprintf(stderr, "orvi_udp_echo: cannot bind 127.0.0.1:%ld (%d)\n", port, WSAGetLastError());
    return 1;
  }
  std::printf("orvi_udp_echo: echoing on 127.0.0.1:%ld\n", port);
  std::fflush(stdout);

  std::vector<char> buffer(65536);
  for (;;) {
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int got = recvfrom(s, buffer.data(), static_cast<int>(buffer.size()), 0, reinterpret_cast<sockaddr*>(&from),
                             &fromLength);
    // WSAECONNRESET reports an earlier echo that found no receiver; nothing to answer then.
    if (got == SOCKET_ERROR) continue;
    sendto(s, buffer.data(), got, 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
  }
}
