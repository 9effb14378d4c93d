/*
 * Counts the datagrams on a UDP port that equal kNotification, until enough have come or time runs
 * out. Listen binds the socket first and then receives in a loop, sending matches to `out` and
 * progress, strays and the time-out message to `err`, so `out` holds nothing but notifications.
 */
#include "tools/remote/listen.h"

#include "tools/remote/exit_codes.h"
#include "tools/remote/remote_client.h"
#include "tools/remote/udp_socket.h"

namespace orvi::controller {

int Listen(const ListenOptions& options, std::FILE* out, std::FILE* err) {
  UdpSocket socket;
  // Several controllers on one machine may all listen; broadcasts reach each.
  socket.Bind({0, options.port}, true);
  socket.ReportDestination();
  std::fprintf(err, "listen: waiting on UDP port %u for %llu notification%s, up to %lld ms\n",
               static_cast<unsigned>(options.port), static_cast<unsigned long long>(options.count),
               options.count == 1 ? "" : "s", static_cast<long long>(options.timeout.count()));
  std::fflush(err);

  // Fixed once before the loop, so neither a notification nor a stray datagram prolongs the wait.
  const Clock::time_point deadline = Clock::now() + options.timeout;
  uint64_t seen = 0;
  while (seen < options.count) {
    const auto datagram = socket.Receive(deadline);
    if (!datagram) {
      std::fprintf(err, "listen: %llu of %llu notifications came within %lld ms\n",
                   static_cast<unsigned long long>(seen), static_cast<unsigned long long>(options.count),
                   static_cast<long long>(options.timeout.count()));
      return kExitNoReply;
    }
    // A truncated datagram is refused even if the part that was kept matches.
    if (datagram->bytes != kNotification || datagram->truncated) {
      std::fprintf(err, "listen: ignored %zu bytes from %s: %s\n", datagram->bytes.size(),
                   FormatEndpoint(datagram->from).c_str(), Printable(datagram->bytes.substr(0, 80)).c_str());
      std::fflush(err);
      continue;
    }
    ++seen;
    std::fprintf(out, "notify from %s to %s\n", FormatEndpoint(datagram->from).c_str(),
                 datagram->destination ? FormatIpv4(*datagram->destination).c_str() : "(unknown)");
    // Flushed per line, so a program reading through a pipe sees each notification as it comes.
    std::fflush(out);
  }
  return kExitOk;
}

}  // namespace orvi::controller
