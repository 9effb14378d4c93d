/*
 * Runs the three streaming commands. Each one works through a chain of setup steps (open the
 * driver, settle the rate, count channels, find the sample type, pick a buffer size), then hands a
 * SessionSetup to RunSession and turns the SessionResult into summary lines and an exit code. A
 * step that fails prints its own message and returns its code, which the caller passes straight
 * on; this relies on kExitOk being 0. The rate is settled before the sample type is asked for,
 * because the type can depend on it. Audio is held in memory on both sides of the session:
 * prepared before it, compared or written after it.
 */
#include "tools/asiohost/stream_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/rates.h"
#include "media/wav.h"
#include "tools/asiohost/asio_driver.h"
#include "tools/asiohost/asio_names.h"
#include "tools/asiohost/driver_registry.h"
#include "tools/asiohost/exit_codes.h"
#include "tools/asiohost/loopback.h"
#include "tools/asiohost/player.h"
#include "tools/asiohost/progress.h"

namespace orvi::host {

namespace {

// A recording is held in memory until it is written.
constexpr uint64_t kMaxCaptureBytes = uint64_t{1} << 30;
// Used by Loopback alone when --seconds is absent; Record has no default, so there a missing
// --seconds becomes 0 frames and a usage error.
constexpr double kDefaultLoopbackSeconds = 1.0;

// Returns the code it was given, so a caller can report and leave in one statement.
int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "asiohost: %s\n", message.c_str());
  return code;
}

// The round trip through uint32_t turns away fractional rates, which would otherwise be cut to a
// whole number and could match the table by accident.
bool IsDsdRate(double rate) {
  return rate == static_cast<uint32_t>(rate) && orvi::DsdRateIndex(static_cast<uint32_t>(rate)) >= 0;
}

std::string SecondsText(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", s);
  return text;
}

// The driver, opened; an exit code other than kExitOk when it cannot be.
struct OpenedDriver {
  AsioDriver driver;
  std::string name;
  // Dereferences the driver pointer, so call it only after OpenDriver has returned kExitOk.
  IASIO& get() { return *driver.get(); }
};

// The exit code tells two cases apart: kExitNoDriver when no driver could be chosen,
// kExitCannotOpen when one was chosen but is broken or will not open. The name is stored last, for
// use in the messages of the later steps.
int OpenDriver(const StreamOptions& o, OpenedDriver& out) {
  std::vector<InstalledDriver> drivers;
  std::string error;
  if (!ReadInstalledDrivers(drivers, error)) return Fail(kExitNoDriver, error);
  const InstalledDriver* d = ChooseDriver(drivers, o.driver, o.defaultDriver, error);
  if (!d) return Fail(kExitNoDriver, error);
  if (!d->usable) return Fail(kExitCannotOpen, "driver " + d->name + " is installed but broken: " + d->problem);
  if (!out.driver.Open(d->name, d->clsid, error)) return Fail(kExitCannotOpen, error);
  out.name = d->name;
  return kExitOk;
}

// Sets `rate` when the driver offers it.
int SetRate(OpenedDriver& d, double rate) {
  // Asking first separates a rate the driver does not offer (kExitCannotPlay) from one it claims
  // to offer but then fails to switch to (kExitOperationFailed).
  ASIOError e = d.get().canSampleRate(rate);
  if (e != ASE_OK) {
    return Fail(kExitCannotPlay, "driver " + d.name + " does not offer " + FormatRate(rate) +
                                     " Hz (canSampleRate: " + ErrorName(e) + ")");
  }
  e = d.get().setSampleRate(rate);
  if (e != ASE_OK) {
    return Fail(kExitOperationFailed,
                "driver " + d.name + ": setSampleRate(" + FormatRate(rate) + ") failed: " + ErrorName(e));
  }
  return kExitOk;
}

// The one sample type of channels 0..count-1 of a direction.
int ChannelType(OpenedDriver& d, bool input, long count, ASIOSampleType& type) {
  // With a count of 0 the loop does not run and `type` keeps the caller's value, so Record and
  // Loopback refuse a zero channel count before they come here.
  for (long c = 0; c < count; ++c) {
    ASIOChannelInfo info{};
    // The driver reads the channel number and direction from the struct and fills in the rest, so
    // both must be set before the call.
    info.channel = c;
    info.isInput = input ? ASIOTrue : ASIOFalse;
    const ASIOError e = d.get().getChannelInfo(&info);
    const std::string which = std::string(input ? "input " : "output ") + std::to_string(c);
    if (e != ASE_OK) return Fail(kExitOperationFailed, "driver " + d.name + ": getChannelInfo(" + which + ") failed: " + ErrorName(e));
    // Channel 0 sets the type that the others must share, because a session is prepared with one
    // sample format for all its channels. If channel 0 is 32-bit and channel 2 is 24-bit, the
    // message names channel 2 and both types.
    if (c == 0) {
      type = info.type;
    } else if (info.type != type) {
      return Fail(kExitCannotPlay, "driver " + d.name + ": " + which + " has sample type " + SampleTypeName(info.type) +
                                       ", channel 0 " + SampleTypeName(type));
    }
  }
  return kExitOk;
}

int Channels(OpenedDriver& d, long& inputs, long& outputs) {
  const ASIOError e = d.get().getChannels(&inputs, &outputs);
  if (e != ASE_OK) return Fail(kExitOperationFailed, "driver " + d.name + ": getChannels failed: " + ErrorName(e));
  // The counts are later cast to unsigned types and multiplied into byte sizes, where a negative
  // one would become huge.
  if (inputs < 0 || inputs > kMaxChannels || outputs < 0 || outputs > kMaxChannels) {
    return Fail(kExitOperationFailed, "driver " + d.name + ": getChannels gave " + std::to_string(inputs) +
                                          " inputs and " + std::to_string(outputs) + " outputs (at most " +
                                          std::to_string(kMaxChannels) + " each are taken)");
  }
  return kExitOk;
}

int BufferSize(OpenedDriver& d, const StreamOptions& o, double rate, bool dsd, long& size) {
  BufferSizes sizes;
  long granularity = 0;
  // A failing getBufferSize does not end the command here: `known` stays false, and --buffer or
  // --buffer-ms can still supply a size.
  sizes.known = d.get().getBufferSize(&sizes.minSize, &sizes.maxSize, &sizes.preferredSize, &granularity) == ASE_OK;
  std::string error;
  if (!ChooseBufferSize(o, rate, dsd, sizes, size, error)) {
    // If the driver gave no sizes and the user asked for none, the driver's failed call is to
    // blame; in the other cases a size was there but did not fit.
    return Fail(sizes.known || o.bufferFrames || o.bufferMs ? kExitCannotPlay : kExitOperationFailed,
                "driver " + d.name + ": " + error);
  }
  return kExitOk;
}

std::string Latencies(const SessionResult& r) {
  // The error text takes the place of the numbers, so the summary still has its latencies line.
  if (r.latencyError != ASE_OK) return "getLatencies: " + ErrorName(r.latencyError);
  return "input " + std::to_string(r.inputLatency) + "  output " + std::to_string(r.outputLatency) + " frames";
}

void CommonSummary(SummaryLines& lines, const std::string& driver, ASIOSampleType type, double rate, long size,
                   const SessionResult& r) {
  lines.push_back({"driver", driver});
  lines.push_back({"sample type", SampleTypeName(type)});
  lines.push_back({"rate", FormatRate(rate) + " Hz"});
  // ChooseBufferSize has already refused sizes of 0 and below, so the cast keeps the value.
  lines.push_back({"buffer", FramesAndMs(static_cast<uint64_t>(size), rate)});
  lines.push_back({"latencies", Latencies(r)});
  lines.push_back({"time info", r.timeInfo ? "yes (bufferSwitchTimeInfo)" : "no (bufferSwitch)"});
  lines.push_back({"switches", std::to_string(r.switches)});
  lines.push_back({"missed", std::to_string(r.missed)});
  char longest[32];
  std::snprintf(longest, sizeof longest, "%.1f", r.longestIntervalMs);
  lines.push_back({"late", std::to_string(r.late) + " switches over 1.5 periods after the one before (longest " +
                               longest + " ms)"});
  lines.push_back({"streamed", SecondsText(r.seconds)});
}

// Prints the summary for failed runs too. `failure` is what went wrong after a session that itself
// succeeded; when the session failed, its own error is shown instead.
int Finish(SummaryLines& lines, const SessionResult& r, const std::string& failure = {}) {
  const bool ok = r.ok && failure.empty();
  lines.push_back({"result", ok ? "success" : "failed: " + (r.ok ? failure : r.error)});
  std::fputs(FormatSummary(lines).c_str(), stdout);
  // Flushed before the error goes to stderr, so the summary comes first when both streams end up
  // in the same terminal or log.
  std::fflush(stdout);
  if (!ok) std::fprintf(stderr, "asiohost: %s\n", (r.ok ? failure : r.error).c_str());
  return ok ? kExitOk : kExitOperationFailed;
}

// The rate for record and loopback: --rate, else the driver's current one.
int CaptureRate(OpenedDriver& d, const StreamOptions& o, double& rate) {
  // With --rate the driver is switched to that rate; without it the driver is left as it is and
  // only asked.
  if (o.hasRate) {
    if (int code = SetRate(d, o.rate)) return code;
    rate = o.rate;
  } else {
    const ASIOError e = d.get().getSampleRate(&rate);
    if (e != ASE_OK) return Fail(kExitOperationFailed, "driver " + d.name + ": getSampleRate failed: " + ErrorName(e));
    // The isfinite test is needed for NaN, which would pass both comparisons. The ceiling also
    // keeps the value within uint32_t for the cast in IsDsdRate.
    if (!std::isfinite(rate) || rate <= 0 || rate > 100e6)
      return Fail(kExitOperationFailed, "driver " + d.name + ": getSampleRate gave " + FormatRate(rate));
  }
  if (IsDsdRate(rate))
    return Fail(kExitCannotPlay, "at the DSD rate " + FormatRate(rate) + " Hz the inputs are DSD, which a WAV cannot hold; choose a PCM rate with --rate");
  return kExitOk;
}

// Gives the size of one sample in one channel: a 24-bit type takes 3 bytes.
int PcmBytes(const std::string& driver, ASIOSampleType type, uint32_t& bytes) {
  const unsigned bits = SampleTypeBits(type);
  if (bits != 16 && bits != 24 && bits != 32)
    return Fail(kExitCannotPlay, "driver " + driver + ": sample type " + SampleTypeName(type) + " is not integer PCM asiohost records");
  bytes = bits / 8;
  return kExitOk;
}

// Rounds to the nearest frame: 0.5 s at 44100 Hz is 22050 frames, while 0.00001 s at 48000 Hz is
// 0.48 and becomes 0, which the callers refuse.
uint64_t FramesOf(double seconds, double rate) { return static_cast<uint64_t>(std::llround(seconds * rate)); }

}  // namespace

bool ChooseBufferSize(const StreamOptions& o, double rate, bool dsd, const BufferSizes& sizes, long& size,
                      std::string& error) {
  // --buffer wins when both options are set, and it is taken as given, without rounding.
  if (o.bufferFrames > 0) {
    size = o.bufferFrames;
  } else if (o.bufferMs > 0) {
    // 10 ms at 48000 Hz gives 480 frames. For DSD at 2822400 Hz, 1 ms gives 2822.4 samples, which
    // is 88.2 containers and rounds to 88 * 32 = 2816.
    double frames = o.bufferMs * rate / 1000.0;
    if (dsd) frames = std::round(frames / 32.0) * 32.0;
    // A very short time would otherwise round to 0; it is raised to one frame, or to one 32-sample
    // container for DSD.
    if (frames < (dsd ? 32.0 : 1.0)) frames = dsd ? 32.0 : 1.0;
    // Checked while still a double, because `long` has 32 bits on Windows and a larger value might
    // not fit in it.
    if (frames > 1e9) {
      error = "--buffer-ms " + FormatRate(o.bufferMs) + " is far too long";
      return false;
    }
    size = static_cast<long>(std::llround(frames));
  } else if (sizes.known) {
    size = sizes.preferredSize;
  } else {
    error = "getBufferSize failed and no --buffer was given";
    return false;
  }
  // Only the driver's preferred size can get here as 0 or less; the two options give at least 1.
  if (size <= 0) {
    error = "the preferred buffer size " + std::to_string(size) + " is not a size";
    return false;
  }
  // Sizes from --buffer-ms are multiples of 32 by now, so this catches --buffer and the driver's
  // preferred size.
  if (dsd && size % 32 != 0) {
    error = "buffer size " + std::to_string(size) + " is not a multiple of 32 DSD samples";
    return false;
  }
  // Covers the driver's own preferred size as well. When the range is unknown, the size goes on
  // without this check.
  if (sizes.known && (size < sizes.minSize || size > sizes.maxSize)) {
    error = "buffer size " + std::to_string(size) + " is outside the driver's " + std::to_string(sizes.minSize) +
            ".." + std::to_string(sizes.maxSize);
    return false;
  }
  return true;
}

// The file is loaded before the driver is opened, so an unreadable file is reported without
// touching the device.
int Play(const StreamOptions& o) {
  media::Result<MediaFile> file = LoadMedia(o.file);
  if (!file) return Fail(kExitBadFile, file.error());
  const MediaFile& media = file.value();
  OpenedDriver d;
  if (int code = OpenDriver(o, d)) return code;
  const double rate = media.Rate();
  if (int code = SetRate(d, rate)) return code;
  long inputs = 0, outputs = 0;
  if (int code = Channels(d, inputs, outputs)) return code;
  // A file with fewer channels than the driver has outputs is fine: a stereo file on 8 outputs
  // needs only outputs 0 and 1, and only those have their types compared.
  if (media.Channels() > outputs) {
    return Fail(kExitCannotPlay, o.file + ": " + std::to_string(media.Channels()) + " channels, but driver " + d.name +
                                     " has " + std::to_string(outputs) + " outputs");
  }
  ASIOSampleType type = 0;
  if (int code = ChannelType(d, false, media.Channels(), type)) return code;
  // The whole file is converted to the driver's sample type before streaming starts.
  media::Result<ChannelStreams> streams = ConvertForDriver(media, type);
  if (!streams) return Fail(kExitCannotPlay, o.file + ": " + streams.error());
  long size = 0;
  if (int code = BufferSize(d, o, rate, media.isDsd, size)) return code;

  SessionSetup setup;
  setup.bufferSize = size;
  setup.rate = rate;
  // The setup only points at the streams, so they must stay alive until RunSession returns.
  setup.output = &streams.value();
  Progress progress(stderr, !o.quiet);
  SessionResult r = RunSession(d.get(), setup, progress);

  SummaryLines lines = {{"file", o.file}, {"format", media.Describe()}};
  CommonSummary(lines, d.name, type, rate, size, r);
  // The length of the file itself, next to the "streamed" time measured by the session.
  lines.push_back({"duration", SecondsText(static_cast<double>(media.Samples()) / rate)});
  return Finish(lines, r);
}

// The driver opened at the rate recording takes (a PCM rate), with its channel
// counts: what record and loopback begin with.
int OpenForCapture(const StreamOptions& o, OpenedDriver& d, double& rate, long& inputs, long& outputs) {
  if (int code = OpenDriver(o, d)) return code;
  if (int code = CaptureRate(d, o, rate)) return code;
  return Channels(d, inputs, outputs);
}

// The checks on the request come before fopen, since mode "wb" empties a file that already exists.
// After fopen there is no early return, so the single fclose is reached whether or not the session
// succeeds.
int Record(const StreamOptions& o) {
  OpenedDriver d;
  double rate = 0;
  long inputs = 0, outputs = 0;
  if (int code = OpenForCapture(o, d, rate, inputs, outputs)) return code;
  if (inputs == 0) return Fail(kExitCannotPlay, "driver " + d.name + " has no inputs");
  ASIOSampleType type = 0;
  if (int code = ChannelType(d, true, inputs, type)) return code;
  uint32_t bytes = 0;
  if (int code = PcmBytes(d.name, type, bytes)) return code;
  const uint64_t frames = FramesOf(o.seconds, rate);
  if (frames == 0) return Fail(kExitUsage, "--seconds " + FormatRate(o.seconds) + " is less than a frame");
  // At 48000 Hz, two 24-bit inputs take 288000 bytes a second, so the 1 GiB limit allows a little
  // over 62 minutes.
  if (frames * bytes * static_cast<uint64_t>(inputs) > kMaxCaptureBytes) {
    return Fail(kExitUsage, "--seconds " + FormatRate(o.seconds) + " of " + std::to_string(inputs) + " channels at " +
                                FormatRate(rate) + " Hz is more than asiohost records (" +
                                std::to_string(kMaxCaptureBytes >> 20) + " MiB)");
  }
  long size = 0;
  if (int code = BufferSize(d, o, rate, false, size)) return code;
  // Opened before streaming, so a path that cannot be written costs no run.
  std::FILE* out = std::fopen(o.file.c_str(), "wb");
  if (!out) return Fail(kExitBadFile, o.file + ": cannot open it for writing");

  SessionSetup setup;
  setup.bufferSize = size;
  setup.rate = rate;
  setup.inputs = inputs;
  setup.inputBytesPerSample = bytes;
  setup.captureFrames = frames;
  Progress progress(stderr, !o.quiet);
  SessionResult r = RunSession(d.get(), setup, progress);

  std::string failure;
  // Audio is built only from a successful session; after a failed one nothing is written to the
  // opened file.
  if (r.ok) {
    media::PcmAudio audio;
    audio.format = media::PcmFormat{static_cast<uint16_t>(inputs), static_cast<uint32_t>(std::llround(rate)),
                                    static_cast<uint16_t>(bytes * 8), static_cast<uint16_t>(bytes * 8)};
    audio.bytes.resize(static_cast<size_t>(frames * bytes * static_cast<uint64_t>(inputs)));
    // The session captures each channel into its own buffer, while a WAV interleaves them. With 2
    // inputs of 3 bytes, frame 5 of channel 1 moves from byte 15 of its buffer to byte (5 * 2 + 1)
    // * 3 = 33 of the file's data.
    for (uint64_t f = 0; f < frames; ++f)
      for (long c = 0; c < inputs; ++c)
        std::memcpy(&audio.bytes[static_cast<size_t>((f * static_cast<uint64_t>(inputs) + static_cast<uint64_t>(c)) * bytes)],
                    &r.captured[static_cast<size_t>(c)][static_cast<size_t>(f * bytes)], bytes);
    media::Result<std::vector<uint8_t>> wav = media::BuildWav(audio);
    if (!wav) {
      failure = o.file + ": " + wav.error();
    } else if (std::fwrite(wav->data(), 1, wav->size(), out) != wav->size()) {
      failure = o.file + ": write error";
    }
  }
  const bool closed = std::fclose(out) == 0;
  // Buffered bytes may reach the disk only at fclose, so its result counts as a write error too,
  // unless an earlier failure is already recorded.
  if (r.ok && failure.empty() && !closed) failure = o.file + ": write error";

  SummaryLines lines = {{"file", o.file},
                        {"format", "WAV PCM " + std::to_string(bytes * 8) + "-bit, " + FormatRate(rate) + " Hz, " +
                                       std::to_string(inputs) + " channels"}};
  CommonSummary(lines, d.name, type, rate, size, r);
  lines.push_back({"duration", SecondsText(static_cast<double>(frames) / rate)});
  const int code = Finish(lines, r, failure);
  // Finish returns kExitOperationFailed for a failure of either kind. `failure` is set only by the
  // WAV and file steps, and those end as kExitBadFile instead.
  return code == kExitOk || failure.empty() ? code : kExitBadFile;
}

int Loopback(const StreamOptions& o) {
  OpenedDriver d;
  double rate = 0;
  long inputs = 0, outputs = 0;
  if (int code = OpenForCapture(o, d, rate, inputs, outputs)) return code;
  // Output n is compared with input n, so only as many channels as both directions have are used:
  // 2 inputs and 8 outputs make 2.
  const long channels = std::min(inputs, outputs);
  if (channels == 0) return Fail(kExitCannotPlay, "driver " + d.name + " needs inputs and outputs for a loopback");
  ASIOSampleType outType = 0, inType = 0;
  if (int code = ChannelType(d, false, channels, outType)) return code;
  if (int code = ChannelType(d, true, channels, inType)) return code;
  // The recording is compared with the signal byte for byte, which works only when both directions
  // use the same sample layout.
  if (inType != outType) {
    return Fail(kExitCannotPlay, "driver " + d.name + ": inputs are " + SampleTypeName(inType) + ", outputs " +
                                     SampleTypeName(outType) + "; a loopback compares like with like");
  }
  uint32_t bytes = 0;
  if (int code = PcmBytes(d.name, outType, bytes)) return code;
  const double seconds = o.seconds > 0 ? o.seconds : kDefaultLoopbackSeconds;
  const uint64_t frames = FramesOf(seconds, rate);
  if (frames == 0) return Fail(kExitUsage, "--seconds " + FormatRate(seconds) + " is less than a frame");
  long size = 0;
  if (int code = BufferSize(d, o, rate, false, size)) return code;
  // Room for the way back: the pre-roll and the device's own delay.
  const uint64_t capture = frames + 8 * static_cast<uint64_t>(size) + FramesOf(0.25, rate);
  // For 1 s at 48000 Hz with a 480-frame buffer, `capture` is 48000 + 3840 + 12000 = 63840 frames.
  // The factor 2 allows for the played signal, which is in memory too and is shorter than the
  // capture.
  if (capture * bytes * static_cast<uint64_t>(channels) * 2 > kMaxCaptureBytes) {
    return Fail(kExitUsage, "--seconds " + FormatRate(seconds) + " is more than asiohost loops back at " +
                                FormatRate(rate) + " Hz");
  }
  // Kept in a local because the setup points at it during the session and FindPlayed needs it
  // again afterwards.
  const ChannelStreams signal = TestSignal(static_cast<uint32_t>(channels), frames, bytes, outType);

  SessionSetup setup;
  setup.bufferSize = size;
  setup.rate = rate;
  setup.output = &signal;
  setup.inputs = channels;
  setup.inputBytesPerSample = bytes;
  setup.captureFrames = capture;
  Progress progress(stderr, !o.quiet);
  SessionResult r = RunSession(d.get(), setup, progress);

  SummaryLines lines = {{"signal", "test signal, " + std::to_string(channels) + " channels, " + SecondsText(seconds)}};
  CommonSummary(lines, d.name, outType, rate, size, r);
  std::string failure;
  if (r.ok) {
    const LoopbackMatch m = FindPlayed(signal, r.captured);
    if (m.found) {
      lines.push_back({"offset", std::to_string(m.offset) + " frames"});
      lines.push_back({"match", "all " + std::to_string(frames) + " frames, bit for bit"});
    } else {
      lines.push_back({"match", "none: " + m.problem});
      // The session itself was fine here, so this text is what makes Finish report a failure and
      // return kExitOperationFailed.
      failure = "the recording does not hold the played signal: " + m.problem;
    }
  }
  return Finish(lines, r, failure);
}

}  // namespace orvi::host
