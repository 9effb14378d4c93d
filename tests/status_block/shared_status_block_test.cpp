// The status block as both sides reach it: one block per name whoever comes
// first, made with its magic, and a copy that never reads past the name.
#include "status_block/shared_status_block.h"

#include <windows.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "status_block/readings.h"

namespace orvi {
namespace {

std::string UniqueName(const char* what) {
  static int serial = 0;
  return std::string("Local\\OrviStatusBlockTest-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(serial++);
}

TEST(SharedStatusBlockTest, TheFirstMakesTheBlockWithItsMagicAndTheSecondSharesIt) {
  const std::string name = UniqueName("share");
  SharedStatusBlock first, second;
  ASSERT_TRUE(first.OpenOrCreate(name));
  EXPECT_TRUE(first.Created());
  EXPECT_TRUE(first.Valid());
  const std::optional<DriverStatusBlock> fresh = first.Snapshot();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->dwMagic, kStatusBlockMagic);
  EXPECT_EQ(fresh->dwState, 0u);
  EXPECT_EQ(fresh->szDeviceName[0], '\0');

  ASSERT_TRUE(second.OpenOrCreate(name));
  EXPECT_FALSE(second.Created()) << "a second block under the same name";
  first.Store(&DriverStatusBlock::dwBitsSetting, 24);
  first.StoreOwner({1, 2, 3, 4});
  EXPECT_EQ(second.Load(&DriverStatusBlock::dwBitsSetting), 24u);
  EXPECT_EQ(second.LoadOwner(), (SharedStatusBlock::Owner{1, 2, 3, 4}));
  EXPECT_EQ(second.Exchange(&DriverStatusBlock::dwBitsSetting, 32), 24u);
  EXPECT_EQ(first.Load(&DriverStatusBlock::dwBitsSetting), 32u);

  // Anyone may overwrite the magic: the block is then no longer read.
  second.Store(&DriverStatusBlock::dwMagic, 0x12345678);
  EXPECT_FALSE(first.Valid());
  EXPECT_FALSE(first.Snapshot());
  first.Close();
  EXPECT_FALSE(first.Mapped());
  EXPECT_FALSE(first.Valid());
}

// A name another program wrote without its terminator (or longer than the
// field) ends within the field, in the block and in every copy of it.
TEST(SharedStatusBlockTest, TheNameEndsWithinItsField) {
  SharedStatusBlock block;
  ASSERT_TRUE(block.OpenOrCreate(UniqueName("name")));
  const std::string longName(400, 'n');
  block.StoreDeviceName(longName.c_str());
  std::optional<DriverStatusBlock> copy = block.Snapshot();
  ASSERT_TRUE(copy);
  EXPECT_EQ(std::string(copy->szDeviceName), longName.substr(0, kDeviceNameSize - 1));

  // A writer that filled all 256 bytes, the terminator's among them.
  auto* raw = static_cast<char*>(MapViewOfFile(block.Mapping(), FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_TRUE(raw);
  std::memset(raw + offsetof(DriverStatusBlock, szDeviceName), 'x', kDeviceNameSize);
  UnmapViewOfFile(raw);
  copy = block.Snapshot();
  ASSERT_TRUE(copy);
  EXPECT_EQ(std::string(copy->szDeviceName), std::string(kDeviceNameSize - 1, 'x'));
  EXPECT_EQ(copy->dwDsdStream, 0u) << "the field after the name";
}

// The readers of a copy: values anyone may have written read as safe ones.
TEST(SharedStatusBlockTest, ReadingsOfACopyTakeAnyValue) {
  DriverStatusBlock b{};
  struct Case {
    uint32_t dsdStream, dsd128, dsd256, bits, rate, buffer;
    StreamFormat format;
    uint32_t preferredBits;
    float bufferMs;
  };
  const Case cases[] = {
      {0, 1, 1, 24, 48000, 480, StreamFormat::kPcm, 24, 10.0f},
      {1, 0, 0, 32, 176400, 1764, StreamFormat::kDsd64, 32, 10.0f},
      {1, 1, 1, 16, 352800, 3528, StreamFormat::kDsd128, 16, 10.0f},
      {1, 0, 1, 8, 0, 480, StreamFormat::kDsd256, 16, 0.0f},          // rate 0: no division by it
      {2, 1, 1, 0xFFFFFFFF, 44100, 441, StreamFormat::kPcm, 16, 10.0f},  // not 1: PCM
  };
  for (const Case& c : cases) {
    b.dwDsdStream = c.dsdStream;
    b.dwDsd128 = c.dsd128;
    b.dwDsd256 = c.dsd256;
    b.dwBitsSetting = c.bits;
    b.dwSampleRate = c.rate;
    b.dwBufferSize = c.buffer;
    EXPECT_EQ(RunningStreamFormat(b), c.format) << c.dsdStream << c.dsd128 << c.dsd256;
    EXPECT_EQ(PreferredBits(b), c.preferredBits) << c.bits;
    EXPECT_FLOAT_EQ(RunningBufferMs(b), c.bufferMs) << c.rate;
  }
}

}  // namespace
}  // namespace orvi
