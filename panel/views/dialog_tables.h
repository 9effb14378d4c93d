#pragma once
// The panel's dialogs as control tables: the main dialog (102), the Playback
// (107), Record (108), Information (109), remote-control (110) and ASIO (111)
// pages, and the network settings dialog (133). Ids are the
// ones the handlers and the tests use.
#include "panel/framework/dialog_template.h"

namespace orvi::panel {

// Main dialog.
enum MainControl : int {
  IDC_TAB_PLAYBACK = 1000,
  IDC_TAB_ASIO = 1001,
  IDC_VOLUME_UP = 1051,
  IDC_VOLUME_DOWN = 1052,
  IDC_PLAYBACK_BUTTON = 1053,
  IDC_ASIO_BUTTON = 1054,
  IDC_PLAY_BITS = 1055,
  IDC_PLAY_RATE = 1056,
  IDC_STREAM_LABEL = 1057,
  IDC_ASIO_STREAM_LABEL = 1058,
  IDC_ASIO_STATE = 1059,
  IDC_ASIO_PREFERRED = 1060,
  IDC_ASIO_BUFFER = 1061,
  IDC_ASIO_FORMAT = 1062,
  IDC_PLAY_BITS_CAPTION = 1063,
  IDC_PLAY_RATE_CAPTION = 1064,
  IDC_ASIO_STATE_CAPTION = 1065,
  IDC_ASIO_PREFERRED_CAPTION = 1066,
  IDC_ASIO_BUFFER_CAPTION = 1067,
  IDC_ASIO_FORMAT_CAPTION = 1068,
  IDC_RULE_PLAYBACK = 1069,
  IDC_RULE_ASIO = 1070,
  IDC_REMOTE_GROUP = 1078,
  IDC_LOCAL_ADDRESS = 1079,
  IDC_REMOTE_ADDRESS = 1080,
  IDC_NETWORK_SETTING = 1081,
  IDC_NETWORK_SERVER = 1082,
  IDC_LOCAL_ADDRESS_CAPTION = 1089,
  IDC_REMOTE_ADDRESS_CAPTION = 1090,
};

// ASIO page.
enum AsioControl : int {
  IDC_ASIO_PAGE_STATE = 1032,
  IDC_ASIO_PAGE_DEVICE = 1033,
  IDC_ASIO_RATE_96000 = 1034,  // 1034..1038: rate buttons without a function
  IDC_ASIO_RATE_32000 = 1038,
  IDC_ASIO_BITS_32 = 1039,
  IDC_ASIO_PAGE_FORMAT = 1040,
  IDC_ASIO_BITS_24 = 1041,
  IDC_ASIO_BITS_16 = 1042,
  IDC_ASIO_BUFFER_LIST = 1045,
  IDC_ASIO_PAGE_STREAM = 1048,
  IDC_ASIO_RESET = 1049,
};

// Playback page.
enum PlayControl : int {
  IDC_PLAY_FORMAT_LIST = 1045,
  IDC_PLAY_STREAM = 1050,
  IDC_PLAY_LEFT = 1021,
  IDC_PLAY_RIGHT = 1022,
  IDC_PLAY_MUTE = 1024,
  IDC_PLAY_BITS_32 = 1006,
  IDC_PLAY_BITS_24 = 1007,
  IDC_PLAY_BITS_16 = 1008,
};
// Rate buttons in the rate masks' bit order (384000 first).
inline constexpr int kPlayRateButtons[9] = {1046, 1047, 1048, 1049, 1001, 1002, 1003, 1004, 1005};

// Record page.
enum RecordControl : int {
  IDC_REC_BITS_32 = 1012,
  IDC_REC_BITS_24 = 1013,
  IDC_REC_BITS_16 = 1014,
  IDC_REC_INPUT_LIST = 1025,
  IDC_REC_LEFT = 1026,
  IDC_REC_RIGHT = 1027,
  IDC_REC_MUTE = 1028,
  IDC_REC_LEFT_CAPTION = 1029,
  IDC_REC_RIGHT_CAPTION = 1030,
};
inline constexpr int kRecordRateButtons[9] = {1047, 1048, 1049, 1050, 1007, 1008, 1009, 1010, 1011};

// Remote-control page.
enum RemoteControl : int {
  IDC_RMT_PORT = 1013,
  IDC_RMT_ACTIVATE = 1014,
  IDC_RMT_LOCAL_ADDRESS = 1017,
  IDC_RMT_NOTIFY = 1018,
  IDC_RMT_REFRESH = 1019,
  IDC_RMT_ADAPTER = 1020,
  IDC_RMT_REMOTE_ADDRESS = 1021,
};

// Network settings dialog.
enum NetworkSettingControl : int {
  IDC_NIC_LOCAL_ADDRESS = 1083,
  IDC_NIC_PORT = 1084,
  IDC_NIC_ADAPTER = 1085,
  IDC_NIC_REFRESH = 1086,
  IDC_NIC_NOTIFY = 1087,
};

const ui::DialogTable& MainDialogTable();
const ui::DialogTable& PlaybackPageTable();
const ui::DialogTable& RecordPageTable();
const ui::DialogTable& InformationPageTable();
const ui::DialogTable& AsioPageTable();
const ui::DialogTable& RemotePageTable();
const ui::DialogTable& NetworkSettingTable();

}  // namespace orvi::panel
