// The remote-control protocol: a datagram becomes a probe, a request or an
// acknowledgement; a request is found by its name, read, parsed, applied and
// answered with compact JSON whose members keep the order they are added in.
//
// What a malformed datagram gets, where the wire leaves it open:
// - A text that is not JSON, or whose value is not an object, is answered like
//   an unknown request: the "fail" reply, and the main window's field cleared.
// - A member of another JSON type than the protocol's ("api" or "status" not a
//   string, "input" or "gpio" not an object, "rate", "bit", "buffer_size" or
//   "resource" not a string, "volume" or a kept GPIO value not an integer)
//   fails the parse: the "fail" reply, nothing applied. 50.0 and 1e3 are not
//   integers.
// - A decimal string counts its leading digits only (no sign, no blank; none
//   gives 0) and stops growing at UINT32_MAX. A GPIO line's name is read the
//   same way, so "4294967296" names line 255 and is skipped.
// - A "volume" beyond the 32-bit range is taken as the nearer end of it.
// - A "resource" keeps its first 15 characters.
// - The JSON reader keeps its own limits: nesting deeper than 32 does not
//   parse.
// - An object anywhere in the text that names a member twice makes the text
//   no request at all (answered like text that is not JSON): which of the
//   two values counts is what two readers of one datagram may disagree on.
// - A set request whose values the panel does not offer (a format the
//   endpoint does not support, a buffer length not in the ASIO page's list)
//   is answered "fail" and changes nothing.
// - A reply that would not fit kMaxReply (only a panel listing far more
//   formats than a device has) goes out as the "fail" reply instead.
#include "panel/remote/protocol.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include "common/bounded_text.h"

namespace orvi::remote {
namespace {

namespace json = boost::json;

constexpr std::string_view kProbeReply{"\0", 1};
constexpr std::string_view kFailReply = R"({"status":"fail","output":{},"error":"no"})";

constexpr std::string_view kSetPlayback = "set_playback_status";
constexpr std::string_view kSetRecord = "set_record_status";
constexpr std::string_view kSetAsio = "set_asio_status";
constexpr std::string_view kSetMisc = "set_misc_status";

// GPIO lines 0 to 6 exist; the device has no control for them, so what
// "get_status" reports is fixed.
constexpr uint32_t kLastGpioLine = 6;
constexpr std::pair<int32_t, int32_t> kGpioLevels[] = {{0, 0}, {2, 1}, {4, 0}, {5, 1}};

// One request being handled.
struct Exchange {
  RemotePanel& panel;
  Sender from;
  const json::object& request;
};

// --- Reading the text -----------------------------------------------------

// A JSON reader's handler that only notes whether an object names a member
// twice (names compared as decoded). It keeps the names of the objects open
// at the point read; the text is at most one payload area.
class RepeatedMembers {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  bool repeated = false;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t, json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    m_open.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) {
    m_open.pop_back();
    return true;
  }
  bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
    m_key.append(part.data(), part.size());
    return true;
  }
  bool on_key(json::string_view last, std::size_t, json::error_code&) {
    m_key.append(last.data(), last.size());
    std::vector<std::string>& names = m_open.back();
    if (std::find(names.begin(), names.end(), m_key) != names.end()) repeated = true;
    names.push_back(std::move(m_key));
    m_key.clear();
    return true;
  }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(int64_t, json::string_view, json::error_code&) { return true; }
  bool on_uint64(uint64_t, json::string_view, json::error_code&) { return true; }
  bool on_double(double, json::string_view, json::error_code&) { return true; }
  bool on_bool(bool, json::error_code&) { return true; }
  bool on_null(json::error_code&) { return true; }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  std::vector<std::vector<std::string>> m_open;
  std::string m_key;
};

// Whether an object in `text`, which parses as JSON, names a member twice.
bool HasRepeatedMember(std::string_view text) {
  json::basic_parser<RepeatedMembers> reader{json::parse_options{}};
  json::error_code ec;
  reader.write_some(false, text.data(), text.size(), ec);
  return reader.handler().repeated;
}

// --- Replies --------------------------------------------------------------

// Numbers travel as strings of the digits "%d" writes.
json::string Digits(int32_t n) { return json::string(std::to_string(n)); }

// Fixed text fields of the panel: at most 15 characters, terminated or not.
json::string FieldText(const char (&field)[16]) { return json::string(field, strnlen(field, sizeof field - 1)); }

json::object Reply(json::value output, bool ok = true) {
  json::object reply;
  reply.emplace("status", ok ? "ok" : "fail");
  reply.emplace("output", std::move(output));
  reply.emplace("error", "no");
  return reply;
}

json::object ResultReply(bool ok) { return Reply(json::object(), ok); }

void Send(const Exchange& x, const json::object& reply) {
  std::string text = json::serialize(reply);
  if (text.size() >= kMaxReply) text = kFailReply;
  assert(text.size() < kMaxReply);
  x.panel.SendReply(text, x.from);
}

json::array DigitArray(const std::vector<int32_t>& numbers) {
  json::array out;
  out.reserve(numbers.size());
  for (int32_t n : numbers) out.emplace_back(Digits(n));
  return out;
}

json::array TextArray(const std::vector<std::string>& texts) {
  json::array out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return out;
}

// --- Request members ------------------------------------------------------

uint32_t DecimalValue(std::string_view text) {
  uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const uint32_t digit = static_cast<uint32_t>(c - '0');
    if (n > (std::numeric_limits<uint32_t>::max() - digit) / 10) return std::numeric_limits<uint32_t>::max();
    n = n * 10 + digit;
  }
  return n;
}

bool TakeDecimal(const json::value& v, uint32_t* out) {
  const json::string* s = v.if_string();
  if (!s) return false;
  *out = DecimalValue(*s);
  return true;
}

// The reader gives integers as int64, or as uint64 above INT64_MAX.
bool TakeInteger(const json::value& v, int32_t* out) {
  constexpr int64_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  if (const int64_t* i = v.if_int64()) {
    *out = static_cast<int32_t>(std::clamp(*i, lo, hi));
    return true;
  }
  if (const uint64_t* u = v.if_uint64()) {
    *out = static_cast<int32_t>(std::min<uint64_t>(*u, hi));
    return true;
  }
  return false;
}

bool TakeText(const json::value& v, char (&field)[16]) {
  const json::string* s = v.if_string();
  if (!s) return false;
  CopyBounded(field, s->c_str());
  return true;
}

// Walks a set request: "api" must name `name` again, "input" must be an object
// whose members `take` reads in order; any other member fails at once, and
// what was taken before stays taken. A request without "input" succeeds.
template <class TakeMember>
bool ParseSetRequest(const json::object& request, std::string_view name, TakeMember take) {
  for (const json::key_value_pair& member : request) {
    if (member.key() == "api") {
      const json::string* s = member.value().if_string();
      if (!s || *s != name) return false;
    } else if (member.key() == "input") {
      const json::object* input = member.value().if_object();
      if (!input) return false;
      for (const json::key_value_pair& field : *input) {
        if (!take(field.key(), field.value())) return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

// "rate", "bit" and "volume", which playback and recording share.
template <class Record>
bool TakeStreamMember(Record& r, std::string_view key, const json::value& v) {
  if (key == "rate") return TakeDecimal(v, &r.rate);
  if (key == "bit") return TakeDecimal(v, &r.bits);
  if (key == "volume") return TakeInteger(v, &r.volume);
  return false;
}

// "gpio" names lines by number; a line the device has (low 8 bits of the
// number) must carry an integer, others are skipped unread. The pairs are
// checked and dropped: there is nothing to apply them to.
bool TakeGpio(const json::value& v) {
  const json::object* gpio = v.if_object();
  if (!gpio) return false;
  for (const json::key_value_pair& line : *gpio) {
    if ((DecimalValue(line.key()) & 0xFF) > kLastGpioLine) continue;
    int32_t level;
    if (!TakeInteger(line.value(), &level)) return false;
  }
  return true;
}

// --- Requests -------------------------------------------------------------

void GetStatus(const Exchange& x) {
  StatusSnapshot s{};
  const bool read = x.panel.ReadStatus(&s);
  json::object output;
  if (s.playback.valid) {
    json::object& o = output["playback"].emplace_object();
    o.emplace("rate", Digits(s.playback.rate));
    o.emplace("bit", Digits(s.playback.bits));
    o.emplace("volume", Digits(s.playback.volume));
  }
  if (s.record.valid) {
    json::object& o = output["record"].emplace_object();
    o.emplace("rate", Digits(s.record.rate));
    o.emplace("bit", Digits(s.record.bits));
    o.emplace("volume", Digits(s.record.volume));
    o.emplace("resource", FieldText(s.record.resource));
  }
  if (s.asio.valid) {
    json::object& o = output["asio"].emplace_object();
    o.emplace("buffer_size", Digits(s.asio.bufferMs));
    o.emplace("bit", Digits(s.asio.bits));
  }
  json::object& gpio = output["misc"].emplace_object()["gpio"].emplace_object();
  for (const auto& [line, level] : kGpioLevels) gpio.emplace(std::to_string(line), level);
  if (read) Send(x, Reply(std::move(output)));
}

void GetData(const Exchange& x) {
  CapabilityLists lists;
  x.panel.ReadCapabilities(&lists);
  json::object output;
  if (lists.playValid) {
    json::object& o = output["playback"].emplace_object();
    o.emplace("rate", DigitArray(lists.playRates));
    o.emplace("bit", DigitArray(lists.playBits));
  }
  if (lists.recordValid) {
    json::object& o = output["record"].emplace_object();
    o.emplace("rate", DigitArray(lists.recordRates));
    o.emplace("bit", DigitArray(lists.recordBits));
    o.emplace("resource", TextArray(lists.recordResources));
  }
  if (lists.asioValid) {
    json::object& o = output["asio"].emplace_object();
    o.emplace("buffer_size", DigitArray(lists.asioBufferMs));
    o.emplace("bit", DigitArray(lists.asioBits));
  }
  Send(x, Reply(std::move(output)));
}

// Two replies, playback first. A stream's format counts only when both of its
// numbers are known; otherwise it is reported as zeros.
void GetPlayingStatus(const Exchange& x) {
  const PlaybackStream play = x.panel.ReadPlaybackStream();
  json::object playOutput;
  if (play.active) {
    const bool known = play.rate != 0 && play.bits != 0;
    json::object& o = playOutput["playback"].emplace_object();
    o.emplace("rate", Digits(known ? play.rate : 0));
    o.emplace("bit", Digits(known ? play.bits : 0));
  } else {
    playOutput.emplace("playback", "");
  }
  Send(x, Reply(std::move(playOutput)));

  const AsioStream asio = x.panel.ReadAsioStream();
  json::object asioOutput;
  if (asio.running) {
    const bool known = asio.rate != 0 && asio.bits != 0;
    json::object& o = asioOutput["asio"].emplace_object();
    o.emplace("rate", Digits(known ? asio.rate : 0));
    o.emplace("bit", Digits(known ? asio.bits : 0));
    o.emplace("buffer_size", Digits(known ? asio.bufferMs : 0));
    o.emplace("ASIO Format", known ? FieldText(asio.format) : json::string());
  } else {
    asioOutput.emplace("asio", "");
  }
  Send(x, Reply(std::move(asioOutput)));
}

// The reply waits for the key's release (AnswerVolumeKey).
void PressVolumeKey(const Exchange& x, bool up) {
  if (!x.panel.PressVolumeKey(up, x.from)) Send(x, ResultReply(false));
}

void VolumeUp(const Exchange& x) { PressVolumeKey(x, true); }
void VolumeDown(const Exchange& x) { PressVolumeKey(x, false); }

void Hello(const Exchange& x) {
  Send(x, ResultReply(true));
  x.panel.ShowSender(x.from, SenderShown::PageAndMain);
}

// A set request starts from the current settings, so that members it leaves
// out keep their values; nothing is applied unless both read and parse work,
// and the panel applies only what it offers.
void SetPlayback(const Exchange& x) {
  PlaybackRequest r{};
  const bool ok = x.panel.ReadPlayback(&r) &&
                  ParseSetRequest(x.request, kSetPlayback,
                                  [&r](std::string_view key, const json::value& v) { return TakeStreamMember(r, key, v); });
  Send(x, ResultReply(ok && x.panel.ApplyPlayback(r)));
}

void SetRecord(const Exchange& x) {
  RecordRequest r{};
  const bool ok = x.panel.ReadRecord(&r) &&
                  ParseSetRequest(x.request, kSetRecord, [&r](std::string_view key, const json::value& v) {
                    return key == "resource" ? TakeText(v, r.resource) : TakeStreamMember(r, key, v);
                  });
  r.resource[sizeof r.resource - 1] = '\0';
  Send(x, ResultReply(ok && x.panel.ApplyRecord(r)));
}

void SetAsio(const Exchange& x) {
  AsioRequest r{};
  const bool ok = x.panel.ReadAsio(&r) &&
                  ParseSetRequest(x.request, kSetAsio, [&r](std::string_view key, const json::value& v) {
                    if (key == "buffer_size") return TakeDecimal(v, &r.bufferMs);
                    if (key == "bit") return TakeDecimal(v, &r.bits);
                    return false;
                  });
  Send(x, ResultReply(ok && x.panel.ApplyAsio(r)));
}

void SetMisc(const Exchange& x) {
  const bool ok = ParseSetRequest(x.request, kSetMisc, [](std::string_view key, const json::value& v) {
    return key == "gpio" && TakeGpio(v);
  });
  Send(x, ResultReply(ok));
}

struct Command {
  std::string_view name;
  void (*run)(const Exchange&);
};

constexpr Command kCommands[] = {
    {"get_status", GetStatus},
    {"get_data", GetData},
    {"get_playing_status", GetPlayingStatus},
    {"vol_up", VolumeUp},
    {"vol_down", VolumeDown},
    {kHelloRequest, Hello},
    {kSetPlayback, SetPlayback},
    {kSetRecord, SetRecord},
    {kSetAsio, SetAsio},
    {kSetMisc, SetMisc},
};

// What the deciding member names: a command, an acknowledgement, or nothing
// the panel knows (found false).
struct RequestName {
  bool found = false;
  const Command* command = nullptr;  // null for an acknowledgement
};

// The first member named "api" or "status" decides; members before it are
// ignored.
RequestName ParseRequestName(const json::object& request) {
  for (const json::key_value_pair& member : request) {
    const bool api = member.key() == "api";
    if (!api && member.key() != "status") continue;
    const json::string* value = member.value().if_string();
    if (!value) return {};
    if (!api) return {.found = *value == "ok" || *value == "fail"};
    for (const Command& c : kCommands) {
      if (*value == c.name) return {.found = true, .command = &c};
    }
    return {};
  }
  return {};
}

void DispatchRequest(RemotePanel& panel, std::string_view text, Sender from) {
  json::error_code ec;
  const json::value parsed = json::parse(text, ec);
  const json::object* request = ec || HasRepeatedMember(text) ? nullptr : parsed.if_object();
  const RequestName name = request ? ParseRequestName(*request) : RequestName{};
  if (!name.found) {
    panel.SendReply(kFailReply, from);
    panel.ShowSender(from, SenderShown::PageMainCleared);
    return;
  }
  panel.ShowSender(from, SenderShown::PageAndMain);
  if (name.command) name.command->run(Exchange{panel, from, *request});
}

}  // namespace

void HandleDatagram(RemotePanel& panel, const uint8_t* payload, size_t size, Sender from) {
  const size_t area = payload ? std::min(size, kMaxPayload) : 0;
  if (area == 0 || payload[0] == 0) {
    panel.ShowSender(from, SenderShown::PageOnly);
    panel.SendReply(kProbeReply, from);
    return;
  }
  // A payload that fills the whole area has no terminator in it.
  const void* end = std::memchr(payload, 0, area);
  const size_t length = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - payload) : area;
  const std::string_view text(reinterpret_cast<const char*>(payload), length);
  // One trace: each debugger write costs an exception.
  std::string trace = "Received UDP packet\n---------------------\n";
  trace.append(text);
  trace += '\n';
  panel.Trace(trace);
  DispatchRequest(panel, text, from);
}

void AnswerVolumeKey(RemotePanel& panel, Sender to) { panel.SendReply(json::serialize(Reply("volume")), to); }

int32_t PercentFromLevel(float level, float minimum, float maximum) {
  const double range = static_cast<double>(maximum) - minimum;
  if (!(range > 0.0)) return 0;
  const double percent = 100.0 * (static_cast<double>(level) - minimum) / range;
  if (!(percent > 0.0)) return 0;
  if (percent >= 100.0) return 100;
  return static_cast<int32_t>(percent);
}

float LevelFromPercent(int32_t percent, float minimum, float maximum) {
  if (percent <= 0) return minimum;
  if (percent >= 100) return maximum;
  // In double, so that no range of floats overflows on the way.
  return static_cast<float>(minimum + (static_cast<double>(maximum) - minimum) * percent / 100.0);
}

}  // namespace orvi::remote
