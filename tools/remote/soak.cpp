/*
 * Sends the panel a stream of datagrams that a seed reproduces, and stops at the first answer that
 * breaks the rule for its kind. A table ties each kind's name and expected answer to the function
 * that makes its payload, and the table index stands for the kind throughout. SendAll shuffles the
 * kinds round by round. A kind that must be answered is checked at once; one that may go
 * unanswered waits in m_batch until CloseBatch sends a marker pair and sorts the replies. Replies
 * carry no request number, so an open batch must be closed before another kind is checked
 * directly.
 */
#include "tools/remote/soak.h"

#include <algorithm>
#include <optional>
#include <random>

#include <boost/json.hpp>

#include "tools/remote/exit_codes.h"

namespace json = boost::json;

namespace orvi::controller {

namespace {

using Rng = std::mt19937_64;

// `n` must not be zero. The C++ standard fixes the engine's output but not that of its
// distributions, so a plain remainder gives the same picks for a seed with any standard library. A
// draw of 10 with n = 3 gives 1.
size_t Pick(Rng& rng, size_t n) { return static_cast<size_t>(rng() % n); }

// N comes from the array, so a form can be added without touching a count, but adding one changes
// what existing seeds send.
template <size_t N>
std::string OneOf(Rng& rng, const std::string_view (&forms)[N]) {
  return std::string(forms[Pick(rng, N)]);
}

// A request the panel would serve, padded with JSON white space to `size`.
std::string Padded(size_t size) {
  std::string text = R"({"api":"orvi")";
  // The opening text is 13 bytes and the closing brace one more, so a size of 992 takes 978
  // spaces. `size` must be at least 14, or the unsigned subtraction wraps round to a huge count.
  text.append(size - text.size() - 1, ' ');
  text += '}';
  return text;
}

// Set requests below end in a member the panel does not know, so that a
// request it could read anyway fails before anything is applied.
std::string Hello(Rng&) { return PlainRequest("orvi"); }
std::string GetStatus(Rng&) { return PlainRequest("get_status"); }
std::string GetData(Rng&) { return PlainRequest("get_data"); }
std::string GetPlaying(Rng&) { return PlainRequest("get_playing_status"); }
// Without "input" the panel writes back the ASIO settings it has just read.
std::string SetAsio(Rng&) { return PlainRequest("set_asio_status"); }

std::string SetMisc(Rng& rng) {
  // Lines above 6 are skipped unread, whatever their value.
  static constexpr std::string_view kForms[] = {
      R"({"api":"set_misc_status","input":{"gpio":{"0":1,"5":0}}})",
      R"({"api":"set_misc_status","input":{"gpio":{"2":0,"9":"x"}}})",
      R"({"api":"set_misc_status","input":{"gpio":{}}})",
      R"({"api":"set_misc_status"})",
  };
  return OneOf(rng, kForms);
}

// Near misses of real names, such as other letter case or a trailing space: a panel that trimmed
// or folded names would answer something other than "fail".
std::string UnknownApi(Rng& rng) {
  static constexpr std::string_view kForms[] = {
      R"({"api":"reboot"})", R"({"api":"ORVI"})", R"({"api":""})", R"({"api":"get_status "})",
      R"({"api":"vol_upp"})",
  };
  return OneOf(rng, kForms);
}

// Readable objects with neither an "api" nor a "status" member, so they are neither a request nor
// an acknowledgement.
std::string NoName(Rng& rng) {
  static constexpr std::string_view kForms[] = {R"({})", R"({"input":{}})", R"({"apis":"orvi"})",
                                                R"({"Api":"orvi"})"};
  return OneOf(rng, kForms);
}

// A "status" with any word but "ok" or "fail" must draw the "fail" reply, where a proper
// acknowledgement draws silence.
std::string BadAck(Rng& rng) {
  static constexpr std::string_view kForms[] = {R"({"status":"maybe"})", R"({"status":"OK"})",
                                                R"({"status":""})"};
  return OneOf(rng, kForms);
}

// The first form puts a good "rate" beside the unknown "speed": one unknown member must fail the
// whole request.
std::string UnknownMember(Rng& rng) {
  static constexpr std::string_view kForms[] = {
      R"({"api":"set_playback_status","input":{"rate":"96000","speed":"1"}})",
      R"({"api":"set_record_status","extra":1})",
      R"({"api":"set_asio_status","input":{"bit":"24","buffer":"10"}})",
      R"({"api":"set_misc_status","input":{"gpio":{},"led":1}})",
      R"({"api":"set_playback_status","input":{"Volume":50}})",
  };
  return OneOf(rng, kForms);
}

// The last form also names an api. It is still expected to count as an acknowledgement, so a
// report in answer to it would be an error.
std::string Ack(Rng& rng) {
  static constexpr std::string_view kForms[] = {R"({"status":"ok"})", R"({"status":"fail"})",
                                                R"({"status":"ok","api":"get_status"})"};
  return OneOf(rng, kForms);
}

// The second form gives its length, 15, because a view made from the bare literal would end at the
// leading zero byte and be empty.
std::string Probe(Rng& rng) {
  // A payload whose first byte is zero is a probe, whatever follows.
  static constexpr std::string_view kForms[] = {"", std::string_view("\0{\"api\":\"orvi\"}", 15)};
  return OneOf(rng, kForms);
}

// This and Oversize sit on either side of the size limit: 992 bytes must be served, 993 must bring
// no reply.
std::string Full(Rng&) { return Padded(kMaxPayload); }
std::string Oversize(Rng&) { return Padded(kMaxPayload + 1); }

std::string Malformed(Rng& rng) {
  static constexpr std::string_view kForms[] = {
      R"({"api":"orvi")", R"({"api":})",          R"({api:"orvi"})",   "not json",
      R"({"api":"orvi",})", R"({"api":"orvi"}x)", R"({"api":"or\u00)", "\"",
      R"({"api":'orvi'})",
  };
  if (Pick(rng, 3) == 0) {
    // A request cut short anywhere.
    const std::string whole = R"({"api":"get_playing_status"})";
    // The whole text is 28 bytes, so the length drawn is 1 to 27: never empty, which would be a
    // probe, and never complete, which would be a valid request.
    return whole.substr(0, 1 + Pick(rng, whole.size() - 1));
  }
  return OneOf(rng, kForms);
}

// Well-formed JSON whose values have the wrong type. The set requests carry the unknown "soak"
// member, so they must not succeed even if the panel converts the value, say "50" to a volume.
std::string WrongType(Rng& rng) {
  static constexpr std::string_view kForms[] = {
      R"({"api":5})",
      R"({"api":null})",
      R"({"api":["orvi"]})",
      R"({"status":true})",
      R"([1,2])",
      R"("orvi")",
      R"(42)",
      R"({"api":"set_asio_status","input":[],"soak":0})",
      R"({"api":"set_playback_status","input":{"rate":96000,"soak":0}})",
      R"({"api":"set_playback_status","input":{"volume":"50","soak":0}})",
      R"({"api":"set_record_status","input":{"resource":7,"soak":0}})",
      R"({"api":"set_misc_status","input":{"gpio":"0","soak":0}})",
      R"({"api":"set_misc_status","input":{"gpio":{"2":"on"},"soak":0}})",
      R"({"api":"set_asio_status","input":{"buffer_size":true,"soak":0}})",
  };
  return OneOf(rng, kForms);
}

// Puts one number at or beyond the edge of common integer and floating-point types in four places:
// a bare volume, a quoted buffer length, a GPIO value, or the name of a GPIO line.
std::string HugeNumber(Rng& rng) {
  static constexpr std::string_view kNumbers[] = {
      "1e400", "-1e400", "18446744073709551616", "-99999999999", "9223372036854775808", "-9223372036854775809",
      "1e-400", "4294967296", "2147483648", "123456789012345678901234567890",
  };
  const std::string number(kNumbers[Pick(rng, std::size(kNumbers))]);
  switch (Pick(rng, 4)) {
    case 0:
      return R"({"api":"set_playback_status","input":{"volume":)" + number + R"(,"soak":0}})";
    case 1:
      return R"({"api":"set_asio_status","input":{"buffer_size":")" + number + R"(","soak":0}})";
    case 2:
      return R"({"api":"set_misc_status","input":{"gpio":{"0":)" + number + R"(},"soak":0}})";
    default:
      return R"({"api":"set_misc_status","input":{"gpio":{")" + number + R"(":1},"soak":0}})";
  }
}

std::string DeepNesting(Rng& rng) {
  switch (Pick(rng, 4)) {
    case 0: {
      // 496 opening and 496 closing brackets fill the 992 bytes exactly, so the text is balanced
      // and not dropped for its length.
      const size_t depth = kMaxPayload / 2;
      return std::string(depth, '[') + std::string(depth, ']');
    }
    case 1: {
      const std::string head = R"({"api":"set_misc_status","input":{"gpio":{"0":)";
      const std::string tail = R"(},"soak":0}})";
      // The head is 46 bytes and the tail 12, which leaves room for 467 bracket pairs. The nesting
      // then sits where a GPIO value belongs, inside an otherwise ordinary request.
      const size_t depth = (kMaxPayload - head.size() - tail.size()) / 2;
      return head + std::string(depth, '[') + std::string(depth, ']') + tail;
    }
    case 2: {
      std::string text;
      // Each level costs six bytes, so the greatest depth, 159, makes 955 bytes and still fits in
      // one accepted datagram.
      const size_t depth = 100 + Pick(rng, 60);
      for (size_t i = 0; i < depth; ++i) text += R"({"a":)";
      text += "0";
      text.append(depth, '}');
      return text;
    }
    default:
      // Nothing is closed here, so the text ends while all 992 arrays are still open.
      return std::string(kMaxPayload, '[');
  }
}

std::string Binary(Rng& rng) {
  // The length runs from 1 to kMaxPayload, so the datagram is neither empty nor over the limit.
  std::string bytes(1 + Pick(rng, kMaxPayload), '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  // A first byte of zero would make it a probe.
  bytes[0] = static_cast<char>(1 + Pick(rng, 255));
  return bytes;
}

// Keeps the part SoakKinds() gives out apart from the maker, which stays private to this file.
struct KindEntry {
  SoakKind kind;
  std::string (*make)(Rng&);
};

// The order matters beyond the summary: the index selects the maker and the counters, and the
// table's size sets the length of a round. Adding or moving an entry changes the sequence a seed
// produces.
const KindEntry kKinds[] = {
    {{"hello", Expect::kOk}, Hello},
    {{"get_status", Expect::kReportOrNothing}, GetStatus},
    {{"get_data", Expect::kReport}, GetData},
    {{"get_playing_status", Expect::kPlaying}, GetPlaying},
    {{"set_asio_status", Expect::kOkOrFail}, SetAsio},
    {{"set_misc_status", Expect::kOk}, SetMisc},
    {{"unknown_api", Expect::kFail}, UnknownApi},
    {{"no_name", Expect::kFail}, NoName},
    {{"bad_ack", Expect::kFail}, BadAck},
    {{"unknown_member", Expect::kFail}, UnknownMember},
    {{"ack", Expect::kNothing}, Ack},
    {{"probe", Expect::kProbe}, Probe},
    {{"full_992", Expect::kOk}, Full},
    {{"over_993", Expect::kNothing}, Oversize},
    {{"malformed", Expect::kFailOrNothing}, Malformed},
    {{"wrong_type", Expect::kFailOrNothing}, WrongType},
    {{"huge_number", Expect::kFailOrNothing}, HugeNumber},
    {{"deep_nesting", Expect::kFailOrNothing}, DeepNesting},
    {{"binary", Expect::kFailOrNothing}, Binary},
};

// Divides the kinds between the two ways of checking. An Expect value left out here must have a
// case in Check, where an unhandled one fails with its first reply.
bool Batched(Expect e) {
  return e == Expect::kFailOrNothing || e == Expect::kReportOrNothing || e == Expect::kNothing;
}

// The "output" object of an "ok" reply, or nothing.
std::optional<json::object> ReportOutput(std::string_view reply) {
  // With an error code, text that is not JSON yields nothing instead of an exception. The result
  // is a copy, because the parsed value ends with this function.
  json::error_code ec;
  json::value value = json::parse(reply, ec);
  if (ec || !value.is_object()) return std::nullopt;
  const json::object& o = value.as_object();
  const json::value* status = o.if_contains("status");
  const json::value* output = o.if_contains("output");
  if (!status || !status->is_string() || status->as_string() != "ok") return std::nullopt;
  if (!output || !output->is_object()) return std::nullopt;
  return output->as_object();
}

bool IsReport(std::string_view reply) { return ReportOutput(reply).has_value(); }

// The stream's member must be the only one, so a report that holds both streams matches neither,
// and two reports in the wrong order are noticed.
bool IsStreamReport(std::string_view reply, std::string_view stream) {
  const auto output = ReportOutput(reply);
  return output && output->size() == 1 && output->contains(stream);
}

// The cut is made on raw bytes before escaping, so the text can reach 640 characters when each
// byte becomes \xNN. A 992-byte payload ends in "... (992 bytes)".
std::string Shown(std::string_view bytes) {
  constexpr size_t kShown = 160;
  std::string text = Printable(bytes.substr(0, kShown));
  if (bytes.size() > kShown) text += "... (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

class SoakRun {
 public:
  SoakRun(RemoteClient& client, const SoakOptions& options, std::FILE* err)
      : m_client(client), m_options(options), m_err(err), m_sent(std::size(kKinds)), m_replies(std::size(kKinds)) {}

  // SendAll hands problems back as a code, so the summary also follows a run that stopped early.
  int Run(std::FILE* out) {
    const Clock::time_point start = Clock::now();
    const int code = SendAll();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Summary(out, seconds);
    return code;
  }

 private:
  struct Sent {
    uint64_t number;  // from 1
    size_t kind;
    std::string payload;
  };

  int SendAll() {
    Rng rng(m_options.seed);
    std::vector<size_t> round(std::size(kKinds));
    for (uint64_t n = 0; n < m_options.count; ++n) {
      const size_t inRound = n % round.size();
      // Each round starts again from the table order and is then shuffled by swapping every place,
      // from the last down, with one at or before it. A count that is no multiple of the round
      // size ends in a partial round.
      if (inRound == 0) {
        for (size_t i = 0; i < round.size(); ++i) round[i] = i;
        for (size_t i = round.size() - 1; i > 0; --i) std::swap(round[i], round[Pick(rng, i + 1)]);
      }
      Sent sent{n + 1, round[inRound], {}};
      // A datagram takes exactly one draw from this generator, however many its maker needs from
      // its own. A kind's payload code can therefore change without shifting the order of later
      // rounds.
      sent.payload = SoakPayload(sent.kind, rng());
      const Expect expect = kKinds[sent.kind].kind.expect;
      // Late replies of the batch would otherwise be taken for this datagram's answer: a "fail"
      // for a malformed request could pass as the one due to unknown_api.
      if (!Batched(expect) && !m_batch.empty()) {
        if (const int code = CloseBatch()) return code;
      }
      m_client.Send(sent.payload);
      ++m_sent[sent.kind];
      ++m_datagrams;
      // `expect` was read before `sent` is moved into the batch; after the move only the batch's
      // copy may be used.
      if (Batched(expect)) {
        m_batch.push_back(std::move(sent));
        if (m_batch.size() >= kSoakBatch) {
          if (const int code = CloseBatch()) return code;
        }
      } else if (const int code = Check(sent)) {
        return code;
      }
    }
    if (!m_batch.empty()) {
      if (const int code = CloseBatch()) return code;
    }
    // Sent even when the count is zero. It shows that the panel still serves after the last
    // datagram, and it is left out of the per-kind counts.
    m_client.Send(PlainRequest("orvi"));
    ++m_datagrams;
    const auto reply = m_client.AwaitReply(m_options.timeout);
    if (!reply) {
      std::fprintf(m_err, "soak: the final orvi: no reply within %lld ms\n", Ms());
      return kExitNoReply;
    }
    if (*reply != kOkReply) {
      std::fprintf(m_err, "soak: the final orvi was answered %s, expected %s\n", Shown(*reply).c_str(),
                   std::string(kOkReply).c_str());
      return kExitFailed;
    }
    m_finalOk = true;
    return kExitOk;
  }

  // A kind that is always answered: its replies, now.
  int Check(const Sent& sent) {
    const Expect expect = kKinds[sent.kind].kind.expect;
    // The timeout applies to each reply, so a get_playing_status may wait for up to twice that
    // time.
    const int wanted = expect == Expect::kPlaying ? 2 : 1;
    for (int part = 0; part < wanted; ++part) {
      const auto reply = m_client.AwaitReply(m_options.timeout);
      if (!reply) {
        const char* which = expect != Expect::kPlaying ? "reply" : part == 0 ? "first reply (the playback stream's)"
                                                                             : "second reply (the ASIO stream's)";
        return Problem(kExitNoReply, sent, std::string("no ") + which + " within " + std::to_string(Ms()) + " ms");
      }
      // Counted before it is judged, so the summary includes a reply that ends the run.
      ++m_replies[sent.kind];
      bool good = false;
      std::string expected;
      switch (expect) {
        case Expect::kOk:
          good = *reply == kOkReply;
          expected = std::string(kOkReply);
          break;
        case Expect::kOkOrFail:
          good = *reply == kOkReply || *reply == kFailReply;
          expected = "the \"ok\" or the \"fail\" result reply";
          break;
        case Expect::kFail:
          good = *reply == kFailReply;
          expected = std::string(kFailReply);
          break;
        case Expect::kReport:
          good = IsReport(*reply);
          expected = "\"status\" \"ok\" with an \"output\" object";
          break;
        case Expect::kPlaying:
          good = IsStreamReport(*reply, part == 0 ? "playback" : "asio");
          expected = part == 0 ? "the playback stream's report" : "the ASIO stream's report";
          break;
        case Expect::kProbe:
          good = *reply == kProbeReply;
          expected = "one zero byte";
          break;
        default:
          break;
      }
      if (!good) return Problem(kExitFailed, sent, "answered " + Shown(*reply) + ", expected " + expected);
    }
    return kExitOk;
  }

  // Closes a batch: sends "orvi" and a probe, and takes every reply up to
  // the probe's. The one before it must be the "ok" of the "orvi"; the others
  // must belong, in order, to datagrams of the batch that may be answered. A
  // probe's one zero byte is no answer to any request, so a stray "ok" from
  // the batch cannot pass for the hello's.
  int CloseBatch() {
    // The order of the two is essential: the probe's reply ends the loop below, so the "ok" of the
    // "orvi" has to come before it.
    m_client.Send(PlainRequest("orvi"));
    m_client.Send(std::string());
    m_datagrams += 2;
    ++m_syncs;
    std::vector<std::string> replies;
    for (;;) {
      auto reply = m_client.AwaitReply(m_options.timeout);
      if (!reply) {
        std::fprintf(m_err, "soak: no reply to the orvi and probe sent after %s within %lld ms\n",
                     BatchText().c_str(), Ms());
        return kExitNoReply;
      }
      if (*reply == kProbeReply) break;
      // Only a probe's answer starts with a zero byte, so a longer one is reported at once and not
      // matched against the batch.
      if (!reply->empty() && reply->front() == '\0') {
        std::fprintf(m_err, "soak: the probe sent after %s was answered %s, expected one zero byte\n",
                     BatchText().c_str(), Shown(*reply).c_str());
        return kExitFailed;
      }
      replies.push_back(std::move(*reply));
    }
    if (replies.empty() || replies.back() != kOkReply) {
      std::fprintf(m_err, "soak: the orvi sent after %s was answered %s, expected %s\n", BatchText().c_str(),
                   replies.empty() ? "nothing" : Shown(replies.back()).c_str(), std::string(kOkReply).c_str());
      return kExitFailed;
    }
    replies.pop_back();
    // Each reply goes to the first remaining datagram that may have caused it. For malformed, ack,
    // get_status with the replies "fail" and a report, the "fail" goes to malformed, ack is passed
    // over and the report goes to get_status. When two kinds could both have caused a lone "fail",
    // the earlier is credited.
    size_t next = 0;
    for (const Sent& sent : m_batch) {
      if (next == replies.size()) break;
      const Expect expect = kKinds[sent.kind].kind.expect;
      const bool belongs = (expect == Expect::kFailOrNothing && replies[next] == kFailReply) ||
                           (expect == Expect::kReportOrNothing && IsReport(replies[next]));
      if (belongs) {
        ++m_replies[sent.kind];
        ++next;
      }
    }
    // A reply left over fits no remaining datagram, either by its content or by its place in the
    // order.
    if (next < replies.size()) {
      std::fprintf(m_err, "soak: unexpected reply %s among the answers to %s\n", Shown(replies[next]).c_str(),
                   BatchText().c_str());
      return kExitFailed;
    }
    // Cleared only now, because the messages above still list the batch through BatchText.
    m_batch.clear();
    return kExitOk;
  }

  // Returns `code` unchanged, so that a caller can report and leave in one statement.
  int Problem(int code, const Sent& sent, const std::string& what) {
    std::fprintf(m_err, "soak: datagram #%llu (%s): %s\n  sent: %s\n", static_cast<unsigned long long>(sent.number),
                 std::string(kKinds[sent.kind].kind.name).c_str(), what.c_str(), Shown(sent.payload).c_str());
    return code;
  }

  // Gives text such as "datagrams #3 malformed, #4 ack"; comparing addresses finds the first
  // entry, which takes no comma.
  std::string BatchText() const {
    std::string text = "datagrams";
    for (const Sent& sent : m_batch) {
      text += (&sent == &m_batch.front() ? " #" : ", #") + std::to_string(sent.number) + " " +
              std::string(kKinds[sent.kind].kind.name);
    }
    return text;
  }

  long long Ms() const { return static_cast<long long>(m_options.timeout.count()); }

  // The rate counts everything sent: 19 datagrams with two closing pairs and the final "orvi" make
  // 24, or 12 per second over two seconds. A zero duration gives a rate of 0.
  void Summary(std::FILE* out, double seconds) const {
    std::fprintf(out,
                 "soak: seed %llu, %llu datagrams and %llu orvi and probe pairs to keep in step in %.2f s "
                 "(%.0f datagrams per second)\n",
                 static_cast<unsigned long long>(m_options.seed), static_cast<unsigned long long>(m_options.count),
                 static_cast<unsigned long long>(m_syncs), seconds, seconds > 0 ? static_cast<double>(m_datagrams) / seconds : 0.0);
    std::fprintf(out, "%-20s %8s %8s\n", "kind", "sent", "replies");
    for (size_t i = 0; i < std::size(kKinds); ++i) {
      std::fprintf(out, "%-20s %8llu %8llu\n", std::string(kKinds[i].kind.name).c_str(),
                   static_cast<unsigned long long>(m_sent[i]), static_cast<unsigned long long>(m_replies[i]));
    }
    if (m_finalOk) std::fprintf(out, "final orvi answered %s\n", std::string(kOkReply).c_str());
    std::fflush(out);
  }

  // Held by reference, so the client must outlive the run.
  RemoteClient& m_client;
  const SoakOptions m_options;
  std::FILE* m_err;
  // Both are indexed like kKinds. Replies can exceed datagrams sent, as get_playing_status brings
  // two each.
  std::vector<uint64_t> m_sent, m_replies;  // per kind
  std::vector<Sent> m_batch;                // sent, answers not yet taken
  uint64_t m_datagrams = 0;                 // everything sent, the batches' closing pairs among them
  // Raised when a closing pair is sent, before its replies are known.
  uint64_t m_syncs = 0;
  bool m_finalOk = false;
};

}  // namespace

const std::vector<SoakKind>& SoakKinds() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::vector<SoakKind> kinds = [] {
    std::vector<SoakKind> list;
    for (const KindEntry& entry : kKinds) list.push_back(entry.kind);
    return list;
  }();
  return kinds;
}

// `kind` is not range-checked and must be a valid index. The generator is new for each call, so
// the same two arguments give the same bytes again.
std::string SoakPayload(size_t kind, uint64_t variant) {
  Rng rng(variant);
  return kKinds[kind].make(rng);
}

// Counters start afresh with each call. The client should have no replies waiting, since the first
// one taken is judged as the answer to this run's datagrams.
int RunSoak(RemoteClient& client, const SoakOptions& options, std::FILE* out, std::FILE* err) {
  return SoakRun(client, options, err).Run(out);
}

}  // namespace orvi::controller
