// orviremote, the program, against a fake panel on loopback that answers as
// the panel does, from a new socket (a new port) for every reply: the request
// each command line sends, what it prints, its exit codes; waiting for the
// discovery notification; the soak run's verdicts on panels that misbehave;
// the round-trip benchmark beside an echo.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tests/tools/fake_remote_panel.h"
#include "tests/tools/program_run.h"
#include "tools/remote/bench.h"
#include "tools/remote/soak.h"

namespace {

using namespace orvi::test;
using namespace std::chrono_literals;
namespace json = boost::json;

const std::string kProgram = ORVIREMOTE_PATH;

ProgramResult Remote(const FakeRemotePanel& panel, std::vector<std::string> args) {
  args.insert(args.begin(), {"--port", std::to_string(panel.port())});
  return RunProgram(kProgram, args);
}

// The lines as orviremote prints replies: one each, with a line feed.
std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) (text += line) += '\n';
  return text;
}

// A panel that answers every datagram with `replies`, whatever it was.
FakeRemotePanel::Answer Always(std::vector<std::string> replies) {
  // The replies are captured by copy, because the panel calls the answer long after this function
  // has returned.
  return [replies](const std::string&) { return std::vector<Reply>(replies.begin(), replies.end()); };
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search goes on one character after each find, so overlapping finds would count separately.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each row runs one command against the fake's normal answers and checks both ends: the exact
// bytes the panel received and the exact text printed.
TEST(OrviRemoteRequest, EachCommandSendsItsRequestAndPrintsTheReplies) {
  // What the rows hold about the requests: rate, bit and buffer_size travel as JSON strings,
  // volume and the gpio values as numbers. Members keep a fixed order, rate, bit, volume,
  // resource, with buffer_size ahead of bit for ASIO; only the gpio lines follow the command line.
  // Options not given are left out, and with none given there is no "input" at all. raw sends its
  // text byte for byte, with its odd spacing.
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string sent;
    std::string out;
  } kCases[] = {
      {"get_status", {"get_status"}, R"({"api":"get_status"})", Lines({kStatus})},
      {"get_data", {"get_data"}, R"({"api":"get_data"})", Lines({kData})},
      {"get_playing_status: both replies, playback first",
       {"get_playing_status"},
       R"({"api":"get_playing_status"})",
       Lines({kPlaybackStream, kAsioStream})},
      {"vol_up: the reply 0.8 s later is within the default time-out", {"vol_up"}, R"({"api":"vol_up"})",
       Lines({kVolume})},
      {"vol_down", {"vol_down"}, R"({"api":"vol_down"})", Lines({kVolume})},
      {"orvi", {"orvi"}, R"({"api":"orvi"})", Lines({kOk})},
      {"global options after the command", {"orvi", "--timeout", "2000", "--host", "127.0.0.1"}, R"({"api":"orvi"})",
       Lines({kOk})},
      {"set_playback_status, no options: no input", {"set_playback_status"}, R"({"api":"set_playback_status"})",
       Lines({kOk})},
      {"set_playback_status: members in the panel's order, whatever the command line's",
       {"set_playback_status", "--volume", "75", "--bit", "24", "--rate", "96000"},
       R"({"api":"set_playback_status","input":{"rate":"96000","bit":"24","volume":75}})",
       Lines({kOk})},
      {"set_playback_status: volume 0 is sent (it mutes)",
       {"set_playback_status", "--volume", "0"},
       R"({"api":"set_playback_status","input":{"volume":0}})",
       Lines({kOk})},
      {"set_playback_status: the largest rate",
       {"set_playback_status", "--rate", "4294967295"},
       R"({"api":"set_playback_status","input":{"rate":"4294967295"}})",
       Lines({kOk})},
      {"set_record_status: only the members given",
       {"set_record_status", "--resource", "SPDIF Rx", "--rate", "48000"},
       R"({"api":"set_record_status","input":{"rate":"48000","resource":"SPDIF Rx"}})",
       Lines({kOk})},
      {"set_record_status: all four",
       {"set_record_status", "--resource", "Line In", "--volume", "100", "--bit", "16", "--rate", "44100"},
       R"({"api":"set_record_status","input":{"rate":"44100","bit":"16","volume":100,"resource":"Line In"}})",
       Lines({kOk})},
      {"set_asio_status: buffer size first",
       {"set_asio_status", "--bit", "24", "--buffer-size", "7"},
       R"({"api":"set_asio_status","input":{"buffer_size":"7","bit":"24"}})",
       Lines({kOk})},
      {"set_misc_status: lines in the order given",
       {"set_misc_status", "--gpio", "5=0", "--gpio", "0=1", "--gpio", "2=-1"},
       R"({"api":"set_misc_status","input":{"gpio":{"5":0,"0":1,"2":-1}}})",
       Lines({kOk})},
      {"set_misc_status, no lines", {"set_misc_status"}, R"({"api":"set_misc_status"})", Lines({kOk})},
      {"raw: the text as it is", {"raw", R"({"x":[1], "api" : "get_data"})"}, R"({"x":[1], "api" : "get_data"})",
       Lines({kData})},
      {"raw --replies 2",
       {"raw", "--replies", "2", R"({"api":"get_playing_status"})"},
       R"({"api":"get_playing_status"})",
       Lines({kPlaybackStream, kAsioStream})},
      {"raw --no-reply", {"raw", "--no-reply", R"({"status":"ok"})"}, R"({"status":"ok"})", ""},
      {"raw of nothing: an empty datagram, answered by one zero byte", {"raw", ""}, "", Lines({"\\x00"})},
      {"probe", {"probe"}, "", Lines({"\\x00"})},
      {"ack ok: no reply is waited for", {"ack", "ok"}, R"({"status":"ok"})", ""},
      {"ack fail", {"ack", "fail"}, R"({"status":"fail"})", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    // A new panel for each row, so that what it received comes from this row alone.
    FakeRemotePanel panel;
    const ProgramResult result = Remote(panel, c.args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    // ack and raw --no-reply end without waiting for the panel, so the datagram may still be on
    // its way when the program has exited.
    panel.Settle();
    // Comparing the whole list also holds that one datagram was sent and nothing repeated.
    EXPECT_EQ(panel.Received(), std::vector<std::string>{c.sent});
  }
}

// Here the panel's answer is scripted and the request does not matter. The replies are printed in
// every row, whatever the exit code: a reply found wrong must still be there for the user to see.
TEST(OrviRemoteExit, TheRepliesDecideTheExitCode) {
  // An answer passes when it is a JSON object whose "status" is the string ok; "OK" in capitals is
  // neither ok nor fail. Where two replies are due, one that fails is enough for exit code 1. A
  // probe wants exactly one zero byte, and so turns down even a good JSON answer. Zero bytes are
  // built with std::string(n, '\0'), because a plain literal would end at the first of them.
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> replies;
    int exitCode;
    std::string out;
    std::string err;  // a part of standard error
  } kCases[] = {
      {"ok", {"orvi"}, {std::string(kOk)}, 0, Lines({kOk}), ""},
      {"fail", {"set_asio_status", "--bit", "24"}, {std::string(kFail)}, 1, Lines({kFail}), "answered \"fail\""},
      {"not JSON", {"get_status"}, {"<html>"}, 1, Lines({"<html>"}), "not JSON"},
      {"a JSON array", {"get_status"}, {R"(["ok"])"}, 1, Lines({R"(["ok"])"}), "not a JSON object"},
      {"no status", {"get_status"}, {R"({"output":{},"error":"no"})"}, 1, Lines({R"({"output":{},"error":"no"})"}),
       "no \"status\""},
      {"status not a string", {"get_data"}, {R"({"status":true})"}, 1, Lines({R"({"status":true})"}), "no \"status\""},
      {"status another word", {"get_data"}, {R"({"status":"OK"})"}, 1, Lines({R"({"status":"OK"})"}), "neither"},
      {"the second of two says fail, both printed",
       {"get_playing_status"},
       {std::string(kPlaybackStream), std::string(kFail)},
       1,
       Lines({kPlaybackStream, kFail}),
       "answered \"fail\""},
      {"a probe answered with JSON", {"probe"}, {std::string(kOk)}, 1, Lines({kOk}), "not one zero byte"},
      {"a probe answered with two zero bytes", {"probe"}, {std::string(2, '\0')}, 1, Lines({"\\x00\\x00"}),
       "not one zero byte"},
      {"raw: a zero byte is a good answer", {"raw", "?"}, {std::string(1, '\0')}, 0, Lines({"\\x00"}), ""},
      {"raw: control bytes are escaped", {"raw", "?"}, {"a\tb\xff"}, 1, Lines({"a\\x09b\\xff"}), "not JSON"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    FakeRemotePanel panel(Always(c.replies));
    const ProgramResult result = Remote(panel, c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.out, c.out);
    // Rows with an empty text pass here whatever standard error holds, since an empty string is
    // found at position 0.
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
}

// The command line is checked as a whole before a socket is used: even where the command itself is
// valid and only one option is wrong, the panel must hear nothing.
TEST(OrviRemoteUsage, AWrongCommandLineExits2AndSendsNothing) {
  // Many rows stand just past a limit: port 65536 after 65535, a time-out of 600001 ms after ten
  // minutes, volume 101 after 100, and rate 4294967296, which is 2^32 and one more than 32 bits
  // hold. The host has to be four full numbers, so 127.1 is refused although the system's own
  // address parser may take it.
  const struct {
    const char* label;
    std::vector<std::string> args;
  } kCases[] = {
      {"no command", {}},
      {"unknown command", {"get_everything"}},
      {"two commands", {"orvi", "get_status"}},
      {"unknown option", {"get_status", "--verbose"}},
      {"option of another command", {"get_status", "--rate", "48000"}},
      {"--port without its value", {"get_status", "--port"}},
      {"--port 0", {"--port", "0", "get_status"}},
      {"--port 65536", {"--port", "65536", "get_status"}},
      {"--port not a number", {"--port", "http", "get_status"}},
      {"--timeout 0", {"--timeout", "0", "get_status"}},
      {"--timeout over ten minutes", {"--timeout", "600001", "get_status"}},
      {"--host with an octet over 255", {"--host", "127.0.0.256", "get_status"}},
      {"--host a name", {"--host", "localhost", "get_status"}},
      {"--host short form", {"--host", "127.1", "get_status"}},
      {"--volume 101", {"set_playback_status", "--volume", "101"}},
      {"--volume -1", {"set_playback_status", "--volume", "-1"}},
      {"--bit 20", {"set_playback_status", "--bit", "20"}},
      {"--rate 0", {"set_record_status", "--rate", "0"}},
      {"--rate over 32 bits", {"set_record_status", "--rate", "4294967296"}},
      {"--rate with a unit", {"set_record_status", "--rate", "48kHz"}},
      {"--resource unknown", {"set_record_status", "--resource", "Mic"}},
      {"--buffer-size 601", {"set_asio_status", "--buffer-size", "601"}},
      {"--gpio line 7", {"set_misc_status", "--gpio", "7=1"}},
      {"--gpio without a value", {"set_misc_status", "--gpio", "3"}},
      {"--gpio value not a number", {"set_misc_status", "--gpio", "3=on"}},
      {"raw without its text", {"raw"}},
      {"raw --no-reply with --replies", {"raw", "--no-reply", "--replies", "2", "{}"}},
      {"ack of another word", {"ack", "maybe"}},
      {"soak without --count", {"soak"}},
      {"soak --seed not a number", {"soak", "--count", "5", "--seed", "x"}},
      {"listen --count 0", {"listen", "--count", "0"}},
      {"bench --count 0", {"bench", "--count", "0"}},
      {"bench --echo-port 70000", {"bench", "--count", "5", "--echo-port", "70000"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    FakeRemotePanel panel;
    const ProgramResult result = Remote(panel, c.args);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err, "");
    EXPECT_EQ(result.out, "");
    // A datagram sent by mistake gets time to arrive before the list is found empty.
    panel.Settle();
    EXPECT_TRUE(panel.Received().empty());
  }
}

// A missing reply has an exit code of its own, apart from a bad one. In the raw row the single
// reply says fail, which would give 1 by itself, but the second never comes and 3 wins. Replies
// that did arrive are printed all the same.
TEST(OrviRemoteTimeout, AMissingReplyExits3NamingIt) {
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::string> replies;
    std::string out;
    std::string err;
  } kCases[] = {
      {"no reply", {"get_status"}, {}, "", "no reply to get_status from 127.0.0.1:"},
      {"get_playing_status without its second",
       {"get_playing_status"},
       {std::string(kPlaybackStream)},
       Lines({kPlaybackStream}),
       "no second reply (the ASIO stream's) to get_playing_status"},
      {"raw, one of two", {"raw", "--replies", "2", "{}"}, {std::string(kFail)}, Lines({kFail}), "no reply 2 of 2"},
      {"probe", {"probe"}, {}, "", "no reply to the probe"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    FakeRemotePanel panel(Always(c.replies));
    // The time-out is cut to 300 ms so that the rows, each of which waits it out, end soon. It
    // goes before the command; the requests test has it after.
    std::vector<std::string> args{"--timeout", "300"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult result = Remote(panel, args);
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("within 300 ms"), std::string::npos) << result.err;
    // The program must really have waited, not given up at once. There is no upper bound, as a
    // busy machine may take longer.
    EXPECT_GE(result.elapsed, 300ms);
  }
}

// A reply is taken from the panel's address on any port (the panel answers
// from a new socket each time), and from nowhere else.
TEST(OrviRemoteReplies, OnlyThePanelsAddressIsHeard) {
  FakeRemotePanel panel([](const std::string&) {
    // The stray reply goes first and says fail. A client that took it would print it and exit with
    // 1, so the ok below shows that it was passed over and the wait went on.
    return std::vector<Reply>{Reply(kFail, kLoopback2), Reply(kOk, kLoopback)};
  });
  const ProgramResult result = Remote(panel, {"orvi"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, Lines({kOk}));
}

TEST(OrviRemoteListen, PrintsEachNotificationWithTheAddressItWasSentTo) {
  const uint16_t port = FreeUdpPort();
  // The listener has to be running while the datagrams are sent, which RunProgram could not do, as
  // it returns only after the end.
  RunningProgram listen(kProgram, {"listen", "--port", std::to_string(port), "--count", "2", "--timeout", "10000"});
  // A datagram sent to a port nobody has bound yet is lost, so nothing is sent until the program
  // says that it is waiting.
  ASSERT_TRUE(listen.WaitForError("waiting on UDP port " + std::to_string(port), 10s));
  // Fourteen letters and a zero byte that belongs to the message. The length is given because the
  // string would otherwise stop before the zero.
  const std::string notification("TarnexNotifyBC\0", 15);
  // Near misses first: each is reported and passed over.
  SendDatagram(kLoopback, kLoopback, port, "TarnexNotifyBC");
  // The three near misses are one byte short, one byte long, and right in length but in small
  // letters. None of them counts towards the two awaited, or the program would end before the real
  // ones.
  SendDatagram(kLoopback, kLoopback, port, notification + "x");
  SendDatagram(kLoopback, kLoopback, port, std::string("tarnexnotifybc\0", 15));
  const uint16_t first = SendDatagram(kLoopback, kLoopback, port, notification);
  // The second goes to another loopback address, so the listener has to take datagrams for any
  // local address and report which one was used.
  const uint16_t second = SendDatagram(kLoopback, kLoopback2, port, notification);
  const ProgramResult result = listen.Finish(10s);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "notify from 127.0.0.1:" + std::to_string(first) + " to 127.0.0.1\n" +
                            "notify from 127.0.0.1:" + std::to_string(second) + " to 127.0.0.2\n");
  EXPECT_EQ(Count(result.err, "ignored"), 3u) << result.err;
}

// Without --count one notification is awaited, hence "0 of 1" in the message.
TEST(OrviRemoteListen, NoNotificationExits3) {
  const ProgramResult result =
      RunProgram(kProgram, {"listen", "--port", std::to_string(FreeUdpPort()), "--timeout", "200"});
  EXPECT_EQ(result.exitCode, 3) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("0 of 1 notifications came within 200 ms"), std::string::npos) << result.err;
}

TEST(OrviRemoteListen, APortInUseExits4) {
  const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(kLoopback);
  // The port in sa is still 0, so the system picks a free one and getsockname then tells which.
  // The socket stays open until the program has ended, or the port would be free again.
  ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
  socklen_t length = sizeof sa;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &length);
  const ProgramResult result =
      RunProgram(kProgram, {"listen", "--port", std::to_string(ntohs(sa.sin_port)), "--timeout", "200"});
  ::close(holder);
  // A port that cannot be bound is told apart from a wait in vain, which gives 3.
  EXPECT_EQ(result.exitCode, 4) << result.err;
  EXPECT_NE(result.err.find("bind"), std::string::npos) << result.err;
}

// The summary's line for one kind: its name, datagrams sent, replies taken.
void ExpectSummaryLine(const std::string& out, std::string_view kind, int sent, int replies) {
  // The name must start a line and the second number must end it. Otherwise "orvi" could match
  // inside a longer name, or 3 replies match the start of 30. The name goes into the pattern as it
  // is.
  const std::regex line("(^|\n)" + std::string(kind) + " +" + std::to_string(sent) + " +" + std::to_string(replies) +
                        "\n");
  EXPECT_TRUE(std::regex_search(out, line)) << kind << " " << sent << " " << replies << " in\n" << out;
}

TEST(OrviRemoteSoak, APanelThatKeepsToTheProtocolPasses) {
  const auto& kinds = orvi::controller::SoakKinds();
  const int rounds = 3;
  FakeRemotePanel panel;
  // The count is in datagrams, so three full rounds are three times the number of kinds. The seed
  // is fixed to keep the run the same each time.
  const ProgramResult result = Remote(panel, {"soak", "--count", std::to_string(rounds * kinds.size()), "--seed", "7"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("final orvi answered " + std::string(kOk)), std::string::npos) << result.out;
  // Every kind in every round; the fake answers everything it may.
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    using orvi::controller::Expect;
    // For 3 rounds that is 6 replies for get_playing_status, which is answered twice, 0 for what
    // the panel must not answer, and 3 for the rest.
    const int replies = kind.expect == Expect::kPlaying ? 2 * rounds
                        : kind.expect == Expect::kNothing ? 0
                                                           : rounds;
    ExpectSummaryLine(result.out, kind.name, rounds, replies);
  }
  panel.Settle();
  const std::vector<std::string> received = panel.Received();
  // 992 bytes is the longest datagram the fake takes, and this one is a valid orvi request of that
  // length.
  const auto full = [](const std::string& p) { return p.size() == 992 && p.starts_with(R"({"api":"orvi")"); };
  EXPECT_EQ(std::count_if(received.begin(), received.end(), full), rounds);
  // One datagram a round is a single byte over the limit. The fake keeps the sizes of what it
  // dropped: 993 three times.
  EXPECT_EQ(panel.Dropped(), std::vector<size_t>(rounds, 993));
  ASSERT_FALSE(received.empty());
  // The run closes with a plain orvi, to show that the panel still answers after all it was sent;
  // its reply is the one quoted in the output above.
  EXPECT_EQ(received.back(), R"({"api":"orvi"})");
}

// Wraps the panel's answers with one fault.
FakeRemotePanel::Answer Faulty(std::function<std::vector<Reply>(const std::string&, std::vector<Reply>)> fault) {
  // The fault gets the request together with the proper replies, so each fault changes only what
  // it is about and passes the rest on.
  return [fault](const std::string& payload) { return fault(payload, PanelAnswer(payload)); };
}

bool Contains(const std::string& payload, std::string_view part) { return payload.find(part) != std::string::npos; }

// Each row breaks one rule of the protocol. A reply that is missing gives exit code 3; one that is
// wrong, doubled or not due gives 1. The error must name the kind or show the reply, so that the
// fault can be traced.
TEST(OrviRemoteSoak, APanelThatMisbehavesIsCaught) {
  using Replies = std::vector<Reply>;
  const struct {
    const char* label;
    std::function<Replies(const std::string&, Replies)> fault;
    int exitCode;
    std::string err;
  } kCases[] = {
      {"never answers get_data",
       [](const std::string& p, Replies r) { return p == R"({"api":"get_data"})" ? Replies{} : r; }, 3,
       "(get_data): no reply within 300 ms"},
      {"answers acknowledgements",
       [](const std::string& p, Replies r) { return Contains(p, R"({"status":"ok")") ? Replies{kFail} : r; }, 1,
       "unexpected reply"},
      {"answers get_status twice",
       [](const std::string& p, Replies r) { return p == R"({"api":"get_status"})" ? Replies{kStatus, kStatus} : r; },
       1, "unexpected reply"},
      {"stops answering after deeply nested arrays",
       [stopped = std::make_shared<bool>(false)](const std::string& p, Replies r) {
         // Once nested input has been seen, the panel stays silent for good, like one that has
         // crashed. The flag sits behind a shared pointer because std::function may copy the
         // lambda, and all copies must see the same state.
         if (Contains(p, "[[[[[[[[") || Contains(p, R"({"a":{"a":{"a":)")) *stopped = true;
         return *stopped ? Replies{} : r;
       },
       3, "no reply to the orvi and probe sent after datagrams"},
      {"sends the get_playing_status replies the other way round",
       [](const std::string&, Replies r) {
         // Only get_playing_status has two replies, so the size alone tells which answer to turn
         // round.
         if (r.size() == 2) std::swap(r[0], r[1]);
         return r;
       },
       1, "(get_playing_status): answered"},
      {"answers a probe with two zero bytes",
       [](const std::string& p, Replies r) { return p.empty() || p[0] == '\0' ? Replies{std::string_view("\0\0", 2)} : r; },
       1, "answered \\x00\\x00"},
      {"drops a datagram of exactly 992 bytes",
       [](const std::string& p, Replies r) { return p.size() == 992 ? Replies{} : r; }, 3,
       "(full_992): no reply within 300 ms"},
      {"answers a request it cannot parse with ok",
       [](const std::string& p, Replies r) { return Contains(p, "\"soak\":0") ? Replies{kOk} : r; }, 1,
       "unexpected reply {\"status\":\"ok\""},
  };
  // Two rounds, so that each fault's own kind of request comes up and others follow it.
  const size_t twoRounds = 2 * orvi::controller::SoakKinds().size();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    FakeRemotePanel panel(Faulty(c.fault));
    // The short time-out bounds the rows with missing replies, and the 300 ms in their expected
    // messages come from here.
    const ProgramResult result =
        Remote(panel, {"--timeout", "300", "soak", "--count", std::to_string(twoRounds), "--seed", "3"});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    // The closing line belongs to a run that passed; a failed one must not print it.
    EXPECT_EQ(result.out.find("final orvi answered"), std::string::npos) << result.out;
  }
}

// Each request is timed twice, against the panel and against an echo that sends the same bytes
// straight back. The echo shows what the sockets alone cost.
TEST(OrviRemoteBench, MeasuresThePanelBesideTheEcho) {
  FakeRemotePanel panel;
  UdpEcho echo;
  const int count = 25;
  const ProgramResult result =
      Remote(panel, {"bench", "--count", std::to_string(count), "--echo-port", std::to_string(echo.port()), "--json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  json::error_code ec;
  // The whole of standard output is parsed, so with --json nothing else may be printed there.
  const json::value results = json::parse(result.out, ec);
  ASSERT_FALSE(ec) << result.out;
  const json::array& series = results.at("series").as_array();
  const char* const kNames[] = {"orvi", "echo orvi", "get_status", "echo get_status"};
  // Asserted, not expected, because the loop uses the same index for both lists.
  ASSERT_EQ(series.size(), std::size(kNames));
  for (size_t i = 0; i < series.size(); ++i) {
    SCOPED_TRACE(kNames[i]);
    const json::object& s = series[i].as_object();
    EXPECT_EQ(s.at("name").as_string(), kNames[i]);
    EXPECT_EQ(s.at("count").to_number<int>(), count);
    // No fixed times are expected, as they depend on the machine. What must hold everywhere is the
    // order: above 0, then p50, p99 and the maximum, none smaller than the one before.
    const double p50 = s.at("p50_us").to_number<double>();
    const double p99 = s.at("p99_us").to_number<double>();
    EXPECT_GT(p50, 0);
    EXPECT_LE(p50, p99);
    EXPECT_LE(p99, s.at("max_us").to_number<double>());
    EXPECT_GT(s.at("rate").to_number<double>(), 0);
  }
  // The echo series carry the requests' own payloads.
  EXPECT_EQ(series[0].at("bytes"), series[1].at("bytes"));
  EXPECT_EQ(series[2].at("bytes"), series[3].at("bytes"));
  const json::array& ratios = results.at("panel_over_echo").as_array();
  ASSERT_EQ(ratios.size(), 2u);
  EXPECT_EQ(ratios[0].at("request").as_string(), "orvi");
  EXPECT_EQ(ratios[1].at("request").as_string(), "get_status");
  // The warm-up round trips do go over the wire but are left out of the reported count, so both
  // servers see more than 25 a series.
  const uint64_t perSeries = count + orvi::controller::kBenchWarmUp;
  // Two of the four series go to the echo.
  EXPECT_EQ(echo.echoed(), 2 * perSeries);
  panel.Settle();
  std::vector<std::string> expected;
  // The panel gets the two requests in turn, not one series after the other, so a slow spell on
  // the machine touches both alike.
  for (uint64_t i = 0; i < perSeries; ++i) expected.insert(expected.end(), {R"({"api":"orvi"})", R"({"api":"get_status"})"});
  EXPECT_EQ(panel.Received(), expected);

  // The same as tables.
  const ProgramResult table =
      Remote(panel, {"bench", "--count", "5", "--echo-port", std::to_string(echo.port())});
  EXPECT_EQ(table.exitCode, 0) << table.err;
  // 20 is the length of {"api":"get_status"} in bytes, 5 the count asked for without the warm-up.
  EXPECT_NE(table.out.find("| echo get_status | 20 | 5 |"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("| panel / echo | per second | p50 | p99 |"), std::string::npos) << table.out;
}

TEST(OrviRemoteBench, ASilentEchoExits3) {
  FakeRemotePanel panel;
  // Nothing listens on the echo's port while the panel answers as usual, so the time-out must be
  // put down to the echo, by name.
  const ProgramResult result = Remote(
      panel, {"--timeout", "200", "bench", "--count", "3", "--echo-port", std::to_string(FreeUdpPort())});
  EXPECT_EQ(result.exitCode, 3) << result.err;
  EXPECT_NE(result.err.find("echo orvi: no reply"), std::string::npos) << result.err;
}

}  // namespace
