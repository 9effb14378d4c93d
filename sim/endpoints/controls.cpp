// The controls of topology parts: IAudioVolumeLevel (per-channel dB levels),
// IAudioMute and IAudioInputSelector. Their state lives in the lab block, so
// every process sees one device.
#include <cmath>

#include "sim/endpoints/com_object.h"
#include "sim/endpoints/endpoint_state.h"
#include "sim/endpoints/objects.h"

namespace orvi::sim::endpoints {
namespace {

// What every control shares: its slot, and whether its device is still there
// (a control of an unplugged device fails as an invalidated device's does).
class ControlBase {
 protected:
  // Controls keep indexes into the set and hold the set itself, so the references that Node and
  // Owner return stay valid as long as the control does.
  ControlBase(SetPtr set, size_t topology, size_t node)
      : m_set(std::move(set)), m_topology(topology), m_node(node) {}
  const PartNode& Node() const { return m_set->topologies[m_topology].nodes[m_node]; }
  int SlotIndex() const { return Node().controlSlot; }
  // A negative slot would become a huge index in this cast. NewControl refuses such nodes before
  // it creates a control.
  const Endpoint& Owner() const { return *m_set->slots[static_cast<size_t>(SlotIndex())].owner; }
  bool Present() const { return EndpointState(Owner()) == DEVICE_STATE_ACTIVE; }
  // Presence is checked on every read, so a control obtained earlier starts to fail once its
  // endpoint is no longer active.
  HRESULT Read(ControlState& state) const {
    if (!Present()) return kDeviceInvalidated;
    return ReadControl(*m_set, SlotIndex(), state);
  }
  SetPtr m_set;
  size_t m_topology;
  size_t m_node;
};

class VolumeLevel : public ComObject<IAudioVolumeLevel>, ControlBase {
 public:
  VolumeLevel(SetPtr set, size_t topology, size_t node) : ControlBase(std::move(set), topology, node) {}
  HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* count) override {
    // The channel count and the level range come from the profile alone, so they are still
    // answered after the device has gone.
    if (!count) return E_POINTER;
    *count = Owner().profile.channels;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLevelRange(UINT channel, float* minDb, float* maxDb, float* stepDb) override {
    if (!minDb || !maxDb || !stepDb) return E_POINTER;
    if (channel >= Owner().profile.channels) return E_INVALIDARG;
    *minDb = Owner().profile.minDb;
    *maxDb = Owner().profile.maxDb;
    *stepDb = Owner().profile.stepDb;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLevel(UINT channel, float* db) override {
    if (!db) return E_POINTER;
    // This check also bounds the index into the levels array below. It comes before the presence
    // check, so a bad channel gives E_INVALIDARG even on an unplugged device.
    if (channel >= Owner().profile.channels) return E_INVALIDARG;
    ControlState s;
    HRESULT hr = Read(s);
    if (SUCCEEDED(hr)) *db = s.levels[channel];
    return hr;
  }
  // As a KS volume node does: a level outside the range is held at its end,
  // one between two steps goes to the nearer step.
  HRESULT STDMETHODCALLTYPE SetLevel(UINT channel, float db, LPCGUID context) override {
    // NaN and infinities are refused here because they have no nearest step to snap to.
    if (channel >= Owner().profile.channels || !std::isfinite(db)) return E_INVALIDARG;
    if (!Present()) return kDeviceInvalidated;
    return WriteLevel(*m_set, SlotIndex(), static_cast<int>(channel), SnapLevel(Owner().profile, db), context);
  }
  HRESULT STDMETHODCALLTYPE SetLevelUniform(float db, LPCGUID context) override {
    if (!std::isfinite(db)) return E_INVALIDARG;
    if (!Present()) return kDeviceInvalidated;
    // The -1 takes the place of a channel number, so the uniform level is a single write, where
    // SetLevelAllChannels makes one write per channel.
    return WriteLevel(*m_set, SlotIndex(), -1, SnapLevel(Owner().profile, db), context);
  }
  HRESULT STDMETHODCALLTYPE SetLevelAllChannels(float* levels, ULONG count, LPCGUID context) override {
    if (!levels) return E_POINTER;
    if (count != Owner().profile.channels) return E_INVALIDARG;
    // All values are checked before the first write. With levels -10 and NaN the call fails and
    // channel 0 keeps its old level.
    for (ULONG c = 0; c < count; ++c)
      if (!std::isfinite(levels[c])) return E_INVALIDARG;
    if (!Present()) return kDeviceInvalidated;
    for (ULONG c = 0; c < count; ++c) {
      HRESULT hr = WriteLevel(*m_set, SlotIndex(), static_cast<int>(c), SnapLevel(Owner().profile, levels[c]), context);
      // A write that fails midway ends the call, and the channels before it keep their new levels.
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

 protected:
  void* Find(REFIID iid) override {
    // IAudioVolumeLevel derives from IPerChannelDbLevel, so the same pointer serves both. The cast
    // matters because the result travels as void* and no later conversion could adjust it.
    return IsEqualIID(iid, IID_IPerChannelDbLevel) ? static_cast<IAudioVolumeLevel*>(this) : nullptr;
  }
};

class Mute : public ComObject<IAudioMute>, ControlBase {
 public:
  Mute(SetPtr set, size_t topology, size_t node) : ControlBase(std::move(set), topology, node) {}
  HRESULT STDMETHODCALLTYPE SetMute(WINBOOL mute, LPCGUID context) override {
    if (!Present()) return kDeviceInvalidated;
    return WriteMute(*m_set, SlotIndex(), mute, context);
  }
  HRESULT STDMETHODCALLTYPE GetMute(WINBOOL* mute) override {
    if (!mute) return E_POINTER;
    ControlState s;
    HRESULT hr = Read(s);
    // The caller's value is written only after a successful read, so on failure it is left
    // untouched.
    if (SUCCEEDED(hr)) *mute = s.mute;
    return hr;
  }
};

// The multiplexer selects one of the parts that feed it, by local id.
class InputSelector : public ComObject<IAudioInputSelector>, ControlBase {
 public:
  InputSelector(SetPtr set, size_t topology, size_t node) : ControlBase(std::move(set), topology, node) {}
  HRESULT STDMETHODCALLTYPE GetSelection(UINT* id) override {
    if (!id) return E_POINTER;
    ControlState s;
    HRESULT hr = Read(s);
    if (SUCCEEDED(hr)) *id = s.selection;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE SetSelection(UINT id, LPCGUID context) override {
    const Topology& t = m_set->topologies[m_topology];
    bool feeds = false;
    // The incoming list holds node indexes while the caller passes a local id, so each feeder is
    // translated before comparing. A multiplexer without feeders refuses every id.
    for (size_t in : Node().incoming) feeds = feeds || t.nodes[in].localId == id;
    if (!feeds) return E_INVALIDARG;
    if (!Present()) return kDeviceInvalidated;
    return WriteSelection(*m_set, SlotIndex(), id, context);
  }
};

}  // namespace

// Creates the control that fits both the part's kind and the requested interface. The caller
// receives the one reference the new object starts with.
HRESULT NewControl(SetPtr set, size_t topology, size_t node, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const PartNode& n = set->topologies[topology].nodes[node];
  bool volume = n.kind == PartKind::kVolume && (IsEqualIID(iid, IID_IAudioVolumeLevel) || IsEqualIID(iid, IID_IPerChannelDbLevel));
  bool mute = n.kind == PartKind::kMute && IsEqualIID(iid, IID_IAudioMute);
  bool mux = n.kind == PartKind::kMux && IsEqualIID(iid, IID_IAudioInputSelector);
  // A mismatch is reported before the slot is looked at, so asking a mute part for a volume
  // interface gives E_NOINTERFACE whether or not it has a slot.
  if (!volume && !mute && !mux) return E_NOINTERFACE;
  if (n.controlSlot < 0) return E_FAIL;  // more controls than the lab keeps
  // The output is typed as the object's main interface, so Hand converts the object pointer before
  // storing it. Casting the object straight to void* would skip that conversion. A failed
  // allocation reaches Hand as null and becomes E_OUTOFMEMORY.
  if (volume) return Hand(new (std::nothrow) VolumeLevel(std::move(set), topology, node), reinterpret_cast<IAudioVolumeLevel**>(out));
  if (mute) return Hand(new (std::nothrow) Mute(std::move(set), topology, node), reinterpret_cast<IAudioMute**>(out));
  return Hand(new (std::nothrow) InputSelector(std::move(set), topology, node), reinterpret_cast<IAudioInputSelector**>(out));
}

}  // namespace orvi::sim::endpoints
