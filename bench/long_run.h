#pragma once
// The long run: the driver alone for a long time, playing the looped test
// pattern, with the simulated device recording what it plays; then the
// recording checked frame by frame against the pattern.
#include <windows.h>

#include <cstdint>
#include <string>

#include <boost/json.hpp>

#include "bench/driver_run.h"
#include "bench/measure.h"
#include "bench/test_pattern.h"

namespace orvi::bench {

// A long run and its check.
struct Soak {
  Case c;
  double seconds = 0;
  Result run;
  uint64_t written = 0;   // frames the host filled
  uint64_t inFlight = 0;  // frames the device may still have held at the stop
  LONG underruns = 0;     // the device's dry spells over the whole run
  std::string recording;  // the file
  std::string error;      // why the recording could not be checked
  PatternReport pattern;

  // What the host wrote and the device never played, beyond what it held at
  // the stop.
  uint64_t Lost() const {
    const uint64_t played = pattern.played;
    return written > played + inFlight ? written - played - inFlight : 0;
  }
  bool Passed() const {
    return run.status == "ok" && error.empty() && pattern.faults == 0 &&
           pattern.gaps <= static_cast<uint64_t>(underruns) && Lost() == 0;
  }
};

// Streams `c` for `seconds` and checks the recording; a recording that
// passed is deleted.
Soak RunSoak(const Bench& b, const Case& c, double seconds);

// The report: Markdown, and JSON.
std::string SoakText(const Soak& s);
boost::json::object SoakJson(const Soak& s);

}  // namespace orvi::bench
