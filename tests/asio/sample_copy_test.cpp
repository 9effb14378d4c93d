// The stereo copies against the one-channel copy they stand in for: every
// length around the four-frame steps, buffers at odd addresses, and nothing
// written past what was asked.
#include "asio/sample_copy.h"

#include <cstdint>
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST(SampleCopyTest, StereoCopiesEqualTwoChannelCopiesAtEveryLength) {
  constexpr size_t kGuard = 16;
  for (uint32_t count : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 63u, 64u, 441u}) {
    // One byte in, so that nothing is aligned.
    for (size_t offset : {size_t{0}, size_t{1}}) {
      SCOPED_TRACE(testing::Message() << count << " frames at offset " << offset);
      const std::vector<uint8_t> left = Bytes(offset + 4 * count, 1), right = Bytes(offset + 4 * count, 101);

      std::vector<uint8_t> expected(offset + 8 * count + kGuard, 0xEE), frames = expected;
      orvi::CopySamples(4, left.data() + offset, 4, expected.data() + offset, 8, count);
      orvi::CopySamples(4, right.data() + offset, 4, expected.data() + offset + 4, 8, count);
      orvi::Interleave2x32(left.data() + offset, right.data() + offset, frames.data() + offset, count);
      EXPECT_EQ(frames, expected);

      std::vector<uint8_t> l(offset + 4 * count + kGuard, 0xEE), r = l, wantL = l, wantR = l;
      orvi::CopySamples(4, frames.data() + offset, 8, wantL.data() + offset, 4, count);
      orvi::CopySamples(4, frames.data() + offset + 4, 8, wantR.data() + offset, 4, count);
      orvi::Deinterleave2x32(frames.data() + offset, l.data() + offset, r.data() + offset, count);
      EXPECT_EQ(l, wantL);
      EXPECT_EQ(r, wantR);
      EXPECT_TRUE(std::equal(left.begin() + static_cast<long>(offset), left.end(), l.begin() + static_cast<long>(offset))) << "the left channel back as it was";
    }
  }
}

}  // namespace
