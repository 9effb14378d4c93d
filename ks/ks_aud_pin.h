#pragma once
// Audio pins: the device's audio data ranges of a pin, the test of a wave
// format against them, and the connection request that carries the format.
#include "ks/ks_pin.h"

namespace orvi {

// What IsFormatSupported and FindViablePin compare besides the format's
// identity (major format, sub-format, specifier), which is always compared.
enum KsFormatCheck : ULONG {
  FORMAT_CHECK_CHANNELS = 2,
  FORMAT_CHECK_BITS = 4,
  FORMAT_CHECK_RATE = 8,
  FORMAT_CHECK_ALL = 15,
};

// A two-channel PCM format, as the driver and the panel ask pins about a
// depth or a rate (FindViablePin compares only what its flags name).
inline WAVEFORMATEX StereoPcmFormat(ULONG rate, ULONG bits) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = rate;
  format.wBitsPerSample = static_cast<WORD>(bits);
  format.nBlockAlign = static_cast<WORD>(2 * bits / 8);
  format.nAvgBytesPerSec = format.nBlockAlign * rate;
  return format;
}

class CKsAudPin : public CKsPin {
 public:
  CKsAudPin(CKsFilter* pFilter, ULONG nId, HRESULT* phr);
  ~CKsAudPin() override;

  // Checks the pin's interfaces and mediums and copies its audio data ranges.
  HRESULT Init();
  // Puts the format behind the request's KSDATAFORMAT, resizing the request
  // when the format's size changes.
  HRESULT SetFormat(const WAVEFORMATEX* pwfx);
  BOOL IsFormatSupported(const WAVEFORMATEX* pwfx, ULONG ulFlags);

  KsList<KSDATARANGE_AUDIO> m_listDataRange;
  PKSDATAFORMAT m_pksDataFormatWfx;
  WAVEFORMATEX* m_pWaveFormat;
};

class CKsAudRenPin : public CKsAudPin {
 public:
  CKsAudRenPin(CKsFilter* pFilter, ULONG nId, HRESULT* phr);
  ~CKsAudRenPin() override;
};

class CKsAudCapPin : public CKsAudPin {
 public:
  CKsAudCapPin(CKsFilter* pFilter, ULONG nId, HRESULT* phr);
  ~CKsAudCapPin() override;
};

}  // namespace orvi
