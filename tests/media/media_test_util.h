#pragma once
// Byte-level helpers for building and damaging media files in tests.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvi::media::test {

using Bytes = std::vector<uint8_t>;

// Appends fields in either byte order; ids as their four characters.
class Builder {
 public:
  Builder& Id(const char (&id)[5]) {
    m_bytes.insert(m_bytes.end(), id, id + 4);
    return *this;
  }
  Builder& Le(uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  Builder& Be(uint64_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;) m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  Builder& Raw(const Bytes& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Builder& Raw(std::initializer_list<uint8_t> bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  const Bytes& bytes() const { return m_bytes; }

 private:
  Bytes m_bytes;
};

inline void PatchLe(Bytes& file, size_t offset, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) file.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

inline void PatchBe(Bytes& file, size_t offset, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) file.at(offset + width - 1 - i) = static_cast<uint8_t>(value >> (8 * i));
}

// Distinct, non-symmetric byte values, so swapped or reversed bytes show.
inline Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

// A read or write that must fail, naming what it found wrong.
template <class R>
testing::AssertionResult FailsNaming(const R& result, const std::string& message) {
  if (result.ok()) return testing::AssertionFailure() << "succeeded; expected an error with \"" << message << '"';
  if (result.error().find(message) == std::string::npos) return testing::AssertionFailure() << result.error();
  return testing::AssertionSuccess();
}

// One field of a good file set to a bad value, and what the error must name.
struct BrokenField {
  const char* what;
  size_t offset;
  uint64_t value;
  unsigned width;
  const char* message;
};

// Each case patched into its own copy of `good` (with the format's byte
// order) must fail, naming the field.
template <size_t N, class Parse>
void ExpectEachBrokenFieldNamed(const Bytes& good, const BrokenField (&cases)[N],
                                void (*patch)(Bytes&, size_t, uint64_t, unsigned), Parse parse) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = good;
    patch(file, c.offset, c.value, c.width);
    ASSERT_TRUE(FailsNaming(parse(file), c.message));
  }
}

// Every proper prefix of a good file fails with a message. Each is a copy of
// exactly its bytes, so the sanitizer sees any read past it.
template <class Parse>
void ExpectEveryTruncationFails(const Bytes& good, Parse parse) {
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    auto result = parse(cut);
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().empty());
  }
}

}  // namespace orvi::media::test
