#pragma once
// The order of the panel's capability masks and of every rate and bit-depth
// control that pairs with them: rate bit j is kMaskRates[j] (384000 Hz
// first), depth bit i is kMaskBits[i] (32 bits first).
#include <cstdint>

namespace orvi::panel {

inline constexpr uint32_t kMaskRates[9] = {384000, 352800, 192000, 176400, 96000, 88200, 48000, 44100, 32000};
inline constexpr uint32_t kMaskBits[3] = {32, 24, 16};

}  // namespace orvi::panel
