#pragma once
// The USB ids in a device-interface path of a USB audio function, as both the
// driver and the panel read them.
#include <cstdint>

namespace orvi {

// True when `path` (any case, read up to 260 characters) holds "VID_" and
// "PID_", each followed by four hexadecimal digits, and "MI_"; the ids then
// go to `*vid` and `*pid`.
bool ReadDevicePathIds(const char* path, uint16_t* vid, uint16_t* pid);

}  // namespace orvi
