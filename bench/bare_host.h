#pragma once
// The bare host: orvibench's reference beside the driver. The same pins of the
// same device as the driver opens for a case (rate, bits, channels, packet size
// and count), streamed with no driver by a loop on a thread of its own that
// does only what a streaming thread must do per period: wait for the period's
// packets, copy its bytes between them and host-side buffers, queue the next
// packet on each pin; and the host's own work that the driver's thread does
// in orvibench's callback, filling the period's output. Measured as the
// driver's streaming thread is (Window).
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/measure.h"

namespace orvi::bench {

// One open pin, as a driver or the bare host streams it.
struct PinPlan {
  bool capture = false;
  ULONG pinId = 0;
  uint32_t channels = 0;
  uint32_t rate = 0;  // the pin's own: the PCM carrier at DSD rates
  uint32_t bits = 0;
  ULONG packetBytes = 0;
  uint32_t packets = 0;  // the ring of packets the pin has

  bool operator==(const PinPlan&) const = default;
};

// "render pin 0: 2 ch, 88200 Hz, 32-bit, 8 packets of 2816 bytes"
std::string Describe(const std::vector<PinPlan>& pins);

struct BareHostRun {
  Case c;
  uint32_t bits = 0;  // of PCM; DSD always travels in 32-bit containers
  long outputs = 2;   // channels asked for, from the first of each direction
  long inputs = 2;
  int64_t qpcFrequency = 0;
  double seconds = 0;
  bool missStops = false;  // end the window at the device's first underrun or overrun
  // The driver's pins for the case: the bare host refuses to stream others.
  // Null: no such check.
  const std::vector<PinPlan>* sameAs = nullptr;
};

// Streams one case with the bare host. `opened` receives the pins it opened.
Result RunBareHost(const BareHostRun& run, std::vector<PinPlan>& opened);

}  // namespace orvi::bench
