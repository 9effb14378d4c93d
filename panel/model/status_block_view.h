#pragma once
// How the panel reads the driver's status block, the same for the ASIO page
// and the main dialog's ASIO summary. The block may have been written by
// anyone: values out of range read as the safe ones.
#include <cstdint>

#include "common/status_block.h"

namespace orvi::panel {

// The stream a RUNNING driver publishes.
enum class StreamFormat { kPcm, kDsd64, kDsd128, kDsd256 };

inline StreamFormat RunningStreamFormat(const DriverStatusBlock& b) {
  if (b.dwDsdStream != 1) return StreamFormat::kPcm;
  if (b.dwDsd128 == 1) return StreamFormat::kDsd128;
  if (b.dwDsd256 == 1) return StreamFormat::kDsd256;
  return StreamFormat::kDsd64;
}

inline const char* StreamFormatName(StreamFormat format) {
  constexpr const char* kNames[] = {"PCM", "DSD64", "DSD128", "DSD256"};
  return kNames[static_cast<int>(format)];
}

// The preferred bit depth, 16, 24 or 32; any other value is made 16 in the
// block itself, as the driver would read it.
inline uint32_t PreferredBits(DriverStatusBlock& b) {
  const uint32_t bits = b.dwBitsSetting;
  if (bits == 16 || bits == 24 || bits == 32) return bits;
  b.dwBitsSetting = 16;
  return 16;
}

// The running buffer's length in milliseconds; 0 for a rate of 0 rather
// than a division by it.
inline float RunningBufferMs(const DriverStatusBlock& b) {
  const uint32_t rate = b.dwSampleRate;
  return rate ? static_cast<float>(b.dwBufferSize * 1000.0 / rate) : 0.0f;
}

}  // namespace orvi::panel
