// RIFF/WAVE reading and writing. Also built natively with the address and
// undefined-behaviour sanitizers.
#include "media/wav.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/media/media_test_util.h"

namespace orvi::media {
namespace {

using test::Builder;
using test::Bytes;
using test::PatchLe;

PcmAudio Audio(PcmFormat format, size_t frames, uint8_t seed = 1) {
  // The length is always whole frames: 5 frames of 24-bit stereo give 5 × 6 = 30 bytes. Equal
  // arguments give equal bytes.
  return PcmAudio{format, test::Pattern(frames * format.BlockAlign(), seed)};
}

Bytes Build(const PcmAudio& audio) {
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns one. A failed build is recorded and the caller goes on with an empty file.
  auto file = BuildWav(audio);
  EXPECT_TRUE(file.ok()) << file.error();
  return file ? file.value() : Bytes{};
}

TEST(Wav, RoundTripsEveryKindOfFormat) {
  // The plain header is expected for one or two channels of 16 bits. Wider samples or more
  // channels need the EXTENSIBLE one, so 64 channels of 16 bits are marked true. The 64 channels
  // and 1000000 Hz are also the largest values accepted, as 65 and 1000001 are refused further
  // down.
  const struct {
    PcmFormat format;
    size_t frames;
    bool extensible;
  } cases[] = {
      {{1, 44100, 16, 16}, 5, false},
      {{2, 48000, 16, 16}, 7, false},
      {{1, 96000, 24, 24}, 3, true},  // odd data size: pad byte
      {{2, 192000, 24, 24}, 4, true},
      {{6, 48000, 32, 24}, 2, true},  // 24 valid bits in 32
      {{2, 384000, 32, 32}, 3, true},
      {{64, 1, 16, 16}, 1, true},
      {{2, 1000000, 16, 16}, 0, false},  // empty recording
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format.channels << " ch " << c.format.containerBits << "/" << c.format.validBits
                                    << " bits " << c.format.rate << " Hz");
    const PcmAudio audio = Audio(c.format, c.frames);
    const Bytes file = Build(audio);
    auto wav = ParseWav(file);
    ASSERT_TRUE(wav.ok()) << wav.error();
    EXPECT_EQ(wav->format, c.format);
    EXPECT_EQ(wav->extensible, c.extensible);
    EXPECT_EQ(wav->riffSize, RiffSize::kExact);
    EXPECT_FALSE(wav->dataCutShort);
    // The pad byte must not come back as sound: three mono 24-bit frames return 9 bytes, not 10.
    EXPECT_EQ(ToPcmAudio(wav.value()).bytes, audio.bytes);
    // For those 9 bytes the file is 68 + 9 + 1 = 78 bytes long.
    EXPECT_EQ(file.size() % 2, 0u) << "odd data chunks are padded";
  }
}

TEST(Wav, HeaderOfPlainPcmIsTheCanonicalFortyFourBytes) {
  // The second argument is the length of the data to come, here two 4-byte frames. The result
  // holds the header alone, but its sizes already count those 8 bytes.
  auto header = WavHeader({2, 44100, 16, 16}, 8);
  ASSERT_TRUE(header.ok()) << header.error();
  const Bytes expected = Builder()
                             .Id("RIFF").Le(36 + 8, 4).Id("WAVE")
                             .Id("fmt ").Le(16, 4).Le(1, 2).Le(2, 2).Le(44100, 4).Le(176400, 4).Le(4, 2).Le(16, 2)
                             .Id("data").Le(8, 4)
                             .bytes();
  EXPECT_EQ(header.value(), expected);
}

TEST(Wav, HeaderRefusesWhatRiffCannotHold) {
  const PcmFormat stereo16{2, 44100, 16, 16};
  // The RIFF size is the data plus 36 bytes of header, and 0xFFFFFFD8 + 36 = 0xFFFFFFFC still fits
  // 32 bits. One more 4-byte frame gives exactly 2^32, the first refused case below.
  EXPECT_TRUE(WavHeader(stereo16, 0xFFFFFFD8ull).ok()) << "the largest that fits";
  // The low 32 bits of 2^40 are all zero, so a size narrowed too early would pass for an empty
  // file. The format cases use 0 data bytes, so the size cannot be what is refused. In the last
  // one, 32 valid bits do not fit a 24-bit container.
  const struct {
    PcmFormat format;
    uint64_t dataBytes;
    const char* message;
  } cases[] = {
      {stereo16, 0xFFFFFFDCull, "exceeds"},
      {stereo16, uint64_t{1} << 40, "exceeds"},
      {stereo16, 6, "whole number of frames"},
      {{0, 44100, 16, 16}, 0, "channel count"},
      {{2, 0, 16, 16}, 0, "sample rate"},
      {{2, 44100, 20, 20}, 0, "bits per sample"},
      {{2, 44100, 24, 32}, 0, "valid bits"},
  };
  for (const auto& c : cases) {
    auto header = WavHeader(c.format, c.dataBytes);
    ASSERT_TRUE(test::FailsNaming(header, c.message));
  }
}

TEST(Wav, SkipsUnknownChunksWithTheirPadBytes) {
  // The chunk sizes 1 and 3 leave out the pad byte, while the RIFF size counts it: JUNK takes 8 +
  // 1 + 1 = 10 bytes and LIST 8 + 3 + 1 = 12.
  const Bytes file = Builder()
                         .Id("RIFF").Le(4 + 10 + 24 + 8 + 12 + 4, 4).Id("WAVE")
                         .Id("JUNK").Le(1, 4).Raw({0xEE, 0x00})  // odd: one pad byte
                         .Id("fmt ").Le(16, 4).Le(1, 2).Le(1, 2).Le(8000, 4).Le(16000, 4).Le(2, 2).Le(16, 2)
                         .Id("LIST").Le(3, 4).Raw({'a', 'b', 'c', 0})
                         .Id("data").Le(4, 4).Raw({0x01, 0x02, 0x03, 0x04})
                         .bytes();
  auto wav = ParseWav(file);
  ASSERT_TRUE(wav.ok()) << wav.error();
  EXPECT_EQ(wav->format, (PcmFormat{1, 8000, 16, 16}));
  // The samples start at 12 + 10 + 24 + 12 + 8 = 66 in a file of 70 bytes. Missing either pad byte
  // would make the parser read the next id one byte early.
  EXPECT_EQ(wav->dataOffset, file.size() - 4);
  EXPECT_EQ(Bytes(wav->data.begin(), wav->data.end()), (Bytes{0x01, 0x02, 0x03, 0x04}));
}

TEST(Wav, RiffSizeMayOnlyBeUnknownOrLargerThanTheFile) {
  const Bytes good = Build(Audio({2, 48000, 16, 16}, 4));
  // The RIFF size leaves out its own id and size field, so this 60-byte file says 52.
  const uint32_t exact = static_cast<uint32_t>(good.size() - 8);
  // 0 and 0xFFFFFFFF both mean that the size was never filled in. A size above the real one is
  // accepted and reported, while one that ends before the file does is an error.
  const struct {
    uint32_t riffSize;
    bool accepted;
    RiffSize seen;
  } cases[] = {
      {exact, true, RiffSize::kExact},
      {0, true, RiffSize::kUnknown},
      {0xFFFFFFFF, true, RiffSize::kUnknown},
      {exact + 100, true, RiffSize::kLargerThanFile},
      {exact - 2, false, {}},
      {2, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.riffSize);
    Bytes file = good;
    PatchLe(file, 4, c.riffSize, 4);
    auto wav = ParseWav(file);
    ASSERT_EQ(wav.ok(), c.accepted) << wav.error();
    if (wav) {
      EXPECT_EQ(wav->riffSize, c.seen);
      // The data chunk's own size decides how much is read, so all 16 bytes arrive whatever the
      // RIFF size said.
      EXPECT_EQ(wav->data.size(), 16u);
    } else {
      EXPECT_NE(wav.error().find("RIFF size"), std::string::npos) << wav.error();
    }
  }
}

TEST(Wav, CutShortDataIsTruncationUnlessTheFileIsStillBeingWritten) {
  // 24-bit stereo: 6-byte frames; cut 4 bytes into the third frame.
  const PcmFormat format{2, 48000, 24, 24};
  const PcmAudio audio = Audio(format, 5);
  Bytes file = Build(audio);
  // Five 6-byte frames make 30 bytes, an even number, so there is no pad byte and the difference
  // is the header alone.
  const size_t header = file.size() - audio.bytes.size();
  // This leaves 16 of the 30 data bytes: two whole frames and 4 bytes of the third. Both size
  // fields keep their old values.
  file.resize(header + 2 * 6 + 4);

  auto strict = ParseWav(file);
  ASSERT_TRUE(test::FailsNaming(strict, "data chunk size 30"));
  EXPECT_NE(strict.error().find("truncated"), std::string::npos) << strict.error();

  // With the option set, the same bytes parse, and the flag tells the caller that the data chunk
  // promised more than was there.
  auto growing = ParseWav(file, {.allowCutShortData = true});
  ASSERT_TRUE(growing.ok()) << growing.error();
  EXPECT_TRUE(growing->dataCutShort);
  // The RIFF size still says 90, but only 76 bytes follow it now.
  EXPECT_EQ(growing->riffSize, RiffSize::kLargerThanFile);
  // The 4 bytes of the torn frame are dropped, so a caller gets whole frames only.
  EXPECT_EQ(Bytes(growing->data.begin(), growing->data.end()), Bytes(audio.bytes.begin(), audio.bytes.begin() + 12));
}

TEST(Wav, EveryTruncationIsReportedAndNeverOverreads) {
  // Four 9-byte frames make 36 bytes, which need no padding, so even the shortest cut loses sample
  // data.
  const Bytes good = Build(Audio({3, 44100, 24, 24}, 4));
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    // A copy of exactly n bytes, so the sanitizer sees any read past it.
    const Bytes cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    auto strict = ParseWav(cut);
    EXPECT_FALSE(strict.ok());
    EXPECT_FALSE(strict.error().empty());
    auto lenient = ParseWav(cut, {.allowCutShortData = true});
    // Lenient parsing may still fail, for instance when the cut falls inside the header. When it
    // succeeds it must report the cut and return whole 9-byte frames.
    if (lenient) {
      EXPECT_TRUE(lenient->dataCutShort);
      EXPECT_EQ(lenient->data.size() % 9, 0u);
    }
  }
}

// A plain PCM file (header 44 bytes) and an EXTENSIBLE one (68 bytes), broken
// one field at a time.
TEST(Wav, RejectsEachBrokenFieldByName) {
  const Bytes plain = Build(Audio({2, 44100, 16, 16}, 4));  // data at 44, 16 bytes
  const Bytes extensible = Build(Audio({2, 96000, 32, 24}, 2));  // data at 68, 16 bytes
  // Adding 1 to an id changes its first letter. A renamed data or fmt chunk then counts as unknown
  // and is skipped, so the error names what is missing instead: no data chunk, or data before any
  // fmt. The derived fields must agree with the others: block align is 2 × 2 = 4 and average bytes
  // 44100 × 4 = 176400, so 3 and 176401 are refused.
  const test::BrokenField plainCases[] = {
      {"RIFF id", 0, 0x46464952 + 1, 4, "RIFF chunk id"},
      {"form type", 8, 0x45564157 + 1, 4, "form type"},
      {"fmt size 0", 16, 0, 4, "fmt chunk size 0"},
      {"fmt size too small", 16, 14, 4, "fmt chunk size 14"},
      {"fmt size past the end", 16, 0x7FFFFFF0, 4, "'fmt ' at offset 12: size"},
      {"format tag", 20, 3, 2, "format tag 0x3"},
      {"no channels", 22, 0, 2, "channel count 0"},
      {"absurd channels", 22, 65, 2, "channel count 65"},
      {"rate 0", 24, 0, 4, "sample rate 0"},
      {"absurd rate", 24, 1000001, 4, "sample rate 1000001"},
      {"average bytes", 28, 176401, 4, "average bytes per second"},
      {"block align", 32, 3, 2, "block align 3"},
      {"bits", 34, 8, 2, "bits per sample 8"},
      {"data size not whole frames", 40, 15, 4, "not a whole number of frames"},
      {"data size past the end", 40, 0xFFFFFFF0, 4, "data chunk size 4294967280"},
      {"data id", 36, 0x41544144 + 1, 4, "no data chunk"},
      {"fmt id", 12, 0x20746D66 + 1, 4, "data chunk comes before any fmt chunk"},
  };
  // The fmt body starts at offset 20 and is 40 bytes long, with cbSize at 36, valid bits at 38 and
  // the sub-format GUID from 44 to 59. The extension begins at 38, so a cbSize of 30 would run
  // past the body's end at 60. The last two cases change the first and last GUID byte, so all of
  // it has to be compared.
  const test::BrokenField extensibleCases[] = {
      {"fmt size too small for EXTENSIBLE", 16, 18, 4, "too small for WAVE_FORMAT_EXTENSIBLE"},
      {"cbSize too small", 36, 10, 2, "cbSize 10"},
      {"cbSize past the chunk", 36, 30, 2, "cbSize 30"},
      {"valid bits 0", 38, 0, 2, "valid bits per sample 0"},
      {"valid bits above container", 38, 33, 2, "valid bits per sample 33"},
      {"sub-format", 44, 3, 1, "sub-format GUID"},
      {"sub-format tail", 59, 0x70, 1, "sub-format GUID"},
  };
  // ParseWav is also called with options in this document, so the lambda fixes the form with one
  // argument, which is the strict one.
  const auto parse = [](const Bytes& file) { return ParseWav(file); };
  test::ExpectEachBrokenFieldNamed(plain, plainCases, PatchLe, parse);
  test::ExpectEachBrokenFieldNamed(extensible, extensibleCases, PatchLe, parse);
}

TEST(Wav, RejectsBrokenChunkStructure) {
  const Bytes fmt = Builder().Id("fmt ").Le(16, 4).Le(1, 2).Le(1, 2).Le(8000, 4).Le(16000, 4).Le(2, 2).Le(16, 2).bytes();
  const Bytes data = Builder().Id("data").Le(2, 4).Raw({1, 2}).bytes();
  // A second fmt chunk is an error and does not replace the first. The LIST size 0xFFFFFFF8 plus
  // the 8-byte chunk header is 0 in 32 bits, so a parser adding in that width would never move on.
  // Three stray bytes cannot hold a chunk header and are passed over, which leaves the missing
  // data chunk as the error.
  const struct {
    const char* what;
    Bytes body;
    const char* message;
  } cases[] = {
      {"no chunks", {}, "no fmt chunk"},
      {"no data", fmt, "no data chunk"},
      {"two fmt chunks", Builder().Raw(fmt).Raw(fmt).Raw(data).bytes(), "second fmt chunk"},
      {"unknown chunk past the end", Builder().Raw(fmt).Id("LIST").Le(0xFFFFFFF8, 4).Raw(data).bytes(), "'LIST'"},
      {"stray bytes too short for a chunk", Builder().Raw(fmt).Raw({1, 2, 3}).bytes(), "no data chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The RIFF size always matches the body, so the size check cannot fail before the chunks are
    // looked at.
    const Bytes file = Builder().Id("RIFF").Le(4 + c.body.size(), 4).Id("WAVE").Raw(c.body).bytes();
    auto wav = ParseWav(file);
    ASSERT_TRUE(test::FailsNaming(wav, c.message));
  }
}

TEST(WavWriter, StreamsAReadableFileAndPatchesTheSizesAtTheEnd) {
  const PcmFormat format{1, 44100, 24, 24};  // 3-byte frames: odd data sizes
  const PcmAudio audio = Audio(format, 5);
  VectorSink sink;
  WavWriter writer;
  ASSERT_TRUE(writer.Start(sink, format).ok());
  // Two of the five frames go first, so the file can be looked at half written.
  ASSERT_TRUE(writer.Write({audio.bytes.data(), 6}).ok());

  // While being written: placeholder sizes, readable only as a growing file.
  EXPECT_FALSE(ParseWav(sink.bytes()).ok());
  auto partial = ParseWav(sink.bytes(), {.allowCutShortData = true});
  ASSERT_TRUE(partial.ok()) << partial.error();
  EXPECT_EQ(partial->riffSize, RiffSize::kUnknown);
  // Both frames are readable before Finish, so the writer passes them on to the sink without
  // waiting.
  EXPECT_EQ(partial->data.size(), 6u);

  // 4 bytes are one frame and a third. The refused write must take nothing, because the next one
  // starts again from the same position.
  Status torn = writer.Write({audio.bytes.data() + 6, 4});
  EXPECT_NE(torn.error().find("whole number of frames"), std::string::npos) << torn.error();
  ASSERT_TRUE(writer.Write({audio.bytes.data() + 6, 9}).ok());
  ASSERT_TRUE(writer.Finish().ok());
  // 3 bytes are exactly one frame, so only the finished state can be the reason for refusing them.
  EXPECT_FALSE(writer.Write({audio.bytes.data(), 3}).ok()) << "finished writers take no more frames";

  // The 15 data bytes need a pad byte, which makes 68 + 15 + 1 = 84. Equality also shows that the
  // torn and late writes left nothing behind and that the placeholder sizes were replaced.
  EXPECT_EQ(sink.bytes(), Build(audio)) << "the same file BuildWav makes, pad byte included";
}

TEST(WavWriter, WritesThroughStdioFiles) {
  const PcmFormat format{2, 88200, 16, 16};
  const PcmAudio audio = Audio(format, 9, 7);
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("orvi_media_wav_" + std::to_string(std::rand()) + ".wav");
  // Binary mode matters on Windows, where text mode would turn each 0x0A in the samples into two
  // bytes.
  std::FILE* f = std::fopen(path.string().c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  FileSink sink(f);
  WavWriter writer;
  ASSERT_TRUE(writer.Start(sink, format).ok());
  ASSERT_TRUE(writer.Write(audio.bytes).ok());
  // Finish has to come before the file is closed, since it still writes the final sizes through f.
  // Closing then flushes what stdio holds, so the second open sees the whole file.
  ASSERT_TRUE(writer.Finish().ok());
  std::fclose(f);

  f = std::fopen(path.string().c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The file is 44 + 9 × 4 = 80 bytes, so 1024 is ample, and the resize keeps just the bytes read.
  Bytes file(1024);
  file.resize(std::fread(file.data(), 1, file.size(), f));
  std::fclose(f);
  // The file is removed before anything is parsed, so a failed check below leaves none behind.
  std::filesystem::remove(path);

  auto wav = ParseWav(file);
  ASSERT_TRUE(wav.ok()) << wav.error();
  // kExact shows that the sizes were really rewritten in the file on disk and are no longer the
  // placeholders.
  EXPECT_EQ(wav->riffSize, RiffSize::kExact);
  EXPECT_EQ(ToPcmAudio(wav.value()).bytes, audio.bytes);
}

}  // namespace
}  // namespace orvi::media
