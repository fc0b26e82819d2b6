// The in-session scene of the main window: the elements it is built from, their layout, the
// panels' show and hide, the statistics overlay, the batteries, the status line, the video views
// fed from the session's tracks, and the session's controls (driving, the volume bar, the explore
// pointer, the robot's reports) bound to it.
//
// Runs on the user-interface thread: the main window makes it once its toolkit window exists,
// starts and ends it with each session, and routes the session's messages, keys, element events
// and the scene's timers to it. The video elements' tracks deliver frames on their own threads.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "platform/ui/window.h"
#include "rtc/base/sequence_checker.h"
#include "rtc/media/mediastreaminterface.h"
#include "src/conductor/mainframe_interfaces.h"
#include "src/conductor/robotcommand.h"
#include "src/conductor/uimessages.h"
#include "src/render/render_window.h"
#include "src/session/drivecontrol.h"
#include "src/session/explorepointer.h"
#include "src/session/robotreports.h"
#include "src/session/stream_layout.h"
#include "src/session/volumebar.h"
#include "src/ui_assets/sound_control.h"
#include "src/ui_assets/operator_sound.h"

class VideoStreamElement;

// What the scene asks of the window that shows it; called on the user-interface thread.
class SessionWindow {
 public:
  virtual ~SessionWindow() = default;
  // The window shows the session screen.
  virtual bool InSession() const = 0;
  virtual void GetClientSize(int* width, int* height) const = 0;
  // Ends the session telling the robot.
  virtual void HangUp() = 0;
};

// The scene's pictures: an image of the render skins by id and state, or null. Called on the
// user-interface thread.
class SceneImages {
 public:
  virtual ~SceneImages() = default;
  virtual const RenderBitmap* Get(const char* image_id, unsigned state) = 0;
};

// The controller as the session's controls see it: commands, keys, the camera switch and voice
// locating, and the explore camera's calibration. Runs on the user-interface thread; the
// controller's methods it calls are its user-interface thread ones.
class SessionControllerLink : public RobotCommandSink, public ExploreGeometry {
 public:
  // `controller` may be null; `on_voice_locate` learns each switch of voice locating.
  SessionControllerLink(MainFrameObserver* controller, std::function<void(bool)> on_voice_locate);

  void SendRobotCommand(const RobotCommand& command) override;
  void OnFunctionKey(int code) override;
  void SwitchCamera() override;
  void SetVoiceLocate(bool on) override;

  const DistanceParams* GetDistanceParams() override;
  bool LoadDistanceParams(int kind, const DistanceParams* params) override;
  bool ClickToMove(int x, int y, int shown_width, int shown_height, int16_t* angle,
                   int16_t* distance) override;

 private:
  MainFrameObserver* controller_;
  std::function<void(bool)> on_voice_locate_;
};

// The PC's microphone and speaker as the volume bar sees them; the speaker's volume goes through
// the operator's sound, as the ringing's does. Runs on the user-interface thread.
class SessionPcAudio : public PcAudio {
 public:
  SessionPcAudio(SoundControl* audio, OperatorSound* sound) : audio_(audio), sound_(sound) {}
  int GetVolume(int device) override;
  bool GetMute(int device) override;
  void SetMute(int device, bool mute) override;
  void SetVolume(int device, int percent) override;
  void StepVolume(int device, int steps) override;
  void ReadAgain() override;

 private:
  SoundControl* audio_;
  OperatorSound* sound_;
};

class SessionScene : public DriveScene, public ReportScene {
 public:
  // Timers of the scene on the main window; a session's end stops them all.
  enum Timer : uint32_t {
    kClearStatusTimer = 3001,
    kStatsTimer = 3002,
    kDriveLatchTimer = 3003,
    kLocalAnimTimer = 3004,
    kExploreAnimTimer = 3005,
    kRobotChargeTimer = 3007,
    kPilotChargeTimer = 3008,
    kPilotBatteryTimer = 3009,
    kVolumeBarTimer = 3100,
  };
  static bool OwnsTimer(uint32_t id);

  struct Collaborators {
    // The render window whose engine draws the scene, and the link its video elements post to.
    RenderWindow* render = nullptr;
    MainFrameLink* link = nullptr;
    SessionWindow* window = nullptr;
    // The toolkit window the scene's timers run on and closes and minimises go to.
    ui::WindowHandle handle = 0;
    MainFrameObserver* controller = nullptr;
    SoundControl* audio = nullptr;
    OperatorSound* sound = nullptr;
    SceneImages* images = nullptr;
    ScreenLayout layout;
    // The PC's power state: present, charging, percent; empty: the PC's own.
    std::function<bool(bool* charging, int* percent)> pilot_power;
  };
  explicit SessionScene(Collaborators c);
  ~SessionScene() override;

  // The scene's elements for the client size, built when the engine starts.
  RenderElement* Build();
  // The session screen is shown: the engine starts unless it runs, the layout follows the
  // window, and the PC's microphone and speaker are read afresh; once that read has come back
  // (OnPcSound), the volume bar shows them and they take its state.
  void Show();
  // The PC's sound state changed, or the read numbered `read` and those before it have come back.
  void OnPcSound(uint64_t read);
  // The session ended: timers stop, the controls forget the session, the engine goes.
  void End();
  void OnTimer(uint32_t id);

  // Keys and the scene's element events.
  bool OnKeyDown(uint32_t key);
  void OnElementClick(uint16_t id, const ElementPoint& point);
  void OnElementMouseMove(uint16_t id);
  void OnElementMouseLeave(uint16_t id);
  // The drive cursor's image while the pointer may drive the robot over the explore video.
  std::string GetCursorImage() const;

  // Messages of the session.
  void OnRobotNotify(const RobotCommand& report);
  void OnRobotPower(const PowerReport& report);
  void SetCameraCount(int count) { camera_count_ = count; }
  void OnVoiceLocate(bool on);
  void SetRobotName(const std::string& name);
  void AddRemoteStream(webrtc::MediaStreamInterface* stream);
  void RemoveRemoteStream(webrtc::MediaStreamInterface* stream);
  void StartRemoteRenderer(webrtc::VideoTrackInterface* track);
  void StopRemoteRenderer();
  void StartLocalRenderer(webrtc::VideoTrackInterface* track);
  void StopLocalRenderer();
  void StartExploreRenderer(webrtc::VideoTrackInterface* track);
  void StopExploreRenderer();
  void StartHandRenderer(webrtc::VideoTrackInterface* track);
  void StopHandRenderer();

  // The layout for the client size, the full screen state and the videos' sizes.
  void ReLayoutStreamWindow();
  void GetMainStreamRect(float* left, float* top, float* right, float* bottom);
  void AnimateLocalHide();
  void AnimateExploreHide();
  void UpdateStats();
  void ShowPilotBattery(bool present, bool charging, int percent);
  void UpdatePilotBattery();
  void ClearStatusTextIf(const std::string& text);

  // DriveScene.
  bool HasDrivePanel() const override;
  bool IsDrivePanelEnabled() const override;
  void SetDrivePanelEnabled(bool enabled) override;
  void EnableStopButton() override;
  bool IsButtonChecked(int id) const override;
  void SetButtonChecked(int id, bool checked) override;
  // Outside a session the line is cleared instead.
  void SetStatusText(const std::string& text) override;
  bool HasElement(int id) const override;
  void SetElementEnabled(int id, bool enabled) override;
  void SetButtonImages(int id, const std::string& image, int normal, int hover, int pressed,
                       int disabled) override;
  void ReLayout() override { ReLayoutStreamWindow(); }
  void PostClose() override;
  void ToggleStats() override;
  bool IsFullScreen() const override;
  // Only while the engine runs and when `on` differs from the current state.
  void SetFullScreen(bool on) override;
  bool IsExplorePanelShown() const override { return explore_panel_shown_; }
  void StartExploreHide() override;
  bool IsLocalPanelShown() const override { return local_panel_shown_; }
  void ShowLocalPanel() override;
  void StartLocalHide() override;
  void PostMinimise() override;
  void HangUp() override;
  void SwapStreams() override;
  bool LocalVideoHasTrack() const override;
  int CameraCount() const override { return camera_count_; }
  void ShowVolumeBar(bool show) override;
  void StartVolumeBarTimer() override;
  void StopVolumeBarTimer() override;

  // ReportScene.
  void StartStatusClear() override;
  void StopStatusClear() override;
  void PlayObstacleSound() override;
  void SetVideoOffscreen(int id) override;
  void PlaceMainVideo() override;
  void AddHandToggle() override;
  void DestroyElement(int id) override;
  void ShowLocalStream() override;
  void HideLocalStream() override;
  void ShowExploreStream() override;
  void HideExploreStream() override;
  void ShowExplorePanel() override;
  void AddExploreGrid() override;

  DriveControl& drive() { return drive_; }
  VolumeBar& volume() { return volume_; }
  ExplorePointer& pointer() { return pointer_; }
  RobotReports& reports() { return reports_; }
  const std::string& status_line() const { return status_line_; }
  const std::string& robot_name() const { return robot_name_; }
  int camera_count() const { return camera_count_; }
  bool voice_locate_on() const { return voice_locate_on_; }
  bool voice_locate_available() const { return voice_locate_available_; }
  bool local_panel_shown() const { return local_panel_shown_; }
  bool explore_panel_shown() const { return explore_panel_shown_; }
  int layout_scale() const { return curscrscale_; }
  bool drive_cursor_on() const { return pointer_.drive_cursor_on(); }
  // The layout's view of the scene as it stands.
  LayoutInput CurrentLayoutInput() const;

 private:
  void Start();
  bool InSession() const { return window_->InSession(); }
  RenderElement* root() const { return render_->root(); }
  // An element of the scene, or null.
  RenderElement* SceneElement(uint16_t id) const;
  VideoStreamElement* VideoElement(uint16_t id) const;
  const RenderBitmap* SceneImage(const char* image_id, unsigned state);
  // Shows a picture of the skins over the whole of a scene element.
  void ShowElementImage(uint16_t element, const char* image_id);
  // Places an element by fractions of the scene; a video element keeps its layer's z-order.
  void Place(uint16_t id, const RelRect& rect, int z = 0);
  void ClientSize(int* width, int* height) const;
  void InitVolumeBar();
  void AnimateHide(bool explore);
  void OnChargeTick(uint16_t element, const char* const* images, int level, int* frame);
  void LogLayout(const LayoutInput& in, const LayoutResult& layout) const;
  // Gives only these elements the places the whole layout would give them, leaving the rest of
  // the scene (and the statistics overlay) as it is.
  void PlaceAsLaidOut(std::initializer_list<uint16_t> ids);
  bool SetTimer(uint32_t id, int period_ms);
  void KillTimer(uint32_t id);

  rtc::SequenceChecker ui_thread_;
  RenderWindow* render_;
  MainFrameLink* link_;
  SessionWindow* window_;
  ui::WindowHandle handle_;
  MainFrameObserver* controller_;
  SoundControl* audio_;
  OperatorSound* sound_;
  SceneImages* images_;
  ScreenLayout layout_;
  std::function<bool(bool*, int*)> pilot_power_;

  SessionControllerLink controller_link_;
  SessionPcAudio pc_audio_;
  DriveControl drive_;
  VolumeBar volume_;
  ExplorePointer pointer_;
  RobotReports reports_;

  // The session's start waits for the PC's state read afresh: the number of that read.
  bool awaiting_pc_read_ = false;
  uint64_t pc_read_ = 0;
  std::string status_line_;
  std::string robot_name_;
  int camera_count_ = 0;
  bool voice_locate_on_ = false;
  bool voice_locate_available_ = false;
  int curscrscale_ = 1;
  bool local_panel_shown_ = true;
  bool explore_panel_shown_ = true;
  // The operator's camera and the robot's main video have traded elements (a click on the small
  // picture). Kept apart from the pictures' shape: both tracks carry the same id, and the
  // operator's camera may itself be wider than 4:3.
  bool streams_swapped_ = false;
  int local_hide_step_ = 0;
  int explore_hide_step_ = 0;
  bool robot_charge_timer_ = false;
  int robot_charge_frame_ = 0;
  int robot_battery_level_ = 0;
  bool pilot_charge_timer_ = false;
  int pilot_charge_frame_ = 0;
  int pilot_battery_level_ = 0;
};
