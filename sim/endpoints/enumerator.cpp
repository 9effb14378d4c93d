// IMMDeviceEnumerator and IMMDeviceCollection of the lab's endpoints.
#include <vector>

#include "sim/endpoints/com_object.h"
#include "sim/endpoints/endpoints.h"
#include "sim/endpoints/notifier.h"
#include "sim/endpoints/objects.h"

namespace orvi::sim::endpoints {
namespace {

// The endpoints that matched at enumeration time; their states are read live.
class Collection : public ComObject<IMMDeviceCollection> {
 public:
  // The items are indices into the set's endpoint list, so the collection holds the set to keep
  // them valid after a profile change.
  Collection(SetPtr set, std::vector<size_t> items) : m_set(std::move(set)), m_items(std::move(items)) {}
  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<UINT>(m_items.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
    if (!device) return E_POINTER;
    *device = nullptr;
    // The output is already null here, so a caller that ignores the error holds no stale pointer.
    if (index >= m_items.size()) return E_INVALIDARG;
    return NewDevice(m_set, m_items[index], device);
  }

 private:
  SetPtr m_set;
  std::vector<size_t> m_items;
};

bool FlowMatches(const Endpoint& e, EDataFlow flow) {
  // For eCapture the inner comparison is false, which equals render() only on a recording
  // endpoint.
  return flow == eAll || (flow == eRender) == e.render();
}

// Holds no endpoint list of its own. Each lookup takes the current set, so a newly plugged profile
// shows up in the next call, while devices handed out earlier stay with the set they came from.
class Enumerator : public ComObject<IMMDeviceEnumerator> {
 public:
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD mask, IMMDeviceCollection** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // An empty state mask is refused, as are bits outside DEVICE_STATEMASK_ALL.
    if (flow < eRender || flow > eAll || mask == 0 || (mask & ~DEVICE_STATEMASK_ALL)) return E_INVALIDARG;
    SetPtr set = CurrentEndpoints();
    std::vector<size_t> items;
    for (const Endpoint& e : set->endpoints)
      if (FlowMatches(e, flow) && (EndpointState(e) & mask)) items.push_back(e.index);
    return Hand(new (std::nothrow) Collection(set, std::move(items)), out);
  }
  // The first active endpoint of the flow serves every role.
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // eAll is refused because a default belongs to a single direction.
    if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications) return E_INVALIDARG;
    SetPtr set = CurrentEndpoints();
    for (const Endpoint& e : set->endpoints)
      if (FlowMatches(e, flow) && EndpointState(e) == DEVICE_STATE_ACTIVE) return NewDevice(set, e.index, out);
    // Reached when the flow has no active endpoint, for example when its only ones belong to the
    // unplugged device.
    return kNotFound;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** out) override {
    if (!out || !id) return E_POINTER;
    *out = nullptr;
    // The compared length includes the terminator, so a text that merely begins with an endpoint's
    // id does not match.
    SetPtr set = CurrentEndpoints();
    // Ids are compared within the longest id's bounds: a caller's text need
    // not be terminated beyond that.
    for (const Endpoint& e : set->endpoints)
      if (wcsncmp(id, e.id.c_str(), e.id.size() + 1) == 0) return NewDevice(set, e.index, out);
    // State plays no part in this lookup: an unplugged endpoint is still found by its id.
    return kNotFound;
  }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    return RegisterClient(client);
  }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    return UnregisterClient(client);
  }
};

}  // namespace

HRESULT CreateEnumerator(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* e = new (std::nothrow) Enumerator;
  if (!e) return E_OUTOFMEMORY;
  HRESULT hr = e->QueryInterface(iid, out);
  // Drops the creation reference. After a successful query the caller's reference keeps the object
  // alive; after a failed one this call frees it.
  e->Release();
  return hr;
}

}  // namespace orvi::sim::endpoints
