// Files turned into what the driver takes: every conversion keeps each bit of
// the file, or is refused with a reason; malformed files are refused with the
// field at fault.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "media/dff.h"
#include "media/dsf.h"
#include "media/wav.h"
#include "tools/asiohost/media_source.h"

namespace {

using orvi::host::ChannelStreams;
using orvi::host::ConvertForDriver;
using orvi::host::MediaFile;
using orvi::host::ParseMedia;
using testing::HasSubstr;

// A stereo PCM file of two frames whose samples are the bytes given, frame by
// frame, channel by channel.
MediaFile Pcm(uint16_t bits, uint16_t validBits, std::vector<uint8_t> bytes) {
  MediaFile f;
  f.container = "WAV";
  // The two widths differ when samples sit in a wider container: 32 and 24 mean four bytes a
  // sample, of which the upper three count.
  f.pcm.format = orvi::media::PcmFormat{2, 48000, bits, validBits};
  f.pcm.bytes = std::move(bytes);
  return f;
}

// A row that converts gives both streams and leaves the refusal empty; a row that is refused
// leaves the streams empty, and its refusal need only be a part of the error.
struct PcmCase {
  const char* what;
  uint16_t bits, validBits;
  std::vector<uint8_t> file;  // two stereo frames
  ASIOSampleType type;
  std::vector<uint8_t> left, right;  // each channel's stream; empty: refused
  const char* refusal;
};

// The samples are little-endian, so widening puts zero bytes in front: 01 02 becomes 00 01 02 in
// 24 bits and 00 00 01 02 in 32. The value moves up to the top of the wider sample and no bit is
// lost. The file's frames are interleaved, while the result has one stream per channel.
TEST(ConvertForDriver, PcmWidensLosslesslyAndRefusesToNarrow) {
  // The row "24 in 32 to 24" is no narrowing: the lowest byte of each container is not part of the
  // 24 valid bits, so 0 1 2 3 may become 1 2 3. With 32 valid bits the same step is refused.
  const PcmCase kCases[] = {
      {"16 as 16", 16, 16, {0x01, 0x02, 0x11, 0x12, 0x03, 0x04, 0x13, 0x14}, ASIOSTInt16LSB, {0x01, 0x02, 0x03, 0x04},
       {0x11, 0x12, 0x13, 0x14}, ""},
      {"16 to 24", 16, 16, {0x01, 0x02, 0x11, 0x12, 0x03, 0x04, 0x13, 0x14}, ASIOSTInt24LSB,
       {0x00, 0x01, 0x02, 0x00, 0x03, 0x04}, {0x00, 0x11, 0x12, 0x00, 0x13, 0x14}, ""},
      {"16 to 32", 16, 16, {0x01, 0x02, 0x11, 0x12, 0x03, 0x04, 0x13, 0x14}, ASIOSTInt32LSB,
       {0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x03, 0x04}, {0x00, 0x00, 0x11, 0x12, 0x00, 0x00, 0x13, 0x14}, ""},
      {"24 to 32", 24, 24, {0x01, 0x02, 0x03, 0x11, 0x12, 0x13, 0x04, 0x05, 0x86, 0x14, 0x15, 0x16}, ASIOSTInt32LSB,
       {0x00, 0x01, 0x02, 0x03, 0x00, 0x04, 0x05, 0x86}, {0x00, 0x11, 0x12, 0x13, 0x00, 0x14, 0x15, 0x16}, ""},
      {"24 in 32 to 24", 32, 24, {0, 1, 2, 3, 0, 0x11, 0x12, 0x13, 0, 4, 5, 6, 0, 0x14, 0x15, 0x16}, ASIOSTInt24LSB,
       {1, 2, 3, 4, 5, 6}, {0x11, 0x12, 0x13, 0x14, 0x15, 0x16}, ""},
      {"24 to 16", 24, 24, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, ASIOSTInt16LSB, {}, {},
       "the file's 24-bit samples would lose bits in the driver's 16-bit ASIOSTInt16LSB; choose 24 bits or more in "
       "the driver's control panel"},
      {"32 to 24", 32, 32, std::vector<uint8_t>(16, 1), ASIOSTInt24LSB, {}, {}, "32-bit samples would lose bits"},
      {"PCM to DSD", 24, 24, std::vector<uint8_t>(12, 1), ASIOSTDSDInt8MSB1, {}, {}, "DSD sample type"},
      {"float", 32, 32, std::vector<uint8_t>(16, 1), ASIOSTFloat32LSB, {}, {},
       "ASIOSTFloat32LSB is not one asiohost can fill"},
  };
  for (const PcmCase& c : kCases) {
    SCOPED_TRACE(c.what);
    auto r = ConvertForDriver(Pcm(c.bits, c.validBits, c.file), c.type);
    // An empty left stream marks a refusal; such a row ends here, as there is no result to look
    // into.
    if (c.left.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_THAT(r.error(), HasSubstr(c.refusal));
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    // Samples are counted per channel: two frames give 2, not 4.
    EXPECT_EQ(r->samples, 2u);
    ASSERT_EQ(r->channels.size(), 2u);
    EXPECT_EQ(r->channels[0], c.left);
    EXPECT_EQ(r->channels[1], c.right);
  }
}

TEST(ConvertForDriver, DsdGoesMsbFirstAsTheReaderGivesItAndReversedForLsbFirst) {
  MediaFile f;
  f.container = "DSF";
  f.isDsd = true;
  f.dsd.channels = 1;
  f.dsd.dsdRate = 2822400;
  // Sixteen one-bit samples fill the two bytes below.
  f.dsd.sampleCount = 16;
  f.dsd.channelBytes = {{0x80, 0x0F}};
  auto msb = ConvertForDriver(f, ASIOSTDSDInt8MSB1);
  ASSERT_TRUE(msb.ok()) << msb.error();
  EXPECT_TRUE(msb->dsd);
  // DSD silence is not zero: 0x69 is 01101001, as many ones as zeros, which averages to no signal.
  EXPECT_EQ(msb->SilenceByte(), 0x69);
  EXPECT_EQ(msb->channels[0], (std::vector<uint8_t>{0x80, 0x0F}));
  auto lsb = ConvertForDriver(f, ASIOSTDSDInt8LSB1);
  ASSERT_TRUE(lsb.ok()) << lsb.error();
  // Each byte is mirrored by itself and the bytes keep their order: 10000000 becomes 00000001, and
  // 00001111 becomes 11110000.
  EXPECT_EQ(lsb->channels[0], (std::vector<uint8_t>{0x01, 0xF0}));
  auto pcm = ConvertForDriver(f, ASIOSTInt32LSB);
  ASSERT_FALSE(pcm.ok());
  EXPECT_THAT(pcm.error(), HasSubstr("a DSD file needs a DSD sample type"));
}

// A DSF file read back through the reader keeps the earliest sample in the
// top bit, whatever the file's own bit order (DSF stores LSB first).
TEST(ParseMedia, DsfAndDffArriveMsbFirst) {
  orvi::media::DsdAudio a;
  a.channels = 2;
  a.dsdRate = 2822400;
  a.sampleCount = 64;
  // The two values are each other's mirror image. A reversal left out or done twice for DSF would
  // therefore turn one channel's bytes into the other's and fail the comparison below.
  a.channelBytes = {std::vector<uint8_t>(8, 0x80), std::vector<uint8_t>(8, 0x01)};
  auto dsf = orvi::media::BuildDsf(a);
  auto dff = orvi::media::BuildDff(a);
  ASSERT_TRUE(dsf.ok() && dff.ok());
  for (const auto* bytes : {&dsf.value(), &dff.value()}) {
    auto m = ParseMedia(*bytes);
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_TRUE(m->isDsd);
    EXPECT_EQ(m->Rate(), 2822400u);
    EXPECT_EQ(m->dsd.channelBytes, a.channelBytes);
    // The name comes from the rate as a multiple of 44100: 2822400 / 44100 = 64.
    EXPECT_THAT(m->Describe(), HasSubstr(" DSD64 (2822400 Hz), 2 channels"));
  }
}

// The rate of 176400 serves the DoP test: each 24-bit sample carries 16 DSD bits below its marker,
// and 176400 * 16 = 2822400, which is DSD64.
std::vector<uint8_t> Wav(uint16_t bits, std::vector<uint8_t> samples) {
  orvi::media::PcmAudio a;
  a.format = orvi::media::PcmFormat{2, 176400, bits, bits};
  a.bytes = std::move(samples);
  return orvi::media::BuildWav(a).value();
}

TEST(ParseMedia, MalformedFilesNameTheField) {
  orvi::media::DsdAudio a;
  a.channels = 2;
  a.dsdRate = 2822400;
  a.sampleCount = 64;
  a.channelBytes = {std::vector<uint8_t>(8, 0x69), std::vector<uint8_t>(8, 0x69)};
  std::vector<uint8_t> blockZero = orvi::media::BuildDsf(a).value();
  // The field stands at byte 72: the DSD chunk takes 28 bytes, and 44 more of the fmt chunk come
  // before it.
  blockZero[72] = blockZero[73] = blockZero[74] = blockZero[75] = 0;  // fmt: block size per channel
  std::vector<uint8_t> truncated = Wav(24, std::vector<uint8_t>(600, 7));
  // The data chunk still claims 600 bytes, while only 500 are left.
  truncated.resize(truncated.size() - 100);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* says;
  } kCases[] = {
      {"DSF block size 0", blockZero, "DSF: fmt block size per channel 0 is outside"},
      {"truncated WAV", truncated, "WAV: "},
      {"no samples", Wav(16, {}), "WAV: the file holds no samples"},
      {"unknown", {'O', 'g', 'g', 'S', 0, 0, 0, 0}, "not a WAV, DSF or DFF file"},
      {"empty", {}, "not a WAV, DSF or DFF file"},
  };
  for (const auto& c : kCases) {
    auto m = ParseMedia(c.bytes);
    ASSERT_FALSE(m.ok()) << c.what;
    EXPECT_THAT(m.error(), HasSubstr(c.says)) << c.what;
  }
  // The truncated WAV's message is about its data chunk running past the end.
  EXPECT_THAT(ParseMedia(truncated).error(), HasSubstr("data"));
}

// A DoP marker is the top byte of a sample, the third of each three bytes here. It has to go 05,
// FA, 05 from frame to frame and be the same on both channels within a frame. The first row does
// both; the second repeats 05, and in the third the channels disagree.
TEST(ParseMedia, DopMarkersAreNotedOnlyWhenTheyAlternateOnEveryChannel) {
  const struct {
    const char* what;
    std::vector<uint8_t> frames;  // 24-bit stereo
    bool dop;
  } kCases[] = {
      {"alternating", {0x69, 0x69, 0x05, 0x69, 0x69, 0x05, 0x96, 0x96, 0xFA, 0x96, 0x96, 0xFA, 1, 2, 0x05, 3, 4, 0x05}, true},
      {"repeated", {0x69, 0x69, 0x05, 0x69, 0x69, 0x05, 0x96, 0x96, 0x05, 0x96, 0x96, 0x05}, false},
      {"channels differ", {0x69, 0x69, 0x05, 0x69, 0x69, 0xFA, 0x96, 0x96, 0xFA, 0x96, 0x96, 0x05}, false},
      {"plain PCM", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false},
  };
  for (const auto& c : kCases) {
    auto m = ParseMedia(Wav(24, c.frames));
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->dopMarkers, c.dop) << c.what;
    // The description must name the markers exactly when the flag is set, so both directions are
    // compared in one step.
    EXPECT_EQ(m->Describe().find("DoP markers (DSD64)") != std::string::npos, c.dop) << m->Describe();
  }
}

}  // namespace
