#include "bench/case_report.h"

#include <cstdio>
#include <iterator>
#include <map>

namespace orvi::bench {

namespace json = boost::json;

namespace {

json::object CountsJson(const AllocCounts& a) {
  return {{"operator_new", a.newCalls}, {"malloc_family", a.mallocCalls}, {"heap_alloc", a.heapCalls}};
}

json::value SpreadJson(const Spread& s) {
  if (s.n == 0) return nullptr;
  return json::object{{"median", s.median}, {"low", s.low}, {"high", s.high}, {"pairs", s.n}};
}

// The quantiles the jitter distribution is given at: every percent, and the
// tail in finer steps.
std::vector<double> DistributionQuantiles() {
  std::vector<double> q;
  for (int i = 1; i <= 99; ++i) q.push_back(i / 100.0);
  for (double t : {0.995, 0.998, 0.999, 1.0}) q.push_back(t);
  return q;
}

json::array QuantilesJson(const std::vector<double>& sorted, const std::vector<double>& quantiles) {
  json::array a;
  if (sorted.empty()) return a;
  for (double q : quantiles) a.push_back(Quantile(sorted, q));
  return a;
}

// The figures of one side of a case's pairs.
struct Side {
  Spread median, p99, cpu, wakes, clock, drift;
  double max = 0;
  size_t periods = 0;
  uint64_t allocs = 0, clockLate = 0, misses = 0;
  bool anyIntervals = false, allocsKnown = true;
};

Side SideOf(const Measured& m, bool reference) {
  auto run = [reference](const Pair& p) -> const Result& { return reference ? p.reference : p.driver; };
  auto with = [&](auto get) {
    return Over(m, [&](const Pair& p) -> std::optional<double> { return get(run(p)); });
  };
  Side s;
  s.median = with([](const Result& r) -> std::optional<double> { return r.intervals ? std::optional(r.medianUs) : std::nullopt; });
  s.p99 = with([](const Result& r) -> std::optional<double> { return r.intervals ? std::optional(r.p99Us) : std::nullopt; });
  s.drift = with([](const Result& r) -> std::optional<double> { return r.intervals ? std::optional(r.driftPpm) : std::nullopt; });
  s.cpu = with([](const Result& r) -> std::optional<double> { return r.cpuValid ? std::optional(r.cpuUsPerPeriod) : std::nullopt; });
  s.wakes = with([](const Result& r) -> std::optional<double> { return r.wakesValid ? std::optional(r.wakesPerPeriod) : std::nullopt; });
  s.clock = with([](const Result& r) -> std::optional<double> { return r.clockValid ? std::optional(r.clockPercent) : std::nullopt; });
  for (const Pair& p : m.pairs) {
    const Result& r = run(p);
    if (r.intervals) {
      s.anyIntervals = true;
      s.max = std::max(s.max, r.maxUs);
      s.periods += r.intervals;
    }
    s.allocsKnown = s.allocsKnown && r.allocValid;
    s.allocs += r.Allocations();
    s.clockLate += r.clockLate2ms;
    s.misses += r.Misses();
  }
  return s;
}

std::string Cell(const Spread& s, const char* format) { return s.n ? Fmt(format, s.median) : "-"; }

// "1.02 (0.95-1.10)": the median of the pairs, then the lowest and highest.
std::string RatioCell(const Spread& s) {
  if (s.n == 0) return "-";
  if (s.n == 1) return Fmt("%.2f", s.median);
  return Fmt("%.2f", s.median) + " (" + Fmt("%.2f", s.low) + "-" + Fmt("%.2f", s.high) + ")";
}

// "ok", or each status that is not, with how many runs had it.
std::string StatusCell(const Measured& m) {
  std::map<std::string, int> driver, reference;
  for (const Pair& p : m.pairs) {
    if (p.driver.status != "ok") ++driver[p.driver.status];
    if (p.reference.status != "ok") ++reference[p.reference.status];
  }
  std::string text;
  auto add = [&text](const char* who, const std::map<std::string, int>& counts) {
    for (const auto& [status, n] : counts) {
      if (!text.empty()) text += "; ";
      text += std::string(who) + status + (n > 1 ? " (" + std::to_string(n) + " runs)" : "");
    }
  };
  add("", driver);
  add("bare host: ", reference);
  if (m.pairs.empty()) text = "not run";
  return text.empty() ? "ok" : text;
}

const char* kHeaderCells[] = {"format",  "buffer",  "samples", "periods", "jit-med",   "jit-p99",  "jit-max",
                              "drift",   "cpu/per", "wakes",   "clock%",  "clk>2ms",   "allocs",   "missed",
                              "ref-med", "ref-p99", "ref-cpu", "ref-wakes", "ref-miss", "p99/ref", "cpu/ref",
                              "status"};
constexpr int kWidths[] = {7, 7, 7, 7, 7, 7, 8, 7, 8, 5, 6, 7, 6, 6, 7, 7, 7, 9, 8, 16, 16, 0};
static_assert(std::size(kWidths) == std::size(kHeaderCells));

std::string Line(const std::string* cells, bool markdown) {
  std::string line;
  if (markdown) {
    line = "|";
    for (size_t i = 0; i < std::size(kHeaderCells); ++i) line += " " + cells[i] + " |";
    return line;
  }
  for (size_t i = 0; i < std::size(kHeaderCells); ++i) {
    char text[256];
    std::snprintf(text, sizeof text, "%*s ", kWidths[i], cells[i].c_str());
    line += text;
  }
  return line;
}

}  // namespace

std::string Fmt(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

json::object ResultJson(const Result& r, bool bare) {
  json::object o{{"format", r.c.name},
                 {"buffer_ms", r.c.ms},
                 {"buffer_samples", r.c.size},
                 {"status", r.status},
                 {"channels", r.channels},
                 {"ran_seconds", r.ranSeconds},
                 {"measured_periods", r.intervals},
                 {"streaming_thread_scheduling", r.scheduling}};
  if (r.intervals > 0) {
    o["jitter_abs_us"] = json::object{{"median", r.medianUs}, {"p99", r.p99Us}, {"max", r.maxUs}};
    o["mean_interval_us"] = r.meanIntervalUs;
    o["drift_ppm"] = r.driftPpm;
    o["switches_minus_expected"] = r.countMinusExpected;
  }
  if (r.cpuValid) {
    o["cpu_us_per_period"] = r.cpuUsPerPeriod;
    if (r.wakesValid) o["wakes_per_period"] = r.wakesPerPeriod;
    o["cpu_source"] = r.cpuFine ? "schedstat" : "thread_times";
    o["cpu_total_us"] = static_cast<double>(r.cpuTotal100ns) / 10.0;
  }
  if (r.clockValid) o["device_clock_cpu_percent"] = r.clockPercent;
  if (r.cpuValid) {
    o["device_completions_per_second"] = r.completionsPerSecond;
    o["device_clock_frames"] = json::object{
        {"looked_at", r.clockFrames}, {"late_over_2ms", r.clockLate2ms}, {"late_over_5ms", r.clockLate5ms}};
  }
  if (r.allocValid && bare) {
    o["allocations"] = json::object{{"host_on_streaming_thread", CountsJson(r.driverAllocs)},
                                    {"device_on_streaming_thread", CountsJson(r.deviceAllocs)},
                                    {"total", r.Allocations()}};
  } else if (r.allocValid) {
    o["allocations"] = json::object{{"driver_module_heap", r.moduleAllocs},
                                    {"driver_on_streaming_thread", CountsJson(r.driverAllocs)},
                                    {"device_on_streaming_thread", CountsJson(r.deviceAllocs)},
                                    {"total", r.Allocations()}};
  }
  o["missed_periods"] = json::object{{"position_jumps", r.positionJumps},
                                     {"device_underruns", r.underruns},
                                     {"device_overruns", r.overruns},
                                     {"total", r.Misses()}};
  return o;
}

json::object MeasuredJson(const Measured& m, bool withDistribution) {
  const Case& c = m.c;
  json::object o{{"format", c.name},         {"rate_hz", c.rate},     {"dsd", c.dsd},
                 {"buffer_ms", c.ms},        {"buffer_samples", c.size},
                 {"nominal_period_us", static_cast<double>(c.size) * 1e6 / c.rate},
                 {"case_seconds", m.seconds}};
  if (!m.pairs.empty()) o["pins"] = Describe(m.pairs.front().pins);
  json::array pairs;
  for (const Pair& p : m.pairs) {
    const std::optional<double> jitter = JitterRatio(p), cpu = CpuRatio(p);
    pairs.push_back(json::object{
        {"driver", ResultJson(p.driver, false)},
        {"reference", ResultJson(p.reference, true)},
        {"driver_over_reference",
         json::object{{"jitter_p99", jitter ? json::value(*jitter) : json::value()},
                      {"cpu_per_period", cpu ? json::value(*cpu) : json::value()}}}});
  }
  o["pairs"] = std::move(pairs);
  auto side = [&m](bool reference) {
    const Side s = SideOf(m, reference);
    return json::object{{"jitter_median_us", SpreadJson(s.median)},
                        {"jitter_p99_us", SpreadJson(s.p99)},
                        {"jitter_max_us", s.anyIntervals ? json::value(s.max) : json::value()},
                        {"cpu_us_per_period", SpreadJson(s.cpu)},
                        {"wakes_per_period", SpreadJson(s.wakes)},
                        {"device_clock_cpu_percent", SpreadJson(s.clock)},
                        {"missed_periods", s.misses},
                        {"allocations", s.allocs}};
  };
  o["driver"] = side(false);
  o["reference"] = side(true);
  o["driver_over_reference"] = json::object{{"jitter_p99", SpreadJson(Over(m, JitterRatio))},
                                            {"cpu_per_period", SpreadJson(Over(m, CpuRatio))}};
  if (withDistribution) {
    const std::vector<double> q = DistributionQuantiles();
    json::array quantiles(q.begin(), q.end());
    o["jitter_distribution_us"] = json::object{{"quantiles", std::move(quantiles)},
                                               {"driver", QuantilesJson(PooledJitter(m, false), q)},
                                               {"reference", QuantilesJson(PooledJitter(m, true), q)}};
  }
  return o;
}

std::string Row(const Measured& m, bool markdown) {
  const Case& c = m.c;
  const Side d = SideOf(m, false);
  const Side ref = SideOf(m, true);
  const std::string cells[] = {c.name,
                               std::to_string(c.ms) + " ms",
                               std::to_string(c.size),
                               std::to_string(d.periods),
                               Cell(d.median, "%.0f"),
                               Cell(d.p99, "%.0f"),
                               d.anyIntervals ? Fmt("%.0f", d.max) : "-",
                               Cell(d.drift, "%+.0f"),
                               Cell(d.cpu, "%.1f"),
                               Cell(d.wakes, "%.2f"),
                               Cell(d.clock, "%.2f"),
                               std::to_string(d.clockLate),
                               d.allocsKnown ? std::to_string(d.allocs) : "-",
                               std::to_string(d.misses),
                               Cell(ref.median, "%.0f"),
                               Cell(ref.p99, "%.0f"),
                               Cell(ref.cpu, "%.1f"),
                               Cell(ref.wakes, "%.2f"),
                               std::to_string(ref.misses),
                               RatioCell(Over(m, JitterRatio)),
                               RatioCell(Over(m, CpuRatio)),
                               StatusCell(m)};
  static_assert(std::size(cells) == std::size(kHeaderCells));
  return Line(cells, markdown);
}

std::string Header(bool markdown) {
  std::string cells[std::size(kHeaderCells)];
  for (size_t i = 0; i < std::size(kHeaderCells); ++i) cells[i] = kHeaderCells[i];
  return Line(cells, markdown);
}

std::string MarkdownTable(const std::vector<Measured>& rows) {
  std::string table = Header(true) + "\n|";
  for (size_t i = 0; i < std::size(kHeaderCells); ++i) table += "---|";
  table += "\n";
  for (const Measured& m : rows) table += Row(m, true) + "\n";
  return table;
}

TableSummary Summarize(const std::vector<Measured>& rows, double clockFloorPercent) {
  TableSummary s;
  std::vector<double> cpu, jitter;
  for (const Measured& m : rows) {
    ++s.cases;
    const Spread c = Over(m, CpuRatio);
    if (c.n) {
      cpu.push_back(c.median);
      if (c.median > 1.05) ++s.cpuOver105;
    }
    const Spread j = Over(m, JitterRatio);
    if (j.n) jitter.push_back(j.median);
    const std::string name = m.c.name + " " + std::to_string(m.c.ms) + " ms";
    const uint64_t driver = DriverMisses(m), reference = ReferenceMisses(m);
    if (driver > reference)
      s.missedMore.push_back(name + " (" + std::to_string(driver) + " against " + std::to_string(reference) + ")");
    if (driver > 0 && m.c.ms >= 10) s.missedAt10.push_back(name + " (" + std::to_string(driver) + ")");
    const Spread clock = SideOf(m, false).clock;
    if (m.c.ms == 2 && clock.n && clockFloorPercent > 0)
      s.clockOverFloorAt2ms = std::max(s.clockOverFloorAt2ms, clock.median / clockFloorPercent);
  }
  s.cpuRatioGeomean = GeometricMean(cpu);
  s.jitterRatioGeomean = GeometricMean(jitter);
  return s;
}

json::object SummaryJson(const TableSummary& s) {
  json::array more(s.missedMore.begin(), s.missedMore.end());
  json::array at10(s.missedAt10.begin(), s.missedAt10.end());
  auto orNull = [](double v) { return v > 0 ? json::value(v) : json::value(); };
  return {{"cases", s.cases},
          {"cpu_per_period_ratio_geomean_of_medians", orNull(s.cpuRatioGeomean)},
          {"jitter_p99_ratio_geomean_of_medians", orNull(s.jitterRatioGeomean)},
          {"cases_cpu_ratio_median_over_1_05", s.cpuOver105},
          {"cases_driver_missed_more", std::move(more)},
          {"cases_driver_missed_at_10ms_or_longer", std::move(at10)},
          {"device_clock_over_floor_at_2ms_largest", orNull(s.clockOverFloorAt2ms)}};
}

std::string SummaryText(const TableSummary& s) {
  auto list = [](const std::vector<std::string>& items) {
    if (items.empty()) return std::string("none");
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
  };
  return "Across the " + std::to_string(s.cases) + " cases, the geometric mean of the median ratios: cpu/ref " +
         (s.cpuRatioGeomean > 0 ? Fmt("%.2f", s.cpuRatioGeomean) : "-") + ", p99/ref " +
         (s.jitterRatioGeomean > 0 ? Fmt("%.2f", s.jitterRatioGeomean) : "-") + ". Cases whose median cpu/ref is above 1.05: " +
         std::to_string(s.cpuOver105) + ". Cases where the driver missed more periods than the bare host: " +
         list(s.missedMore) + ". Driver misses at 10 ms and longer: " + list(s.missedAt10) +
         ". The device's clock at 2 ms buffers, its largest median over its floor: " +
         (s.clockOverFloorAt2ms > 0 ? Fmt("%.2f", s.clockOverFloorAt2ms) : "-") + ".\n";
}

}  // namespace orvi::bench
