#pragma once
// What a copy of the status block says, read the same wherever it is shown
// (the panel's ASIO page, its main dialog, the remote protocol). The block may
// have been written by anyone: values out of range read as the safe ones.
#include <cstdint>

#include "status_block/layout.h"

namespace orvi {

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

// The preferred bit depth, 16, 24 or 32; any other value reads as 16, as the
// driver would read it (the panel mends the block: StatusBlockClient::MendBits).
inline uint32_t PreferredBits(const DriverStatusBlock& b) {
  const uint32_t bits = b.dwBitsSetting;
  return bits == 16 || bits == 24 || bits == 32 ? bits : 16;
}

// The running buffer's length in milliseconds; 0 for a rate of 0 rather
// than a division by it.
inline float RunningBufferMs(const DriverStatusBlock& b) {
  const uint32_t rate = b.dwSampleRate;
  return rate ? static_cast<float>(b.dwBufferSize * 1000.0 / rate) : 0.0f;
}

}  // namespace orvi
