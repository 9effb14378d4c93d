// orviremote: the remote controller of the control panel's remote-control
// service, for the command line. One subcommand per request the panel takes,
// the probe, acknowledgements, raw texts, waiting for the discovery
// notification, a soak run and a round-trip benchmark (docs/remote-control.md).
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/remote/bench.h"
#include "tools/remote/exit_codes.h"
#include "tools/remote/listen.h"
#include "tools/remote/remote_client.h"
#include "tools/remote/soak.h"

namespace {

using namespace orvi::controller;
using std::chrono::milliseconds;

constexpr char kFooter[] =
    "Each reply is printed on a line of its own; bytes outside printable ASCII as \\xNN\n"
    "(the probe's reply is \\x00).\n"
    "Exit codes: 0 every reply said \"ok\"; 1 a reply said \"fail\" or was no JSON object with a\n"
    "\"status\" (or a soak or bench reply was wrong); 2 usage error; 3 no reply (or notification)\n"
    "within the time-out; 4 a socket call failed here.";

// How long `listen` waits when --timeout is not given: long enough to walk to
// the panel and press its notify button.
constexpr milliseconds kListenTimeout{30000};

// A whole decimal integer, sign allowed for `value`.
template <typename T>
bool Whole(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "N=V": GPIO line N (0..6) gets the integer V.
std::optional<GpioSetting> ParseGpio(std::string_view text) {
  const size_t eq = text.find('=');
  uint32_t line = 0;
  int32_t value = 0;
  if (eq == std::string_view::npos || !Whole(text.substr(0, eq), line) || line > 6) return std::nullopt;
  if (!Whole(text.substr(eq + 1), value)) return std::nullopt;
  return GpioSetting{line, value};
}

const CLI::Validator kGpioValidator(
    [](std::string& text) {
      return ParseGpio(text) ? std::string() : "expected LINE=VALUE with LINE 0..6 and an integer VALUE: " + text;
    },
    "LINE=VALUE");

const CLI::Validator kIpv4Validator(
    [](std::string& text) { return ParseIpv4(text) ? std::string() : "not a dotted IPv4 address: " + text; },
    "A.B.C.D");

const CLI::IsMember kBitDepths(std::vector<uint32_t>{16, 24, 32});

// One request and the replies it waits for.
struct Exchange {
  std::string request;             // the payload
  std::vector<std::string> names;  // one per reply, for messages: "reply to get_status"
  bool probe = false;              // replies must be one zero byte
  bool zeroByteIsOk = false;       // a raw text: a probe's reply is a good answer too
};

int Run(const Endpoint& panel, milliseconds timeout, const Exchange& exchange) {
  RemoteClient client(panel);
  if (exchange.request.size() > kMaxPayload) {
    std::fprintf(stderr, "orviremote: sending %zu bytes; the panel drops datagrams longer than %zu bytes\n",
                 exchange.request.size(), kMaxPayload);
  }
  client.Send(exchange.request);
  int code = kExitOk;
  for (const std::string& name : exchange.names) {
    const auto reply = client.AwaitReply(timeout);
    if (!reply) {
      std::fprintf(stderr, "orviremote: no %s from %s within %lld ms\n", name.c_str(),
                   FormatEndpoint(panel).c_str(), static_cast<long long>(timeout.count()));
      return kExitNoReply;
    }
    std::printf("%s\n", Printable(*reply).c_str());
    std::fflush(stdout);
    if (exchange.probe || (exchange.zeroByteIsOk && *reply == kProbeReply)) {
      if (*reply != kProbeReply) {
        std::fprintf(stderr, "orviremote: %s is not one zero byte\n", name.c_str());
        code = kExitFailed;
      }
      continue;
    }
    const Judgement judgement = JudgeReply(*reply);
    if (judgement.verdict == Verdict::kFail) {
      std::fprintf(stderr, "orviremote: the panel answered \"fail\" (%s)\n", name.c_str());
      code = kExitFailed;
    } else if (judgement.verdict == Verdict::kMalformed) {
      std::fprintf(stderr, "orviremote: %s: %s\n", name.c_str(), judgement.problem.c_str());
      code = kExitFailed;
    }
  }
  return code;
}

Exchange Request(const std::string& api, std::string text) {
  if (api == "get_playing_status") {
    return {std::move(text),
            {"first reply (the playback stream's) to get_playing_status",
             "second reply (the ASIO stream's) to get_playing_status"}};
  }
  return {std::move(text), {"reply to " + api}};
}

template <typename T>
CLI::Option* Optional(CLI::App* app, const std::string& name, std::optional<T>& value, const std::string& help) {
  return app->add_option_function<T>(name, [&value](const T& v) { value = v; }, help);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Remote controller of the Orvi control panel's remote-control service (UDP/JSON).", "orviremote"};
  app.footer(kFooter);
  // Global options may also follow the subcommand.
  app.fallthrough();
  // At most one; none is reported below, after CLI11 has named any stray word.
  app.require_subcommand(0, 1);

  std::string host = "127.0.0.1";
  int port = kServicePort;
  int timeoutMs = 3000;
  app.add_option("--host", host, "the panel's IPv4 address")->check(kIpv4Validator)->capture_default_str();
  app.add_option("--port", port, "the panel's UDP service port; for listen, the port to bind")
      ->check(CLI::Range(1, 65535))
      ->capture_default_str();
  CLI::Option* timeoutOption =
      app.add_option("--timeout", timeoutMs, "milliseconds to wait for each reply (listen: for all, default 30000)")
          ->check(CLI::Range(1, 600000))
          ->capture_default_str();

  // Requests that are their name alone.
  static const std::pair<const char*, const char*> kPlain[] = {
      {"get_status", "playback, record and ASIO settings and the GPIO lines"},
      {"get_data", "the formats, inputs and ASIO buffer lengths the panel offers"},
      {"get_playing_status", "the playback stream and the ASIO stream: two replies, one line each"},
      {"vol_up", "press the device's volume-up key (the reply comes about 0.8 s later)"},
      {"vol_down", "press the device's volume-down key (the reply comes about 0.8 s later)"},
      {"orvi", "hello: the panel answers \"ok\" and changes nothing"},
  };
  std::vector<std::pair<CLI::App*, std::string>> plain;
  for (const auto& [api, help] : kPlain) plain.emplace_back(app.add_subcommand(api, help), api);

  // The format and volume options the playback and recording requests share.
  const auto formatOptions = [](CLI::App* command, PlaybackSettings& settings) {
    Optional(command, "--rate", settings.rate, "sample rate in Hz")->check(CLI::Range(1u, 4294967295u));
    Optional(command, "--bit", settings.bits, "bits per sample")->check(kBitDepths);
    Optional(command, "--volume", settings.volume, "percent of the volume range; 0 also mutes")
        ->check(CLI::Range(0, 100));
  };
  PlaybackSettings playback;
  CLI::App* setPlayback = app.add_subcommand("set_playback_status", "set the playback format and volume");
  formatOptions(setPlayback, playback);

  RecordSettings record;
  CLI::App* setRecord = app.add_subcommand("set_record_status", "set the recording input, format and volume");
  formatOptions(setRecord, record);
  Optional(setRecord, "--resource", record.resource, "the recording input")
      ->check(CLI::IsMember({"Line In", "SPDIF Rx"}));

  AsioSettings asio;
  CLI::App* setAsio = app.add_subcommand("set_asio_status", "set the ASIO driver's buffer length and bit depth");
  Optional(setAsio, "--buffer-size", asio.bufferMs, "buffer length in ms")->check(CLI::Range(1u, 600u));
  Optional(setAsio, "--bit", asio.bits, "bits per sample")->check(kBitDepths);

  std::vector<std::string> gpioTexts;
  CLI::App* setMisc = app.add_subcommand("set_misc_status", "GPIO values (the panel accepts and ignores them)");
  setMisc->add_option("--gpio", gpioTexts, "line LINE (0..6) to VALUE; may be repeated")->check(kGpioValidator);

  std::string rawText;
  int rawReplies = 1;
  CLI::App* raw = app.add_subcommand("raw", "send a text as it is and wait for its replies");
  raw->add_option("text", rawText, "the datagram's payload (\"\" sends an empty datagram)")->required();
  CLI::Option* repliesOption =
      raw->add_option("--replies", rawReplies, "replies to wait for")->check(CLI::Range(0, 1000))->capture_default_str();
  bool noReply = false;
  raw->add_flag("--no-reply", noReply, "only send")->excludes(repliesOption);

  CLI::App* probe = app.add_subcommand("probe", "send an empty datagram; the panel answers one zero byte");

  std::string ackWord;
  CLI::App* ack = app.add_subcommand("ack", "send an acknowledgement (no reply comes)");
  ack->add_option("word", ackWord, "ok or fail")->required()->check(CLI::IsMember({"ok", "fail"}));

  uint64_t listenCount = 1;
  CLI::App* listen = app.add_subcommand("listen", "wait for the panel's discovery notification at --port");
  listen->add_option("--count", listenCount, "notifications to wait for")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1000000}))
      ->capture_default_str();

  SoakOptions soakOptions;
  CLI::App* soak = app.add_subcommand("soak", "send many datagrams of every kind, good and bad; check each answer");
  soak->add_option("--count", soakOptions.count, "datagrams to send")
      ->required()
      ->check(CLI::Range(uint64_t{1}, uint64_t{1000000000}));
  CLI::Option* seedOption = soak->add_option("--seed", soakOptions.seed, "seed of the order and contents (default: random)");

  BenchOptions benchOptions;
  CLI::App* bench = app.add_subcommand("bench", "round trips of orvi and get_status, beside a bare UDP echo");
  bench->add_option("--count", benchOptions.count, "timed round trips per series")
      ->required()
      ->check(CLI::Range(uint64_t{1}, uint64_t{10000000}));
  Optional(bench, "--echo-port", benchOptions.echoPort, "UDP port of an echo at --host (orvi_udp_echo)")
      ->check(CLI::Range(1, 65535));
  bench->add_flag("--json", benchOptions.json, "print the results as JSON");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;  // --help prints and ends well
  }

  if (app.get_subcommands().empty()) {
    std::fprintf(stderr, "A subcommand is required\nRun with --help for more information.\n");
    return kExitUsage;
  }

  const Endpoint panel{*ParseIpv4(host), static_cast<uint16_t>(port)};
  const milliseconds timeout(timeoutMs);
  try {
    for (const auto& [sub, api] : plain) {
      if (sub->parsed()) return Run(panel, timeout, Request(api, PlainRequest(api)));
    }
    if (setPlayback->parsed()) return Run(panel, timeout, Request("set_playback_status", PlaybackRequest(playback)));
    if (setRecord->parsed()) return Run(panel, timeout, Request("set_record_status", RecordRequest(record)));
    if (setAsio->parsed()) return Run(panel, timeout, Request("set_asio_status", AsioRequest(asio)));
    if (setMisc->parsed()) {
      std::vector<GpioSetting> gpio;
      for (const std::string& text : gpioTexts) gpio.push_back(*ParseGpio(text));
      return Run(panel, timeout, Request("set_misc_status", MiscRequest(gpio)));
    }
    if (raw->parsed()) {
      Exchange exchange{rawText, {}, false, true};
      const int replies = noReply ? 0 : rawReplies;
      for (int i = 1; i <= replies; ++i) {
        exchange.names.push_back("reply " + std::to_string(i) + " of " + std::to_string(replies));
      }
      return Run(panel, timeout, exchange);
    }
    if (probe->parsed()) return Run(panel, timeout, {std::string(), {"reply to the probe"}, true});
    if (ack->parsed()) return Run(panel, timeout, {Acknowledgement(ackWord == "ok"), {}});
    if (listen->parsed()) {
      const ListenOptions options{static_cast<uint16_t>(port), listenCount,
                                  timeoutOption->count() ? timeout : kListenTimeout};
      return Listen(options, stdout, stderr);
    }
    if (soak->parsed()) {
      if (!seedOption->count()) soakOptions.seed = (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
      soakOptions.timeout = timeout;
      RemoteClient client(panel);
      return RunSoak(client, soakOptions, stdout, stderr);
    }
    if (bench->parsed()) {
      benchOptions.timeout = timeout;
      return RunBench(panel, benchOptions, stdout, stderr);
    }
  } catch (const SocketError& e) {
    std::fprintf(stderr, "orviremote: %s\n", e.what());
    return kExitSocket;
  }
  return kExitUsage;
}
