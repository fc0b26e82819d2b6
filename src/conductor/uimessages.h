// The messages the session controller sends to the main window: their ids, the records some of
// them carry, and who owns each argument.
//
// Argument kinds:
// - none: 0.
// - heap record: allocated by the sender for this one message; it belongs to the receiver, which
//   deletes it after handling (FreeUiMessageArgument does it by id).
// - stream reference: a webrtc::MediaStreamInterface* carrying one reference for the receiver.
// - lent track: a webrtc::VideoTrackInterface* (or null) valid only during the call; such
//   messages are always sent, never posted.
// - controller pointer: points into the controller's own data while it lives; read, never freed.
#pragma once

#include <cstdint>

enum UiMessage {
  UI_MESSAGE_ROBOT_REPORT = 11,            // heap RobotCommand, posted
  UI_MESSAGE_SHOW_LOGIN = 21,              // none, posted
  UI_MESSAGE_SHOW_ROBOT_LIST = 22,         // none, posted
  UI_MESSAGE_SHOW_SESSION = 23,            // none, sent
  UI_MESSAGE_USER_LIST_CHANGED = 24,       // none, posted
  UI_MESSAGE_REMOTE_STREAM_ADDED = 31,     // stream reference, posted
  UI_MESSAGE_REMOTE_STREAM_REMOVED = 32,   // stream reference, posted
  UI_MESSAGE_START_LOCAL_RENDERER = 33,    // lent track, sent
  UI_MESSAGE_STOP_LOCAL_RENDERER = 34,     // lent track or null, sent
  UI_MESSAGE_START_REMOTE_RENDERER = 35,   // never issued by the controller
  UI_MESSAGE_STOP_REMOTE_RENDERER = 36,    // null, sent
  UI_MESSAGE_START_EXPLORE_RENDERER = 37,  // never issued by the controller
  UI_MESSAGE_STOP_EXPLORE_RENDERER = 38,   // null, sent
  UI_MESSAGE_RELAYOUT = 39,                // none, posted (by the video stream element)
  UI_MESSAGE_CLOSE = 40,                   // none, posted
  UI_MESSAGE_STATUS = 41,                  // heap StatusReport, posted
  UI_MESSAGE_STOP_HAND_RENDERER = 44,      // null, sent
  UI_MESSAGE_ROBOT_POWER = 46,             // heap PowerReport, posted
  UI_MESSAGE_CAMERA_COUNT = 47,            // controller pointer to a std::atomic<int>, posted
  UI_MESSAGE_SIGNED_IN = 50,               // none, posted
  UI_MESSAGE_NO_LOCAL_CAMERA = 58,         // none, posted
  UI_MESSAGE_UPDATE_AVAILABLE = 59,        // heap UpdateContext (a copy of the offer), posted
  UI_MESSAGE_UPDATE_RESULT = 60,           // heap int: the reported error id, posted
  UI_MESSAGE_SESSION_STARTED = 61,         // heap int: the robot's user id, posted
  UI_MESSAGE_KNOCK_ANSWER = 62,            // heap int: the knock answer's "accept", posted
  UI_MESSAGE_VOICE_LOCATE = 63,            // heap int: 1 on, 0 off, posted
};

struct StatusReport {
  int code = 0;
  int level = 0;  // 0 error, 1 warning, 3 progress
};

struct PowerReport {
  int charging = 0;  // 1 charging
  int percent = 0;
};

// True for the ids whose argument is a heap record or a stream reference, i.e. something the
// receiver must free or release.
bool UiMessageOwnsArgument(int id);

// Frees a message's argument by its id: deletes heap records, releases stream references, leaves
// lent tracks and controller pointers alone. For a receiver after handling, and for a link that
// drops a message it will never deliver.
void FreeUiMessageArgument(int id, intptr_t data);
