/*
 * Turns a DSDIFF file held in memory into one DSD byte stream per channel, and builds such a file
 * from those streams. Reading starts with the form header, then walks the chunks inside it; each
 * step finds a chunk's id and size, hands its body to a reader, and moves on past the pad byte.
 * The sound properties must come before the sound data, because the channel count they give is
 * what splits the interleaved bytes. Writing works out the chunk sizes before any byte is put out,
 * so the size formulas and the code that emits the chunks have to be changed together.
 */
#include "media/dff.h"

#include <string>

#include "media/byte_order.h"

namespace orvi::media {

using detail::Be16;
using detail::Be32;
using detail::Be64;
using detail::Hex;
using detail::IdIs;
using detail::IdText;
using detail::Num;

namespace {

using R = Result<DffFile>;

// DSDIFF chunk header: four-byte id, eight-byte big-endian size.
constexpr uint64_t kChunkHeader = 12;

// What the PROP chunk has told so far. The flags catch a second copy of a chunk and a missing one;
// once ParseProp succeeds, rate and channels hold checked values, so ReadSoundData may divide by
// channels.
struct Props {
  uint32_t rate = 0;
  uint16_t channels = 0;
  bool haveFs = false;
  bool haveChannels = false;
  bool haveCompression = false;
};

// The end of a chunk including its pad byte, which may be missing only where
// the container ends.
uint64_t NextChunk(uint64_t body, uint64_t size, uint64_t containerEnd) {
  // A body of 5 bytes at 28 is followed by a chunk at 34, not 33. If the container itself ends at
  // 33, the result is cut to 33; a position past the end would make end - pos wrap around in
  // ChunkAt.
  const uint64_t next = body + size + (size & 1);
  return next > containerEnd ? containerEnd : next;
}

// The header of the chunk at `pos` inside a container that ends at `end`
// (named as the messages name it): the chunk's id and body size, or why it
// does not fit.
Status ChunkAt(const uint8_t* file, uint64_t pos, uint64_t end, const char* container, const uint8_t*& id,
               uint64_t& size) {
  // Callers loop while pos < end, so this subtraction cannot wrap. A tail of 1 to 11 bytes is an
  // error rather than being ignored.
  if (end - pos < kChunkHeader) {
    return Status::Fail("chunk header at offset " + Num(pos) + " runs past the end of " + container);
  }
  // The id is handed back as a pointer into the file's own bytes, valid as long as the caller's
  // buffer is.
  id = file + pos;
  size = Be64(id + 4);
  const uint64_t body = pos + kChunkHeader;
  // The size is compared with the room left instead of adding it to body: it is a 64-bit number
  // from the file, and the sum could overflow. Passing this test is also what lets NextChunk add
  // body and size without a check, and lets the chunk readers trust ck as a bound.
  if (size > end - body) {
    return Status::Fail("chunk " + IdText(id) + " at offset " + Num(pos) + ": size " + Num(size) +
                        " runs past the end of " + container + " (" + Num(end - body) + " bytes left)");
  }
  return Status::Ok();
}

// The local chunks of PROP, each at `d` with `ck` bytes, into `props`.
Status ReadFs(const uint8_t* d, uint64_t ck, Props& props) {
  if (props.haveFs) return Status::Fail("second FS chunk in PROP");
  // The size is settled before Be32 touches the body, since an empty chunk at the very end of the
  // file has no bytes to read.
  if (ck != 4) return Status::Fail("FS chunk size " + Num(ck) + " is not 4");
  props.rate = Be32(d);
  if (!detail::IsAcceptedDsdRate(props.rate)) {
    return Status::Fail("FS sample rate " + Num(props.rate) + " is not a DSD rate (a multiple of " +
                        Num(kDsdBaseRate) + " up to " + Num(kMaxDsdRate) + ")");
  }
  props.haveFs = true;
  return Status::Ok();
}

Status ReadChnl(const uint8_t* d, uint64_t ck, Props& props) {
  if (props.haveChannels) return Status::Fail("second CHNL chunk in PROP");
  // Two bytes are enough to read the count; whether the channel ids after it fit exactly is tested
  // below, once the count is known.
  if (ck < 2) return Status::Fail("CHNL chunk size " + Num(ck) + " is too small for the channel count");
  props.channels = Be16(d);
  if (props.channels < 1 || props.channels > kDffMaxChannels) {
    return Status::Fail("CHNL channel count " + Num(props.channels) + " is outside 1.." + Num(kDffMaxChannels));
  }
  // Stereo must give 2 + 4 * 2 = 10 bytes. The ids themselves are not looked at, so channels keep
  // the order in which they are stored.
  if (ck != 2 + 4 * uint64_t{props.channels}) {
    return Status::Fail("CHNL chunk size " + Num(ck) + " does not match its channel count " + Num(props.channels) +
                        " (2 + 4 per channel = " + Num(2 + 4 * uint64_t{props.channels}) + ")");
  }
  props.haveChannels = true;
  return Status::Ok();
}

Status ReadCmpr(const uint8_t* d, uint64_t ck, Props& props) {
  if (props.haveCompression) return Status::Fail("second CMPR chunk in PROP");
  // Five bytes are the four of the compression type and the one of the name length, the least that
  // the reads below touch.
  if (ck < 5) return Status::Fail("CMPR chunk size " + Num(ck) + " is too small for type and name length");
  // DST gets its own message ahead of the general test, so that a valid but compressed file is
  // told apart from an unknown type.
  if (IdIs(d, "DST ")) return Status::Fail("CMPR compression type 'DST ': DST-compressed DSD is not supported");
  if (!IdIs(d, "DSD ")) return Status::Fail("CMPR compression type " + IdText(d) + " is not 'DSD '");
  const uint8_t nameLength = d[4];
  // The name must fit but may leave bytes over, which lets a pad byte count as part of the chunk:
  // the writer's own CMPR has size 20 and a 14-byte name, while 15 bytes follow the length. The
  // text of the name is not used.
  if (nameLength > ck - 5) {
    return Status::Fail("CMPR compression name length " + Num(nameLength) + " runs past the chunk (size " +
                        Num(ck) + ")");
  }
  props.haveCompression = true;
  return Status::Ok();
}

// Walks the local chunks the same way ParseDff walks the form, but bounded by the PROP body, so a
// local chunk cannot reach into the chunk after PROP.
Status ParseProp(const uint8_t* file, uint64_t body, uint64_t size, Props& props) {
  if (size < 4) return Status::Fail("PROP chunk size " + Num(size) + " is too small for its property type");
  if (!IdIs(file + body, "SND ")) {
    return Status::Fail("PROP property type is " + IdText(file + body) + ", expected 'SND '");
  }
  const uint64_t end = body + size;
  uint64_t pos = body + 4;
  while (pos < end) {
    const uint8_t* id = nullptr;
    uint64_t ck = 0;
    if (Status s = ChunkAt(file, pos, end, "the PROP chunk", id, ck); !s) return s;
    const uint64_t at = pos + kChunkHeader;
    Status status = Status::Ok();
    // The three chunks may come in any order, and ids not listed here are skipped over by their
    // size.
    if (IdIs(id, "FS  ")) status = ReadFs(file + at, ck, props);
    else if (IdIs(id, "CHNL")) status = ReadChnl(file + at, ck, props);
    else if (IdIs(id, "CMPR")) status = ReadCmpr(file + at, ck, props);
    if (!status) return status;
    pos = NextChunk(at, ck, end);
  }
  // Absence can be judged only after the whole walk, as the order inside PROP is free.
  if (!props.haveFs) return Status::Fail("PROP has no FS chunk (sample rate)");
  if (!props.haveChannels) return Status::Fail("PROP has no CHNL chunk (channels)");
  if (!props.haveCompression) return Status::Fail("PROP has no CMPR chunk (compression type)");
  return Status::Ok();
}

// The FRM8 header of a file of `size` bytes: a DSD form that the file holds
// exactly (but for the form's pad byte). Its size into `formSize`.
Status CheckForm(const uint8_t* p, uint64_t size, uint64_t& formSize) {
  // The 16 bytes are the 12-byte chunk header plus the four-byte form type. With at least that
  // many, size - kChunkHeader below cannot wrap.
  if (size < 16) return Status::Fail("file of " + Num(size) + " bytes is too short for the FRM8 header (16)");
  if (!IdIs(p, "FRM8")) return Status::Fail("form chunk id is " + IdText(p) + ", expected 'FRM8'");
  formSize = Be64(p + 4);
  if (formSize < 4) return Status::Fail("FRM8 size " + Num(formSize) + " is too small for the form type");
  if (formSize > size - kChunkHeader) {
    return Status::Fail("FRM8 size " + Num(formSize) + " runs past the end of the file (" +
                        Num(size - kChunkHeader) + " bytes follow its header): the file is truncated");
  }
  // A form size of 100 fits a file of exactly 112 bytes. An odd one such as 101 fits 113 bytes, or
  // 114 with the pad byte.
  if (formSize + kChunkHeader != size && !(formSize % 2 == 1 && formSize + kChunkHeader + 1 == size)) {
    return Status::Fail("FRM8 size " + Num(formSize) + " is smaller than the file (" + Num(size) +
                        " bytes): bytes follow the form");
  }
  if (!IdIs(p + 12, "DSD ")) return Status::Fail("FRM8 form type is " + IdText(p + 12) + ", expected 'DSD '");
  return Status::Ok();
}

// The FVER chunk at `d` with `ck` bytes, found at `pos`, into `dff`.
Status ReadFver(const uint8_t* d, uint64_t ck, uint64_t pos, DffFile& dff) {
  // Version 0 stands for no FVER seen yet. That works because an accepted version has 1 in its top
  // byte and so is never 0.
  if (dff.version != 0) return Status::Fail("second FVER chunk at offset " + Num(pos));
  if (ck != 4) return Status::Fail("FVER chunk size " + Num(ck) + " is not 4");
  dff.version = Be32(d);
  if (dff.version >> 24 != 1) return Status::Fail("FVER version " + Hex(dff.version) + " is not 1.x");
  return Status::Ok();
}

// The interleaved sound data at `d`, `ck` bytes of the PROP's channels, into
// per-channel streams.
Status ReadSoundData(const uint8_t* d, uint64_t ck, const Props& props, DffFile& dff) {
  // Each channel has one byte per frame, so a remainder would leave the last frame without some of
  // its channels. An empty chunk passes and gives empty streams.
  if (ck % props.channels != 0) {
    return Status::Fail("sound data chunk 'DSD ' size " + Num(ck) + " is not a multiple of the channel count " +
                        Num(props.channels));
  }
  const uint64_t frames = ck / props.channels;
  dff.audio.channels = props.channels;
  dff.audio.dsdRate = props.rate;
  // One byte carries eight one-bit samples. The format stores no sample count here, so it follows
  // from the chunk size alone.
  dff.audio.sampleCount = frames * 8;
  // The streams together take exactly ck bytes, which ChunkAt has bounded by the file, so a false
  // size cannot ask for more memory than the file's own length.
  dff.audio.channelBytes.assign(props.channels, std::vector<uint8_t>(static_cast<size_t>(frames)));
  for (uint64_t i = 0; i < frames; ++i) {
    for (uint16_t c = 0; c < props.channels; ++c) {
      // In stereo, byte 3 of channel 1 comes from d[3 * 2 + 1], the eighth byte of the chunk. The
      // bits stay as they are, since DSDIFF is MSB-first already.
      dff.audio.channelBytes[c][static_cast<size_t>(i)] = d[i * props.channels + c];
    }
  }
  return Status::Ok();
}

}  // namespace

// Errors come back as the first one met, in file order; nothing of a partly read file is returned.
Result<DffFile> ParseDff(std::span<const uint8_t> file) {
  const uint8_t* p = file.data();
  const uint64_t size = file.size();
  uint64_t formSize = 0;
  if (Status s = CheckForm(p, size, formSize); !s) return R::Fail(s.error());

  // The end follows from the form size and not from the file size, so the form's own pad byte is
  // not taken for the start of a chunk.
  const uint64_t end = kChunkHeader + formSize;
  // The first chunk starts after the 12-byte header and the four-byte form type.
  uint64_t pos = 16;
  bool first = true;
  bool haveProp = false;
  bool haveData = false;
  Props props;
  DffFile dff;
  while (pos < end) {
    const uint8_t* id = nullptr;
    uint64_t ck = 0;
    if (Status s = ChunkAt(p, pos, end, "FRM8", id, ck); !s) return R::Fail(s.error());
    const uint64_t body = pos + kChunkHeader;
    if (first && !IdIs(id, "FVER")) return R::Fail("first chunk is " + IdText(id) + ", expected 'FVER'");
    first = false;
    Status status = Status::Ok();
    if (IdIs(id, "FVER")) {
      status = ReadFver(p + body, ck, pos, dff);
    } else if (IdIs(id, "PROP")) {
      if (haveProp) return R::Fail("second PROP chunk at offset " + Num(pos));
      status = ParseProp(p, body, ck, props);
      haveProp = true;
    } else if (IdIs(id, "DSD ")) {
      // Without PROP, props.channels would still be 0 and ReadSoundData would divide by it.
      if (!haveProp) return R::Fail("sound data chunk 'DSD ' comes before the PROP chunk");
      if (haveData) return R::Fail("second sound data chunk at offset " + Num(pos));
      status = ReadSoundData(p + body, ck, props, dff);
      haveData = true;
    } else if (IdIs(id, "DST ")) {
      return R::Fail("sound data chunk 'DST ': DST-compressed DSD is not supported");
    }
    // The flags above are set even when a reader fails, which does no harm because the parse ends
    // here.
    if (!status) return R::Fail(status.error());
    pos = NextChunk(body, ck, end);
  }
  // Reached with version 0 when the form holds nothing but its type (form size 4): the loop then
  // never runs, so its test of the first chunk does not either.
  if (dff.version == 0) return R::Fail("no FVER chunk");
  if (!haveProp) return R::Fail("no PROP chunk");
  if (!haveData) return R::Fail("no sound data chunk 'DSD '");
  return R::Ok(std::move(dff));
}

namespace {

// The CMPR chunk the writer gives: DSD, not compressed.
constexpr char kCompressionName[] = "not compressed";
// The terminating zero of the literal is left out, which gives 14.
constexpr uint64_t kCompressionNameLength = sizeof kCompressionName - 1;
// 4 for the type, 1 for the length, 14 for the name and 1 to make 15 even: 20. This pad lies
// inside the chunk size, unlike the one after the sound data.
constexpr uint64_t kCmprSize = 4 + 1 + kCompressionNameLength + ((1 + kCompressionNameLength) & 1);

uint64_t ChnlSize(uint16_t channels) { return 2 + 4 * uint64_t{channels}; }

// The body of PROP without its own header: 4 + 16 + 22 + 32 = 74 for stereo. The parts are all
// even, so no pad bytes come between them. It has to match what PutProp writes, byte for byte.
uint64_t PropSize(uint16_t channels) {
  return 4 + (kChunkHeader + 4) + (kChunkHeader + ChnlSize(channels)) + (kChunkHeader + kCmprSize);
}

// Stereo as SLFT and SRGT; any other count as generic ids C000..C999.
void PutChannelIds(std::vector<uint8_t>& out, uint16_t channels) {
  for (uint16_t c = 0; c < channels; ++c) {
    if (channels == 2) {
      detail::PutId(out, c == 0 ? "SLFT" : "SRGT");
    } else {
      // Built digit by digit: GCC 12 at -O3 misreads string concatenation here.
      out.push_back('C');
      // Channel 12 becomes C012. The ids are plain text digits, always three, so each id fills its
      // four bytes.
      out.push_back(static_cast<uint8_t>('0' + c / 100 % 10));
      out.push_back(static_cast<uint8_t>('0' + c / 10 % 10));
      out.push_back(static_cast<uint8_t>('0' + c % 10));
    }
  }
}

// The PROP chunk: sound properties FS, CHNL and CMPR.
void PutProp(std::vector<uint8_t>& out, const DsdAudio& audio) {
  using detail::PutBe;
  using detail::PutId;
  PutId(out, "PROP");
  PutBe(out, PropSize(audio.channels), 8);
  PutId(out, "SND ");
  PutId(out, "FS  ");
  PutBe(out, 4, 8);
  PutBe(out, audio.dsdRate, 4);
  PutId(out, "CHNL");
  PutBe(out, ChnlSize(audio.channels), 8);
  PutBe(out, audio.channels, 2);
  PutChannelIds(out, audio.channels);
  PutId(out, "CMPR");
  PutBe(out, kCmprSize, 8);
  PutId(out, "DSD ");
  // The length leaves out the pad byte, while the chunk size above includes it.
  out.push_back(static_cast<uint8_t>(kCompressionNameLength));
  out.insert(out.end(), kCompressionName, kCompressionName + kCompressionNameLength);
  if ((1 + kCompressionNameLength) & 1) out.push_back(0);
}

}  // namespace

Result<std::vector<uint8_t>> BuildDff(const DsdAudio& audio) {
  using B = Result<std::vector<uint8_t>>;
  if (Status s = CheckDsdAudio(audio, kDffMaxChannels); !s) return B::Fail(s.error());
  // A file holds whole bytes and no sample count: 12 samples would be read back as 16.
  if (audio.sampleCount % 8 != 0) {
    return B::Fail("sample count " + Num(audio.sampleCount) + " is not whole bytes, which DSDIFF needs");
  }
  using detail::PutBe;
  using detail::PutId;
  const uint64_t frames = audio.sampleCount / 8;
  const uint64_t soundSize = frames * audio.channels;
  // FVER, PROP and the sound data with their headers, after the form type. One byte each for two
  // channels gives 4 + 16 + 86 + 14 = 120, so a file of 132 bytes.
  const uint64_t formSize = 4 + (kChunkHeader + 4) + (kChunkHeader + PropSize(audio.channels)) +
                            (kChunkHeader + soundSize) + (soundSize & 1);

  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(kChunkHeader + formSize));
  PutId(out, "FRM8");
  PutBe(out, formSize, 8);
  PutId(out, "DSD ");
  PutId(out, "FVER");
  PutBe(out, 4, 8);
  PutBe(out, 0x01050000, 4);
  PutProp(out, audio);
  PutId(out, "DSD ");
  PutBe(out, soundSize, 8);
  // The inverse of the loop in ReadSoundData: one byte of each channel in turn.
  for (uint64_t i = 0; i < frames; ++i) {
    for (uint16_t c = 0; c < audio.channels; ++c) out.push_back(audio.channelBytes[c][static_cast<size_t>(i)]);
  }
  // This pad is counted in the form size but not in the chunk's own size, as NextChunk expects
  // when reading.
  if (soundSize & 1) out.push_back(0);
  return B::Ok(std::move(out));
}

}  // namespace orvi::media
