#pragma once
// A page's rate and bit-depth radio buttons, listed in the capability masks'
// order, and the level sliders beside them: what the Playback and Record
// pages do with them alike.
#include <windows.h>

#include <cstdint>

namespace orvi::panel {

struct FormatButtons {
  const int (&rates)[9];  // in kMaskRates order
  const int (&bits)[3];   // in kMaskBits order

  // The first checked rate and depth; 44100 Hz and 16 bits when none is.
  uint32_t CheckedRate(HWND page) const;
  uint32_t CheckedBits(HWND page) const;
  // Checks the buttons of `rate` and `bits` and unchecks the others.
  void Check(HWND page, uint32_t rate, uint32_t bits) const;
  // Shows and enables the buttons whose mask bit is set, hides and disables the rest.
  void ShowSupported(HWND page, uint32_t rateMask, uint32_t bitsMask) const;
  // The rates and depths of the enabled buttons, in mask order.
  void ListEnabled(HWND page, int32_t* rates, int32_t* rateCount, int32_t* depths, int32_t* depthCount) const;
  bool Has(int id) const;
};

// Both level sliders at the positions of `left` and `right` within the range.
void ShowLevels(HWND page, int leftSlider, int rightSlider, float left, float right, float minimum, float maximum);

}  // namespace orvi::panel
