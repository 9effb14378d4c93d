#pragma once
// What the remote controller's tests talk to: a UDP service on loopback that
// answers as the control panel's remote-control service does, and a bare UDP
// echo. Each runs on a thread of its own and binds a port the system chooses.
#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvi::test {

inline constexpr uint32_t kLoopback = INADDR_LOOPBACK;  // 127.0.0.1
inline constexpr uint32_t kLoopback2 = kLoopback + 1;   // 127.0.0.2: loopback too, another address

// Replies of the fake panel.
inline constexpr std::string_view kOk = R"({"status":"ok","output":{},"error":"no"})";
inline constexpr std::string_view kFail = R"({"status":"fail","output":{},"error":"no"})";
inline constexpr std::string_view kVolume = R"({"status":"ok","output":"volume","error":"no"})";
inline constexpr std::string_view kStatus =
    R"({"status":"ok","output":{"playback":{"rate":"96000","bit":"24","volume":"75"},)"
    R"("record":{"rate":"48000","bit":"24","volume":"100","resource":"Line In"},)"
    R"("asio":{"buffer_size":"10","bit":"24"},"misc":{"gpio":{"0":0,"2":1,"4":0,"5":1}}},"error":"no"})";
inline constexpr std::string_view kData =
    R"({"status":"ok","output":{"playback":{"rate":["96000","48000","44100"],"bit":["32","24","16"]},)"
    R"("asio":{"buffer_size":["2","5","10"],"bit":["16","24","32"]}},"error":"no"})";
inline constexpr std::string_view kPlaybackStream = R"({"status":"ok","output":{"playback":""},"error":"no"})";
inline constexpr std::string_view kAsioStream =
    R"({"status":"ok","output":{"asio":{"rate":"44100","bit":"32","buffer_size":"10","ASIO Format":"PCM"}},"error":"no"})";

// One datagram the fake sends back, from a new socket bound to `from`:0.
struct Reply {
  Reply(std::string_view text, uint32_t source = kLoopback) : bytes(text), from(source) {}
  std::string bytes;
  uint32_t from;
};

// The panel's answers, by its protocol: a probe gets one zero byte,
// acknowledgements nothing, requests their replies ("vol_up" and "vol_down"
// after 800 ms, as the key is held), anything it cannot accept "fail".
std::vector<Reply> PanelAnswer(const std::string& payload);

class FakeRemotePanel {
 public:
  using Answer = std::function<std::vector<Reply>(const std::string& payload)>;

  explicit FakeRemotePanel(Answer answer = PanelAnswer);
  FakeRemotePanel(const FakeRemotePanel&) = delete;
  FakeRemotePanel& operator=(const FakeRemotePanel&) = delete;
  ~FakeRemotePanel();

  uint16_t port() const { return m_port; }
  // Payloads taken (at most 992 bytes each), in order.
  std::vector<std::string> Received() const;
  // Sizes of the datagrams dropped for being longer than 992 bytes.
  std::vector<size_t> Dropped() const;
  // Returns once everything sent to the fake before this call has been
  // taken: it sends itself a marker and waits for it to come through.
  void Settle();

 private:
  void Serve();

  Answer m_answer;
  int m_fd = -1;
  uint16_t m_port = 0;
  mutable std::mutex m_mutex;  // guards what follows; the service thread writes, the test reads
  std::condition_variable m_changed;
  std::vector<std::string> m_received;
  std::vector<size_t> m_dropped;
  uint64_t m_markers = 0;
  bool m_stop = false;
  std::thread m_thread;
};

// Sends every datagram back to its sender from the same socket.
class UdpEcho {
 public:
  UdpEcho();
  UdpEcho(const UdpEcho&) = delete;
  UdpEcho& operator=(const UdpEcho&) = delete;
  ~UdpEcho();

  uint16_t port() const { return m_port; }
  uint64_t echoed() const;

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
  mutable std::mutex m_mutex;
  uint64_t m_echoed = 0;
  bool m_stop = false;
  std::thread m_thread;
};

// A port on 127.0.0.1 that was free a moment ago.
uint16_t FreeUdpPort();

// Sends one datagram from a socket bound to `from`:0 to `to`:`port`; returns
// the port it was sent from.
uint16_t SendDatagram(uint32_t from, uint32_t to, uint16_t port, std::string_view bytes);

}  // namespace orvi::test
