// The operator's main window: the owner of the user-interface thread, the robot list, the ringing
// while a robot is knocked at, the update offer, and the link the session controller talks to.
//
// One object is at once the render window (its scene shows a session) and a toolkit window built
// from a skin (it shows the robot list). The in-session scene, its driving, reports and video
// renderers live in other classes; this one reaches them through the protected hooks below.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ui/backend.h"
#include "platform/usb_monitor.h"
#include "platform/ui/window.h"
#include "src/common/appversion.h"
#include "src/conductor/mainframe_interfaces.h"
#include "rtc/media/mediastreaminterface.h"
#include "src/render/render_bitmap.h"
#include "src/render/render_window.h"
#include "src/conductor/robotcommand.h"
#include "src/serverlink/serverlink_records.h"
#include "src/conductor/uimessages.h"
#include "src/windows/audioctrl.h"
#include "src/windows/loginwnd.h"
#include "src/windows/soundplayer.h"
#include "src/windows/upgradewnd.h"
#include "src/session/stream_layout.h"
#include "src/windows/windowbase.h"

namespace rtc {
inline namespace lite {
class Thread;
}
}  // namespace rtc
class MainRenderHost;
class SdlTextRasterizer;
class SessionControls;
class VideoStreamElement;

inline constexpr uint32_t WM_APP_UIMESSAGE = ui::WM_APP + 1;
inline constexpr uint32_t WM_APP_NOOP = ui::WM_APP + 3;
// The render engine's finished picture waits, and messages posted to the render window wait.
inline constexpr uint32_t WM_APP_SCENE_PICTURE = ui::WM_APP + 4;
inline constexpr uint32_t WM_APP_RENDER_MESSAGE = ui::WM_APP + 5;

enum MainUiState { UI_LOGIN = 0, UI_ROBOT_LIST = 1, UI_SESSION = 2 };

// Timers of the main window.
enum MainFrameTimer : uint32_t {
  TIMER_WAITING = 256,
  TIMER_CLEAR_STATUS = 3001,
  TIMER_STATS = 3002,
  TIMER_DRIVE_LATCH = 3003,
  TIMER_LOCAL_ANIM = 3004,
  TIMER_EXPLORE_ANIM = 3005,
  TIMER_ROBOT_CHARGE = 3007,
  TIMER_PILOT_CHARGE = 3008,
  TIMER_PILOT_BATTERY = 3009,
  TIMER_VOLUME_BAR = 3100,
  TIMER_RING = 3101,
  TIMER_KNOCK_TIP = 3102,
  TIMER_UPDATE_ERROR = 3103,
};
// Timers that belong to the session scene; the end of a session stops them (the volume bar's
// too, since its bar goes with the scene).
inline constexpr uint32_t kSessionTimers[] = {3004, 3005, 3001, 3002, 3003, 3007, 3008, 3009, 3100};

// Looks of a robot item in the list.
enum RobotItemState { ITEM_NORMAL = 0, ITEM_LIMITED = 1, ITEM_UNUSEABLE = 2, ITEM_FORBID = 3 };

// The window size class a screen allows.
struct ScreenLayout {
  int tier = 0;   // 3: 1280 x 720, 2: 960 x 540, 1: 640 x 360
  int scale = 0;  // 2 on screens at least 1.5 times 1280 x 720, else 1
  bool operator==(const ScreenLayout&) const = default;
};
// Nothing for a screen too small for the smallest tier.
std::optional<ScreenLayout> ComputeScreenLayout(int width, int height);

// The list item's state for a user: working, offline, a robot on the charger, else normal.
RobotItemState RobotItemStateOf(const UserInfo& user);
// The list's battery picture for a percent, "" outside 0..100.
std::string ItemBatteryImage(bool charging, int percent);
// Columns a text takes, wide (CJK) characters counting two.
int TextColumns(std::u16string_view text);
// Where a text breaks into two lines of `line_width` columns: the length of the first line, or
// nothing when the text fits without a break.
std::optional<size_t> SplitLinePosition(std::u16string_view text, int line_width);
// Robots first online then offline, each group by ascending user id.
std::vector<UserInfo> OrderUsers(const std::map<int, UserInfo>& users);

struct MainFrameOptions {
  // The window skins and their images; empty: "skins/ui/" beside the program.
  std::string ui_skin_folder;
  // The scene images; empty: "skins/render/" beside the program.
  std::string render_skin_folder;
  // Where the installer is downloaded to and started from; empty: the program's folder.
  std::string program_folder;
  // The PC's audio control and sound player; null: the PC's own.
  std::unique_ptr<AudioCtrl> audio;
  std::unique_ptr<SoundPlayer> sound;
  // The toolkit backend of the user-interface thread; empty: the SDL one.
  std::function<std::unique_ptr<ui::Backend>()> backend;
  // The installer's download; empty: the real one.
  UpgradeWnd::Downloader downloader;
  // The configuration's digest suffix for the login window.
  std::string password_suffix = kDefaultPasswordSuffix;
};

class MainFrame : public RenderWindow,
                  public WindowBase,
                  public MainFrameLink,
                  public UpdateResultReceiver {
 public:
  static constexpr const char kClassName[] = "Mardolex_MainWnd";
  static constexpr int kRingLimitMs = 30000;
  static constexpr int kKnockTipMs = 3000;
  static constexpr int kUpdateErrorMs = 5000;
  // The see-through colour of the main window's skin, as a colour reference (blue, green, red
  // from the high byte down): red 0x7A, green 0xCC, blue 0xC8.
  static constexpr uint32_t kMainWindowColorKey = 0xC8CC7A;

  MainFrame();
  explicit MainFrame(MainFrameOptions options);
  ~MainFrame() override;

  // Entry: starts the user-interface thread; true.
  bool Start();
  // Entry, after the main loop: the scene and engine go, then the user-interface thread is joined.
  bool Destroy() override;
  // The user-interface thread's body: 0 when no dispatcher could start, else 1.
  int main();

  // Creates the toolkit window on the calling thread's dispatcher, sized for its screen, then
  // waits for the controller's registration and hands it the configuration. False when the
  // screen is too small or the window cannot be made.
  bool CreateMainWindow();
  // After creation: the login screen is queued and the window counts as ready.
  void OnCreated() override;
  // The render window's own close does nothing: the toolkit window follows its own close rule.
  bool Close() override { return false; }
  // Asks the controller to close (it signs out), or without one ends the window's thread.
  bool Exit();
  // The controller's UI_MESSAGE_CLOSE: ends the user-interface thread's loop.
  void CloseFrame();
  // The scene's hang-up: in a session, ends it telling the robot.
  void HangUp();

  // MainFrameLink.
  bool IsAlive() override;
  void SetObserver(MainFrameObserver* observer) override;
  void PostUiMessage(int id, intptr_t data) override;
  void SendUiMessage(int id, intptr_t data) override;

  // WindowBase.
  std::string_view GetWindowClassName() const override { return kClassName; }
  std::string GetSkinFolder() const override { return "\\skins\\ui\\"; }
  std::string GetSkinFile() const override;
  void OnInit() override;
  const Map* GetNotifyMap() const override;
  void Notify(ui::TNotifyUI& msg) override;
  // Clicks are all taken by Notify; the toolkit base must not close a second time.
  void OnClick(ui::TNotifyUI&) override {}
  ui::LRESULT OnClose(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled) override;
  ui::LRESULT OnNcHitTest(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam,
                          bool& handled) override;
  ui::LRESULT OnSize(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled) override;
  ui::LRESULT OnKillFocus(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam,
                          bool& handled) override;
  ui::LRESULT OnLButtonDown(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam,
                            bool& handled) override;
  ui::LRESULT OnLButtonUp(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam,
                          bool& handled) override;
  ui::LRESULT OnMouseMove(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam,
                          bool& handled) override;
  ui::LRESULT HandleCustomMessage(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam,
                                  bool& handled) override;
  ui::LRESULT OnTimer(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled) override;
  using RenderWindow::OnKeyDown;
  using RenderWindow::OnLButtonDown;
  using RenderWindow::OnLButtonUp;
  using RenderWindow::OnMouseMove;
  using RenderWindow::OnSize;

  // User-interface messages, on the user-interface thread; frees the message's record.
  void OnUiMessage(int id, intptr_t data);
  void StatusCallback(const StatusReport& report);
  // The login window asked to sign in.
  void OnLoginRequest();
  // The download window's result: 0 when the installer arrived whole, else the download error.
  void OnUpdateResult(int result) override;

  // The drive cursor while the pointer may drive the robot over the explore video.
  std::string GetCursorImage() const override;
  // In a session the window shows the engine's picture instead of its controls.
  bool GetPicture(const uint32_t** pixels, int* width, int* height) override;
  uint64_t GetPictureSerial() override;

  // The in-session scene (mainframe_scene.cc): built when the engine starts, laid out for the
  // client size, the full screen state and the videos' sizes.
  RenderElement* CreateScene() override;
  void ReLayoutStreamWindow();
  void GetMainStreamRect(float* left, float* top, float* right, float* bottom);
  // Gives the main video (the hand camera's while it has the main place) the place the layout
  // gives it, and moves the hand camera's picture off screen while it is not the main one.
  void PlaceMainVideo();
  void ShowLocalStream();
  void HideLocalStream();
  void ShowExploreStream();
  void HideExploreStream();
  void AnimateLocalHide();
  void AnimateExploreHide();
  void StartLocalHide();
  void StartExploreHide();
  void SwapStreams();
  // Only while the engine runs and when `on` differs from the current state.
  void SetFullScreen(bool on) override;
  // The statistics overlay, the volume bar, the operator's battery.
  void ToggleStats();
  void UpdateStats();
  void InitVolumeBar();
  void ShowVolumeBar(bool show);
  void UpdatePilotBattery();
  void ShowPilotBattery(bool present, bool charging, int percent);
  // The video renderers (mainframe_renderers.cc).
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
  // Element events of the scene: clicks drive and switch, moves show the drive cursor.
  void OnElementClick(uint16_t id, const ElementPoint& point) override;
  void OnElementMouseMove(uint16_t id, const ElementPoint& point) override;
  void OnElementMouseLeave(uint16_t id) override;
  ui::LRESULT OnKeyDown(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled) override;
  // A robot report in a session.
  void OnRobotNotify(const RobotCommand& report);

  // Screens.
  void ShowLogin();
  void DisplayRobotList();
  void ShowSession();
  void HideForDownload();
  void SetSessionActive(bool active);
  void ReloadListSkin(bool show);
  void BuildRobotList();
  int CollectRobots(std::vector<UserInfo>* list);
  void SetItemLabels(ui::Control* label, const std::u16string& text);
  void SetItemState(int row, int column, RobotItemState state);
  void SetItemBattery(int row, int column, bool charging, int percent);
  void OnItemHover(ui::TNotifyUI& msg);
  void OnItemLeave(ui::TNotifyUI& msg);
  void StartWaiting();
  void StopWaiting();
  void SetStatusText(const std::string& text);
  void ClearStatusTextIf(const std::string& text);
  // The robot's battery in the session scene, and the battery-low text.
  void OnRobotPower(const PowerReport& report);
  // Starts a call: ringing, then a knock at the robot.
  void StartCall(int robot_id);

  // Any thread: the screen the window shows.
  int ui_state() const { return ui_state_.load(std::memory_order_acquire); }
  const ScreenLayout& screen_layout() const { return layout_; }
  int volume_level() const { return volume_level_; }
  int camera_count() const { return camera_count_; }
  bool voice_locate_on() const { return voice_locate_on_; }
  const std::string& status_line() const { return status_line_; }
  const std::string& robot_name() const { return robot_name_; }
  const UpdateContext& update_offer() const { return update_offer_; }
  LoginWnd* login_window() const { return login_.get(); }
  UpgradeWnd* upgrade_window() const { return upgrade_.get(); }
  // Why the user-interface thread found no window system (no display); empty when it had one.
  // Read once the thread has ended (after Destroy).
  const std::string& no_window_reason() const { return no_window_reason_; }
  ui::Dispatcher* dispatcher() const { return dispatcher_; }
  ui::Control* Find(std::string_view name) const;
  MainRenderHost* render_host() const { return host_.get(); }
  SessionControls* session() const { return session_.get(); }
  bool local_panel_shown() const { return local_panel_shown_; }
  bool explore_panel_shown() const { return explore_panel_shown_; }
  int layout_scale() const { return curscrscale_; }
  bool voice_locate_available() const { return voice_locate_available_; }
  bool drive_cursor_on() const;
  // The layout's view of the scene as it stands.
  LayoutInput CurrentLayoutInput() const;

 protected:
  // Seams to the PC: tests record what would reach the speaker, the sound card and the shell.
  virtual void SetSpeakerVolume(int percent);
  virtual void PlaySound(const char* name);
  virtual void StopSound();
  // The operator's choice on an update offer: 0 accepted, anything else refused.
  virtual int AskUpdate(const std::string& description);
  // Starts the installer in `folder`; false when it could not be started.
  virtual bool LaunchInstaller(const std::string& folder);
  // The pause before the installer starts, so the server has the report.
  virtual void WaitBeforeLaunch();
  // A level-0 status outside the login screen.
  virtual void ShowErrorBox(const std::string& text);
  virtual std::unique_ptr<LoginWnd> MakeLoginWindow();
  // Shows a picture of the skin image manager over the whole of a scene element.
  virtual void ShowElementImage(uint16_t element, const char* image_id);

  // The engine draws on the main window itself.
  RenderHostWindow* CreateRenderWindow() override;
  // The PC's power state: present, charging, percent; false when the PC reports no battery.
  virtual bool ReadPilotPower(bool* charging, int* percent);
  // The image manager's picture for an id and state, or null.
  virtual const RenderBitmap* SceneImage(const char* image_id, unsigned state);

 private:
  void CloseTail();
  void ShowKnockTip(const char* text);
  void OnRingTimer();
  void OnKnockAnswer(int accept);
  void OnUpdateAvailable(const UpdateContext& offer);
  void OnUpdateLaunch(int value);
  void OnSessionStarted(int robot_id);
  void Show(ui::Control* control, bool show);
  // An element of the session scene, or null.
  RenderElement* SceneElement(uint16_t id) const;
  VideoStreamElement* VideoElement(uint16_t id) const;
  // Places an element by fractions of the scene; a video element keeps its layer's z-order.
  void Place(uint16_t id, const RelRect& rect, int z = 0);
  // A button's four images: the image id in the given states.
  void SetButtonImages(uint16_t id, const char* image_id, unsigned normal, unsigned hover,
                       unsigned pressed, unsigned disabled);
  void ClientSize(int* width, int* height) const;
  void OnRenderMessages();
  void OnScenePicture();
  void StartSessionScene();
  void EndSessionScene();
  void OnChargeTick(uint16_t element, const char* const* images, int level, int* frame);
  void OnPilotChargeTick();
  // One step of a panel's hide animation.
  void AnimateHide(bool explore);
  void UpdateHostSizes();
  void LogLayout(const LayoutInput& in, const LayoutResult& layout) const;
  friend class SessionControls;
  ui::WindowHandle hwnd() const { return main_window_.load(std::memory_order_acquire); }
  bool OnUiThread() const;

  MainFrameOptions options_;
  std::string ui_folder_;
  std::string program_folder_;
  std::string no_window_reason_;

  std::mutex observer_mutex_;
  std::condition_variable observer_cv_;
  MainFrameObserver* observer_ = nullptr;
  bool observer_set_ = false;

  std::thread ui_thread_;
  std::atomic<std::thread::id> ui_thread_id_{};
  std::atomic<ui::WindowHandle> main_window_{0};
  std::atomic<bool> window_ready_{false};
  std::atomic<bool> ui_ended_{false};
  rtc::Thread* main_thread_ = nullptr;
  ui::Dispatcher* dispatcher_ = nullptr;

  // Written by the user-interface thread only; other threads read it through ui_state().
  std::atomic<int> ui_state_{UI_LOGIN};
  ScreenLayout layout_;
  int camera_count_ = 0;
  std::string status_line_;
  std::string robot_name_;
  UpdateContext update_offer_;
  std::unique_ptr<LoginWnd> login_;
  std::unique_ptr<UpgradeWnd> upgrade_;
  std::unique_ptr<AudioCtrl> audio_;
  std::unique_ptr<SoundPlayer> sound_;
  int wait_frame_ = 0;
  int64_t ring_start_tick_ = 0;
  bool ring_started_ = false;
  int64_t knock_tip_tick_ = 0;
  int called_robot_id_ = 0;
  int64_t update_error_tick_ = 0;
  int volume_level_ = 5;
  bool voice_locate_on_ = false;
  bool robot_charge_timer_ = false;
  int robot_charge_frame_ = 0;
  int robot_battery_level_ = 0;

  ui::Control* close_btn_ = nullptr;
  ui::Control* min_btn_ = nullptr;
  ui::Control* btn_container_ = nullptr;
  ui::Control* wait_bkg_ = nullptr;
  ui::Control* wait_ = nullptr;
  ui::Control* ver_ = nullptr;
  ui::Control* knock_bk_ = nullptr;
  ui::Control* knock_tip_ = nullptr;

  // The session scene's state.
  std::unique_ptr<MainRenderHost> host_;
  std::unique_ptr<SessionControls> session_;
  std::unique_ptr<SdlTextRasterizer> text_;
  platform::UsbMonitor usb_;
  int curscrscale_ = 1;
  bool local_panel_shown_ = true;
  bool explore_panel_shown_ = true;
  // The operator's camera and the robot's main video have traded elements (a click on the small
  // picture). Kept apart from the pictures' shape: both tracks carry the same id, and the
  // operator's camera may itself be wider than 4:3.
  bool streams_swapped_ = false;
  int local_hide_step_ = 0;
  int explore_hide_step_ = 0;
  bool voice_locate_available_ = false;
  bool pilot_charge_timer_ = false;
  int pilot_charge_frame_ = 0;
  int pilot_battery_level_ = 0;
  // The robot that was knocked at and is ringing now; 0 when no ring runs.
  int ringing_robot_id_ = 0;
  bool update_offer_shown_ = false;
  // The window's place and style before full screen, which leaving it gives back.
  ui::Rect saved_rect_;
  uint32_t saved_style_ = 0;
};
