// The operator's main window, a shell of parts: it owns the user-interface thread and the toolkit
// window, switches screens (login, robot list, session), and routes each user-interface message,
// timer and input event to the part that owns it: the robot list view, the call ringer, the update
// flow and the session scene. The controller talks to it through MainFrameLink.
//
// Runs on the user-interface thread, apart from the MainFrameLink calls and ui_state(), which any
// thread may make, and Start and Destroy, which the entry makes on the main thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/ui/backend.h"
#include "platform/ui/window.h"
#include "platform/usb_monitor.h"
#include "rtc/base/sequence_checker.h"
#include "src/conductor/mainframe_interfaces.h"
#include "src/conductor/uimessages.h"
#include "src/render/render_window.h"
#include "src/session/session_scene.h"
#include "src/session/stream_layout.h"
#include "src/ui_assets/audioctrl.h"
#include "src/ui_assets/operator_sound.h"
#include "src/ui_assets/sound_control.h"
#include "src/ui_assets/soundplayer.h"
#include "src/windows/call_ringer.h"
#include "src/windows/loginwnd.h"
#include "src/windows/mainframe_host.h"
#include "src/windows/robot_list_view.h"
#include "src/windows/update_flow.h"
#include "src/windows/upgradewnd.h"
#include "src/windows/windowbase.h"

namespace rtc {
inline namespace lite {
class Thread;
}
}  // namespace rtc
class SdlTextRasterizer;

// The main window's own messages: the controller's user-interface message (its id in wparam, its
// argument in lparam) and one that does nothing but wake the window.
inline constexpr uint32_t WM_APP_UIMESSAGE = ui::WM_APP + 0x401;
inline constexpr uint32_t WM_APP_NOOP = ui::WM_APP + 0x403;
// The PC's sound state changed, or a read of it came back (wparam: the last read's number).
inline constexpr uint32_t WM_APP_PC_SOUND = ui::WM_APP + 6;

enum MainUiState { UI_LOGIN = 0, UI_ROBOT_LIST = 1, UI_SESSION = 2 };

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
  // The speaker's volume and the sounds as the ringing and the session use them; null: the audio
  // control and the sound player above, on the sound control's thread.
  std::unique_ptr<OperatorSound> operator_sound;
  // The toolkit backend of the user-interface thread; empty: the SDL one.
  std::function<std::unique_ptr<ui::Backend>()> backend;
  // The installer's download; empty: the real one.
  UpgradeWnd::Downloader downloader;
  // The update question, the installer's start and the pause before it; empty: the real ones.
  UpdateFlow::Hooks update_hooks;
  // The configuration's digest suffix for the login window.
  std::string password_suffix = kDefaultPasswordSuffix;
  // The login window for the main window; empty: the real one.
  std::function<std::unique_ptr<LoginWnd>(ui::WindowHandle main_window)> make_login;
  // A level-0 status outside the login screen; empty: an error box.
  std::function<void(const std::string& text)> error_box;
  // The render engine's module; empty: the real one.
  std::function<std::unique_ptr<Vxwebrtc::VideoRenderModule>()> render_module;
  // The PC's power state for the operator's battery; empty: the PC's own.
  std::function<bool(bool* charging, int* percent)> pilot_power;
  // The scene's pictures; null: the skin image manager's.
  SceneImages* scene_images = nullptr;
};

class MainFrame : public RenderWindow,
                  public WindowBase,
                  public MainFrameLink,
                  private SessionWindow {
 public:
  static constexpr const char kClassName[] = "Mardolex_MainWnd";
  // The see-through colour of the main window's skin, as a colour reference (blue, green, red
  // from the high byte down): red 0x7A, green 0xCC, blue 0xC8.
  static constexpr uint32_t kMainWindowColorKey = 0xC8CC7A;

  MainFrame();
  explicit MainFrame(MainFrameOptions options);
  ~MainFrame() override;

  // Entry, on the main thread: starts the user-interface thread; true.
  bool Start();
  // Entry, on the main thread after its loop: the scene and engine go, then the user-interface
  // thread is joined.
  bool Destroy() override;
  // The user-interface thread's body: 0 when no dispatcher could start, else 1.
  int main();

  // Creates the toolkit window on the calling thread's dispatcher, sized for its screen, waits
  // for the controller's registration, makes the parts and hands the controller the
  // configuration. False when the screen is too small or the window cannot be made.
  bool CreateMainWindow();
  // After creation: the login screen is queued and the window counts as ready.
  void OnCreated() override;
  // The render window's own close does nothing: the toolkit window follows its own close rule.
  bool Close() override { return false; }
  // Asks the controller to close (it signs out), or without one ends the window's thread.
  bool Exit();
  // The controller's UI_MESSAGE_CLOSE: ends the user-interface thread's loop.
  void CloseFrame();

  // MainFrameLink, any thread.
  bool IsAlive() override;
  void SetObserver(MainFrameObserver* observer) override;
  void PostUiMessage(int id, intptr_t data) override;
  void SendUiMessage(int id, intptr_t data) override;

  // WindowBase.
  std::string_view GetWindowClassName() const override { return kClassName; }
  std::string GetSkinFolder() const override { return "\\skins\\ui\\"; }
  std::string GetSkinFile() const override;
  // The skin is built as for every window, but a main window without it is not made.
  ui::LRESULT OnCreate(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled) override;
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
  ui::LRESULT OnKeyDown(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled) override;
  using RenderWindow::OnKeyDown;
  using RenderWindow::OnLButtonDown;
  using RenderWindow::OnLButtonUp;
  using RenderWindow::OnMouseMove;
  using RenderWindow::OnSize;

  // A user-interface message: decoded into its record, handed to its part, then freed.
  void OnUiMessage(int id, intptr_t data);

  // The render window: the scene is the session scene's, the cursor and full screen its own.
  std::string GetCursorImage() const override;
  // In a session the window shows the engine's picture instead of its controls.
  bool GetPicture(const uint32_t** pixels, int* width, int* height) override;
  void ReleasePicture() override;
  int GetPictureSegment() override;
  uint64_t GetPictureSerial() override;
  bool GetPictureDamage(uint64_t since, std::vector<ui::Rect>* rects,
                        std::vector<bool>* unkeyed) override;
  RenderElement* CreateScene() override;
  void SetFullScreen(bool on) override;
  void OnElementClick(uint16_t id, const ElementPoint& point) override;
  void OnElementMouseMove(uint16_t id, const ElementPoint& point) override;
  void OnElementMouseLeave(uint16_t id) override;

  // Screens.
  void ShowLogin();
  void DisplayRobotList();
  void ShowSession();
  void HideForDownload();

  // Any thread: the screen the window shows.
  int ui_state() const { return ui_state_.load(std::memory_order_acquire); }
  const ScreenLayout& screen_layout() const { return layout_; }
  LoginWnd* login_window() const { return login_.get(); }
  UpgradeWnd* upgrade_window() const { return flow_ ? flow_->window() : nullptr; }
  // Why the user-interface thread could not open the main window: no window system (no
  // display), or the main skin could not be built (the file named); empty otherwise. Read once
  // the thread has ended (after Destroy).
  const std::string& no_window_reason() const { return no_window_reason_; }
  ui::Dispatcher* dispatcher() const { return dispatcher_; }
  ui::Control* Find(std::string_view name) const;
  MainRenderHost* render_host() const { return host_.get(); }
  // The parts; null before the window is made.
  RobotListView* robot_list() const { return list_.get(); }
  CallRinger* ringer() const { return ringer_.get(); }
  // Where the PC's volume, mute and sounds are handled off this thread.
  SoundControl* sound_control() const { return sound_control_.get(); }
  UpdateFlow* update_flow() const { return flow_.get(); }
  SessionScene* scene() const { return scene_.get(); }

 protected:
  // The engine draws on the main window itself.
  RenderHostWindow* CreateRenderWindow() override;
  std::unique_ptr<Vxwebrtc::VideoRenderModule> CreateRenderModule() override;

 private:
  // SessionWindow.
  bool InSession() const override { return ui_state() == UI_SESSION; }
  void GetClientSize(int* width, int* height) const override;
  // The scene's hang-up: in a session, ends it telling the robot.
  void HangUp() override;

  void MakeParts();
  void CloseTail();
  void StatusCallback(const StatusReport& report);
  // The login window asked to sign in.
  void OnLoginRequest();
  void OnSessionStarted(int robot_id);
  void SetSessionActive(bool active);
  void ShowErrorBox(const std::string& text);
  void Show(ui::Control* control, bool show);
  // Tells the render host what it reads of the window from other threads: the client and screen
  // sizes, the refresh rate and the colour key.
  void UpdateHostSizes();
  void OnItemHover(ui::TNotifyUI& msg);
  void OnItemLeave(ui::TNotifyUI& msg);
  ui::WindowHandle hwnd() const { return main_window_.load(std::memory_order_acquire); }

  rtc::SequenceChecker ui_thread_checker_;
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
  std::unique_ptr<LoginWnd> login_;
  std::unique_ptr<AudioCtrl> audio_;
  std::unique_ptr<SoundPlayer> sound_;
  // Every call into the two above, off the window's thread; made once both are ready.
  std::unique_ptr<SoundControl> sound_control_;
  std::unique_ptr<OperatorSound> operator_sound_;
  ui::Control* ver_ = nullptr;

  std::unique_ptr<RobotListView> list_;
  std::unique_ptr<CallRinger> ringer_;
  std::unique_ptr<UpdateFlow> flow_;
  std::unique_ptr<SessionScene> scene_;

  std::unique_ptr<MainRenderHost> host_;
  std::unique_ptr<SdlTextRasterizer> text_;
  platform::UsbMonitor usb_;
  // The window's place and style before full screen, which leaving it gives back.
  ui::Rect saved_rect_;
  uint32_t saved_style_ = 0;
};
