#pragma once
// The endpoints' state shared by every process of the lab: the written format
// properties of each endpoint and the controls (levels, mute, selection) of
// each topology part. What one process writes the next reader in any process
// gets; every change of a control is counted, for the notification threads.
#include <windows.h>

#include <cstdint>

#include "sim/endpoints/endpoint_set.h"

namespace orvi::sim::endpoints {

// The format property `key` (index into kFormatKeys) of an endpoint: what was
// written last, or the profile's default. False without a lab.
bool ReadFormat(const Endpoint& endpoint, size_t key, uint8_t (&bytes)[40], uint32_t& size);
HRESULT WriteFormat(const Endpoint& endpoint, size_t key, const void* data, uint32_t size);

struct ControlState {
  float levels[8] = {};
  BOOL mute = FALSE;
  ULONG selection = 0;
  LONG changes = 0;
  GUID context = {};  // of the last change
};

// E_FAIL when the slot does not exist (a topology with more controls than the
// lab keeps) or no lab is mapped.
HRESULT ReadControl(const EndpointSet& set, int slot, ControlState& state);
// `channel` -1 sets every channel. Values are taken as given: callers clamp.
HRESULT WriteLevel(const EndpointSet& set, int slot, int channel, float db, const GUID* context);
HRESULT WriteMute(const EndpointSet& set, int slot, BOOL mute, const GUID* context);
HRESULT WriteSelection(const EndpointSet& set, int slot, ULONG partId, const GUID* context);

// A level brought into the owner's range and onto its steps (from the minimum).
float SnapLevel(const EndpointProfile& range, float db);

}  // namespace orvi::sim::endpoints
