/*
 * Turns the collected benchmark results into text for people and for programs: lines of a
 * fixed-width or markdown table, a JSON document and a markdown report. Both table forms go
 * through Line, fed by TableHeader and TableRow, so columns are defined once. The JSON is built
 * bottom-up, from a single result to a driver and bare host pair to the whole report. A figure
 * that was not measured shows as "-" in the table, and as a missing key or null in the JSON, so
 * that it cannot be taken for a zero. Nothing here writes to a file; the text is returned to the
 * caller.
 */
#include "bench/report.h"

#include <cstdio>
#include <iterator>
#include <sstream>

#include <boost/json.hpp>

#include "bench/alloc_count.h"

namespace bench {

namespace json = boost::json;

namespace {

// Used by both the JSON conditions and the markdown legend, so the two descriptions of the clock
// cannot drift apart.
const char kDeviceClock[] =
    "simulated device: one clock thread for the device, looking once per 1 ms USB frame on "
    "QueryPerformanceCounter while a pin runs and completing each packet in the first frame after its last "
    "sample is due (sleeps between frames, no spinning)";

// The format must take exactly one double, such as "%.1f"; nothing checks this, because the format
// arrives as a runtime pointer.
std::string Fmt(const char* format, double v) {
  // snprintf never writes past the array: text longer than 63 characters is cut, still with its
  // terminating zero.
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// Every run the report counts: the table's cases and the long runs (driver and
// bare host), and every try under load.
template <typename Visit>
void ForEachRun(const Report& report, Visit visit) {
  // The list holds addresses, so the two vectors are visited in place rather than copied. A new
  // vector of Measured in the report has to be added here to reach the totals.
  for (const std::vector<Measured>* runs : {&report.cases, &report.longRuns}) {
    for (const Measured& m : *runs) {
      visit(m.driver);
      visit(m.reference);
    }
  }
  // A try under load is a single Result, for the driver or the bare host, with no reference beside
  // it.
  for (const HogSearch& s : report.searches) {
    for (const Result& r : s.tried) visit(r);
  }
}

// Driver over bare host, for jitter p99 and CPU per period; absent (JSON null,
// "-" in the table) where either side has no number.
bool JitterRatio(const Measured& m, double& ratio) {
  // No intervals means there is no percentile to compare, and a p99 of 0 would divide by zero. On
  // false, ratio keeps its old value, so callers test the return value first. With 30 us for the
  // driver and 20 us for the bare host the ratio is 1.5.
  if (m.driver.intervals == 0 || m.reference.intervals == 0 || m.reference.p99Us <= 0) return false;
  ratio = m.driver.p99Us / m.reference.p99Us;
  return true;
}
bool CpuRatio(const Measured& m, double& ratio) {
  // CPU time has its own validity flag, so a run can have a jitter ratio without a CPU ratio, or
  // the reverse.
  if (!m.driver.cpuValid || !m.reference.cpuValid || m.reference.cpuUsPerPeriod <= 0) return false;
  ratio = m.driver.cpuUsPerPeriod / m.reference.cpuUsPerPeriod;
  return true;
}

// --- the table ---

const char* kHeaderCells[] = {"format",  "buffer",  "samples", "periods",  "jit-med", "jit-p99", "jit-max",
                              "drift",   "cpu/per", "clock%",  "clk>2ms",  "allocs",  "missed",  "ref-med",
                              "ref-p99", "ref-cpu", "ref-miss", "p99/ref", "cpu/ref", "status"};
// Minimum widths for the plain table, in the order of kHeaderCells. A longer cell is not cut to
// its width but pushes the rest of its line to the right. The status comes last with width 0, so
// its length disturbs no other column.
constexpr int kWidths[] = {7, 7, 7, 6, 7, 7, 8, 7, 8, 6, 7, 6, 6, 7, 7, 7, 8, 7, 7, 0};
// A heading added without a width, or the reverse, stops the build here instead of reading past
// the shorter array in Line.
static_assert(std::size(kWidths) == std::size(kHeaderCells));
constexpr size_t kColumns = std::size(kHeaderCells);

// cells must point to at least kColumns strings, as the length is not passed. The markdown form
// ignores kWidths and leaves alignment to the renderer. Neither form ends with a newline;
// MarkdownTable adds its own.
std::string Line(const std::string* cells, bool markdown) {
  std::string line;
  if (markdown) {
    line = "|";
    for (size_t i = 0; i < kColumns; ++i) line += " " + cells[i] + " |";
    return line;
  }
  for (size_t i = 0; i < kColumns; ++i) {
    char text[256];
    // Right-aligns the cell and adds one space as separator: "2 ms" in a column of width 7 gets
    // three spaces before it and one after. Cell and padding together are limited to 255
    // characters, which matters for a long status.
    std::snprintf(text, sizeof text, "%*s ", kWidths[i], cells[i].c_str());
    line += text;
  }
  return line;
}

// A dash means the allocations were not counted, while "0" means they were counted and there were
// none.
std::string AllocText(const Result& r) { return r.allocValid ? std::to_string(r.Allocations()) : "-"; }

// The header, its rule and a row per case.
std::string MarkdownTable(const std::vector<Measured>& rows) {
  // The rule under the header needs one "---" for each column, or markdown would not recognise the
  // lines as a table.
  std::string table = TableHeader(true) + "\n|";
  for (size_t i = 0; i < kColumns; ++i) table += "---|";
  table += "\n";
  for (const Measured& m : rows) table += TableRow(m, true) + "\n";
  return table;
}

// --- JSON ---

json::object CountsJson(const AllocCounts& a) {
  return {{"operator_new", a.newCalls}, {"malloc_family", a.mallocCalls}, {"heap_alloc", a.heapCalls}};
}

// The switches' timing, the streaming thread's CPU and the device's clock, as
// far as the run measured them.
void AddTiming(const Result& r, json::object& o) {
  // Without intervals these keys are left out altogether, so a reader of the JSON must check for
  // them or look at measured_periods, which is written in any case.
  if (r.intervals > 0) {
    o["jitter_abs_us"] = json::object{{"median", r.medianUs}, {"p99", r.p99Us}, {"max", r.maxUs}};
    o["mean_interval_us"] = r.meanIntervalUs;
    o["drift_ppm"] = r.driftPpm;
    o["switches_minus_expected"] = r.countMinusExpected;
  }
  if (r.cpuValid) {
    o["cpu_us_per_period"] = r.cpuUsPerPeriod;
    // Tells which of the two clocks the legend describes gave the figure, since their resolutions
    // differ widely.
    o["cpu_source"] = r.cpuFine ? "schedstat" : "thread_times";
    // The total is held in units of 100 ns, ten to the microsecond: 25 becomes 2.5.
    o["cpu_total_us"] = static_cast<double>(r.cpuTotal100ns) / 10.0;
  }
  if (r.clockValid) o["device_clock_cpu_percent"] = r.clockPercent;
  // The frame counts depend on cpuValid, not clockValid, just as the clk>2ms column does in
  // TableRow.
  if (r.cpuValid) {
    o["device_completions_per_second"] = r.completionsPerSecond;
    o["device_clock_frames"] = json::object{
        {"looked_at", r.clockFrames}, {"late_over_2ms", r.clockLate2ms}, {"late_over_5ms", r.clockLate5ms}};
  }
}

// `bare`: the bare host's result, which has no driver module heap, and whose
// thread's own allocations are the loop's.
void AddAllocations(const Result& r, bool bare, json::object& o) {
  if (!r.allocValid) return;
  if (bare) {
    // The bare host's loop keeps its counts in driverAllocs, the same field the driver uses; only
    // the key changes, so that the JSON does not credit them to a driver.
    o["allocations"] = json::object{{"host_on_streaming_thread", CountsJson(r.driverAllocs)},
                                    {"device_on_streaming_thread", CountsJson(r.deviceAllocs)},
                                    {"total", r.Allocations()}};
    return;
  }
  o["allocations"] = json::object{{"driver_module_heap", r.moduleAllocs},
                                  {"driver_on_streaming_thread", CountsJson(r.driverAllocs)},
                                  {"device_on_streaming_thread", CountsJson(r.deviceAllocs)},
                                  {"total", r.Allocations()}};
}

// The keys below are written even for a run that failed; status tells whether the figures mean
// anything. The helpers then append to the same object, and Boost.JSON keeps insertion order, so
// the call order is the order in the output.
json::object ResultJson(const Result& r, bool bare) {
  json::object o{{"format", r.c.name},
                 {"rate_hz", r.c.rate},
                 {"dsd", r.c.dsd},
                 {"buffer_ms", r.c.ms},
                 {"buffer_samples", r.c.size},
                 {"nominal_period_us", r.nominalUs},
                 {"channels", r.channels},
                 {"status", r.status},
                 {"ran_seconds", r.ranSeconds},
                 {"measured_periods", r.intervals}};
  AddTiming(r, o);
  AddAllocations(r, bare, o);
  o["missed_periods"] = json::object{{"position_jumps", r.positionJumps},
                                     {"device_underruns", r.underruns},
                                     {"device_overruns", r.overruns},
                                     {"total", r.Misses()}};
  return o;
}

json::object MeasuredJson(const Measured& m) {
  // The driver's figures sit at the top level of the object and the bare host's under "reference",
  // with the same key names, apart from those inside allocations.
  json::object o = ResultJson(m.driver, false);
  o["pins"] = Describe(m.pins);
  o["reference"] = ResultJson(m.reference, true);
  double jitter = 0, cpu = 0;
  // The condition of ?: is evaluated before the chosen branch, so jitter and cpu are already
  // filled in when they are read. A default json::value is null.
  o["driver_over_reference"] =
      json::object{{"jitter_p99", JitterRatio(m, jitter) ? json::value(jitter) : json::value()},
                   {"cpu_per_period", CpuRatio(m, cpu) ? json::value(cpu) : json::value()}};
  return o;
}

json::array MeasuredJson(const std::vector<Measured>& runs) {
  json::array a;
  for (const Measured& m : runs) a.push_back(MeasuredJson(m));
  return a;
}

json::object SearchJson(const HogSearch& s) {
  json::array tried;
  // One search runs on one kind of host, so its bare flag holds for every try in it.
  for (const Result& r : s.tried) tried.push_back(ResultJson(r, s.bare));
  // smallestMs is 0 when no tried length passed, and becomes null here rather than a buffer of 0
  // ms.
  return json::object{{"format", s.name},
                      {"host", s.bare ? "bare host" : "driver"},
                      {"busy_processes", s.hogs},
                      {"busy_processes_started", s.hogsStarted},
                      {"seconds_required", s.seconds},
                      {"smallest_buffer_ms", s.smallestMs ? json::value(s.smallestMs) : json::value()},
                      {"tried", std::move(tried)}};
}

json::object ConditionsJson(const Conditions& c) {
  return json::object{{"machine", c.machine},
                      {"wine_version", c.wine},
                      {"cpus", c.cpus},
                      {"date_utc", c.date},
                      {"quick", c.quick},
                      {"seconds_per_case", c.seconds},
                      {"device_clock", kDeviceClock},
                      {"event_signal_cpu_us", c.signalUs},
                      {"qpc_frequency_hz", c.qpcFrequency},
                      {"thread_cpu_time_step_us", c.cpuStepUs},
                      {"allocation_hooks", std::string("operator new, ") + HookedFunctions()},
                      {"allocation_hooks_verified", c.hooked},
                      {"load_note", "2 cores shared with other builds, which may have been running"}};
}

// --- markdown ---

// What was measured where, and what each column means.
void WriteLegend(const Conditions& c, std::ostream& md) {
  // The legend explains the columns by their heading text, so a change to kHeaderCells or to what
  // TableRow puts in a cell needs a matching change here.
  md << "Measured " << c.date << " on " << c.machine << "; Wine " << c.wine << ", " << c.cpus
     << " CPUs as Windows sees them; " << c.seconds << " s per case" << (c.quick ? " (quick run)" : "")
     << ". Other builds may have been running on the same cores.\n\n"
     << "Jitter: |interval between consecutive buffer switches - nominal period|, in microseconds, against the "
     << "simulated device's clock (" << kDeviceClock << "). Drift: the switches' least-squares period against the "
     << "nominal one, ppm. CPU: the streaming thread's time on a CPU per period, microseconds, from Linux's "
     << "per-thread scheduler statistics (nanoseconds; JSON cpu_source \"schedstat\"); where those cannot be read, "
     << "from Wine's thread times, which advance in steps of " << Fmt("%.0f", c.cpuStepUs) << " us (an average over "
     << "the run). clock%: the simulated device's clock thread's time on a CPU over the driver's window, in % "
     << "of one core (its looking once per frame, and setting each completed packet's event, which costs "
     << Fmt("%.0f", c.signalUs) << " us of its CPU per packet under this Wine). clk>2ms: frames the device's clock "
     << "looked at more than 2 ms after they began, in the driver's window: the device's own lateness, which "
     << "the host pays for. "
     << "Allocations: between the first and last measured switch (driver module heap, plus operator new, "
     << HookedFunctions() << " on the streaming thread, driver and simulated device together; the "
     << "JSON splits them). Missed: position jumps plus the device's "
     << "underruns and overruns. ref-: the same for the bare host on the same pins (no driver: a loop that "
     << "waits for the period's packets, copies them and queues the next); p99/ref and cpu/ref: the driver's "
     << "jitter p99 and CPU per period over the bare host's.\n\n";
}

// "- 44100, driver: 5 ms (tried: 2 ms failed (3 missed in 60.0 s); 5 ms passed (0 missed in 60.0 s))"
void WriteSearch(const HogSearch& s, std::ostream& md) {
  md << "- " << s.name << ", " << (s.bare ? "bare host" : "driver") << ": "
     << (s.smallestMs ? std::to_string(s.smallestMs) + " ms" : "none of those tried") << " (tried:";
  // The first try follows "(tried:" after a space; later ones are set off by a semicolon.
  const char* separator = " ";
  for (const Result& r : s.tried) {
    // Passing takes both an ok status and no missed period, so a run that broke off early can read
    // "failed (0 missed in 3.0 s)".
    md << separator << r.c.ms << " ms " << (r.status == "ok" && r.Misses() == 0 ? "passed" : "failed") << " ("
       << r.Misses() << " missed in " << Fmt("%.1f", r.ranSeconds) << " s)";
    separator = "; ";
  }
  md << ")\n";
}

}  // namespace

// Covers the bare host and the tries under load as well as the driver's cases, so one run that did
// not stream makes it false. A report without runs gives true.
bool Report::AllStreamed() const {
  bool streamed = true;
  ForEachRun(*this, [&](const Result& r) { streamed = streamed && r.Streamed(); });
  return streamed;
}

// The sum mixes driver and bare host runs; it is a figure for the whole report, not for the driver
// alone.
uint64_t Report::Allocations() const {
  uint64_t allocations = 0;
  ForEachRun(*this, [&](const Result& r) { allocations += r.Allocations(); });
  return allocations;
}

std::string TableHeader(bool markdown) {
  std::string cells[kColumns];
  for (size_t i = 0; i < kColumns; ++i) cells[i] = kHeaderCells[i];
  return Line(cells, markdown);
}

// The row describes the driver, with the bare host in the ref- columns. A bare host problem is
// appended to the driver's status, giving for instance "ok; bare host: " and its status, so that
// it shows even when the driver ran well.
std::string TableRow(const Measured& m, bool markdown) {
  const Result& r = m.driver;
  const Result& ref = m.reference;
  double jitter = 0, cpu = 0;
  std::string status = r.status;
  if (ref.status != "ok") status += "; bare host: " + ref.status;
  // The order must follow kHeaderCells. The assertion below compares only the number of cells, so
  // two swapped entries would compile and appear under the wrong headings. Drift is printed with
  // its sign, 12.3 as "+12", because its direction matters.
  const std::string cells[] = {r.c.name,
                               std::to_string(r.c.ms) + " ms",
                               std::to_string(r.c.size),
                               std::to_string(r.intervals),
                               r.intervals ? Fmt("%.0f", r.medianUs) : "-",
                               r.intervals ? Fmt("%.0f", r.p99Us) : "-",
                               r.intervals ? Fmt("%.0f", r.maxUs) : "-",
                               r.intervals ? Fmt("%+.0f", r.driftPpm) : "-",
                               r.cpuValid ? Fmt("%.1f", r.cpuUsPerPeriod) : "-",
                               r.clockValid ? Fmt("%.2f", r.clockPercent) : "-",
                               r.cpuValid ? std::to_string(r.clockLate2ms) : "-",
                               AllocText(r),
                               std::to_string(r.Misses()),
                               ref.intervals ? Fmt("%.0f", ref.medianUs) : "-",
                               ref.intervals ? Fmt("%.0f", ref.p99Us) : "-",
                               ref.cpuValid ? Fmt("%.1f", ref.cpuUsPerPeriod) : "-",
                               std::to_string(ref.Misses()),
                               JitterRatio(m, jitter) ? Fmt("%.1f", jitter) : "-",
                               CpuRatio(m, cpu) ? Fmt("%.1f", cpu) : "-",
                               status};
  static_assert(std::size(cells) == kColumns);
  return Line(cells, markdown);
}

std::string ReportJson(const Report& report) {
  json::array loaded;
  // The searches are converted first, and the finished array is then moved into the document
  // instead of being copied.
  for (const HogSearch& s : report.searches) loaded.push_back(SearchJson(s));
  json::object doc{{"conditions", ConditionsJson(report.conditions)},
                   {"cases", MeasuredJson(report.cases)},
                   {"long_runs", MeasuredJson(report.longRuns)},
                   {"under_load", std::move(loaded)},
                   {"allocations_total", report.Allocations()},
                   {"all_cases_streamed", report.AllStreamed()}};
  // Set after the literal, so this key comes last in the output.
  doc["dop_report"] = ModeReportCostJson(report.reportCost);
  return json::serialize(doc) + "\n";
}

// The legend comes first and the cases table is always written, even with no rows; the later
// sections appear only if they have runs.
std::string ReportMarkdown(const Report& report) {
  const Conditions& c = report.conditions;
  std::ostringstream md;
  WriteLegend(c, md);
  md << MarkdownTable(report.cases);
  if (!report.longRuns.empty()) {
    // The 2 ms in this sentence is fixed text, while the buffer column shows what each long run
    // really used; the two must be kept in step. The blank line before the table separates it from
    // the sentence.
    md << "\nThe same at 2 ms buffers for " << c.longSeconds << " s:\n\n" << MarkdownTable(report.longRuns);
  }
  if (!report.searches.empty()) {
    md << "\nSmallest buffer length (from the driver's table, upward from 2 ms) streaming " << c.hogSeconds
       << " s without a missed period while two busy processes spin:\n\n";
  }
  // With no searches this adds nothing, which matches the introduction being left out above.
  for (const HogSearch& s : report.searches) WriteSearch(s, md);
  return md.str();
}

}  // namespace bench
