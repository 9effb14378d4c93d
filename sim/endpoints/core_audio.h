#pragma once
// The platform's Core Audio declarations, in the order they need.
#include <windows.h>
#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>
#include <propidl.h>
#include <propsys.h>
#include <mmdeviceapi.h>
#include <devicetopology.h>
#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>

namespace orvi::sim::endpoints {

// Result codes of the audio stack that the mingw-w64 headers leave out.
inline constexpr HRESULT kDeviceInvalidated = static_cast<HRESULT>(0x88890004);  // AUDCLNT_E_DEVICE_INVALIDATED
inline constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);           // HRESULT_FROM_WIN32(ERROR_NOT_FOUND)

// The endpoint properties the lab's endpoints answer beyond the published ones.
inline constexpr PROPERTYKEY kKeyHardwareId = {
    {0xB3F8FA53, 0x0004, 0x438E, {0x90, 0x03, 0x51, 0xA4, 0x6E, 0x13, 0x9B, 0xFC}}, 2};
// The writable format properties, in the order of the lab's format slots.
inline constexpr PROPERTYKEY kFormatKeys[4] = {
    {{0xF19F064D, 0x082C, 0x4E27, {0xBC, 0x73, 0x68, 0x82, 0xA1, 0xBB, 0x8E, 0x4C}}, 0},  // PKEY_AudioEngine_DeviceFormat
    {{0xE4870E26, 0x3CC5, 0x4CD2, {0xBA, 0x46, 0xCA, 0x0A, 0x9A, 0x70, 0xED, 0x04}}, 0},  // the engine's OEM format
    {{0x3D6E1656, 0x2E50, 0x4C4C, {0x8D, 0x85, 0xD0, 0xAC, 0xAE, 0x3C, 0x6C, 0x68}}, 2},
    {{0x3D6E1656, 0x2E50, 0x4C4C, {0x8D, 0x85, 0xD0, 0xAC, 0xAE, 0x3C, 0x6C, 0x68}}, 3},
};

inline bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) {
  return a.pid == b.pid && IsEqualGUID(a.fmtid, b.fmtid);
}

}  // namespace orvi::sim::endpoints
