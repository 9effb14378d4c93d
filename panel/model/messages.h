#pragma once
// The panel's private window messages and commands. The messages reach the
// panel model's mailbox, posted or sent by other threads (the endpoint
// notifications, the volume keys, the remote-control server); the commands
// reach the main dialog from the tray menu, the driver and scripts.
#include <windows.h>

namespace orvi::panel {

// An endpoint volume changed (posted by the Core Audio notification object).
inline constexpr UINT WMU_VOLUME_CHANGED = WM_APP;
// An audio endpoint of the system became active.
inline constexpr UINT WMU_ENDPOINT_ACTIVE = WM_APP + 1;
// A datagram for the remote control (sent by its hand-over thread).
inline constexpr UINT WMU_REMOTE_DATAGRAM = WM_APP + 0x10;
// A volume key went down or came up (posted by VolumeKeys, panel/model/volume_keys.h).
inline constexpr UINT WMU_VOLUME_KEY = WM_APP + 0x11;
// The device worker has answers waiting (panel/model/device_worker.h).
inline constexpr UINT WMU_DEVICE_REPLY = WM_APP + 0x12;
// The shell's callback for the tray icon; lParam is the mouse message.
inline constexpr UINT WMU_TRAY_NOTIFY = WM_APP + 0x20;

// Commands (WM_COMMAND, low word of wParam).
inline constexpr WORD IDC_TRAY_SHOW = 0x8021;
inline constexpr WORD IDC_TRAY_HIDE = 0x8022;
inline constexpr WORD IDC_TRAY_EXIT = 0x8023;
inline constexpr WORD IDC_EXIT = 0x8050;
inline constexpr WORD IDC_SHOW_ASIO = 0x8051;
inline constexpr WORD IDC_REFRESH_ASIO = 0x8052;

// The model's one-second poll.
inline constexpr UINT_PTR IDT_POLL = 5066;
// The wait after an arrival, before the endpoints are looked up.
inline constexpr UINT_PTR IDT_ARRIVAL_SETTLE = 5067;

}  // namespace orvi::panel
