#pragma once
// The device's own kernel driver and HID interface, as the control panel uses
// them: the KS audio interface found by the driver's service name, the
// private stream-status property it answers once a second, and the vendor
// reports that press and release the device's volume keys.
#include <windows.h>

#include <cstdint>

#include "ks/hid_device.h"

namespace orvi::panel {

// The service names of the device's kernel driver: high-speed product, then
// its full-speed twin.
inline constexpr char kHighSpeedService[] = "ORVQ71HS";
inline constexpr char kFullSpeedService[] = "ORVQ71FS";

// What the driver says it plays. `value1` non-zero means a stream is running.
struct StreamStatus {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t sampleRate = 0;
  uint32_t bits = 0;
};

// Opens the KS audio interface of the first KS audio device whose kernel
// service is `service` (any case) for reading, into `*phDevice`. E_FAIL when
// no such device is present, its interface path cannot be read or it cannot
// be opened; the first device whose service cannot be read ends the search.
HRESULT OpenDeviceService(HANDLE* phDevice, const char* service);

// Closes a valid handle and marks it closed; the result of CloseHandle, or the
// handle's own value when it was not valid.
BOOL CloseDeviceHandle(HANDLE* phDevice);

// Asks the device which stream it plays (the first private property set, then
// the second). E_FAIL for a missing pointer or handle, when neither set is
// answered, or when the reply holds fewer than 48 bytes.
HRESULT QueryStreamStatus(HANDLE* phDevice, uint32_t* pValue1, uint32_t* pValue2, uint32_t* pSampleRate,
                          uint32_t* pBits);

// One key report: pressed, or released, of the device's output report length
// (zero-padded past the key byte). Nothing is written through a closed record
// or one whose output report length is 0.
void WriteVolumeUpReport(const HidDevice& device, bool pressed);
void WriteVolumeDownReport(const HidDevice& device, bool pressed);

}  // namespace orvi::panel
