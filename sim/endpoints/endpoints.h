#pragma once
// The Windows audio endpoints of the lab: what the device boundary hands out
// for CLSID_MMDeviceEnumerator, and what tests and the lab tool read about them.
#include <windows.h>
#include <propidl.h>
#include <wtypes.h>

namespace orvi::sim::endpoints {

// A new endpoint enumerator, asked for as `iid` (IMMDeviceEnumerator or IUnknown).
HRESULT CreateEnumerator(REFIID iid, void** out);

// Simulated Core Audio objects alive in this process; notification
// registrations (endpoint clients and volume callbacks) alive in it.
LONG LiveObjects();
LONG Registrations();
// Whether this process's notification thread runs (only while something is registered).
bool NotifierRunning();

// For tests: the property store of the endpoint named `name` answers `key`
// with a copy of `value` instead of its own, in this process, until the plants
// are cleared. It lets a test hand a client a value of another type or size
// than any endpoint of the lab would hold.
void PlantProperty(const wchar_t* name, const PROPERTYKEY& key, const PROPVARIANT& value);
void ClearPlantedProperties();

// The device's volume keys: one step of the device's first playback endpoint,
// up (+1) or down (-1), as the device's hardware-initiated change.
void StepPlaybackVolume(int direction);

}  // namespace orvi::sim::endpoints
