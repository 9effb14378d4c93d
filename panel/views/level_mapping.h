#pragma once
// Levels in dB and the position of a vertical level slider (0 at the top,
// loudest; 100 at the bottom, quietest). No Windows dependency.
#include <algorithm>
#include <cmath>

namespace orvi::panel {

inline constexpr int kSliderMax = 100;

// The position rounds the fraction below the top up; a level outside the
// range lands on the nearer end. A range of zero width, or one that is not a
// finite number, puts every level at the top; so does a level that is not a
// number (callers refuse such levels before they get here).
inline int LevelToSliderPosition(float level, float minimum, float maximum) {
  const float range = maximum - minimum;
  if (!(range > 0.0f) || !std::isfinite(range) || std::isnan(level)) return 0;
  const double below = 100.0 * (maximum - level) / range - 100.0;
  const int position = kSliderMax + static_cast<int>(std::trunc(std::clamp(below, -200.0, 100.0)));
  return std::clamp(position, 0, kSliderMax);
}

inline float SliderPositionToLevel(int position, float minimum, float maximum) {
  position = std::clamp(position, 0, kSliderMax);
  return maximum - (maximum - minimum) * static_cast<float>(position) / kSliderMax;
}

}  // namespace orvi::panel
