#pragma once
// How orvibench reports its cases: one run as JSON, a case's pairs of runs as
// JSON and as a row of the table (medians of the pairs, the ratios with their
// spread), and what the whole table says.
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "bench/pairs.h"

namespace orvi::bench {

std::string Fmt(const char* format, double v);

// `bare`: the bare host's run, which has no driver module heap, and whose
// thread's own allocations are the loop's.
boost::json::object ResultJson(const Result& r, bool bare);

// A case: its pairs, their medians and spreads, and at 2 ms buffers the
// distribution of every period's jitter (`withDistribution`).
boost::json::object MeasuredJson(const Measured& m, bool withDistribution);

// A row of the table (console columns, or Markdown).
std::string Row(const Measured& m, bool markdown);
std::string Header(bool markdown);
// The header, its rule and a row per case.
std::string MarkdownTable(const std::vector<Measured>& rows);

// What the table says as a whole, against the driver's targets: the geometric
// means of the median ratios, the cases where the driver missed more periods
// than the bare host, the device clock's cost over its floor.
struct TableSummary {
  size_t cases = 0;
  double cpuRatioGeomean = 0;     // of the cases' median cpu/ref; 0: none
  double jitterRatioGeomean = 0;  // of the cases' median p99/ref; 0: none
  size_t cpuOver105 = 0;          // cases whose median cpu/ref is above 1.05
  std::vector<std::string> missedMore;  // "44100 2 ms (3 against 1)"
  std::vector<std::string> missedAt10;  // driver misses at 10 ms and longer
  double clockOverFloorAt2ms = 0;       // the largest median clock% at 2 ms over the floor; 0: none
};
TableSummary Summarize(const std::vector<Measured>& rows, double clockFloorPercent);
boost::json::object SummaryJson(const TableSummary& s);
std::string SummaryText(const TableSummary& s);

}  // namespace orvi::bench
