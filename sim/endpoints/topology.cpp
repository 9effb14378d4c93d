// The device topologies: IDeviceTopology of an endpoint and of the device,
// IConnector, IPart, ISubUnit, IPartsList and IControlInterface.
#include <vector>

#include "sim/endpoints/com_object.h"
#include "sim/endpoints/objects.h"

namespace orvi::sim::endpoints {
namespace {

// The id is the device id, a slash and the local id as eight upper-case hex digits: local id 26
// gives the suffix "/0000001A". Part::GetGlobalId and EndpointConnector::GetConnectorIdConnectedTo
// both build their answer here, so a client can compare the two as strings.
std::wstring GlobalId(const Topology& t, ULONG localId) {
  wchar_t suffix[24];
  // The slash, eight digits and the terminator take ten of the 24 characters, whatever the local
  // id.
  swprintf(suffix, 24, L"/%08X", static_cast<unsigned>(localId));
  return t.deviceId + suffix;
}

// Describes a control by name and interface id but does not give access to it; for that the client
// passes the id to IPart::Activate. It holds its own copies, so it does not depend on the part it
// came from.
class ControlInterface : public ComObject<IControlInterface> {
 public:
  ControlInterface(std::wstring name, const IID& iid) : m_name(std::move(name)), m_iid(iid) {}
  HRESULT STDMETHODCALLTYPE GetName(LPWSTR* name) override { return TaskString(m_name, name); }
  HRESULT STDMETHODCALLTYPE GetIID(GUID* iid) override {
    if (!iid) return E_POINTER;
    *iid = m_iid;
    return S_OK;
  }

 private:
  std::wstring m_name;
  IID m_iid;
};

// Null means that the kind has no control. Part takes both its control count and its
// ControlInterface from here, so the two agree; Activate does not consult this function but goes
// straight to NewControl. The pointers refer to constants and are not owned by the caller.
const IID* ControlIid(PartKind kind) {
  switch (kind) {
    case PartKind::kVolume: return &IID_IAudioVolumeLevel;
    case PartKind::kMute: return &IID_IAudioMute;
    case PartKind::kMux: return &IID_IAudioInputSelector;
    default: return nullptr;
  }
}

// A fixed list of node indices within one topology, in the order of the links. They are positions
// in Topology::nodes, not local ids. The parts themselves are created when asked for, and the
// shared set keeps the topology alive as long as the list is held.
class PartsList : public ComObject<IPartsList> {
 public:
  PartsList(SetPtr set, size_t topology, std::vector<size_t> nodes)
      : m_set(std::move(set)), m_topology(topology), m_nodes(std::move(nodes)) {}
  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<UINT>(m_nodes.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPart(UINT index, IPart** part) override {
    if (!part) return E_POINTER;
    *part = nullptr;
    if (index >= m_nodes.size()) return E_INVALIDARG;
    // Each call makes a new Part, so two calls with the same index give different objects for the
    // same node. A client recognises a part by its local or global id, not by its pointer.
    return NewPart(m_set, m_topology, m_nodes[index], IID_IPart, reinterpret_cast<void**>(part));
  }

 private:
  SetPtr m_set;
  size_t m_topology;
  std::vector<size_t> m_nodes;
};

// The device's topology: its connectors and subunits.
class DeviceTopology : public ComObject<IDeviceTopology> {
 public:
  // Sorts the node indices by kind and keeps their order. With nodes connector, volume, mute,
  // connector, m_connectors becomes {0, 3} and m_subunits {1, 2}, so GetConnector(1) leads to node
  // 3. The body reads m_set because `set` has been moved from by then.
  DeviceTopology(SetPtr set, size_t topology) : m_set(std::move(set)), m_topology(topology) {
    const Topology& t = m_set->topologies[m_topology];
    for (size_t i = 0; i < t.nodes.size(); ++i)
      (t.nodes[i].kind == PartKind::kConnector ? m_connectors : m_subunits).push_back(i);
  }
  HRESULT STDMETHODCALLTYPE GetConnectorCount(UINT* count) override { return Count(m_connectors, count); }
  HRESULT STDMETHODCALLTYPE GetConnector(UINT index, IConnector** out) override {
    return Get(m_connectors, index, IID_IConnector, reinterpret_cast<void**>(out));
  }
  HRESULT STDMETHODCALLTYPE GetSubunitCount(UINT* count) override { return Count(m_subunits, count); }
  HRESULT STDMETHODCALLTYPE GetSubunit(UINT index, ISubUnit** out) override {
    return Get(m_subunits, index, IID_ISubUnit, reinterpret_cast<void**>(out));
  }
  HRESULT STDMETHODCALLTYPE GetPartById(UINT id, IPart** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The id is a part's local id, not a position in the connector or subunit list. A negative
    // result means no such node. IPart is asked for because connectors and subunits both offer it.
    int node = m_set->topologies[m_topology].Find(id);
    if (node < 0) return kNotFound;
    return NewPart(m_set, m_topology, static_cast<size_t>(node), IID_IPart, reinterpret_cast<void**>(out));
  }
  HRESULT STDMETHODCALLTYPE GetDeviceId(LPWSTR* id) override {
    return TaskString(m_set->topologies[m_topology].deviceId, id);
  }
  HRESULT STDMETHODCALLTYPE GetSignalPath(IPart*, IPart*, WINBOOL, IPartsList** out) override {
    // The output is cleared even though the call is not implemented, so a client that releases
    // whatever it got finds null.
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  static HRESULT Count(const std::vector<size_t>& list, UINT* count) {
    if (!count) return E_POINTER;
    *count = static_cast<UINT>(list.size());
    return S_OK;
  }
  // Turns a position in one of the two lists into a node index. The lists are split by kind, so
  // the interface asked for is the one Part::Find offers for that node.
  HRESULT Get(const std::vector<size_t>& list, UINT index, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (index >= list.size()) return E_INVALIDARG;
    return NewPart(m_set, m_topology, list[index], iid, out);
  }
  SetPtr m_set;
  size_t m_topology;
  std::vector<size_t> m_connectors, m_subunits;
};

// A part of the device's topology. Connectors also answer IConnector,
// subunits ISubUnit.
class Part : public ComObject<IPart>, public IConnector, public ISubUnit {
 public:
  // Stores only where the node is; every answer is read from the set through Node(). The indices
  // are used unchecked from here on, so whoever creates a part passes ones that exist in the set.
  Part(SetPtr set, size_t topology, size_t node) : m_set(std::move(set)), m_topology(topology), m_node(node) {}
  // IConnector and ISubUnit bring IUnknown bases of their own. The object needs a single reference
  // count, whichever of its interface pointers the client holds.
  SIM_FORWARD_IUNKNOWN(ComObject<IPart>)

  // IPart
  HRESULT STDMETHODCALLTYPE GetName(LPWSTR* name) override { return TaskString(Node().name, name); }
  HRESULT STDMETHODCALLTYPE GetLocalId(UINT* id) override {
    if (!id) return E_POINTER;
    *id = Node().localId;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetGlobalId(LPWSTR* id) override { return TaskString(GlobalId(Topo(), Node().localId), id); }
  HRESULT STDMETHODCALLTYPE GetPartType(PartType* type) override {
    if (!type) return E_POINTER;
    *type = IsConnector() ? Connector : Subunit;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSubType(GUID* sub) override {
    if (!sub) return E_POINTER;
    *sub = Node().subType;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetControlInterfaceCount(UINT* count) override {
    // A part has one control or none, so zero is the only index that GetControlInterface can
    // accept.
    if (!count) return E_POINTER;
    *count = ControlIid(Node().kind) ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetControlInterface(UINT index, IControlInterface** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const IID* iid = ControlIid(Node().kind);
    if (!iid || index != 0) return E_INVALIDARG;
    return Hand(new (std::nothrow) ControlInterface(Node().name, *iid), out);
  }
  // A part without links that way has none to list: E_NOTFOUND, as Windows.
  HRESULT STDMETHODCALLTYPE EnumPartsIncoming(IPartsList** out) override { return List(Node().incoming, out); }
  HRESULT STDMETHODCALLTYPE EnumPartsOutgoing(IPartsList** out) override { return List(Node().outgoing, out); }
  HRESULT STDMETHODCALLTYPE GetTopologyObjects(IDeviceTopology** out) override {
    if (!out) return E_POINTER;
    // This is a new object over the same set and topology, not the one the part was obtained from.
    return Hand(new (std::nothrow) DeviceTopology(m_set, m_topology), out);
  }
  HRESULT STDMETHODCALLTYPE Activate(DWORD, REFIID iid, void** out) override {
    // The class context is ignored, and the interface id and output pointer go on as they came.
    // The part itself keeps no control object.
    return NewControl(m_set, m_topology, m_node, iid, out);
  }
  HRESULT STDMETHODCALLTYPE RegisterControlChangeCallback(REFGUID, IControlChangeNotify* notify) override {
    // A null callback is reported as such first; any other gets E_NOTIMPL, so nothing is ever
    // stored and there is nothing to unregister.
    return notify ? E_NOTIMPL : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE UnregisterControlChangeCallback(IControlChangeNotify* notify) override {
    return notify ? E_NOTIMPL : E_POINTER;
  }

  // IConnector
  HRESULT STDMETHODCALLTYPE GetType(ConnectorType* type) override {
    // A node with an endpoint index of zero or more leads to that endpoint; a negative index means
    // it leads to none. IsConnected and the three ConnectedTo methods use the same test, so a
    // Software_IO connector is also one that is not connected.
    if (!type) return E_POINTER;
    *type = Node().endpoint >= 0 ? Physical_External : Software_IO;
    return S_OK;
  }
  // Signal leaves the topology through a connector without outgoing links.
  HRESULT STDMETHODCALLTYPE GetDataFlow(DataFlow* flow) override {
    // Out needs incoming links and no outgoing ones. A connector with incoming {2} and outgoing {}
    // is Out; one with outgoing links, with both, or with no links at all is In.
    if (!flow) return E_POINTER;
    *flow = Node().outgoing.empty() && !Node().incoming.empty() ? Out : In;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConnectTo(IConnector*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Disconnect() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsConnected(WINBOOL* connected) override {
    if (!connected) return E_POINTER;
    *connected = Node().endpoint >= 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectedTo(IConnector** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (Node().endpoint < 0) return kNotFound;
    // Crosses from the device's topology to the endpoint's; EndpointConnector::GetConnectedTo is
    // the way back. The same set is passed on, so both sides describe the same endpoints.
    return NewEndpointConnector(m_set, static_cast<size_t>(Node().endpoint), IID_IConnector,
                                reinterpret_cast<void**>(out));
  }
  HRESULT STDMETHODCALLTYPE GetConnectorIdConnectedTo(LPWSTR* id) override {
    if (!id) return E_POINTER;
    *id = nullptr;
    if (Node().endpoint < 0) return kNotFound;
    // This must stay the same string as EndpointConnector::GetGlobalId returns. It has the short
    // "/0" ending, not the eight digits of GlobalId.
    return TaskString(m_set->endpoints[static_cast<size_t>(Node().endpoint)].id + L"/0", id);
  }
  HRESULT STDMETHODCALLTYPE GetDeviceIdConnectedTo(LPWSTR* id) override {
    if (!id) return E_POINTER;
    *id = nullptr;
    if (Node().endpoint < 0) return kNotFound;
    return TaskString(m_set->endpoints[static_cast<size_t>(Node().endpoint)].id, id);
  }

 protected:
  // Offers the one interface besides IPart that fits the node's kind: a volume node asked for
  // IConnector gets null. The casts matter, because each base has its own address within the
  // object and a plain `this` turned into void* would lead to the wrong method table.
  void* Find(REFIID iid) override {
    if (IsEqualIID(iid, IID_IConnector) && IsConnector()) return static_cast<IConnector*>(this);
    if (IsEqualIID(iid, IID_ISubUnit) && !IsConnector()) return static_cast<ISubUnit*>(this);
    return nullptr;
  }

 private:
  const Topology& Topo() const { return m_set->topologies[m_topology]; }
  // The reference points into the set and stays valid while m_set is held.
  const PartNode& Node() const { return Topo().nodes[m_node]; }
  bool IsConnector() const { return Node().kind == PartKind::kConnector; }
  HRESULT List(const std::vector<size_t>& nodes, IPartsList** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (nodes.empty()) return kNotFound;
    // The link indices are copied into the list, so it can outlive this part.
    return Hand(new (std::nothrow) PartsList(m_set, m_topology, nodes), out);
  }
  SetPtr m_set;
  size_t m_topology;
  size_t m_node;
};

// The endpoint's topology: one connector, its connector 0, which leads to the
// device's connector.
class EndpointTopology : public ComObject<IDeviceTopology> {
 public:
  EndpointTopology(SetPtr set, size_t endpoint) : m_set(std::move(set)), m_endpoint(endpoint) {}
  HRESULT STDMETHODCALLTYPE GetConnectorCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnector(UINT index, IConnector** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The endpoint has just connector 0, so every other index is out of range.
    if (index != 0) return E_INVALIDARG;
    return NewEndpointConnector(m_set, m_endpoint, IID_IConnector, reinterpret_cast<void**>(out));
  }
  HRESULT STDMETHODCALLTYPE GetSubunitCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSubunit(UINT, ISubUnit** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE GetPartById(UINT id, IPart** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Zero is the local id that EndpointConnector::GetLocalId reports, so an id read from the
    // connector finds it again here.
    if (id != 0) return kNotFound;
    return NewEndpointConnector(m_set, m_endpoint, IID_IPart, reinterpret_cast<void**>(out));
  }
  HRESULT STDMETHODCALLTYPE GetDeviceId(LPWSTR* id) override { return TaskString(m_set->endpoints[m_endpoint].id, id); }
  HRESULT STDMETHODCALLTYPE GetSignalPath(IPart*, IPart*, WINBOOL, IPartsList** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  SetPtr m_set;
  size_t m_endpoint;
};

// The endpoint's side of the link to the device. The endpoint names the topology and the connector
// node it is wired to, and this link is fixed: the connector always reports itself connected, and
// ConnectTo and Disconnect are not implemented. A client walks from here with GetConnectedTo to a
// Part, and from there along the incoming or outgoing parts.
class EndpointConnector : public ComObject<IConnector>, public IPart {
 public:
  EndpointConnector(SetPtr set, size_t endpoint) : m_set(std::move(set)), m_endpoint(endpoint) {}
  SIM_FORWARD_IUNKNOWN(ComObject<IConnector>)

  // IConnector
  HRESULT STDMETHODCALLTYPE GetType(ConnectorType* type) override {
    if (!type) return E_POINTER;
    *type = Software_Fixed;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataFlow(DataFlow* flow) override {
    // A connectorFlow of zero is In and any other value is Out. It comes from the profile, unlike
    // in Part, where the links decide.
    if (!flow) return E_POINTER;
    *flow = E().profile.connectorFlow == 0 ? In : Out;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConnectTo(IConnector*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Disconnect() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsConnected(WINBOOL* connected) override {
    if (!connected) return E_POINTER;
    *connected = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectedTo(IConnector** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Part::Find offers IConnector only for a node of kind kConnector, so the endpoint's connector
    // index has to name such a node.
    return NewPart(m_set, E().topology, E().connector, IID_IConnector, reinterpret_cast<void**>(out));
  }
  HRESULT STDMETHODCALLTYPE GetConnectorIdConnectedTo(LPWSTR* id) override {
    const Topology& t = m_set->topologies[E().topology];
    // Gives the same string as GetGlobalId of the part that GetConnectedTo returns.
    return TaskString(GlobalId(t, t.nodes[E().connector].localId), id);
  }
  HRESULT STDMETHODCALLTYPE GetDeviceIdConnectedTo(LPWSTR* id) override {
    return TaskString(m_set->topologies[E().topology].deviceId, id);
  }

  // IPart
  HRESULT STDMETHODCALLTYPE GetName(LPWSTR* name) override { return TaskString(L"Connector 0", name); }
  HRESULT STDMETHODCALLTYPE GetLocalId(UINT* id) override {
    if (!id) return E_POINTER;
    *id = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetGlobalId(LPWSTR* id) override { return TaskString(E().id + L"/0", id); }
  HRESULT STDMETHODCALLTYPE GetPartType(PartType* type) override {
    if (!type) return E_POINTER;
    *type = Connector;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSubType(GUID* sub) override {
    if (!sub) return E_POINTER;
    *sub = GUID_NULL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetControlInterfaceCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetControlInterface(UINT, IControlInterface** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE EnumPartsIncoming(IPartsList** out) override { return NoParts(out); }
  HRESULT STDMETHODCALLTYPE EnumPartsOutgoing(IPartsList** out) override { return NoParts(out); }
  HRESULT STDMETHODCALLTYPE GetTopologyObjects(IDeviceTopology** out) override {
    if (!out) return E_POINTER;
    return Hand(new (std::nothrow) EndpointTopology(m_set, m_endpoint), out);
  }
  HRESULT STDMETHODCALLTYPE Activate(DWORD, REFIID, void** out) override {
    // There are no controls here, in line with the control count of zero, so no interface id is
    // accepted.
    if (!out) return E_POINTER;
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE RegisterControlChangeCallback(REFGUID, IControlChangeNotify* notify) override {
    return notify ? E_NOTIMPL : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE UnregisterControlChangeCallback(IControlChangeNotify* notify) override {
    return notify ? E_NOTIMPL : E_POINTER;
  }

 protected:
  void* Find(REFIID iid) override { return IsEqualIID(iid, IID_IPart) ? static_cast<IPart*>(this) : nullptr; }

 private:
  const Endpoint& E() const { return m_set->endpoints[m_endpoint]; }
  // The endpoint's topology has no other parts to list. The device's side is reached through
  // GetConnectedTo, not by enumerating parts.
  static HRESULT NoParts(IPartsList** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return kNotFound;
  }
  SetPtr m_set;
  size_t m_endpoint;
};

// Creates `object` and asks it for `iid`; the caller's pointer is null on failure.
template <class T>
HRESULT Ask(T* object, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The creators use std::nothrow, so running out of memory arrives here as a null object.
  if (!object) return E_OUTOFMEMORY;
  // A successful query adds the client's own reference, and the Release after it drops the one
  // from creation. If the interface is not offered, that Release drops the last reference and the
  // object goes.
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace

HRESULT NewEndpointTopology(SetPtr set, size_t endpoint, IDeviceTopology** out) {
  return Hand(new (std::nothrow) EndpointTopology(std::move(set), endpoint), out);
}

HRESULT NewPart(SetPtr set, size_t topology, size_t node, REFIID iid, void** out) {
  // Whether `iid` suits the node is decided by Part::Find, so asking a connector node for ISubUnit
  // fails and leaves the output null.
  return Ask(new (std::nothrow) Part(std::move(set), topology, node), iid, out);
}

HRESULT NewEndpointConnector(SetPtr set, size_t endpoint, REFIID iid, void** out) {
  return Ask(new (std::nothrow) EndpointConnector(std::move(set), endpoint), iid, out);
}

}  // namespace orvi::sim::endpoints
