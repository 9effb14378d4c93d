#pragma once
// Endpoint and volume notifications of this process. As on Windows they arrive
// on a thread that is not the caller's: one small thread per process, running
// while anything is registered, watches the lab block's plug generation and
// the change counts of the controls (other processes change them too) and
// calls the registered clients.
#include <memory>

#include "sim/endpoints/core_audio.h"
#include "sim/endpoints/endpoint_set.h"

namespace orvi::sim::endpoints {

// Registrations do not hold a reference, as on Windows: a client unregisters
// before it goes. Unregistering waits for a notification in progress (unless
// called from within one), so the client may be freed once it returns.
HRESULT RegisterClient(IMMNotificationClient* client);
HRESULT UnregisterClient(IMMNotificationClient* client);
HRESULT RegisterVolumeCallback(IAudioEndpointVolumeCallback* callback, std::shared_ptr<const EndpointSet> set,
                               size_t endpoint);
HRESULT UnregisterVolumeCallback(IAudioEndpointVolumeCallback* callback, size_t endpoint);

// Registrations alive in this process (clients and volume callbacks).
LONG Registrations();
// Whether a notification thread runs, also one that was told to stop from
// within its own notification and has not ended yet.
bool NotifierRunning();

// A control changed in this process: the notification thread looks at once
// rather than at its next round.
void ControlsChanged();

}  // namespace orvi::sim::endpoints
