// The main window's session controls: the drive gate, the volume bar, the explore pointer and the
// robot's reports, bound to the main window's scene and to the controller registered with it.
// Lives with the main window and runs on its user-interface thread.
#pragma once

#include <string>

#include "src/session/drivecontrol.h"
#include "src/session/explorepointer.h"
#include "src/session/robotreports.h"
#include "src/session/volumebar.h"

// Only a pointer to MainFrame is kept, so a forward declaration is enough here.
class MainFrame;

// One object serves all five interfaces, so the components it owns reach the window, the
// controller and the audio through it.
class SessionControls : public DriveScene,
                        public ReportScene,
                        public RobotCommandSink,
                        public ExploreGeometry,
                        public PcAudio {
 public:
  // Most methods use `frame` without a null check, so it must be non-null and must outlive this
  // object.
  explicit SessionControls(MainFrame* frame);

  // The accessors return the owned components by reference, and those live as long as this object.
  DriveControl& drive() { return drive_; }
  VolumeBar& volume() { return volume_; }
  ExplorePointer& pointer() { return pointer_; }
  RobotReports& reports() { return reports_; }

  // DriveScene.
  bool HasDrivePanel() const override;
  bool IsDrivePanelEnabled() const override;
  // Setting the panel's state also sets the four drive buttons to the same state.
  void SetDrivePanelEnabled(bool enabled) override;
  void EnableStopButton() override;
  bool IsButtonChecked(int id) const override;
  // Does nothing if the id is not a button or the button already has the requested state.
  void SetButtonChecked(int id, bool checked) override;
  void SetStatusText(const std::string& text) override;
  bool HasElement(int id) const override;
  void SetElementEnabled(int id, bool enabled) override;
  void SetButtonImages(int id, const std::string& image, int normal, int hover, int pressed,
                       int disabled) override;
  void ReLayout() override;
  void PostClose() override;
  void ToggleStats() override;
  bool IsFullScreen() const override;
  void SetFullScreen(bool on) override;
  bool IsExplorePanelShown() const override;
  void StartExploreHide() override;
  bool IsLocalPanelShown() const override;
  void ShowLocalPanel() override;
  void StartLocalHide() override;
  void PostMinimise() override;
  void HangUp() override;
  void SwapStreams() override;
  bool LocalVideoHasTrack() const override;
  int CameraCount() const override;
  void ShowVolumeBar(bool show) override;
  void StartVolumeBarTimer() override;
  void StopVolumeBarTimer() override;

  // ReportScene.
  void StartStatusClear() override;
  void StopStatusClear() override;
  void PlayObstacleSound() override;
  void SetVideoOffscreen(int id) override;
  void PlaceMainVideo() override;
  // Adds the hand toggle to the side bar once; later calls do nothing.
  void AddHandToggle() override;
  // Destroys and frees the element with that id, unless it is missing or is the root.
  void DestroyElement(int id) override;
  void ShowLocalStream() override;
  void HideLocalStream() override;
  void ShowExploreStream() override;
  void HideExploreStream() override;
  void ShowExplorePanel() override;
  void AddExploreGrid() override;

  // RobotCommandSink: the controller registered with the window, if any.
  void SendRobotCommand(const RobotCommand& command) override;
  void OnFunctionKey(int code) override;
  void SwitchCamera() override;
  // Stores the flag on the window and passes it to the controller if one is registered.
  void SetVoiceLocate(bool on) override;

  // ExploreGeometry.
  const DistanceParams* GetDistanceParams() override;
  bool LoadDistanceParams(int kind, const DistanceParams* params) override;
  bool ClickToMove(int x, int y, int shown_width, int shown_height, int16_t* angle,
                   int16_t* distance) override;

  // PcAudio: the window's audio control.
  int GetVolume(int device) override;
  bool GetMute(int device) override;
  void SetMute(int device, bool mute) override;
  // kSpeaker goes through the window's speaker volume; other devices go straight to the audio
  // control.
  void SetVolume(int device, int percent) override;

 private:
  MainFrame* frame_;
  // Declared before volume_, pointer_ and reports_, because the constructor hands its address to
  // the later members; keep this order when moving members.
  DriveControl drive_;
  VolumeBar volume_;
  ExplorePointer pointer_;
  RobotReports reports_;
};
