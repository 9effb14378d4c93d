#pragma once
// A looped test pattern for long runs: what the host plays, and the check of
// what the device recorded against it. Frame n of the stream carries in
// channel ch the 32-bit sample ((n mod kLoopFrames) + 1) << 8 | ch, never
// zero, so that silence (what the device plays when it runs dry) is told
// apart from the pattern, and every frame says where in the loop it belongs.
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvi::bench {

class TestPattern {
 public:
  static constexpr uint64_t kLoopFrames = uint64_t{1} << 20;  // 23.8 s at 44.1 kHz

  static int32_t Sample(uint64_t frame, uint32_t channel) {
    return static_cast<int32_t>(((frame % kLoopFrames) + 1) << 8 | (channel & 0xFF));
  }
  // Fills `frames` samples of one channel's buffer, from stream frame `first`.
  static void Fill(int32_t* samples, size_t frames, uint64_t first, uint32_t channel) {
    for (size_t i = 0; i < frames; ++i) samples[i] = Sample(first + i, channel);
  }
};

// What a recording holds, against the pattern from its frame 0 on.
struct PatternReport {
  uint64_t frames = 0;  // in the recording
  uint64_t played = 0;  // frames of the pattern each in its place, from frame 0
  uint64_t next = 0;    // the pattern's frame expected next
  uint64_t leadingSilence = 0, trailingSilence = 0;
  // Silences between frames of the pattern: where the device ran dry.
  uint64_t gaps = 0, gapFrames = 0, longestGapFrames = 0;
  // Frames that are neither silence nor the next frame of the pattern, and
  // the first of them. Where such a frame is one of the pattern's (frames
  // lost, repeated or reordered), the check goes on from it: `jumps`.
  uint64_t faults = 0, jumps = 0;
  std::string firstFault;
};

// Checks interleaved 32-bit frames as they come, chunk by chunk.
class PatternChecker {
 public:
  explicit PatternChecker(uint32_t channels) : m_channels(channels) {}
  void Feed(const int32_t* interleaved, size_t frames);
  // The report once the last chunk is in.
  PatternReport Finish();

 private:
  void Fault(const int32_t* frame, uint64_t at);
  // The stream frame `frame` is, nearest to the one expected; false when it
  // is no frame of the pattern.
  bool Place(const int32_t* frame, uint64_t& n) const;

  uint32_t m_channels;
  PatternReport m_report;
  uint64_t m_silence = 0;  // silent frames since the last frame of the pattern
};

}  // namespace orvi::bench
