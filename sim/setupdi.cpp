// The device-enumeration calls of the device boundary (lab flavour). Sets for
// the device's own interface classes list the plugged device's interfaces;
// every other set is the system's.
#include <cstring>
#include <memory>

#include "ks/ks_platform.h"
#include "platform/device_api.h"
#include "sim/device_tree.h"
#include "sim/issued_pointers.h"
#include "sim/lab_state.h"

namespace dev {
namespace {

// A snapshot taken when the set is created: plugging or unplugging later does not change what this
// set lists. Records given to callers hold positions in the tree, so the tree must not be
// reordered while the set lives.
struct DeviceSet {
  GUID category;
  orvi::sim::DeviceTree tree;
  std::vector<size_t> interfaces;  // indices into tree.interfaces, in enumeration order
  std::vector<size_t> nodes;       // the nodes of those interfaces, each once
};

// The sets this process handed out; any other is the system's.
orvi::sim::IssuedPointers& Issued() {
  // Allocated once and kept for the life of the process, so that calls made during static
  // destruction still find it.
  static auto* issued = new orvi::sim::IssuedPointers;
  return *issued;
}

DeviceSet* Ours(HDEVINFO set) {
  // The cast only makes an address to look up. A system handle must not be read as a DeviceSet, so
  // callers use the result only when it is not null.
  auto* candidate = reinterpret_cast<DeviceSet*>(set);
  return Issued().Contains(candidate) ? candidate : nullptr;
}

bool OwnedClass(const GUID* guid) {
  // A null class is not ours, which sends the request on to the system.
  if (!guid) return false;
  GUID hid;
  ::HidD_GetHidGuid(&hid);
  return IsEqualGUID(*guid, KSCATEGORY_AUDIO) || IsEqualGUID(*guid, KSCATEGORY_RENDER) ||
         IsEqualGUID(*guid, KSCATEGORY_CAPTURE) || IsEqualGUID(*guid, hid);
}

BOOL Error(DWORD code) {
  SetLastError(code);
  return FALSE;
}

DWORD InterfaceFlags(orvi::sim::AliasState state) {
  switch (state) {
    case orvi::sim::AliasState::kEnabled:
      return SPINT_ACTIVE;
    case orvi::sim::AliasState::kRemoved:
      return SPINT_REMOVED;
    // An interface that is neither enabled nor removed is still reported, just without the active
    // flag.
    default:
      return 0;
  }
}

// The interface an SP_DEVICE_INTERFACE_DATA of this set refers to, or null.
const orvi::sim::DeviceInterface* InterfaceOf(DeviceSet* s, PSP_DEVICE_INTERFACE_DATA data) {
  if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return nullptr;
  // Reserved is the tree position plus one, so a zeroed structure is refused. With 4 interfaces, 1
  // means interfaces[0] and 5 is out of range. It indexes the whole tree, not the filtered list,
  // because an alias may be of a class the set does not list.
  size_t i = static_cast<size_t>(data->Reserved);
  if (i == 0 || i > s->tree.interfaces.size()) return nullptr;
  return &s->tree.interfaces[i - 1];
}

// The inverse of NodeOf: DevInst is the node's position plus one, which keeps 0 invalid. Callers
// check cbSize before coming here.
void FillDevice(DeviceSet* s, size_t node, PSP_DEVINFO_DATA device) {
  device->ClassGuid = s->tree.nodes[node].setupClass;
  device->DevInst = static_cast<DWORD>(node + 1);
  device->Reserved = reinterpret_cast<ULONG_PTR>(s);
}

// The node an SP_DEVINFO_DATA of this set refers to, or -1.
long NodeOf(DeviceSet* s, PSP_DEVINFO_DATA device) {
  if (!device || device->cbSize != sizeof(SP_DEVINFO_DATA)) return -1;
  if (device->DevInst == 0 || device->DevInst > s->tree.nodes.size()) return -1;
  return static_cast<long>(device->DevInst - 1);
}

BOOL CopyText(const std::string& text, PSTR buffer, DWORD size, PDWORD required) {
  DWORD needed = static_cast<DWORD>(text.size() + 1);
  // Stored before the size check so that a caller can ask for the length with no buffer and then
  // call again. For "abc" it is 4, counting the null: a 3-byte buffer fails and nothing is copied.
  if (required) *required = needed;
  if (!buffer || size < needed) return Error(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, text.c_str(), needed);
  return TRUE;
}

}  // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags) {
  // Only a request for one of the device's own interface classes is answered here; one for all
  // classes or for setup classes goes to the system unchanged.
  if (!(flags & DIGCF_DEVICEINTERFACE) || (flags & DIGCF_ALLCLASSES) || !OwnedClass(classGuid))
    return ::SetupDiGetClassDevsA(classGuid, enumerator, parent, flags);
  auto s = std::make_unique<DeviceSet>();
  s->category = *classGuid;
  orvi::sim::Profile profile;
  LONG generation = 0;
  // With nothing plugged the set is still valid, only empty, so the caller sees an enumeration
  // that ends at once rather than a failed call.
  if (orvi::sim::Lab::Plugged(profile, generation)) s->tree = orvi::sim::BuildDeviceTree(profile);
  for (size_t i = 0; i < s->tree.interfaces.size(); ++i) {
    const orvi::sim::DeviceInterface& di = s->tree.interfaces[i];
    if (!IsEqualGUID(di.category, *classGuid)) continue;
    // Together with DIGCF_DEVICEINTERFACE the enumerator is a device instance id, so it is
    // compared whole, ignoring case.
    if (enumerator && lstrcmpiA(enumerator, s->tree.nodes[di.node].instanceId.c_str()) != 0) continue;
    s->interfaces.push_back(i);
    bool listed = false;
    // A node may have several interfaces of the class but is to be enumerated once, at its first
    // appearance: interfaces on nodes 2, 2, 0 give the list 2, 0.
    for (size_t n : s->nodes) listed = listed || n == di.node;
    if (!listed) s->nodes.push_back(di.node);
  }
  // Registered while the unique_ptr still owns the set, so an exception here frees it. After
  // release, the caller owns it until SetupDiDestroyDeviceInfoList.
  Issued().Add(s.get());
  return reinterpret_cast<HDEVINFO>(s.release());
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  auto* s = reinterpret_cast<DeviceSet*>(set);
  // Taken off the register before it is deleted, so that Ours no longer accepts the handle once
  // the memory is gone.
  if (!Issued().Remove(s)) return ::SetupDiDestroyDeviceInfoList(set);
  delete s;
  return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interfaceClass, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA data) {
  DeviceSet* s = Ours(set);
  if (!s) return ::SetupDiEnumDeviceInterfaces(set, device, interfaceClass, index, data);
  if (!interfaceClass || !data) return Error(ERROR_INVALID_PARAMETER);
  if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Error(ERROR_INVALID_USER_BUFFER);
  // A null device means no filter, while one that does not resolve is an error, not an empty list.
  long node = device ? NodeOf(s, device) : -1;
  if (device && node < 0) return Error(ERROR_INVALID_PARAMETER);
  DWORD seen = 0;
  for (size_t i : s->interfaces) {
    const orvi::sim::DeviceInterface& di = s->tree.interfaces[i];
    if (!IsEqualGUID(di.category, *interfaceClass)) continue;
    if (device && static_cast<long>(di.node) != node) continue;
    // The index counts matches, not tree positions. If interfaces 1, 4 and 6 match, index 1 passes
    // over the first and returns interface 4, with Reserved set to 5.
    if (seen++ != index) continue;
    data->InterfaceClassGuid = di.category;
    data->Flags = InterfaceFlags(di.state);
    data->Reserved = i + 1;
    return TRUE;
  }
  return Error(ERROR_NO_MORE_ITEMS);
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA device) {
  DeviceSet* s = Ours(set);
  if (!s) return ::SetupDiGetDeviceInterfaceDetailA(set, data, detail, detailSize, requiredSize, device);
  const orvi::sim::DeviceInterface* di = InterfaceOf(s, data);
  if (!di) return Error(ERROR_INVALID_PARAMETER);
  if (detail && detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return Error(ERROR_INVALID_USER_BUFFER);
  if (!detail && detailSize != 0) return Error(ERROR_INVALID_USER_BUFFER);
  // Measured from the offset of DevicePath, since sizeof would add the one-character array and
  // padding. With that offset at 4, a 20-character path needs 4 + 20 + 1 = 25 bytes.
  DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + di->path.size() + 1);
  if (requiredSize) *requiredSize = needed;
  // Done before the buffer check, so a call that only asks for the size gets the device too,
  // although it returns FALSE.
  if (device) {
    if (device->cbSize != sizeof(SP_DEVINFO_DATA)) return Error(ERROR_INVALID_USER_BUFFER);
    FillDevice(s, di->node, device);
  }
  if (!detail || detailSize < needed) return Error(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(detail->DevicePath, di->path.c_str(), di->path.size() + 1);
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceAlias(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data, const GUID* aliasClass,
                                    PSP_DEVICE_INTERFACE_DATA alias) {
  DeviceSet* s = Ours(set);
  if (!s) return ::SetupDiGetDeviceInterfaceAlias(set, data, aliasClass, alias);
  const orvi::sim::DeviceInterface* di = InterfaceOf(s, data);
  if (!di || !aliasClass || !alias) return Error(ERROR_INVALID_PARAMETER);
  if (alias->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Error(ERROR_INVALID_USER_BUFFER);
  // An alias is the interface of the same node and kind under another class, so the whole tree is
  // searched, not the set's own list. Disabled and removed ones are returned as well; the caller
  // has to look at Flags.
  for (size_t i = 0; i < s->tree.interfaces.size(); ++i) {
    const orvi::sim::DeviceInterface& other = s->tree.interfaces[i];
    if (other.node != di->node || other.kind != di->kind || !IsEqualGUID(other.category, *aliasClass)) continue;
    alias->InterfaceClassGuid = other.category;
    alias->Flags = InterfaceFlags(other.state);
    alias->Reserved = i + 1;
    return TRUE;
  }
  return Error(ERROR_NO_SUCH_DEVICE_INTERFACE);
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA device) {
  DeviceSet* s = Ours(set);
  if (!s) return ::SetupDiEnumDeviceInfo(set, index, device);
  if (!device || device->cbSize != sizeof(SP_DEVINFO_DATA)) return Error(ERROR_INVALID_USER_BUFFER);
  if (index >= s->nodes.size()) return Error(ERROR_NO_MORE_ITEMS);
  // The index runs over the list without duplicates, but the record gets the node's tree position,
  // which is what NodeOf expects back.
  FillDevice(s, s->nodes[index], device);
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD property, PDWORD type,
                                       PBYTE buffer, DWORD size, PDWORD requiredSize) {
  DeviceSet* s = Ours(set);
  if (!s) return ::SetupDiGetDeviceRegistryPropertyA(set, device, property, type, buffer, size, requiredSize);
  long node = NodeOf(s, device);
  if (node < 0) return Error(ERROR_INVALID_PARAMETER);
  // Only the service name is offered; other properties answer like a missing value.
  if (property != SPDRP_SERVICE) return Error(ERROR_INVALID_DATA);
  const std::string& service = s->tree.nodes[static_cast<size_t>(node)].service;
  if (service.empty()) return Error(ERROR_INVALID_DATA);  // what the system says for a missing value
  if (type) *type = REG_SZ;
  return CopyText(service, reinterpret_cast<PSTR>(buffer), size, requiredSize);
}

BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO set, PSP_DEVINFO_DATA device, PSTR id, DWORD size, PDWORD requiredSize) {
  DeviceSet* s = Ours(set);
  if (!s) return ::SetupDiGetDeviceInstanceIdA(set, device, id, size, requiredSize);
  long node = NodeOf(s, device);
  if (node < 0) return Error(ERROR_INVALID_PARAMETER);
  // This same id can be passed to SetupDiGetClassDevsA as the enumerator to narrow a set to this
  // node.
  return CopyText(s->tree.nodes[static_cast<size_t>(node)].instanceId, id, size, requiredSize);
}

}  // namespace dev
