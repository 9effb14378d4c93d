/*
 * Plays a UDP service on loopback for tests: a thread per object receives datagrams, and the test
 * reads back what arrived. For the panel, the receive loop sorts each datagram into dropped,
 * marker or payload, records it, then passes payloads to the answer function and sends every reply
 * from a fresh socket. The default answer function parses the payload as JSON and picks canned
 * replies. The lists, counters and stop flag are shared with the test under one mutex, and a
 * destructor sets the flag and joins the thread before it closes the socket.
 */
#include "tests/tools/fake_remote_panel.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <span>
#include <stdexcept>

#include <boost/json.hpp>

namespace json = boost::json;

namespace orvi::test {

namespace {

constexpr size_t kPayloadArea = 992;
// Sent by Settle(); never answered, never listed.
constexpr std::string_view kMarker = "\xff settle \xff";
// Bounds how long an idle service thread takes to notice the stop flag, and so how long a
// destructor waits for it.
constexpr int kPollMs = 20;

sockaddr_in Address(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  sa.sin_port = htons(port);
  return sa;
}

// A datagram socket bound to `address`:`port`.
int BoundSocket(uint32_t address, uint16_t port, uint16_t* bound) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  const sockaddr_in sa = Address(address, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  // With port 0 the system picks the port during bind, so the real number has to be read back from
  // the socket.
  if (bound) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    *bound = ntohs(local.sin_port);
  }
  return fd;
}

struct Member {
  std::string_view name;
  json::kind kind;
};

// The members a set request may carry in "input", with their JSON types.
bool InputValid(std::string_view api, const json::object& input) {
  static const Member kPlayback[] = {{"rate", json::kind::string}, {"bit", json::kind::string},
                                     {"volume", json::kind::int64}};
  static const Member kRecord[] = {{"rate", json::kind::string},
                                   {"bit", json::kind::string},
                                   {"volume", json::kind::int64},
                                   {"resource", json::kind::string}};
  static const Member kAsio[] = {{"buffer_size", json::kind::string}, {"bit", json::kind::string}};
  // Any api but the two named here falls to the kAsio list. That includes set_misc_status, which
  // never consults it because its branch in the loop continues first.
  const std::span<const Member> members = api == "set_playback_status" ? std::span<const Member>(kPlayback)
                                           : api == "set_record_status"   ? std::span<const Member>(kRecord)
                                                                          : std::span<const Member>(kAsio);
  for (const auto& member : input) {
    if (api == "set_misc_status") {
      if (member.key() != "gpio" || !member.value().is_object()) return false;
      for (const auto& line : member.value().as_object()) {
        // The line's number from its leading digits; only lines 0..6 are read.
        uint64_t number = 0;
        for (char c : line.key()) {
          if (c < '0' || c > '9') break;
          number = number * 10 + static_cast<uint64_t>(c - '0');
        }
        // Only the low byte selects the line: "256" becomes 0 and must hold an integer, while "7"
        // or "263" (low byte 7) may hold a value of any type.
        if ((number & 0xFF) <= 6 && !line.value().is_int64()) return false;
      }
      continue;
    }
    // The JSON kind must match exactly: for "volume" 75 passes, but "75" and 75.0 are refused, as
    // is a name missing from the list.
    bool known = false;
    for (const Member& m : members) {
      if (member.key() == m.name) known = member.value().kind() == m.kind;
    }
    if (!known) return false;
  }
  return true;
}

// Members other than "api" and "input" make the request invalid. "input" itself may be absent or
// empty, so {"api":"set_asio_status"} alone is accepted.
bool SetRequestValid(std::string_view api, const json::object& request) {
  for (const auto& member : request) {
    if (member.key() == "api") {
      if (!member.value().is_string() || member.value().as_string() != api) return false;
    } else if (member.key() == "input") {
      if (!member.value().is_object() || !InputValid(api, member.value().as_object())) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Only the set requests have their other members checked; the rest are answered by name alone. Two
// replies in the list go out as two datagrams.
std::vector<Reply> Serve(std::string_view api, const json::object& request) {
  if (api == "get_status") return {kStatus};
  if (api == "get_data") return {kData};
  if (api == "get_playing_status") return {kPlaybackStream, kAsioStream};
  if (api == "vol_up" || api == "vol_down") {
    // This sleeps on the service thread, so datagrams arriving meanwhile wait in the socket's
    // queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the key is held this long
    return {kVolume};
  }
  if (api == "orvi") return {kOk};
  if (api == "set_playback_status" || api == "set_record_status" || api == "set_asio_status" ||
      api == "set_misc_status") {
    return {SetRequestValid(api, request) ? kOk : kFail};
  }
  return {kFail};
}

// Receives on `fd` until `stop` is set (read under `mutex` between waits of
// kPollMs) and hands each datagram to `take` (bytes, size as received, sender).
template <typename Take>
void ReceiveUntilStopped(int fd, std::mutex& mutex, const bool& stop, size_t bufferSize, int flags, Take take) {
  std::string buffer(bufferSize, '\0');
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (stop) return;
    }
    // Waiting with a timeout, not blocking in recvfrom, lets the loop return to the stop check
    // when no traffic comes.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), flags, reinterpret_cast<sockaddr*>(&from), &length);
    // An empty datagram (got == 0) is handed on too. With MSG_TRUNC the size can exceed the
    // buffer, so `take` must compare it before reading that many bytes.
    if (got >= 0) take(buffer, static_cast<size_t>(got), from, length);
  }
}

}  // namespace

std::vector<Reply> PanelAnswer(const std::string& payload) {
  if (payload.empty() || payload[0] == '\0') return {std::string_view("\0", 1)};
  // Text after the first zero byte is ignored; left in, it would make the parse fail. Without a
  // zero byte the whole payload is kept.
  const std::string text = payload.substr(0, payload.find('\0'));
  json::error_code ec;
  const json::value value = json::parse(text, ec);
  if (ec || !value.is_object()) return {kFail};
  const json::object& request = value.as_object();
  // Members are visited in the order they were sent, and the first "status" or "api" decides:
  // {"status":"ok","api":"orvi"} gets no reply, the reverse order gets kOk.
  for (const auto& member : request) {
    if (member.key() == "status") {
      if (!member.value().is_string()) return {kFail};
      const json::string& word = member.value().as_string();
      if (word == "ok" || word == "fail") return {};
      return {kFail};
    }
    if (member.key() == "api") {
      if (!member.value().is_string()) return {kFail};
      return Serve(member.value().as_string(), request);
    }
  }
  return {kFail};
}

FakeRemotePanel::FakeRemotePanel(Answer answer) : m_answer(std::move(answer)) {
  // Binding comes before the thread starts, so port() is valid once the constructor returns and
  // early datagrams queue in the socket.
  m_fd = BoundSocket(kLoopback, 0, &m_port);
  m_thread = std::thread([this] { Serve(); });
}

FakeRemotePanel::~FakeRemotePanel() {
  {
    // The lock must be released before the join, since the thread takes the same mutex to read the
    // flag.
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_thread.join();
  ::close(m_fd);
}

std::vector<std::string> FakeRemotePanel::Received() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}

std::vector<size_t> FakeRemotePanel::Dropped() const {
  std::lock_guard lock(m_mutex);
  return m_dropped;
}

void FakeRemotePanel::Settle() {
  uint64_t before;
  {
    // The count is taken before the marker is sent. Taken afterwards, it could already include
    // this marker, and the wait would time out.
    std::lock_guard lock(m_mutex);
    before = m_markers;
  }
  SendDatagram(kLoopback, kLoopback, m_port, kMarker);
  std::unique_lock lock(m_mutex);
  // Payloads are answered one at a time on the service thread, so earlier ones are also answered
  // before the marker counts. Their delays use up the ten seconds: 13 queued "vol_up" requests
  // take 10.4 s and would make this throw.
  if (!m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_markers > before; })) {
    throw std::runtime_error("the fake panel did not take its marker");
  }
}

void FakeRemotePanel::Serve() {
  // MSG_TRUNC makes the size the datagram's full length even when the buffer cuts it: 992 bytes
  // are taken, while 1500 are dropped and listed as 1500.
  ReceiveUntilStopped(m_fd, m_mutex, m_stop, kPayloadArea + 1, MSG_TRUNC,
                      [this](const std::string& buffer, size_t size, const sockaddr_in& from, socklen_t length) {
    if (size > kPayloadArea) {
      std::lock_guard lock(m_mutex);
      m_dropped.push_back(size);
      return;
    }
    const std::string payload = buffer.substr(0, size);
    if (payload == kMarker) {
      std::lock_guard lock(m_mutex);
      ++m_markers;
      m_changed.notify_all();
      return;
    }
    {
      // The lock covers only the recording. The answer function runs without it, so it may sleep
      // or call Received() without blocking the test or itself.
      std::lock_guard lock(m_mutex);
      m_received.push_back(payload);
      m_changed.notify_all();
    }
    // Each reply leaves from a socket of its own, as the panel's do.
    for (const Reply& reply : m_answer(payload)) {
      const int out = BoundSocket(reply.from, 0, nullptr);
      ::sendto(out, reply.bytes.data(), reply.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&from), length);
      ::close(out);
    }
  });
}

UdpEcho::UdpEcho() {
  m_fd = BoundSocket(kLoopback, 0, &m_port);
  m_thread = std::thread([this] {
    // The buffer is larger than any UDP payload over IPv4, so nothing is cut and the size never
    // exceeds it.
    ReceiveUntilStopped(m_fd, m_mutex, m_stop, 65536, 0,
                        [this](const std::string& buffer, size_t size, const sockaddr_in& from, socklen_t length) {
      ::sendto(m_fd, buffer.data(), size, 0, reinterpret_cast<const sockaddr*>(&from), length);
      // Counting follows the send, so a client may hold its echo before echoed() includes it.
      std::lock_guard lock(m_mutex);
      ++m_echoed;
    });
  });
}

UdpEcho::~UdpEcho() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_thread.join();
  ::close(m_fd);
}

uint64_t UdpEcho::echoed() const {
  std::lock_guard lock(m_mutex);
  return m_echoed;
}

uint16_t FreeUdpPort() {
  uint16_t port = 0;
  ::close(BoundSocket(kLoopback, 0, &port));
  return port;
}

// The socket is closed before returning, so the returned port identifies the sender but no longer
// receives replies here.
uint16_t SendDatagram(uint32_t from, uint32_t to, uint16_t port, std::string_view bytes) {
  uint16_t source = 0;
  const int fd = BoundSocket(from, 0, &source);
  const sockaddr_in sa = Address(to, port);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  ::close(fd);
  return source;
}

}  // namespace orvi::test
