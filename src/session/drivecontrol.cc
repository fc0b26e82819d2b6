/*
 * Gives log names to drive, device and action numbers and implements DriveControl, the gate
 * between the operator's keys and clicks and the robot command sink. Key presses and element
 * clicks either call scene operations or go through SendDriveCommand and SendMediaCommand, which
 * check the session's state before handing a RobotCommand to the sink. That state is the drive
 * lock (set by EnableDrivePanel), the movement the robot last reported, and the latch time stamp.
 * Each sent drive command restarts the latch, and both senders check it. StartSession and
 * EndSession reset that state between sessions.
 */
#include "src/session/drivecontrol.h"

#include "platform/ui/types.h"
#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"
#include "src/session/volumebar.h"

namespace {

// One table read three ways: drive types 0-8, device kinds 9-15, media actions 16-22.
const char* const kDriveLogNames[] = {
    "drive stop",
    "drive left",
    "drive right",
    "drive ahead",
    "drive backward",
    "drive dear up",
    "drive gear down",
    "drive move left as will",
    "drive move right as will",
    "",
    "main camera",
    "explore camera",
    "hand camera",
    "speaker",
    "microphone",
    "monitor",
    "close",
    "open",
    "ring",
    "increase",
    "descrease",
    "join",
    "separate",
};
// Device kind k is read at index 9 + k, so kind 3 prints "hand camera" from index 12.
constexpr int kKindBase = 9;
// Media action a is read at index 16 + a, so action 2 prints "ring" from index 18 and action 6
// prints "separate" from index 22, the table's last entry.
constexpr int kActionBase = 16;
constexpr const char* kUnknown = "unknown";


}  // namespace

// The bounds keep every index inside the table: negative numbers, or numbers above
// DRIVE_MOVERIGHT, print "unknown" and are never used as an index.
const char* DriveLogName(int drive_type) {
  return drive_type >= 0 && drive_type <= DRIVE_MOVERIGHT ? kDriveLogNames[drive_type] : kUnknown;
}

const char* DeviceLogName(int kind) {
  return kind >= 0 && kind <= DEVICE_MONITOR ? kDriveLogNames[kKindBase + kind] : kUnknown;
}

const char* ActionLogName(int action) {
  return action >= 0 && action <= MEDIA_SEPARATE ? kDriveLogNames[kActionBase + action] : kUnknown;
}

DriveControl::DriveControl(DriveScene* scene, RobotCommandSink* sink)
    : scene_(scene), sink_(sink) {}

// The robot counts as standing again, so a stop or a gear change is refused until the robot
// reports a movement.
void DriveControl::StartSession() {
  in_session_ = true;
  robot_drive_state_ = DRIVE_STOP;
  drive_lock_ = false;
  hand_state_ = 0;
}

// Clearing latch_set_ makes LatchRunning false at once, so no latch carries over into the next
// session.
void DriveControl::EndSession() {
  in_session_ = false;
  latch_set_ = false;
  hand_state_ = 0;
}

// The latch runs for kLatchMs after the last sent drive command; for a send at 5000 ms it is still
// running at 5999 and has ended at 6000.
bool DriveControl::LatchRunning() const {
  return latch_set_ && rtc::TimeMillis() - latch_start_ms_ < kLatchMs;
}

// The checks run in order, and each applies only while the command is still allowed. With the
// drive lock set, only a stop passes, and only while the robot reports a movement. For example, if
// the robot reports DRIVE_AHEAD and the latch is running, a second ahead is refused but a left is
// sent and restarts the latch.
bool DriveControl::SendDriveCommand(int type, int value1, int value2) {
  bool pass = sink_ != nullptr;
  if (pass && drive_lock_) pass = type == DRIVE_STOP && robot_drive_state_ != DRIVE_STOP;
  if (pass && (type < 0 || type > DRIVE_MOVERIGHT)) pass = false;
  // A stop or a gear change only means something while the robot reports that it moves.
  if (pass && robot_drive_state_ == DRIVE_STOP &&
      (type == DRIVE_STOP || type == DRIVE_GEARUP || type == DRIVE_GEARDOWN))
    pass = false;
  // The robot's current movement is not repeated within the latch.
  if (pass && LatchRunning() && type == robot_drive_state_) pass = false;
  if (!pass) {
    LOG(LS_INFO) << " discard pilot commond " << type;
    return false;
  }
  LOG(LS_INFO) << " Drive Robot Send Command:" << type;
  RobotCommand command;
  command.kind = DEVICE_VEHICLE;
  command.action = static_cast<uint8_t>(type);
  command.value1 = static_cast<uint16_t>(value1);
  command.value2 = static_cast<uint16_t>(value2);
  sink_->SendRobotCommand(command);
  // The buttons show the command just sent, not the state the robot reports, and the latch
  // restarts with every sent command.
  UpdateDriveButtons(type);
  latch_set_ = true;
  latch_start_ms_ = rtc::TimeMillis();
  LOG(LS_INFO) << "Pilot Control Vehicle " << DriveLogName(type);
  return true;
}

// A device command within one second of a sent drive command is refused. Its value goes into
// value2, and value1 is not set here.
bool DriveControl::SendMediaCommand(int kind, int action, int value) {
  if (!sink_) return false;
  // Device commands wait for the second after a drive command to pass.
  if (kind < 0 || kind > DEVICE_BATTARY || action < 0 || action > MEDIA_ACTIVE || LatchRunning()) {
    LOG(LS_INFO) << " discard media control commond " << kind;
    return false;
  }
  RobotCommand command;
  command.kind = static_cast<uint8_t>(kind);
  command.action = static_cast<uint8_t>(action);
  command.value2 = static_cast<uint16_t>(value);
  sink_->SendRobotCommand(command);
  LOG(LS_INFO) << "Pilot Control Media " << DeviceLogName(kind) << " for " << ActionLogName(action);
  return true;
}

// The lock follows the panel: enabling clears it even when the panel was already enabled, and
// disabling sets it.
void DriveControl::EnableDrivePanel(bool enable, bool keep_stop) {
  if (!scene_->HasDrivePanel()) return;
  if (enable) {
    if (!scene_->IsDrivePanelEnabled()) scene_->SetDrivePanelEnabled(true);
    drive_lock_ = false;
    return;
  }
  if (scene_->IsDrivePanelEnabled()) scene_->SetDrivePanelEnabled(false);
  drive_lock_ = true;
  // The operator can still stop the robot.
  if (keep_stop) scene_->EnableStopButton();
}

// Nothing changes while the lock is set. A stop or a gear change matches none of the three
// buttons, so all three become unchecked.
void DriveControl::UpdateDriveButtons(int type) {
  if (drive_lock_) return;
  const struct {
    int id;
    int type;
  } kButtons[] = {{ELEM_DRIVE_AHEAD, DRIVE_AHEAD},
                  {ELEM_DRIVE_LEFT, DRIVE_LEFT},
                  {ELEM_DRIVE_RIGHT, DRIVE_RIGHT}};
  for (const auto& button : kButtons) {
    bool checked = type == button.type;
    if (scene_->IsButtonChecked(button.id) != checked) scene_->SetButtonChecked(button.id, checked);
  }
}

// Escape and Q close the window even outside a session; every other key needs one. A drive key
// returns true even when SendDriveCommand refuses the command, so the key still counts as handled.
bool DriveControl::OnKeyDown(uint32_t key) {
  if (key == ui::VK_ESCAPE || key == 'Q') {
    scene_->PostClose();
    return true;
  }
  if (!in_session_) return false;
  LOG(LS_INFO) << "key down " << key;
  switch (key) {
    case ui::VK_SPACE:
    case ui::VK_DOWN:
      SendDriveCommand(DRIVE_STOP, 0, 0);
      return true;
    case ui::VK_LEFT:
      SendDriveCommand(DRIVE_LEFT, 0, 0);
      return true;
    case ui::VK_UP:
      SendDriveCommand(DRIVE_AHEAD, 0, 0);
      return true;
    case ui::VK_RIGHT:
      SendDriveCommand(DRIVE_RIGHT, 0, 0);
      return true;
    case 'A':
      SendDriveCommand(DRIVE_GEARUP, 0, 0);
      return true;
    case 'D':
      SendDriveCommand(DRIVE_GEARDOWN, 0, 0);
      return true;
    case '5':
    case '6':
      // The digit key is passed on as the number 5 or 6.
      if (sink_) sink_->OnFunctionKey(static_cast<int>(key - '0'));
      return true;
    case 'F':
      scene_->ToggleStats();
      return true;
    case 'S':
      scene_->SetFullScreen(!scene_->IsFullScreen());
      return true;
    default:
      return false;
  }
}

// The volume bar sees each click first; a click it takes goes no further. Any id not listed below
// clears the status text.
void DriveControl::OnElementClick(int id) {
  if (volume_bar_ && volume_bar_->OnElementClick(id)) return;
  switch (id) {
    case ELEM_DRIVE_AHEAD:
      SendDriveCommand(DRIVE_AHEAD, 0, 0);
      break;
    case ELEM_DRIVE_LEFT:
      SendDriveCommand(DRIVE_LEFT, 0, 0);
      break;
    case ELEM_DRIVE_RIGHT:
      SendDriveCommand(DRIVE_RIGHT, 0, 0);
      break;
    case ELEM_DRIVE_STOP:
    case ELEM_REMOTE_STREAM:
      // A click on the robot's main video stops it.
      SendDriveCommand(DRIVE_STOP, 0, 0);
      break;
    case ELEM_HANGUP:
      scene_->HangUp();
      break;
    case ELEM_LOCAL_STREAM:
      scene_->SwapStreams();
      scene_->ReLayout();
      break;
    case ELEM_LOCAL_EMPTY:
      if (scene_->HasElement(ELEM_LOCAL_STREAM) && !scene_->LocalVideoHasTrack()) {
        scene_->SwapStreams();
        scene_->ReLayout();
      }
      break;
    case ELEM_SWITCH_CAMERA:
      if (sink_ && scene_->CameraCount() > 1) sink_->SwitchCamera();
      break;
    case ELEM_EXPLORE_STREAM:
      // The explore pointer takes this click with its point.
      break;
    case ELEM_LOCAL_TOGGLE:
      if (scene_->IsLocalPanelShown())
        scene_->StartLocalHide();
      else
        scene_->ShowLocalPanel();
      break;
    case ELEM_VOICE_LOCATE:
      voice_locate_on_ = !voice_locate_on_;
      // The flag is flipped before the picture and the sink are told, so both get the new state;
      // the picture changes even when there is no sink.
      scene_->SetButtonImages(ELEM_VOICE_LOCATE,
                              voice_locate_on_ ? "IMAGE_CONTROL_ROBOT_VOL_LOCATE"
                                               : "IMAGE_CONTROL_ROBOT_VOL_LOCATE_CLOSE",
                              1, 2, 3, 4);
      if (sink_) sink_->SetVoiceLocate(voice_locate_on_);
      break;
    // A hand state of 1 (joined) sends open, 2 (open) sends close, and 0 sends nothing.
    case ELEM_HAND_TOGGLE:
      // The window changes only when the robot reports the camera's new state.
      if (sink_ && in_session_ && hand_state_ != 0)
        SendMediaCommand(DEVICE_HANDCAPS, hand_state_ == 1 ? MEDIA_OPEN : MEDIA_CLOSE, 0);
      break;
    case ELEM_EXPLORE_TOGGLE:
      if (!scene_->IsExplorePanelShown()) {
        // The panel is shown when the robot reports the camera open.
        SendMediaCommand(DEVICE_EXPLORECAPS, MEDIA_OPEN, 0);
      } else {
        // The panel hides whether or not the latch lets the command through.
        SendMediaCommand(DEVICE_EXPLORECAPS, MEDIA_CLOSE, 0);
        scene_->StartExploreHide();
      }
      break;
    case ELEM_STATUS_TEXT:
      break;
    case ELEM_FULLSCREEN:
      // From the real state, which the S key and the window's deactivation change too; the
      // scene gives the button the picture of the state it is in.
      if (scene_->HasElement(ELEM_FULLSCREEN)) scene_->SetFullScreen(!scene_->IsFullScreen());
      break;
    case ELEM_CLOSE_BOX:
      scene_->PostClose();
      break;
    case ELEM_MIN_BOX:
      scene_->PostMinimise();
      break;
    default:
      scene_->SetStatusText(std::string());
      break;
  }
}
