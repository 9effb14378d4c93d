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
#include <string>
#include <vector>

#include "asio/asio_sample.h"
#include "asio/class_factory.h"
#include "asio/module.h"
#include "bench/alloc_count.h"
#include "bench/bare_host.h"
#include "bench/measure.h"
#include "bench/mode_report_cost.h"
#include "bench/report.h"
#include "platform/com_ptr.h"
#include "common/buffer_lengths.h"
#include "common/rates.h"
#include "sim/lab_state.h"
#include "sim/thread_cpu.h"

namespace {

using bench::Case;
using bench::HogSearch;
using bench::MakeCase;
using bench::Measured;
using bench::Result;
using orvi::CAsioSample;

// --- the host ---

// What the host's callback needs during one streaming run. Everything it
// touches is sized before the stream starts, so the host itself never
// allocates on the streaming thread.
struct Host {
  CAsioSample* driver = nullptr;
  std::vector<ASIOBufferInfo> infos;
  size_t halfBytes = 0;
  bench::Window window;
};

Host* g_host = nullptr;

void OnSwitch(long index, uint64_t position) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  Host& h = *g_host;
  size_t k = 0;
  bool last = false;
  if (!h.window.Record(now.QuadPart, position, k, last)) return;
  // The host's work: fill the output halves and say so.
  for (const ASIOBufferInfo& info : h.infos) {
    if (!info.isInput) std::memset(info.buffers[index], static_cast<int>(k & 0x7F), h.halfBytes);
  }
  h.driver->outputReady();
  h.window.Close(k, last);
}

void BufferSwitch(long index, ASIOBool) {
  ASIOSamples pos{};
  g_host->driver->getSamplePosition(&pos, nullptr);
  OnSwitch(index, AsioValue(pos));
}
ASIOTime* BufferSwitchTimeInfo(ASIOTime* time, long index, ASIOBool) {
  const ASIOSamples& pos = time->timeInfo.samplePosition;
  OnSwitch(index, AsioValue(pos));
  return time;
}
void SampleRateDidChange(ASIOSampleRate) {}
long AsioMessage(long selector, long, void*, double*) {
  switch (selector) {
    case kAsioEngineVersion:
      return 2;
    case kAsioSupportsTimeInfo:
      return 1;
    default:
      return 0;
  }
}
ASIOCallbacks g_callbacks = {BufferSwitch, SampleRateDidChange, AsioMessage, BufferSwitchTimeInfo};

// --- one case ---

// The bit depth the benchmark asks the driver for (its settings key); DSD
// takes 32-bit containers anyway.
constexpr uint32_t kBits = 32;

struct Bench {
  std::string product;
  std::string settingsKey;  // the driver's, under HKEY_CURRENT_USER
  GUID clsid{};
  int64_t qpcFrequency = 0;
};


// The pins the driver opened for its buffers, as the bare host must open them.
std::vector<bench::PinPlan> DriverPins(const CAsioSample& driver) {
  std::vector<bench::PinPlan> pins;
  const int rateIndex = orvi::RateIndex(driver.CarrierRate());
  if (rateIndex < 0) return pins;
  for (orvi::StreamDirection direction : {orvi::kCapture, orvi::kRender}) {
    const orvi::StreamTable& table = driver.Table(direction, static_cast<size_t>(rateIndex));
    for (uint32_t k = 0; k < table.nPins; ++k) {
      const orvi::PinSlot& slot = table.pins[k];
      if (!slot.bOpen) continue;
      pins.push_back({direction == orvi::kCapture, slot.pPin->GetId(), slot.nOpenChannels, table.nRate,
                      driver.Bits(), slot.packets[0].header.FrameExtent, orvi::kPacketsPerPin});
    }
  }
  return pins;
}

// Streams one case: fresh driver object, rate, buffers, start, the measured
// window, stop, dispose. `missStops` ends the run at the first missed period.
// `pins` receives the pins the driver opened.
Result RunCase(const Bench& b, const Case& c, double seconds, bool missStops, std::vector<bench::PinPlan>& pins) {
  Result res;
  res.c = c;
  res.nominalUs = static_cast<double>(c.size) * 1e6 / c.rate;
  pins.clear();
  orvi::ComPtr<CAsioSample> driver;
  IASIO* asio = nullptr;
  const HRESULT found = orvi::CreateDriverObject(b.clsid, b.product.c_str(), b.clsid, reinterpret_cast<void**>(&asio));
  driver.reset(static_cast<CAsioSample*>(asio));
  if (FAILED(found)) {
    res.status = "no device";
    return res;
  }
  if (driver->init(nullptr) != ASIOTrue) {
    res.status = "init failed";
    return res;
  }
  if (driver->setSampleRate(c.rate) != ASE_OK) {
    res.status = "setSampleRate failed";
    return res;
  }
  long inputs = 0, outputs = 0;
  driver->getChannels(&inputs, &outputs);
  // Sample types are asked for as a host does; at DSD rates this is what
  // gives 32-bit containers.
  for (long i = 0; i < inputs + outputs; ++i) {
    ASIOChannelInfo info{};
    info.channel = i < inputs ? i : i - inputs;
    info.isInput = i < inputs ? ASIOTrue : ASIOFalse;
    driver->getChannelInfo(&info);
  }
  Host host;
  host.driver = driver.get();
  host.halfBytes = c.dsd ? static_cast<size_t>(c.size) / 8 : static_cast<size_t>(c.size) * (driver->Bits() / 8);
  const long in = std::min(inputs, 2L), out = std::min(outputs, 2L);
  auto channels = [&](long ins) {
    host.infos.clear();
    for (long i = 0; i < out; ++i) host.infos.push_back(ASIOBufferInfo{ASIOFalse, i, {}});
    for (long i = 0; i < ins; ++i) host.infos.push_back(ASIOBufferInfo{ASIOTrue, i, {}});
    return driver->createBuffers(host.infos.data(), static_cast<long>(host.infos.size()), c.size, &g_callbacks);
  };
  ASIOError created = channels(in);
  res.channels = std::to_string(out) + " out + " + std::to_string(in) + " in";
  if (created != ASE_OK && in > 0) {
    created = channels(0);
    res.channels = std::to_string(out) + " out (inputs refused)";
  }
  if (created != ASE_OK) {
    res.status = "createBuffers failed (" + std::to_string(created) + ")";
    return res;
  }
  res.channels += ", " + std::to_string(driver->Bits()) + "-bit";
  pins = DriverPins(*driver.get());

  host.window.Prepare(res.nominalUs, seconds);
  g_host = &host;
  const ULONGLONG started = GetTickCount64();
  if (driver->start() != ASE_OK) {
    res.status = "start failed";
  } else {
    host.window.Wait(missStops);
    driver->stop();
  }
  res.ranSeconds = static_cast<double>(GetTickCount64() - started) / 1000;
  driver->disposeBuffers();  // the streaming thread is gone after this
  bench::WatchThread(0);
  g_host = nullptr;
  bench::Conclude(host.window, b.qpcFrequency, res);
  return res;
}

// The bare host on the same case, with the pins the driver opened for it
// (`driverPins`; null: not checked).
Result RunReference(const Bench& b, const Case& c, double seconds, bool missStops,
                    const std::vector<bench::PinPlan>* driverPins) {
  bench::BareHostRun run;
  run.c = c;
  run.bits = kBits;
  run.qpcFrequency = b.qpcFrequency;
  run.seconds = seconds;
  run.missStops = missStops;
  run.sameAs = driverPins;
  std::vector<bench::PinPlan> opened;
  return bench::RunBareHost(run, opened);
}

Measured MeasureCase(const Bench& b, const Case& c, double seconds) {
  Measured m;
  m.driver = RunCase(b, c, seconds, false, m.pins);
  // Without the driver's pins there is nothing to compare with.
  if (m.pins.empty()) {
    m.reference.c = c;
    m.reference.status = "not run: the driver opened no pins";
    return m;
  }
  m.reference = RunReference(b, c, seconds, false, &m.pins);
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
    std::vector<bench::PinPlan> pins;
    Result r = bare ? RunReference(b, MakeCase(rate, ms), seconds, true, nullptr)
                    : RunCase(b, MakeCase(rate, ms), seconds, true, pins);
    std::printf("  under load %-7s %-9s %4u ms: %s, %llu missed in %.1f s\n", s.name.c_str(),
                bare ? "bare host" : "driver", ms, r.status.c_str(), static_cast<unsigned long long>(r.Misses()),
                r.ranSeconds);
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
  uint64_t last = bench::ThreadCpu100ns(self);
  uint64_t step = 0;
  int changes = 0;
  const ULONGLONG until = GetTickCount64() + 3000;
  while (changes < 3 && GetTickCount64() < until) {
    const uint64_t now = bench::ThreadCpu100ns(self);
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
  HANDLE schedstat = sim::OpenOwnSchedstat();
  HANDLE thread = CreateThread(nullptr, 0, &Waiter::Main, &waiter, 0, nullptr);
  double cost = 0;
  if (thread && waiter.event && schedstat != INVALID_HANDLE_VALUE) {
    constexpr int kRounds = 300;
    Sleep(5);
    const uint64_t a = sim::SchedstatNanoseconds(schedstat);
    for (int i = 0; i < kRounds; ++i) Sleep(1);
    const uint64_t b = sim::SchedstatNanoseconds(schedstat);
    for (int i = 0; i < kRounds; ++i) {
      SetEvent(waiter.event);
      Sleep(1);
    }
    const uint64_t c = sim::SchedstatNanoseconds(schedstat);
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

struct Options {
  bool quick = false;
  double seconds = 10;
  std::string out, markdown, machine = "not given (--machine)";
  // --case FORMAT:MS (repeatable): only these rows, and neither the minute
  // at 2 ms nor the search under load.
  std::vector<std::pair<std::string, uint32_t>> only;
};

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& to) {
      if (i + 1 >= argc) return false;
      to = argv[++i];
      return true;
    };
    if (a == "--quick") {
      o.quick = true;
    } else if (a == "--seconds") {
      std::string v;
      if (!value(v)) return false;
      o.seconds = std::atof(v.c_str());
      if (o.seconds <= 0) return false;
    } else if (a == "--out") {
      if (!value(o.out)) return false;
    } else if (a == "--markdown") {
      if (!value(o.markdown)) return false;
    } else if (a == "--machine") {
      if (!value(o.machine)) return false;
    } else if (a == "--case") {
      std::string v;
      if (!value(v)) return false;
      const size_t colon = v.find(':');
      if (colon == std::string::npos) return false;
      const long ms = std::atol(v.c_str() + colon + 1);
      if (ms <= 0) return false;
      o.only.emplace_back(v.substr(0, colon), static_cast<uint32_t>(ms));
    } else {
      return false;
    }
  }
  if (o.quick) o.seconds = 1;
  return true;
}

// --- the run ---

// The benchmark's own lab (so it never plugs or unplugs anybody else's
// simulated device), the device plugged, and the driver's settings.
bool SetUp(Bench& b) {
  sim::Lab::UseOwnDirectory("bench", false);
  b.product = "OrviBench" + std::to_string(GetCurrentProcessId());
  b.settingsKey = "Software\\ASIO\\" + b.product;
  b.clsid = {0x6f727669, 0x6265, 0x6e63, {0x68, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  b.qpcFrequency = f.QuadPart;

  std::string error;
  if (!sim::Lab::Plug("{}", error)) {
    std::fprintf(stderr, "orvibench: cannot plug the simulated device: %s\n", error.c_str());
    return false;
  }
  HKEY key = nullptr;
  const DWORD bits = kBits;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, b.settingsKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    RegSetValueExA(key, "BitsPerSample", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bits), sizeof bits);
    RegCloseKey(key);
  }
  return true;
}

void TearDown(const Bench& b) {
  RegDeleteTreeA(HKEY_CURRENT_USER, b.settingsKey.c_str());
  sim::Lab::Reset();
}

// The machine, Wine and what they charge, measured and said before the cases.
void MeasureConditions(const Options& opt, const Bench& b, bool hooked, bench::Report& report) {
  bench::Conditions& c = report.conditions;
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  c.machine = opt.machine;
  c.cpus = si.dwNumberOfProcessors;
  c.quick = opt.quick;
  c.seconds = opt.seconds;
  c.qpcFrequency = b.qpcFrequency;
  c.hooked = hooked;
  c.cpuStepUs = CpuTimeStepUs();
  c.wine = WineVersion();
  c.date = UtcNow();
  std::printf("orvibench: %s; Wine %s; %lu CPUs; %s%s\n", c.machine.c_str(), c.wine.c_str(), c.cpus,
              c.date.c_str(), c.quick ? "; quick" : "");
  std::printf("CPU per period from the scheduler's per-thread statistics (ns); Wine's thread times advance in "
              "steps of %.0f us\n",
              c.cpuStepUs);
  if (!hooked) std::printf("error: allocations cannot be counted (hooks missing or not counting)\n");
  report.reportCost = bench::MeasureModeReportCost(50);
  std::printf("%s\n", bench::ModeReportCostText(report.reportCost).c_str());
  c.signalUs = EventSignalCostUs();
  std::printf("setting an event a thread waits on: %.1f us of the setter's CPU (the device pays it per packet)\n",
              c.signalUs);
}

void PrintRow(const Measured& m) {
  std::printf("%s\n", bench::TableRow(m, false).c_str());
  std::fflush(stdout);
}

bool Chosen(const Options& opt, const Case& c) {
  if (opt.only.empty()) return true;
  for (const auto& [name, ms] : opt.only) {
    if (name == c.name && ms == c.ms) return true;
  }
  return false;
}

// The table: each rate at each buffer length, or the cases asked for.
void MeasureTable(const Bench& b, const Options& opt, std::vector<Measured>& rows) {
  std::printf("%s\n", bench::TableHeader(false).c_str());
  std::fflush(stdout);
  const uint32_t rates[] = {44100, 192000, 384000, orvi::kDsdRates[0], orvi::kDsdRates[2]};
  const uint32_t lengths[] = {2, 5, 10, 20, 50, 100};
  for (uint32_t rate : rates) {
    for (uint32_t ms : lengths) {
      const Case c = MakeCase(rate, ms);
      if (!Chosen(opt, c)) continue;
      rows.push_back(MeasureCase(b, c, opt.seconds));
      PrintRow(rows.back());
    }
  }
}

// The smallest buffers for `seconds` on an idle machine, at the lowest and
// highest PCM rates and the highest DSD rate.
void MeasureLongRuns(const Bench& b, double seconds, std::vector<Measured>& rows) {
  std::printf("2 ms buffers for %.0f s:\n", seconds);
  for (uint32_t rate : {44100u, 384000u, orvi::kDsdRates[2]}) {
    rows.push_back(MeasureCase(b, MakeCase(rate, 2), seconds));
    PrintRow(rows.back());
  }
}

void SearchAllUnderLoad(const Bench& b, double seconds, size_t tries, std::vector<HogSearch>& searches) {
  std::printf("smallest buffer without a missed period for %.0f s, two busy processes running:\n", seconds);
  for (uint32_t rate : {44100u, orvi::kDsdRates[0]}) {
    for (bool bare : {false, true}) {
      searches.push_back(SearchUnderLoad(b, rate, bare, seconds, tries));
      const HogSearch& s = searches.back();
      std::printf("  %s, %s: %s\n", s.name.c_str(), bare ? "bare host" : "driver",
                  s.smallestMs ? (std::to_string(s.smallestMs) + " ms").c_str() : "none of those tried");
      std::fflush(stdout);
    }
  }
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  if (!file) {
    std::fprintf(stderr, "orvibench: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hog") == 0) return HogMain(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
  Options opt;
  if (!ParseArgs(argc, argv, opt)) {
    std::fprintf(stderr,
                 "usage: orvibench [--quick] [--seconds S] [--case FORMAT:MS]... [--out FILE.json] [--markdown FILE.md] "
                 "[--machine TEXT]\n");
    return 1;
  }
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  const bool hooked = bench::InstallAllocHooks() && bench::VerifyAllocHooks();
  Bench b;
  if (!SetUp(b)) return 1;

  bench::Report report;
  MeasureConditions(opt, b, hooked, report);
  bench::Conditions& c = report.conditions;
  MeasureTable(b, opt, report.cases);
  // Single cases on request run alone: no long runs, no search under load.
  c.longSeconds = !opt.only.empty() ? 0 : opt.quick ? 1 : 60;
  if (c.longSeconds > 0) MeasureLongRuns(b, c.longSeconds, report.longRuns);
  c.hogSeconds = opt.quick ? 3 : 60;
  if (opt.only.empty()) {
    SearchAllUnderLoad(b, c.hogSeconds, opt.quick ? 2 : orvi::kBufferLengthsMs.size(), report.searches);
  }
  TearDown(b);

  if (!opt.out.empty() && !WriteText(opt.out, bench::ReportJson(report))) return 1;
  if (!opt.markdown.empty() && !WriteText(opt.markdown, bench::ReportMarkdown(report))) return 1;
  const uint64_t allocations = report.Allocations();
  const bool streamed = report.AllStreamed();
  std::printf("allocations on the streaming threads while streaming: %llu; every case streamed: %s\n",
              static_cast<unsigned long long>(allocations), streamed ? "yes" : "no");
  if (!hooked) return 2;
  return !streamed || allocations > 0 ? 2 : 0;
}
