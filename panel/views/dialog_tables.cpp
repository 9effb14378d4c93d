#include "panel/views/dialog_tables.h"

namespace orvi::panel {
namespace {

using ui::ControlKind;
using ui::ControlRow;
using ui::DialogKind;
using ui::DialogTable;
constexpr bool vis = true;
constexpr bool hidden = false;
constexpr int kStatic = -1;

// 342 x 273. The Playback layout shows the left strip (1000) and the ASIO
// summary to its right; the ASIO layout shows the playback summary on the left,
// the rule 1070 and the right strip (1001). Both strips are in the template;
// the layout shows one.
constexpr ControlRow kMain[] = {
    {IDC_TAB_PLAYBACK, ControlKind::kTabStrip, "", vis, 7, 7, 240, 236},
    {IDC_TAB_ASIO, ControlKind::kTabStrip, "", vis, 95, 7, 240, 236},
    // Playback summary (ASIO layout, left column).
    {IDC_PLAY_BITS_CAPTION, ControlKind::kLabel, "Resolution :", vis, 7, 14, 80, 8},
    {IDC_PLAY_BITS, ControlKind::kLabel, "", vis, 13, 24, 74, 8},
    {IDC_PLAY_RATE_CAPTION, ControlKind::kLabel, "Sampling rate :", vis, 7, 40, 80, 8},
    {IDC_PLAY_RATE, ControlKind::kLabel, "", vis, 13, 50, 74, 8},
    {IDC_STREAM_LABEL, ControlKind::kCentredLabel, "", vis, 7, 70, 80, 8},
    {IDC_PLAYBACK_BUTTON, ControlKind::kButton, "Playback", vis, 7, 224, 80, 14},
    {IDC_RULE_PLAYBACK, ControlKind::kVerticalRule, "", hidden, 251, 7, 1, 236},
    {IDC_RULE_ASIO, ControlKind::kVerticalRule, "", hidden, 91, 7, 1, 236},
    // ASIO summary (Playback layout, right column).
    {IDC_ASIO_STATE_CAPTION, ControlKind::kLabel, "State :", vis, 255, 14, 80, 8},
    {IDC_ASIO_STATE, ControlKind::kLabel, "", vis, 261, 24, 74, 8},
    {IDC_ASIO_PREFERRED_CAPTION, ControlKind::kLabel, "Preferred :", vis, 255, 40, 80, 8},
    {IDC_ASIO_PREFERRED, ControlKind::kLabel, "", vis, 261, 50, 74, 8},
    {IDC_ASIO_BUFFER_CAPTION, ControlKind::kLabel, "Buffer size :", vis, 255, 66, 80, 8},
    {IDC_ASIO_BUFFER, ControlKind::kLabel, "", vis, 261, 76, 74, 8},
    {IDC_ASIO_FORMAT_CAPTION, ControlKind::kLabel, "Format :", vis, 255, 92, 80, 8},
    {IDC_ASIO_FORMAT, ControlKind::kLabel, "", vis, 261, 102, 74, 8},
    {IDC_ASIO_STREAM_LABEL, ControlKind::kCentredLabel, "", vis, 255, 122, 80, 8},
    {IDC_ASIO_BUTTON, ControlKind::kButton, "ASIO", vis, 255, 224, 80, 14},
    // Remote control: hidden; it fits the ASIO layout's left column.
    {IDC_REMOTE_GROUP, ControlKind::kGroupBox, "Remote Control", hidden, 7, 88, 80, 128},
    {IDC_LOCAL_ADDRESS_CAPTION, ControlKind::kLabel, "Local IP Address", hidden, 11, 100, 72, 8},
    {IDC_LOCAL_ADDRESS, ControlKind::kIpAddress, "", hidden, 11, 110, 72, 13},
    {IDC_REMOTE_ADDRESS_CAPTION, ControlKind::kLabel, "Remote IP Address", hidden, 11, 130, 72, 8},
    {IDC_REMOTE_ADDRESS, ControlKind::kIpAddress, "", hidden, 11, 140, 72, 13},
    {IDC_NETWORK_SETTING, ControlKind::kButton, "Network Setting", hidden, 11, 162, 72, 14},
    {IDC_NETWORK_SERVER, ControlKind::kButton, "Network Server", hidden, 11, 182, 72, 14},
    // Bottom row.
    {IDC_VOLUME_UP, ControlKind::kPushCheck, "Volume +", hidden, 7, 252, 50, 14},
    {IDC_VOLUME_DOWN, ControlKind::kPushCheck, "Volume -", hidden, 61, 252, 50, 14},
    {IDOK, ControlKind::kDefaultButton, "Hide", vis, 285, 252, 50, 14},
};

// 334 x 301. The strip shows only the top: the format row and the stream
// label. The radio groups, sliders and Mute lie below it and keep their state.
constexpr ControlRow kPlayback[] = {
    {kStatic, ControlKind::kLabel, "Audio Format", vis, 10, 12, 120, 8},
    {IDC_PLAY_FORMAT_LIST, ControlKind::kDropList, "", vis, 10, 24, 150, 120},
    {IDC_PLAY_STREAM, ControlKind::kCentredLabel, "", hidden, 10, 48, 210, 8},
    {kStatic, ControlKind::kGroupBox, "Sample Rate", vis, 10, 222, 250, 40},
    {1005, ControlKind::kRadioGroupStart, "32000 Hz", vis, 212, 246, 46, 10},
    {1046, ControlKind::kRadio, "384000 Hz", vis, 16, 234, 48, 10},
    {1047, ControlKind::kRadio, "352800 Hz", vis, 65, 234, 48, 10},
    {1048, ControlKind::kRadio, "192000 Hz", vis, 114, 234, 48, 10},
    {1049, ControlKind::kRadio, "176400 Hz", vis, 163, 234, 48, 10},
    {1001, ControlKind::kRadio, "96000 Hz", vis, 212, 234, 46, 10},
    {1002, ControlKind::kRadio, "88200 Hz", vis, 16, 246, 48, 10},
    {1003, ControlKind::kRadio, "48000 Hz", vis, 65, 246, 48, 10},
    {1004, ControlKind::kRadio, "44100 Hz", vis, 114, 246, 48, 10},
    {kStatic, ControlKind::kGroupBox, "bit Resolution", vis, 10, 266, 250, 28},
    {IDC_PLAY_BITS_16, ControlKind::kRadioGroupStart, "16 bits", vis, 114, 278, 48, 10},
    {IDC_PLAY_BITS_32, ControlKind::kRadio, "32 bits", vis, 16, 278, 48, 10},
    {IDC_PLAY_BITS_24, ControlKind::kRadio, "24 bits", vis, 65, 278, 48, 10},
    {IDC_PLAY_LEFT, ControlKind::kVerticalSlider, "", hidden, 270, 222, 20, 60},
    {IDC_PLAY_RIGHT, ControlKind::kVerticalSlider, "", hidden, 300, 222, 20, 60},
    {IDC_PLAY_MUTE, ControlKind::kPushCheck, "Mute", hidden, 270, 284, 50, 12},
};

// 328 x 226, shown in the ASIO layout's strip.
constexpr ControlRow kRecord[] = {
    {kStatic, ControlKind::kGroupBox, "Sample Rate", vis, 10, 8, 210, 76},
    {1011, ControlKind::kRadioGroupStart, "32000 Hz", vis, 112, 56, 60, 10},
    {1047, ControlKind::kRadio, "384000 Hz", vis, 18, 20, 60, 10},
    {1048, ControlKind::kRadio, "352800 Hz", vis, 18, 32, 60, 10},
    {1049, ControlKind::kRadio, "192000 Hz", vis, 18, 44, 60, 10},
    {1050, ControlKind::kRadio, "176400 Hz", vis, 18, 56, 60, 10},
    {1007, ControlKind::kRadio, "96000 Hz", vis, 18, 68, 60, 10},
    {1008, ControlKind::kRadio, "88200 Hz", vis, 112, 20, 60, 10},
    {1009, ControlKind::kRadio, "48000 Hz", vis, 112, 32, 60, 10},
    {1010, ControlKind::kRadio, "44100 Hz", vis, 112, 44, 60, 10},
    {kStatic, ControlKind::kGroupBox, "bit Resolution", vis, 10, 88, 210, 28},
    {IDC_REC_BITS_16, ControlKind::kRadioGroupStart, "16 bits", vis, 142, 100, 60, 10},
    {IDC_REC_BITS_32, ControlKind::kRadio, "32 bits", vis, 18, 100, 60, 10},
    {IDC_REC_BITS_24, ControlKind::kRadio, "24 bits", vis, 80, 100, 60, 10},
    {IDC_REC_INPUT_LIST, ControlKind::kDropList, "", hidden, 10, 124, 150, 100},
    {IDC_REC_LEFT, ControlKind::kVerticalSlider, "", hidden, 20, 144, 20, 56},
    {IDC_REC_LEFT_CAPTION, ControlKind::kCentredLabel, "Left", hidden, 14, 202, 32, 8},
    {IDC_REC_RIGHT, ControlKind::kVerticalSlider, "", hidden, 60, 144, 20, 56},
    {IDC_REC_RIGHT_CAPTION, ControlKind::kCentredLabel, "Right", hidden, 54, 202, 32, 8},
    {IDC_REC_MUTE, ControlKind::kPushCheck, "Mute", hidden, 100, 166, 50, 14},
};

// 236 x 157.
constexpr ControlRow kInformation[] = {
    {kStatic, ControlKind::kCentredLabel, "No Device Available", vis, 10, 60, 200, 10},
};

// 225 x 184.
constexpr ControlRow kAsio[] = {
    {kStatic, ControlKind::kLabel, "ASIO Driver State", vis, 10, 8, 120, 8},
    {IDC_ASIO_PAGE_STATE, ControlKind::kFramedLabel, "LOADED", vis, 10, 18, 205, 14},
    {kStatic, ControlKind::kLabel, "USB Audio Device", vis, 10, 38, 120, 8},
    {IDC_ASIO_PAGE_DEVICE, ControlKind::kFramedLabel, "", vis, 10, 48, 205, 14},
    {kStatic, ControlKind::kGroupBox, "Preferred", vis, 10, 70, 120, 52},
    {IDC_ASIO_BITS_32, ControlKind::kRadioGroupStart, "32 bits (PCM/DSD)", vis, 18, 82, 108, 10},
    {IDC_ASIO_BITS_24, ControlKind::kRadio, "24 bits (PCM/DSD)", vis, 18, 94, 108, 10},
    {IDC_ASIO_BITS_16, ControlKind::kRadio, "16 bits (PCM)", vis, 18, 106, 108, 10},
    {kStatic, ControlKind::kLabel, "Buffer Size", vis, 140, 74, 75, 8},
    {IDC_ASIO_BUFFER_LIST, ControlKind::kDropList, "", vis, 140, 86, 50, 120},
    {kStatic, ControlKind::kLabel, "ms", vis, 194, 88, 21, 8},
    {IDC_ASIO_RESET, ControlKind::kButton, "Reset", hidden, 140, 106, 75, 14},
    {IDC_ASIO_PAGE_STREAM, ControlKind::kCentredLabel, "", hidden, 10, 130, 205, 8},
    {IDC_ASIO_PAGE_FORMAT, ControlKind::kCentredLabel, "", hidden, 10, 142, 205, 8},
    {1034, ControlKind::kRadioGroupStart, "96000 Hz", hidden, 10, 162, 40, 10},
    {1035, ControlKind::kRadio, "88200 Hz", hidden, 52, 162, 40, 10},
    {1036, ControlKind::kRadio, "48000 Hz", hidden, 94, 162, 40, 10},
    {1037, ControlKind::kRadio, "44100 Hz", hidden, 136, 162, 40, 10},
    {1038, ControlKind::kRadio, "32000 Hz", hidden, 178, 162, 40, 10},
};

// 225 x 126.
constexpr ControlRow kRemote[] = {
    {kStatic, ControlKind::kLabel, "Network Adapter", vis, 10, 8, 150, 8},
    {IDC_RMT_ADAPTER, ControlKind::kDropList, "", vis, 10, 18, 150, 80},
    {IDC_RMT_REFRESH, ControlKind::kButton, "Refresh", vis, 165, 17, 50, 14},
    {kStatic, ControlKind::kLabel, "Local IP Address", vis, 10, 40, 100, 8},
    {IDC_RMT_LOCAL_ADDRESS, ControlKind::kIpAddress, "", vis, 10, 50, 100, 13},
    {kStatic, ControlKind::kLabel, "UDP Service Port", vis, 120, 40, 95, 8},
    {IDC_RMT_PORT, ControlKind::kEdit, "", vis, 120, 50, 50, 13},
    {IDC_RMT_ACTIVATE, ControlKind::kButton, "Activate", vis, 10, 72, 95, 14},
    {IDC_RMT_NOTIFY, ControlKind::kButton, "Notify Remote Controller", vis, 110, 72, 105, 14},
    {kStatic, ControlKind::kLabel, "Remote IP Address", vis, 10, 96, 100, 8},
    {IDC_RMT_REMOTE_ADDRESS, ControlKind::kIpAddress, "", vis, 10, 106, 100, 13},
};

// 222 x 96.
constexpr ControlRow kNetworkSetting[] = {
    {kStatic, ControlKind::kLabel, "Network Adapter", vis, 7, 7, 150, 8},
    {IDC_NIC_ADAPTER, ControlKind::kDropList, "", vis, 7, 17, 152, 80},
    {IDC_NIC_REFRESH, ControlKind::kButton, "Refresh", vis, 165, 16, 50, 14},
    {kStatic, ControlKind::kLabel, "Local IP Address", vis, 7, 38, 100, 8},
    {IDC_NIC_LOCAL_ADDRESS, ControlKind::kIpAddress, "", vis, 7, 48, 100, 13},
    {kStatic, ControlKind::kLabel, "UDP Service Port", vis, 115, 38, 100, 8},
    {IDC_NIC_PORT, ControlKind::kReadOnlyEdit, "", vis, 115, 48, 50, 13},
    {IDC_NIC_NOTIFY, ControlKind::kButton, "Notify Remote Controller", hidden, 7, 75, 105, 14},
    {IDOK, ControlKind::kDefaultButton, "OK", vis, 165, 75, 50, 14},
};

}  // namespace

const DialogTable& MainDialogTable() {
  static const DialogTable table{102, DialogKind::kMain, "", 342, 273, kMain};
  return table;
}
const DialogTable& PlaybackPageTable() {
  static const DialogTable table{107, DialogKind::kPage, "", 334, 301, kPlayback};
  return table;
}
const DialogTable& RecordPageTable() {
  static const DialogTable table{108, DialogKind::kPage, "", 328, 226, kRecord};
  return table;
}
const DialogTable& InformationPageTable() {
  static const DialogTable table{109, DialogKind::kPage, "", 236, 157, kInformation};
  return table;
}
const DialogTable& RemotePageTable() {
  static const DialogTable table{110, DialogKind::kPage, "", 225, 126, kRemote};
  return table;
}
const DialogTable& NetworkSettingTable() {
  static const DialogTable table{133, DialogKind::kPopup, "Network Setting (Remote Control)", 222, 96,
                                 kNetworkSetting};
  return table;
}
const DialogTable& AsioPageTable() {
  static const DialogTable table{111, DialogKind::kPage, "", 225, 184, kAsio};
  return table;
}

}  // namespace orvi::panel
