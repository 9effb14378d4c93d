#pragma once
// The adapter list and the port box as the remote-control page and the
// network settings dialog show them.
#include <windows.h>

#include <cstdint>
#include <optional>

#include "panel/model/network_adapters.h"

namespace orvi::panel {

// Rebuilds `list` from the system's adapters and fills the dialog's combo box
// `comboId` with them, then selects the first entry (the selection step).
void BuildAdapterList(AdapterList& list, UdpServer& server, HWND dialog, int comboId, int addressId);

// The selection step: the chosen index follows the combo box, and the address
// field shows that adapter's address, or 127.0.0.1 when the box is empty.
void SelectAdapter(AdapterList& list, HWND dialog, int comboId, int addressId);

// The port box's text as a port: 1 to 65535 written in decimal digits and
// nothing else; nullopt for any other text.
std::optional<uint16_t> ReadPortBox(HWND dialog, int id);

// The same, for a button that needs the port: for any other text the user is
// told (a beep, the box focused with its text selected).
std::optional<uint16_t> TakePortBox(HWND dialog, int id);

}  // namespace orvi::panel
