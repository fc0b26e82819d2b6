// The status-code space shared by the server link, the session controller and the windows, with
// the user text of every named code. A report is a code with a level; the windows show level 0 as
// an error and any other level as a status line.
#pragma once

#include <string>

enum StatusLevel {
  STATUS_LEVEL_ERROR = 0,
  STATUS_LEVEL_WARNING = 1,
  STATUS_LEVEL_PROGRESS = 3,
};

// Ranges: 0-255 central-server results (also a received packet's prompt field), 256-511 local
// network and server link, 512-767 robot devices, 768-1023 local media devices, 1024-1279
// navigation and data channel. 0 and the last code of each other range mean the area works.
enum StatusCode {
  STATUS_OK = 0,
  STATUS_FATAL = 1,
  STATUS_BAD_REQUEST = 18,
  STATUS_BAD_REQUEST_DATA = 19,
  STATUS_SERVICE_PAUSED = 20,
  STATUS_CLIENT_TOO_OLD = 21,
  STATUS_NO_SUCH_ACCOUNT = 22,
  STATUS_WRONG_PASSWORD = 23,
  STATUS_ALREADY_LOGGED_IN = 24,
  STATUS_NO_SUCH_ZONE = 25,
  STATUS_RELOGIN_FAILED = 26,
  STATUS_ACCOUNT_EXPIRED = 27,
  STATUS_ACCOUNT_DISABLED = 28,
  STATUS_NEW_VERSION = 130,
  STATUS_ROBOT_OFFLINE = 145,
  STATUS_PEER_WORKING = 146,
  STATUS_PEER_BUSY = 147,
  STATUS_NO_PERMISSION = 148,
  STATUS_ROBOT_MAINTENANCE = 149,
  STATUS_ROBOT_CAMERA_FAULT = 150,
  STATUS_ROBOT_DRIVE_FAULT = 151,
  STATUS_ROBOT_CHARGING = 152,
  STATUS_ROBOT_BATTERY_LOW = 153,
  STATUS_NET_INIT = 256,
  STATUS_NET_DEVICE_DOWN = 257,
  STATUS_NET_SETTINGS = 258,
  STATUS_NET_BANDWIDTH = 259,
  STATUS_NET_INTERRUPTED = 263,
  STATUS_NET_CONNECT_FAILED = 264,
  STATUS_NET_FORMAT_ERROR = 265,
  STATUS_NET_DECRYPT_ERROR = 266,
  STATUS_NET_RESOLVE_ERROR = 267,
  STATUS_NET_SOCKET_ERROR = 268,
  STATUS_NAV_REFUSED = 269,
  STATUS_ZS_CONNECTING = 270,
  STATUS_RS_CONNECTING = 271,
  STATUS_ZS_CLOSED = 272,
  STATUS_LOCAL_INFO_ERROR = 273,
  STATUS_NET_OK = 511,
  STATUS_DEVICE_INIT = 512,
  STATUS_DEVICE_OPEN_FAILED = 513,
  STATUS_DEVICE_READ_FAILED = 514,
  STATUS_DEVICE_WRITE_FAILED = 515,
  STATUS_DEVICE_CONTROL_FAILED = 516,
  STATUS_DRIVE_INIT_ERROR = 517,
  STATUS_DRIVE_FAULT = 518,
  STATUS_DEVICE_OK = 767,
  STATUS_MEDIA_INIT = 768,
  STATUS_LOCAL_CAMERA_FAILED = 769,
  STATUS_EXPLORE_CAMERA_FAILED = 770,
  STATUS_HAND_CAMERA_FAILED = 771,
  STATUS_LOCAL_AUDIO_FAILED = 772,
  STATUS_LOCAL_DEVICE_FAILED = 773,
  STATUS_LOCAL_MEDIA_FAILED = 774,
  STATUS_MEDIA_OK = 1023,
  STATUS_NAV_WAITING = 1024,
  STATUS_NAV_START = 1025,
  STATUS_NO_REMOTE_VIDEO = 1026,
  STATUS_DATA_CHANNEL_INIT = 1027,
  STATUS_DATA_INTERRUPTED = 1028,
  STATUS_DATA_OK = 1279,
};

// Sets `out` to the code's user text (UTF-16), or to an empty text for a code without one, and
// returns the text's length in UTF-16 units (0 for an unknown code).
int StatusText(int code, std::u16string* out);
// The code's user text in UTF-8, empty for a code without one.
std::string StatusTextUtf8(int code);
