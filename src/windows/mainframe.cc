/*
 * Runs the program's main window on a user-interface thread of its own and routes other threads'
 * events to it. Start spawns that thread; main() picks a window backend, CreateMainWindow creates
 * the window, blocks until SetObserver has been called, then builds the parts (robot list, call
 * ringer, update flow, session scene) that share the window, its paint manager and the observer.
 * Other threads hand over id-tagged records through PostUiMessage or SendUiMessage; OnUiMessage
 * decodes each record, dispatches it, and frees it. ui_state_ picks the login, robot-list or
 * session screen, and it decides where mouse, key and close events go.
 */
#include "src/windows/mainframe.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/ui/headless.h"
#include "platform/ui/paintmanager.h"
#include "platform/ui/sdl_backend.h"
#include "rtc/base/logging.h"
#include "rtc/base/thread.h"
#include "src/common/statuscodes.h"
#include "src/common/utilities.h"
#include "src/common/vxconfig.h"
#include "src/render/render_element.h"
#include "src/session/scene_text.h"
#include "src/ui_assets/vxresourcemanager.h"
#include "src/windows/mainframe_host.h"

namespace {

// A user-interface message's argument as the record its id says it is; the only place where the
// message's integer becomes a pointer. Fields for other kinds stay null.
struct UiRecord {
  const RobotCommand* report = nullptr;
  const StatusReport* status = nullptr;
  const PowerReport* power = nullptr;
  const UpdateContext* offer = nullptr;
  const int* value = nullptr;
  const std::atomic<int>* camera_count = nullptr;
  webrtc::MediaStreamInterface* stream = nullptr;
  webrtc::VideoTrackInterface* track = nullptr;
};

// Sets exactly one field for each known id. Any other id yields a record whose fields are all
// null, so the null checks in OnUiMessage skip it. The ids listed here must match the ones
// OnUiMessage reads, case 43 included.
UiRecord DecodeUiMessage(int id, intptr_t data) {
  UiRecord r;
  switch (id) {
    case UI_MESSAGE_ROBOT_REPORT:
      r.report = reinterpret_cast<const RobotCommand*>(data);
      break;
    case UI_MESSAGE_STATUS:
      r.status = reinterpret_cast<const StatusReport*>(data);
      break;
    case UI_MESSAGE_ROBOT_POWER:
      r.power = reinterpret_cast<const PowerReport*>(data);
      break;
    case UI_MESSAGE_UPDATE_AVAILABLE:
      r.offer = reinterpret_cast<const UpdateContext*>(data);
      break;
    case UI_MESSAGE_UPDATE_RESULT:
    case UI_MESSAGE_SESSION_STARTED:
    case UI_MESSAGE_KNOCK_ANSWER:
    case UI_MESSAGE_VOICE_LOCATE:
      r.value = reinterpret_cast<const int*>(data);
      break;
    case UI_MESSAGE_CAMERA_COUNT:
      r.camera_count = reinterpret_cast<const std::atomic<int>*>(data);
      break;
    case UI_MESSAGE_REMOTE_STREAM_ADDED:
    case UI_MESSAGE_REMOTE_STREAM_REMOVED:
      r.stream = reinterpret_cast<webrtc::MediaStreamInterface*>(data);
      break;
    case UI_MESSAGE_START_LOCAL_RENDERER:
    case UI_MESSAGE_START_REMOTE_RENDERER:
    case UI_MESSAGE_START_EXPLORE_RENDERER:
    case 43:  // the hand camera's renderer
      r.track = reinterpret_cast<webrtc::VideoTrackInterface*>(data);
      break;
    default:
      break;
  }
  return r;
}

}  // namespace

// Delegates with default options, so every folder, factory and hook falls back to its built-in
// choice.
MainFrame::MainFrame() : MainFrame(MainFrameOptions{}) {}

// An empty folder option is replaced by a folder under the executable's directory, joined by plain
// concatenation. For example, an exe_dir of "/opt/app/" gives "/opt/app/skins/ui/". This runs
// before Start, so the resource paths are in place before the user-interface thread loads any
// skin.
MainFrame::MainFrame(MainFrameOptions options) : options_(std::move(options)) {
  const std::string exe_dir = GetExeDir();
  ui_folder_ = options_.ui_skin_folder.empty() ? exe_dir + "skins/ui/" : options_.ui_skin_folder;
  program_folder_ =
      options_.program_folder.empty() ? UpgradeWnd::ProgramFolder() : options_.program_folder;
  ui::PaintManager::SetResourcePath(ui_folder_);
  const std::string render_folder = options_.render_skin_folder.empty()
                                        ? exe_dir + "skins/render/"
                                        : options_.render_skin_folder;
  cVxResourceManager::Instance()->SetBaseFolder(render_folder.c_str());
  // The control finds its devices and sets the starting state when it is made.
  audio_ = options_.audio ? std::move(options_.audio) : std::make_unique<AudioCtrl>();
  sound_ = options_.sound ? std::move(options_.sound) : std::make_unique<SoundPlayer>();
  sound_->Open();
  sound_control_ = std::make_unique<SoundControl>(audio_.get(), sound_.get());
  // May stay null here; MakeParts then builds the default operator sound once the window exists.
  operator_sound_ = std::move(options_.operator_sound);
}

// The join comes first, so main()'s own teardown has finished before any part is freed. The resets
// below then free each part before the sound objects it points to.
MainFrame::~MainFrame() {
  if (ui_thread_.joinable()) ui_thread_.join();
  // The parts hold the sound and the audio control; they go first.
  scene_.reset();
  ringer_.reset();
  flow_.reset();
  list_.reset();
  operator_sound_.reset();
  sound_control_.reset();  // before what its thread calls
  sound_.reset();
}

// Records the calling thread so that main() can wake its loop when the UI ends. The result is
// always true; whether the window came up shows later through IsAlive.
bool MainFrame::Start() {
  main_thread_ = rtc::Thread::Current();
  ui_thread_ = std::thread([this] { main(); });
  return true;
}

// The join waits for main() to finish its teardown, so on return no code is running on the
// user-interface thread.
bool MainFrame::Destroy() {
  LOG(LS_INFO) << "MainFrame::Destroy";
  RenderWindow::Destroy();
  if (ui_thread_.joinable()) ui_thread_.join();
  return true;
}

// Storing the thread id first lets PostUiMessage and SendUiMessage tell foreign callers from this
// thread. The backend comes from the options factory when one is given, else from SDL. An SDL
// failure keeps its error text as no_window_reason_.
int MainFrame::main() {
  ui_thread_id_.store(std::this_thread::get_id(), std::memory_order_release);
  std::unique_ptr<ui::Backend> backend;
  if (options_.backend) {
    backend = options_.backend();
  } else {
    auto sdl = std::make_unique<ui::SdlBackend>();
    if (sdl->ok()) {
      backend = std::move(sdl);
      // The scene's texts are drawn as the toolkit's are.
      text_ = std::make_unique<SdlTextRasterizer>();
      SetTextRasterizer(text_->ok() ? text_.get() : nullptr);
    } else {
      no_window_reason_ = sdl->error();
    }
  }
  int result = 0;
  if (backend) {
    // The dispatcher lives only within this block; dispatcher_ is cleared at the end of it, so no
    // method uses it once it is gone.
    ui::Dispatcher dispatcher(std::move(backend));
    LOG(LS_INFO) << "MainFrame::main"
                 << "MainFrame Bind Thread:" << std::this_thread::get_id();
    // When creation fails the loop never runs, but the teardown below still runs in full.
    if (CreateMainWindow()) {
      OnCreated();
      dispatcher.Run();
    }
    usb_.Stop();
    // The scene and the engine go on this thread, before the windows they draw on.
    if (scene_) scene_->End();
    DestroyScene();
    CloseRenderEngine();
    SetWindow(nullptr);
    SetTextRasterizer(nullptr);
    text_.reset();
    // The windows go while their dispatcher is still there.
    if (hwnd()) ui::DestroyWindow(hwnd());
    main_window_.store(0, std::memory_order_release);
    login_.reset();
    scene_.reset();
    ringer_.reset();
    flow_.reset();
    list_.reset();
    dispatcher_ = nullptr;
    // Returns 1 whenever a backend existed, whether or not the window came up; returns 0 when
    // there was no window system.
    result = 1;
  } else {
    if (no_window_reason_.empty()) no_window_reason_ = "no window system";
    LOG(LS_ERROR) << "MainFrame::main no window system: " << no_window_reason_;
  }
  // Once this is set, IsAlive turns false for callers that never saw the window become ready, and
  // they free their records instead of queueing them.
  ui_ended_.store(true, std::memory_order_release);
  // The main loop tests its quit rule only when woken.
  if (main_thread_ && main_thread_->socketserver()) main_thread_->socketserver()->WakeUp();
  return result;
}

// The id is stored here as well, for a call that did not come through main(). A screen too small
// for any layout fails before a window is made or the observer is awaited.
bool MainFrame::CreateMainWindow() {
  dispatcher_ = ui::Dispatcher::Current();
  if (ui_thread_id_.load() == std::thread::id()) ui_thread_id_.store(std::this_thread::get_id());
  ui::Size screen = dispatcher_ ? dispatcher_->backend().GetScreenSize() : ui::Size{};
  std::optional<ScreenLayout> layout = ComputeScreenLayout(screen.cx, screen.cy);
  if (!layout) {
    LOG(LS_ERROR) << "Too small monitor";
    return false;
  }
  layout_ = *layout;
  ui::WindowHandle handle =
      WindowBase::Create(0, kClassName, ui::WS_OVERLAPPEDWINDOW | ui::WS_VISIBLE, 0);
  // A failed creation still goes on to wait for the observer and call its Init. Only MakeParts is
  // skipped.
  if (!handle) {
    LOG(LS_ERROR) << "Create DUILib Window failed";
    // The user hears which file is missing: nothing else shows.
    if (!GetBuildError().empty()) no_window_reason_ = GetBuildError();
  }
  if (handle) {
    // Cameras plugged in or removed reach the controller as device changes of this window.
    std::string error;
    // The monitor's callback captures only the handle and posts to it: 0x8000 for an arrival and
    // 0x8004 for any other change. HandleCustomMessage maps both values back to
    // RefreshVideoDevices.
    const bool watching = usb_.Start(
        [handle](platform::UsbMonitor::Change change) {
          ui::PostMessage(handle, ui::WM_DEVICECHANGE,
                          change == platform::UsbMonitor::kArrived ? 0x8000 : 0x8004);
        },
        &error);
    if (!watching) LOG(LS_ERROR) << "RegisterDeviceNotification   failed for error " << error;
  }
  main_window_.store(handle, std::memory_order_release);

  MainFrameObserver* observer = nullptr;
  {
    std::unique_lock<std::mutex> lock(observer_mutex_);
    // Blocks until SetObserver has run on some thread; a null observer still releases the wait,
    // because the flag is checked, not the pointer. SetObserver must be called at some point, or
    // the user-interface thread never reaches its loop.
    observer_cv_.wait(lock, [this] { return observer_set_; });
    observer = observer_;
  }
  // The parts are built after the wait because each of them is handed observer_.
  if (handle) MakeParts();
  if (observer) {
    const LocalConfig& config = GetLocalConfig();
    observer->Init(GetCameraIds(), nullptr, &config.zone_list);
  }
  return handle != 0;
}

// Makes at most one host per window. The full-screen callback saves the window's rectangle and
// style, then makes the window a popup at 0,0 sized to the screen; turning it off restores both.
RenderHostWindow* MainFrame::CreateRenderWindow() {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  if (!host_ && hwnd()) {
    MainRenderHost::Callbacks callbacks;
    callbacks.full_screen = [this](bool on) {
      if (!dispatcher_) return;
      const ui::Size screen = dispatcher_->backend().GetScreenSize();
      if (on) {
        saved_rect_ = WindowBase::GetWindowRect();
        saved_style_ = GetStyle();
        // Clears the framed-window bits and adds the popup bit, so the window keeps its other
        // style flags while it covers the screen.
        SetStyle((saved_style_ & ~ui::WS_OVERLAPPEDWINDOW) | ui::WS_POPUP);
        MoveWindow(0, 0);
        ResizeClient(screen.cx, screen.cy);
      } else {
        // The style the window had, not a framed one: the window draws its own caption, and a
        // frame of the window manager's would add a second title bar above it.
        SetStyle(saved_style_);
        MoveWindow(saved_rect_.left, saved_rect_.top);
        ResizeClient(saved_rect_.Width(), saved_rect_.Height());
      }
    };
    callbacks.error = [this](const char* text, const char* caption) {
      ui::MessageBox(GetHWND(), text, caption, ui::MB_ICONERROR);
    };
    host_ = std::make_unique<MainRenderHost>(hwnd(), std::move(callbacks));
    // Called straight away so the host knows the client size, screen size, refresh rate and colour
    // key before its first frame.
    UpdateHostSizes();
  }
  return host_.get();
}

// Also called from OnSize. Without a dispatcher the screen size is zero and the refresh rate is 0.
void MainFrame::UpdateHostSizes() {
  if (!host_) return;
  const ui::Rect client = WindowBase::GetClientRect();
  const ui::Size screen = dispatcher_ ? dispatcher_->backend().GetScreenSize() : ui::Size{};
  host_->SetSizes(client.Width(), client.Height(), screen.cx, screen.cy);
  host_->SetRefreshRate(dispatcher_ ? dispatcher_->backend().GetRefreshRate() : 0);
  host_->SetColorKey(GetColorKey());
}

// Only the session screen has a picture to give out; outside a session, or with no host, the
// result is false.
bool MainFrame::GetPicture(const uint32_t** pixels, int* width, int* height) {
  if (ui_state_ != UI_SESSION || !host_) return false;
  return host_->HoldPicture(pixels, width, height);
}

void MainFrame::ReleasePicture() {
  if (host_) host_->ReleasePicture();
}

// Without a host these report -1 and 0.
int MainFrame::GetPictureSegment() { return host_ ? host_->HeldPictureSegment() : -1; }

uint64_t MainFrame::GetPictureSerial() { return host_ ? host_->picture_serial() : 0; }

// Turns each x, y, width, height rectangle into left, top, right, bottom form; for example {10,
// 20, 30, 40} becomes {10, 20, 40, 60}. The outputs are cleared only on success, so a false result
// leaves them as they were. unkeyed is optional and, when present, runs parallel to rects.
bool MainFrame::GetPictureDamage(uint64_t since, std::vector<ui::Rect>* rects,
                                 std::vector<bool>* unkeyed) {
  std::vector<Vxwebrtc::DamageRect> damage;
  if (!host_ || !host_->DamageSince(since, &damage)) return false;
  rects->clear();
  if (unkeyed) unkeyed->clear();
  for (const Vxwebrtc::DamageRect& d : damage) {
    rects->push_back({d.x, d.y, d.x + d.width, d.y + d.height});
    if (unkeyed) unkeyed->push_back(d.unkeyed);
  }
  return true;
}

// A client area of zero width or height falls back to the default scene size. The posted
// SHOW_LOGIN is handled only once the dispatcher runs. Setting window_ready_ afterwards makes
// IsAlive check the window handle from then on.
void MainFrame::OnCreated() {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  ui::Rect client = WindowBase::GetClientRect();
  SetWindow(CreateRenderWindow());
  SetSceneSize(client.Width() > 0 ? client.Width() : kDefaultSceneWidth,
               client.Height() > 0 ? client.Height() : kDefaultSceneHeight);
  ui::PostMessage(hwnd(), WM_APP_UIMESSAGE, UI_MESSAGE_SHOW_LOGIN, 0);
  window_ready_.store(true, std::memory_order_release);
}

// Layout tier 3 gets the 1280 skin; every other tier gets the 960 one.
std::string MainFrame::GetSkinFile() const {
  return layout_.tier == 3 ? "main_box.1280.xml" : "main_box.960.xml";
}

ui::LRESULT MainFrame::OnCreate(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam,
                                bool& handled) {
  OnCreateWindow(msg, wparam, lparam, handled);
  // Without its skin the main window has nothing to show and no button to close it with: its
  // creation fails, so that the program ends rather than run on with an empty window.
  return GetBuildError().empty() ? 0 : -1;
}

// The login window is owned by this window, so its WM_APP_LOGIN and WM_CLOSE messages come here.
// options_.make_login can supply a different one.
void MainFrame::OnInit() {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  // The window's creation is about to fail (OnCreate): nothing to set up or show.
  if (!GetBuildError().empty()) return;
  login_ = options_.make_login
               ? options_.make_login(GetHWND())
               : std::make_unique<LoginWnd>(GetHWND(), options_.password_suffix);
  login_->Create(0, "登录界面", kLoginWndStyle, 0);
  ver_ = Find("ver");
  // Pixels of the skin in this colour are see-through; the toolkit takes red, green, blue.
  constexpr uint32_t key = kMainWindowColorKey;
  // Swaps the first and third bytes of the key and keeps the middle one; for example 0x112233
  // becomes 0x332211.
  SetColorKey(((key & 0xFF) << 16) | (key & 0xFF00) | ((key >> 16) & 0xFF));
  if (ver_) ver_->SetText("当前版本：" + GetFileVersion().ToString());
  SetIcon(ui::PaintManager::GetResourcePath() + "icon.png");
  // The login screen posted from OnCreated hides this window again once the loop starts.
  ShowWindow(true, true);
}

// FindControl is not const, hence the cast.
ui::Control* MainFrame::Find(std::string_view name) const {
  return const_cast<ui::PaintManager&>(paint_manager_).FindControl(name);
}

// With an observer, closing is left to it; otherwise CloseFrame only logs.
bool MainFrame::Exit() {
  LOG(LS_INFO) << "MainFrame::Exit";
  if (observer_) {
    observer_->Close();
  } else {
    CloseFrame();
  }
  return true;
}

void MainFrame::CloseFrame() {
  LOG(LS_INFO) << "MainFrame::Close";
  // The loop ends with the WM_QUIT of the close rule; nothing waits for the thread here.
}

void MainFrame::HangUp() {
  if (ui_state_ == UI_SESSION && observer_) observer_->DisconnectPilot(true);
}

// Until the window is ready, the frame counts as alive as long as main() has not ended, so early
// records are still accepted. After that it is alive only while its handle names a live window.
bool MainFrame::IsAlive() {
  if (!window_ready_.load(std::memory_order_acquire)) {
    return !ui_ended_.load(std::memory_order_acquire);
  }
  ui::WindowHandle handle = hwnd();
  return handle != 0 && ui::IsWindow(handle);
}

// The flag, not the pointer, releases the wait in CreateMainWindow, so passing null also lets
// creation go on.
void MainFrame::SetObserver(MainFrameObserver* observer) {
  std::lock_guard<std::mutex> lock(observer_mutex_);
  observer_ = observer;
  observer_set_ = true;
  observer_cv_.notify_all();
}

// Every record is freed exactly once: by OnUiMessage once it has been handled, or here when it
// cannot be delivered. A call made before the user-interface thread's id is known, or made on that
// thread, is handled at once on the calling thread.
void MainFrame::PostUiMessage(int id, intptr_t data) {
  // A dropped message's record would otherwise be lost.
  if (!IsAlive()) {
    FreeUiMessageArgument(id, data);
    return;
  }
  const std::thread::id ui_id = ui_thread_id_.load(std::memory_order_acquire);
  if (ui_id != std::thread::id() && ui_id != std::this_thread::get_id()) {
    if (!ui::PostMessage(hwnd(), WM_APP_UIMESSAGE, static_cast<ui::WPARAM>(id), data)) {
      FreeUiMessageArgument(id, data);
    }
    return;
  }
  OnUiMessage(id, data);
}

// Unlike PostUiMessage, this blocks a foreign caller until the user-interface thread has handled
// the record. The window is checked first, because a send to a closed window would never reach
// OnUiMessage to free it.
void MainFrame::SendUiMessage(int id, intptr_t data) {
  if (!IsAlive()) {
    FreeUiMessageArgument(id, data);
    return;
  }
  const std::thread::id ui_id = ui_thread_id_.load(std::memory_order_acquire);
  if (ui_id != std::thread::id() && ui_id != std::this_thread::get_id()) {
    if (!ui::IsWindow(hwnd())) {
      FreeUiMessageArgument(id, data);
      return;
    }
    ui::SendMessage(hwnd(), WM_APP_UIMESSAGE, static_cast<ui::WPARAM>(id), data);
    return;
  }
  OnUiMessage(id, data);
}

// Pointer hover and leave events from any control are passed to the robot list.
const ui::NotifyPump::Map* MainFrame::GetNotifyMap() const {
  static const Map map{WindowImplBase::GetNotifyMap(),
                       {{"mouseenter", "", &Call<MainFrame, &MainFrame::OnItemHover>},
                        {"mouseleave", "", &Call<MainFrame, &MainFrame::OnItemLeave>}}};
  return &map;
}

// A visible connect button's user data is read as a robot id; for example "17" calls
// StartCall(17), and empty data does nothing. The close button posts WM_CLOSE so that it goes
// through OnClose's rules.
void MainFrame::Notify(ui::TNotifyUI& msg) {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  if (msg.type == "click" && msg.sender) {
    if (msg.sender_name == "connectBtn" && msg.sender->IsVisible()) {
      const std::string& data = msg.sender->GetUserData();
      if (!data.empty() && ringer_) ringer_->StartCall(std::atoi(data.c_str()));
    } else if (msg.sender_name == "closebtn") {
      ui::PostMessage(GetHWND(), ui::WM_CLOSE);
    } else if (msg.sender_name == "minbtn") {
      ui::SendMessage(GetHWND(), ui::WM_SYSCOMMAND, ui::SC_MINIMIZE);
    }
  }
  WindowBase::Notify(msg);
}

// In a session, closing only disconnects the pilot, and on the robot list it disconnects from the
// server; either way the window stays open. Only from the login screen, or with no observer, does
// it close the login window, post the quit message and let default closing go on.
ui::LRESULT MainFrame::OnClose(uint32_t, ui::WPARAM, ui::LPARAM, bool& handled) {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  if (observer_ && ui_state_ == UI_SESSION) {
    observer_->DisconnectPilot(true);
    handled = true;
    return 0;
  }
  if (observer_ && ui_state_ == UI_ROBOT_LIST) {
    observer_->DisconnectFromServer();
    handled = true;
    return 0;
  }
  if (observer_ && login_ && login_->GetHWND()) ui::PostMessage(login_->GetHWND(), ui::WM_CLOSE);
  ui::PostQuitMessage(0);
  Exit();
  handled = false;
  return 0;
}

// The mouse position's low and high 16 bits are signed screen x and y. In a window 1280 wide,
// client rows 0 to 25 with x from 1 to 1207 count as caption, which leaves the right 72 pixels to
// the caption's buttons.
ui::LRESULT MainFrame::OnNcHitTest(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam,
                                   bool& handled) {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  if (ui_state_ != UI_SESSION) return HitTestCaption(msg, wparam, lparam, handled);
  handled = true;
  if (full_screen()) return ui::HTCLIENT;
  const ui::Point screen{static_cast<int16_t>(lparam & 0xFFFF),
                         static_cast<int16_t>((lparam >> 16) & 0xFFFF)};
  const ui::Point pt = ScreenToClient(screen);
  const int width = WindowBase::GetClientRect().Width();
  if (pt.y >= 0 && pt.y <= 25 && pt.x > 0 && pt.x < width - 72) return ui::HTCAPTION;
  return ui::HTCLIENT;
}

// The host learns the new size before the render window and the active screen relayout.
ui::LRESULT MainFrame::OnSize(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled) {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  WindowBase::OnSize(msg, wparam, lparam, handled);
  handled = true;
  UpdateHostSizes();
  RenderWindow::OnSize(wparam, lparam);
  if (ui_state_ == UI_ROBOT_LIST && list_) list_->ReloadListSkin(true);
  if (ui_state_ == UI_SESSION && scene_) scene_->ReLayoutStreamWindow();
  return 0;
}

// wparam is the window gaining focus. Focus is taken back only from an overlay drawn inside this
// window, and only during a session.
ui::LRESULT MainFrame::OnKillFocus(uint32_t, ui::WPARAM wparam, ui::LPARAM, bool& handled) {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  handled = ui_state_ == UI_SESSION && hwnd() && wparam != 0;
  if (!handled) return 0;
  if (dispatcher_) {
    // Only a window drawn inside this one is its child; a window it owns on the desktop (the
    // error box, a dialog) is answered with the keys while it shows, and takes them.
    ui::Window* to = dispatcher_->FromHandle(static_cast<ui::WindowHandle>(wparam));
    if (to && to->IsOverlay() && to->GetParent() == hwnd()) dispatcher_->SetFocusWindow(hwnd());
  }
  return 0;
}

// Outside a session these are left unhandled, so the toolkit's own controls get the mouse.
ui::LRESULT MainFrame::OnLButtonDown(uint32_t, ui::WPARAM wparam, ui::LPARAM lparam,
                                     bool& handled) {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  handled = ui_state_ == UI_SESSION;
  if (!handled) return 0;
  RenderWindow::OnLButtonDown(wparam, lparam);
  return 0;
}

ui::LRESULT MainFrame::OnLButtonUp(uint32_t, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled) {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  handled = ui_state_ == UI_SESSION;
  if (!handled) return 0;
  RenderWindow::OnLButtonUp(wparam, lparam);
  return 0;
}

ui::LRESULT MainFrame::OnMouseMove(uint32_t, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled) {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  handled = ui_state_ == UI_SESSION;
  if (!handled) return 0;
  RenderWindow::OnMouseMove(wparam, lparam);
  return 0;
}

// WM_APP_LOGIN leaves handled as it was on entry. A new scene picture repaints only when the host
// took it during a session. WM_APP_PC_SOUND carries the read count posted by the sound observer
// that MakeParts installs.
ui::LRESULT MainFrame::HandleCustomMessage(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam,
                                           bool& handled) {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  switch (msg) {
    case WM_APP_UIMESSAGE:
      handled = true;
      OnUiMessage(static_cast<int>(wparam), lparam);
      return 0;
    case WM_APP_LOGIN:
      OnLoginRequest();
      return 0;
    case WM_APP_NOOP:
      handled = true;
      return 0;
    case WM_APP_SCENE_PICTURE:
      handled = true;
      if (host_ && host_->TakePicture() && ui_state_ == UI_SESSION && dispatcher_) {
        dispatcher_->InvalidateWindow(GetHWND());
      }
      return 0;
    case WM_APP_PC_SOUND:
      handled = true;
      if (scene_) scene_->OnPcSound(static_cast<uint64_t>(wparam));
      return 0;
    case WM_APP_RENDER_MESSAGE:
      handled = true;
      if (host_) host_->DeliverMessages();
      return 0;
    case ui::WM_DEVICECHANGE:
      handled = true;
      if (observer_ && (wparam == 0x8004 || wparam == 0x8000)) {
        LOG(LS_INFO) << (wparam == 0x8004 ? "Remove USB Device" : "Found USB Device");
        observer_->RefreshVideoDevices();
      }
      return 0;
    case ui::WM_ACTIVATE:
      // A low word of zero means the window is being deactivated, which ends full screen while an
      // engine runs.
      if ((wparam & 0xFFFF) == 0 && full_screen() && has_engine()) SetFullScreen(false);
      return 0;
    case ui::WM_NCLBUTTONDBLCLK:
      // Marked handled so that the default double-click action on the caption never runs.
      handled = true;
      return 0;
    case ui::WM_MOUSELEAVE:
      // The pointer left the window, or the window left the screen under it (the caption's
      // minimise box): no scene button stays lit for a pointer that is gone. The toolkit's own
      // controls hear it after this.
      if (ui_state_ == UI_SESSION) RenderWindow::OnMouseLeave();
      return 0;
    default:
      return RouteKeyAndTimer(msg, wparam, lparam, handled);
  }
}

// in_session is read once, before any case can change ui_state_. Stream and renderer records need
// only a scene, not a running session. The record is freed after the switch for every id, unknown
// ones included.
void MainFrame::OnUiMessage(int id, intptr_t data) {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  const UiRecord r = DecodeUiMessage(id, data);
  const bool in_session = ui_state_ == UI_SESSION;
  SessionScene* scene = scene_.get();
  switch (id) {
    case UI_MESSAGE_ROBOT_REPORT:
      if (r.report && in_session && scene) scene->OnRobotNotify(*r.report);
      break;
    case UI_MESSAGE_SHOW_LOGIN:
      ShowLogin();
      break;
    case UI_MESSAGE_SHOW_ROBOT_LIST:
      DisplayRobotList();
      break;
    case UI_MESSAGE_SHOW_SESSION:
      if (!in_session) ShowSession();
      break;
    case UI_MESSAGE_USER_LIST_CHANGED:
      if (ui_state_ == UI_ROBOT_LIST && list_) list_->BuildRobotList();
      break;
    case UI_MESSAGE_REMOTE_STREAM_ADDED:
      if (scene) scene->AddRemoteStream(r.stream);
      break;
    case UI_MESSAGE_REMOTE_STREAM_REMOVED:
      if (scene) scene->RemoveRemoteStream(r.stream);
      break;
    case UI_MESSAGE_START_LOCAL_RENDERER:
      if (scene) scene->StartLocalRenderer(r.track);
      break;
    case UI_MESSAGE_STOP_LOCAL_RENDERER:
      if (scene) scene->StopLocalRenderer();
      break;
    case UI_MESSAGE_START_REMOTE_RENDERER:
      if (scene) scene->StartRemoteRenderer(r.track);
      break;
    case UI_MESSAGE_STOP_REMOTE_RENDERER:
      if (scene) scene->StopRemoteRenderer();
      break;
    case UI_MESSAGE_START_EXPLORE_RENDERER:
      if (scene) scene->StartExploreRenderer(r.track);
      break;
    case UI_MESSAGE_STOP_EXPLORE_RENDERER:
      if (scene) scene->StopExploreRenderer();
      break;
    case 43:  // the hand camera's renderer
      if (scene) scene->StartHandRenderer(r.track);
      break;
    case UI_MESSAGE_STOP_HAND_RENDERER:
      if (scene) scene->StopHandRenderer();
      break;
    case UI_MESSAGE_NO_LOCAL_CAMERA:
      if (scene) scene->StartLocalRenderer(nullptr);
      break;
    case UI_MESSAGE_RELAYOUT:
      if (in_session && scene) scene->ReLayoutStreamWindow();
      break;
    case UI_MESSAGE_CLOSE:
      CloseFrame();
      break;
    case UI_MESSAGE_STATUS:
      if (r.status) StatusCallback(*r.status);
      break;
    case UI_MESSAGE_ROBOT_POWER:
      if (r.power && scene) scene->OnRobotPower(*r.power);
      break;
    case UI_MESSAGE_CAMERA_COUNT:
      if (r.camera_count && scene) scene->SetCameraCount(r.camera_count->load());
      break;
    // In a session the pilot is disconnected before the observer is closed.
    case 48:  // exit for update
      if (observer_) {
        if (in_session) observer_->DisconnectPilot(true);
        observer_->Close();
      } else {
        CloseFrame();
      }
      break;
    case UI_MESSAGE_SIGNED_IN:
      if (login_) login_->OnLoginResult(0);
      break;
    case UI_MESSAGE_UPDATE_AVAILABLE:
      if (r.offer && flow_) flow_->OnUpdateAvailable(*r.offer);
      break;
    case UI_MESSAGE_UPDATE_RESULT:
      if (r.value && flow_) flow_->OnUpdateLaunch(*r.value);
      break;
    case UI_MESSAGE_SESSION_STARTED:
      if (r.value) OnSessionStarted(*r.value);
      break;
    case UI_MESSAGE_KNOCK_ANSWER:
      if (r.value && ringer_) ringer_->OnKnockAnswer(*r.value);
      break;
    case UI_MESSAGE_VOICE_LOCATE:
      if (r.value && scene) scene->OnVoiceLocate(*r.value != 0);
      break;
    default:
      break;
  }
  FreeUiMessageArgument(id, data);
}

// Codes 22 to 25 and 27 go to the login window and bring back the login screen, returning before
// the level is looked at. Code 148 stops the list's waiting and falls through. Level 0 is then
// shown on the login window or in an error box; any other level becomes the scene's status text
// outside the login screen.
void MainFrame::StatusCallback(const StatusReport& report) {
  const std::string text = StatusTextUtf8(report.code);
  LOG(LS_INFO) << "#####StatusCallback id:" << report.code << " level:" << report.level;
  switch (report.code) {
    case 20:
    case 21:
      ui::PostMessage(GetHWND(), ui::WM_CLOSE);
      break;
    case 22:
    case 23:
    case 24:
    case 25:
    case 27:
      if (login_) login_->OnLoginResult(report.code);
      ShowLogin();
      return;
    case 148:
      if (list_) list_->StopWaiting();
      break;
    default:
      break;
  }
  if (report.level == 0) {
    if (ui_state_ == UI_LOGIN) {
      if (login_) login_->OnLoginResult(report.code);
    } else {
      ShowErrorBox(text);
    }
  } else if (ui_state_ != UI_LOGIN && scene_) {
    scene_->SetStatusText(text);
  }
}

// An error_box hook in the options replaces the message box.
void MainFrame::ShowErrorBox(const std::string& text) {
  if (options_.error_box) {
    options_.error_box(text);
    return;
  }
  ui::MessageBox(GetHWND(), text, "错误", ui::MB_ICONERROR);
}

// When GetLoginData refuses the input, the login window has already given back its button, so
// nothing is sent. User and zone are trimmed again before the sign-in goes to the configured
// server and port.
void MainFrame::OnLoginRequest() {
  if (!observer_ || !login_) return;
  std::string user, zone, digest;
  if (!login_->GetLoginData(&user, &zone, &digest)) return;
  TrimText(user);
  TrimText(zone);
  const LocalConfig& config = GetLocalConfig();
  observer_->SignIn(config.rs_server, config.rs_port, zone, user, digest);
}

// The robot's name is looked up in the list's current robots; an id with no match leaves the
// scene's name unchanged.
void MainFrame::OnSessionStarted(int robot_id) {
  if (!list_ || !scene_) return;
  std::vector<UserInfo> users;
  list_->CollectRobots(&users);
  for (const UserInfo& u : users) {
    if (u.userid != robot_id) continue;
    scene_->SetRobotName("登陆机器人: " + u.user);
    return;
  }
}

// The parts.

void MainFrame::MakeParts() {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  const ui::WindowHandle window = GetHWND();
  if (!operator_sound_) {
    operator_sound_ = std::make_unique<PcOperatorSound>(sound_control_.get(), window);
  }
  list_ = std::make_unique<RobotListView>(window, &paint_manager_, dispatcher_, this, observer_,
                                          layout_.tier);
  ringer_ = std::make_unique<CallRinger>(window, &paint_manager_, list_.get(),
                                         operator_sound_.get(), observer_);
  UpdateFlow::Screens screens;
  screens.hide_for_download = [this] { HideForDownload(); };
  screens.show_robot_list = [this] { DisplayRobotList(); };
  screens.close_program = [this] { CloseTail(); };
  flow_ = std::make_unique<UpdateFlow>(window, observer_, program_folder_, options_.downloader,
                                       std::move(screens), options_.update_hooks);
  SessionScene::Collaborators c;
  c.render = this;
  c.link = this;
  c.window = this;
  c.handle = window;
  c.controller = observer_;
  c.audio = sound_control_.get();
  c.sound = operator_sound_.get();
  c.images = options_.scene_images;
  c.layout = layout_;
  c.pilot_power = options_.pilot_power;
  scene_ = std::make_unique<SessionScene>(std::move(c));
  // From the sound thread: a message is safe to post whatever became of the window.
  sound_control_->SetObserver([window](uint64_t read) {
    ui::PostMessage(window, WM_APP_PC_SOUND, static_cast<ui::WPARAM>(read), 0);
  });
}

void MainFrame::OnItemHover(ui::TNotifyUI& msg) {
  if (list_) list_->OnItemHover(msg);
}

void MainFrame::OnItemLeave(ui::TNotifyUI& msg) {
  if (list_) list_->OnItemLeave(msg);
}

// Each id goes to the part that owns it. Any other id is still marked handled and does nothing.
ui::LRESULT MainFrame::OnTimer(uint32_t, ui::WPARAM wparam, ui::LPARAM, bool& handled) {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  handled = true;
  const auto id = static_cast<uint32_t>(wparam);
  if (id == RobotListView::kWaitingTimer) {
    if (list_) list_->OnWaitingTimer();
  } else if (id == CallRinger::kRingTimer) {
    if (ringer_) ringer_->OnRingTimer();
  } else if (id == CallRinger::kKnockTipTimer) {
    if (ringer_) ringer_->OnKnockTipTimer();
  } else if (id == UpdateFlow::kErrorTimer) {
    if (flow_) flow_->OnErrorTimer();
  } else if (SessionScene::OwnsTimer(id)) {
    if (scene_) scene_->OnTimer(id);
  }
  return 0;
}

// Screens.

void MainFrame::Show(ui::Control* control, bool show) {
  if (control) control->SetVisible(show);
}

// Restart runs only when arriving from another screen, so a repeated SHOW_LOGIN does not restart
// the animation. Leaving the session ends the scene and clears the host's picture.
void MainFrame::ShowLogin() {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  if (list_) list_->StopWaiting();
  if (login_) login_->ShowWindow(true, true);
  if (upgrade_window()) upgrade_window()->ShowWindow(false, false);
  ShowWindow(false, false);
  if (ui_state_ != UI_LOGIN && login_) login_->Restart();
  ui_state_ = UI_LOGIN;
  Show(Find("peerlist"), false);
  SetSessionActive(false);
}

// The list's skin is reloaded before it is rebuilt, so the rebuilt list uses the current size.
void MainFrame::DisplayRobotList() {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  if (list_) list_->StopWaiting();
  ShowWindow(true, true);
  if (upgrade_window()) upgrade_window()->ShowWindow(false, false);
  if (login_) login_->ShowWindow(false, false);
  ui_state_ = UI_ROBOT_LIST;
  SetSessionActive(false);
  if (list_) {
    list_->ReloadListSkin(true);
    list_->BuildRobotList();
  }
}

// The scene is shown without SetSessionActive, which only tears down.
void MainFrame::ShowSession() {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  if (list_) list_->StopWaiting();
  ShowWindow(true, true);
  if (upgrade_window()) upgrade_window()->ShowWindow(false, false);
  if (login_) login_->ShowWindow(false, false);
  ui_state_ = UI_SESSION;
  Show(Find("peerlist"), false);
  if (scene_) scene_->Show();
}

void MainFrame::HideForDownload() {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  ShowWindow(false, false);
  if (upgrade_window()) upgrade_window()->ShowWindow(true, true);
  if (login_) login_->ShowWindow(false, false);
}

// Only deactivation ends the scene and clears the picture; both directions empty the status text.
void MainFrame::SetSessionActive(bool active) {
  if (!active) {
    if (scene_) scene_->End();
    if (host_) host_->ClearPicture();
  }
  if (scene_) scene_->SetStatusText(std::string());
}

// Switching to the login screen first makes OnClose take its last branch, which quits, rather than
// its disconnect branches.
void MainFrame::CloseTail() {
  ShowLogin();
  ui::PostMessage(GetHWND(), ui::WM_CLOSE);
}

// The render window's scene, keys and element events go to the session scene.

RenderElement* MainFrame::CreateScene() {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  return scene_ ? scene_->Build() : nullptr;
}

// A render_module factory in the options replaces the render window's own module.
std::unique_ptr<Vxwebrtc::VideoRenderModule> MainFrame::CreateRenderModule() {
  if (options_.render_module) return options_.render_module();
  return RenderWindow::CreateRenderModule();
}

void MainFrame::SetFullScreen(bool on) {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  if (scene_) scene_->SetFullScreen(on);
}

std::string MainFrame::GetCursorImage() const {
  return scene_ ? scene_->GetCursorImage() : std::string();
}

void MainFrame::GetClientSize(int* width, int* height) const {
  const ui::Rect client = WindowBase::GetClientRect();
  *width = client.Width();
  *height = client.Height();
}

// A key counts as handled only when the scene takes it; otherwise the toolkit gets it.
ui::LRESULT MainFrame::OnKeyDown(uint32_t, ui::WPARAM wparam, ui::LPARAM, bool& handled) {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  handled = scene_ && scene_->OnKeyDown(static_cast<uint32_t>(wparam));
  return 0;
}

// Element events from the render window go straight to the session scene, if there is one.
void MainFrame::OnElementClick(uint16_t id, const ElementPoint& point) {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  if (scene_) scene_->OnElementClick(id, point);
}

void MainFrame::OnElementMouseMove(uint16_t id, const ElementPoint&) {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  if (scene_) scene_->OnElementMouseMove(id);
}

void MainFrame::OnElementMouseLeave(uint16_t id) {
  RTC_DCHECK_RUN_ON(&ui_thread_checker_);
  if (scene_) scene_->OnElementMouseLeave(id);
}
