/*
 * Times request and reply round trips to the panel and, when an echo port is given, to a UDP echo
 * at the same address with the same payloads. RunBench sets up one Runner per series, runs them in
 * turn through the warm-up and measured rounds, then Summarize turns the collected times into
 * figures for one of the two printers. The order of the runners carries meaning: with an echo, a
 * panel series is directly followed by its echo series, and both printers pair them by position.
 * The first failed round trip ends the run before any result is printed.
 */
#include "tools/remote/bench.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "tools/remote/exit_codes.h"
#include "tools/remote/remote_client.h"

namespace json = boost::json;

namespace orvi::controller {

namespace {

struct Series {
  std::string name;    // "orvi", "get_status", "echo orvi", "echo get_status"
  std::string target;  // "panel" or "echo"
  size_t bytes = 0;    // payload size
  uint64_t count = 0;
  double seconds = 0;  // the measured round trips' times added up
  double rate = 0;     // round trips per second of that time
  double p50Us = 0, p99Us = 0, maxUs = 0;
};

using Check = bool (*)(const std::string& payload, const std::string& reply);

// Compares the whole reply with kOkReply byte for byte, whereas StatusAnswered parses the JSON and
// looks only at its "status".
bool HelloAnswered(const std::string&, const std::string& reply) { return reply == kOkReply; }
bool StatusAnswered(const std::string&, const std::string& reply) { return JudgeReply(reply).verdict == Verdict::kOk; }
bool Echoed(const std::string& payload, const std::string& reply) { return reply == payload; }

// Nearest rank: the smallest sample with at least `fraction` of all at or below it.
double Percentile(const std::vector<double>& sorted, double fraction) {
  // With 10 samples, 0.50 gives rank 5 and so index 4, while 0.99 gives ceil(9.9) = 10 and so
  // index 9, the maximum. There must be at least one sample, in ascending order.
  const auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

// One series in progress: its own socket, its round-trip times.
struct Runner {
  Series series;
  Endpoint to;
  std::string payload;
  // Takes the payload too, because the right answer of an echo is the payload itself.
  Check good;
  // Panel and echo share an address, and AwaitReply tells senders apart by address alone, so a
  // socket per series is what keeps their replies from mixing.
  std::unique_ptr<RemoteClient> client;
  std::vector<double> latencies;  // microseconds
};

// One round trip of `r`; an ExitCode.
int RoundTrip(Runner& r, bool measured, std::chrono::milliseconds timeout, std::FILE* err) {
  // The clock is read right around sending and waiting, so checking the reply and storing the time
  // are not part of the latency.
  const Clock::time_point sent = Clock::now();
  r.client->Send(r.payload);
  const auto reply = r.client->AwaitReply(timeout);
  const Clock::time_point back = Clock::now();
  if (!reply) {
    std::fprintf(err, "bench: %s: no reply from %s within %lld ms\n", r.series.name.c_str(),
                 FormatEndpoint(r.to).c_str(), static_cast<long long>(timeout.count()));
    return kExitNoReply;
  }
  if (!r.good(r.payload, *reply)) {
    std::fprintf(err, "bench: %s: unexpected reply %s\n", r.series.name.c_str(), Printable(*reply).c_str());
    return kExitFailed;
  }
  if (measured) r.latencies.push_back(std::chrono::duration<double, std::micro>(back - sent).count());
  return kExitOk;
}

// Call it once per runner and only after at least one measured round trip: the seconds are added
// to what is there, and back() needs an element.
void Summarize(Runner& r) {
  Series& s = r.series;
  s.count = r.latencies.size();
  for (const double us : r.latencies) s.seconds += us / 1e6;
  // Four round trips of 250 us add up to 0.001 s, which gives a rate of 4000 per second.
  s.rate = s.seconds > 0 ? static_cast<double>(s.count) / s.seconds : 0;
  // Percentile needs ascending order, and back() is the maximum only after this sort.
  std::sort(r.latencies.begin(), r.latencies.end());
  s.p50Us = Percentile(r.latencies, 0.50);
  s.p99Us = Percentile(r.latencies, 0.99);
  s.maxUs = r.latencies.back();
}

// A divisor of zero gives 0, so the ratios stay finite.
double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

void PrintMarkdown(std::FILE* out, const std::vector<Series>& series, bool withEcho) {
  std::fprintf(out, "| series | bytes | round trips | per second | p50 (us) | p99 (us) | max (us) |\n");
  std::fprintf(out, "|---|---:|---:|---:|---:|---:|---:|\n");
  for (const Series& s : series) {
    std::fprintf(out, "| %s | %zu | %llu | %.0f | %.0f | %.0f | %.0f |\n", s.name.c_str(), s.bytes,
                 static_cast<unsigned long long>(s.count), s.rate, s.p50Us, s.p99Us, s.maxUs);
  }
  if (!withEcho) return;
  std::fprintf(out, "\n| panel / echo | per second | p50 | p99 |\n");
  std::fprintf(out, "|---|---:|---:|---:|\n");
  // Four series form the pairs (0, 1) and (2, 3). Without an echo, neighbours would be two panel
  // series, hence the return above.
  for (size_t i = 0; i + 1 < series.size(); i += 2) {
    const Series& panel = series[i];
    const Series& echo = series[i + 1];
    // A rate ratio below 1 means the panel completes fewer round trips per second than the echo;
    // for the latencies, a ratio above 1 means it is slower.
    std::fprintf(out, "| %s | %.2f | %.2f | %.2f |\n", panel.name.c_str(), Ratio(panel.rate, echo.rate),
                 Ratio(panel.p50Us, echo.p50Us), Ratio(panel.p99Us, echo.p99Us));
  }
}

void PrintJson(std::FILE* out, const Endpoint& panel, const BenchOptions& options, const std::vector<Series>& series) {
  json::object root;
  root["host"] = FormatIpv4(panel.address);
  root["port"] = panel.port;
  if (options.echoPort) root["echo_port"] = *options.echoPort;
  root["count"] = options.count;
  root["warm_up"] = kBenchWarmUp;
  json::array list;
  for (const Series& s : series) {
    list.push_back(json::object{{"name", s.name},     {"target", s.target}, {"bytes", s.bytes},
                                {"count", s.count},   {"seconds", s.seconds}, {"rate", s.rate},
                                {"p50_us", s.p50Us},  {"p99_us", s.p99Us},   {"max_us", s.maxUs}});
  }
  root["series"] = std::move(list);
  if (options.echoPort) {
    json::array ratios;
    for (size_t i = 0; i + 1 < series.size(); i += 2) {
      const Series& p = series[i];
      const Series& e = series[i + 1];
      ratios.push_back(json::object{{"request", p.name},
                                    {"rate", Ratio(p.rate, e.rate)},
                                    {"p50", Ratio(p.p50Us, e.p50Us)},
                                    {"p99", Ratio(p.p99Us, e.p99Us)}});
    }
    root["panel_over_echo"] = std::move(ratios);
  }
  std::fprintf(out, "%s\n", json::serialize(root).c_str());
}

}  // namespace

int RunBench(const Endpoint& panel, const BenchOptions& options, std::FILE* out, std::FILE* err) {
  const struct {
    const char* name;
    Check good;
  } kRequests[] = {{"orvi", HelloAnswered}, {"get_status", StatusAnswered}};
  std::vector<Runner> runners;
  for (const auto& request : kRequests) {
    const std::string payload = PlainRequest(request.name);
    // Only name, target and size are known here; Summarize fills in the other figures.
    runners.push_back({{request.name, "panel", payload.size()}, panel, payload, request.good, nullptr, {}});
    if (options.echoPort) {
      const Endpoint echo{panel.address, *options.echoPort};
      runners.push_back({{std::string("echo ") + request.name, "echo", payload.size()}, echo, payload, Echoed, nullptr, {}});
    }
  }
  for (Runner& r : runners) {
    r.client = std::make_unique<RemoteClient>(r.to);
    // Room for every measured time up front, so storing them does not reallocate in the middle of
    // the run.
    r.latencies.reserve(options.count);
  }
  // The series take turns, one round trip each, so that all of them see the
  // machine as it is at that moment.
  for (uint64_t i = 0; i < kBenchWarmUp + options.count; ++i) {
    for (Runner& r : runners) {
      if (const int code = RoundTrip(r, i >= kBenchWarmUp, options.timeout, err)) return code;
    }
  }
  std::vector<Series> series;
  for (Runner& r : runners) {
    Summarize(r);
    series.push_back(r.series);
  }
  if (options.json) {
    PrintJson(out, panel, options, series);
  } else {
    PrintMarkdown(out, series, options.echoPort.has_value());
  }
  std::fflush(out);
  return kExitOk;
}

}  // namespace orvi::controller
