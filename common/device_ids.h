#pragma once
// The device's USB identity, as its two firmwares report it: one vendor id,
// a product id for the high-speed and one for the full-speed firmware, and the
// interface number of its audio function. The driver and the panel accept
// these devices; the simulated device is one of them unless a profile says
// otherwise.
#include <cstdint>

namespace orvi {

inline constexpr uint16_t kOrviVendorId = 0x3F57;
inline constexpr uint16_t kHighSpeedProductId = 0x7171;
inline constexpr uint16_t kFullSpeedProductId = 0x7170;
inline constexpr uint32_t kAudioInterfaceNumber = 1;

}  // namespace orvi
