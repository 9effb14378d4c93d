#pragma once
// The Windows audio endpoints of the lab: what the device boundary hands out
// for CLSID_MMDeviceEnumerator, and what tests and the lab tool read about them.
#include <windows.h>

namespace sim::endpoints {

// A new endpoint enumerator, asked for as `iid` (IMMDeviceEnumerator or IUnknown).
HRESULT CreateEnumerator(REFIID iid, void** out);

// Simulated Core Audio objects alive in this process; notification
// registrations (endpoint clients and volume callbacks) alive in it.
LONG LiveObjects();
LONG Registrations();
// Whether this process's notification thread runs (only while something is registered).
bool NotifierRunning();

// The device's volume keys: one step of the device's first playback endpoint,
// up (+1) or down (-1), as the device's hardware-initiated change.
void StepPlaybackVolume(int direction);

}  // namespace sim::endpoints
