#pragma once
// Audio filters: pins of the audio classes, and the search for a pin that
// takes a given wave format.
#include "ks/ks_aud_pin.h"
#include "ks/ks_filter.h"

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

}  // namespace orvi
