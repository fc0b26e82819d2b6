// The session's command gate for driving the robot and switching its devices: the drive lock,
// the rule that a stop or gear change needs a moving robot, the one-second latch after each drive
// command, the session keys and the clicks on the drive and device buttons.
// Runs on the user-interface thread; the session scene owns one and forwards its events to it:
// key presses to OnKeyDown, element clicks to OnElementClick (and those on the explore video, with
// their point, to ExplorePointer), session start and end to StartSession and EndSession. The latch
// runs on rtc::TimeMillis, so the window keeps no timer for it.
#pragma once

#include <cstdint>
#include <string>

#include "src/conductor/robotcommand.h"
#include "src/session/element_ids.h"

// Where commands leave the window: the session controller registered with the main window.
class RobotCommandSink {
 public:
  virtual ~RobotCommandSink() = default;
  // The controller copies the record.
  virtual void SendRobotCommand(const RobotCommand& command) = 0;
  virtual void OnFunctionKey(int code) = 0;
  virtual void SwitchCamera() = 0;
  // Tells the controller to switch the robot's voice locating on or off.
  virtual void SetVoiceLocate(bool on) = 0;
};

// The parts of the main window and its scene that the drive controls change.
class DriveScene {
 public:
  virtual ~DriveScene() = default;
  // The drive panel (element 1100) and its buttons.
  virtual bool HasDrivePanel() const = 0;
  virtual bool IsDrivePanelEnabled() const = 0;
  // Enables or disables the panel with all its buttons.
  virtual void SetDrivePanelEnabled(bool enabled) = 0;
  // Enables the stop button (1104) alone.
  virtual void EnableStopButton() = 0;
  // The checked state of a drive button (1101 to 1103); false for a missing button.
  virtual bool IsButtonChecked(int id) const = 0;
  virtual void SetButtonChecked(int id, bool checked) = 0;
  virtual void SetStatusText(const std::string& text) = 0;

  virtual bool HasElement(int id) const = 0;
  virtual void SetElementEnabled(int id, bool enabled) = 0;
  // A button's images: the skin image `image` in the given states for normal, hover, pressed and
  // disabled.
  virtual void SetButtonImages(int id, const std::string& image, int normal, int hover, int pressed,
                               int disabled) = 0;
  virtual void ReLayout() = 0;

  // Window operations reached from the session keys and buttons.
  virtual void PostClose() = 0;
  virtual void ToggleStats() = 0;
  virtual bool IsFullScreen() const = 0;
  virtual void SetFullScreen(bool on) = 0;
  // The explore panel's shown flag and its hide animation (clears the flag, starts the
  // animation and locks the scene's input).
  virtual bool IsExplorePanelShown() const = 0;
  virtual void StartExploreHide() = 0;
  // The same for the local panel; showing it also sets its flag.
  virtual bool IsLocalPanelShown() const = 0;
  virtual void ShowLocalPanel() = 0;
  virtual void StartLocalHide() = 0;
  virtual void PostMinimise() = 0;
  virtual void HangUp() = 0;
  // Swaps the robot's main video and the operator's own video.
  virtual void SwapStreams() = 0;
  // The operator's video element (1002) shows a track.
  virtual bool LocalVideoHasTrack() const = 0;
  virtual int CameraCount() const = 0;

  // The volume bar and its closing timer.
  virtual void ShowVolumeBar(bool show) = 0;
  virtual void StartVolumeBarTimer() = 0;
  virtual void StopVolumeBarTimer() = 0;
};

class VolumeBar;

// Log texts of drive types (0 to 8), device kinds (0 to 6) and media actions (0 to 6); numbers
// without a text of their own print "unknown".
const char* DriveLogName(int drive_type);
const char* DeviceLogName(int kind);
const char* ActionLogName(int action);

class DriveControl {
 public:
  static constexpr int64_t kLatchMs = 1000;

  DriveControl(DriveScene* scene, RobotCommandSink* sink);

  // The controller registered with the window, set at each session's start; null while none is.
  void SetSink(RobotCommandSink* sink) { sink_ = sink; }
  RobotCommandSink* sink() const { return sink_; }

  // Session start and end: the robot counts as standing, no lock, no latch, no hand camera.
  void StartSession();
  void EndSession();
  bool in_session() const { return in_session_; }

  // A drive command (a DriveAction with its values); true when it was handed to the controller.
  bool SendDriveCommand(int type, int value1, int value2);
  // A device command (a RobotDevice and a MediaAction); true when it was handed over.
  bool SendMediaCommand(int kind, int action, int value);
  // Without the drive panel nothing changes, not even the lock.
  void EnableDrivePanel(bool enable, bool keep_stop);
  // Mirrors a movement on the ahead, left and right buttons while no lock is set.
  void UpdateDriveButtons(int type);

  // A key press (a virtual key code); true when the key is one of the window's own.
  bool OnKeyDown(uint32_t key);
  // A click on a scene element of the session scene.
  void OnElementClick(int id);
  // The side bar's microphone, speaker and volume buttons go to this bar.
  void SetVolumeBar(VolumeBar* bar) { volume_bar_ = bar; }

  // The latch runs for one second after the last drive command that was sent.
  bool LatchRunning() const;

  // The movement that the robot last reported (a DriveAction, 0 to 4).
  int robot_drive_state() const { return robot_drive_state_; }
  void set_robot_drive_state(int state) { robot_drive_state_ = state; }
  bool drive_lock() const { return drive_lock_; }
  void set_drive_lock(bool lock) { drive_lock_ = lock; }
  // The hand camera: 0 none, 1 joined, 2 open (its video has the main place).
  int hand_state() const { return hand_state_; }
  void set_hand_state(int state) { hand_state_ = state; }
  // The robot's voice locating is on.
  bool voice_locate_on() const { return voice_locate_on_; }
  void set_voice_locate_on(bool on) { voice_locate_on_ = on; }

 private:
  DriveScene* scene_;
  RobotCommandSink* sink_;
  bool in_session_ = false;
  int robot_drive_state_ = DRIVE_STOP;
  bool drive_lock_ = false;
  int hand_state_ = 0;
  bool voice_locate_on_ = false;
  VolumeBar* volume_bar_ = nullptr;
  bool latch_set_ = false;
  int64_t latch_start_ms_ = 0;
};
