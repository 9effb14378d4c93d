/*
 * Streams one case for a long time while the lab block's recording flag is set, then compares the
 * recorded WAV with the test pattern and formats the outcome as Markdown or JSON. RunSoak puts the
 * path and the flag in the lab block, streams through RunCase, bounds the frames that may still be
 * unplayed at the stop, and lets CheckRecording fill the pattern report. Everything is gathered in
 * one Soak, which SoakText and SoakJson only read.
 */
#include "bench/long_run.h"

#include <windows.h>

#include <algorithm>
#include <span>
#include <vector>

#include "bench/case_report.h"
#include "media/wav.h"
#include "platform/unique_handle.h"
#include "sim/lab_state.h"

namespace orvi::bench {

namespace json = boost::json;

namespace {

// Reads the recording in pieces of a megabyte through the pattern's check.
bool CheckRecording(const std::string& path, PatternReport& report, std::string& error) {
  // Sharing write access lets the open succeed even while another handle still has the file open
  // for writing.
  const orvi::UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.get(), &size)) {
    error = "no recording: " + path;
    return false;
  }
  std::vector<uint8_t> chunk(1 << 20);
  DWORD got = 0;
  // Only the first 4096 bytes go to the parser, so the headers must lie within them, and
  // allowCutShortData accepts a data chunk that runs on past the span. A failed read sets got to
  // 0, which gives the parser an empty span.
  if (!ReadFile(file.get(), chunk.data(), 4096, &got, nullptr)) got = 0;
  const auto wav = orvi::media::ParseWav(std::span<const uint8_t>(chunk.data(), got), {.allowCutShortData = true});
  if (!wav) {
    error = "the recording is no WAV file: " + wav.error();
    return false;
  }
  const orvi::media::PcmFormat format = wav->format;
  if (format.containerBits != 32 || format.channels == 0) {
    error = "the recording is not 32-bit PCM";
    return false;
  }
  const uint32_t frameBytes = format.BlockAlign();
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(wav->dataOffset);
  SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN);
  // The length comes from the file's size, less a partial frame at the end: 1000003 bytes of
  // 8-byte frames count as 1000000.
  uint64_t left = (static_cast<uint64_t>(size.QuadPart) - wav->dataOffset) / frameBytes * frameBytes;
  PatternChecker checker(format.channels);
  // Each piece holds whole frames, so no frame is split between two Feed calls. With 24-byte
  // frames the megabyte of 1048576 bytes gives pieces of 1048560.
  const DWORD piece = static_cast<DWORD>(chunk.size() / frameBytes * frameBytes);
  while (left > 0) {
    const DWORD want = left < piece ? static_cast<DWORD>(left) : piece;
    // The amount left was worked out from the file's size, so a short read is an error here, not a
    // normal end.
    if (!ReadFile(file.get(), chunk.data(), want, &got, nullptr) || got != want) {
      error = "the recording could not be read to its end";
      return false;
    }
    checker.Feed(reinterpret_cast<const int32_t*>(chunk.data()), want / frameBytes);
    left -= want;
  }
  report = checker.Finish();
  return true;
}

}  // namespace

Soak RunSoak(const Bench& b, const Case& c, double seconds) {
  Soak s;
  s.c = c;
  s.seconds = seconds;
  orvi::sim::LabBlock* lab = orvi::sim::Lab::Block();
  s.recording = orvi::sim::Lab::Directory() + "\\long-run.wav";
  // A file from an earlier run must not be taken for this run's recording.
  DeleteFileA(s.recording.c_str());
  // The path is in place before the recording flag is raised. lstrcpynA cuts a path that is too
  // long and still terminates it.
  lstrcpynA(lab->recordFile, s.recording.c_str(), sizeof lab->recordFile);
  InterlockedExchange(&lab->recording, 1);
  // The lab counter is cumulative, so the run's own count is a difference. It spans the whole of
  // RunCase, while s.run.underruns covers only the measured window.
  const LONG underruns = lab->underruns;
  std::vector<PinPlan> pins;
  // With missStops false a missed period is counted and the run goes on. Passing s.written is also
  // what makes the outputs play the pattern.
  s.run = RunCase(b, c, seconds, false, pins, &s.written);
  s.underruns = lab->underruns - underruns;
  InterlockedExchange(&lab->recording, 0);
  // At the stop the device may hold the render pin's ring of packets, and the
  // driver the two halves it copies from.
  for (const PinPlan& p : pins) {
    // Packets are turned into frames before they are multiplied: 2 channels of 32 bits make 8
    // bytes a frame, so two packets of 3528 bytes add 882 frames. The check for zero guards the
    // division.
    const uint32_t frameBytes = p.channels * (p.bits / 8);
    if (!p.capture && frameBytes) s.inFlight += uint64_t{p.packetBytes} / frameBytes * p.packets;
  }
  s.inFlight += 2 * static_cast<uint64_t>(c.size);
  // The result can be ignored because a failure leaves its reason in s.error, which Passed looks
  // at. A recording that did not pass stays on disk until the next RunSoak deletes it.
  if (s.run.status == "ok") CheckRecording(s.recording, s.pattern, s.error);
  if (s.Passed()) DeleteFileA(s.recording.c_str());
  return s;
}

std::string SoakText(const Soak& s) {
  const double hours = s.run.ranSeconds / 3600;
  // Turns frame counts into milliseconds: at 44100 Hz it is 44.1, so a silence of 441 frames
  // prints as 10.00 ms.
  const double framesPerMs = s.c.rate / 1000.0;
  const PatternReport& p = s.pattern;
  std::string text = "Long run: " + s.c.name + " Hz, " + std::to_string(s.c.ms) + " ms buffers (" +
                     std::to_string(s.c.size) + " samples), the driver alone playing the looped test pattern for " +
                     Fmt("%.0f", s.run.ranSeconds) + " s: " + (s.Passed() ? "passed" : "FAILED") + ".\n\n";
  text += "- missed periods: " + std::to_string(s.run.Misses()) + " (" +
          Fmt("%.1f", hours > 0 ? static_cast<double>(s.run.Misses()) / hours : 0) +
          " an hour; position jumps " + std::to_string(s.run.positionJumps) + ", device underruns " +
          std::to_string(s.run.underruns) + ", overruns " + std::to_string(s.run.overruns) + ")\n";
  text += "- the longest interval between two buffer switches: " + Fmt("%.2f", (s.run.maxUs + s.run.nominalUs) / 1000) +
          " ms (nominal " + Fmt("%.2f", s.run.nominalUs / 1000) + " ms); jitter median " + Fmt("%.0f", s.run.medianUs) +
          " us, p99 " + Fmt("%.0f", s.run.p99Us) + " us; CPU per period " + Fmt("%.1f", s.run.cpuUsPerPeriod) + " us\n";
  // The lines on the recording rest on a finished check, so either failure ends the report here,
  // after the timing figures.
  if (!s.error.empty()) return text + "- the recording was not checked: " + s.error + "\n";
  if (s.run.status != "ok") return text + "- the run did not finish: " + s.run.status + "\n";
  // The min keeps the unsigned subtraction from wrapping when more frames were matched as played
  // than the host wrote; the count not yet played is then 0.
  text += "- the recording, checked frame by frame: " + std::to_string(p.frames) + " frames; " +
          std::to_string(p.played) + " of the " + std::to_string(s.written) +
          " the host wrote played in order (not yet played at the stop: " +
          std::to_string(s.written - std::min(s.written, p.played)) + ", at most " + std::to_string(s.inFlight) +
          " may be); frames lost, repeated, reordered or corrupted: " + std::to_string(p.faults) +
          (p.firstFault.empty() ? "" : " (first: " + p.firstFault + ")") + "\n";
  text += "- silences inside the stream (the device ran dry): " + std::to_string(p.gaps) + ", " +
          std::to_string(s.underruns) + " counted by the device; the longest " +
          Fmt("%.2f", static_cast<double>(p.longestGapFrames) / framesPerMs) + " ms; silence before the stream " +
          Fmt("%.2f", static_cast<double>(p.leadingSilence) / framesPerMs) + " ms, after it " +
          Fmt("%.2f", static_cast<double>(p.trailingSilence) / framesPerMs) + " ms\n";
  return text;
}

json::object SoakJson(const Soak& s) {
  const PatternReport& p = s.pattern;
  const double hours = s.run.ranSeconds / 3600;
  json::object o{{"run", ResultJson(s.run, false)},
                 {"passed", s.Passed()},
                 {"missed_per_hour", hours > 0 ? static_cast<double>(s.run.Misses()) / hours : 0.0},
                 {"longest_switch_interval_us", s.run.maxUs + s.run.nominalUs},
                 {"frames_written", s.written},
                 {"frames_in_flight_at_stop_at_most", s.inFlight},
                 {"device_underruns_whole_run", s.underruns}};
  // A reader finds either recording_error or recording in the object, never both.
  if (!s.error.empty()) {
    o["recording_error"] = s.error;
  } else {
    o["recording"] = json::object{{"frames", p.frames},
                                  {"played_in_order", p.played},
                                  {"faults", p.faults},
                                  {"jumps", p.jumps},
                                  {"first_fault", p.firstFault},
                                  {"silences_inside", p.gaps},
                                  {"silent_frames_inside", p.gapFrames},
                                  {"longest_silence_frames", p.longestGapFrames},
                                  {"leading_silence_frames", p.leadingSilence},
                                  {"trailing_silence_frames", p.trailingSilence}};
  }
  return o;
}

}  // namespace orvi::bench
