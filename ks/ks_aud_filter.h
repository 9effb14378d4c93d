#pragma once
// Audio filters: pins of the audio classes, and the search for a pin that
// takes a given wave format.
#include "ks/ks_aud_pin.h"
#include "ks/ks_filter.h"
#include "ks/ks_ptr.h"

namespace orvi {

class CKsAudFilter : public CKsFilter {
 public:
  CKsAudFilter(LPCSTR pszSymbolicLink, LPCSTR pszFriendlyName, HRESULT* phr);

  HRESULT EnumeratePins() override;

 private:
  // Adds pin `nPinId` as the audio class its type calls for; a pin that does
  // not answer or does not build is skipped. False when memory ran out.
  bool AddPin(ULONG nPinId);
};

class CKsAudRenFilter : public CKsAudFilter {
 public:
  CKsAudRenFilter(LPCSTR pszSymbolicLink, LPCSTR pszFriendlyName, HRESULT* phr);

  // The first render sink pin that takes the format; null when none does.
  CKsAudPin* FindViablePin(const WAVEFORMATEX* pwfx, ULONG ulFlags);
};

class CKsAudCapFilter : public CKsAudFilter {
 public:
  CKsAudCapFilter(LPCSTR pszSymbolicLink, LPCSTR pszFriendlyName, HRESULT* phr);

  // The first capture sink pin that takes the format; null when none does.
  CKsAudPin* FindViablePin(const WAVEFORMATEX* pwfx, ULONG ulFlags);
};

// How much of a filter OpenAudioFilter reads: the pins (all a probe needs),
// or its topology nodes first and then the pins.
enum AudioFilterReading { kPinsOnly, kNodesAndPins };

// The audio filter of the device at `pszSymbolicLink`, opened (Instantiate)
// and read as `reading` says; null, with the first failure in `*phr` when
// given, when any step failed.
template <typename Filter>
KsPtr<Filter> OpenAudioFilter(LPCSTR pszSymbolicLink, LPCSTR pszFriendlyName, AudioFilterReading reading,
                              HRESULT* phr = nullptr) {
  KsMade<Filter> made = MakeKs<Filter>(pszSymbolicLink, pszFriendlyName);
  HRESULT hr = made.hr;
  if (made.object) hr = made.object->Instantiate();
  if (SUCCEEDED(hr) && reading == kNodesAndPins) hr = made.object->EnumerateNodes();
  if (SUCCEEDED(hr)) hr = made.object->EnumeratePins();
  if (phr) *phr = hr;
  if (FAILED(hr)) made.object.reset();
  return std::move(made.object);
}

}  // namespace orvi
