// The robot protocol's records: a drive or device command (also the robot's trace and notify
// reports), the name tables that turn its numbers into the JSON texts of the protocol, and the
// explore camera's calibration as the robot sends it.
#pragma once

#include <cstdint>

// kind: a RobotDevice (0 vehicle: a drive command); action: a DriveAction for the vehicle, else a
// MediaAction. Zeroed when default-constructed.
struct RobotCommand {
  uint8_t kind = 0;
  uint8_t action = 0;
  uint16_t value1 = 0;  // speed, angle, energy or obstruction, by message
  uint16_t value2 = 0;  // distance or parameter, by message

  bool operator==(const RobotCommand&) const = default;
};

enum RobotDevice {
  DEVICE_VEHICLE = 0,
  DEVICE_MAINCAPS = 1,
  DEVICE_EXPLORECAPS = 2,
  DEVICE_HANDCAPS = 3,
  DEVICE_SPEAKER = 4,
  DEVICE_MICROPHONE = 5,
  DEVICE_MONITOR = 6,
  DEVICE_WIRECHARGER = 7,
  DEVICE_BATTARY = 8,
};

enum DriveAction {
  DRIVE_STOP = 0,
  DRIVE_LEFT = 1,
  DRIVE_RIGHT = 2,
  DRIVE_AHEAD = 3,
  DRIVE_BACKWARD = 4,
  DRIVE_GEARUP = 5,
  DRIVE_GEARDOWN = 6,
  DRIVE_MOVELEFT = 7,
  DRIVE_MOVERIGHT = 8,
};

enum MediaAction {
  MEDIA_CLOSE = 0,
  MEDIA_OPEN = 1,
  MEDIA_RING = 2,
  MEDIA_INCREASE = 3,
  MEDIA_DECREASE = 4,
  MEDIA_JOIN = 5,
  MEDIA_SEPARATE = 6,
  MEDIA_ACTIVE = 7,
};

// A name that is not in its table.
constexpr uint8_t kUnknownName = 255;

extern const char* const kRobotDeviceNames[9];
extern const char* const kDriveActionNames[9];
extern const char* const kMediaActionNames[8];
// Peer message types; index 0 is never matched.
extern const char* const kPeerMessageTypes[15];

enum PeerMessageType {
  PEER_OFFER = 1,
  PEER_ANSWER = 2,
  PEER_UPDATE_DESCRIPTION = 3,
  PEER_ANSWER_DESCRIPTION = 4,
  PEER_CANDIDATE = 5,
  PEER_DRIVE = 6,
  PEER_TRACE = 7,
  PEER_MEDIA = 8,
  PEER_NOTIFY = 9,
  PEER_EXIT = 10,
  PEER_PING = 11,
  PEER_REMOTE_REMOVE_STREAM = 12,
  PEER_REMOTE_ADD_STREAM = 13,
  PEER_VOICE_LOCATE = 14,
};

// The index of the first entry equal to `text` (exact, case-sensitive); -1 for a null or empty
// text, a missing table or no equal entry.
int lookup_name(const char* text, const char* const* table, int count);

// The explore camera's calibration ("distconvert" of the robot's explore-camera join report).
struct DistanceParams {
  int version = 0;
  double maxdistance = 0;  // kept at single precision
  int width = 0;
  int height = 0;
  double corrector_plate[4] = {};
  double intrinsic[4] = {};   // fx, fy, cx, cy
  double distortion[4] = {};  // k1, k2, p1, p2
  double matrix[9] = {};      // row by row
  double translation[3] = {};
};

// Explore-view click geometry: one process-wide calibration, loaded from a DistanceParams by the
// main window when the robot's explore camera joins and used on the user-interface thread. A
// calibration that cannot be used (wrong version, sizes or range, numbers that are not finite, a
// camera or floor matrix that cannot be inverted) is refused as a whole and leaves nothing loaded.
bool load_distance_params(const DistanceParams* params);
// Loads only for the explore camera (kind 2) and a record.
bool load_explore_distance_params(int kind, const DistanceParams* params);
void unload_distance_params();
// The floor distance (the calibration's units / 10) and turning angle (degrees) of an image pixel;
// false while nothing is loaded or when the pixel has no point on the floor.
bool pixel_to_distance_angle(double x, double y, double* distance, double* angle);
// A click at (x, y) of a view showing the explore image at its calibrated size or at half of it:
// the angle to turn and the distance to drive (0 for a click in the bottom 30 rows).
bool click_to_move(int x, int y, int shown_width, int shown_height, int16_t* angle,
                   int16_t* distance);
