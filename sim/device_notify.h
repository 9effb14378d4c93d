#pragma once
// Device arrival and removal for windows, as Windows broadcasts them. Nothing
// under Wine tells a window of the simulated device, so the lab does:
// dev::RegisterDeviceNotificationA records windows that ask for USB device
// interfaces in the lab block, and a plug, an unplug or the lab tool's
// `usb-event` sends them WM_DEVICECHANGE from whichever process made the
// change. Wine copies the DEV_BROADCAST data of WM_DEVICECHANGE into the
// receiving process (for events with bit 0x8000 of wParam set), between 64-
// and 32-bit processes alike.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvi::sim {

// GUID_DEVINTERFACE_USB_DEVICE.
inline constexpr GUID kUsbDeviceInterface = {0xa5dcbf10, 0x6530, 0x11d2,
                                             {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}};

// The hub ports of the lab's USB devices: the device's, and any other's.
inline constexpr unsigned kDevicePort = 2;
inline constexpr unsigned kOtherDevicePort = 3;

// How long one window may take over a message before the next one gets it.
inline constexpr UINT kNotifyTimeoutMs = 2000;

// The USB device's interface path as a WM_DEVICECHANGE names it:
// "\\?\USB#VID_3F57&PID_7171#5&2c4b8b1e&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}".
std::string UsbDevicePath(uint16_t vendorId, uint16_t productId, unsigned port);

// Sends WM_DEVICECHANGE with `event` (DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE)
// and a DEV_BROADCAST_DEVICEINTERFACE_A for `path` to every recorded window,
// one after another, each within kNotifyTimeoutMs (a hung window is left
// behind). Slots of windows that are gone are freed. Returns how many windows
// took the message.
int SendUsbDeviceChange(WPARAM event, const std::string& path);

// The recorded windows, one entry per registration.
std::vector<HWND> NotifyWindows();

}  // namespace orvi::sim
