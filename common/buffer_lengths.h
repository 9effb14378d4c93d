#pragma once
// Buffer lengths the driver reports and the panel offers, in milliseconds.
#include <array>
#include <cstdint>

namespace orvi {

inline constexpr std::array<uint32_t, 34> kBufferLengthsMs = {
    2,  3,  4,  5,  6,  7,  8,  9,  10,  12,  14,  16,  18,  20,  25,  30,  40,
    50, 60, 70, 80, 90, 100, 125, 150, 175, 200, 250, 300, 350, 400, 450, 500, 600};

// Whole frames in a millisecond at the PCM rate `rate`: the granularity the
// driver offers. A millisecond at the 44.1 kHz family is no whole number of
// frames; its whole part (44 at 44100 Hz) keeps every size the driver offers
// (minimum, maximum, preferred) a whole number of granules.
constexpr uint32_t FramesPerMs(uint32_t rate) { return rate / 1000; }

// A buffer length and its units: the status block and the registry keep it in
// tenths of a millisecond (the setting), the driver in 100-ns units, the panel
// and the remote protocol in milliseconds, a host in frames (DSD samples at
// the DSD rates).
struct BufferLength {
  uint32_t tenthsMs = 0;

  static constexpr BufferLength FromMs(uint32_t ms) { return {ms * 10}; }
  static constexpr BufferLength From100ns(uint64_t duration) { return {static_cast<uint32_t>(duration / 1000)}; }
  constexpr uint32_t Ms() const { return tenthsMs / 10; }
  constexpr uint64_t In100ns() const { return uint64_t{tenthsMs} * 1000; }
  // Frames at the PCM rate `rate`, on the grid of FramesPerMs: 10 ms is 480
  // frames at 48 kHz, 440 at 44.1 kHz.
  constexpr uint64_t Frames(uint32_t rate) const { return uint64_t{FramesPerMs(rate)} * tenthsMs / 10; }
  // DSD samples at the DSD rate `rate`, exactly (every DSD rate is a whole
  // number of samples to the tenth of a millisecond).
  constexpr uint64_t DsdSamples(uint32_t rate) const { return uint64_t{rate} * tenthsMs / 10000; }
};

// The settings the driver and the panel take, in the setting's unit.
inline constexpr uint32_t kMinBufferSizeSetting = BufferLength::FromMs(kBufferLengthsMs.front()).tenthsMs;
inline constexpr uint32_t kMaxBufferSizeSetting = BufferLength::FromMs(kBufferLengthsMs.back()).tenthsMs;

}  // namespace orvi
