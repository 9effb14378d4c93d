#include "sim/endpoints/notifier.h"

#include <algorithm>
#include <vector>

#include "platform/entry_barrier.h"
#include "platform/locks.h"
#include "platform/unique_handle.h"
#include "sim/endpoints/endpoint_state.h"
#include "sim/lab_state.h"

namespace orvi::sim::endpoints {
namespace {

// Set on the notification threads: a call from one of them comes from within
// a notification.
thread_local bool tNotifierThread = false;

// How often the thread looks at the lab block for changes made by other
// processes; changes made in this process wake it at once.
constexpr DWORD kPollMs = 10;

struct VolumeRegistration {
  IAudioEndpointVolumeCallback* callback;
  std::shared_ptr<const EndpointSet> set;
  size_t endpoint;
  LONG seenVolume;
  LONG seenMute;
};

// One run of the thread; a later registration after the last one went starts
// a new run with its own stop flag.
struct Run {
  orvi::UniqueHandle wake{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  volatile LONG stop = 0;
  // The plug state when the first registration came: a change after it is
  // reported even if it happens before the thread first looks.
  LONG generation = 0;
  LONG plugged = 0;
};

struct Notifier {
  SRWLOCK lock = SRWLOCK_INIT;      // the lists and the run
  SRWLOCK delivery = SRWLOCK_INIT;  // held while clients are called
  std::vector<IMMNotificationClient*> clients;
  std::vector<VolumeRegistration> volumes;
  std::shared_ptr<Run> run;
  orvi::UniqueHandle thread;
  // Threads told to stop from within their own notification: they end after
  // it, and the next unregistering from outside waits for them.
  std::vector<orvi::UniqueHandle> stopping;
};

Notifier& TheNotifier() {
  static Notifier* n = new Notifier;  // kept for the life of the process
  return *n;
}

LONG Changes(const EndpointSet& set, int slot) {
  ControlState s;
  return SUCCEEDED(ReadControl(set, slot, s)) ? s.changes : 0;
}

void DeliverStates(Notifier& n, DWORD state) {
  std::vector<IMMNotificationClient*> clients;
  {
    orvi::SharedLock lock(n.lock);
    clients = n.clients;
  }
  auto set = CurrentEndpoints();
  for (const Endpoint& e : set->endpoints) {
    if (!e.profile.device) continue;
    for (IMMNotificationClient* c : clients) c->OnDeviceStateChanged(e.id.c_str(), state);
  }
}

void DeliverVolumes(Notifier& n) {
  struct Due {
    IAudioEndpointVolumeCallback* callback;
    std::shared_ptr<const EndpointSet> set;
    size_t endpoint;
  };
  std::vector<Due> due;
  {
    orvi::ExclusiveLock lock(n.lock);
    for (VolumeRegistration& r : n.volumes) {
      const Endpoint& e = r.set->endpoints[r.endpoint];
      LONG volume = Changes(*r.set, e.volumeSlot);
      LONG mute = Changes(*r.set, e.muteSlot);
      if (volume == r.seenVolume && mute == r.seenMute) continue;
      r.seenVolume = volume;
      r.seenMute = mute;
      due.push_back({r.callback, r.set, r.endpoint});
    }
  }
  for (const Due& d : due) {
    const Endpoint& e = d.set->endpoints[d.endpoint];
    ControlState volume, mute;
    ReadControl(*d.set, e.volumeSlot, volume);
    ReadControl(*d.set, e.muteSlot, mute);
    // The data ends in one float per channel.
    const UINT channels = e.profile.channels;
    std::vector<uint8_t> buffer(sizeof(AUDIO_VOLUME_NOTIFICATION_DATA) + channels * sizeof(float));
    auto* data = reinterpret_cast<AUDIO_VOLUME_NOTIFICATION_DATA*>(buffer.data());
    // The context of whichever control changed last.
    data->guidEventContext = volume.changes >= mute.changes ? volume.context : mute.context;
    data->bMuted = mute.mute;
    data->nChannels = channels;
    const float range = e.profile.maxDb - e.profile.minDb;
    float master = 0;
    for (UINT c = 0; c < channels; ++c) {
      float scalar = (volume.levels[c] - e.profile.minDb) / range;
      data->afChannelVolumes[c] = scalar;
      master = std::max(master, scalar);
    }
    data->fMasterVolume = master;
    d.callback->OnNotify(data);
  }
}

void Deliver(const Run& run) {
  Notifier& n = TheNotifier();
  LabBlock* b = Lab::Block();
  LONG seenGeneration = run.generation;
  LONG seenPlugged = run.plugged;
  while (!run.stop) {
    WaitForSingleObject(run.wake.get(), kPollMs);
    if (run.stop) break;
    orvi::ExclusiveLock lock(n.delivery);
    if (b) {
      LONG generation = b->generation;
      MemoryBarrier();
      LONG plugged = b->plugged;
      if (plugged != seenPlugged) {
        DeliverStates(n, plugged ? DEVICE_STATE_ACTIVE : DEVICE_STATE_UNPLUGGED);
      } else if (plugged && generation != seenGeneration) {
        // Replugged between two looks: still an unplug and a plug. (A plug
        // half done, generation moved but not yet plugged, waits for the next look.)
        DeliverStates(n, DEVICE_STATE_UNPLUGGED);
        DeliverStates(n, DEVICE_STATE_ACTIVE);
      }
      seenGeneration = generation;
      seenPlugged = plugged;
    }
    DeliverVolumes(n);
  }
}

DWORD WINAPI NotifierThread(void* parameter) {
  auto* owned = static_cast<std::shared_ptr<Run>*>(parameter);
  std::shared_ptr<Run> run = *owned;
  delete owned;
  tNotifierThread = true;
  return orvi::Barrier(
      "the endpoint notification thread",
      [&run]() -> DWORD {
        Deliver(*run);
        return 0;
      },
      DWORD{1});
}

// Under the lock: forgets the stopping threads that have ended.
void ForgetEndedLocked(Notifier& n) {
  auto ended = [](const orvi::UniqueHandle& t) { return WaitForSingleObject(t.get(), 0) != WAIT_TIMEOUT; };
  n.stopping.erase(std::remove_if(n.stopping.begin(), n.stopping.end(), ended), n.stopping.end());
}

// Under the lock: the thread runs while anything is registered.
void StartLocked(Notifier& n) {
  ForgetEndedLocked(n);
  if (n.run) return;
  auto run = std::make_shared<Run>();
  if (!run->wake) return;
  if (LabBlock* b = Lab::Block()) {
    // Generation first: a change between the two reads is then still seen.
    run->generation = b->generation;
    MemoryBarrier();
    run->plugged = b->plugged;
  }
  auto* parameter = new std::shared_ptr<Run>(run);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, &NotifierThread, parameter, 0, &id);
  if (!thread) {
    delete parameter;
    return;
  }
  n.run = run;
  n.thread.reset(thread);
}

// After a registration went: waits for a delivery in progress (the client may
// be freed next), and ends the thread when nothing is registered any more.
void AfterUnregister(Notifier& n) {
  std::vector<orvi::UniqueHandle> stopping;
  {
    orvi::ExclusiveLock lock(n.lock);
    if (n.clients.empty() && n.volumes.empty() && n.run) {
      InterlockedExchange(&n.run->stop, 1);
      SetEvent(n.run->wake.get());
      n.run.reset();
      n.stopping.push_back(std::move(n.thread));
    }
    // From within a notification the thread cannot wait for itself: it ends
    // after the notification, and a later call from outside waits for it.
    if (tNotifierThread) return;
    stopping.swap(n.stopping);
  }
  {
    // Once taken, no delivery is in progress.
    orvi::ExclusiveLock delivery(n.delivery);
  }
  for (const orvi::UniqueHandle& thread : stopping) WaitForSingleObject(thread.get(), INFINITE);
}

// Takes the first registration of `list` that `match` picks.
template <typename List, typename Match>
HRESULT Unregister(List Notifier::*list, Match match) {
  Notifier& n = TheNotifier();
  {
    orvi::ExclusiveLock lock(n.lock);
    List& l = n.*list;
    auto it = std::find_if(l.begin(), l.end(), match);
    if (it == l.end()) return kNotFound;
    l.erase(it);
  }
  AfterUnregister(n);
  return S_OK;
}

}  // namespace

HRESULT RegisterClient(IMMNotificationClient* client) {
  if (!client) return E_POINTER;
  Notifier& n = TheNotifier();
  orvi::ExclusiveLock lock(n.lock);
  n.clients.push_back(client);
  StartLocked(n);
  return S_OK;
}

HRESULT UnregisterClient(IMMNotificationClient* client) {
  if (!client) return E_POINTER;
  return Unregister(&Notifier::clients, [&](IMMNotificationClient* c) { return c == client; });
}

HRESULT RegisterVolumeCallback(IAudioEndpointVolumeCallback* callback, std::shared_ptr<const EndpointSet> set,
                               size_t endpoint) {
  if (!callback) return E_POINTER;
  if (!set || endpoint >= set->endpoints.size()) return E_INVALIDARG;
  const Endpoint& e = set->endpoints[endpoint];
  VolumeRegistration r{callback, set, endpoint, Changes(*set, e.volumeSlot), Changes(*set, e.muteSlot)};
  Notifier& n = TheNotifier();
  orvi::ExclusiveLock lock(n.lock);
  n.volumes.push_back(std::move(r));
  StartLocked(n);
  return S_OK;
}

HRESULT UnregisterVolumeCallback(IAudioEndpointVolumeCallback* callback, size_t endpoint) {
  if (!callback) return E_POINTER;
  return Unregister(&Notifier::volumes, [&](const VolumeRegistration& r) {
    return r.callback == callback && r.endpoint == endpoint;
  });
}

LONG Registrations() {
  Notifier& n = TheNotifier();
  orvi::SharedLock lock(n.lock);
  LONG count = static_cast<LONG>(n.clients.size() + n.volumes.size());
  return count;
}

bool NotifierRunning() {
  Notifier& n = TheNotifier();
  orvi::ExclusiveLock lock(n.lock);
  ForgetEndedLocked(n);
  return n.run || !n.stopping.empty();
}

void ControlsChanged() {
  Notifier& n = TheNotifier();
  orvi::SharedLock lock(n.lock);
  if (n.run) SetEvent(n.run->wake.get());
}

}  // namespace orvi::sim::endpoints
