// orviremote: the remote controller of the control panel's remote-control
// service, for the command line. One subcommand per request the panel takes,
// the probe, acknowledgements, raw texts, waiting for the discovery
// notification, a soak run and a round-trip benchmark (docs/remote-control.md).
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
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
  // from_chars stops at the first character that does not belong to the number, so `end` must
  // reach the end of the text or "12x" would pass as 12. It takes no leading space or plus sign,
  // refuses a minus for an unsigned T, and reports a number too large for T through `ec`.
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

// CLI11 takes an empty string from a validator as success and other text as the error message.
const CLI::Validator kGpioValidator(
    [](std::string& text) {
      return ParseGpio(text) ? std::string() : "expected LINE=VALUE with LINE 0..6 and an integer VALUE: " + text;
    },
    "LINE=VALUE");

// main dereferences ParseIpv4 of the host without testing it, which relies on this check having
// accepted a given --host.
const CLI::Validator kIpv4Validator(
    [](std::string& text) { return ParseIpv4(text) ? std::string() : "not a dotted IPv4 address: " + text; },
    "A.B.C.D");

const CLI::IsMember kBitDepths(std::vector<uint32_t>{16, 24, 32});

// One request and the replies it waits for.
struct Exchange {
  std::string request;             // the payload
  // Its length is the number of replies Run waits for; an empty list means send only.
  std::vector<std::string> names;  // one per reply, for messages: "reply to get_status"
  bool probe = false;              // replies must be one zero byte
  bool zeroByteIsOk = false;       // a raw text: a probe's reply is a good answer too
};

// Sends once, then takes the replies in order of arrival. A missing reply ends the run at once
// with kExitNoReply, even if an earlier one was wrong. A wrong reply only sets the code and the
// loop goes on, so the later replies are still printed, and a good one after it does not reset the
// code.
int Run(const Endpoint& panel, milliseconds timeout, const Exchange& exchange) {
  RemoteClient client(panel);
  // Only a warning: the datagram is still sent and its replies are still waited for.
  if (exchange.request.size() > kMaxPayload) {
    std::fprintf(stderr, "orviremote: sending %zu bytes; the panel drops datagrams longer than %zu bytes\n",
                 exchange.request.size(), kMaxPayload);
  }
  client.Send(exchange.request);
  int code = kExitOk;
  for (const std::string& name : exchange.names) {
    // The time-out starts afresh for each reply, so two replies at 3000 ms may take up to 6000 ms
    // together.
    const auto reply = client.AwaitReply(timeout);
    if (!reply) {
      std::fprintf(stderr, "orviremote: no %s from %s within %lld ms\n", name.c_str(),
                   FormatEndpoint(panel).c_str(), static_cast<long long>(timeout.count()));
      return kExitNoReply;
    }
    std::printf("%s\n", Printable(*reply).c_str());
    std::fflush(stdout);
    // A zero byte is not JSON, so JudgeReply would call it malformed. A probe accepts nothing
    // else, while a raw text accepts it and sends other replies on to JudgeReply.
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

// get_playing_status gets two names, which makes Run wait twice. The names are matched to replies
// by order of arrival alone, not by anything in their contents.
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
  // The callback runs only when the option is given, so otherwise `value` stays empty and the
  // request leaves its key out. The lambda keeps a reference, so `value` must still exist when the
  // command line is parsed.
  return app->add_option_function<T>(name, [&value](const T& v) { value = v; }, help);
}

// Where the panel is and how long to wait: options every subcommand shares.
struct PanelOptions {
  std::string host = "127.0.0.1";
  int port = kServicePort;
  int timeoutMs = 3000;
  // Kept so that main can tell a --timeout that was typed from the default, even when both are
  // 3000.
  CLI::Option* timeoutOption = nullptr;
};

// The app keeps references to the members of `options`, which therefore must outlive parsing.
void AddPanelOptions(CLI::App& app, PanelOptions& options) {
  app.add_option("--host", options.host, "the panel's IPv4 address")->check(kIpv4Validator)->capture_default_str();
  // The range makes the later narrowing of the port to uint16_t lossless.
  app.add_option("--port", options.port, "the panel's UDP service port; for listen, the port to bind")
      ->check(CLI::Range(1, 65535))
      ->capture_default_str();
  options.timeoutOption =
      app.add_option("--timeout", options.timeoutMs,
                     "milliseconds to wait for each reply (listen: for all, default 30000)")
          ->check(CLI::Range(1, 600000))
          ->capture_default_str();
}

// What the parsed shared options say.
struct Target {
  Endpoint panel;
  milliseconds timeout;
  // Read by listen alone, which puts its own longer default in place of 3000 ms when this is
  // false.
  bool timeoutGiven = false;
};

// What a subcommand does once the command line is parsed. Its options live in
// the action, so they outlive the declaring function.
using Action = std::function<int(const Target&)>;
using Actions = std::vector<std::pair<CLI::App*, Action>>;

// Requests that are their name alone.
void AddPlainRequests(CLI::App& app, Actions& actions) {
  // The first string of each pair serves both as the subcommand and as the "api" value in the
  // request.
  static const std::pair<const char*, const char*> kPlain[] = {
      {"get_status", "playback, record and ASIO settings and the GPIO lines"},
      {"get_data", "the formats, inputs and ASIO buffer lengths the panel offers"},
      {"get_playing_status", "the playback stream and the ASIO stream: two replies, one line each"},
      {"vol_up", "press the device's volume-up key (the reply comes about 0.8 s later)"},
      {"vol_down", "press the device's volume-down key (the reply comes about 0.8 s later)"},
      {"orvi", "hello: the panel answers \"ok\" and changes nothing"},
  };
  for (const auto& [api, help] : kPlain) {
    // The action runs long after this loop has ended, so it captures a string of its own.
    const std::string name = api;
    actions.emplace_back(app.add_subcommand(api, help), [name](const Target& target) {
      return Run(target.panel, target.timeout, Request(name, PlainRequest(name)));
    });
  }
}

// The format and volume options the playback and recording requests share.
void AddFormatOptions(CLI::App* command, PlaybackSettings& settings) {
  // The upper limit is the largest uint32_t.
  Optional(command, "--rate", settings.rate, "sample rate in Hz")->check(CLI::Range(1u, 4294967295u));
  Optional(command, "--bit", settings.bits, "bits per sample")->check(kBitDepths);
  // A volume of 0 is a value in its own right and is sent; leaving the option out sends no volume
  // at all.
  Optional(command, "--volume", settings.volume, "percent of the volume range; 0 also mutes")
      ->check(CLI::Range(0, 100));
}

// set_playback_status, set_record_status, set_asio_status and set_misc_status.
void AddSettingRequests(CLI::App& app, Actions& actions) {
  // Parsing writes into this object through references, and the action reads it afterwards. The
  // shared_ptr captured by the action keeps it alive in between, and is copyable, as std::function
  // demands of what it holds.
  auto playback = std::make_shared<PlaybackSettings>();
  CLI::App* setPlayback = app.add_subcommand("set_playback_status", "set the playback format and volume");
  AddFormatOptions(setPlayback, *playback);
  actions.emplace_back(setPlayback, [playback](const Target& target) {
    // With no option given, the settings are all empty and the datagram carries the request's name
    // without an "input".
    return Run(target.panel, target.timeout, Request("set_playback_status", PlaybackRequest(*playback)));
  });

  auto record = std::make_shared<RecordSettings>();
  CLI::App* setRecord = app.add_subcommand("set_record_status", "set the recording input, format and volume");
  // A RecordSettings is accepted where a PlaybackSettings is expected, so rate, bit and volume
  // follow the same rules in both requests; only the input is added here.
  AddFormatOptions(setRecord, *record);
  Optional(setRecord, "--resource", record->resource, "the recording input")
      ->check(CLI::IsMember({"Line In", "SPDIF Rx"}));
  actions.emplace_back(setRecord, [record](const Target& target) {
    return Run(target.panel, target.timeout, Request("set_record_status", RecordRequest(*record)));
  });

  auto asio = std::make_shared<AsioSettings>();
  CLI::App* setAsio = app.add_subcommand("set_asio_status", "set the ASIO driver's buffer length and bit depth");
  Optional(setAsio, "--buffer-size", asio->bufferMs, "buffer length in ms")->check(CLI::Range(1u, 600u));
  Optional(setAsio, "--bit", asio->bits, "bits per sample")->check(kBitDepths);
  actions.emplace_back(setAsio, [asio](const Target& target) {
    return Run(target.panel, target.timeout, Request("set_asio_status", AsioRequest(*asio)));
  });

  // Holds the texts as typed; they are turned into settings only when the action runs.
  auto gpioTexts = std::make_shared<std::vector<std::string>>();
  CLI::App* setMisc = app.add_subcommand("set_misc_status", "GPIO values (the panel accepts and ignores them)");
  setMisc->add_option("--gpio", *gpioTexts, "line LINE (0..6) to VALUE; may be repeated")->check(kGpioValidator);
  actions.emplace_back(setMisc, [gpioTexts](const Target& target) {
    std::vector<GpioSetting> gpio;
    // Dereferencing without a test counts on kGpioValidator having accepted each text during
    // parsing.
    for (const std::string& text : *gpioTexts) gpio.push_back(*ParseGpio(text));
    return Run(target.panel, target.timeout, Request("set_misc_status", MiscRequest(gpio)));
  });
}

// raw, probe and ack: datagrams outside the request set.
void AddRawDatagrams(CLI::App& app, Actions& actions) {
  struct RawOptions {
    std::string text;
    int replies = 1;
    bool noReply = false;
  };
  auto rawOptions = std::make_shared<RawOptions>();
  CLI::App* raw = app.add_subcommand("raw", "send a text as it is and wait for its replies");
  raw->add_option("text", rawOptions->text, "the datagram's payload (\"\" sends an empty datagram)")->required();
  CLI::Option* repliesOption = raw->add_option("--replies", rawOptions->replies, "replies to wait for")
                                   ->check(CLI::Range(0, 1000))
                                   ->capture_default_str();
  // Giving --no-reply together with --replies is a usage error, so the action never has to choose
  // between them.
  raw->add_flag("--no-reply", rawOptions->noReply, "only send")->excludes(repliesOption);
  actions.emplace_back(raw, [rawOptions](const Target& target) {
    // No names yet, not a probe, and a zero byte counts as a good answer, since the text may be
    // empty and so act as a probe.
    Exchange exchange{rawOptions->text, {}, false, true};
    // Both --no-reply and --replies 0 leave the list of names empty, and Run then returns right
    // after sending. With --replies 2 the names are "reply 1 of 2" and "reply 2 of 2".
    const int replies = rawOptions->noReply ? 0 : rawOptions->replies;
    for (int i = 1; i <= replies; ++i) {
      exchange.names.push_back("reply " + std::to_string(i) + " of " + std::to_string(replies));
    }
    return Run(target.panel, target.timeout, exchange);
  });

  CLI::App* probe = app.add_subcommand("probe", "send an empty datagram; the panel answers one zero byte");
  actions.emplace_back(probe, [](const Target& target) {
    // An empty payload is still sent as a datagram. The final true makes Run compare the reply
    // with kProbeReply instead of parsing it.
    return Run(target.panel, target.timeout, {std::string(), {"reply to the probe"}, true});
  });

  auto ackWord = std::make_shared<std::string>();
  CLI::App* ack = app.add_subcommand("ack", "send an acknowledgement (no reply comes)");
  ack->add_option("word", *ackWord, "ok or fail")->required()->check(CLI::IsMember({"ok", "fail"}));
  actions.emplace_back(ack, [ackWord](const Target& target) {
    // With no reply to wait for, exit code 0 says only that the send went through here, not that
    // the panel received anything.
    return Run(target.panel, target.timeout, {Acknowledgement(*ackWord == "ok"), {}});
  });
}

// listen, soak and bench: runs longer than one exchange.
void AddLongRuns(CLI::App& app, Actions& actions) {
  auto listenCount = std::make_shared<uint64_t>(1);
  CLI::App* listen = app.add_subcommand("listen", "wait for the panel's discovery notification at --port");
  listen->add_option("--count", *listenCount, "notifications to wait for")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1000000}))
      ->capture_default_str();
  actions.emplace_back(listen, [listenCount](const Target& target) {
    // The shared --port is the local port to bind here, and --host plays no part.
    const ListenOptions options{target.panel.port, *listenCount,
                                target.timeoutGiven ? target.timeout : kListenTimeout};
    return Listen(options, stdout, stderr);
  });

  auto soakOptions = std::make_shared<SoakOptions>();
  CLI::App* soak = app.add_subcommand("soak", "send many datagrams of every kind, good and bad; check each answer");
  soak->add_option("--count", soakOptions->count, "datagrams to send")
      ->required()
      ->check(CLI::Range(uint64_t{1}, uint64_t{1000000000}));
  // The app owns the option and the action keeps a plain pointer to it, so the action may run only
  // while the app exists, as it does in main.
  CLI::Option* seedOption =
      soak->add_option("--seed", soakOptions->seed, "seed of the order and contents (default: random)");
  actions.emplace_back(soak, [soakOptions, seedOption](const Target& target) {
    // Asks whether --seed was given rather than whether it is 0, so an explicit seed of 0 is kept.
    // Otherwise two draws of random_device fill the upper and lower 32 bits.
    if (!seedOption->count()) soakOptions->seed = (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
    soakOptions->timeout = target.timeout;
    // One client, and so one local port, serves the whole soak run.
    RemoteClient client(target.panel);
    return RunSoak(client, *soakOptions, stdout, stderr);
  });

  auto benchOptions = std::make_shared<BenchOptions>();
  CLI::App* bench = app.add_subcommand("bench", "round trips of orvi and get_status, beside a bare UDP echo");
  bench->add_option("--count", benchOptions->count, "timed round trips per series")
      ->required()
      ->check(CLI::Range(uint64_t{1}, uint64_t{10000000}));
  // Without this option echoPort stays empty, and RunBench then runs the panel series alone.
  Optional(bench, "--echo-port", benchOptions->echoPort, "UDP port of an echo at --host (orvi_udp_echo)")
      ->check(CLI::Range(1, 65535));
  bench->add_flag("--json", benchOptions->json, "print the results as JSON");
  actions.emplace_back(bench, [benchOptions](const Target& target) {
    benchOptions->timeout = target.timeout;
    return RunBench(target.panel, *benchOptions, stdout, stderr);
  });
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Remote controller of the Orvi control panel's remote-control service (UDP/JSON).", "orviremote"};
  app.footer(kFooter);
  // Global options may also follow the subcommand.
  app.fallthrough();
  // At most one; none is reported below, after CLI11 has named any stray word.
  app.require_subcommand(0, 1);

  // Lives in main because the app writes into it during parse() and the target is built from it
  // afterwards.
  PanelOptions panelOptions;
  AddPanelOptions(app, panelOptions);
  Actions actions;
  AddPlainRequests(app, actions);
  AddSettingRequests(app, actions);
  AddRawDatagrams(app, actions);
  AddLongRuns(app, actions);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit() prints the help or the error and returns 0 for help. CLI11's other codes are folded
    // into kExitUsage, so they cannot be mistaken for this program's own.
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;  // --help prints and ends well
  }

  if (app.get_subcommands().empty()) {
    std::fprintf(stderr, "A subcommand is required\nRun with --help for more information.\n");
    return kExitUsage;
  }

  // Built only after a successful parse, when host, port and time-out have passed their checks.
  const Target target{{*ParseIpv4(panelOptions.host), static_cast<uint16_t>(panelOptions.port)},
                      milliseconds(panelOptions.timeoutMs), panelOptions.timeoutOption->count() > 0};
  try {
    // At most one subcommand can have been parsed, so the first match is the only one and the
    // order of `actions` does not matter.
    for (const auto& [command, action] : actions) {
      if (command->parsed()) return action(target);
    }
  } catch (const SocketError& e) {
    std::fprintf(stderr, "orviremote: %s\n", e.what());
    return kExitSocket;
  }
  return kExitUsage;
}
