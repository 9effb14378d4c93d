// Sony DSF reading and writing. Also built natively with the address and
// undefined-behaviour sanitizers.
#include "media/dsf.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "tests/media/media_test_util.h"

namespace orvi::media {
namespace {

using test::Builder;
using test::Bytes;
using test::PatchLe;

// Two channels at DSD64, 45 samples (6 bytes per channel) in blocks of 4
// bytes: the second block of each channel is half padding. Optionally an ID3
// tag after the data.
Bytes HandBuiltDsf(uint32_t bitsPerSample, const Bytes& id3 = {}) {
  // The three chunk headers take 28 + 52 + 12 = 92 bytes. The samples take 2 channels × 2 blocks ×
  // 4 bytes = 16, so a tag starts at 108. Without a tag the metadata pointer is 0.
  const uint64_t total = 92 + 16 + id3.size();
  // Chunk sizes count their own header, so the data chunk says 12 + 16 = 28. Blocks alternate by
  // channel: block 0 of both channels comes before block 1 of either.
  return Builder()
      .Id("DSD ").Le(28, 8).Le(total, 8).Le(id3.empty() ? 0 : 108, 8)
      .Id("fmt ").Le(52, 8).Le(1, 4).Le(0, 4).Le(2, 4).Le(2, 4).Le(2822400, 4).Le(bitsPerSample, 4).Le(45, 8)
      .Le(4, 4).Le(0, 4)
      .Id("data").Le(12 + 16, 8)
      .Raw({0x01, 0x02, 0x03, 0x0F})  // channel 0, block 0
      .Raw({0x10, 0x20, 0xF0, 0xE1})  // channel 1, block 0
      .Raw({0x80, 0xC0, 0x00, 0x00})  // channel 0, block 1 and padding
      .Raw({0x55, 0xAA, 0x00, 0x00})  // channel 1, block 1 and padding
      .Raw(id3)
      .bytes();
}

// Both cases hold the same stored bytes and differ only in the bits-per-sample field, which
// selects the bit order. With 1, the stored 0xE1 comes out as 0x87; with 8 it stays 0xE1. The two
// padding bytes of each last block must be gone in both.
TEST(Dsf, ReadsAHandBuiltFileInEitherBitOrder) {
  const struct {
    uint32_t bitsPerSample;
    Bytes channel0, channel1;
  } cases[] = {
      // 1: LSB first in the file, so every byte comes out bit-reversed.
      {1, {0x80, 0x40, 0xC0, 0xF0, 0x01, 0x03}, {0x08, 0x04, 0x0F, 0x87, 0xAA, 0x55}},
      // 8: MSB first already.
      {8, {0x01, 0x02, 0x03, 0x0F, 0x80, 0xC0}, {0x10, 0x20, 0xF0, 0xE1, 0x55, 0xAA}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bitsPerSample);
    auto dsf = ParseDsf(HandBuiltDsf(c.bitsPerSample));
    ASSERT_TRUE(dsf.ok()) << dsf.error();
    EXPECT_EQ(dsf->bitsPerSample, c.bitsPerSample);
    EXPECT_EQ(dsf->blockSize, 4u);
    EXPECT_EQ(dsf->audio.channels, 2);
    EXPECT_EQ(dsf->audio.dsdRate, 2822400u);
    EXPECT_EQ(dsf->audio.sampleCount, 45u);
    // The next two lines index both channels, so a wrong count has to end the test here.
    ASSERT_EQ(dsf->audio.channelBytes.size(), 2u);
    EXPECT_EQ(dsf->audio.channelBytes[0], c.channel0);
    EXPECT_EQ(dsf->audio.channelBytes[1], c.channel1);
  }
}

TEST(Dsf, AcceptsAnId3TagAfterTheData) {
  // A bare ten-byte ID3 header makes the file 118 bytes long, with the metadata pointer at 108.
  auto dsf = ParseDsf(HandBuiltDsf(1, {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(dsf.ok()) << dsf.error();
  EXPECT_EQ(dsf->metadataOffset, 108u);
  // The tag must not be taken for samples: 45 samples still give 6 bytes a channel.
  EXPECT_EQ(dsf->audio.channelBytes[0].size(), 6u);
}

DsdAudio Dsd(uint16_t channels, uint64_t sampleCount, uint32_t rate = 2822400) {
  DsdAudio a{channels, rate, sampleCount, {}};
  for (uint16_t c = 0; c < channels; ++c) {
    // Bytes are rounded up: 45 samples need 6 bytes, 0 samples none. The seed depends on the
    // channel, so swapped channels show up in comparisons.
    a.channelBytes.push_back(test::Pattern(static_cast<size_t>((sampleCount + 7) / 8), static_cast<uint8_t>(c + 3)));
  }
  return a;
}

TEST(DsfWriter, WritesBitReversedBlocksWithAZeroPaddedLastBlock) {
  // Two blocks per channel, the second holding 3 bytes (the last one partial).
  const DsdAudio audio = Dsd(2, 8 * (4096 + 3) - 5);
  // The count is 8 × 4099 − 5 = 32787 samples, which rounds up to 4099 bytes a channel. The last
  // byte carries only 3 samples.
  auto file = BuildDsf(audio);
  ASSERT_TRUE(file.ok()) << file.error();
  const Bytes& f = file.value();
  // Each channel's 3 spare bytes cost a whole block, so the samples take 4 × 4096 = 16384 bytes.
  // This must hold before the fixed offsets below are read.
  ASSERT_EQ(f.size(), 92u + 2 * 2 * 4096);
  // The data size includes the padding, while the sample count does not. That count is the only
  // field from which a reader can tell where the real samples end.
  const Bytes expectedHeader = Builder()
                                   .Id("DSD ").Le(28, 8).Le(f.size(), 8).Le(0, 8)
                                   .Id("fmt ").Le(52, 8).Le(1, 4).Le(0, 4).Le(2, 4).Le(2, 4).Le(2822400, 4).Le(1, 4)
                                   .Le(audio.sampleCount, 8).Le(4096, 4).Le(0, 4)
                                   .Id("data").Le(12 + 4 * 4096, 8)
                                   .bytes();
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 92), expectedHeader);

  // Finds byte i of a channel's block in the file. Block 1 of channel 0 starts at 92 + (1 × 2 + 0)
  // × 4096 = 8284.
  auto at = [&](size_t block, size_t channel, size_t i) { return f[92 + (block * 2 + channel) * 4096 + i]; };
  // Bit i moves to bit 7 − i, so 0x01 becomes 0x80. Working this out here keeps the expectation
  // independent of the writer's own reversal.
  auto reversed = [](uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | ((b >> i) & 1) << (7 - i));
    return r;
  };
  for (size_t ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch);
    const Bytes& in = audio.channelBytes[ch];
    // The four checks take the first and last byte of the full block and then of the 3-byte one,
    // where an error in block arithmetic would show.
    EXPECT_EQ(at(0, ch, 0), reversed(in[0]));
    EXPECT_EQ(at(0, ch, 4095), reversed(in[4095]));
    EXPECT_EQ(at(1, ch, 0), reversed(in[4096]));
    // The last byte is expected reversed as it stands, including the five bits beyond the sample
    // count.
    EXPECT_EQ(at(1, ch, 2), reversed(in[4098]));
    // Bytes 3 to 4095 of the last block are padding. ASSERT stops at the first wrong one instead
    // of reporting thousands.
    for (size_t i = 3; i < 4096; ++i) ASSERT_EQ(at(1, ch, i), 0) << "padding at " << i;
  }
}

TEST(DsfWriter, RoundTripsEveryChannelLayoutAndRate) {
  // The channel type is not simply the channel count: 5 channels are written as type 6 and 6 as
  // type 7. The sample counts cover no data, one bit, one full block, one byte more than a block,
  // and 80001 samples, which make 10001 bytes in three blocks.
  const struct {
    uint16_t channels;
    uint32_t channelType;
    uint32_t rate;
    uint64_t samples;
  } cases[] = {
      {1, 1, 2822400, 8},           {2, 2, 5644800, 8 * 4096},  // exactly one full block
      {3, 3, 11289600, 1},          {4, 4, 2822400, 8 * 10000 + 1},
      {5, 6, 22579200, 8 * 4097},   {6, 7, 2822400 * 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch, " << c.samples << " samples");
    const DsdAudio audio = Dsd(c.channels, c.samples, c.rate);
    auto file = BuildDsf(audio);
    ASSERT_TRUE(file.ok()) << file.error();
    auto dsf = ParseDsf(file.value());
    ASSERT_TRUE(dsf.ok()) << dsf.error();
    // DsdAudio is built here without a channel type, so this value can only come from the writer's
    // choice by channel count.
    EXPECT_EQ(dsf->channelType, c.channelType);
    EXPECT_EQ(dsf->audio.dsdRate, c.rate);
    EXPECT_EQ(dsf->audio.sampleCount, c.samples);
    // Whole vectors are compared, so padding left on the end of a channel fails as surely as a
    // wrong byte.
    EXPECT_EQ(dsf->audio.channelBytes, audio.channelBytes);
  }
}

TEST(DsfWriter, RefusesInconsistentAudio) {
  // 80 samples need 10 bytes a channel. Dropping one leaves channel 1 with the 9 bytes that the
  // message must report, while channel 0 stays right.
  DsdAudio shortChannel = Dsd(2, 80);
  shortChannel.channelBytes[1].pop_back();
  // The channels field still says 2 after one stream is removed, so the writer has to compare the
  // field with the vector before it indexes the streams.
  DsdAudio missingChannel = Dsd(2, 80);
  missingChannel.channelBytes.pop_back();
  const struct {
    const char* what;
    DsdAudio audio;
    const char* message;
  } cases[] = {
      {"seven channels", Dsd(7, 8), "channel count 7"},
      {"no channels", Dsd(0, 8), "channel count 0"},
      {"PCM rate", Dsd(2, 8, 44100), "DSD rate 44100"},
      {"short channel", shortChannel, "channel 1 holds 9 bytes"},
      {"missing channel", missingChannel, "streams: 1 for 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = BuildDsf(c.audio);
    ASSERT_TRUE(test::FailsNaming(file, c.message));
  }
}

// Groups of `bytesPerChannel` bytes per channel in turn, as the stream writer
// takes them.
Bytes Interleaved(const DsdAudio& audio, uint32_t bytesPerChannel) {
  Bytes out;
  // Every channel must hold a whole number of groups, because the end iterator is not clamped.
  // With two channels and groups of 4 the output is 4 bytes of channel 0, 4 of channel 1, then the
  // next 4 of channel 0.
  for (size_t at = 0; at < audio.channelBytes[0].size(); at += bytesPerChannel) {
    for (const Bytes& channel : audio.channelBytes) {
      out.insert(out.end(), channel.begin() + static_cast<ptrdiff_t>(at),
                 channel.begin() + static_cast<ptrdiff_t>(at + bytesPerChannel));
    }
  }
  return out;
}

// The stream writer's file is the one BuildDsf makes of the same audio,
// however the stream was cut into writes.
TEST(DsfStreamWriter, WritesWhatBuildDsfWritesWhateverTheWrites) {
  // A write brings bytesPerChannel in steps of groupBytes × groupsPerWrite. For 10584 bytes that
  // is 3528 a write, so three writes fill two blocks and leave 2392 bytes. For 8194 it is 6, which
  // does not divide 4096, so a write straddles the block end.
  const struct {
    uint16_t channels;
    size_t bytesPerChannel;
    uint32_t groupBytes;
    size_t groupsPerWrite;
  } cases[] = {
      {2, 0, 4, 1},        {2, 4096, 4, 1},      // nothing; exactly one block
      {2, 10584, 4, 882},  {1, 4097, 1, 4097},   // blocks and a part; one write
      {6, 8194, 2, 3},     {3, 8192, 4096, 1},   // writes across block ends; groups of a whole block
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch, " << c.bytesPerChannel << " bytes in groups of "
                                    << c.groupBytes << ", " << c.groupsPerWrite << " a write");
    // The stream writer is fed whole bytes, so the matching sample count is a multiple of 8.
    const DsdAudio audio = Dsd(c.channels, uint64_t{c.bytesPerChannel} * 8, 5644800);
    const Bytes groups = Interleaved(audio, c.groupBytes);
    VectorSink sink;
    DsfStreamWriter writer;
    ASSERT_TRUE(writer.Start(sink, c.channels, audio.dsdRate).ok());
    const size_t writeBytes = c.groupsPerWrite * c.groupBytes * c.channels;
    for (size_t at = 0; at < groups.size(); at += writeBytes) {
      // The last write may be shorter: 4097 groups taken three at a time leave two. It is still a
      // whole number of groups, since both lengths are multiples of one group for all channels.
      const size_t n = std::min(writeBytes, groups.size() - at);
      Status s = writer.Write({groups.data() + at, n}, c.groupBytes);
      ASSERT_TRUE(s.ok()) << s.error();
    }
    // The count is right before Finish, so it includes bytes of a block that is not yet full.
    EXPECT_EQ(writer.sampleCount(), audio.sampleCount);
    // Start was given no length, so the sizes in the header can match BuildDsf's only once Finish
    // has run.
    Status s = writer.Finish();
    ASSERT_TRUE(s.ok()) << s.error();
    auto expected = BuildDsf(audio);
    ASSERT_TRUE(expected.ok()) << expected.error();
    EXPECT_TRUE(sink.bytes() == expected.value()) << "the streamed file differs from BuildDsf's";
  }
}

TEST(DsfStreamWriter, RefusesWhatItCannotWrite) {
  VectorSink sink;
  // A writer that was never started must refuse both calls, even though 8 bytes in groups of 4
  // would suit two channels.
  DsfStreamWriter idle;
  EXPECT_FALSE(idle.Write(Bytes(8), 4).ok());
  EXPECT_FALSE(idle.Finish().ok());
  const struct {
    const char* what;
    uint16_t channels;
    uint32_t rate;
    const char* message;
  } starts[] = {
      {"seven channels", 7, 2822400, "channel count 7"},
      {"no channels", 0, 2822400, "channel count 0"},
      {"PCM rate", 2, 176400, "DSD rate 176400"},
  };
  for (const auto& c : starts) {
    SCOPED_TRACE(c.what);
    DsfStreamWriter writer;
    Status s = writer.Start(sink, c.channels, c.rate);
    ASSERT_TRUE(test::FailsNaming(s, c.message));
    // The sink is shared by all cases and by the writer below, so a stray header would also spoil
    // the size measured there.
    EXPECT_TRUE(sink.bytes().empty()) << "a refused start wrote";
  }

  DsfStreamWriter writer;
  ASSERT_TRUE(writer.Start(sink, 2, 2822400).ok());
  // The sink was empty until now, so this is exactly what Start wrote.
  const size_t header = sink.bytes().size();
  EXPECT_FALSE(writer.Start(sink, 2, 2822400).ok()) << "started twice";
  // Two channels in groups of 4 make 8 bytes the smallest step, so 6 bytes cut a group short.
  Status s = writer.Write(Bytes(6), 4);
  ASSERT_TRUE(test::FailsNaming(s, "whole number of groups"));
  // A group size of 0 is refused even when there is nothing to write.
  EXPECT_FALSE(writer.Write(Bytes(0), 0).ok());
  // 8194 bytes are one whole group for two channels, so only the group size is wrong: 4097 is one
  // byte more than a block.
  EXPECT_FALSE(writer.Write(Bytes(2 * 4097), 4097).ok());
  // The refusals above must leave the writer usable. These 8 bytes are the only ones it accepts.
  ASSERT_TRUE(writer.Write(Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 4).ok());
  // Even the accepted write adds nothing yet: 4 bytes a channel do not fill a block and are held
  // until Finish.
  EXPECT_EQ(sink.bytes().size(), header) << "a refused write wrote";
  ASSERT_TRUE(writer.Finish().ok());
  auto dsf = ParseDsf(sink.bytes());
  ASSERT_TRUE(dsf.ok()) << dsf.error();
  // The refused writes held only zeros, so any trace of them would show here as extra or shifted
  // bytes.
  EXPECT_EQ(dsf->audio.channelBytes, (std::vector<Bytes>{{1, 2, 3, 4}, {5, 6, 7, 8}}));
}

// The hand-built file, broken one field at a time. Offsets: DSD chunk 0, fmt
// chunk 28 (fields from 40), data chunk 80, samples 92; 108 bytes in all.
TEST(Dsf, RejectsEachBrokenFieldByName) {
  // Several values sit just past a limit. Each channel has 8 stored bytes, so 64 samples fit and
  // 65 do not; 32 samples would need one block where the data holds two. A metadata pointer of 108
  // equals the file size and points at nothing. The data size of 2^64 − 5 added to offset 80 would
  // wrap to 75, so a bounds check by plain addition would let it through.
  const test::BrokenField cases[] = {
      {"DSD id", 0, 'X', 1, "DSD chunk id"},
      {"DSD size 0", 4, 0, 8, "DSD chunk size 0"},
      {"total size short", 12, 100, 8, "total file size 100"},
      {"total size long", 12, 109, 8, "truncated"},
      {"metadata inside the data", 20, 96, 8, "metadata pointer 96"},
      {"metadata past the end", 20, 108, 8, "metadata pointer 108"},
      {"fmt id", 28, 'X', 1, "fmt chunk id"},
      {"fmt size", 32, 48, 8, "fmt chunk size 48"},
      {"format version", 40, 2, 4, "format version 2"},
      {"format id DST", 44, 1, 4, "format id 1"},
      {"channel type 0", 48, 0, 4, "channel type 0"},
      {"channel type 8", 48, 8, 4, "channel type 8"},
      {"channel type for more channels", 48, 7, 4, "does not match channel type 7"},
      {"no channels", 52, 0, 4, "channel num 0"},
      {"absurd channels", 52, 0xFFFFFFFF, 4, "channel num 4294967295"},
      {"rate 0", 56, 0, 4, "sampling frequency 0"},
      {"PCM rate", 56, 44100, 4, "sampling frequency 44100"},
      {"rate off the 44.1k grid", 56, 2822400 + 64, 4, "sampling frequency 2822464"},
      {"rate above DSD512", 56, 2822400 * 9, 4, "sampling frequency 25401600"},
      {"bits per sample", 60, 2, 4, "bits per sample 2"},
      {"sample count past the data", 64, 8 * 8 + 1, 8, "sample count 65"},
      {"sample count that would overflow", 64, ~uint64_t{0}, 8, "sample count 18446744073709551615"},
      {"sample count of fewer blocks", 64, 8 * 4, 8, "block size per channel 4"},
      {"block size 0", 72, 0, 4, "block size per channel 0"},
      {"block size above 1 MiB", 72, (1u << 20) + 1, 4, "block size per channel 1048577"},
      {"block size not matching the data", 72, 16, 4, "block size per channel 16"},
      {"data id", 80, 'X', 1, "data chunk id"},
      {"data size 0", 84, 0, 8, "data chunk size 0"},
      {"data size past the end", 84, 12 + 17, 8, "data chunk size 29"},
      {"data size huge", 84, ~uint64_t{0} - 4, 8, "data chunk size"},
  };
  // The file has no tag, so its metadata pointer starts as 0 and the 108 patched in above is the
  // end of the file.
  test::ExpectEachBrokenFieldNamed(HandBuiltDsf(1), cases, PatchLe, [](const Bytes& file) { return ParseDsf(file); });
}

TEST(Dsf, EveryTruncationIsReportedAndNeverOverreads) {
  // The header keeps saying 108 bytes, so even a cut that loses only the last two padding bytes
  // must fail.
  const Bytes good = HandBuiltDsf(1);
  test::ExpectEveryTruncationFails(good, [](const Bytes& cut) { return ParseDsf(cut); });
}

}  // namespace
}  // namespace orvi::media
