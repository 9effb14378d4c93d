/*
 * Ties radio buttons to formats by position: index i in a button array, index i in the mask table
 * and bit i of a capability mask mean the same rate or depth. ShowSupported sets which buttons are
 * enabled, and ListEnabled later reads that state back from the windows. The slider half keeps
 * levels in dB and converts to and from positions with the same range, so minDb and maxDb must be
 * filled before Show or Take.
 */
#include "panel/views/pages/format_buttons.h"

#include <algorithm>
#include <iterator>

#include "panel/model/capability_masks.h"
#include "panel/framework/controls.h"
#include "panel/views/level_mapping.h"

namespace orvi::panel {
namespace {

// Both arrays share N, so a button list and a value table of different lengths don't compile.
template <size_t N>
uint32_t FirstChecked(HWND page, const int (&buttons)[N], const uint32_t (&values)[N], uint32_t none) {
  for (size_t i = 0; i < N; ++i) {
    if (ui::IsChecked(page, buttons[i])) return values[i];
  }
  return none;
}

// Bit 0 belongs to the first button: mask 5 shows the first and third and hides the second.
template <size_t N>
void ShowByMask(HWND page, const int (&buttons)[N], uint32_t mask) {
  for (size_t i = 0; i < N; ++i) {
    const bool on = (mask & (1u << i)) != 0;
    ui::Show(page, buttons[i], on);
    ui::Enable(page, buttons[i], on);
  }
}

// Writes from *count onward without resetting it or checking for room. The caller sets the count
// first and provides space for every button, nine rates or three depths.
template <size_t N>
void AppendEnabled(HWND page, const int (&buttons)[N], const uint32_t (&values)[N], int32_t* out, int32_t* count) {
  for (size_t i = 0; i < N; ++i) {
    if (IsWindowEnabled(GetDlgItem(page, buttons[i]))) out[(*count)++] = static_cast<int32_t>(values[i]);
  }
}

}  // namespace

uint32_t FormatButtons::CheckedRate(HWND page) const { return FirstChecked(page, rates, kMaskRates, 44100); }

uint32_t FormatButtons::CheckedBits(HWND page) const { return FirstChecked(page, bits, kMaskBits, 16); }

// A rate or depth missing from its table leaves that group with nothing checked, and the matching
// Checked call then returns its default.
void FormatButtons::Check(HWND page, uint32_t rate, uint32_t depth) const {
  for (size_t j = 0; j < std::size(kMaskRates); ++j) ui::SetChecked(page, rates[j], kMaskRates[j] == rate);
  for (size_t i = 0; i < std::size(kMaskBits); ++i) ui::SetChecked(page, bits[i], kMaskBits[i] == depth);
}

void FormatButtons::ShowSupported(HWND page, uint32_t rateMask, uint32_t bitsMask) const {
  ShowByMask(page, rates, rateMask);
  ShowByMask(page, bits, bitsMask);
}

void FormatButtons::ListEnabled(HWND page, int32_t* rateList, int32_t* rateCount, int32_t* depthList,
                                int32_t* depthCount) const {
  AppendEnabled(page, rates, kMaskRates, rateList, rateCount);
  AppendEnabled(page, bits, kMaskBits, depthList, depthCount);
}

bool FormatButtons::Has(int id) const {
  return std::find(std::begin(rates), std::end(rates), id) != std::end(rates) ||
         std::find(std::begin(bits), std::end(bits), id) != std::end(bits);
}

void LevelSliders::Init(HWND page) const {
  for (int slider : {leftId, rightId}) {
    ui::SliderSetRange(page, slider, 0, kSliderMax);
    ui::SliderSetPosition(page, slider, 0);
  }
}

void LevelSliders::Show(HWND page) const {
  ui::SliderSetPosition(page, leftId, LevelToSliderPosition(leftDb, minDb, maxDb));
  ui::SliderSetPosition(page, rightId, LevelToSliderPosition(rightDb, minDb, maxDb));
}

// Only the moved side is updated; the other keeps its stored level, and a control that is neither
// slider changes nothing.
void LevelSliders::Take(HWND page, HWND control) {
  if (control == GetDlgItem(page, leftId)) {
    leftDb = SliderPositionToLevel(ui::SliderPosition(page, leftId), minDb, maxDb);
  } else if (control == GetDlgItem(page, rightId)) {
    rightDb = SliderPositionToLevel(ui::SliderPosition(page, rightId), minDb, maxDb);
  }
}

}  // namespace orvi::panel
