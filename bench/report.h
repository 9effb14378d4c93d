#pragma once
// What orvibench reports: a line per case on the console as it runs, and once
// every case has run, the JSON document (--out) and the markdown page
// (--markdown) that scripts/bench keeps.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bare_host.h"
#include "bench/measure.h"
#include "bench/mode_report_cost.h"

namespace bench {

// One case of the table: the driver, then the bare host on the same pins.
struct Measured {
  Result driver;
  Result reference;
  std::vector<PinPlan> pins;
};

// The smallest buffer length that streamed without a miss under load.
struct HogSearch {
  std::string name;
  bool bare = false;  // the bare host rather than the driver
  double seconds = 0;
  int hogs = 0;
  bool hogsStarted = false;
  std::vector<Result> tried;
  uint32_t smallestMs = 0;  // 0: none of those tried
};

// The machine and the run, as the report states them.
struct Conditions {
  std::string machine;
  std::string wine;
  std::string date;
  DWORD cpus = 0;
  bool quick = false;
  double seconds = 0;      // per case of the table
  double longSeconds = 0;  // of the 2 ms runs; 0: none
  double hogSeconds = 0;   // of each try under load
  double signalUs = 0;
  int64_t qpcFrequency = 0;
  double cpuStepUs = 0;
  bool hooked = false;
};

struct Report {
  Conditions conditions;
  std::vector<Measured> cases;
  std::vector<Measured> longRuns;
  std::vector<HogSearch> searches;
  ModeReportCost reportCost;

  // Whether every run streamed, and what the streaming threads allocated.
  bool AllStreamed() const;
  uint64_t Allocations() const;
};

// The table's header and a case's row: aligned columns for the console, or
// markdown.
std::string TableHeader(bool markdown);
std::string TableRow(const Measured& m, bool markdown);

// The JSON document, one line, and the markdown page.
std::string ReportJson(const Report& report);
std::string ReportMarkdown(const Report& report);

}  // namespace bench
