// The remote-control protocol against a recording panel: what each datagram
// reads, changes, shows and answers, in order. Built natively with the address
// and undefined-behaviour sanitizers, so a read past the payload area fails.
#include "panel/remote/protocol.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/buffer_lengths.h"

namespace orvi::remote {
namespace {

// Every call that carries a sender is checked against this value, so a reply sent elsewhere, or a
// page shown for another sender, fails the test even when its text is right.
constexpr Sender kFrom{0xC0A80114, 0xBE15};  // 192.168.1.20, port as received
// Replies are compared as whole text, so the order of the members and the lack of blanks are
// checked too. The "error" member reads "no" in a failed reply as well; only "status" tells the
// two apart.
constexpr std::string_view kOk = R"({"status":"ok","output":{},"error":"no"})";
constexpr std::string_view kFail = R"({"status":"fail","output":{},"error":"no"})";
constexpr std::string_view kVolume = R"({"status":"ok","output":"volume","error":"no"})";

std::string Reply(std::string_view text) { return "reply " + std::string(text); }

// Copies at most N bytes and clears the rest first. A text of N or more bytes fills the field and
// leaves no terminator, which several tests want: it shows that the protocol bounds its own reads
// of such a field.
template <size_t N>
void SetField(char (&field)[N], std::string_view text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

// Writes down, in order, everything the protocol asks of the panel (traces
// apart); the reads give what the test put in.
class RecordingPanel : public RemotePanel {
 public:
  // A false flag makes the matching read return false. The playback, record and ASIO reads then
  // leave the caller's struct as it was, while ReadStatus fills its snapshot either way.
  bool playbackReadable = true, recordReadable = true, asioReadable = true, statusReadable = true;
  // PressVolumeKey returns this value too, so false also stands for a key press that the panel
  // cannot take now.
  bool offered = true;  // what every Apply* answers
  // These three are the current settings that a set request starts from. The expected "apply"
  // lines are built on them, so a changed number here changes every case that leaves that member
  // out.
  PlaybackRequest playback{44100, 16, 50};
  RecordRequest record{48000, 24, 100, "Line In"};
  AsioRequest asio{10, 24};
  StatusSnapshot status{};
  CapabilityLists capabilities;
  PlaybackStream playStream{};
  AsioStream asioStream{};

  std::vector<std::string> traces;
  std::vector<std::string> events;
  // Keeps a copy of each applied record, so a test can look at the resource field after the
  // datagram has been handled. Handle() does not empty this list; a test that counts its entries
  // clears it first.
  std::vector<RecordRequest> appliedRecords;

  void Trace(std::string_view text) override { traces.emplace_back(text); }
  void SendReply(std::string_view bytes, Sender to) override {
    CheckSender(to);
    // The length has to be given: a view made from the literal alone would end at the zero byte
    // and be empty, and would then match an empty reply instead of the one-byte one.
    events.push_back(bytes == std::string_view("\0", 1) ? "reply <zero byte>" : Reply(bytes));
  }
  void ShowSender(Sender from, SenderShown where) override {
    CheckSender(from);
    events.push_back(where == SenderShown::PageOnly      ? "show page"
                     : where == SenderShown::PageAndMain ? "show main"
                                                         : "show cleared");
  }
  bool ReadPlayback(PlaybackRequest* r) override {
    events.push_back("read playback");
    if (playbackReadable) *r = playback;
    return playbackReadable;
  }
  bool ApplyPlayback(const PlaybackRequest& r) override {
    events.push_back("apply playback " + Numbers({r.rate, r.bits}) + "/" + std::to_string(r.volume));
    return offered;
  }
  bool ReadRecord(RecordRequest* r) override {
    events.push_back("read record");
    if (recordReadable) *r = record;
    return recordReadable;
  }
  bool ApplyRecord(const RecordRequest& r) override {
    // The field must hold its terminator before the record reaches the panel, whatever the length
    // of the requested text, because the following line appends it as a C string.
    EXPECT_LT(strnlen(r.resource, sizeof r.resource), sizeof r.resource) << "resource without terminator";
    events.push_back("apply record " + Numbers({r.rate, r.bits}) + "/" + std::to_string(r.volume) + " " + r.resource);
    appliedRecords.push_back(r);
    return offered;
  }
  bool ReadAsio(AsioRequest* r) override {
    events.push_back("read asio");
    if (asioReadable) *r = asio;
    return asioReadable;
  }
  bool ApplyAsio(const AsioRequest& r) override {
    events.push_back("apply asio " + Numbers({r.bufferMs, r.bits}));
    return offered;
  }
  // The snapshot is written even when the result is false. A test can thus offer valid parts
  // together with a failed read and see that the result alone holds the reply back.
  bool ReadStatus(StatusSnapshot* s) override {
    events.push_back("read status");
    *s = status;
    return statusReadable;
  }
  void ReadCapabilities(CapabilityLists* lists) override {
    events.push_back("read capabilities");
    *lists = capabilities;
  }
  PlaybackStream ReadPlaybackStream() override {
    events.push_back("read playback stream");
    return playStream;
  }
  AsioStream ReadAsioStream() override {
    events.push_back("read asio stream");
    return asioStream;
  }
  // Only notes the press and sends nothing. The answer to a key that was taken comes from a
  // separate AnswerVolumeKey call, so an accepted press leaves no reply among the events.
  bool PressVolumeKey(bool up, Sender replyTo) override {
    CheckSender(replyTo);
    events.push_back(up ? "press up" : "press down");
    return offered;
  }

 private:
  // Joins the values with slashes, so {96000, 24} becomes "96000/24". Volumes are appended by the
  // callers instead, because they can be negative (-20 is one of the cases) and this list holds
  // unsigned values.
  static std::string Numbers(std::initializer_list<uint32_t> values) {
    std::string out;
    for (uint32_t v : values) out += (out.empty() ? "" : "/") + std::to_string(v);
    return out;
  }
  static void CheckSender(Sender s) {
    EXPECT_EQ(s.address, kFrom.address);
    EXPECT_EQ(s.port, kFrom.port);
  }
};

// GoogleTest builds a new fixture for each test, so flags and settings changed on the panel do not
// leak into the next one. Within a test they stay until changed again; Handle() resets only the
// events and traces.
class RemoteProtocol : public ::testing::Test {
 protected:
  // Hands `bytes` over as a datagram in a buffer of exactly that size, so that
  // the sanitizer sees any read beyond it.
  std::vector<std::string> Handle(std::string_view bytes) {
    std::vector<uint8_t> payload(bytes.begin(), bytes.end());
    // Both logs are emptied before the call, so the returned list and the traces left in the panel
    // belong to this datagram alone. Loops over many cases rely on this.
    panel.events.clear();
    panel.traces.clear();
    // An empty vector may return any pointer from data(), so null is passed explicitly. That fixes
    // the case of no payload at all; the probe test covers a real pointer with size zero itself.
    HandleDatagram(panel, payload.empty() ? nullptr : payload.data(), payload.size(), kFrom);
    return panel.events;
  }

  // The replies alone.
  std::vector<std::string> Replies(std::string_view bytes) {
    std::vector<std::string> replies;
    for (const std::string& e : Handle(bytes)) {
      // Six is the length of "reply ", so what remains is the bare text sent. The other events are
      // dropped, and tests that care about their order use Handle() instead.
      if (e.starts_with("reply ")) replies.push_back(e.substr(6));
    }
    return replies;
  }

  RecordingPanel panel;
};

// A request padded with a "pad" member to exactly `size` bytes.
std::string Padded(std::string_view api, size_t size) {
  std::string text = R"({"api":")" + std::string(api) + R"(","pad":")";
  // The 2 leaves room for the closing quote and brace. For "orvi" the text so far has 21 bytes, so
  // a size of 992 takes 969 fill characters. The size must cover at least the prefix and those
  // two, or the unsigned subtraction wraps to a huge count.
  text.append(size - text.size() - 2, 'x');
  return text + "\"}";
}

// `depth` objects, each the only member of the one around it.
std::string Nested(int depth) {
  std::string text;
  // Each round opens one object, and the same number of braces closes them around the innermost 1:
  // a depth of 2 gives {"a":{"a":1}}.
  for (int i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "1" + std::string(depth, '}');
}

// --- The datagram ---------------------------------------------------------

TEST_F(RemoteProtocol, AProbeIsAnsweredWithOneZeroByteAndShownOnThePageOnly) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"an empty datagram", ""},
      {"a single zero byte", std::string(1, '\0')},
      {"a zero byte before a request", std::string("\0{\"api\":\"orvi\"}", 15)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The page is shown before the reply goes out, and no trace is written. In the third case a
    // complete request follows the zero byte, yet it is neither traced nor answered as a request.
    EXPECT_EQ(Handle(c.bytes), (std::vector<std::string>{"show page", "reply <zero byte>"}));
    EXPECT_TRUE(panel.traces.empty());
  }
  // A slot's payload area that is there but empty.
  const uint8_t area[kMaxPayload] = {};
  // This call goes straight to HandleDatagram and not through Handle(), so the events of the
  // loop's last case must be removed by hand.
  panel.events.clear();
  HandleDatagram(panel, area, 0, kFrom);
  EXPECT_EQ(panel.events, (std::vector<std::string>{"show page", "reply <zero byte>"}));
}

TEST_F(RemoteProtocol, TheRequestTextIsTracedBeforeItIsHandled) {
  EXPECT_EQ(Handle(R"({"api":"vol_up"})"), (std::vector<std::string>{"show main", "press up"}));
  EXPECT_EQ(panel.traces,
            (std::vector<std::string>{"Received UDP packet\n---------------------\n{\"api\":\"vol_up\"}\n"}));
  // Also a text that is no request.
  Handle("hello?");
  EXPECT_EQ(panel.traces, (std::vector<std::string>{"Received UDP packet\n---------------------\nhello?\n"}));
}

TEST_F(RemoteProtocol, TheRequestTextEndsAtTheFirstZeroByteOrWithThePayloadArea) {
  const std::string whole = Padded("orvi", kMaxPayload);
  // Pins the size of the payload area. If the constant changes, this stops the test before the
  // cases below, which place their bytes exactly at that edge.
  ASSERT_EQ(whole.size(), 992u);
  // The third case appends a brace that would spoil the JSON if it were read, so its "ok" proves
  // that byte 993 is left alone. The fourth builds a valid text of 993 bytes, and cutting it at
  // 992 takes the closing brace away, so the answer is "fail".
  const struct {
    const char* what;
    std::string bytes;
    std::string text;
    std::string_view reply;
  } cases[] = {
      {"bytes after a zero byte are ignored", std::string("{\"api\":\"orvi\"}\0garbage\0", 23), R"({"api":"orvi"})", kOk},
      {"a full payload area without a zero byte is taken whole", whole, whole, kOk},
      {"one byte more is not looked at", whole + "}", whole, kOk},
      {"a request cut by the area's end is no JSON", Padded("orvi", kMaxPayload + 1), Padded("orvi", kMaxPayload + 1).substr(0, kMaxPayload), kFail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The datagram has to be handled before the traces are looked at, since this call is what
    // fills them.
    const std::vector<std::string> replies = Replies(c.bytes);
    ASSERT_EQ(panel.traces.size(), 1u);
    EXPECT_EQ(panel.traces[0], "Received UDP packet\n---------------------\n" + c.text + "\n");
    EXPECT_EQ(replies, std::vector<std::string>{std::string(c.reply)});
  }
}

TEST_F(RemoteProtocol, ASizeBeyondThePayloadAreaIsNotBelieved) {
  // The slot's payload area holds kMaxPayload bytes; a larger size must not
  // make the protocol read past it (the sanitizer would stop here).
  std::vector<uint8_t> area(kMaxPayload);
  const std::string text = Padded("orvi", kMaxPayload);
  std::memcpy(area.data(), text.data(), area.size());
  // The area holds 992 bytes and no zero byte, so neither a terminator nor the size given stops
  // the reading. Only the protocol's own limit does, and the request is then answered as usual.
  HandleDatagram(panel, area.data(), 65536, kFrom);
  EXPECT_EQ(panel.events, (std::vector<std::string>{"show main", Reply(kOk), "show main"}));
}

// --- Request names --------------------------------------------------------

TEST_F(RemoteProtocol, EachRequestReadsChangesAndAnswersAsItsNameSays) {
  // Only the playback part is marked valid, so the status reply below has no record or ASIO
  // member. The capability lists stay at their defaults with no valid part, which is why
  // "get_data" answers with an empty output here.
  panel.status.playback = {44100, 16, 50, true};
  const struct {
    const char* request;
    std::vector<std::string> events;
  } cases[] = {
      {R"({"api":"get_status"})",
       {"show main", "read status",
        Reply(R"({"status":"ok","output":{"playback":{"rate":"44100","bit":"16","volume":"50"},)"
              R"("misc":{"gpio":{"0":0,"2":1,"4":0,"5":1}}},"error":"no"})")}},
      {R"({"api":"get_data"})", {"show main", "read capabilities", Reply(kOk)}},
      {R"({"api":"get_playing_status"})",
       {"show main", "read playback stream", Reply(R"({"status":"ok","output":{"playback":""},"error":"no"})"),
        "read asio stream", Reply(R"({"status":"ok","output":{"asio":""},"error":"no"})")}},
      // The key's reply comes when it is up again (AnswerVolumeKey).
      {R"({"api":"vol_up"})", {"show main", "press up"}},
      {R"({"api":"vol_down"})", {"show main", "press down"}},
      {R"({"api":"orvi"})", {"show main", Reply(kOk), "show main"}},
      {R"({"api":"set_playback_status","input":{"rate":"96000","bit":"24","volume":75}})",
       {"show main", "read playback", "apply playback 96000/24/75", Reply(kOk)}},
      {R"({"api":"set_record_status","input":{"rate":"96000","bit":"32","volume":20,"resource":"SPDIF Rx"}})",
       {"show main", "read record", "apply record 96000/32/20 SPDIF Rx", Reply(kOk)}},
      {R"({"api":"set_asio_status","input":{"buffer_size":"7","bit":"32"}})",
       {"show main", "read asio", "apply asio 7/32", Reply(kOk)}},
      {R"({"api":"set_misc_status","input":{"gpio":{"0":1,"2":0}}})", {"show main", Reply(kOk)}},
      {R"({"status":"ok"})", {"show main"}},
      {R"({"status":"fail"})", {"show main"}},
  };
  for (const auto& c : cases) {
    // The whole event list is compared, so each case also fixes what must not happen: a "status"
    // message gets no reply, "set_misc_status" neither reads nor applies settings, and a set
    // request reads before it applies and replies last.
    EXPECT_EQ(Handle(c.request), c.events) << c.request;
  }
}

// A key request is answered once the key is up again; one the panel cannot
// take now is answered "fail" at once.
TEST_F(RemoteProtocol, AVolumeKeyIsAnsweredWhenItIsReleasedOrRefusedAtOnce) {
  panel.events.clear();
  // Called directly, as if the key had just been released. The call takes no direction, so the
  // reply is the same text for up and down.
  AnswerVolumeKey(panel, kFrom);
  EXPECT_EQ(panel.events, std::vector<std::string>{Reply(kVolume)});
  panel.offered = false;
  EXPECT_EQ(Handle(R"({"api":"vol_down"})"), (std::vector<std::string>{"show main", "press down", Reply(kFail)}));
}

TEST_F(RemoteProtocol, TheFirstApiOrStatusMemberDecides) {
  // A text that is no request is answered first and the shown sender is cleared afterwards. "show
  // main" does not appear at all, which tells this outcome apart from a known request that fails
  // later.
  const std::vector<std::string> failed{Reply(kFail), "show cleared"};
  const std::vector<std::string> acknowledged{"show main"};
  const std::vector<std::string> hello{"show main", Reply(kOk), "show main"};
  const std::vector<std::string> served{"show main", "read capabilities", Reply(kOk)};
  // Members are taken in the order they stand, at the top level only. In the first case "x" and
  // the "api" inside "y" are passed over and the outer "api" decides; in the third "status" comes
  // first, so "get_status" is not served. Names and values must match exactly, including case and
  // trailing blanks.
  const struct {
    const char* request;
    const std::vector<std::string>& events;
  } cases[] = {
      {R"({"x":1,"y":{"api":"get_data"},"api":"orvi"})", hello},
      {R"({"id":7,"api":"get_data"})", served},
      {R"({"status":"ok","api":"get_status"})", acknowledged},
      {R"({"api":"orvi","status":"bogus"})", hello},
      {R"({"status":"okay"})", failed},
      {R"({"status":"OK"})", failed},
      {R"({"status":"fail","api":"orvi"})", acknowledged},
      {R"({})", failed},
      {R"({"input":{"api":"orvi"}})", failed},
      {R"({"API":"orvi"})", failed},
      {R"({"api":"ORVI"})", failed},
      {R"({"api":"orvi "})", failed},
      {R"({"api":"get_status2"})", failed},
      {R"({"api":""})", failed},
      // Wrong types decide too: nothing later is looked for.
      {R"({"api":7,"status":"ok"})", failed},
      {R"({"status":null,"api":"orvi"})", failed},
      {R"({"api":["orvi"]})", failed},
      {R"({"status":true})", failed},
      // A member given twice: no request, whichever value would count.
      {R"({"api":"orvi","api":"bogus"})", failed},
      {R"({"api":"bogus","x":0,"api":"orvi"})", failed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Handle(c.request), c.events) << c.request;
  }
}

TEST_F(RemoteProtocol, TextThatIsNoJsonObjectIsAnsweredFail) {
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  // This text is an object with a valid "api" member, so only its depth can make it fail. The
  // bracket texts would be refused anyway for not being objects; they show that deep nesting ends
  // in an ordinary "fail" reply.
  const std::string deepMember = R"({"api":"orvi","x":)" + Nested(40) + "}";
  // 900 brackets still fit into the payload area of 992 bytes, so the reader meets the nesting
  // itself and not a text cut short by the area's end.
  const std::string deepest = std::string(900, '[');
  const std::string cases[] = {
      "hello",
      R"({"api":"orvi")",
      R"({"api":"orvi"}x)",
      R"({"api":"orvi"}{"api":"orvi"})",
      R"({"api":"orvi",})",
      R"({'api':'orvi'})",
      R"({"api":"orvi"/*hi*/})",
      R"(["api","orvi"])",
      R"("orvi")",
      "42",
      "null",
      " ",
      "{\"api\":\"orvi\",\"x\":\"\xff\"}",
      deep,
      deepMember,
      deepest,
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(Handle(text), (std::vector<std::string>{Reply(kFail), "show cleared"})) << text;
  }
  // Blanks around the object are JSON, and so is nesting within the reader's
  // limit.
  EXPECT_EQ(Replies(" \r\n\t{\"api\":\"orvi\"} \n"), std::vector<std::string>{std::string(kOk)});
  // The outer object adds one level: 31 levels are accepted here, while the case above with 41 is
  // refused. The reader's limit lies somewhere between the two.
  EXPECT_EQ(Replies(R"({"api":"orvi","x":)" + Nested(30) + "}"), std::vector<std::string>{std::string(kOk)});
}

// --- Queries --------------------------------------------------------------

TEST_F(RemoteProtocol, GetStatusReportsThePartsThatWereReadAndTheFixedGpioLevels) {
  StatusSnapshot full{};
  full.playback = {96000, 24, 75, true};
  full.record = {48000, 24, 100, "Line In", true};
  full.asio = {10, 24, true};
  StatusSnapshot extremes{};
  // The signed limits must come out with their sign and every digit, and an odd value such as -1
  // is reported as it is. A valid flag alone decides whether a part appears, not whether its
  // numbers make sense.
  extremes.playback = {std::numeric_limits<int32_t>::min(), -1, std::numeric_limits<int32_t>::max(), true};
  extremes.record.valid = true;
  // The text has 19 characters, of which 16 reach the field. The expected reply holds 15, so the
  // last byte is given up for the terminator instead of reading on into what follows the field.
  SetField(extremes.record.resource, "0123456789abcdefXYZ");  // all 16 bytes used, no terminator
  StatusSnapshot recordOnly{};
  recordOnly.record = {44100, 16, 0, "SPDIF Rx", true};
  // This part is in every "ok" status reply and stands last, also when nothing could be read.
  const std::string misc = R"("misc":{"gpio":{"0":0,"2":1,"4":0,"5":1}})";
  const struct {
    const char* what;
    StatusSnapshot snapshot;
    std::string output;
  } cases[] = {
      {"every part",
       full,
       R"({"playback":{"rate":"96000","bit":"24","volume":"75"},)"
       R"("record":{"rate":"48000","bit":"24","volume":"100","resource":"Line In"},)"
       R"("asio":{"buffer_size":"10","bit":"24"},)" + misc + "}"},
      {"nothing read", StatusSnapshot{}, "{" + misc + "}"},
      {"the record part alone", recordOnly,
       R"({"record":{"rate":"44100","bit":"16","volume":"0","resource":"SPDIF Rx"},)" + misc + "}"},
      {"numbers at their ends and a resource without terminator", extremes,
       R"({"playback":{"rate":"-2147483648","bit":"-1","volume":"2147483647"},)"
       R"("record":{"rate":"0","bit":"0","volume":"0","resource":"0123456789abcde"},)" + misc + "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    panel.status = c.snapshot;
    EXPECT_EQ(Replies(R"({"api":"get_status"})"),
              std::vector<std::string>{R"({"status":"ok","output":)" + c.output + R"(,"error":"no"})"});
  }
}

// The snapshot holds a valid playback part, yet the false result suppresses the reply altogether.
// Unlike a set request whose settings cannot be read, this is not answered with "fail".
TEST_F(RemoteProtocol, GetStatusWhoseLastReadFailedIsNotAnswered) {
  panel.status.playback = {96000, 24, 75, true};
  panel.statusReadable = false;
  EXPECT_EQ(Handle(R"({"api":"get_status"})"), (std::vector<std::string>{"show main", "read status"}));
}

// Queries put up with members they do not use. Set requests are stricter: there an unknown
// top-level member leads to "fail".
TEST_F(RemoteProtocol, GetStatusWithAnotherTopLevelMemberIsServed) {
  EXPECT_EQ(Replies(R"({"api":"get_status","input":{"x":1},"extra":[1,2]})").size(), 1u);
}

// The lists as a device with every format, two inputs and the ASIO page's
// buffer sizes gives them: the largest reply there is.
CapabilityLists EveryCapability() {
  CapabilityLists lists;
  lists.playValid = lists.recordValid = lists.asioValid = true;
  lists.playRates = lists.recordRates = {384000, 352800, 192000, 176400, 96000, 88200, 48000, 44100, 32000};
  lists.playBits = lists.recordBits = {32, 24, 16};
  lists.recordResources = {"SPDIF Rx", "Line In"};
  // The ASIO page's table but its last entry, 600 ms.
  lists.asioBufferMs.assign(kBufferLengthsMs.begin(), kBufferLengthsMs.end() - 1);
  lists.asioBits = {16, 24, 32};
  return lists;
}

TEST_F(RemoteProtocol, GetDataListsEachValidPartInTheOrderTheListsHold) {
  // Rates, bit depths and buffer sizes go out as strings in quotes, never as JSON numbers, so the
  // expected lists are quoted throughout.
  const std::string rates = R"(["384000","352800","192000","176400","96000","88200","48000","44100","32000"])";
  const std::string sizes =
      R"(["2","3","4","5","6","7","8","9","10","12","14","16","18","20","25","30","40",)"
      R"("50","60","70","80","90","100","125","150","175","200","250","300","350","400","450","500"])";
  CapabilityLists asioOnly;
  asioOnly.asioValid = true;
  // Descending on purpose: a reply that sorted the list would give "2" before "500" and fail.
  asioOnly.asioBufferMs = {500, 2};
  asioOnly.asioBits = {24};
  // The valid flag and the contents are separate. A valid part with empty lists still appears,
  // with empty arrays, whereas a part that is not valid is left out.
  CapabilityLists emptyLists;
  emptyLists.playValid = true;
  const struct {
    const char* what;
    CapabilityLists lists;
    std::string output;
  } cases[] = {
      {"everything", EveryCapability(),
       R"({"playback":{"rate":)" + rates + R"(,"bit":["32","24","16"]},)"
       R"("record":{"rate":)" + rates + R"(,"bit":["32","24","16"],"resource":["SPDIF Rx","Line In"]},)"
       R"("asio":{"buffer_size":)" + sizes + R"(,"bit":["16","24","32"]}})"},
      {"nothing", CapabilityLists{}, "{}"},
      {"ASIO alone, in the order given", asioOnly, R"({"asio":{"buffer_size":["500","2"],"bit":["24"]}})"},
      {"a valid part with empty lists", emptyLists, R"({"playback":{"rate":[],"bit":[]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    panel.capabilities = c.lists;
    EXPECT_EQ(Replies(R"({"api":"get_data"})"),
              std::vector<std::string>{R"({"status":"ok","output":)" + c.output + R"(,"error":"no"})"});
  }
  panel.capabilities = EveryCapability();
  // Fixes the length of the largest reply, so a change that makes it grow towards the size limit
  // is noticed. If no reply came, at() throws and the test fails instead of reading past the
  // vector.
  EXPECT_EQ(Replies(R"({"api":"get_data"})").at(0).size(), 529u);
}

TEST_F(RemoteProtocol, AReplyThatWouldNotFitGoesOutAsFail) {
  // One resource name of the panel's grows the reply to the limit and past it.
  panel.capabilities.recordValid = true;
  panel.capabilities.recordResources = {""};
  // With an empty name this is the length of everything around it. Each 'x' then adds exactly one
  // byte, since it needs no escape, so a name of kMaxReply - 1 - around characters gives a reply
  // of kMaxReply - 1 bytes, the longest that still goes out.
  const size_t around = Replies(R"({"api":"get_data"})").at(0).size();
  panel.capabilities.recordResources = {std::string(kMaxReply - 1 - around, 'x')};
  const std::vector<std::string> longest = Replies(R"({"api":"get_data"})");
  ASSERT_EQ(longest.size(), 1u);
  EXPECT_EQ(longest[0].size(), kMaxReply - 1);
  EXPECT_TRUE(longest[0].starts_with(R"({"status":"ok",)"));
  // One more character brings the reply to kMaxReply bytes, which is already too long: the length
  // must stay below the limit, not reach it. The sender gets a complete "fail" text and not a
  // shortened reply.
  panel.capabilities.recordResources[0] += 'x';
  EXPECT_EQ(Replies(R"({"api":"get_data"})"), std::vector<std::string>{std::string(kFail)});
  // Far past the limit: the quoted names and their commas alone take 10999 bytes. It shows that
  // going well beyond the edge ends in the same way as one byte too many.
  panel.capabilities.recordResources.assign(1000, "SPDIF Rx");
  EXPECT_EQ(Replies(R"({"api":"get_data"})"), std::vector<std::string>{std::string(kFail)});
}

TEST_F(RemoteProtocol, GetPlayingStatusAnswersTwiceWithPlaybackFirst) {
  AsioStream dsd{true, 2822400, 1, 10, "DSD64"};
  AsioStream longFormat{true, 44100, 24, 5, {}};
  SetField(longFormat.format, "ABCDEFGHIJKLMNOPQR");
  // A stream that is not running gives an empty string in place of an object, whatever its other
  // fields hold. If a running stream's rate or bit depth is 0, everything is reported as unknown:
  // {44100, 0, 10, "PCM"} gives "0" for all three numbers and an empty format, not a mixture.
  const struct {
    const char* what;
    PlaybackStream play;
    AsioStream asio;
    std::string playback, asioText;
  } cases[] = {
      {"nothing running", {false, 96000, 24}, {false, 96000, 24, 10, "PCM"}, R"("")", R"("")"},
      {"both running", {true, 96000, 24}, dsd, R"({"rate":"96000","bit":"24"})",
       R"({"rate":"2822400","bit":"1","buffer_size":"10","ASIO Format":"DSD64"})"},
      {"formats not known yet", {true, 0, 24}, {true, 44100, 0, 10, "PCM"}, R"({"rate":"0","bit":"0"})",
       R"({"rate":"0","bit":"0","buffer_size":"0","ASIO Format":""})"},
      {"a format text that fills its field", {true, 48000, 16}, longFormat, R"({"rate":"48000","bit":"16"})",
       R"({"rate":"44100","bit":"24","buffer_size":"5","ASIO Format":"ABCDEFGHIJKLMNO"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    panel.playStream = c.play;
    panel.asioStream = c.asio;
    EXPECT_EQ(Replies(R"({"api":"get_playing_status"})"),
              (std::vector<std::string>{R"({"status":"ok","output":{"playback":)" + c.playback + R"(},"error":"no"})",
                                        R"({"status":"ok","output":{"asio":)" + c.asioText + R"(},"error":"no"})"}));
  }
}

// --- Set requests ---------------------------------------------------------

TEST_F(RemoteProtocol, ASetRequestAppliesTheCurrentSettingsWithItsMembersOverThem) {
  // The panel reads 44100/16/50 (playback), 48000/24/100 Line In (record),
  // 10 ms/24 (ASIO).
  const struct {
    const char* request;
    // Text after "apply" is rate/bits/volume, with the resource behind it for records, and
    // buffer/bits for ASIO. Members missing from "input" keep the panel's values: a record request
    // with volume 30 alone applies 48000/24/30 with "Line In".
    const char* applied;  // null: nothing applied, answered "fail"
  } cases[] = {
      // The worked example.
      {R"({"api":"set_playback_status","input":{"rate":"96000","bit":"24","volume":75}})", "apply playback 96000/24/75"},
      {R"({"api":"set_playback_status"})", "apply playback 44100/16/50"},
      {R"({"api":"set_playback_status","input":{}})", "apply playback 44100/16/50"},
      {R"({"api":"set_playback_status","input":{"volume":0}})", "apply playback 44100/16/0"},
      {R"({"api":"set_playback_status","input":{"volume":-20}})", "apply playback 44100/16/-20"},
      {R"({"input":{"bit":"32"},"api":"set_playback_status"})", "apply playback 44100/32/50"},
      {R"({"api":"set_playback_status","input":{"resource":"Line In"}})", nullptr},
      {R"({"api":"set_playback_status","input":{"rate":"96000","Volume":75}})", nullptr},
      {R"({"api":"set_playback_status","extra":1})", nullptr},
      {R"({"api":"set_playback_status","status":"ok"})", nullptr},
      {R"({"extra":1,"api":"set_playback_status"})", nullptr},
      {R"({"api":"set_record_status","input":{"volume":30}})", "apply record 48000/24/30 Line In"},
      {R"({"api":"set_record_status","input":{"resource":"SPDIF Rx","rate":"44100"}})", "apply record 44100/24/100 SPDIF Rx"},
      // Which resources exist is the panel's business: it gets the text.
      {R"({"api":"set_record_status","input":{"resource":"Mic"}})", "apply record 48000/24/100 Mic"},
      {R"({"api":"set_record_status","input":{"resource":""}})", "apply record 48000/24/100 "},
      {R"({"api":"set_record_status","input":{"resource":"Line In","gpio":{}}})", nullptr},
      {R"({"api":"set_asio_status","input":{"buffer_size":"7"}})", "apply asio 7/24"},
      {R"({"api":"set_asio_status","input":{"bit":"16","buffer_size":"600"}})", "apply asio 600/16"},
      {R"({"api":"set_asio_status","input":{"buffer_size":"3","rate":"44100"}})", nullptr},
      {R"({"api":"set_asio_status","extra":"x"})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const std::vector<std::string> events = Handle(c.request);
    // A success has four events: show, read, apply and reply. A refused request has three, because
    // the settings are read before its members are checked but never applied. One unknown member
    // is enough, even next to a valid "rate". The assertion also guards the indexed accesses
    // below.
    ASSERT_EQ(events.size(), c.applied ? 4u : 3u);
    EXPECT_EQ(events.front(), "show main");
    EXPECT_TRUE(events[1].starts_with("read ")) << events[1];
    if (c.applied) EXPECT_EQ(events[2], c.applied);
    EXPECT_EQ(events.back(), Reply(c.applied ? kOk : kFail));
  }
}

// Without the current settings there is nothing to lay the members over, so no apply call is made.
// This holds even for a request that names every playback member, and for one without "input".
TEST_F(RemoteProtocol, ASetRequestWhoseSettingsCannotBeReadChangesNothing) {
  panel.playbackReadable = panel.recordReadable = panel.asioReadable = false;
  const struct {
    const char* request;
    const char* read;
  } cases[] = {
      {R"({"api":"set_playback_status","input":{"rate":"96000","bit":"24","volume":75}})", "read playback"},
      {R"({"api":"set_record_status","input":{"resource":"Line In"}})", "read record"},
      {R"({"api":"set_asio_status","input":{"buffer_size":"7"}})", "read asio"},
      {R"({"api":"set_asio_status"})", "read asio"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Handle(c.request), (std::vector<std::string>{"show main", c.read, Reply(kFail)})) << c.request;
  }
}

// What the panel does not offer is refused there; the reply says so.
TEST_F(RemoteProtocol, ASetRequestThePanelRefusesIsAnsweredFail) {
  panel.offered = false;
  // The protocol passes on values such as 12345 Hz or 601 ms unchanged and leaves the choice to
  // the panel. The apply event therefore appears in each case, and only its result turns the reply
  // into "fail".
  const struct {
    const char *request, *read, *applied;
  } cases[] = {
      {R"({"api":"set_playback_status","input":{"rate":"12345"}})", "read playback", "apply playback 12345/16/50"},
      {R"({"api":"set_record_status","input":{"resource":"Mic"}})", "read record", "apply record 48000/24/100 Mic"},
      {R"({"api":"set_asio_status","input":{"buffer_size":"601"}})", "read asio", "apply asio 601/24"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Handle(c.request), (std::vector<std::string>{"show main", c.read, c.applied, Reply(kFail)}))
        << c.request;
  }
}

// A member named twice, at any depth, makes the text no request: which value
// counts is not left to the reader. Names are compared as decoded.
TEST_F(RemoteProtocol, AMemberNamedTwiceMakesTheTextNoRequest) {
  const char* repeated[] = {
      R"({"api":"set_playback_status","input":{"rate":"1","rate":"2"}})",
      R"({"api":"orvi","api":"orvi"})",
      R"({"api":"get_status","api":"set_asio_status"})",
      R"({"status":"ok","status":"ok"})",
      R"({"api":"set_misc_status","input":{"gpio":{"1":0,"1":1}}})",
      R"({"api":"orvi","x":[{"a":1,"a":1}]})",
      R"({"api":"orvi","\u0061pi":"orvi"})",
  };
  for (const char* text : repeated) {
    EXPECT_EQ(Handle(text), (std::vector<std::string>{Reply(kFail), "show cleared"})) << text;
  }
  // The same name in different objects is no repetition.
  EXPECT_EQ(Replies(R"({"api":"orvi","x":{"api":1},"y":[{"x":1},{"x":2}]})"), std::vector<std::string>{std::string(kOk)});
}

TEST_F(RemoteProtocol, MembersOfAnotherTypeFailTheParse) {
  // Rate, bit, buffer size and resource must be strings, and volume must be an integer. 50.0 is
  // refused despite its whole value, because it is written as a floating-point number, and "75" is
  // refused because it is a string.
  const char* cases[] = {
      R"({"api":"set_playback_status","input":{"rate":96000}})",
      R"({"api":"set_playback_status","input":{"bit":null}})",
      R"({"api":"set_playback_status","input":{"volume":"75"}})",
      R"({"api":"set_playback_status","input":{"volume":50.5}})",
      R"({"api":"set_playback_status","input":{"volume":50.0}})",
      R"({"api":"set_playback_status","input":{"volume":1e30}})",
      R"({"api":"set_playback_status","input":{"volume":true}})",
      R"({"api":"set_playback_status","input":{"volume":[75]}})",
      R"({"api":"set_playback_status","input":[{"volume":75}]})",
      R"({"api":"set_playback_status","input":"volume"})",
      R"({"api":"set_playback_status","input":null})",
      R"({"api":"set_record_status","input":{"resource":5}})",
      R"({"api":"set_record_status","input":{"resource":["Line In"]}})",
      R"({"api":"set_asio_status","input":{"buffer_size":7}})",
      R"({"api":"set_asio_status","input":{"bit":{"24":1}}})",
  };
  for (const char* request : cases) {
    SCOPED_TRACE(request);
    const std::vector<std::string> events = Handle(request);
    // Three events mean that the settings were read but nothing was applied: a wrong type stops
    // the request as a whole.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back(), Reply(kFail));
  }
}

// Digits are taken from the start of the string up to the first other character, so "96000abc"
// gives 96000 while " 96000", "+96000" and "-1" give 0. Values too large stop at 4294967295
// instead of wrapping: "4294967300" would otherwise become 4. Volumes are held to the signed
// 32-bit range, and 18446744073709551615 must end at the top, not turn into -1.
TEST_F(RemoteProtocol, NumbersAreReadAsTheProtocolWritesThem) {
  const struct {
    const char* input;
    const char* applied;
  } cases[] = {
      {R"("rate":"96000abc")", "96000/16/50"},
      {R"("rate":"abc")", "0/16/50"},
      {R"("rate":"")", "0/16/50"},
      {R"("rate":" 96000")", "0/16/50"},
      {R"("rate":"+96000")", "0/16/50"},
      {R"("rate":"-1")", "0/16/50"},
      {R"("rate":"0044100")", "44100/16/50"},
      {R"("rate":"4294967295")", "4294967295/16/50"},
      {R"("rate":"4294967296")", "4294967295/16/50"},
      {R"("bit":"429496729")", "44100/429496729/50"},
      {R"("bit":"4294967300")", "44100/4294967295/50"},
      {R"("bit":"99999999999999999999999999999999")", "44100/4294967295/50"},
      {R"("volume":2147483647)", "44100/16/2147483647"},
      {R"("volume":2147483648)", "44100/16/2147483647"},
      {R"("volume":-2147483648)", "44100/16/-2147483648"},
      {R"("volume":-2147483649)", "44100/16/-2147483648"},
      {R"("volume":-9223372036854775808)", "44100/16/-2147483648"},
      {R"("volume":18446744073709551615)", "44100/16/2147483647"},
      {R"("volume":-0)", "44100/16/0"},
  };
  for (const auto& c : cases) {
    // Each case supplies only the inside of "input", and the two braces close "input" and the
    // request. The members it leaves out show in the expected text as 44100, 16 and 50.
    const std::string request = R"({"api":"set_playback_status","input":{)" + std::string(c.input) + "}}";
    EXPECT_EQ(Handle(request), (std::vector<std::string>{"show main", "read playback",
                                                         "apply playback " + std::string(c.applied), Reply(kOk)}))
        << request;
  }
}

TEST_F(RemoteProtocol, AResourceKeepsItsFirstFifteenCharacters) {
  const struct {
    const char* resource;
    std::string kept;
  } cases[] = {
      {"SPDIF Rx", "SPDIF Rx"},
      {"123456789012345", "123456789012345"},
      {"1234567890123456", "123456789012345"},
      {"an input name of many more characters than fit", "an input name o"},
      {"Line\\u0000In", "Line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resource);
    panel.appliedRecords.clear();
    Handle(R"({"api":"set_record_status","input":{"resource":")" + std::string(c.resource) + "\"}}");
    ASSERT_EQ(panel.appliedRecords.size(), 1u);
    EXPECT_STREQ(panel.appliedRecords[0].resource, c.kept.c_str());
  }
  // Also when the panel's own text fills the field and the request keeps it.
  SetField(panel.record.resource, "0123456789abcdefXYZ");
  // The loop's last record is still in the list and would make the count below 2.
  panel.appliedRecords.clear();
  Handle(R"({"api":"set_record_status","input":{"volume":5}})");
  ASSERT_EQ(panel.appliedRecords.size(), 1u);
  EXPECT_STREQ(panel.appliedRecords[0].resource, "0123456789abcde");
}

TEST_F(RemoteProtocol, SetMiscChecksTheGpioLinesItHasAndAppliesNothing) {
  const struct {
    const char* input;
    bool ok;
  } cases[] = {
      {R"({"gpio":{"0":1,"2":0,"4":1,"5":0,"6":1}})", true},
      {R"({"gpio":{}})", true},
      {R"({})", true},
      {R"({"gpio":{"9":"high"}})", true},
      {R"({"gpio":{"7":[1],"255":null,"4294967296":"x"}})", true},
      {R"({"gpio":{"3":"high"}})", false},
      {R"({"gpio":{"6":1.0}})", false},
      {R"({"gpio":{"259":"high"}})", false},  // low 8 bits: line 3
      {R"({"gpio":{"abc":true}})", false},    // no digits: line 0
      {R"({"gpio":{"2x":1,"2y":null}})", false},
      {R"({"gpio":{"1":99999999999}})", true},
      {R"({"gpio":[0,1]})", false},
      {R"({"gpio":"0"})", false},
      {R"({"gpio":{"0":1},"rate":"1"})", false},
  };
  for (const auto& c : cases) {
    const std::string request = R"({"api":"set_misc_status","input":)" + std::string(c.input) + "}";
    EXPECT_EQ(Handle(request), (std::vector<std::string>{"show main", Reply(c.ok ? kOk : kFail)})) << request;
  }
  EXPECT_EQ(Replies(R"({"api":"set_misc_status","input":[]})"), std::vector<std::string>{std::string(kFail)});
  EXPECT_EQ(Replies(R"({"api":"set_misc_status","pad":1})"), std::vector<std::string>{std::string(kFail)});
  // The levels "get_status" reports stay what they are.
  Handle(R"({"api":"set_misc_status","input":{"gpio":{"0":1,"2":0,"4":1,"5":0}}})");
  // The levels asked for just before were the opposite of these, so a reply that followed the
  // request would differ in all four places.
  EXPECT_EQ(Replies(R"({"api":"get_status"})"),
            std::vector<std::string>{R"({"status":"ok","output":{"misc":{"gpio":{"0":0,"2":1,"4":0,"5":1}}},"error":"no"})"});
}

// --- Volume mapping -------------------------------------------------------

TEST(RemoteVolumeMapping, PercentFromLevelTruncatesAndStaysInsideTheRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The result is the level's share of the range, cut to a whole number: (-31.875 + 127.5) / 127.5
  // gives 75, and 60 / 72 gives 83. Levels outside the range, infinite ones included, go to the
  // nearer end. An empty or reversed range, a NaN anywhere or an infinite minimum gives 0.
  const struct {
    float level, minimum, maximum;
    int32_t percent;
  } cases[] = {
      {-31.875f, -127.5f, 0.0f, 75},  {-127.5f, -127.5f, 0.0f, 0},  {0.0f, -127.5f, 0.0f, 100},
      {-50.1f, -100.0f, 0.0f, 49},    {-0.5f, -100.0f, 0.0f, 99},   {-99.9f, -100.0f, 0.0f, 0},
      {-200.0f, -100.0f, 0.0f, 0},    {6.0f, -100.0f, 0.0f, 100},   {0.0f, -60.0f, 12.0f, 83},
      {-10.0f, -10.0f, -10.0f, 0},    {-5.0f, 0.0f, -10.0f, 0},     {nan, -100.0f, 0.0f, 0},
      {-50.0f, nan, 0.0f, 0},         {-50.0f, -100.0f, nan, 0},    {-50.0f, -inf, 0.0f, 0},
      {inf, -100.0f, 0.0f, 100},      {-inf, -100.0f, 0.0f, 0},     {1e30f, -1e38f, 1e38f, 50},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PercentFromLevel(c.level, c.minimum, c.maximum), c.percent)
        << c.level << " dB in " << c.minimum << ".." << c.maximum;
  }
}

TEST(RemoteVolumeMapping, LevelFromPercentGivesTheEndsOutsideOneTo99) {
  const struct {
    int32_t percent;
    float minimum, maximum, level;
  } cases[] = {
      {75, -127.5f, 0.0f, -31.875f},
      {50, -60.0f, 12.0f, -24.0f},
      {1, -100.0f, 0.0f, -99.0f},
      {99, -100.0f, 0.0f, -1.0f},
      {0, -127.5f, 0.0f, -127.5f},
      {-1, -127.5f, 0.0f, -127.5f},
      {std::numeric_limits<int32_t>::min(), -127.5f, 0.0f, -127.5f},
      {100, -127.5f, 0.0f, 0.0f},
      {101, -127.5f, 0.0f, 0.0f},
      {std::numeric_limits<int32_t>::max(), -60.0f, 12.0f, 12.0f},
      // Ranges whose product with the percentage overflows a float; the
      // second is the fuzz target's.
      {50, -3e38f, 3e38f, 0.0f},
      {99, -3e38f, 3e38f, 2.94e38f},
      {91, -1.7014120e38f, 6.598964e-18f, -1.5312708e37f},
  };
  for (const auto& c : cases) {
    // The comparison allows four units in the last place, since results such as -1.5312708e37 are
    // rounded on the way.
    EXPECT_FLOAT_EQ(LevelFromPercent(c.percent, c.minimum, c.maximum), c.level)
        << c.percent << "% of " << c.minimum << ".." << c.maximum;
  }
}

TEST(RemoteVolumeMapping, WholeStepsOfAHundredDecibelRangeReadBackAsWritten) {
  // With one decibel per percent every level is exact; elsewhere a level
  // rounded below the exact value reads back one less, as truncation gives.
  for (int32_t percent = 0; percent <= 100; ++percent) {
    // Reading truncates, so a level that came out even slightly too low would return one percent
    // less. All 101 values must survive the round trip over this range, both ends included.
    EXPECT_EQ(PercentFromLevel(LevelFromPercent(percent, -100.0f, 0.0f), -100.0f, 0.0f), percent);
  }
}

}  // namespace
}  // namespace orvi::remote
