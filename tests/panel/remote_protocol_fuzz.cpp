// libFuzzer target for the remote-control protocol: each input is one
// datagram, handled against a panel whose reads succeed or fail as a knob
// byte says, so that both ways through every request are explored. Whatever
// the datagram holds, the protocol must answer it within bounds and in shape;
// a broken rule aborts with its name. The input's first bytes also go through
// the volume mapping.
//
// Native build only (preset "native"); CTest runs a short smoke over the seeds
// in tests/panel/remote_seeds, and a long run goes by hand (docs/testing.md).
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "panel/remote/protocol.h"

namespace {

using namespace orvi::remote;
namespace json = boost::json;

constexpr Sender kFrom{0x7F000001, 0x3412};

void Require(bool holds, const char* rule) {
  if (holds) return;
  std::fprintf(stderr, "remote protocol rule broken: %s\n", rule);
  std::abort();
}

template <size_t N>
void Fill(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::memcpy(field, text, std::min(std::strlen(text), N));
}

// The knob byte is the input's bytes added up: any change to a request, even a
// blank, may turn a read that succeeded into one that fails. (A byte at the
// end would nearly always be the closing brace.) Its bits: 0 playback read, 1 record read, 2 ASIO read, 3 status
// read, 4 status and capability parts valid, 5 over-long capability lists,
// 6 streams active, 7 numbers at their ends and text fields without
// terminator.
class FuzzPanel : public RemotePanel {
 public:
  explicit FuzzPanel(uint8_t knobs) : knobs_(knobs) {}

  int traces = 0;
  std::vector<std::string> replies;
  std::vector<SenderShown> shown;
  bool readSucceeded = false;
  bool applied = false;
  bool offered = false;  // what the one Apply* answered
  bool pressed = false;

  void Trace(std::string_view text) override {
    ++traces;
    Require(text.size() <= kMaxPayload + 64, "a trace holds at most the payload area and its heading");
    Require(text.find('\0') == std::string_view::npos, "the traced text has no zero byte");
  }
  void SendReply(std::string_view bytes, Sender to) override {
    Require(to.address == kFrom.address && to.port == kFrom.port, "replies go to the sender");
    Require(bytes.size() < kMaxReply, "a reply is shorter than kMaxReply");
    replies.emplace_back(bytes);
  }
  void ShowSender(Sender from, SenderShown where) override {
    Require(from.address == kFrom.address && from.port == kFrom.port, "the sender shown is the sender");
    shown.push_back(where);
  }

  bool ReadPlayback(PlaybackRequest* r) override {
    *r = {Unsigned(48000), Unsigned(24), Number(60)};
    return Read(0);
  }
  bool ApplyPlayback(const PlaybackRequest&) override { return Apply(); }
  bool ReadRecord(RecordRequest* r) override {
    *r = {Unsigned(44100), Unsigned(16), Number(100), {}};
    Fill(r->resource, Edge() ? "0123456789abcdefghij" : "Line In");
    return Read(1);
  }
  bool ApplyRecord(const RecordRequest& r) override {
    Require(strnlen(r.resource, sizeof r.resource) < sizeof r.resource, "an applied resource is terminated");
    return Apply();
  }
  bool ReadAsio(AsioRequest* r) override {
    *r = {Unsigned(10), Unsigned(32)};
    return Read(2);
  }
  bool ApplyAsio(const AsioRequest&) override { return Apply(); }

  bool ReadStatus(StatusSnapshot* s) override {
    const bool valid = Bit(4);
    s->playback = {Number(96000), Number(24), Number(75), valid};
    s->record = {Number(48000), Number(24), Number(100), {}, valid};
    Fill(s->record.resource, Edge() ? "0123456789abcdefghij" : "SPDIF Rx");
    s->asio = {Number(10), Number(24), valid};
    return Bit(3);
  }
  void ReadCapabilities(CapabilityLists* lists) override {
    lists->playValid = lists->recordValid = lists->asioValid = Bit(4);
    const size_t n = Bit(5) ? 400 : 9;
    lists->playRates.assign(n, Number(384000));
    lists->playBits = {32, 24, 16};
    lists->recordRates.assign(n, Number(352800));
    lists->recordBits = {Number(24)};
    lists->recordResources = {"SPDIF Rx", "Line In"};
    lists->asioBufferMs.assign(Bit(5) ? 300 : 33, Number(500));
    lists->asioBits = {16, 24, 32};
  }
  PlaybackStream ReadPlaybackStream() override { return {Bit(6), Number(96000), Number(24)}; }
  AsioStream ReadAsioStream() override {
    AsioStream s{Bit(6), Number(2822400), Number(1), Number(10), {}};
    Fill(s.format, Edge() ? "DSD256DSD256DSD256" : "DSD64");
    return s;
  }
  bool PressVolumeKey(bool, Sender replyTo) override {
    Require(replyTo.address == kFrom.address && replyTo.port == kFrom.port, "a key's reply goes to the sender");
    pressed = true;
    offered = Bit(5);
    return offered;
  }

 private:
  bool Bit(int i) const { return (knobs_ >> i) & 1; }
  bool Edge() const { return Bit(7); }
  int32_t Number(int32_t usual) const { return Edge() ? std::numeric_limits<int32_t>::min() : usual; }
  uint32_t Unsigned(uint32_t usual) const { return Edge() ? std::numeric_limits<uint32_t>::max() : usual; }
  bool Read(int bit) {
    readSucceeded = Bit(bit);
    return readSucceeded;
  }
  // Whether the panel offers the values is one more knob.
  bool Apply() {
    Require(readSucceeded, "nothing is applied unless the settings were read");
    Require(!applied, "one request applies once");
    applied = true;
    offered = Bit(5);
    return offered;
  }

  uint8_t knobs_;
};

// A reply is a compact JSON object of exactly "status", "output", "error".
void CheckReply(const std::string& text) {
  json::error_code ec;
  const json::value v = json::parse(text, ec);
  Require(!ec, "a reply is JSON");
  Require(json::serialize(v) == text, "a reply is written compactly");
  const json::object* o = v.if_object();
  Require(o && o->size() == 3, "a reply is an object of three members");
  auto it = o->begin();
  Require(it->key() == "status" && it->value().is_string(), "\"status\" comes first, a string");
  const json::string& status = it->value().get_string();
  Require(status == "ok" || status == "fail", "\"status\" is ok or fail");
  ++it;
  const json::value& output = it->value();
  Require(it->key() == "output" && (output.is_object() || (output.is_string() && output.get_string() == "volume")),
          "\"output\" comes second, an object or \"volume\"");
  ++it;
  Require(it->key() == "error" && it->value().is_string() && it->value().get_string() == "no",
          "\"error\" comes last, \"no\"");
}

// The mapping stays inside 0 to 100 and inside the range, whatever the level
// and range are.
void CheckVolumeMapping(const uint8_t* data, size_t size) {
  float f[3];
  int32_t percent;
  if (size < sizeof f + sizeof percent) return;
  std::memcpy(f, data, sizeof f);
  std::memcpy(&percent, data + sizeof f, sizeof percent);
  const float level = f[0], minimum = std::min(f[1], f[2]), maximum = std::max(f[1], f[2]);
  const int32_t read = PercentFromLevel(level, minimum, maximum);
  Require(read >= 0 && read <= 100, "a level reads as 0 to 100 percent");
  if (!std::isfinite(minimum) || !std::isfinite(maximum)) return;
  const float written = LevelFromPercent(percent, minimum, maximum);
  Require(written >= minimum && written <= maximum, "a percentage writes a level inside the range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckVolumeMapping(data, size);
  uint8_t knobs = 0;
  for (size_t i = 0; i < size; ++i) knobs = static_cast<uint8_t>(knobs + data[i]);
  FuzzPanel panel(knobs);
  // The protocol must not look beyond the payload area, whatever size it is
  // told.
  std::vector<uint8_t> datagram(data, data + size);
  if (size > kMaxPayload) ASAN_POISON_MEMORY_REGION(datagram.data() + kMaxPayload, size - kMaxPayload);
  HandleDatagram(panel, datagram.empty() ? nullptr : datagram.data(), size, kFrom);
  if (size > kMaxPayload) ASAN_UNPOISON_MEMORY_REGION(datagram.data() + kMaxPayload, size - kMaxPayload);

  Require(panel.replies.size() <= 2, "at most two replies per datagram");
  if (size == 0 || data[0] == 0) {
    Require(panel.replies == std::vector<std::string>{std::string(1, '\0')}, "a probe gets one zero byte");
    Require(panel.traces == 0, "a probe is not traced");
    Require(panel.shown == std::vector<SenderShown>{SenderShown::PageOnly}, "a probe is shown on the page only");
    return 0;
  }
  Require(panel.traces == 1, "a request is traced once");
  Require(!panel.shown.empty() && panel.shown.size() <= 2, "the sender is shown once, or twice for the hello");
  for (const std::string& reply : panel.replies) CheckReply(reply);
  if (panel.shown.front() == SenderShown::PageMainCleared) {
    Require(panel.replies.size() == 1 && panel.replies[0].starts_with(R"({"status":"fail")"),
            "an unknown request gets the fail reply");
    Require(!panel.applied, "an unknown request applies nothing");
  }
  if (panel.applied) {
    Require(panel.replies.size() == 1 &&
                panel.replies[0].starts_with(panel.offered ? R"({"status":"ok")" : R"({"status":"fail")"),
            "a set request is answered ok exactly when the panel offered its values");
  }
  if (panel.pressed) {
    Require(panel.replies.empty() == panel.offered, "a queued key press waits for its reply; a refused one fails");
  }
  return 0;
}
