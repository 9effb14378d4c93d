/*
 * Decides whether a played stream is native DSD or possibly DoP, and writes its DSD bytes to a
 * file. Open picks the kind from the format and mode, then starts the sink, the writer and, for
 * DoP, the decoder. Append passes native packets straight to the writer and sends DoP packets
 * through the decoder first. Both Stop and Close end in Finish, which completes the file before
 * the sink is closed. Open, Append and Finish share m_kind, which is kNone whenever no recording
 * is running.
 */
#include "sim/dsd_recording.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/rates.h"

namespace orvi::sim {
namespace {

// DoP frames are decoded through this much stack per step: a few hundred
// frames at the channel counts DSF holds.
constexpr size_t kDopScratchBytes = 2048;

const char* ModeName(DsdMode mode) {
  switch (mode) {
    case DsdMode::kDsd64:
      return "DSD64";
    case DsdMode::kDsd128:
      return "DSD128";
    case DsdMode::kDsd256:
      return "DSD256";
    default:
      return "off";
  }
}

// A DoP frame carries 16 DSD bits per channel, so 176400 Hz gives 2822400 bits per second (DSD64)
// and 352800 Hz gives 5644800 (DSD128).
bool IsDopRate(ULONG rate) { return rate == 176400 || rate == 352800; }

}  // namespace

bool IsDsfRecordingName(const char* path) {
  // A null path counts as length 0 and is refused, and the length check keeps the pointer to the
  // last four characters inside the string.
  size_t n = path ? std::strlen(path) : 0;
  if (n < 4) return false;
  const char* ext = path + n - 4;
  const char want[] = ".dsf";
  for (int i = 0; i < 4; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

ULONG DsdCarrierRate(DsdMode mode) {
  // The modes are numbered as the rate table lists DSD64, DSD128, DSD256.
  const auto i = static_cast<size_t>(mode);
  // Mode value 1 reads entry 0 of the table. Zero, or a value past the table's end, gives 0, which
  // Open takes as no native carrier.
  return i >= 1 && i <= orvi::kDsdCarrierRates.size() ? orvi::kDsdCarrierRates[i - 1] : 0;
}

// ---- HandleSink ----

bool HandleSink::Create(const std::string& path) {
  Close();
  m_file.reset(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(m_file);
}

void HandleSink::Close() {
  if (!m_file) return;
  FlushFileBuffers(m_file.get());
  m_file.reset();
}

bool HandleSink::Append(std::span<const uint8_t> bytes) {
  if (!m_file) return false;
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // WriteFile takes a 32-bit length, so a long span goes out in pieces of at most 1 MiB: 2.5 MiB
    // becomes two full pieces and one of half that size.
    DWORD chunk = left > 0x100000 ? 0x100000 : static_cast<DWORD>(left);
    DWORD written = 0;
    // A short write counts as a failure too. Pieces already written stay in the file.
    if (!WriteFile(m_file.get(), p, chunk, &written, nullptr) || written != chunk) return false;
    p += chunk;
    left -= chunk;
  }
  return true;
}

bool HandleSink::Overwrite(uint64_t offset, std::span<const uint8_t> bytes) {
  // SetFilePointerEx takes a signed offset, so a value above INT64_MAX would turn negative in the
  // cast below.
  if (!m_file || offset > static_cast<uint64_t>(INT64_MAX)) return false;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  LARGE_INTEGER end = {};
  if (!SetFilePointerEx(m_file.get(), at, nullptr, FILE_BEGIN)) return false;
  bool ok = Append(bytes);
  // The pointer goes back to the end even when the write failed, because Append writes wherever
  // the pointer stands. The seek is therefore the first operand: with ok in front, a failed write
  // would skip it.
  return SetFilePointerEx(m_file.get(), end, nullptr, FILE_END) && ok;
}

// ---- DsdRecorder ----

void DsdRecorder::Open(const std::string& path, const WavFormat& format, DsdMode mode) {
  Close("a new stream started");
  m_format = format;
  m_mode = mode;
  char note[kRecordNoteSize];
  const ULONG carrier = DsdCarrierRate(mode);
  Kind kind = Kind::kNone;
  ULONG dsdRate = 0;
  if (format.channels < 1 || format.channels > orvi::media::kDsfMaxChannels) {
    std::snprintf(note, sizeof note, "%lu channels: a DSF file holds 1 to %u",
                  static_cast<unsigned long>(format.channels), unsigned{orvi::media::kDsfMaxChannels});
  } else if (format.bits == 32 && carrier != 0 && format.rate == carrier) {
    // Native is tested before DoP because a 32-bit stream may sit at a rate that both accept; the
    // device's mode then decides. Each 32-bit container is all DSD, so 88200 Hz gives 2822400 bits
    // per second.
    kind = Kind::kNative;
    dsdRate = format.rate * 32;
  } else {
    if (carrier == 0) {
      // The reason is kept in a member because a DoP candidate can still turn out to have no
      // markers, and Append then reports both reasons together.
      std::snprintf(m_notNative, sizeof m_notNative, "DSD mode off");
    } else {
      std::snprintf(m_notNative, sizeof m_notNative, "DSD mode %s needs %lu Hz", ModeName(mode),
                    static_cast<unsigned long>(carrier));
    }
    if ((format.bits == 24 || format.bits == 32) && IsDopRate(format.rate)) {
      kind = Kind::kDop;
      dsdRate = format.rate * 16;
    } else {
      std::snprintf(note, sizeof note, "%lu-bit %lu Hz is not native DSD (%s) nor DoP (24/32-bit at 176400/352800 Hz)",
                    static_cast<unsigned long>(format.bits), static_cast<unsigned long>(format.rate), m_notNative);
    }
  }
  if (kind == Kind::kNone) {
    // Nothing of this stream is DSD: no file, and none left from before that
    // could pass for this stream's.
    DeleteFileA(path.c_str());
    Lab::SetRecordState(RecordFormat::kNone, RecordState::kStopped, note);
    return;
  }
  const RecordFormat recordFormat = kind == Kind::kNative ? RecordFormat::kDsdNative : RecordFormat::kDop;
  if (!m_sink.Create(path)) {
    std::snprintf(note, sizeof note, "cannot create the recording (error %lu)",
                  static_cast<unsigned long>(GetLastError()));
    Lab::SetRecordState(recordFormat, RecordState::kStopped, note);
    return;
  }
  orvi::media::Status s = m_writer.Start(m_sink, static_cast<uint16_t>(format.channels), dsdRate);
  // Only the format makes this stream a DoP candidate so far. The markers are checked when Append
  // decodes the first packets.
  if (s && kind == Kind::kDop) s = m_dop.Start(static_cast<uint16_t>(format.channels), format.bits);
  if (!s) {
    // The writer may already have started when the decoder refuses the format. It has to finish
    // while the sink is still open, since it writes through it.
    if (m_writer.started()) m_writer.Finish();
    m_sink.Close();
    std::snprintf(note, sizeof note, "%s", s.error().c_str());
    Lab::SetRecordState(recordFormat, RecordState::kStopped, note);
    return;
  }
  // Set last, so IsOpen turns true only once the sink, the writer and any decoder are all ready.
  m_kind = kind;
  Lab::SetRecordState(recordFormat, RecordState::kRecording, "");
}

void DsdRecorder::Append(const uint8_t* data, size_t bytes, DsdMode mode) {
  if (!IsOpen() || bytes == 0) return;
  char note[kRecordNoteSize];
  if (m_kind == Kind::kNative) {
    // The device plays 32-bit containers as DSD only while the mode lasts.
    if (mode != m_mode) {
      std::snprintf(note, sizeof note, "DSD mode changed from %s to %s mid-stream", ModeName(m_mode), ModeName(mode));
      Stop(note);
      return;
    }
    orvi::media::Status s = m_writer.Write({data, bytes}, 4);
    if (!s) {
      std::snprintf(note, sizeof note, "%s", s.error().c_str());
      Stop(note);
    }
    return;
  }
  uint8_t scratch[kDopScratchBytes];
  const size_t frameBytes = m_dop.frameBytes();
  size_t at = 0;
  // Zero frames are skipped only until the first DoP frame has been decoded. After that, a zero
  // frame goes to the decoder like any other.
  if (m_dop.frames() == 0) {
    // Silence before the first marker is played as PCM, as a DAC does: a
    // driver's pre-roll is zeros.
    while (at + frameBytes <= bytes &&
           std::all_of(data + at, data + at + frameBytes, [](uint8_t b) { return b == 0; })) {
      at += frameBytes;
    }
  }
  while (at < bytes) {
    // Decodes as many frames as fit in the scratch buffer, so a long packet takes several rounds.
    // At two channels a frame yields 4 bytes, so 2048 bytes hold 512 frames.
    size_t frames = m_dop.Decode({data + at, bytes - at}, scratch);
    if (frames > 0) {
      orvi::media::Status s = m_writer.Write({scratch, frames * 2 * m_format.channels}, 2);
      if (!s) {
        std::snprintf(note, sizeof note, "%s", s.error().c_str());
        Stop(note);
        return;
      }
    }
    // Frames decoded before a break have been written by now, so the file keeps all DSD up to the
    // point where the markers failed.
    at += frames * frameBytes;
    if (m_dop.broken()) {
      if (m_dop.frames() == 0) {
        std::snprintf(note, sizeof note, "not native DSD (%s) nor DoP (%s)", m_notNative, m_dop.error().c_str());
      } else {
        std::snprintf(note, sizeof note, "DoP broke off: %s", m_dop.error().c_str());
      }
      Stop(note);
      return;
    }
    if (frames == 0) break;  // a partial frame: packets hold whole frames, so never
  }
}

void DsdRecorder::Stop(const char* note) { Finish(RecordState::kStopped, note); }

void DsdRecorder::Close(const char* why) {
  if (IsOpen()) Finish(RecordState::kFinished, why);
}

void DsdRecorder::Finish(RecordState state, const char* note) {
  const RecordFormat format = m_kind == Kind::kNative ? RecordFormat::kDsdNative : RecordFormat::kDop;
  // The format is read from m_kind before this reset. From here on IsOpen is false, so a later
  // Close or Append does nothing.
  m_kind = Kind::kNone;
  orvi::media::Status s = m_writer.Finish();
  m_sink.Close();
  // A file that could not be completed is reported as stopped, even when Close asked for finished,
  // and the note carries both the original reason and the failure.
  if (!s) {
    char text[kRecordNoteSize];
    std::snprintf(text, sizeof text, "%s; finishing the file failed: %s", note, s.error().c_str());
    Lab::SetRecordState(format, RecordState::kStopped, text);
    return;
  }
  Lab::SetRecordState(format, state, note);
}

}  // namespace orvi::sim
