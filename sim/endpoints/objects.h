#pragma once
// How the simulated Core Audio objects create one another.
#include <memory>

#include "sim/endpoints/core_audio.h"
#include "sim/endpoints/endpoint_set.h"

namespace orvi::sim::endpoints {

using SetPtr = std::shared_ptr<const EndpointSet>;

HRESULT NewDevice(SetPtr set, size_t endpoint, IMMDevice** out);
HRESULT NewPropertyStore(SetPtr set, size_t endpoint, bool writable, IPropertyStore** out);
HRESULT NewEndpointTopology(SetPtr set, size_t endpoint, IDeviceTopology** out);
HRESULT NewEndpointVolume(SetPtr set, size_t endpoint, IAudioEndpointVolume** out);
// A part of a device topology (node `node` of topology `topology`), asked for
// as IPart, IConnector or ISubUnit.
HRESULT NewPart(SetPtr set, size_t topology, size_t node, REFIID iid, void** out);
// The endpoint's own connector 0, asked for as IConnector or IPart.
HRESULT NewEndpointConnector(SetPtr set, size_t endpoint, REFIID iid, void** out);
// The control a volume, mute or multiplexer part offers.
HRESULT NewControl(SetPtr set, size_t topology, size_t node, REFIID iid, void** out);

}  // namespace orvi::sim::endpoints
