// orvibench: streams the driver object in-process against the simulated device
// and measures, per buffer length and rate, how regularly the buffer switches
// come, what the streaming thread costs per period, whether it allocates, and
// whether periods are missed; then the smallest buffer length that streams a
// minute without a miss while two busy processes load the cores. Each case is
// measured again with the bare host (bench/bare_host.h) on the same pins, the
// reference the driver's numbers are set against.
//
//   orvibench [--quick] [--seconds S] [--case FORMAT:MS]... [--out FILE.json] [--markdown FILE.md]
//             [--machine TEXT]
//   orvibench --hog PARENT_PID      (a busy child; the benchmark starts these)
//
// Exit codes: 0 done; 1 usage or setup error; 2 a case (driver or bare host)
// could not stream at all or did not finish its window, or a streaming thread
// allocated.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "asio/module.h"
#include "bench/alloc_count.h"
#include "bench/bare_host.h"
#include "bench/case_report.h"
#include "bench/driver_run.h"
#include "bench/long_run.h"
#include "bench/measure.h"
#include "bench/mode_report_cost.h"
#include "common/buffer_lengths.h"
#include "common/rates.h"
#include "sim/device_clock.h"
#include "sim/device_model.h"
#include "sim/lab_state.h"
#include "sim/pin_instance.h"
#include "sim/thread_cpu.h"
#include "tools/command_line.h"

namespace {

namespace json = boost::json;
using orvi::bench::Case;
using orvi::bench::Fmt;
using orvi::bench::Header;
using orvi::bench::MarkdownTable;
using orvi::bench::MeasuredJson;
using orvi::bench::ResultJson;
using orvi::bench::Row;
using orvi::bench::SummaryJson;
using orvi::bench::SummaryText;
using orvi::bench::Summarize;
using orvi::bench::Bench;
using orvi::bench::kBits;
using orvi::bench::RunCase;
using orvi::bench::RunSoak;
using orvi::bench::Soak;
using orvi::bench::SoakJson;
using orvi::bench::SoakText;
using orvi::bench::MakeCase;
using orvi::bench::Measured;
using orvi::bench::Pair;
using orvi::bench::Result;

// The bare host on the same case, with the pins the driver opened for it
// (`driverPins`; null: not checked).
Result RunReference(const Bench& b, const Case& c, double seconds, bool missStops,
                    const std::vector<orvi::bench::PinPlan>* driverPins) {
  orvi::bench::BareHostRun run;
  run.c = c;
  run.bits = kBits;
  run.qpcFrequency = b.qpcFrequency;
  run.seconds = seconds;
  run.missStops = missStops;
  run.sameAs = driverPins;
  std::vector<orvi::bench::PinPlan> opened;
  return orvi::bench::RunBareHost(run, opened);
}

// One case of the table: `pairs` times the driver, then the bare host on the
// pins the driver opened. Alternating, so that what disturbs the machine for a
// while falls on both alike.
Measured MeasureCase(const Bench& b, const Case& c, double seconds, int pairs) {
  Measured m;
  m.c = c;
  const ULONGLONG started = GetTickCount64();
  for (int i = 0; i < pairs; ++i) {
    Pair& p = m.pairs.emplace_back();
    p.driver = RunCase(b, c, seconds, false, p.pins);
    // Without the driver's pins there is nothing to compare with.
    if (p.pins.empty()) {
      p.reference.c = c;
      p.reference.status = "not run: the driver opened no pins";
      continue;
    }
    p.reference = RunReference(b, c, seconds, false, &p.pins);
  }
  m.seconds = static_cast<double>(GetTickCount64() - started) / 1000;
  return m;
}

// --- busy children ---

int HogMain(DWORD parent) {
  HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, parent);
  volatile uint64_t spin = 0;
  for (;;) {
    for (int i = 0; i < 20000000; ++i) spin = spin + 1;
    // Never outlive the benchmark, even if it was killed.
    if (!p || WaitForSingleObject(p, 0) != WAIT_TIMEOUT) return 0;
  }
}

struct Hogs {
  HANDLE job = nullptr;
  std::vector<PROCESS_INFORMATION> children;

  bool Start(int n) {
    job = CreateJobObjectA(nullptr, nullptr);
    if (job) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    for (int i = 0; i < n; ++i) {
      std::string line = "\"" + std::string(self) + "\" --hog " + std::to_string(GetCurrentProcessId());
      STARTUPINFOA si{};
      si.cb = sizeof si;
      PROCESS_INFORMATION pi{};
      if (!CreateProcessA(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
      if (job) AssignProcessToJobObject(job, pi.hProcess);
      children.push_back(pi);
    }
    Sleep(1000);  // let them get going
    return true;
  }
  ~Hogs() {
    for (PROCESS_INFORMATION& pi : children) {
      TerminateProcess(pi.hProcess, 0);
      WaitForSingleObject(pi.hProcess, 5000);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
    if (job) CloseHandle(job);
  }
};

struct HogSearch {
  std::string name;
  bool bare = false;  // the bare host rather than the driver
  double seconds = 0;
  int hogs = 0;
  bool hogsStarted = false;
  std::vector<Result> tried;
  uint32_t smallestMs = 0;  // 0: none of those tried
};

// The smallest buffer length, from the driver's table upward, that the driver
// (or the bare host) streams for `seconds` without a miss while busy
// processes run.
HogSearch SearchUnderLoad(const Bench& b, uint32_t rate, bool bare, double seconds, size_t maxTries) {
  HogSearch s;
  s.bare = bare;
  s.seconds = seconds;
  s.hogs = 2;
  Hogs hogs;
  s.hogsStarted = hogs.Start(s.hogs);
  s.name = MakeCase(rate, 10).name;
  size_t tries = 0;
  for (uint32_t ms : orvi::kBufferLengthsMs) {
    if (tries++ >= maxTries) break;
    std::vector<orvi::bench::PinPlan> pins;
    Result r = bare ? RunReference(b, MakeCase(rate, ms), seconds, true, nullptr)
                    : RunCase(b, MakeCase(rate, ms), seconds, true, pins);
    // What delayed it, where something did: the device's clock, or the switches.
    std::printf("  under load %-7s %-9s %4u ms: %s, %llu missed in %.1f s; device clock frames over 2 ms late %llu, "
                "largest switch jitter %.0f us\n",
                s.name.c_str(), bare ? "bare host" : "driver", ms, r.status.c_str(),
                static_cast<unsigned long long>(r.Misses()), r.ranSeconds,
                static_cast<unsigned long long>(r.clockLate2ms), r.maxUs);
    std::fflush(stdout);
    const bool passed = r.status == "ok" && r.Misses() == 0;
    s.tried.push_back(std::move(r));
    if (passed) {
      s.smallestMs = ms;
      break;
    }
  }
  return s;
}

// --- conditions ---

std::string WineVersion() {
  using Fn = const char*(CDECL*)();
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  auto fn = ntdll ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version"))) : nullptr;
  return fn ? fn() : "not Wine (no wine_get_version)";
}

std::string UtcNow() {
  SYSTEMTIME t;
  GetSystemTime(&t);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

// The step in which this system's thread CPU times advance, in microseconds:
// spins until the main thread's time has changed three times and takes the
// smallest change.
double CpuTimeStepUs() {
  HANDLE self = GetCurrentThread();
  uint64_t last = orvi::bench::ThreadCpu100ns(self);
  uint64_t step = 0;
  int changes = 0;
  const ULONGLONG until = GetTickCount64() + 3000;
  while (changes < 3 && GetTickCount64() < until) {
    const uint64_t now = orvi::bench::ThreadCpu100ns(self);
    if (now != last) {
      if (step == 0 || now - last < step) step = now - last;
      last = now;
      ++changes;
    }
  }
  return static_cast<double>(step) / 10.0;
}

// What Wine charges a thread for setting an event another thread waits on,
// in microseconds of its time on a CPU: what the simulated device pays for
// each packet it completes. Set, then a millisecond's sleep for the waiter to
// wait again, less the sleep alone.
double EventSignalCostUs() {
  struct Waiter {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> quit{false};
    static DWORD WINAPI Main(void* self) {
      auto* w = static_cast<Waiter*>(self);
      while (!w->quit) WaitForSingleObject(w->event, INFINITE);
      return 0;
    }
  } waiter;
  HANDLE schedstat = orvi::sim::OpenOwnSchedstat();
  HANDLE thread = CreateThread(nullptr, 0, &Waiter::Main, &waiter, 0, nullptr);
  double cost = 0;
  if (thread && waiter.event && schedstat != INVALID_HANDLE_VALUE) {
    constexpr int kRounds = 300;
    Sleep(5);
    const uint64_t a = orvi::sim::SchedstatNanoseconds(schedstat);
    for (int i = 0; i < kRounds; ++i) Sleep(1);
    const uint64_t b = orvi::sim::SchedstatNanoseconds(schedstat);
    for (int i = 0; i < kRounds; ++i) {
      SetEvent(waiter.event);
      Sleep(1);
    }
    const uint64_t c = orvi::sim::SchedstatNanoseconds(schedstat);
    cost = (static_cast<double>(c - b) - static_cast<double>(b - a)) / 1000.0 / kRounds;
  }
  waiter.quit = true;
  if (thread) {
    SetEvent(waiter.event);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  if (waiter.event) CloseHandle(waiter.event);
  if (schedstat != INVALID_HANDLE_VALUE) CloseHandle(schedstat);
  return cost;
}

// --- output ---

// The table's rows: each rate at each buffer length.
constexpr uint32_t kTableRates[] = {44100, 192000, 384000, orvi::kDsdRates[0], orvi::kDsdRates[2]};
constexpr uint32_t kTableLengthsMs[] = {2, 5, 10, 20, 50, 100};

struct Options {
  bool quick = false;
  // Each case's runs: `pairs` times the driver and the bare host, `seconds`
  // each (--quick: 2 pairs of half a second).
  double seconds = 3;
  int pairs = 5;
  std::string out, markdown, machine = "not given (--machine)";
  // --case FORMAT:MS (repeatable): only these rows, and neither the minute
  // at 2 ms nor the search under load.
  std::vector<std::pair<std::string, uint32_t>> only;
  bool underLoadOnly = false;  // only the search under load
  double soakSeconds = 0;      // --soak: only the long run, this long
  DWORD hogParent = 0;  // --hog: run as a busy child of this process
};

// FORMAT:MS, a row of the table.
std::optional<std::pair<std::string, uint32_t>> ParseCase(const std::string& text) {
  const size_t colon = text.find(':');
  uint32_t ms = 0;
  if (colon == std::string::npos || !CLI::detail::lexical_cast(text.substr(colon + 1), ms)) return std::nullopt;
  const std::string format = text.substr(0, colon);
  for (uint32_t rate : kTableRates) {
    for (uint32_t length : kTableLengthsMs) {
      const Case c = MakeCase(rate, length);
      if (c.name == format && c.ms == ms) return std::pair{format, ms};
    }
  }
  return std::nullopt;
}

std::string TableRows() {
  std::string text = "formats";
  for (uint32_t rate : kTableRates) text += " " + MakeCase(rate, 2).name;
  text += "; lengths (ms)";
  for (uint32_t ms : kTableLengthsMs) text += " " + std::to_string(ms);
  return text;
}

void AddOptions(CLI::App& app, Options& o) {
  app.add_option("--seconds", o.seconds, "seconds per run of a case (default 3)")
      ->type_name("S")
      ->check(orvi::cli::Within(0.0, 3600.0, orvi::cli::Lower::kAbove));
  app.add_option("--pairs", o.pairs, "runs of the driver and of the bare host per case, alternately (default 5)")
      ->type_name("N")
      ->check(CLI::Range(1, 100));
  app.add_flag("--quick", o.quick,
               "a smoke run: 2 pairs of 0.5 s per case (whatever --seconds and --pairs say), short long runs and "
               "searches");
  const CLI::Validator row(
      [](std::string& text) { return ParseCase(text) ? std::string() : text + " is not a row of the table: " + TableRows(); },
      "");
  app.add_option_function<std::vector<std::string>>(
         "--case",
         [&o](const std::vector<std::string>& texts) {
           for (const std::string& text : texts) o.only.push_back(*ParseCase(text));
         },
         "only this row of the table (" + TableRows() + "), e.g. 44100:10; may be repeated")
      ->type_name("FORMAT:MS")
      ->check(row);
  app.add_flag("--under-load-only", o.underLoadOnly,
               "only the search under load (scripts/bench runs it again without the lab's priorities)");
  app.add_option("--soak", o.soakSeconds,
                 "only a long run of this many seconds (scripts/soak: an hour): the driver at 44100 Hz with 2 ms "
                 "buffers (or the one --case) playing a looped test pattern, the device's recording checked frame by "
                 "frame at the end")
      ->type_name("S")
      ->check(orvi::cli::Within(0.0, 86400.0, orvi::cli::Lower::kAbove));
  app.add_option("--out", o.out, "write the results as JSON to this file")->type_name("FILE.json");
  app.add_option("--markdown", o.markdown, "write the results as a Markdown table to this file")
      ->type_name("FILE.md");
  app.add_option("--machine", o.machine, "what the run is on, for the results")->type_name("TEXT");
  // The benchmark starts its busy children with it; nobody else needs it.
  app.add_option("--hog", o.hogParent, "")->group("");
}

// Where the driver under test keeps its settings.
std::string SettingsKey(const Bench& b) { return "Software\\ASIO\\" + b.product; }

// The allocation hooks, a lab of the benchmark's own, the device plugged and
// the driver's settings. False when the device cannot be plugged.
bool Prepare(Bench& b, bool& hooked) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  hooked = orvi::bench::InstallAllocHooks() && orvi::bench::VerifyAllocHooks();
  // A lab of the benchmark's own, so it never plugs or unplugs anybody else's
  // simulated device.
  orvi::sim::Lab::UseOwnDirectory("bench", false);
  b.product = "OrviBench" + std::to_string(GetCurrentProcessId());
  b.clsid = {0x6f727669, 0x6265, 0x6e63, {0x68, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  b.qpcFrequency = f.QuadPart;

  std::string error;
  if (!orvi::sim::Lab::Plug("{}", error)) {
    std::fprintf(stderr, "orvibench: cannot plug the simulated device: %s\n", error.c_str());
    return false;
  }
  HKEY key = nullptr;
  const DWORD bits = kBits;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, SettingsKey(b).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    RegSetValueExA(key, "BitsPerSample", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bits), sizeof bits);
    RegCloseKey(key);
  }
  return true;
}

// What the numbers were measured under.
struct Conditions {
  bool hooked = false;
  DWORD cpus = 0;
  double cpuStepUs = 0;
  std::string wine, date;
  orvi::bench::ModeReportCost reportCost;
  double signalUs = 0;
  double clockFloorPercent = -1;  // sim::DeviceClock::IdleFramesCpuPercent
};

Conditions MeasureConditions(const Options& opt, bool hooked) {
  Conditions c;
  c.hooked = hooked;
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  c.cpus = si.dwNumberOfProcessors;
  c.cpuStepUs = CpuTimeStepUs();
  c.wine = WineVersion();
  c.date = UtcNow();
  std::printf("orvibench: %s; Wine %s; %lu CPUs; %s%s\n", opt.machine.c_str(), c.wine.c_str(), c.cpus,
              c.date.c_str(), opt.quick ? "; quick" : "");
  std::printf("CPU per period from the scheduler's per-thread statistics (ns); Wine's thread times advance in "
              "steps of %.0f us\n",
              c.cpuStepUs);
  if (!hooked) std::printf("error: allocations cannot be counted (hooks missing or not counting)\n");
  c.reportCost = orvi::bench::MeasureModeReportCost(50);
  std::printf("%s\n", orvi::bench::ModeReportCostText(c.reportCost).c_str());
  c.signalUs = EventSignalCostUs();
  std::printf("setting an event a thread waits on: %.1f us of the setter's CPU (the device pays it per packet)\n",
              c.signalUs);
  c.clockFloorPercent = orvi::sim::DeviceClock::IdleFramesCpuPercent(opt.quick ? 1 : 5);
  std::printf("a thread set up as the device's clock that wakes at every 1 ms frame and does nothing else: "
              "%.2f %% of a core (the floor for clock%%)\n",
              c.clockFloorPercent);
  return c;
}

// Everything measured.
struct Runs {
  std::vector<Measured> table;
  double longSeconds = 0;  // 0: no long runs
  std::vector<Measured> longRuns;
  double hogSeconds = 0;
  std::vector<HogSearch> searches;
  bool failed = false;  // a case (driver or bare host) did not stream
  uint64_t allocations = 0;
};

void PrintRow(const Measured& m) {
  std::printf("%s\n", Row(m, false).c_str());
  std::fflush(stdout);
}

// "[ 7/30] 44100 at 10 ms: 38 s; the table's other 23 cases about 14 min 30 s",
// from the cases so far.
void PrintProgress(size_t done, size_t cases, const Measured& m, double secondsSoFar) {
  const double left = secondsSoFar / static_cast<double>(done) * static_cast<double>(cases - done);
  const long whole = std::lround(left);
  std::printf("[%2zu/%zu] %s at %u ms: %.0f s; %s\n", done, cases, m.c.name.c_str(), m.c.ms, m.seconds,
              done == cases ? "the table is done"
                            : ((cases - done == 1 ? std::string("the table's last case")
                                                  : "the table's other " + std::to_string(cases - done) + " cases") +
                               " about " + std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s")
                                  .c_str());
  std::fflush(stdout);
}

void RunTable(const Bench& b, const Options& opt, Runs& runs) {
  if (opt.underLoadOnly) return;
  std::printf("%s\n", Header(false).c_str());
  std::fflush(stdout);
  auto chosen = [&](const Case& c) {
    if (opt.only.empty()) return true;
    for (const auto& [name, ms] : opt.only) {
      if (name == c.name && ms == c.ms) return true;
    }
    return false;
  };
  std::vector<Case> cases;
  for (uint32_t rate : kTableRates) {
    for (uint32_t ms : kTableLengthsMs) {
      const Case c = MakeCase(rate, ms);
      if (chosen(c)) cases.push_back(c);
    }
  }
  double soFar = 0;
  for (const Case& c : cases) {
    runs.table.push_back(MeasureCase(b, c, opt.seconds, opt.pairs));
    soFar += runs.table.back().seconds;
    PrintRow(runs.table.back());
    PrintProgress(runs.table.size(), cases.size(), runs.table.back(), soFar);
  }
}

// The smallest buffers for a minute on an idle machine, at the lowest and
// highest PCM rates and the highest DSD rate.
void RunLong(const Bench& b, const Options& opt, Runs& runs) {
  runs.longSeconds = !opt.only.empty() || opt.underLoadOnly ? 0 : opt.quick ? 1 : 60;
  if (runs.longSeconds == 0) return;
  std::printf("2 ms buffers for %.0f s:\n", runs.longSeconds);
  for (uint32_t rate : {44100u, 384000u, orvi::kDsdRates[2]}) {
    runs.longRuns.push_back(MeasureCase(b, MakeCase(rate, 2), runs.longSeconds, 1));
    PrintRow(runs.longRuns.back());
  }
}

// The Linux policy the search's streaming thread ran under.
std::string Scheduling(const HogSearch& s) {
  for (const Result& r : s.tried) {
    if (!r.scheduling.empty()) return r.scheduling;
  }
  return "unknown";
}

void RunUnderLoad(const Bench& b, const Options& opt, Runs& runs) {
  runs.hogSeconds = opt.quick ? 3 : 60;
  const size_t hogTries = opt.quick ? 2 : orvi::kBufferLengthsMs.size();
  if (!opt.only.empty()) return;
  std::printf("smallest buffer without a missed period for %.0f s, two busy processes running:\n", runs.hogSeconds);
  for (uint32_t rate : {44100u, orvi::kDsdRates[0]}) {
    for (bool bare : {false, true}) {
      runs.searches.push_back(SearchUnderLoad(b, rate, bare, runs.hogSeconds, hogTries));
      const HogSearch& s = runs.searches.back();
      std::printf("  %s, %s: %s (streaming thread: %s)\n", s.name.c_str(), bare ? "bare host" : "driver",
                  s.smallestMs ? (std::to_string(s.smallestMs) + " ms").c_str() : "none of those tried",
                  Scheduling(s).c_str());
      std::fflush(stdout);
    }
  }
}

// Whether every case streamed, and what the streaming threads allocated.
void Total(Runs& runs) {
  std::vector<const Result*> all;
  for (const auto* rows : {&runs.table, &runs.longRuns}) {
    for (const Measured& m : *rows) {
      for (const Pair& p : m.pairs) all.insert(all.end(), {&p.driver, &p.reference});
    }
  }
  for (const HogSearch& s : runs.searches) {
    for (const Result& r : s.tried) all.push_back(&r);
  }
  for (const Result* r : all) {
    runs.failed = runs.failed || !r->Streamed();
    runs.allocations += r->Allocations();
  }
}

const char kClockText[] =
    "simulated device: one clock thread for the device, looking once per 1 ms USB frame on "
    "QueryPerformanceCounter while a pin runs and completing each packet in the first frame after its last "
    "sample is due (sleeps between frames, no spinning)";

json::object ResultsJson(const Bench& b, const Options& opt, const Conditions& c, const Runs& runs) {
  json::object conditions{{"machine", opt.machine},
                          {"wine_version", c.wine},
                          {"cpus", c.cpus},
                          {"date_utc", c.date},
                          {"quick", opt.quick},
                          {"seconds_per_run", opt.seconds},
                          {"pairs_per_case", opt.pairs},
                          {"device_clock", kClockText},
                          {"event_signal_cpu_us", c.signalUs},
                          {"clock_floor_cpu_percent", c.clockFloorPercent},
                          {"qpc_frequency_hz", b.qpcFrequency},
                          {"thread_cpu_time_step_us", c.cpuStepUs},
                          {"allocation_hooks", std::string("operator new, ") + orvi::bench::HookedFunctions()},
                          {"allocation_hooks_verified", c.hooked},
                          {"load_note", "2 cores shared with other builds, which may have been running"}};
  json::array cases;
  for (const Measured& m : runs.table) cases.push_back(MeasuredJson(m, m.c.ms == 2));
  json::array longCases;
  for (const Measured& m : runs.longRuns) longCases.push_back(MeasuredJson(m, false));
  json::array loaded;
  for (const HogSearch& s : runs.searches) {
    json::array tried;
    for (const Result& r : s.tried) tried.push_back(ResultJson(r, s.bare));
    loaded.push_back(json::object{{"format", s.name},
                                  {"host", s.bare ? "bare host" : "driver"},
                                  {"busy_processes", s.hogs},
                                  {"busy_processes_started", s.hogsStarted},
                                  {"seconds_required", s.seconds},
                                  {"smallest_buffer_ms", s.smallestMs ? json::value(s.smallestMs) : json::value()},
                                  {"tried", std::move(tried)}});
  }
  json::object doc{{"conditions", std::move(conditions)},
                   {"cases", std::move(cases)},
                   {"summary", SummaryJson(Summarize(runs.table, c.clockFloorPercent))},
                   {"long_runs", std::move(longCases)},
                   {"long_runs_summary", SummaryJson(Summarize(runs.longRuns, c.clockFloorPercent))},
                   {"under_load", std::move(loaded)},
                   {"allocations_total", runs.allocations},
                   {"all_cases_streamed", !runs.failed}};
  doc["dop_report"] = orvi::bench::ModeReportCostJson(c.reportCost);
  return doc;
}

// What the table's columns mean, and how they were measured.
void WriteLegend(std::ostream& md, const Options& opt, const Conditions& c) {
  md << "Measured " << c.date << " on " << opt.machine << "; Wine " << c.wine << ", " << c.cpus
     << " CPUs as Windows sees them; each case " << opt.pairs << " times the driver and " << opt.pairs
     << " times the bare host, alternately, " << opt.seconds << " s each" << (opt.quick ? " (quick run)" : "")
     << ". Other builds may have been running on the same cores.\n\n"
     << "The driver's and the bare host's figures are the medians of their runs (jit-max: the largest of them; "
     << "periods, clk>2ms, allocs and missed: the sums); p99/ref and cpu/ref are the median of the pairs' ratios, "
     << "with the lowest and the highest pair in brackets.\n\n"
     << "Jitter: |interval between consecutive buffer switches - nominal period|, in microseconds, against the "
     << "simulated device's clock (" << kClockText << "). Drift: the switches' least-squares period against the "
     << "nominal one, ppm. CPU: the streaming thread's time on a CPU per period, microseconds, from Linux's "
     << "per-thread scheduler statistics (nanoseconds; JSON cpu_source \"schedstat\"); where those cannot be read, "
     << "from Wine's thread times, which advance in steps of " << Fmt("%.0f", c.cpuStepUs) << " us (an average over "
     << "the run). wakes: the streaming thread's returns from its waits per period (one a period is the least "
     << "a thread that waits for the period's packets can do). clock%: the simulated device's clock thread's time on a CPU over the driver's window, in % "
     << "of one core (its looking once per frame, and setting each completed packet's event, which costs "
     << Fmt("%.0f", c.signalUs) << " us of its CPU per packet under this Wine); its floor, a thread set up as "
     << "the clock's that wakes at every frame and does nothing else, took " << Fmt("%.2f", c.clockFloorPercent)
     << " % (JSON clock_floor_cpu_percent). clk>2ms: frames the device's clock "
     << "looked at more than 2 ms after they began, in the driver's window: the device's own lateness, which "
     << "the host pays for. "
     << "Allocations: between the first and last measured switch (driver module heap, plus operator new, "
     << orvi::bench::HookedFunctions() << " on the streaming thread, driver and simulated device together; the "
     << "JSON splits them). Missed: position jumps plus the device's "
     << "underruns and overruns. ref-: the same for the bare host on the same pins (no driver: a loop that "
     << "waits for the period's packets, copies them and queues the next); p99/ref and cpu/ref: the driver's "
     << "jitter p99 and CPU per period over the bare host's.\n\n";
}

void WriteSearches(std::ostream& md, const Runs& runs) {
  if (!runs.searches.empty())
    md << "\nSmallest buffer length (from the driver's table, upward from 2 ms) streaming " << runs.hogSeconds
       << " s without a missed period while two busy processes spin:\n\n";
  for (const HogSearch& s : runs.searches) {
    md << "- " << s.name << ", " << (s.bare ? "bare host" : "driver") << ", streaming thread " << Scheduling(s)
       << ": " << (s.smallestMs ? std::to_string(s.smallestMs) + " ms" : "none of those tried") << " (tried:";
    const char* separator = " ";
    for (const Result& r : s.tried) {
      md << separator << r.c.ms << " ms " << (r.status == "ok" && r.Misses() == 0 ? "passed" : "failed") << " ("
         << r.Misses() << " missed in " << Fmt("%.1f", r.ranSeconds) << " s)";
      separator = "; ";
    }
    md << ")\n";
  }
}

// The JSON and the Markdown files asked for; false when one cannot be written.
bool WriteResults(const Bench& b, const Options& opt, const Conditions& c, const Runs& runs) {
  if (!opt.out.empty()) {
    std::ofstream file(opt.out, std::ios::binary);
    file << json::serialize(ResultsJson(b, opt, c, runs)) << "\n";
    if (!file) {
      std::fprintf(stderr, "orvibench: cannot write %s\n", opt.out.c_str());
      return false;
    }
  }
  if (opt.markdown.empty()) return true;
  std::ofstream md(opt.markdown, std::ios::binary);
  if (!opt.underLoadOnly) {
    WriteLegend(md, opt, c);
    md << MarkdownTable(runs.table) << "\n" << SummaryText(Summarize(runs.table, c.clockFloorPercent));
  }
  if (!runs.longRuns.empty())
    md << "\nThe same at 2 ms buffers for " << runs.longSeconds << " s, one run each:\n\n"
       << MarkdownTable(runs.longRuns) << "\n"
       << SummaryText(Summarize(runs.longRuns, c.clockFloorPercent));
  WriteSearches(md, runs);
  if (!md) {
    std::fprintf(stderr, "orvibench: cannot write %s\n", opt.markdown.c_str());
    return false;
  }
  return true;
}

// The long run alone: its report on the console, as JSON and as Markdown.
int SoakMain(const Bench& b, const Options& opt) {
  Case c = MakeCase(44100, 2);
  for (uint32_t rate : kTableRates) {
    if (!opt.only.empty() && MakeCase(rate, 2).name == opt.only.front().first) c = MakeCase(rate, opt.only.front().second);
  }
  std::printf("orvibench: the long run, %s at %u ms for %.0f s, %s\n", c.name.c_str(), c.ms, opt.soakSeconds,
              opt.machine.c_str());
  std::fflush(stdout);
  const Soak s = RunSoak(b, c, opt.soakSeconds);
  RegDeleteTreeA(HKEY_CURRENT_USER, SettingsKey(b).c_str());
  orvi::sim::Lab::Reset();
  const std::string text = SoakText(s);
  std::printf("%s", text.c_str());
  if (!opt.out.empty()) {
    json::object doc{{"conditions", json::object{{"machine", opt.machine}, {"wine_version", WineVersion()}, {"date_utc", UtcNow()}}},
                     {"long_run", SoakJson(s)}};
    std::ofstream file(opt.out, std::ios::binary);
    file << json::serialize(doc) << "\n";
    if (!file) return 1;
  }
  if (!opt.markdown.empty()) {
    std::ofstream md(opt.markdown, std::ios::binary);
    md << "Ended " << UtcNow() << " on " << opt.machine << "; Wine " << WineVersion() << ".\n\n" << text;
    if (!md) return 1;
  }
  // The lab goes with this process: a recording that did not pass is kept
  // beside the JSON.
  if (!s.Passed() && !opt.out.empty()) {
    const std::string kept = opt.out + ".wav";
    if (MoveFileExA(s.recording.c_str(), kept.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING))
      std::printf("the recording is kept: %s\n", kept.c_str());
  }
  return s.Passed() ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Streams the driver against the simulated device and measures how regularly it switches buffers, "
               "its CPU per period, its allocations and missed periods, beside a bare host on the same pins.",
               "orvibench"};
  orvi::cli::PrefixErrors(app, "orvibench");
  app.footer(
      "Exit codes: 0 done; 1 usage or setup error; 2 a case (driver or bare host) could not stream at all or did "
      "not finish its window, or a streaming thread allocated.");
  Options opt;
  AddOptions(app, opt);
  if (const auto code = orvi::cli::Parse(app, argc, argv, 1)) return *code;
  if (opt.hogParent) return HogMain(opt.hogParent);
  if (opt.quick) {
    opt.seconds = 0.5;
    opt.pairs = 2;
  }

  if (opt.soakSeconds > 0 && opt.only.size() > 1) {
    std::fprintf(stderr, "orvibench: --soak takes one --case at most\n");
    return 1;
  }
  Bench b;
  bool hooked = false;
  if (!Prepare(b, hooked)) return 1;
  if (opt.soakSeconds > 0) return SoakMain(b, opt);
  const Conditions conditions = MeasureConditions(opt, hooked);
  Runs runs;
  RunTable(b, opt, runs);
  RunLong(b, opt, runs);
  RunUnderLoad(b, opt, runs);
  RegDeleteTreeA(HKEY_CURRENT_USER, SettingsKey(b).c_str());
  orvi::sim::Lab::Reset();

  Total(runs);
  if (!WriteResults(b, opt, conditions, runs)) return 1;
  std::printf("allocations on the streaming threads while streaming: %llu; every case streamed: %s\n",
              static_cast<unsigned long long>(runs.allocations), runs.failed ? "no" : "yes");
  if (!hooked) return 2;
  return runs.failed || runs.allocations > 0 ? 2 : 0;
}
