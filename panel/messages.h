#pragma once
// The panel's private window messages that other threads post to the main
// dialog.
#include <windows.h>

namespace orvi::panel {

// An endpoint volume changed (posted by the Core Audio notification object).
inline constexpr UINT WMU_VOLUME_CHANGED = WM_APP;
// An audio endpoint of the system became active.
inline constexpr UINT WMU_ENDPOINT_ACTIVE = WM_APP + 1;

}  // namespace orvi::panel
