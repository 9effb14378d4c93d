/*
 * Times the same report sent in two ways, synchronously and through a sender's queue, and formats
 * the medians and maxima as text or JSON. The synchronous loop runs first, then the sender is
 * started for the posted one. Both formatters take the finished cost, whose `measured` flag tells
 * whether its numbers are complete.
 */
#include "bench/mode_report_cost.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "asio/mode_report_sender.h"
#include "asio/mode_reports.h"
#include "sim/lab_state.h"

namespace orvi::bench {
namespace {

// Sorts its own copy, so the caller's samples keep their order. An even count averages the middle
// pair: for 50 samples, indexes 24 and 25.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

}  // namespace

// An early return leaves `measured` false and the times at zero, with `calls` already filled in.
ModeReportCost MeasureModeReportCost(uint32_t calls) {
  ModeReportCost cost;
  cost.calls = calls;
  sim::Profile profile;
  LONG generation = 0;
  if (!sim::Lab::Plugged(profile, generation)) return cost;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  auto now = [] {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
  };
  auto us = [&](LONGLONG ticks) { return 1e6 * static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart); };

  std::vector<double> send, post;
  // Reserved up front so that the vectors do not reallocate between timed calls.
  send.reserve(calls);
  post.reserve(calls);
  for (uint32_t i = 0; i < calls; ++i) {
    const LONGLONG t0 = now();
    orvi::SendModeReport(profile.vendorId, profile.hidProductId, orvi::ModeReport::kDop, true);
    send.push_back(us(now() - t0));
  }
  orvi::CModeReportSender sender;
  if (!sender.Start(profile.vendorId, profile.hidProductId)) return cost;
  for (uint32_t i = 0; i < calls; ++i) {
    const LONGLONG t0 = now();
    const bool posted = sender.Post(orvi::ModeReport::kDop, true);
    // Read before the sample is stored and the queue flushed, so the interval covers Post alone.
    const LONGLONG t1 = now();
    // A refused post leaves no sample, which the size check below notices.
    if (posted) post.push_back(us(t1 - t0));
    sender.Flush();  // untimed: the next post meets an empty queue, as the streaming thread's does
  }
  sender.Send(orvi::ModeReport::kDop, false);
  sender.End();
  // One refused post out of 50 is enough to make this false, though the medians and maxima are
  // still filled from the samples there are. Zero calls count as measured, with all times 0.
  cost.measured = send.size() == calls && post.size() == calls;
  cost.sendMedianUs = Median(send);
  cost.sendMaxUs = Max(send);
  cost.postMedianUs = Median(post);
  cost.postMaxUs = Max(post);
  return cost;
}

std::string ModeReportCostText(const ModeReportCost& cost) {
  if (!cost.measured) return "DoP report: not measured";
  char text[256];
  // snprintf cuts the text at the buffer's size rather than writing past it.
  std::snprintf(text, sizeof text,
                "DoP report, %u calls each: sent synchronously median %.0f us, max %.0f us; posted to the report "
                "thread median %.1f us, max %.1f us",
                cost.calls, cost.sendMedianUs, cost.sendMaxUs, cost.postMedianUs, cost.postMaxUs);
  return text;
}

// Unlike the text, the JSON carries the times even when `measured` is false, so a reader must
// check that flag first.
boost::json::object ModeReportCostJson(const ModeReportCost& cost) {
  return boost::json::object{
      {"calls", cost.calls},
      {"measured", cost.measured},
      {"send_us", boost::json::object{{"median", cost.sendMedianUs}, {"max", cost.sendMaxUs}}},
      {"post_us", boost::json::object{{"median", cost.postMedianUs}, {"max", cost.postMaxUs}}}};
}

}  // namespace orvi::bench
