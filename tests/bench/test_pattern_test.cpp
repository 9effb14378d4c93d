// The long run's check of a recording against the looped test pattern: what
// the device may do to a stream (run dry: silence) passes with the gaps
// counted; what it must never do (lose, repeat, reorder or corrupt frames)
// fails, and the first such frame is named.
#include "bench/test_pattern.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using orvi::bench::PatternChecker;
using orvi::bench::PatternReport;
using orvi::bench::TestPattern;

constexpr uint32_t kChannels = 2;

// A recording built from pieces: frames [from, to) of the pattern, or silence.
struct Piece {
  enum Kind { kPattern, kSilence, kNoise } kind;
  uint64_t from = 0, to = 0;  // kSilence, kNoise: `to` frames
};

std::vector<int32_t> Build(const std::vector<Piece>& pieces) {
  std::vector<int32_t> samples;
  for (const Piece& p : pieces) {
    const uint64_t frames = p.kind == Piece::kPattern ? p.to - p.from : p.to;
    for (uint64_t i = 0; i < frames; ++i) {
      for (uint32_t ch = 0; ch < kChannels; ++ch) {
        samples.push_back(p.kind == Piece::kPattern ? TestPattern::Sample(p.from + i, ch)
                          : p.kind == Piece::kSilence ? 0
                                                      : 0x1234);
      }
    }
  }
  return samples;
}

// Fed in chunks of `chunk` frames, as a long recording is read.
PatternReport Check(const std::vector<int32_t>& samples, size_t chunk) {
  PatternChecker checker(kChannels);
  const size_t frames = samples.size() / kChannels;
  for (size_t at = 0; at < frames; at += chunk) {
    checker.Feed(samples.data() + at * kChannels, std::min(chunk, frames - at));
  }
  return checker.Finish();
}

TEST(TestPatternTest, ARecordingIsCheckedForWhatTheDeviceMayAndMayNeverDo) {
  constexpr uint64_t kLoop = TestPattern::kLoopFrames;
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    uint64_t played, faults, jumps, gaps, longestGap, leading, trailing;
  } cases[] = {
      {"the pattern whole", {{Piece::kPattern, 0, 1000}}, 1000, 0, 0, 0, 0, 0, 0},
      {"silence before and after",
       {{Piece::kSilence, 0, 64}, {Piece::kPattern, 0, 500}, {Piece::kSilence, 0, 32}},
       500, 0, 0, 0, 0, 64, 32},
      {"two dry spells",
       {{Piece::kPattern, 0, 300}, {Piece::kSilence, 0, 88}, {Piece::kPattern, 300, 600},
        {Piece::kSilence, 0, 176}, {Piece::kPattern, 600, 700}},
       700, 0, 0, 2, 176, 0, 0},
      {"across the loop's end", {{Piece::kPattern, 0, kLoop + 100}}, kLoop + 100, 0, 0, 0, 0, 0, 0},
      // The frame a jump lands on is out of its place; those after it are in theirs.
      {"begun inside the loop", {{Piece::kPattern, kLoop - 100, kLoop + 100}}, 199, 1, 1, 0, 0, 0, 0},
      {"frames lost", {{Piece::kPattern, 0, 300}, {Piece::kPattern, 388, 600}}, 511, 1, 1, 0, 0, 0, 0},
      {"a period played twice", {{Piece::kPattern, 0, 300}, {Piece::kPattern, 212, 600}}, 687, 1, 1, 0, 0, 0, 0},
      {"two periods swapped",
       {{Piece::kPattern, 0, 100}, {Piece::kPattern, 188, 276}, {Piece::kPattern, 100, 188}, {Piece::kPattern, 276, 400}},
       397, 3, 3, 0, 0, 0, 0},
      {"a corrupted frame", {{Piece::kPattern, 0, 100}, {Piece::kNoise, 0, 1}, {Piece::kPattern, 101, 200}}, 199, 1, 0, 0, 0, 0, 0},
      {"nothing but silence", {{Piece::kSilence, 0, 50}}, 0, 0, 0, 0, 0, 50, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int32_t> samples = Build(c.pieces);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{65536}}) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk));
      const PatternReport r = Check(samples, chunk);
      EXPECT_EQ(r.frames, samples.size() / kChannels);
      EXPECT_EQ(r.played, c.played);
      EXPECT_EQ(r.faults, c.faults);
      EXPECT_EQ(r.jumps, c.jumps);
      EXPECT_EQ(r.gaps, c.gaps);
      EXPECT_EQ(r.longestGapFrames, c.longestGap);
      EXPECT_EQ(r.leadingSilence, c.leading);
      EXPECT_EQ(r.trailingSilence, c.trailing);
      EXPECT_EQ(r.firstFault.empty(), c.faults == 0) << r.firstFault;
    }
  }
}

TEST(TestPatternTest, TheFirstFaultSaysWhereAndWhat) {
  const PatternReport r = Check(Build({{Piece::kPattern, 0, 10}, {Piece::kNoise, 0, 1}}), 4096);
  EXPECT_EQ(r.firstFault, "recording frame 10: channel 0 holds 0x00001234, the pattern's frame 10 is 0x00000b00");
}

}  // namespace
