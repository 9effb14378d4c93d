/*
 * Writes PCM samples to a RIFF/WAVE file as they arrive, and parses such files back into a format
 * and whole frames. The writer first puts down a header with sizes of zero, counts the bytes it
 * appends, and overwrites the header on closing; this needs a header whose length does not depend
 * on the sizes. Reading loads a bounded part of the file and passes it to the in-memory parser, so
 * both ways of reading follow the same rules.
 */
#include "sim/wav_file.h"

#include <cstring>

#include "media/wav.h"
#include "platform/unique_handle.h"

namespace orvi::sim {
namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM, byte for byte, as it sits in a file.
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// A data chunk's size field is 32 bits and the RIFF size counts 36 more bytes.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

// RIFF numbers are little-endian and may be unaligned, so they are put together bytewise: 0x44
// 0xAC gives 0xAC44, or 44100.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool WriteAll(HANDLE file, const void* data, DWORD size) {
  DWORD written = 0;
  return WriteFile(file, data, size, &written, nullptr) && written == size;
}

}  // namespace

bool WavWriter::Open(const std::string& path, const WavFormat& format) {
  // A recording still open is completed first, even if the new arguments are then refused.
  Close();
  // Channel count and block align are 16-bit fields in the header. 65535 channels of 16 bits pass
  // the first limit but need a block align of 131070, so they are refused.
  if (path.empty() || format.channels == 0 || format.channels > 0xFFFF || format.bits == 0 ||
      format.BlockAlign() > 0xFFFF)
    return false;
  m_format = format;
  m_dataBytes = 0;
  m_file.reset(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!m_file) return false;
  const std::vector<uint8_t> header = Header();
  if (!WriteAll(m_file.get(), header.data(), static_cast<DWORD>(header.size()))) {
    m_file.reset();
    return false;
  }
  return true;
}

// Plain PCM whatever the format, and sizes of 0 until the file is closed.
std::vector<uint8_t> WavWriter::Header() const {
  const orvi::media::PcmFormat pcm{static_cast<uint16_t>(m_format.channels), m_format.rate,
                                   static_cast<uint16_t>(m_format.bits), static_cast<uint16_t>(m_format.bits)};
  return orvi::media::WavHeaderBytes(pcm, m_dataBytes, orvi::media::WavLayout::kPlainPcm);
}

void WavWriter::Append(const void* data, size_t size) {
  if (!IsOpen() || size == 0) return;
  // The subtraction cannot wrap, as the count never passes the limit. With 10 bytes of room, an
  // append of 100 keeps 10 and later ones keep none.
  if (size > kMaxDataBytes - m_dataBytes) size = static_cast<size_t>(kMaxDataBytes - m_dataBytes);
  auto p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // Pieces of at most 1 MB fit WriteFile's DWORD size, and the count moves on only after a piece
    // is written in full.
    DWORD chunk = size > 0x100000 ? 0x100000 : static_cast<DWORD>(size);
    if (!WriteAll(m_file.get(), p, chunk)) return;
    m_dataBytes += chunk;
    p += chunk;
    size -= chunk;
  }
}

void WavWriter::Close() {
  if (!IsOpen()) return;
  // An odd-sized data chunk is followed by a pad byte the RIFF size counts.
  if ((m_dataBytes & 1) != 0) {
    uint8_t zero = 0;
    WriteAll(m_file.get(), &zero, 1);
  }
  // Built only now that the count is final. The pad byte is not in m_dataBytes, because the data
  // chunk's own size leaves it out.
  const std::vector<uint8_t> header = Header();
  SetFilePointer(m_file.get(), 0, nullptr, FILE_BEGIN);
  WriteAll(m_file.get(), header.data(), static_cast<DWORD>(header.size()));
  FlushFileBuffers(m_file.get());
  m_file.reset();
}

bool ParseWav(const uint8_t* bytes, size_t size, WavData& wav, size_t maxDataBytes) {
  if (!bytes || size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
    return false;
  WavFormat format;
  bool haveFormat = false;
  size_t at = 12;
  // Chunks are walked by the file's real length; the RIFF size is not trusted.
  while (size - at >= 8) {
    const uint8_t* chunk = bytes + at;
    size_t length = U32(chunk + 4);
    // The loop condition guarantees the 8 bytes of the chunk header, so this cannot wrap.
    size_t available = size - at - 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16 || length > available) return false;
      const uint8_t* f = chunk + 8;
      uint16_t tag = U16(f);
      if (tag == kTagExtensible) {
        // The extensible form takes 40 bytes: 16 common ones, 2 for the extension's size and 22 of
        // extension, with the sub-format GUID at offset 24.
        if (length < 40 || U16(f + 16) < 22 || std::memcmp(f + 24, kPcmSubFormat, 16) != 0) return false;
      } else if (tag != kTagPcm) {
        return false;
      }
      format.channels = U16(f + 2);
      format.rate = U32(f + 4);
      format.bits = U16(f + 14);
      // The stored block align must agree with the computed one: 2 channels of 24 bits must say 6.
      // These checks also keep it above zero, which the remainder taken for the data chunk relies
      // on.
      if (format.channels == 0 || format.rate == 0 || format.bits == 0 || format.bits % 8 != 0 ||
          U16(f + 12) != format.BlockAlign())
        return false;
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return false;
      size_t n = length < available ? length : available;
      if (n > maxDataBytes) n = maxDataBytes;
      // Drops a trailing partial frame: of 1003 bytes with 4-byte frames, 1000 are kept.
      n -= n % format.BlockAlign();
      wav.format = format;
      wav.data.assign(chunk + 8, chunk + 8 + n);
      return true;
    }
    if (length > available) return false;
    // Chunks start at even offsets, so one of 5 bytes advances by 8 + 5 + 1 = 14.
    at += 8 + length + (length & 1);
    // An odd last chunk without its pad byte leads one past the end, where size - at would wrap in
    // the loop condition.
    if (at > size) return false;
  }
  return false;
}

bool ReadWav(const std::string& path, WavData& wav, size_t maxDataBytes) {
  orvi::UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  LARGE_INTEGER fileSize = {};
  bool ok = GetFileSizeEx(file.get(), &fileSize) != 0 && fileSize.QuadPart >= 0;
  std::vector<uint8_t> bytes;
  if (ok) {
    // Room for the header chunks besides the samples we keep.
    uint64_t want = static_cast<uint64_t>(fileSize.QuadPart);
    uint64_t cap = static_cast<uint64_t>(maxDataBytes) + (1u << 20);
    if (want > cap) want = cap;
    bytes.resize(static_cast<size_t>(want));
    size_t done = 0;
    while (done < bytes.size()) {
      DWORD chunk = bytes.size() - done > 0x100000 ? 0x100000 : static_cast<DWORD>(bytes.size() - done);
      DWORD got = 0;
      // On an error or an early end of file, what was read so far is kept and parsed.
      if (!ReadFile(file.get(), bytes.data() + done, chunk, &got, nullptr) || got == 0) break;
      done += got;
    }
    bytes.resize(done);
  }
  file.reset();
  return ok && ParseWav(bytes.data(), bytes.size(), wav, maxDataBytes);
}

}  // namespace orvi::sim
