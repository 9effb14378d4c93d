#pragma once
// The streaming thread's copies between the host's buffers, one per channel,
// and the device's packets, whose frames interleave a pin's channels.
//
// Portable code: no Windows dependency, so it also builds natively with the
// sanitizers.
#include <cstdint>

namespace orvi {

// `frames` samples of `bytes` bytes (2, 3 or 4; anything else copies
// nothing), `fromStep` and `toStep` bytes apart: one channel into or out of an
// interleaved packet.
void CopySamples(uint32_t bytes, const uint8_t* from, uint32_t fromStep, uint8_t* to, uint32_t toStep,
                 uint32_t frames);

// Two channels of 32-bit samples into frames of two, and back: the stereo
// pin's copies, in one pass over the packet (four frames at a time with SSE2).
void Interleave2x32(const uint8_t* left, const uint8_t* right, uint8_t* frames, uint32_t count);
void Deinterleave2x32(const uint8_t* frames, uint8_t* left, uint8_t* right, uint32_t count);

}  // namespace orvi
