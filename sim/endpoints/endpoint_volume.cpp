// IAudioEndpointVolume: the endpoint's level and mute, on the first volume and
// mute parts of its path (or controls of its own when the path has none), and
// the change notifications registered with it.
#include <algorithm>
#include <cmath>

#include "sim/endpoints/com_object.h"
#include "sim/endpoints/endpoint_state.h"
#include "sim/endpoints/endpoints.h"
#include "sim/endpoints/notifier.h"
#include "sim/endpoints/objects.h"

namespace orvi::sim::endpoints {
namespace {

// Works on one endpoint of the set it was created with. Levels are stored in decibels, and scalars
// are converted on the way in and out. Setters check their arguments before the endpoint's state,
// so a bad value gives E_INVALIDARG even while the device is unplugged.
class EndpointVolume : public ComObject<IAudioEndpointVolume> {
 public:
  EndpointVolume(SetPtr set, size_t endpoint) : m_set(std::move(set)), m_endpoint(endpoint) {}

  HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback* callback) override {
    return RegisterVolumeCallback(callback, m_set, m_endpoint);
  }
  HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* callback) override {
    return UnregisterVolumeCallback(callback, m_endpoint);
  }
  HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = P().channels;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(FLOAT db, LPCGUID context) override {
    // A level outside the range is refused, not clamped; snapping then only moves an accepted
    // level onto a step.
    if (!InRange(db)) return E_INVALIDARG;
    return Write(-1, db, context);
  }
  HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(FLOAT scalar, LPCGUID context) override {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!(scalar >= 0.0f && scalar <= 1.0f)) return E_INVALIDARG;
    return Write(-1, FromScalar(scalar), context);
  }
  HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(FLOAT* db) override { return Master(db, false); }
  HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(FLOAT* scalar) override { return Master(scalar, true); }
  HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT channel, FLOAT db, LPCGUID context) override {
    if (channel >= P().channels || !InRange(db)) return E_INVALIDARG;
    return Write(static_cast<int>(channel), db, context);
  }
  HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT channel, FLOAT scalar, LPCGUID context) override {
    if (channel >= P().channels || !(scalar >= 0.0f && scalar <= 1.0f)) return E_INVALIDARG;
    return Write(static_cast<int>(channel), FromScalar(scalar), context);
  }
  HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT channel, FLOAT* db) override {
    return Channel(channel, db, false);
  }
  HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT channel, FLOAT* scalar) override {
    return Channel(channel, scalar, true);
  }
  HRESULT STDMETHODCALLTYPE SetMute(WINBOOL mute, LPCGUID context) override {
    if (!Present()) return kDeviceInvalidated;
    return WriteMute(*m_set, E().muteSlot, mute, context);
  }
  HRESULT STDMETHODCALLTYPE GetMute(WINBOOL* mute) override {
    if (!mute) return E_POINTER;
    ControlState s;
    HRESULT hr = Read(E().muteSlot, s);
    if (SUCCEEDED(hr)) *mute = s.mute;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT* step, UINT* count) override {
    if (!step || !count) return E_POINTER;
    ControlState s;
    HRESULT hr = Read(E().volumeSlot, s);
    // From -60 to 0 by 1.5 there are 40 steps and so 41 positions, both ends included. A level of
    // -10.5 is step 33, counted from 0 at the minimum. The step is taken from channel 0.
    if (FAILED(hr)) return hr;
    *count = static_cast<UINT>(std::lround((P().maxDb - P().minDb) / P().stepDb)) + 1;
    *step = static_cast<UINT>(std::lround((s.levels[0] - P().minDb) / P().stepDb));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID context) override { return Step(+1, context); }
  HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID context) override { return Step(-1, context); }
  HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* mask) override {
    if (!mask) return E_POINTER;
    *mask = ENDPOINT_HARDWARE_SUPPORT_VOLUME | ENDPOINT_HARDWARE_SUPPORT_MUTE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVolumeRange(FLOAT* minDb, FLOAT* maxDb, FLOAT* stepDb) override {
    if (!minDb || !maxDb || !stepDb) return E_POINTER;
    *minDb = P().minDb;
    *maxDb = P().maxDb;
    *stepDb = P().stepDb;
    return S_OK;
  }

  // One step of every channel, up or down, held within the range.
  static HRESULT StepEndpoint(const EndpointSet& set, const Endpoint& e, int direction, LPCGUID context) {
    // Static, so that the volume keys can use it without an object. It does not look at the
    // endpoint's state; Step does that before calling.
    ControlState s;
    HRESULT hr = ReadControl(set, e.volumeSlot, s);
    if (FAILED(hr)) return hr;
    // Each channel moves from its own level, which keeps the balance until one reaches a limit:
    // -12 and -18 go up to -10.5 and -16.5. Each channel is a write of its own, so a stereo step
    // raises the change count by two.
    for (UINT c = 0; c < e.profile.channels; ++c) {
      hr = WriteLevel(set, e.volumeSlot, static_cast<int>(c),
                      SnapLevel(e.profile, s.levels[c] + static_cast<float>(direction) * e.profile.stepDb), context);
      // Channels already written keep their new level when a later one fails.
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

 private:
  const Endpoint& E() const { return m_set->endpoints[m_endpoint]; }
  const EndpointProfile& P() const { return E().profile; }
  bool Present() const { return EndpointState(E()) == DEVICE_STATE_ACTIVE; }
  bool InRange(float db) const { return std::isfinite(db) && db >= P().minDb && db <= P().maxDb; }
  // Linear in decibels: over -60 to 0, a scalar of 0.5 is -30. ToScalar is the inverse and needs a
  // maximum above the minimum.
  float FromScalar(float scalar) const { return P().minDb + scalar * (P().maxDb - P().minDb); }
  float ToScalar(float db) const { return (db - P().minDb) / (P().maxDb - P().minDb); }
  HRESULT Read(int slot, ControlState& s) const {
    if (!Present()) return kDeviceInvalidated;
    return ReadControl(*m_set, slot, s);
  }
  HRESULT Write(int channel, float db, LPCGUID context) {
    if (!Present()) return kDeviceInvalidated;
    // Snapping means a scalar may not read back exactly: over -60 to 0 by 1.5, 0.33 gives -40.2,
    // is stored as -40.5 and reads back as 0.325.
    return WriteLevel(*m_set, E().volumeSlot, channel, SnapLevel(P(), db), context);
  }
  // The master level is the loudest channel's.
  HRESULT Master(FLOAT* out, bool scalar) {
    if (!out) return E_POINTER;
    ControlState s;
    HRESULT hr = Read(E().volumeSlot, s);
    if (FAILED(hr)) return hr;
    float db = s.levels[0];
    // Stops at the profile's channel count. A master write fills the unused channels too, but a
    // step leaves them alone, so after a step down they could hold a higher level than the real
    // ones.
    for (UINT c = 1; c < P().channels; ++c) db = std::max(db, s.levels[c]);
    *out = scalar ? ToScalar(db) : db;
    return S_OK;
  }
  HRESULT Channel(UINT channel, FLOAT* out, bool scalar) {
    if (!out) return E_POINTER;
    if (channel >= P().channels) return E_INVALIDARG;
    ControlState s;
    HRESULT hr = Read(E().volumeSlot, s);
    // The output is written only on success, so a caller's variable keeps its value when the
    // endpoint is gone.
    if (SUCCEEDED(hr)) *out = scalar ? ToScalar(s.levels[channel]) : s.levels[channel];
    return hr;
  }
  HRESULT Step(int direction, LPCGUID context) {
    if (!Present()) return kDeviceInvalidated;
    return StepEndpoint(*m_set, E(), direction, context);
  }

  // Shared ownership keeps the endpoints and their slot numbers valid for this object, even after
  // another profile has replaced the current set.
  SetPtr m_set;
  size_t m_endpoint;
};

}  // namespace

HRESULT NewEndpointVolume(SetPtr set, size_t endpoint, IAudioEndpointVolume** out) {
  // With nothrow, a failed allocation reaches Hand as a null pointer instead of raising an
  // exception.
  return Hand(new (std::nothrow) EndpointVolume(std::move(set), endpoint), out);
}

void StepPlaybackVolume(int direction) {
  // Uses the current set, not one held by a client. Only the first match is stepped, and without a
  // playback endpoint on the device nothing happens. A direction of 0 counts as down, and the null
  // context is stored as GUID_NULL.
  SetPtr set = CurrentEndpoints();
  for (const Endpoint& e : set->endpoints) {
    if (e.profile.device && e.render()) {
      EndpointVolume::StepEndpoint(*set, e, direction > 0 ? 1 : -1, nullptr);
      return;
    }
  }
}

}  // namespace orvi::sim::endpoints
