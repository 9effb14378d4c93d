#pragma once
// The remote controller's side of the control panel's remote-control
// service: the request texts, the judgement of a reply, and a client socket
// that sends to the panel and takes its replies.
//
// The panel answers each request from a socket of its own, so a reply comes
// from the panel's address but from a port the panel's system chose: replies
// are matched by address only, never by port.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/remote/udp_socket.h"

namespace orvi::controller {

inline constexpr uint16_t kServicePort = 5566;
// Payload bytes the panel takes from one datagram; it drops longer ones unread.
inline constexpr size_t kMaxPayload = 992;
// The panel's answer to "orvi" and to every other request that succeeds and
// returns nothing; and its answer to a request it does not accept.
inline constexpr std::string_view kOkReply = R"({"status":"ok","output":{},"error":"no"})";
inline constexpr std::string_view kFailReply = R"({"status":"fail","output":{},"error":"no"})";
// The answer to an empty datagram (a probe): one zero byte.
inline constexpr std::string_view kProbeReply{"\0", 1};
// The panel's discovery notification: the text and its terminating zero byte.
inline constexpr std::string_view kNotification{"TarnexNotifyBC\0", 15};

// Requests that carry no members beyond their name.
std::string PlainRequest(std::string_view api);  // {"api":"<api>"}

// The set requests. Only the members given are sent, in the order the panel
// lists them; "input" only when one is given. Rates, bit depths and buffer
// lengths travel as strings of decimal digits, volumes and GPIO values as
// integers.
struct PlaybackSettings {
  std::optional<uint32_t> rate, bits;
  std::optional<int32_t> volume;
};
// A recording input's settings: the playback ones and the input's name.
struct RecordSettings : PlaybackSettings {
  std::optional<std::string> resource;
};
struct AsioSettings {
  std::optional<uint32_t> bufferMs, bits;
};
struct GpioSetting {
  uint32_t line;
  int32_t value;
};
std::string PlaybackRequest(const PlaybackSettings& settings);
std::string RecordRequest(const RecordSettings& settings);
std::string AsioRequest(const AsioSettings& settings);
std::string MiscRequest(const std::vector<GpioSetting>& gpio);
// {"status":"ok"} or {"status":"fail"}: an acknowledgement, which the panel
// does not answer.
std::string Acknowledgement(bool ok);

// What one reply says.
enum class Verdict {
  kOk,         // a JSON object whose "status" is "ok"
  kFail,       // ... is "fail"
  kMalformed,  // not a JSON object, or no "status" string, or another word
};
struct Judgement {
  Verdict verdict;
  std::string problem;  // for kMalformed: what is wrong with it
};
Judgement JudgeReply(std::string_view reply);

// The reply as one line of text: printable ASCII as it is, every other byte
// as \xNN (the probe's reply is "\x00").
std::string Printable(std::string_view bytes);

// A socket of the controller's own, bound to a port the system chooses, for
// one conversation with the panel at `panel`.
class RemoteClient {
 public:
  explicit RemoteClient(const Endpoint& panel);

  void Send(std::string_view payload);
  // The next datagram from the panel's address (from any port) within
  // `timeout`; nothing when none came. Datagrams from elsewhere are skipped.
  std::optional<std::string> AwaitReply(std::chrono::milliseconds timeout);

  const Endpoint& panel() const { return m_panel; }

 private:
  Endpoint m_panel;
  UdpSocket m_socket;
};

}  // namespace orvi::controller
