#pragma once
// A device profile: what a simulated device is (identity, KS filter, HID
// interface, kernel service). Read from JSON (docs/sim-profile.md) or the
// built-in default, which is the product.
#include <windows.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/device_ids.h"

namespace orvi::sim {

enum class AliasState { kEnabled, kDisabled, kRemoved, kAbsent };

struct IdentifierProfile {
  GUID set;
  ULONG id = 0;
  ULONG flags = 0;
};

struct RangeProfile {
  GUID major;
  GUID sub;
  GUID specifier;
  ULONG channels = 2;
  ULONG minBits = 16, maxBits = 32;
  ULONG minRate = 32000, maxRate = 384000;
  // FormatSize as the device reports it; 0 means the true size (88 bytes).
  // Tests set odd values to see that walkers of the list stay in bounds.
  ULONG reportedSize = 0;
};

struct PinProfile {
  std::string name;
  ULONG communication = 1;  // KSPIN_COMMUNICATION
  ULONG dataflow = 1;       // KSPIN_DATAFLOW
  GUID category;
  std::vector<IdentifierProfile> interfaces;
  std::vector<IdentifierProfile> mediums;
  std::vector<RangeProfile> ranges;
  ULONG possibleInstances = 1;
  // KSPROPERTY_PIN_* ids whose query the device fails for this pin.
  std::set<ULONG> failingProperties;
};

// One part of an endpoint's device topology, as the profile lists it: from the
// device-side connector the endpoint is connected to, in the direction the
// control panel walks (towards the stream for playback, from the jack for
// recording). Local ids name parts across the device: two endpoints listing the
// same id share the part (the recording inputs share their multiplexer).
enum class PartKind : uint32_t { kConnector, kPart, kVolume, kMute, kMux };

struct TopologyPartProfile {
  ULONG localId = 0;
  PartKind kind = PartKind::kPart;
  GUID subType = {};
  std::string name;
};

// A Windows audio endpoint of the system: the device's own (present while it
// is plugged) or another vendor's (always present).
struct EndpointProfile {
  std::string name;         // PKEY_Device_FriendlyName
  bool render = true;       // data flow: playback or recording
  bool device = true;       // the device's endpoint, not another vendor's
  std::string hardwareId;   // the hardware-id property; empty: formed from the USB ids
  ULONG connectorFlow = 0;  // data flow of the endpoint's connector 0: 0 In, 1 Out
  std::vector<TopologyPartProfile> parts;
  // The last part leads back to the part with this id instead of ending
  // (a deliberately looping topology); 0: it does not.
  ULONG loopTo = 0;
  ULONG channels = 2;
  float minDb = -100.0f, maxDb = 0.0f, stepDb = 0.5f, initialDb = -20.0f;
  ULONG formatBits = 24, formatRate = 48000;  // the default device format (PCM)
};

inline constexpr size_t kMaxProfileEndpoints = 16;
inline constexpr size_t kMaxEndpointParts = 32;
inline constexpr size_t kMaxEndpointText = 259;  // friendly names and hardware ids, in characters
inline constexpr ULONG kMaxEndpointChannels = 8;

struct Profile {
  std::string name;
  uint16_t vendorId = kOrviVendorId;
  uint16_t productId = kHighSpeedProductId;
  ULONG interfaceNumber = kAudioInterfaceNumber;
  std::string instance = "8&1a2b3c4d&0&0001";
  AliasState renderAlias = AliasState::kEnabled;
  AliasState captureAlias = AliasState::kEnabled;
  std::vector<PinProfile> pins;
  std::vector<GUID> nodes;
  bool hidPresent = true;
  uint16_t hidProductId = kHighSpeedProductId;
  // Further HID interfaces with the device's vendor id, listed before the
  // device's own. One may refuse opens for overlapped I/O.
  struct OtherHid {
    uint16_t productId;
    bool overlappedOpen = true;
  };
  std::vector<OtherHid> otherHid;
  uint16_t hidInputReportLength = 64;
  uint16_t hidOutputReportLength = 64;
  std::vector<std::string> serviceNames;
  // Which of the two private property sets the driver answers the stream
  // status under: 0 none, 1 the first, 2 the second.
  ULONG streamStatusSet = 1;
  std::vector<EndpointProfile> endpoints;
};

// The product: stereo render and capture sink pins, 16 to 32 bits at 32 to
// 384 kHz, a bridge pin, a HID interface and the high-speed kernel service.
Profile DefaultProfile();

// Reads a profile; fields left out keep the default profile's values. On a
// malformed profile returns false and names the field in `error`.
bool ParseProfile(const std::string& json, Profile& profile, std::string& error);

// The hardware-id text of an endpoint: its own, or for the device's endpoints
// "{1}.USB\VID_3F57&PID_7171&MI_01\<instance>" (upper case) from the profile's USB ids.
std::string EndpointHardwareId(const Profile& profile, const EndpointProfile& endpoint);

// The device-interface path of the KS filter, with the given category GUID
// (as text, braces included) as the reference string's class part.
std::string FilterPath(const Profile& profile, const char* categoryGuidText);

}  // namespace orvi::sim
