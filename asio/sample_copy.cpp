/*
 * Moves samples between per-channel buffers and interleaved frames byte for byte, without
 * converting them. CopySamples picks a fixed-size loop by sample width and handles one channel;
 * the two stereo functions take both channels at once, in SSE2 blocks of four frames where
 * available, and end with a scalar loop. No state is kept and no pointer or length is checked, so
 * the caller must pass buffers that are large enough and do not overlap.
 */
#include "asio/sample_copy.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvi {

namespace {

// The fixed size lets the compiler copy each sample with a move instead of a
// call.
template <uint32_t Bytes>
void Copy(const uint8_t* from, uint32_t fromStep, uint8_t* to, uint32_t toStep, uint32_t frames) {
  // memcpy needs no alignment, which 3-byte samples depend on: at a step of 3 they start at
  // offsets 0, 3 and 6.
  for (uint32_t f = 0; f < frames; ++f, from += fromStep, to += toStep) std::memcpy(to, from, Bytes);
}

}  // namespace

void CopySamples(uint32_t bytes, const uint8_t* from, uint32_t fromStep, uint8_t* to, uint32_t toStep,
                 uint32_t frames) {
  switch (bytes) {
    case 2:
      Copy<2>(from, fromStep, to, toStep, frames);
      break;
    case 3:
      Copy<3>(from, fromStep, to, toStep, frames);
      break;
    case 4:
      Copy<4>(from, fromStep, to, toStep, frames);
      break;
    default:
      break;
  }
}

void Interleave2x32(const uint8_t* left, const uint8_t* right, uint8_t* frames, uint32_t count) {
  uint32_t i = 0;
#if defined(__SSE2__)
  // Only whole blocks of four run here: with a count of 10 they start at 0 and 4, and frames 8 and
  // 9 are left to the scalar loop.
  for (; i + 4 <= count; i += 4) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + 4 * i));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + 8 * i), _mm_unpacklo_epi32(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + 8 * i + 16), _mm_unpackhi_epi32(l, r));
  }
#endif
  // Without SSE2, i is still 0 here and this loop copies everything.
  for (; i < count; ++i) {
    std::memcpy(frames + 8 * i, left + 4 * i, 4);
    std::memcpy(frames + 8 * i + 4, right + 4 * i, 4);
  }
}

void Deinterleave2x32(const uint8_t* frames, uint8_t* left, uint8_t* right, uint32_t count) {
  uint32_t i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= count; i += 4) {
    // l0 r0 l1 r1 and l2 r2 l3 r3, each made l l r r, then the lefts and the
    // rights taken together.
    const __m128i a = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 8 * i)),
                                        _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i b = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 8 * i + 16)),
                                        _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(left + 4 * i), _mm_unpacklo_epi64(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(right + 4 * i), _mm_unpackhi_epi64(a, b));
  }
#endif
  for (; i < count; ++i) {
    std::memcpy(left + 4 * i, frames + 8 * i, 4);
    std::memcpy(right + 4 * i, frames + 8 * i + 4, 4);
  }
}

}  // namespace orvi
