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

// A page's left and right level sliders and the levels they stand for, in dB.
struct LevelSliders {
  int leftId;
  int rightId;
  float leftDb = 0, rightDb = 0;
  float minDb = 0, maxDb = 0;

  // Both sliders over the whole slider range, at the top.
  void Init(HWND page) const;
  // Both sliders at the positions of the levels within the range.
  void Show(HWND page) const;
  // Takes the level of whichever of the two sliders `control` is from its position.
  void Take(HWND page, HWND control);
};

}  // namespace orvi::panel
