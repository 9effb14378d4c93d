#pragma once
// What the panel knows, as one record: the system, the device and what was
// found of it, the page switches and the layout, the formats last read or
// set, the device's and the driver's stream, and the remote-control server.
// The panel model keeps it; the views read it and never write it.
#include <cstdint>

namespace orvi::panel {

// Which Remote IP Address fields show a remote controller's address.
enum class SenderView {
  kPageOnly,        // a probe
  kPageAndMain,     // a recognised request: the main window's field while the server runs
  kPageMainCleared  // an unrecognised request: the main window's field is emptied
};

struct PanelState {
  // The Windows version class (os_class.h).
  int osClass = 4;

  // The device: its ids once found, which of its parts the panel shows (each
  // also needs its page switch), and whether it is still settling after an
  // arrival (no part is shown meanwhile).
  uint16_t vid = 0, pid = 0;
  bool renderFound = false;
  bool captureFound = false;
  bool asioAvailable = false;
  bool settling = false;

  // The page switches (HKLM\SOFTWARE\Orvi\<product>, or its 32-bit view).
  bool playRecSwitch = false;
  bool asioSwitch = true;
  bool remoteSwitch = false;

  // The layout: Playback (the Vista class's first) or ASIO.
  bool playbackLayout = false;

  // The rates and depths the device's pins take (capability_masks.h order).
  uint32_t playRateMask = 0, playBitsMask = 0;
  uint32_t recRateMask = 0, recBitsMask = 0;

  // The shared-mode formats last read or set: playback, and the one every
  // recording input has.
  int playRate = 0;
  uint16_t playBits = 0;
  int recRate = 0;
  uint16_t recBits = 0;

  // What the device reports it streams (the kernel service, each poll).
  bool deviceStreaming = false;
  uint32_t deviceRate = 0, deviceBits = 0;

  // The ASIO driver, from its status block.
  bool asioRunning = false;
  int asioRate = 0, asioBits = 0;
  float asioBufferMs = 0.0f;
  char asioFormat[16] = {};

  // The remote-control server: running, the port it was started on, and
  // whether the user wants it (it stops while no device is there and starts
  // again when one comes). The last remote controller's address (the
  // remote-control page's field), and what the main window's field shows.
  bool serverRunning = false;
  bool serverWanted = false;
  uint16_t serverPort = 0;
  uint32_t senderAddress = 0;
  uint32_t mainSenderAddress = 0;
  bool senderOnMain = false;  // otherwise the main window's field is empty

  // The device was removed and has not come back (the tray tip says so).
  bool unplugged = false;

  bool AnyPartFound() const { return renderFound || captureFound || asioAvailable; }
  bool AsioLayout() const { return !playbackLayout; }
};

}  // namespace orvi::panel
