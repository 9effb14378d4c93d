// Philips DSDIFF reading and writing. Also built natively with the address and
// undefined-behaviour sanitizers.
#include "media/dff.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/media/media_test_util.h"

namespace orvi::media {
namespace {

using test::Builder;
using test::Bytes;
using test::PatchBe;

// A DSDIFF chunk: id, 64-bit big-endian size, body, pad byte to even length.
Bytes Chunk(const char (&id)[5], const Bytes& body) {
  Builder b;
  // The size field holds the body length without the pad byte: a 3-byte body is stored with size 3
  // but takes 4 + 8 + 3 + 1 = 16 bytes in the file.
  b.Id(id).Be(body.size(), 8).Raw(body);
  if (body.size() % 2) b.Raw({0});
  return b.bytes();
}

// The form size counts the 4-byte form type and the chunks but not the 12-byte header in front of
// them, so an empty form has size 4.
Bytes Form(const Bytes& chunks) { return Builder().Id("FRM8").Be(4 + chunks.size(), 8).Id("DSD ").Raw(chunks).bytes(); }

Bytes Fver(uint32_t version = 0x01050000) { return Chunk("FVER", Builder().Be(version, 4).bytes()); }
Bytes Fs(uint32_t rate = 2822400) { return Chunk("FS  ", Builder().Be(rate, 4).bytes()); }
// The body is a 2-byte count and a 4-byte id per channel: 10 bytes for stereo, 22 with the header.
// Every channel after the first gets the same id, so only the count and the size vary usefully
// here.
Bytes Chnl(uint16_t n = 2) {
  Builder b;
  b.Be(n, 2);
  for (uint16_t i = 0; i < n; ++i) b.Id(i == 0 ? "SLFT" : "SRGT");
  return Chunk("CHNL", b.bytes());
}
// The 14 is the length of the name that follows it and must change with the text. The body is 4 +
// 1 + 14 = 19 bytes, so Chunk adds a pad byte and the whole takes 32. The offsets listed further
// down depend on that.
Bytes Cmpr(const char (&type)[5] = "DSD ") {
  return Chunk("CMPR", Builder().Id(type).Raw({14}).Raw(Bytes{'n', 'o', 't', ' ', 'c', 'o', 'm', 'p', 'r', 'e', 's', 's',
                                                              'e', 'd'}).bytes());
}
// The property type comes before the nested chunks and counts towards the PROP size: the default
// content gives 4 + 16 + 22 + 32 = 74.
Bytes Prop(const Bytes& inner) { return Chunk("PROP", Builder().Id("SND ").Raw(inner).bytes()); }
Bytes DefaultProp() { return Prop(Builder().Raw(Fs()).Raw(Chnl()).Raw(Cmpr()).bytes()); }
// Three frames of two channels, interleaved.
Bytes Sound() { return Chunk("DSD ", {0x11, 0x21, 0x12, 0x22, 0x13, 0x23}); }

TEST(Dff, ReadsAHandBuiltFileSkippingUnknownChunks) {
  // Unknown chunks of odd size (with pad bytes) at the top level and in PROP.
  const Bytes file = Form(Builder()
                              .Raw(Fver())
                              .Raw(Prop(Builder().Raw(Fs()).Raw(Chunk("ABSS", {0, 0, 0, 0, 0, 0, 0, 0}))
                                            .Raw(Chnl()).Raw(Chunk("LSCO", {0, 0, 1})).Raw(Cmpr()).bytes()))
                              .Raw(Chunk("COMT", {1, 2, 3}))
                              .Raw(Sound())
                              .Raw(Chunk("DIIN", {9}))
                              .bytes());
  auto dff = ParseDff(file);
  ASSERT_TRUE(dff.ok()) << dff.error();
  EXPECT_EQ(dff->version, 0x01050000u);
  EXPECT_EQ(dff->audio.channels, 2);
  EXPECT_EQ(dff->audio.dsdRate, 2822400u);
  // Nothing in the file states a sample count. It follows from the sound size: 6 bytes over 2
  // channels are 3 bytes each, with 8 one-bit samples in a byte.
  EXPECT_EQ(dff->audio.sampleCount, 24u);
  ASSERT_EQ(dff->audio.channelBytes.size(), 2u);
  EXPECT_EQ(dff->audio.channelBytes[0], (Bytes{0x11, 0x12, 0x13}));
  EXPECT_EQ(dff->audio.channelBytes[1], (Bytes{0x21, 0x22, 0x23}));
}

TEST(Dff, RoundTripsThroughTheWriter) {
  // The sizes are picked at the edges: 1 channel of 3 bytes and 5 channels of 7 bytes (35) make
  // odd sound chunks that need padding, 64 channels hold a single byte each, and the last case has
  // no samples at all.
  const struct {
    uint16_t channels;
    uint32_t rate;
    uint64_t samples;
  } cases[] = {{1, 2822400, 8 * 3}, {2, 5644800, 8 * 1000}, {5, 11289600, 8 * 7}, {64, 22579200, 8}, {2, 2822400, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch, " << c.samples << " samples");
    DsdAudio audio{c.channels, c.rate, c.samples, {}};
    // One entry is pushed per channel even when there are no samples, so the final comparison also
    // requires the parser to return a vector for each channel of an empty file.
    for (uint16_t ch = 0; ch < c.channels; ++ch) {
      audio.channelBytes.push_back(test::Pattern(static_cast<size_t>(c.samples / 8), static_cast<uint8_t>(ch)));
    }
    auto file = BuildDff(audio);
    ASSERT_TRUE(file.ok()) << file.error();
    auto dff = ParseDff(file.value());
    ASSERT_TRUE(dff.ok()) << dff.error();
    EXPECT_EQ(dff->audio.channels, c.channels);
    EXPECT_EQ(dff->audio.dsdRate, c.rate);
    EXPECT_EQ(dff->audio.sampleCount, c.samples);
    EXPECT_EQ(dff->audio.channelBytes, audio.channelBytes);
  }
}

TEST(Dff, WriterNeedsWholeBytes) {
  // Twelve samples fill one and a half bytes. The sound chunk records only a byte count, so the
  // two bytes would read back as 16 samples; the writer has to refuse instead.
  const DsdAudio audio{1, 2822400, 12, {{0xAB, 0xC0}}};
  auto file = BuildDff(audio);
  ASSERT_TRUE(test::FailsNaming(file, "sample count 12"));
}

// Structural faults: chunks missing, misplaced, or not nesting in their
// container.
TEST(Dff, RejectsBrokenStructure) {
  // PROP content that lacks only its CMPR. Rows add a compression chunk to it, put an extra FS in
  // front of it, or use it as it stands to show the missing CMPR.
  const Bytes fsChnl = Builder().Raw(Fs()).Raw(Chnl()).bytes();
  // The first five rows write their own FRM8 header because the fault lies there: with one FVER
  // behind the form type the right size is 4 + 16 = 20, so 40 runs past the end and 4 stops short.
  // The other rows go through Form, whose size is correct, so that the parser gets past the header
  // to the fault inside. A new row should hold a single fault, or an earlier check may report
  // something else.
  const struct {
    const char* what;
    Bytes file;
    const char* message;
  } cases[] = {
      {"not a form", Builder().Id("FORM").Be(4, 8).Id("DSD ").bytes(), "form chunk id"},
      {"form type", Builder().Id("FRM8").Be(4, 8).Id("DST ").bytes(), "form type"},
      {"FRM8 size past the end", Builder().Id("FRM8").Be(40, 8).Id("DSD ").Raw(Fver()).bytes(), "FRM8 size 40"},
      {"FRM8 size short of the file", Builder().Id("FRM8").Be(4, 8).Id("DSD ").Raw(Fver()).bytes(), "FRM8 size 4"},
      {"FRM8 size 0", Builder().Id("FRM8").Be(0, 8).Raw({0, 0, 0, 0}).bytes(), "FRM8 size 0"},
      {"empty form", Form({}), "no FVER"},
      {"FVER not first", Form(Builder().Raw(DefaultProp()).Raw(Fver()).Raw(Sound()).bytes()), "first chunk is 'PROP'"},
      {"no PROP", Form(Builder().Raw(Fver()).bytes()), "no PROP"},
      {"sound before PROP", Form(Builder().Raw(Fver()).Raw(Sound()).Raw(DefaultProp()).bytes()), "before the PROP"},
      {"no sound", Form(Builder().Raw(Fver()).Raw(DefaultProp()).bytes()), "no sound data"},
      {"two PROP", Form(Builder().Raw(Fver()).Raw(DefaultProp()).Raw(DefaultProp()).Raw(Sound()).bytes()),
       "second PROP"},
      {"two FVER", Form(Builder().Raw(Fver()).Raw(Fver()).Raw(DefaultProp()).Raw(Sound()).bytes()), "second FVER"},
      {"two sound chunks", Form(Builder().Raw(Fver()).Raw(DefaultProp()).Raw(Sound()).Raw(Sound()).bytes()),
       "second sound data"},
      {"DST sound", Form(Builder().Raw(Fver()).Raw(DefaultProp()).Raw(Chunk("DST ", {1, 2})).bytes()), "DST"},
      {"PROP type", Form(Builder().Raw(Fver()).Raw(Chunk("PROP", Builder().Id("SNX ").Raw(fsChnl).Raw(Cmpr()).bytes()))
                             .Raw(Sound()).bytes()),
       "property type"},
      {"PROP too small", Form(Builder().Raw(Fver()).Raw(Chunk("PROP", {1, 2})).Raw(Sound()).bytes()), "PROP chunk size 2"},
      {"no FS", Form(Builder().Raw(Fver()).Raw(Prop(Builder().Raw(Chnl()).Raw(Cmpr()).bytes())).Raw(Sound()).bytes()),
       "no FS"},
      {"no CHNL", Form(Builder().Raw(Fver()).Raw(Prop(Builder().Raw(Fs()).Raw(Cmpr()).bytes())).Raw(Sound()).bytes()),
       "no CHNL"},
      {"no CMPR", Form(Builder().Raw(Fver()).Raw(Prop(fsChnl)).Raw(Sound()).bytes()), "no CMPR"},
      {"two FS", Form(Builder().Raw(Fver()).Raw(Prop(Builder().Raw(Fs()).Raw(fsChnl).Raw(Cmpr()).bytes())).Raw(Sound())
                          .bytes()),
       "second FS"},
      {"DST compression", Form(Builder().Raw(Fver()).Raw(Prop(Builder().Raw(fsChnl).Raw(Cmpr("DST ")).bytes()))
                                   .Raw(Sound()).bytes()),
       "CMPR compression type 'DST '"},
      {"other compression", Form(Builder().Raw(Fver()).Raw(Prop(Builder().Raw(fsChnl).Raw(Cmpr("ZIP ")).bytes()))
                                     .Raw(Sound()).bytes()),
       "CMPR compression type 'ZIP '"},
      {"sound not whole frames", Form(Builder().Raw(Fver()).Raw(DefaultProp()).Raw(Chunk("DSD ", {1, 2, 3})).bytes()),
       "not a multiple of the channel count 2"},
      {"trailing bytes too short for a chunk header", Form(Builder().Raw(Fver()).Raw(DefaultProp()).Raw(Sound())
                                                               .Raw({1, 2, 3, 4}).bytes()),
       "chunk header at offset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto dff = ParseDff(c.file);
    // The message is checked as well as the failure, so a file refused for the wrong reason does
    // not pass.
    ASSERT_TRUE(test::FailsNaming(dff, c.message));
  }
}

// A well-formed file broken one field at a time. Offsets: FRM8 0, FVER 16
// (value 28), PROP 32 (size 36, SND 44), FS 48 (size 52, rate 60), CHNL 64
// (size 68, count 76), CMPR 86 (size 90, type 98, name length 102), sound
// data chunk 118 (size 122).
TEST(Dff, RejectsEachBrokenFieldByName) {
  // The file is 136 bytes long: PROP ends at 118, and the sound body runs from 130 to 136.
  // Changing any of the builders' defaults moves the offsets used in the table.
  const Bytes good = Form(Builder().Raw(Fver()).Raw(DefaultProp()).Raw(Sound()).bytes());
  // Without this check a fault in the base file could make the rows below fail for a reason other
  // than their patched field.
  ASSERT_TRUE(ParseDff(good).ok());
  // Each row gives the offset, the new value, its width in bytes and the expected message. Sizes
  // are chosen to cross just one boundary: FS with size 60 ends at 60 + 60 = 120, past the end of
  // PROP at 118 but well inside the form, and a sound size of 7 ends one byte past the file. The
  // huge sizes catch sums that wrap: 130 plus the largest 64-bit value less one comes out as 128,
  // which looks like a position inside the file. Three channels would need 2 + 3 * 4 = 14 bytes in
  // CHNL, which holds 10.
  const test::BrokenField cases[] = {
      {"version 2", 28, 0x02000000, 4, "FVER version 0x2000000"},
      {"version 0", 28, 0, 4, "FVER version 0x0"},
      {"FVER size", 20, 8, 8, "FVER chunk size 8"},
      {"FVER size past the form", 20, ~uint64_t{0}, 8, "'FVER' at offset 16: size"},
      {"PROP past the form", 36, 1000, 8, "'PROP' at offset 32: size 1000"},
      {"FS past PROP but inside the form", 52, 60, 8, "runs past the end of the PROP chunk"},
      {"FS size", 52, 2, 8, "FS chunk size 2"},
      {"rate 0", 60, 0, 4, "FS sample rate 0"},
      {"PCM rate", 60, 44100, 4, "FS sample rate 44100"},
      {"rate above DSD512", 60, 2822400 * 16, 4, "FS sample rate 45158400"},
      {"CHNL too small", 68, 1, 8, "CHNL chunk size 1"},
      {"no channels", 76, 0, 2, "CHNL channel count 0"},
      {"absurd channels", 76, 0xFFFF, 2, "CHNL channel count 65535"},
      {"channel count against size", 76, 3, 2, "does not match its channel count 3"},
      {"CMPR too small", 90, 4, 8, "CMPR chunk size 4"},
      {"name length past CMPR", 102, 200, 1, "compression name length 200"},
      {"sound past the form", 122, 7, 8, "'DSD ' at offset 118: size 7"},
      {"sound size huge", 122, ~uint64_t{0} - 1, 8, "'DSD ' at offset 118"},
  };
  // The patches are written big-endian, the byte order of DSDIFF's numbers.
  test::ExpectEachBrokenFieldNamed(good, cases, PatchBe, [](const Bytes& file) { return ParseDff(file); });
}

TEST(Dff, EveryTruncationIsReportedAndNeverOverreads) {
  // The FRM8 size stays at 124 while the bytes behind it shrink, so even a cut on a chunk
  // boundary, such as at 118 just before the sound, must be reported.
  const Bytes good = Form(Builder().Raw(Fver()).Raw(DefaultProp()).Raw(Sound()).bytes());
  test::ExpectEveryTruncationFails(good, [](const Bytes& cut) { return ParseDff(cut); });
}

}  // namespace
}  // namespace orvi::media
