/*
 * Keeps the endpoints' formats and control values in the lab block, so that each process mapping
 * it reads and writes the same state. A format goes straight to its endpoint's slot; a control
 * goes through Slot, which finds or initialises the entry that the endpoint set's numbering gives
 * it. Copies in and out run under a sequence counter instead of a lock. Control writes share one
 * path that stores the value and its context together, then raises the change count and calls
 * ControlsChanged. Levels are decibels kept as the bits of a LONG, and SnapLevel fits them to a
 * profile before callers store them.
 */
#include "sim/endpoints/endpoint_state.h"

#include <cmath>
#include <cstring>

#include "sim/endpoints/core_audio.h"
#include "sim/endpoints/notifier.h"
#include "sim/lab_state.h"

namespace orvi::sim::endpoints {
namespace {

// Readers copy between two equal even sequence values. A writer that died
// half-way leaves the sequence odd: after a bounded number of tries the reader
// takes what is there rather than hang.
template <typename Copy>
void ReadConsistent(volatile LONG& sequence, Copy copy) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    LONG before = sequence;
    MemoryBarrier();
    copy();
    MemoryBarrier();
    // With 4 read before and after, the copy is whole. An odd value, or 4 turning into 6, means a
    // writer was active, so the copy is repeated.
    if ((before & 1) == 0 && sequence == before) return;
    SwitchToThread();
  }
}

// Writers take the sequence from even to odd and back; a second writer waits
// its turn (bounded, as above).
template <typename Write>
void WriteConsistent(volatile LONG& sequence, Write write) {
  LONG s = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    s = sequence;
    if ((s & 1) == 0 && InterlockedCompareExchange(&sequence, s + 1, s) == s) break;
    SwitchToThread();
    // Marks the try as failed, so that running out of tries leaves s negative and selects the
    // fallback below.
    s = -1;
  }
  MemoryBarrier();
  write();
  MemoryBarrier();
  // The owner took the sequence from s to s + 1 and now publishes s + 2. After a timeout, the
  // sequence is forced to the next even value instead, so an abandoned 5 becomes 6 and readers can
  // settle again.
  if (s >= 0) InterlockedExchange(&sequence, s + 2);
  else InterlockedExchange(&sequence, (sequence | 1) + 1);
}

// Copies the bit pattern, not the number, so that a level fits the interlocked LONG operations; a
// cast would turn -10.5 into -10.
LONG FloatBits(float f) {
  LONG l;
  std::memcpy(&l, &f, sizeof l);
  return l;
}

float BitsFloat(LONG l) {
  float f;
  std::memcpy(&f, &l, sizeof f);
  return f;
}

void DefaultFormat(const Endpoint& e, size_t key, WAVEFORMATEXTENSIBLE& f) {
  // The device format is PCM at the profile's depth; the engine's formats are
  // 32-bit float at the same rate.
  bool pcm = key == 0;
  WORD bits = static_cast<WORD>(pcm ? e.profile.formatBits : 32);
  WORD channels = static_cast<WORD>(e.profile.channels);
  std::memset(&f, 0, sizeof f);
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = e.profile.formatRate;
  f.Format.wBitsPerSample = bits;
  // For 24 bits and 2 channels a frame is 24 / 8 * 2 = 6 bytes, which at 48000 Hz makes 288000
  // bytes per second.
  f.Format.nBlockAlign = static_cast<WORD>(bits / 8 * channels);
  f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * e.profile.formatRate;
  f.Format.cbSize = sizeof f - sizeof f.Format;
  f.Samples.wValidBitsPerSample = bits;
  // Only mono and stereo get a speaker mask; other channel counts carry 0.
  f.dwChannelMask = channels == 1 ? SPEAKER_FRONT_CENTER : channels == 2 ? KSAUDIO_SPEAKER_STEREO : 0;
  f.SubFormat = pcm ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
}

// The slot, set up with its part's initial values by the first process that
// needs it (every process numbers slots alike, from the same profile).
PartSlot* Slot(const EndpointSet& set, int index) {
  LabBlock* b = Lab::Block();
  // A control that found no room in the set has index -1 and ends here, which callers report as
  // E_FAIL.
  if (!b || index < 0 || static_cast<size_t>(index) >= set.slots.size() || index >= static_cast<int>(kMaxPartSlots))
    return nullptr;
  const ControlSlot& c = set.slots[static_cast<size_t>(index)];
  PartSlot& s = b->parts[index];
  for (int attempt = 0; attempt < 1000; ++attempt) {
    LONG state = s.state;
    // State 2 means filled and 1 means being filled. The group and part id must match too, since a
    // set built from another profile can number its controls differently.
    if (state == 2 && s.group == c.group && s.localId == static_cast<LONG>(c.localId)) return &s;
    // Free, or left by another endpoint list: claim and fill it.
    if (state != 1 && InterlockedCompareExchange(&s.state, 1, state) == state) {
      s.group = c.group;
      s.localId = static_cast<LONG>(c.localId);
      s.mute = 0;
      s.selection = static_cast<LONG>(c.initialSelection);
      for (uint32_t ch = 0; ch < kPartChannels; ++ch) s.levels[ch] = FloatBits(c.owner->profile.initialDb);
      s.context = GUID_NULL;
      MemoryBarrier();
      // The state turns 2 only after the fields are written, so no process takes a half-filled
      // slot for a ready one.
      InterlockedExchange(&s.state, 2);
      return &s;
    }
    SwitchToThread();
  }
  return nullptr;
}

template <typename Change>
HRESULT Write(const EndpointSet& set, int slot, const GUID* context, Change change) {
  PartSlot* s = Slot(set, slot);
  if (!s) return E_FAIL;
  WriteConsistent(s->contextSequence, [&] {
    change(*s);
    s->context = context ? *context : GUID_NULL;
  });
  // Counted after the values are in place, so a reader that sees the new count can also read the
  // new values.
  InterlockedIncrement(&s->changes);
  ControlsChanged();
  return S_OK;
}

}  // namespace

bool ReadFormat(const Endpoint& e, size_t key, uint8_t (&bytes)[40], uint32_t& size) {
  LabBlock* b = Lab::Block();
  if (!b || key >= kEndpointFormatKeys || e.index >= kMaxEndpointSlots) return false;
  EndpointFormatSlot& slot = b->endpointFormats[e.index];
  ReadConsistent(slot.sequence, [&] {
    size = slot.size[key] <= kEndpointFormatMax ? slot.size[key] : kEndpointFormatMax;
    std::memcpy(bytes, slot.bytes[key], sizeof bytes);
  });
  // Size 0 means nothing has been written for this key, so the profile's default is built on the
  // spot and not stored.
  if (size == 0) {
    WAVEFORMATEXTENSIBLE f;
    DefaultFormat(e, key, f);
    static_assert(sizeof f == 40);
    std::memcpy(bytes, &f, sizeof f);
    size = sizeof f;
  }
  return true;
}

HRESULT WriteFormat(const Endpoint& e, size_t key, const void* data, uint32_t size) {
  LabBlock* b = Lab::Block();
  if (!b || key >= kEndpointFormatKeys || e.index >= kMaxEndpointSlots) return E_FAIL;
  if (!data || size == 0 || size > kEndpointFormatMax) return E_INVALIDARG;
  EndpointFormatSlot& slot = b->endpointFormats[e.index];
  WriteConsistent(slot.sequence, [&] {
    // Clears the rest of the entry, so a shorter format leaves no bytes of a longer one behind it.
    std::memset(slot.bytes[key], 0, kEndpointFormatMax);
    std::memcpy(slot.bytes[key], data, size);
    slot.size[key] = size;
  });
  return S_OK;
}

HRESULT ReadControl(const EndpointSet& set, int slot, ControlState& state) {
  PartSlot* s = Slot(set, slot);
  if (!s) return E_FAIL;
  // Read before the values: a change arriving in between gives newer values with an older count,
  // so a caller comparing counts still notices it.
  state.changes = s->changes;
  ReadConsistent(s->contextSequence, [&] {
    for (uint32_t c = 0; c < kPartChannels; ++c) state.levels[c] = BitsFloat(s->levels[c]);
    state.mute = s->mute != 0;
    state.selection = static_cast<ULONG>(s->selection);
    state.context = s->context;
  });
  return S_OK;
}

HRESULT WriteLevel(const EndpointSet& set, int slot, int channel, float db, const GUID* context) {
  return Write(set, slot, context, [&](PartSlot& s) {
    for (int c = 0; c < static_cast<int>(kPartChannels); ++c)
      if (channel < 0 || c == channel) InterlockedExchange(&s.levels[c], FloatBits(db));
  });
}

HRESULT WriteMute(const EndpointSet& set, int slot, BOOL mute, const GUID* context) {
  return Write(set, slot, context, [&](PartSlot& s) { InterlockedExchange(&s.mute, mute ? 1 : 0); });
}

HRESULT WriteSelection(const EndpointSet& set, int slot, ULONG partId, const GUID* context) {
  return Write(set, slot, context, [&](PartSlot& s) { InterlockedExchange(&s.selection, static_cast<LONG>(partId)); });
}

float SnapLevel(const EndpointProfile& r, float db) {
  if (db <= r.minDb) return r.minDb;
  if (db >= r.maxDb) return r.maxDb;
  // With a range of -60 to 0 and a step of 1.5, -10.2 lies 33.2 steps up, rounds to 33 and becomes
  // -10.5.
  float steps = std::round((db - r.minDb) / r.stepDb);
  float snapped = r.minDb + steps * r.stepDb;
  // Rounding can pass the top when the range is no whole number of steps: from -10 to 0 by 6, -0.5
  // rounds to 2 steps, which is +2, and is held at 0.
  return snapped > r.maxDb ? r.maxDb : snapped;
}

}  // namespace orvi::sim::endpoints
