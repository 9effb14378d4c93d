#pragma once
// The system's Windows audio endpoints as a process sees them: built from the
// profile plugged last (the device's endpoints stay known while it is
// unplugged, as Windows keeps them), with each endpoint's device topology as a
// graph of parts.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/profile.h"

namespace orvi::sim::endpoints {

// A part of a device topology, with its links in signal direction.
struct PartNode {
  ULONG localId = 0;
  PartKind kind = PartKind::kPart;
  GUID subType = {};
  std::wstring name;
  std::vector<size_t> incoming;  // node indices
  std::vector<size_t> outgoing;
  int endpoint = -1;  // for the connector an endpoint is connected to: that endpoint
  int controlSlot = -1;  // volume, mute and multiplexer parts: their slot in the lab block
};

// One device topology: the device's (shared by its endpoints) or another
// vendor's endpoint's own.
struct Topology {
  LONG group = 0;
  std::wstring deviceId;  // what IDeviceTopology::GetDeviceId answers
  std::vector<PartNode> nodes;
  int Find(ULONG localId) const;
};

struct Endpoint {
  size_t index = 0;  // in the profile; also its format slot
  EndpointProfile profile;
  std::wstring id;          // IMMDevice::GetId
  std::wstring name;        // friendly name
  std::wstring hardwareId;  // the hardware-id property
  size_t topology = 0;
  size_t connector = 0;  // node of the device-side connector its connector 0 leads to
  // The controls IAudioEndpointVolume acts on: the first volume and mute part
  // on the endpoint's path, or slots of its own when the path has none.
  int volumeSlot = -1;
  int muteSlot = -1;
  bool render() const { return profile.render; }
};

// A control's slot in the lab block and what it starts as.
struct ControlSlot {
  LONG group = 0;
  ULONG localId = 0;
  PartKind kind = PartKind::kVolume;
  const Endpoint* owner = nullptr;  // whose range and channel count apply
  ULONG initialSelection = 0;
};

struct EndpointSet {
  Profile profile;
  std::vector<Endpoint> endpoints;
  std::vector<Topology> topologies;
  std::vector<ControlSlot> slots;  // index = slot in LabBlock::parts
};

// The endpoints of the profile plugged last (one copy per profile text).
std::shared_ptr<const EndpointSet> CurrentEndpoints();
std::shared_ptr<const EndpointSet> BuildEndpointSet(const Profile& profile);

// DEVICE_STATE_ACTIVE while the device is plugged, else DEVICE_STATE_UNPLUGGED;
// another vendor's endpoints are always active.
DWORD EndpointState(const Endpoint& endpoint);

std::wstring Widen(const std::string& text);
// A copy of `text` in CoTaskMemAlloc'd memory, as Core Audio hands out texts.
HRESULT TaskString(const std::wstring& text, LPWSTR* out);

}  // namespace orvi::sim::endpoints
