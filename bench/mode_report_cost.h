#pragma once
// What one DSD mode or DoP report to the device costs the thread that sends
// it: orvi::SendModeReport (find the HID interface through SetupAPI, write the
// report synchronously, close), as the streaming thread once paid for the
// first DoP detection, beside posting the same report to the driver's report
// thread (CModeReportSender::Post), which is all the streaming thread does now.
#include <windows.h>

#include <cstdint>
#include <string>

#include <boost/json.hpp>

namespace orvi::bench {

struct ModeReportCost {
  uint32_t calls = 0;
  bool measured = false;  // false: no device plugged, or the report thread did not start
  double sendMedianUs = 0, sendMaxUs = 0;
  double postMedianUs = 0, postMaxUs = 0;
};

// Times `calls` DoP-on reports each way against the plugged simulated device,
// on the calling thread, and switches DoP off again afterwards.
ModeReportCost MeasureModeReportCost(uint32_t calls);
std::string ModeReportCostText(const ModeReportCost& cost);
boost::json::object ModeReportCostJson(const ModeReportCost& cost);

}  // namespace orvi::bench
