#pragma once
// The driver as orvibench streams it: a fresh driver object for a case, its
// buffers, start, the measured window, stop and dispose, with a host whose
// callback fills the output halves (or plays the looped test pattern) and
// does nothing else that could allocate.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bare_host.h"
#include "bench/measure.h"

namespace orvi::bench {

// The bit depth the benchmark asks the driver for (its settings key); DSD
// takes 32-bit containers anyway.
inline constexpr uint32_t kBits = 32;

// The driver under test: its product name (its settings key and status
// block), its class, and the performance counter's frequency.
struct Bench {
  std::string product;
  GUID clsid{};
  int64_t qpcFrequency = 0;
};

// The pins the device has open, as the bare host must open them: after a
// createBuffers, the driver's; their packet sizes once the driver queued packets.
std::vector<PinPlan> DevicePins();

// Streams one case: fresh driver object, rate, buffers, start, the measured
// window, stop, dispose. `missStops` ends the run at the first missed period.
// `pins` receives the pins the driver opened. With `patternFrames` the
// outputs play the looped test pattern (32-bit PCM only), and it receives the
// frames played.
Result RunCase(const Bench& b, const Case& c, double seconds, bool missStops, std::vector<PinPlan>& pins,
               uint64_t* patternFrames = nullptr);

}  // namespace orvi::bench
