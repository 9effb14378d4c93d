#include "asio/stream_table.h"

#include <ksmedia.h>

#include <algorithm>

namespace orvi {

namespace {

bool RangeCovers(const KSDATARANGE_AUDIO& range, uint32_t rate, uint32_t bits) {
  return IsEqualGUID(range.DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_PCM) && range.MinimumBitsPerSample <= bits &&
         bits <= range.MaximumBitsPerSample && range.MinimumSampleFrequency <= rate &&
         rate <= range.MaximumSampleFrequency;
}

}  // namespace

void BuildEmptyStreamTable(StreamTable& table, uint32_t rate) {
  table.bValid = 1;
  table.nRate = rate;
  table.nTotalChannels = 0;
  table.nPins = 0;
  table.nChannels = 0;
}

void BuildStreamTable(StreamTable& table, uint32_t rate, uint32_t bits, const KsList<CKsPin>& pins) {
  BuildEmptyStreamTable(table, rate);
  table.bValid = 0;
  for (CKsPin* pin : pins) {
    if (table.nPins >= kMaxPinSlots) break;
    PinSlot& slot = table.pins[table.nPins];
    slot.bViable = 0;
    slot.nMaxChannels = 0;
    // The filters of this driver hold audio pins only.
    auto* audioPin = static_cast<CKsAudPin*>(pin);
    for (KSDATARANGE_AUDIO* range : audioPin->m_listDataRange) {
      if (!RangeCovers(*range, rate, bits)) continue;
      // A device's claim beyond what a table holds is taken as the table's size.
      slot.nMaxChannels = std::max(slot.nMaxChannels, std::min<uint32_t>(range->MaximumChannels, kMaxChannelSlots));
      slot.bViable = 1;
    }
    if (!slot.bViable) continue;

    slot.pPin = audioPin;
    // A table holds 64 channels; a pin that would overflow it keeps the ones
    // that fit, so the counts always match the slots.
    const uint32_t fit = std::min(slot.nMaxChannels, kMaxChannelSlots - table.nChannels);
    for (uint32_t i = 0; i < fit; ++i) {
      ChannelSlot& channel = table.channels[table.nChannels + i];
      channel = ChannelSlot{};
      channel.bPresent = 1;
      channel.nIndexInPin = i;
      channel.nPinSlot = table.nPins;
    }
    table.bValid = 1;
    table.nPins += 1;
    table.nChannels += fit;
    table.nTotalChannels += fit;
  }
}

WAVEFORMATEXTENSIBLE StreamWaveFormat(uint32_t channels, uint32_t rate, uint32_t bits) {
  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = static_cast<WORD>(channels);
  format.Format.nSamplesPerSec = rate;
  format.Format.wBitsPerSample = static_cast<WORD>(bits);
  // Bytes per frame: 2 channels of 32 bits make 8, and at 192000 Hz the next line gives 1536000
  // bytes per second.
  format.Format.nBlockAlign = static_cast<WORD>(channels * (bits / 8));
  format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * rate;
  format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  format.Samples.wValidBitsPerSample = static_cast<WORD>(bits);
  // The masks for 4, 6 and 8 channels have one speaker bit per channel. Every other count, 1 and 2
  // included, gets front left and right.
  switch (channels) {
    case 4:
      format.dwChannelMask = 0x33;
      break;
    case 6:
      format.dwChannelMask = 0x3F;
      break;
    case 8:
      format.dwChannelMask = 0x63F;
      break;
    default:
      format.dwChannelMask = 0x3;
      break;
  }
  format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return format;
}

}  // namespace orvi
