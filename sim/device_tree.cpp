/*
 * Turns a profile into the device nodes and interfaces that enumeration will show. BuildDeviceTree
 * puts the audio node at index 0, adds its filter interface and any aliases, then adds one node
 * and one interface for each entry of HidFunctions. Interfaces point to nodes by index, so nodes
 * are only ever appended. GuidText gives the lower-case form that the interface paths end in.
 */
#include "sim/device_tree.h"

#include <cstdio>

#include "ks/ks_platform.h"
#include "platform/device_api.h"
#include "platform/guid_text.h"

namespace orvi::sim {
namespace {

// The system's class GUIDs of the two device nodes (Media and HIDClass).
constexpr GUID kMediaClass = {0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr GUID kHidClass = {0x745a17a0, 0x74d3, 0x11d0, {0xb6, 0xfe, 0x00, 0xa0, 0xc9, 0x0f, 0x57, 0xda}};
constexpr GUID kHidInterface = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return s;
}

}  // namespace

std::string GuidText(const GUID& g) { return orvi::GuidText(g, orvi::HexCase::kLower); }

std::vector<HidFunction> HidFunctions(const Profile& p) {
  std::vector<HidFunction> list;
  // The device's own function must go in first: the loop in BuildDeviceTree relies on it being at
  // index 0 when hidPresent is set.
  if (p.hidPresent) list.push_back({p.vendorId, p.hidProductId, true});
  for (const Profile::OtherHid& other : p.otherHid) list.push_back({p.vendorId, other.productId, other.overlappedOpen});
  return list;
}

DeviceTree BuildDeviceTree(const Profile& p) {
  DeviceTree tree;
  char id[128];
  // The instance id is built in upper case, while the interface paths below use lower case for the
  // same ids, so a textual match between them has to ignore case.
  std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X&MI_%02lX\\%s", p.vendorId, p.productId,
                static_cast<unsigned long>(p.interfaceNumber), Upper(p.instance).c_str());
  tree.nodes.push_back({id, p.serviceNames.empty() ? std::string() : p.serviceNames.front(), kMediaClass});
  tree.interfaces.push_back({KSCATEGORY_AUDIO, FilterPath(p, GuidText(KSCATEGORY_AUDIO).c_str()), 0,
                             InterfaceKind::kKsFilter, 0, AliasState::kEnabled});
  if (p.renderAlias != AliasState::kAbsent)
    tree.interfaces.push_back({KSCATEGORY_RENDER, FilterPath(p, GuidText(KSCATEGORY_RENDER).c_str()), 0,
                               InterfaceKind::kKsFilter, 0, p.renderAlias});
  if (p.captureAlias != AliasState::kAbsent)
    tree.interfaces.push_back({KSCATEGORY_CAPTURE, FilterPath(p, GuidText(KSCATEGORY_CAPTURE).c_str()), 0,
                               InterfaceKind::kKsFilter, 0, p.captureAlias});

  // Other HID functions come first in the enumeration, so a lookup has to pass
  // them by their ids.
  std::vector<HidFunction> hid = HidFunctions(p);
  for (size_t n = 0; n < hid.size(); ++n) {
    // Rotates the order by one so that index 0 comes last: with three functions, i runs 1, 2, 0.
    // With one function it is simply 0.
    size_t i = (n + 1) % hid.size();
    if (!p.hidPresent) i = n;
    char instance[64];
    std::snprintf(instance, sizeof instance, "9&2b3c4d5e&0&%04zu", i);
    std::snprintf(id, sizeof id, "HID\\VID_%04X&PID_%04X&MI_02\\%s", hid[i].vendorId, hid[i].productId,
                  Upper(instance).c_str());
    tree.nodes.push_back({id, "HidUsb", kHidClass});
    char path[256];
    std::snprintf(path, sizeof path, "\\\\?\\hid#vid_%04x&pid_%04x&mi_02#%s#%s", hid[i].vendorId, hid[i].productId,
                  instance, GuidText(kHidInterface).c_str());
    // The node was pushed just above, so size() - 1 is its index. The interface keeps i, the place
    // in HidFunctions, not the enumeration position n.
    tree.interfaces.push_back({kHidInterface, path, tree.nodes.size() - 1, InterfaceKind::kHid, i,
                               AliasState::kEnabled});
  }
  return tree;
}

}  // namespace orvi::sim
