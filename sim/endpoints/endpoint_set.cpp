#include "sim/endpoints/endpoint_set.h"

#include <cstdio>
#include <cstring>

#include "platform/locks.h"
#include "sim/endpoints/core_audio.h"
#include "sim/lab_state.h"

namespace orvi::sim::endpoints {
namespace {

struct Cache {
  SRWLOCK lock = SRWLOCK_INIT;
  std::string text;  // the profile text the set was built from ("" = the default)
  std::shared_ptr<const EndpointSet> set;
};

Cache& TheCache() {
  static Cache* c = new Cache;  // kept for the life of the process
  return *c;
}

std::wstring EndpointId(const Endpoint& e) {
  // Windows' endpoint ids: "{0.0.<flow>.00000000}.{endpoint GUID}".
  wchar_t id[80];
  swprintf(id, 80, L"{0.0.%d.00000000}.{%08X-%04X-4F51-9A7C-%012X}", e.render() ? 0 : 1,
           e.profile.device ? 0x3F577171u : 0x10EC0887u, static_cast<unsigned>(e.index), static_cast<unsigned>(e.index));
  return id;
}

// Adds `from` → `to` (signal direction) once.
void Link(Topology& t, size_t from, size_t to) {
  for (size_t o : t.nodes[from].outgoing)
    if (o == to) return;
  t.nodes[from].outgoing.push_back(to);
  t.nodes[to].incoming.push_back(from);
}

size_t AddNode(Topology& t, const TopologyPartProfile& part) {
  int found = t.Find(part.localId);
  if (found >= 0) return static_cast<size_t>(found);
  PartNode node;
  node.localId = part.localId;
  node.kind = part.kind;
  node.subType = part.subType;
  node.name = Widen(part.name);
  t.nodes.push_back(node);
  return t.nodes.size() - 1;
}

int AddSlot(EndpointSet& set, const ControlSlot& slot) {
  if (set.slots.size() >= kMaxPartSlots) return -1;  // controls beyond the lab's table answer E_FAIL
  set.slots.push_back(slot);
  return static_cast<int>(set.slots.size() - 1);
}

// The device's topology, then one endpoint per profile entry, on the device's
// topology or on one of its own.
void AddEndpoints(EndpointSet& set) {
  const Profile& profile = set.profile;
  Topology device;
  device.group = 0;
  device.deviceId = Widen(EndpointHardwareId(profile, EndpointProfile{}));
  set.topologies.push_back(device);
  for (size_t i = 0; i < profile.endpoints.size(); ++i) {
    Endpoint e;
    e.index = i;
    e.profile = profile.endpoints[i];
    e.id = EndpointId(e);
    e.name = Widen(e.profile.name);
    e.hardwareId = Widen(EndpointHardwareId(profile, e.profile));
    if (e.profile.device) {
      e.topology = 0;
    } else {
      Topology own;
      own.group = static_cast<LONG>(i + 1);
      own.deviceId = e.hardwareId;
      set.topologies.push_back(own);
      e.topology = set.topologies.size() - 1;
    }
    set.endpoints.push_back(e);
  }
}

// The parts and their links. The panel walks playback topologies against
// the signal (incoming parts) and recording ones with it (outgoing parts).
void LinkParts(EndpointSet& set) {
  for (Endpoint& e : set.endpoints) {
    Topology& t = set.topologies[e.topology];
    std::vector<size_t> chain;
    for (const TopologyPartProfile& part : e.profile.parts) chain.push_back(AddNode(t, part));
    if (e.profile.loopTo) chain.push_back(static_cast<size_t>(t.Find(e.profile.loopTo)));
    for (size_t k = 0; k + 1 < chain.size(); ++k) {
      if (e.render()) Link(t, chain[k + 1], chain[k]);
      else Link(t, chain[k], chain[k + 1]);
    }
    e.connector = chain[0];
    if (t.nodes[e.connector].endpoint < 0) t.nodes[e.connector].endpoint = static_cast<int>(e.index);
  }
}

// Control slots: every volume, mute and multiplexer part, in profile order,
// so that every process numbers them alike.
void AddControlSlots(EndpointSet& set) {
  for (Endpoint& e : set.endpoints) {
    Topology& t = set.topologies[e.topology];
    for (const TopologyPartProfile& part : e.profile.parts) {
      PartNode& node = t.nodes[static_cast<size_t>(t.Find(part.localId))];
      if (node.kind == PartKind::kConnector || node.kind == PartKind::kPart || node.controlSlot >= 0) continue;
      ControlSlot slot{t.group, node.localId, node.kind, &e, 0};
      if (node.kind == PartKind::kMux && !node.incoming.empty())
        slot.initialSelection = t.nodes[node.incoming[0]].localId;
      node.controlSlot = AddSlot(set, slot);
      if (node.kind == PartKind::kVolume && e.volumeSlot < 0) e.volumeSlot = node.controlSlot;
      if (node.kind == PartKind::kMute && e.muteSlot < 0) e.muteSlot = node.controlSlot;
    }
  }
}

// Endpoints without a volume or mute part still have an endpoint volume.
void AddEndpointVolumes(EndpointSet& set) {
  for (Endpoint& e : set.endpoints) {
    LONG own = static_cast<LONG>(0x100 + e.index);
    if (e.volumeSlot < 0) e.volumeSlot = AddSlot(set, ControlSlot{own, 1, PartKind::kVolume, &e, 0});
    if (e.muteSlot < 0) e.muteSlot = AddSlot(set, ControlSlot{own, 2, PartKind::kMute, &e, 0});
  }
}

}  // namespace

int Topology::Find(ULONG localId) const {
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].localId == localId) return static_cast<int>(i);
  return -1;
}

std::wstring Widen(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
  return w;
}

HRESULT TaskString(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return S_OK;
}

std::shared_ptr<const EndpointSet> BuildEndpointSet(const Profile& profile) {
  auto set = std::make_shared<EndpointSet>();
  set->profile = profile;
  AddEndpoints(*set);
  LinkParts(*set);
  AddControlSlots(*set);
  AddEndpointVolumes(*set);
  // Slots point into the set's own endpoint list, which no longer changes.
  return set;
}

std::shared_ptr<const EndpointSet> CurrentEndpoints() {
  std::string text;
  if (LabBlock* b = Lab::Block(); b && b->profileLength > 0) {
    uint32_t length = b->profileLength < kMaxProfileText ? b->profileLength : kMaxProfileText - 1;
    text.assign(b->profileText, strnlen(b->profileText, length));
  }
  Cache& c = TheCache();
  std::shared_ptr<const EndpointSet> set;
  {
    orvi::SharedLock lock(c.lock);
    if (c.set && c.text == text) return c.set;
  }
  Profile profile = DefaultProfile();
  std::string error;
  Profile parsed;
  if (!text.empty() && ParseProfile(text, parsed, error)) profile = std::move(parsed);
  set = BuildEndpointSet(profile);
  orvi::ExclusiveLock lock(c.lock);
  c.text = text;
  c.set = set;
  return set;
}

DWORD EndpointState(const Endpoint& endpoint) {
  if (!endpoint.profile.device) return DEVICE_STATE_ACTIVE;
  LabBlock* b = Lab::Block();
  return b && b->plugged ? DEVICE_STATE_ACTIVE : DEVICE_STATE_UNPLUGGED;
}

}  // namespace orvi::sim::endpoints
