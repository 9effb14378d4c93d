#pragma once
// One owner for any value that has to be closed: the value's type, how it is
// closed and which values hold nothing are the template's arguments, and each
// kind (handle, key, view, socket, descriptor) is an alias of it. Portable, so
// that the native tools use it too.
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>

namespace orvi {

// `Empty` is what an owner holds when it holds nothing; `AlsoEmpty` are
// further values that mean "nothing" (INVALID_HANDLE_VALUE beside null) and
// are never closed. Both are given as integers, cast to T.
template <typename T, auto Close, std::intptr_t Empty = 0, std::intptr_t... AlsoEmpty>
class UniqueAny {
 public:
  UniqueAny() = default;
  explicit UniqueAny(T value) : m_value(value) {}
  UniqueAny(const UniqueAny&) = delete;
  UniqueAny& operator=(const UniqueAny&) = delete;
  UniqueAny(UniqueAny&& o) noexcept : m_value(o.release()) {}
  UniqueAny& operator=(UniqueAny&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~UniqueAny() { reset(); }

  T get() const { return m_value; }
  explicit operator bool() const { return IsValid(m_value); }
  [[nodiscard]] T release() { return std::exchange(m_value, Nothing()); }
  void reset(T value = Nothing()) {
    if (IsValid(m_value)) Close(m_value);
    m_value = value;
  }
  // For an output parameter: closes what is held, then hands out the slot.
  T* put() {
    reset();
    return &m_value;
  }

  static bool IsValid(T value) { return value != Nothing() && ((value != As(AlsoEmpty)) && ...); }
  static T Nothing() { return As(Empty); }

 private:
  static T As(std::intptr_t bits) {
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<T>(bits);
    } else {
      return static_cast<T>(bits);
    }
  }

  T m_value = Nothing();
};

namespace detail {
inline void FreeBlock(void* block) { std::free(block); }
}  // namespace detail
// A block from malloc or calloc.
using UniqueMallocBlock = UniqueAny<void*, &detail::FreeBlock>;

}  // namespace orvi
