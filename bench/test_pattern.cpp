/*
 * Checks a recording against the looped pattern, carrying the expected frame and the current run
 * of silence from chunk to chunk. A silence is held until a later frame shows where it belongs.
 * Fault takes each sounding frame that doesn't match and uses Place to decide where the check
 * resumes. Finish files the last silence, so it follows the final Feed.
 */
#include "bench/test_pattern.h"

#include <cinttypes>
#include <cstdio>

namespace orvi::bench {

namespace {

bool Silent(const int32_t* frame, uint32_t channels) {
  for (uint32_t ch = 0; ch < channels; ++ch) {
    if (frame[ch] != 0) return false;
  }
  return true;
}

bool IsFrame(const int32_t* frame, uint32_t channels, uint64_t n) {
  for (uint32_t ch = 0; ch < channels; ++ch) {
    if (frame[ch] != TestPattern::Sample(n, ch)) return false;
  }
  return true;
}

}  // namespace

void PatternChecker::Feed(const int32_t* interleaved, size_t frames) {
  for (size_t i = 0; i < frames; ++i, ++m_report.frames) {
    const int32_t* frame = interleaved + i * m_channels;
    if (Silent(frame, m_channels)) {
      ++m_silence;
      continue;
    }
    if (!IsFrame(frame, m_channels, m_report.next)) {
      Fault(frame, m_report.frames);
      continue;
    }
    // The expected frame is 0 only until the first sounding frame, so silence held here is a
    // lead-in, not a gap.
    if (m_report.next == 0) {
      m_report.leadingSilence = m_silence;
    } else if (m_silence > 0) {
      ++m_report.gaps;
      m_report.gapFrames += m_silence;
      if (m_silence > m_report.longestGapFrames) m_report.longestGapFrames = m_silence;
    }
    m_silence = 0;
    ++m_report.played;
    ++m_report.next;
  }
}

bool PatternChecker::Place(const int32_t* frame, uint64_t& n) const {
  const uint64_t loop = TestPattern::kLoopFrames;
  const uint64_t j = (static_cast<uint32_t>(frame[0]) >> 8);
  if (j == 0 || j > loop) return false;
  if (!IsFrame(frame, m_channels, j - 1)) return false;
  const uint64_t expected = m_report.next;
  // The sample gives only the place within the loop, so start from the expected frame's turn and
  // shift by one turn if that lands over half a loop away. Expecting 1048570 and reading j = 1
  // gives n = 0, which becomes 1048576.
  n = expected - expected % loop + (j - 1);
  if (n > expected + loop / 2 && n >= loop) n -= loop;
  if (n + loop / 2 < expected) n += loop;
  return true;
}

void PatternChecker::Fault(const int32_t* frame, uint64_t at) {
  // The text names the expected frame, so it must be built before that moves below.
  if (m_report.faults++ == 0) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "recording frame %" PRIu64 ": channel 0 holds 0x%08" PRIx32 ", the pattern's frame %" PRIu64
                  " is 0x%08" PRIx32,
                  at, static_cast<uint32_t>(frame[0]), m_report.next,
                  static_cast<uint32_t>(TestPattern::Sample(m_report.next, 0)));
    m_report.firstFault = text;
  }
  // A frame of the pattern out of its place: the check goes on from there.
  // Anything else is a corrupted frame in the place of the one expected.
  uint64_t n = 0;
  if (Place(frame, n)) {
    ++m_report.jumps;
    m_report.next = n + 1;
  } else {
    ++m_report.next;
  }
  m_silence = 0;
}

PatternReport PatternChecker::Finish() {
  // An all-silent recording counts as leading silence, with none trailing.
  if (m_report.next == 0) {
    m_report.leadingSilence = m_silence;
  } else {
    m_report.trailingSilence = m_silence;
  }
  return m_report;
}

}  // namespace orvi::bench
