/*
 * Reads and writes RIFF/WAVE files holding integer PCM. Parsing goes from the RIFF header through
 * the chunks to the data chunk, and the result is a view into the caller's bytes rather than a
 * copy. For writing, one layout function builds the header for both whole files in memory and
 * streamed files. A streamed file needs Start, then Write calls, then Finish: it begins with
 * placeholder sizes, and Finish overwrites them in place. That works because the header's length
 * depends on the format and layout, not on the amount of data.
 */
#include "media/wav.h"

#include <climits>
#include <cstring>

#include "media/byte_order.h"

namespace orvi::media {

using detail::Hex;
using detail::IdIs;
using detail::IdText;
using detail::Le16;
using detail::Le32;
using detail::Num;

namespace {

constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;
// KSDATAFORMAT_SUBTYPE_PCM as stored in a file.
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Plain PCM cannot say which bits are valid or where more than two channels
// go, and readers expect EXTENSIBLE past 16 bits.
bool NeedsExtensible(const PcmFormat& f) {
  // 16-bit stereo with 16 valid bits stays plain PCM; 24-bit stereo or 12 valid bits in a 16-bit
  // container does not.
  return f.channels > 2 || f.containerBits > 16 || f.validBits != f.containerBits;
}

// Forcing the plain layout drops the valid bit count: 24 valid bits in a 32-bit container read
// back as 32 valid bits.
bool WritesExtensible(const PcmFormat& f, WavLayout layout) {
  return layout == WavLayout::kAsNeeded && NeedsExtensible(f);
}

// The extensible 40 is the 16 bytes of plain PCM, 2 for the extension's size field and 22 for the
// extension. It has to match what HeaderBytes appends, since the parser finds the data chunk by
// this size.
uint32_t FmtChunkSize(const PcmFormat& f, WavLayout layout) { return WritesExtensible(f, layout) ? 40 : 16; }

// The largest RIFF size that is not the "unknown" placeholder.
constexpr uint64_t kMaxRiffSize = 0xFFFFFFFE;

// What the RIFF size counts besides samples: form type 4, fmt header 8, fmt body, data header 8.
// That is 36 for plain PCM and 60 for EXTENSIBLE. The RIFF id and size field themselves are not
// counted, so the whole header is 8 bytes longer, 44 or 68.
uint64_t RiffOverhead(const PcmFormat& f, WavLayout layout = WavLayout::kAsNeeded) {
  return 4 + 8 + FmtChunkSize(f, layout) + 8;
}

std::vector<uint8_t> HeaderBytes(const PcmFormat& f, uint32_t riffSize, uint32_t dataSize,
                                 WavLayout layout = WavLayout::kAsNeeded) {
  using detail::PutId;
  using detail::PutLe;
  std::vector<uint8_t> h;
  const bool ext = WritesExtensible(f, layout);
  PutId(h, "RIFF");
  PutLe(h, riffSize, 4);
  PutId(h, "WAVE");
  PutId(h, "fmt ");
  PutLe(h, FmtChunkSize(f, layout), 4);
  PutLe(h, ext ? kTagExtensible : kTagPcm, 2);
  PutLe(h, f.channels, 2);
  PutLe(h, f.rate, 4);
  // Multiplied in 64 bits, but any format CheckPcmFormat accepts fits the 4-byte field: 1000000 Hz
  // x 64 channels x 4 bytes is 256000000.
  PutLe(h, uint64_t{f.rate} * f.BlockAlign(), 4);
  PutLe(h, f.BlockAlign(), 2);
  PutLe(h, f.containerBits, 2);
  if (ext) {
    // The extension's length: valid bits 2, channel mask 4, sub-format GUID 16.
    PutLe(h, 22, 2);
    PutLe(h, f.validBits, 2);
    PutLe(h, 0, 4);  // no speaker positions: the device maps channels in order
    h.insert(h.end(), kPcmSubFormat, kPcmSubFormat + sizeof kPcmSubFormat);
  }
  PutId(h, "data");
  PutLe(h, dataSize, 4);
  return h;
}

// Fills wav.format only once every field agrees. In a plain PCM chunk, bytes after the first 16
// are ignored; an EXTENSIBLE one must be long enough for its whole extension before any of it is
// read.
Status ParseFmt(const uint8_t* f, uint32_t size, WavFile& wav) {
  if (size < 16) return Status::Fail("fmt chunk size " + Num(size) + " is too small (at least 16)");
  const uint16_t tag = Le16(f);
  const uint16_t channels = Le16(f + 2);
  const uint32_t rate = Le32(f + 4);
  const uint32_t avgBytes = Le32(f + 8);
  const uint16_t blockAlign = Le16(f + 12);
  const uint16_t bits = Le16(f + 14);
  // Plain PCM has no separate count, so every container bit counts as valid.
  uint16_t validBits = bits;
  if (tag == kTagExtensible) {
    if (size < 40) {
      return Status::Fail("fmt chunk size " + Num(size) + " is too small for WAVE_FORMAT_EXTENSIBLE (at least 40)");
    }
    const uint16_t cbSize = Le16(f + 16);
    if (cbSize < 22) return Status::Fail("fmt extension size cbSize " + Num(cbSize) + " is too small for WAVE_FORMAT_EXTENSIBLE (at least 22)");
    // The extension starts after 18 bytes, so a cbSize of 22 needs a chunk of at least 40 and a
    // cbSize of 24 needs 42.
    if (18u + cbSize > size) {
      return Status::Fail("fmt extension size cbSize " + Num(cbSize) + " runs past the fmt chunk (size " + Num(size) + ")");
    }
    validBits = Le16(f + 18);
    wav.channelMask = Le32(f + 20);
    if (std::memcmp(f + 24, kPcmSubFormat, sizeof kPcmSubFormat) != 0) {
      return Status::Fail("fmt EXTENSIBLE sub-format GUID is not integer PCM");
    }
    wav.extensible = true;
  } else if (tag != kTagPcm) {
    return Status::Fail("fmt format tag " + Hex(tag) + " is neither PCM (0x1) nor WAVE_FORMAT_EXTENSIBLE (0xFFFE)");
  }
  const PcmFormat format{channels, rate, bits, validBits};
  // Checked before the two derived fields below, so their expected values are computed from a
  // channel count, rate and width already in range.
  if (Status s = CheckPcmFormat(format); !s) return Status::Fail("fmt chunk: " + s.error());
  if (blockAlign != format.BlockAlign()) {
    return Status::Fail("fmt block align " + Num(blockAlign) + " does not match channels x bytes per sample (" +
                        Num(format.BlockAlign()) + ")");
  }
  if (avgBytes != uint64_t{rate} * blockAlign) {
    return Status::Fail("fmt average bytes per second " + Num(avgBytes) + " does not match rate x block align (" +
                        Num(uint64_t{rate} * blockAlign) + ")");
  }
  wav.format = format;
  return Status::Ok();
}

// The RIFF header of a file of `size` bytes: a WAVE form, its size against the
// file's into wav.riffSize. `end` becomes the end of the form.
Status ReadRiffHeader(const uint8_t* p, uint64_t size, WavFile& wav, uint64_t& end) {
  // Comes before any read through p, which may be null for an empty span.
  if (size < 12) return Status::Fail("file of " + Num(size) + " bytes is too short for a RIFF header (12)");
  if (!IdIs(p, "RIFF")) return Status::Fail("RIFF chunk id is " + IdText(p) + ", expected 'RIFF'");
  if (!IdIs(p + 8, "WAVE")) return Status::Fail("RIFF form type is " + IdText(p + 8) + ", expected 'WAVE'");
  const uint32_t riff = Le32(p + 4);
  const uint64_t riffEnd = 8 + uint64_t{riff};
  // The placeholders are tested first because 0 would otherwise be refused as too small and
  // 0xFFFFFFFF would count as larger than the file. In both this case and the larger one, `end`
  // keeps the file size the caller put there.
  if (riff == 0 || riff == kUnknownSize) {
    wav.riffSize = RiffSize::kUnknown;
  } else if (riff < 4) {
    return Status::Fail("RIFF size " + Num(riff) + " is too small to hold the form type");
  } else if (riffEnd > size) {
    wav.riffSize = RiffSize::kLargerThanFile;
  } else if (riffEnd == size || (riff % 2 == 1 && riffEnd + 1 == size)) {
    // An odd RIFF size may be followed by one pad byte: size 37 ends the form at 45, and a file of
    // 45 or 46 bytes is accepted. wav.riffSize keeps its default, kExact.
    end = riffEnd;
  } else {
    return Status::Fail("RIFF size " + Num(riff) + " is smaller than the file (" + Num(size) +
                        " bytes): bytes follow the RIFF form");
  }
  return Status::Ok();
}

// The data chunk's samples at `body`, `chunkSize` bytes of which `available`
// are in the file, as whole frames of wav.format.
Status ReadData(std::span<const uint8_t> file, uint64_t body, uint64_t chunkSize, uint64_t available,
                const WavReadOptions& options, WavFile& wav) {
  const uint32_t align = wav.format.BlockAlign();
  uint64_t dataSize = chunkSize;
  if (dataSize > available) {
    if (!options.allowCutShortData) {
      return Status::Fail("data chunk size " + Num(chunkSize) + " runs past the end of the file (" +
                          Num(available) + " bytes follow its header): the file is truncated");
    }
    // Drops a partly written last frame: with 10 bytes available and 4 per frame, 8 are kept. The
    // chunk's own size is not checked for whole frames here, as a placeholder such as 0xFFFFFFFF
    // need not be a multiple of the frame size.
    dataSize = available - available % align;
    wav.dataCutShort = true;
  } else if (dataSize % align != 0) {
    return Status::Fail("data chunk size " + Num(chunkSize) + " is not a whole number of frames (block align " +
                        Num(align) + ")");
  }
  wav.dataOffset = static_cast<size_t>(body);
  // A view, not a copy: the caller's bytes must outlive wav.data.
  wav.data = file.subspan(static_cast<size_t>(body), static_cast<size_t>(dataSize));
  return Status::Ok();
}

}  // namespace

std::vector<uint8_t> WavHeaderBytes(const PcmFormat& format, uint64_t dataBytes, WavLayout layout) {
  // Three bytes of mono 24-bit audio give 60 + 3 + 1 = 64 here, while the data chunk's own size
  // stays 3. With the pad byte written, the file has 8 + 64 = 72 bytes.
  const uint64_t riff = RiffOverhead(format, layout) + dataBytes + (dataBytes & 1);
  return HeaderBytes(format, static_cast<uint32_t>(riff), static_cast<uint32_t>(dataBytes), layout);
}

// The lower bounds matter to callers too: at least one channel of at least 16 bits keeps the block
// align from being zero where they divide by it.
Status CheckPcmFormat(const PcmFormat& f) {
  if (f.channels < 1 || f.channels > 64) return Status::Fail("channel count " + Num(f.channels) + " is outside 1..64");
  if (f.rate < 1 || f.rate > 1000000) return Status::Fail("sample rate " + Num(f.rate) + " is outside 1..1000000");
  if (f.containerBits != 16 && f.containerBits != 24 && f.containerBits != 32) {
    return Status::Fail("bits per sample " + Num(f.containerBits) + " is not 16, 24 or 32");
  }
  if (f.validBits < 1 || f.validBits > f.containerBits) {
    return Status::Fail("valid bits per sample " + Num(f.validBits) + " is outside 1.." + Num(f.containerBits));
  }
  return Status::Ok();
}

// Walks the chunks in file order and stops at the first data chunk, so whatever follows it is not
// looked at. The fmt chunk has to come first, because the data size is checked against its block
// align. Unknown chunks are skipped.
Result<WavFile> ParseWav(std::span<const uint8_t> file, const WavReadOptions& options) {
  const uint8_t* p = file.data();
  WavFile wav;
  uint64_t end = file.size();
  if (Status s = ReadRiffHeader(p, file.size(), wav, end); !s) return Result<WavFile>::Fail(s.error());

  bool haveFmt = false;
  uint64_t pos = 12;
  for (;;) {
    // The subtraction cannot wrap: ReadRiffHeader leaves `end` at 12 or more, and pos is held at
    // or below `end` at the foot of the loop.
    if (end - pos < 8) return Result<WavFile>::Fail(haveFmt ? "no data chunk" : "no fmt chunk");
    const uint8_t* chunk = p + pos;
    const uint64_t chunkSize = Le32(chunk + 4);
    const uint64_t body = pos + 8;
    const uint64_t available = end - body;
    if (IdIs(chunk, "data")) {
      if (!haveFmt) return Result<WavFile>::Fail("data chunk comes before any fmt chunk");
      if (Status s = ReadData(file, body, chunkSize, available, options, wav); !s) {
        return Result<WavFile>::Fail(s.error());
      }
      return Result<WavFile>::Ok(wav);
    }
    // Unlike the data chunk, other chunks must fit whole even when cut-short data is allowed,
    // since the next chunk cannot be found without their full size.
    if (chunkSize > available) {
      return Result<WavFile>::Fail("chunk " + IdText(chunk) + " at offset " + Num(pos) + ": size " + Num(chunkSize) +
                                   " runs past the end of the file (" + Num(available) + " bytes follow its header)");
    }
    if (IdIs(chunk, "fmt ")) {
      if (haveFmt) return Result<WavFile>::Fail("second fmt chunk at offset " + Num(pos));
      if (Status s = ParseFmt(chunk + 8, static_cast<uint32_t>(chunkSize), wav); !s) {
        return Result<WavFile>::Fail(s.error());
      }
      haveFmt = true;
    }
    // Chunks start at even offsets; a missing pad byte at the very end is
    // harmless.
    pos = body + chunkSize + (chunkSize & 1);
    if (pos > end) pos = end;
  }
}

PcmAudio ToPcmAudio(const WavFile& wav) { return PcmAudio{wav.format, {wav.data.begin(), wav.data.end()}}; }

Result<std::vector<uint8_t>> WavHeader(const PcmFormat& format, uint64_t dataBytes) {
  using R = Result<std::vector<uint8_t>>;
  if (Status s = CheckPcmFormat(format); !s) return R::Fail(s.error());
  if (dataBytes % format.BlockAlign() != 0) {
    return R::Fail("data size " + Num(dataBytes) + " is not a whole number of frames (block align " +
                   Num(format.BlockAlign()) + ")");
  }
  const uint64_t overhead = RiffOverhead(format);
  // The pad byte takes room as well, so the RIFF size cannot reach 0xFFFFFFFF, which a reader
  // would take as unknown. The overhead is at most 60, so the right side does not wrap.
  if (dataBytes > kMaxRiffSize - overhead - (dataBytes & 1)) {
    return R::Fail("data size " + Num(dataBytes) + " exceeds what a RIFF file can hold (" +
                   Num(kMaxRiffSize - overhead - 1) + " bytes)");
  }
  return R::Ok(WavHeaderBytes(format, dataBytes));
}

Result<std::vector<uint8_t>> BuildWav(const PcmAudio& audio) {
  auto header = WavHeader(audio.format, audio.bytes.size());
  if (!header) return header;
  std::vector<uint8_t> out = std::move(header.value());
  out.insert(out.end(), audio.bytes.begin(), audio.bytes.end());
  // The header already counts this byte in the RIFF size, so leaving it out would make the file
  // one byte shorter than it claims.
  if (audio.bytes.size() % 2 == 1) out.push_back(0);
  return Result<std::vector<uint8_t>>::Ok(std::move(out));
}

bool VectorSink::Append(std::span<const uint8_t> bytes) {
  m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
  return true;
}

bool VectorSink::Overwrite(uint64_t offset, std::span<const uint8_t> bytes) {
  // Compares against the remaining room rather than adding offset and size, which could wrap. An
  // overwrite never makes the vector longer.
  if (offset > m_bytes.size() || bytes.size() > m_bytes.size() - offset) return false;
  std::memcpy(m_bytes.data() + offset, bytes.data(), bytes.size());
  return true;
}

bool FileSink::Append(std::span<const uint8_t> bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), m_file) == bytes.size();
}

bool FileSink::Overwrite(uint64_t offset, std::span<const uint8_t> bytes) {
  // fseek takes a long, 32 bits on Windows; headers sit at the start anyway.
  if (offset > static_cast<uint64_t>(LONG_MAX)) return false;
  if (std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), m_file) == bytes.size();
  // Goes back to the end even after a short write, so that the next Append does not land on top of
  // earlier bytes.
  return std::fseek(m_file, 0, SEEK_END) == 0 && written;
}

// The sink should be empty, because Finish rewrites the header at offset 0. It is kept by pointer
// and must live until Finish.
Status WavWriter::Start(ByteSink& sink, const PcmFormat& format) {
  if (m_sink) return Status::Fail("WAV writer already started");
  if (Status s = CheckPcmFormat(format); !s) return s;
  const std::vector<uint8_t> header = HeaderBytes(format, kUnknownSize, kUnknownSize);
  if (!sink.Append(header)) return Status::Fail("could not write the WAV header");
  // Set only after the header went out, so a failed Start leaves the writer unstarted and able to
  // try again.
  m_sink = &sink;
  m_format = format;
  m_dataBytes = 0;
  m_headerBytes = header.size();
  return Status::Ok();
}

Status WavWriter::Write(std::span<const uint8_t> frames) {
  if (!m_sink) return Status::Fail("WAV writer not started");
  const uint32_t align = m_format.BlockAlign();
  if (frames.size() % align != 0) {
    return Status::Fail("write of " + Num(frames.size()) + " bytes is not a whole number of frames (block align " +
                        Num(align) + ")");
  }
  // One byte is held back for a possible pad byte, so data accepted here still passes WavHeader's
  // size check in Finish. m_dataBytes never exceeds this limit, so the subtraction cannot wrap.
  const uint64_t room = kMaxRiffSize - RiffOverhead(m_format) - 1 - m_dataBytes;
  if (frames.size() > room) return Status::Fail("the data would exceed what a RIFF file can hold");
  if (!m_sink->Append(frames)) return Status::Fail("could not write " + Num(frames.size()) + " sample bytes");
  m_dataBytes += frames.size();
  return Status::Ok();
}

Status WavWriter::Finish() {
  if (!m_sink) return Status::Fail("WAV writer not started");
  ByteSink& sink = *m_sink;
  // Cleared before anything can fail: whatever the outcome, the writer is no longer started and a
  // second Finish fails. dataBytes() keeps its count until the next Start.
  m_sink = nullptr;
  if (m_dataBytes % 2 == 1) {
    const uint8_t pad = 0;
    if (!sink.Append({&pad, 1})) return Status::Fail("could not write the data chunk's pad byte");
  }
  auto header = WavHeader(m_format, m_dataBytes);
  if (!header) return Status::Fail(header.error());
  // A header of another length would overwrite the first samples or leave old header bytes in
  // front of them.
  if (header->size() != m_headerBytes || !sink.Overwrite(0, header.value())) {
    return Status::Fail("could not rewrite the WAV header");
  }
  return Status::Ok();
}

}  // namespace orvi::media
