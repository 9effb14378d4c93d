/*
 * Reads DSF files into MSB-first streams per channel and writes them, either whole from memory or
 * as a stream of unknown length. Parsing checks the headers in file order, then copies the
 * samples, which lie in equal blocks taking turns between the channels, the last ones padded.
 * BuildDsf and DsfStreamWriter share one header builder. The stream writer must be used as Start,
 * any number of Write calls, then Finish: Start puts down a header with zero counts, and Finish
 * overwrites it with the real ones.
 */
#include "media/dsf.h"

#include <algorithm>

#include "media/byte_order.h"

namespace orvi::media {

using detail::IdIs;
using detail::IdText;
using detail::Le32;
using detail::Le64;
using detail::Num;

namespace {

// The headers have fixed sizes and follow each other without gaps: fmt starts at 28, data at 80
// and the samples at 92.
constexpr uint64_t kDsdChunkSize = 28;
constexpr uint64_t kFmtChunkSize = 52;
constexpr uint64_t kDataHeaderSize = 12;
constexpr uint64_t kFmtOffset = kDsdChunkSize;
constexpr uint64_t kDataOffset = kFmtOffset + kFmtChunkSize;
constexpr uint64_t kHeaderSize = kDataOffset + kDataHeaderSize;

// Channels each channel type stands for (index = type; 0 is not a type).
constexpr uint32_t kChannelsOfType[8] = {0, 1, 2, 3, 4, 4, 5, 6};
// The type the writer gives each channel count.
constexpr uint32_t kTypeOfChannels[7] = {0, 1, 2, 3, 4, 6, 7};

using R = Result<DsfFile>;

// The DSD chunk against the file's `size`; its metadata pointer into `dsf`.
Status ReadDsdChunk(const uint8_t* p, uint64_t size, DsfFile& dsf) {
  if (!IdIs(p, "DSD ")) return Status::Fail("DSD chunk id is " + IdText(p) + ", expected 'DSD '");
  if (Le64(p + 4) != kDsdChunkSize) return Status::Fail("DSD chunk size " + Num(Le64(p + 4)) + " is not 28");
  // The total must be exact in both directions; the message speaks of truncation only when the
  // file is the shorter one.
  const uint64_t totalSize = Le64(p + 12);
  if (totalSize != size) {
    return Status::Fail("DSD chunk total file size " + Num(totalSize) + " does not match the file (" + Num(size) +
                        " bytes)" + (totalSize > size ? ": the file is truncated" : ""));
  }
  // Just stored here. It can be judged only once the end of the data is known, in CheckDataChunk.
  dsf.metadataOffset = Le64(p + 20);
  return Status::Ok();
}

// The fmt chunk at `f`, each field checked, into `dsf`.
Status ReadFmtChunk(const uint8_t* f, DsfFile& dsf) {
  if (!IdIs(f, "fmt ")) return Status::Fail("fmt chunk id is " + IdText(f) + ", expected 'fmt '");
  if (Le64(f + 4) != kFmtChunkSize) return Status::Fail("fmt chunk size " + Num(Le64(f + 4)) + " is not 52");
  // Field offsets count from the start of the chunk, so the first field comes after the 12 bytes
  // of id and size.
  const uint32_t version = Le32(f + 12);
  const uint32_t formatId = Le32(f + 16);
  const uint32_t channelType = Le32(f + 20);
  const uint32_t channels = Le32(f + 24);
  const uint32_t rate = Le32(f + 28);
  const uint32_t bits = Le32(f + 32);
  const uint32_t blockSize = Le32(f + 44);
  if (version != 1) return Status::Fail("fmt format version " + Num(version) + " is not 1");
  if (formatId != 0) return Status::Fail("fmt format id " + Num(formatId) + " is not 0 (DSD raw)");
  // This range also guards the table lookup below, which has entries up to 7.
  if (channelType < 1 || channelType > 7) {
    return Status::Fail("fmt channel type " + Num(channelType) + " is outside 1..7");
  }
  if (channels < 1 || channels > kDsfMaxChannels) {
    return Status::Fail("fmt channel num " + Num(channels) + " is outside 1.." + Num(kDsfMaxChannels));
  }
  // Types 4 and 5 both stand for four channels, so the type cannot be derived from the count and
  // the two are compared.
  if (kChannelsOfType[channelType] != channels) {
    return Status::Fail("fmt channel num " + Num(channels) + " does not match channel type " + Num(channelType) +
                        " (" + Num(kChannelsOfType[channelType]) + " channels)");
  }
  if (!detail::IsAcceptedDsdRate(rate)) {
    return Status::Fail("fmt sampling frequency " + Num(rate) + " is not a DSD rate (a multiple of " +
                        Num(kDsdBaseRate) + " up to " + Num(kMaxDsdRate) + ")");
  }
  // The value tells the bit order: 1 is LSB-first, which ReadSamples reverses, and 8 is MSB-first,
  // which it copies as it is.
  if (bits != 1 && bits != 8) return Status::Fail("fmt bits per sample " + Num(bits) + " is not 1 or 8");
  // Zero must be ruled out here because BlocksPerChannel divides by the block size.
  if (blockSize == 0 || blockSize > kDsfMaxBlockSize) {
    return Status::Fail("fmt block size per channel " + Num(blockSize) + " is outside 1.." + Num(kDsfMaxBlockSize));
  }
  dsf.channelType = channelType;
  dsf.bitsPerSample = bits;
  dsf.blockSize = blockSize;
  dsf.audio.channels = static_cast<uint16_t>(channels);
  dsf.audio.dsdRate = rate;
  // Taken unchecked; CheckDataChunk holds it against the bytes that are really there before
  // anything is allocated from it.
  dsf.audio.sampleCount = Le64(f + 36);
  return Status::Ok();
}

// Bytes of each channel's samples, and the blocks that hold them.
uint64_t BytesPerChannel(const DsfFile& dsf) {
  // Rounds up without adding 7 first, which could overflow for a count near the 64-bit limit. 9
  // samples take 2 bytes.
  return dsf.audio.sampleCount / 8 + (dsf.audio.sampleCount % 8 != 0);
}
// Rounds up in the same way: with blocks of 4096 bytes, 4097 bytes take 2 blocks. No samples take
// no blocks.
uint64_t BlocksPerChannel(const DsfFile& dsf) {
  const uint64_t bytes = BytesPerChannel(dsf);
  return bytes / dsf.blockSize + (bytes % dsf.blockSize != 0);
}

// The data chunk at `d` against the fmt fields and the file's `size`: whole
// blocks of every channel, then nothing or the metadata.
Status CheckDataChunk(const uint8_t* d, uint64_t size, const DsfFile& dsf) {
  if (!IdIs(d, "data")) return Status::Fail("data chunk id is " + IdText(d) + ", expected 'data'");
  const uint64_t dataChunkSize = Le64(d + 4);
  // The size stored in the file includes the chunk's own 12-byte header, so a smaller one would
  // wrap in the subtraction below.
  if (dataChunkSize < kDataHeaderSize) {
    return Status::Fail("data chunk size " + Num(dataChunkSize) + " is smaller than its own header (12)");
  }
  const uint64_t payload = dataChunkSize - kDataHeaderSize;
  // ParseDsf has made sure that the file is at least kHeaderSize long, so the right side cannot
  // wrap.
  if (payload > size - kHeaderSize) {
    return Status::Fail("data chunk size " + Num(dataChunkSize) + " runs past the end of the file");
  }
  // Sizes are bounded by the file from here on, so the products below cannot
  // overflow.
  const uint64_t sampleCount = dsf.audio.sampleCount;
  const uint64_t bytesPerChannel = BytesPerChannel(dsf);
  // This bound has to come before the multiplication below, as the sample count is a free 64-bit
  // number until now.
  if (bytesPerChannel > payload) {
    return Status::Fail("fmt sample count " + Num(sampleCount) + " needs " + Num(bytesPerChannel) +
                        " bytes per channel, more than the data chunk holds (" + Num(payload) + ")");
  }
  const uint64_t blocks = BlocksPerChannel(dsf);
  // 40000 samples are 5000 bytes; in blocks of 4096 that is 2 blocks, and for two channels 2 *
  // 4096 * 2 = 16384 bytes. The last block counts in full, padding included.
  const uint64_t expected = blocks * dsf.blockSize * dsf.audio.channels;
  if (payload != expected) {
    return Status::Fail("data chunk holds " + Num(payload) + " bytes, but " + Num(dsf.audio.channels) +
                        " channels of " + Num(blocks) + " blocks of block size per channel " + Num(dsf.blockSize) +
                        " for sample count " + Num(sampleCount) + " make " + Num(expected));
  }
  const uint64_t dataEnd = kHeaderSize + payload;
  const uint64_t metadata = dsf.metadataOffset;
  // 0 means that there is no metadata. Otherwise the pointer may be the first byte after the
  // samples but not the end of the file, where nothing would be left to point at.
  if (metadata != 0 && (metadata < dataEnd || metadata >= size)) {
    return Status::Fail("DSD chunk metadata pointer " + Num(metadata) +
                        " is outside the bytes after the data chunk (" + Num(dataEnd) + ".." + Num(size) + ")");
  }
  return Status::Ok();
}

// The blocks at `samples`, channel by channel, into MSB-first streams.
void ReadSamples(const uint8_t* samples, DsfFile& dsf) {
  const uint32_t channels = dsf.audio.channels;
  const uint32_t blockSize = dsf.blockSize;
  const uint64_t bytesPerChannel = BytesPerChannel(dsf);
  const uint64_t blocks = BlocksPerChannel(dsf);
  dsf.audio.channelBytes.resize(channels);
  for (uint32_t c = 0; c < channels; ++c) {
    std::vector<uint8_t>& out = dsf.audio.channelBytes[c];
    out.reserve(static_cast<size_t>(bytesPerChannel));
    for (uint64_t b = 0; b < blocks; ++b) {
      // Blocks go channel by channel within each round: in stereo, the second block of channel 1
      // is the fourth in the file, 3 block sizes in.
      const uint8_t* block = samples + (b * channels + c) * blockSize;
      // Leaves out the padding of the last block: of 5000 bytes in blocks of 4096, the second
      // block gives 904. The difference stays positive because b is below the rounded-up block
      // count.
      const uint64_t n = std::min<uint64_t>(blockSize, bytesPerChannel - b * blockSize);
      if (dsf.bitsPerSample == 1) {
        for (uint64_t i = 0; i < n; ++i) out.push_back(detail::ReverseBits(block[i]));
      } else {
        out.insert(out.end(), block, block + n);
      }
    }
  }
}

}  // namespace

Result<DsfFile> ParseDsf(std::span<const uint8_t> file) {
  const uint8_t* p = file.data();
  const uint64_t size = file.size();
  // One test covers the fixed reads of all three headers, which therefore do no bounds checks
  // themselves.
  if (size < kHeaderSize) {
    return R::Fail("file of " + Num(size) + " bytes is too short for the DSF headers (" + Num(kHeaderSize) + ")");
  }
  DsfFile dsf;
  Status status = ReadDsdChunk(p, size, dsf);
  // Each step runs only if the one before it succeeded. The order matters: CheckDataChunk needs
  // the fmt fields and the metadata pointer, and ReadSamples needs the sizes it has verified.
  if (status) status = ReadFmtChunk(p + kFmtOffset, dsf);
  if (status) status = CheckDataChunk(p + kDataOffset, size, dsf);
  if (!status) return R::Fail(status.error());
  ReadSamples(p + kHeaderSize, dsf);
  return R::Ok(std::move(dsf));
}

namespace {

// The headers (DSD, fmt, data chunk header) for `sampleCount` samples per
// channel in `blocks` blocks of kDsfBlockSize per channel.
std::vector<uint8_t> DsfHeader(uint16_t channels, uint32_t rate, uint64_t sampleCount, uint64_t blocks) {
  using detail::PutId;
  using detail::PutLe;
  // The samples with their padding, which may be more than sampleCount needs.
  const uint64_t payload = blocks * kDsfBlockSize * channels;
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(kHeaderSize));
  PutId(out, "DSD ");
  PutLe(out, kDsdChunkSize, 8);
  // The file ends with the data chunk, so this is the full file size that ReadDsdChunk compares.
  PutLe(out, kHeaderSize + payload, 8);
  PutLe(out, 0, 8);  // no ID3 tag
  PutId(out, "fmt ");
  PutLe(out, kFmtChunkSize, 8);
  PutLe(out, 1, 4);  // format version
  PutLe(out, 0, 4);  // DSD raw
  // Indexes the table directly; callers must have limited the channel count beforehand.
  PutLe(out, kTypeOfChannels[channels], 4);
  PutLe(out, channels, 4);
  PutLe(out, rate, 4);
  PutLe(out, 1, 4);  // bits per sample: LSB first
  // The exact count, not rounded up to blocks, since a reader needs it to tell samples from
  // padding.
  PutLe(out, sampleCount, 8);
  PutLe(out, kDsfBlockSize, 4);
  PutLe(out, 0, 4);  // reserved
  PutId(out, "data");
  PutLe(out, kDataHeaderSize + payload, 8);
  return out;
}

}  // namespace

Result<std::vector<uint8_t>> BuildDsf(const DsdAudio& audio) {
  using B = Result<std::vector<uint8_t>>;
  if (Status s = CheckDsdAudio(audio, kDsfMaxChannels); !s) return B::Fail(s.error());
  const uint64_t bytesPerChannel = audio.sampleCount / 8 + (audio.sampleCount % 8 != 0);
  const uint64_t blocks = bytesPerChannel / kDsfBlockSize + (bytesPerChannel % kDsfBlockSize != 0);
  std::vector<uint8_t> out = DsfHeader(audio.channels, audio.dsdRate, audio.sampleCount, blocks);
  // DsfHeader reserved room for the headers alone; this makes one allocation do for all the
  // samples.
  out.reserve(static_cast<size_t>(kHeaderSize + blocks * kDsfBlockSize * audio.channels));
  for (uint64_t b = 0; b < blocks; ++b) {
    for (uint16_t c = 0; c < audio.channels; ++c) {
      const std::vector<uint8_t>& in = audio.channelBytes[c];
      const uint64_t start = b * kDsfBlockSize;
      const uint64_t n = std::min<uint64_t>(kDsfBlockSize, bytesPerChannel - start);
      // Reversed because the header announces LSB-first bytes.
      for (uint64_t i = 0; i < n; ++i) out.push_back(detail::ReverseBits(in[static_cast<size_t>(start + i)]));
      // Fills the last block up to its full size; for a full block this inserts nothing.
      out.insert(out.end(), static_cast<size_t>(kDsfBlockSize - n), uint8_t{0});
    }
  }
  return B::Ok(std::move(out));
}

// The sink is kept by address until Finish, so it has to outlive the writer's use of it.
Status DsfStreamWriter::Start(ByteSink& sink, uint16_t channels, uint32_t dsdRate) {
  // A non-null m_sink is what marks the writer as started.
  if (m_sink) return Status::Fail("DSF writer already started");
  if (channels < 1 || channels > kDsfMaxChannels) {
    return Status::Fail("channel count " + Num(channels) + " is outside 1.." + Num(kDsfMaxChannels));
  }
  if (!detail::IsAcceptedDsdRate(dsdRate)) {
    return Status::Fail("DSD rate " + Num(dsdRate) + " is not a multiple of " + Num(kDsdBaseRate) + " up to " +
                        Num(kMaxDsdRate));
  }
  // Holds the place of the final header, which has the same length. The members are set only after
  // this succeeds, so a failed Start leaves the writer not started.
  if (!sink.Append(DsfHeader(channels, dsdRate, 0, 0))) return Status::Fail("could not write the DSF header");
  m_sink = &sink;
  m_channels = channels;
  m_rate = dsdRate;
  // One block for each channel, side by side in the order in which the file stores them, so that a
  // flush is a single append.
  m_block.assign(size_t{kDsfBlockSize} * channels, 0);
  m_fill = 0;
  m_bytesPerChannel = 0;
  m_blocksWritten = 0;
  m_failed = false;
  return Status::Ok();
}

// Writes the whole of m_block, full or not, so Finish has to clear the unused tails before calling
// it.
Status DsfStreamWriter::Flush() {
  if (!m_sink->Append(m_block)) {
    // From here on Write refuses and Finish does not try the block again, as the sink may hold
    // part of it.
    m_failed = true;
    return Status::Fail("could not write DSF block " + Num(m_blocksWritten));
  }
  ++m_blocksWritten;
  m_fill = 0;
  return Status::Ok();
}

// Each group holds bytesPerChannel bytes of channel 0, then as many of channel 1 and so on,
// MSB-first. Input without any groups is accepted and changes nothing.
Status DsfStreamWriter::Write(std::span<const uint8_t> groups, uint32_t bytesPerChannel) {
  if (!m_sink) return Status::Fail("DSF writer not started");
  if (m_failed) return Status::Fail("DSF writer failed earlier");
  if (bytesPerChannel == 0 || bytesPerChannel > kDsfBlockSize) {
    return Status::Fail("bytes per channel " + Num(bytesPerChannel) + " is outside 1.." + Num(kDsfBlockSize));
  }
  // Not 0, since both factors have been checked, so the remainder below is defined.
  const size_t group = size_t{bytesPerChannel} * m_channels;
  if (groups.size() % group != 0) {
    return Status::Fail("write of " + Num(groups.size()) + " bytes is not a whole number of groups (" +
                        Num(group) + " bytes each)");
  }
  // The sample count is 64 bits wide; a file this long cannot exist anyway.
  if (groups.size() / m_channels > (uint64_t{1} << 60) - m_bytesPerChannel) {
    // The limit of 2^60 bytes per channel is 2^63 samples, which still fits when Finish multiplies
    // by 8.
    return Status::Fail("the DSD stream would exceed what the sample count can hold");
  }
  const uint8_t* p = groups.data();
  for (size_t at = 0; at < groups.size(); at += group) {
    for (uint32_t i = 0; i < bytesPerChannel; ++i) {
      for (uint16_t c = 0; c < m_channels; ++c) {
        // In stereo with 4 bytes per channel, byte 2 of channel 1 is byte 6 of the group. It goes
        // to the same fill position in that channel's own block.
        m_block[size_t{c} * kDsfBlockSize + m_fill] = detail::ReverseBits(p[at + size_t{c} * bytesPerChannel + i]);
      }
      // Counted once for all channels, after each of them has stored its byte.
      ++m_bytesPerChannel;
      // Tested after every byte and not after every group, because a group may straddle two
      // blocks.
      if (++m_fill == kDsfBlockSize) {
        if (Status s = Flush(); !s) return s;
      }
    }
  }
  return Status::Ok();
}

Status DsfStreamWriter::Finish() {
  if (!m_sink) return Status::Fail("DSF writer not started");
  Status s = Status::Ok();
  if (m_failed) s = Status::Fail("DSF writer failed earlier");
  // A stream that ended exactly on a block boundary has nothing left to write, and an extra block
  // would not match the sample count.
  if (s && m_fill > 0) {
    for (uint16_t c = 0; c < m_channels; ++c) {
      // The tail still holds bytes of the block before, since Flush resets the fill position and
      // not the contents.
      std::fill_n(m_block.begin() + static_cast<ptrdiff_t>(size_t{c} * kDsfBlockSize + m_fill), kDsfBlockSize - m_fill,
                  uint8_t{0});
    }
    s = Flush();
  }
  // The header tells only what reached the file: a block that failed to be
  // written is not counted.
  const uint64_t written = std::min<uint64_t>(m_bytesPerChannel, m_blocksWritten * kDsfBlockSize);
  // The header is rewritten even after an earlier failure, so that the blocks already written can
  // be read. The test of s comes last to keep the first error as the one reported.
  if (!m_sink->Overwrite(0, DsfHeader(m_channels, m_rate, written * 8, m_blocksWritten)) && s) {
    s = Status::Fail("could not rewrite the DSF header");
  }
  // The writer is released whether or not this succeeded: a second Finish reports that it is not
  // started, and Start may be called again.
  m_sink = nullptr;
  m_block.clear();
  m_block.shrink_to_fit();
  return s;
}

}  // namespace orvi::media
