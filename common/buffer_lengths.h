#pragma once
// Buffer lengths the driver reports and the panel offers, in milliseconds.
#include <array>
#include <cstdint>

namespace orvi {

inline constexpr std::array<uint32_t, 34> kBufferLengthsMs = {
    2,  3,  4,  5,  6,  7,  8,  9,  10,  12,  14,  16,  18,  20,  25,  30,  40,
    50, 60, 70, 80, 90, 100, 125, 150, 175, 200, 250, 300, 350, 400, 450, 500, 600};

// The buffer-size setting is kept in tenths of a millisecond.
inline constexpr uint32_t kMinBufferSizeSetting = kBufferLengthsMs.front() * 10;
inline constexpr uint32_t kMaxBufferSizeSetting = kBufferLengthsMs.back() * 10;

// Whole frames in a millisecond at the PCM rate `rate`: the granularity the
// driver offers. A millisecond at the 44.1 kHz family is no whole number of
// frames; its whole part (44 at 44100 Hz) keeps every size the driver offers
// (minimum, maximum, preferred) a whole number of granules.
constexpr uint32_t FramesPerMs(uint32_t rate) { return rate / 1000; }

// A length in the setting's unit (tenths of a millisecond) as frames at the
// PCM rate `rate`, on that grid: 10 ms is 480 frames at 48 kHz, 440 at 44.1 kHz.
constexpr uint64_t BufferFrames(uint32_t tenthsMs, uint32_t rate) {
  return uint64_t{FramesPerMs(rate)} * tenthsMs / 10;
}

}  // namespace orvi
