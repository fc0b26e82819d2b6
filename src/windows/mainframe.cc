#include "src/windows/mainframe.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/process.h"
#include "platform/ui/headless.h"
#include "platform/ui/paintmanager.h"
#include "platform/ui/sdl_backend.h"
#include "rtc/base/logging.h"
#include "rtc/base/thread.h"
#include "rtc/base/timeutils.h"
#include "src/common/statuscodes.h"
#include "src/common/utilities.h"
#include "src/render/render_element.h"
#include "src/render/text_element.h"
#include "src/common/vxconfig.h"
#include "src/session/video_stream_element.h"
#include "src/windows/dialogwnd.h"
#include "src/windows/mainframe_host.h"
#include "src/windows/mainframe_session.h"
#include "src/windows/mainframe_text.h"
#include "src/windows/sha1digest.h"
#include "src/windows/vxresourcemanager.h"

namespace {

constexpr int kSpeaker = 0;
constexpr int kMicrophone = 1;
constexpr int kAnimPeriodMs = 50;

constexpr const char* kPlates[] = {"ItemPlate1", "ItemPlate2", "ItemPlate3"};

// The look of each item state: status image, call button normal and hot image, tip icon, plate
// background, status user data, tip text.
struct ItemLook {
  const char* status;
  const char* connect;
  const char* connect_hot;
  const char* tip_icon;
  const char* plate;
  const char* data;
  const char* tip;
};
constexpr ItemLook kLooks[] = {
    {"state_nor.png", "connect_nor.png", "connect_nor_hot.png", nullptr, nullptr, "normal", ""},
    {"state_limit.png", "connect_limit.png", "connect_limit_hot.png", "limitTip.png",
     "block_bk_limit.png", "limited", "充电设备连接中，禁止移动！"},
    {"state_working.png", "connect_forbid_nor.png", "connect_forbid_hot.png", "unuseableTip.png",
     "block_bk_working.png", "unuseable", "工作中"},
    {"state_forbid.png", "connect_forbid_nor.png", "connect_forbid_hot.png", "unuseableTip.png",
     "block_bk_forbid.png", "unuseable", "离线"},
};

bool IsWide(char16_t c) {
  return (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF);
}

std::string StatusTextUtf8(int code) {
  std::u16string text;
  StatusText(code, &text);
  return Utf16ToUtf8(text);
}

constexpr int kChargePeriodMs = 1000;
constexpr const char* kRobotBattery[] = {"IMAGE_POWER_N0",  "IMAGE_POWER_N20", "IMAGE_POWER_N40",
                                         "IMAGE_POWER_N60", "IMAGE_POWER_N80", "IMAGE_POWER_N100"};
constexpr const char* kRobotCharging[] = {"IMAGE_POWER_C0",  "IMAGE_POWER_C20", "IMAGE_POWER_C40",
                                          "IMAGE_POWER_C60", "IMAGE_POWER_C80", "IMAGE_POWER_C100"};

// Message data of the knock request: the robot's user id.
using KnockData = rtc::TypedMessageData<int>;
constexpr int THREAD_MESSAGE_KNOCK = 4071;

}  // namespace

std::optional<ScreenLayout> ComputeScreenLayout(int width, int height) {
  const float rx = static_cast<float>(width / 1280.0);
  const float ry = static_cast<float>(height / 720.0);
  const double s = rx > ry ? ry : rx;
  ScreenLayout layout;
  layout.scale = s >= 1.5 ? 2 : 1;
  if (s > 1.12) {
    layout.tier = 3;
  } else if (s > 0.75) {
    layout.tier = 2;
  } else if (s > 0.5) {
    layout.tier = 1;
  } else {
    return std::nullopt;
  }
  return layout;
}

RobotItemState RobotItemStateOf(const UserInfo& user) {
  if (user.status == UserInfo::STATUS_WORK) return ITEM_UNUSEABLE;
  if (user.status == UserInfo::STATUS_OFFLINE) return ITEM_FORBID;
  if (user.status == UserInfo::STATUS_IDLE && user.role == UserInfo::ROLE_ROBOT &&
      (user.flags & UserInfo::FLAG_CHARGING)) {
    return ITEM_LIMITED;
  }
  return ITEM_NORMAL;
}

std::string ItemBatteryImage(bool charging, int percent) {
  if (percent < 0 || percent > 100) return std::string();
  static constexpr const char* kBands[] = {"0", "20", "40", "60", "80", "100"};
  return std::string(charging ? "bat_charge" : "battery") + kBands[(percent + 5) / 20] + ".png";
}

int TextColumns(std::u16string_view text) {
  int columns = 0;
  for (char16_t c : text) columns += IsWide(c) ? 2 : 1;
  return columns;
}

std::optional<size_t> SplitLinePosition(std::u16string_view text, int line_width) {
  int c = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsWide(text[i])) {
      if (c == line_width - 2) return i + 1;
      if (c == line_width - 1) return i;
      c += 2;
    } else {
      if (c == line_width - 1) return i + 1;
      c += 1;
    }
  }
  return std::nullopt;
}

std::vector<UserInfo> OrderUsers(const std::map<int, UserInfo>& users) {
  std::vector<UserInfo> list;
  for (const auto& [id, user] : users) {
    if (user.status != UserInfo::STATUS_OFFLINE) list.push_back(user);
  }
  for (const auto& [id, user] : users) {
    if (user.status == UserInfo::STATUS_OFFLINE) list.push_back(user);
  }
  return list;
}

MainFrame::MainFrame() : MainFrame(MainFrameOptions{}) {}

MainFrame::MainFrame(MainFrameOptions options) : options_(std::move(options)) {
  const std::string exe_dir = GetExeDir();
  ui_folder_ = options_.ui_skin_folder.empty() ? exe_dir + "/skins/ui/" : options_.ui_skin_folder;
  program_folder_ =
      options_.program_folder.empty() ? UpgradeWnd::ProgramFolder() : options_.program_folder;
  ui::PaintManager::SetResourcePath(ui_folder_);
  const std::string render_folder = options_.render_skin_folder.empty()
                                        ? exe_dir + "/skins/render/"
                                        : options_.render_skin_folder;
  cVxResourceManager::Instance()->SetBaseFolder(render_folder.c_str());
  // The control finds its devices and sets the starting state when it is made.
  audio_ = options_.audio ? std::move(options_.audio) : std::make_unique<AudioCtrl>();
  voice_locate_available_ = audio_->IsReady();
  sound_ = options_.sound ? std::move(options_.sound) : std::make_unique<SoundPlayer>();
  sound_->Open();
  session_ = std::make_unique<SessionControls>(this);
}

MainFrame::~MainFrame() {
  if (ui_thread_.joinable()) ui_thread_.join();
  sound_.reset();
}

bool MainFrame::Start() {
  main_thread_ = rtc::Thread::Current();
  ui_thread_ = std::thread([this] { main(); });
  return true;
}

bool MainFrame::Destroy() {
  LOG(LS_INFO) << "MainFrame::Destroy";
  RenderWindow::Destroy();
  if (ui_thread_.joinable()) ui_thread_.join();
  return true;
}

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
    ui::Dispatcher dispatcher(std::move(backend));
    LOG(LS_INFO) << "MainFrame::main"
                 << "MainFrame Bind Thread:" << std::this_thread::get_id();
    if (CreateMainWindow()) {
      OnCreated();
      dispatcher.Run();
    }
    usb_.Stop();
    // The scene and the engine go on this thread, before the windows they draw on.
    EndSessionScene();
    DestroyScene();
    CloseRenderEngine();
    SetWindow(nullptr);
    SetTextRasterizer(nullptr);
    text_.reset();
    // The windows go while their dispatcher is still there.
    if (hwnd()) ui::DestroyWindow(hwnd());
    main_window_.store(0, std::memory_order_release);
    login_.reset();
    upgrade_.reset();
    dispatcher_ = nullptr;
    result = 1;
  } else {
    if (no_window_reason_.empty()) no_window_reason_ = "no window system";
    LOG(LS_ERROR) << "MainFrame::main no window system: " << no_window_reason_;
  }
  ui_ended_.store(true, std::memory_order_release);
  // The main loop tests its quit rule only when woken.
  if (main_thread_ && main_thread_->socketserver()) main_thread_->socketserver()->WakeUp();
  return result;
}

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
  if (!handle) LOG(LS_ERROR) << "Create DUILib Window failed";
  if (handle) {
    // Cameras plugged in or removed reach the controller as device changes of this window.
    std::string error;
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
    observer_cv_.wait(lock, [this] { return observer_set_; });
    observer = observer_;
  }
  if (observer) {
    const LocalConfig& config = GetLocalConfig();
    observer->Init(GetCameraIds(), nullptr, &config.zone_list);
  }
  return handle != 0;
}

RenderHostWindow* MainFrame::CreateRenderWindow() {
  if (!host_ && hwnd()) {
    MainRenderHost::Callbacks callbacks;
    callbacks.full_screen = [this](bool on) {
      if (!dispatcher_) return;
      const ui::Size screen = dispatcher_->backend().GetScreenSize();
      if (on) {
        saved_rect_ = WindowBase::GetWindowRect();
        saved_style_ = GetStyle();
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
    UpdateHostSizes();
  }
  return host_.get();
}

void MainFrame::UpdateHostSizes() {
  if (!host_) return;
  const ui::Rect client = WindowBase::GetClientRect();
  const ui::Size screen = dispatcher_ ? dispatcher_->backend().GetScreenSize() : ui::Size{};
  host_->SetSizes(client.Width(), client.Height(), screen.cx, screen.cy);
  host_->SetRefreshRate(dispatcher_ ? dispatcher_->backend().GetRefreshRate() : 0);
}

bool MainFrame::GetPicture(const uint32_t** pixels, int* width, int* height) {
  if (ui_state_ != UI_SESSION || !host_ || host_->picture().empty()) return false;
  *pixels = host_->picture().data();
  *width = host_->picture_width();
  *height = host_->picture_height();
  return true;
}

uint64_t MainFrame::GetPictureSerial() { return host_ ? host_->picture_serial() : 0; }

void MainFrame::OnCreated() {
  ui::Rect client = WindowBase::GetClientRect();
  SetWindow(CreateRenderWindow());
  SetSceneSize(client.Width() > 0 ? client.Width() : kDefaultSceneWidth,
               client.Height() > 0 ? client.Height() : kDefaultSceneHeight);
  ui::PostMessage(hwnd(), WM_APP_UIMESSAGE, UI_MESSAGE_SHOW_LOGIN, 0);
  window_ready_.store(true, std::memory_order_release);
}

std::string MainFrame::GetSkinFile() const {
  return layout_.tier == 3 ? "main_box.1280.xml" : "main_box.960.xml";
}

void MainFrame::OnInit() {
  login_ = MakeLoginWindow();
  login_->Create(0, "登录界面", kLoginWndStyle, 0);
  upgrade_ = std::make_unique<UpgradeWnd>(this, program_folder_, options_.downloader);
  upgrade_->Create(0, "软件升级", kLoginWndStyle, 0);
  close_btn_ = Find("closebtn");
  min_btn_ = Find("minbtn");
  btn_container_ = Find("btnContainer");
  wait_bkg_ = Find("waitBkg");
  wait_ = Find("wait");
  ver_ = Find("ver");
  knock_bk_ = Find("knockBk");
  knock_tip_ = Find("knockTip");
  // Pixels of the skin in this colour are see-through; the toolkit takes red, green, blue.
  constexpr uint32_t key = kMainWindowColorKey;
  SetColorKey(((key & 0xFF) << 16) | (key & 0xFF00) | ((key >> 16) & 0xFF));
  if (ver_) ver_->SetText("当前版本：" + GetFileVersion().ToString());
  SetIcon(ui::PaintManager::GetResourcePath() + "icon.png");
  ShowWindow(true, true);
}

std::unique_ptr<LoginWnd> MainFrame::MakeLoginWindow() {
  return std::make_unique<LoginWnd>(GetHWND(), options_.password_suffix);
}

ui::Control* MainFrame::Find(std::string_view name) const {
  return const_cast<ui::PaintManager&>(paint_manager_).FindControl(name);
}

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

bool MainFrame::OnUiThread() const {
  return ui_thread_id_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

bool MainFrame::IsAlive() {
  if (!window_ready_.load(std::memory_order_acquire)) {
    return !ui_ended_.load(std::memory_order_acquire);
  }
  ui::WindowHandle handle = hwnd();
  return handle != 0 && ui::IsWindow(handle);
}

void MainFrame::SetObserver(MainFrameObserver* observer) {
  std::lock_guard<std::mutex> lock(observer_mutex_);
  observer_ = observer;
  observer_set_ = true;
  observer_cv_.notify_all();
}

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

const ui::NotifyPump::Map* MainFrame::GetNotifyMap() const {
  static const Map map{WindowImplBase::GetNotifyMap(),
                       {{"mouseenter", "", &Call<MainFrame, &MainFrame::OnItemHover>},
                        {"mouseleave", "", &Call<MainFrame, &MainFrame::OnItemLeave>}}};
  return &map;
}

void MainFrame::Notify(ui::TNotifyUI& msg) {
  if (msg.type == "click" && msg.sender) {
    if (msg.sender_name == "connectBtn" && msg.sender->IsVisible()) {
      const std::string& data = msg.sender->GetUserData();
      if (!data.empty()) StartCall(std::atoi(data.c_str()));
    } else if (msg.sender_name == "closebtn") {
      ui::PostMessage(GetHWND(), ui::WM_CLOSE);
    } else if (msg.sender_name == "minbtn") {
      ui::SendMessage(GetHWND(), ui::WM_SYSCOMMAND, ui::SC_MINIMIZE);
    }
  }
  WindowBase::Notify(msg);
}

ui::LRESULT MainFrame::OnClose(uint32_t, ui::WPARAM, ui::LPARAM, bool& handled) {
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

ui::LRESULT MainFrame::OnNcHitTest(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam,
                                   bool& handled) {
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

ui::LRESULT MainFrame::OnSize(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled) {
  WindowBase::OnSize(msg, wparam, lparam, handled);
  handled = true;
  UpdateHostSizes();
  RenderWindow::OnSize(wparam, lparam);
  if (ui_state_ == UI_ROBOT_LIST) ReloadListSkin(true);
  if (ui_state_ == UI_SESSION) ReLayoutStreamWindow();
  return 0;
}

ui::LRESULT MainFrame::OnKillFocus(uint32_t, ui::WPARAM wparam, ui::LPARAM, bool& handled) {
  handled = ui_state_ == UI_SESSION && hwnd() && wparam != 0;
  if (!handled) return 0;
  if (dispatcher_) {
    ui::Window* to = dispatcher_->FromHandle(static_cast<ui::WindowHandle>(wparam));
    if (to && to->GetParent() == hwnd()) dispatcher_->SetFocusWindow(hwnd());
  }
  return 0;
}

ui::LRESULT MainFrame::OnLButtonDown(uint32_t, ui::WPARAM wparam, ui::LPARAM lparam,
                                     bool& handled) {
  handled = ui_state_ == UI_SESSION;
  if (!handled) return 0;
  RenderWindow::OnLButtonDown(wparam, lparam);
  return 0;
}

ui::LRESULT MainFrame::OnLButtonUp(uint32_t, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled) {
  handled = ui_state_ == UI_SESSION;
  if (!handled) return 0;
  RenderWindow::OnLButtonUp(wparam, lparam);
  return 0;
}

ui::LRESULT MainFrame::OnMouseMove(uint32_t, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled) {
  handled = ui_state_ == UI_SESSION;
  if (!handled) return 0;
  RenderWindow::OnMouseMove(wparam, lparam);
  return 0;
}

ui::LRESULT MainFrame::HandleCustomMessage(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam,
                                           bool& handled) {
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
      if ((wparam & 0xFFFF) == 0 && full_screen() && has_engine()) SetFullScreen(false);
      return 0;
    case ui::WM_NCLBUTTONDBLCLK:
      handled = true;
      return 0;
    default:
      return RouteKeyAndTimer(msg, wparam, lparam, handled);
  }
}

void MainFrame::OnUiMessage(int id, intptr_t data) {
  switch (id) {
    case UI_MESSAGE_ROBOT_REPORT:
      if (data && ui_state_ == UI_SESSION) OnRobotNotify(*reinterpret_cast<const RobotCommand*>(data));
      break;
    case UI_MESSAGE_SHOW_LOGIN:
      ShowLogin();
      break;
    case UI_MESSAGE_SHOW_ROBOT_LIST:
      DisplayRobotList();
      break;
    case UI_MESSAGE_SHOW_SESSION:
      if (ui_state_ != UI_SESSION) ShowSession();
      break;
    case UI_MESSAGE_USER_LIST_CHANGED:
      if (ui_state_ == UI_ROBOT_LIST) BuildRobotList();
      break;
    case UI_MESSAGE_REMOTE_STREAM_ADDED:
      AddRemoteStream(reinterpret_cast<webrtc::MediaStreamInterface*>(data));
      break;
    case UI_MESSAGE_REMOTE_STREAM_REMOVED:
      RemoveRemoteStream(reinterpret_cast<webrtc::MediaStreamInterface*>(data));
      break;
    case UI_MESSAGE_START_LOCAL_RENDERER:
      StartLocalRenderer(reinterpret_cast<webrtc::VideoTrackInterface*>(data));
      break;
    case UI_MESSAGE_STOP_LOCAL_RENDERER:
      StopLocalRenderer();
      break;
    case UI_MESSAGE_START_REMOTE_RENDERER:
      StartRemoteRenderer(reinterpret_cast<webrtc::VideoTrackInterface*>(data));
      break;
    case UI_MESSAGE_STOP_REMOTE_RENDERER:
      StopRemoteRenderer();
      break;
    case UI_MESSAGE_START_EXPLORE_RENDERER:
      StartExploreRenderer(reinterpret_cast<webrtc::VideoTrackInterface*>(data));
      break;
    case UI_MESSAGE_STOP_EXPLORE_RENDERER:
      StopExploreRenderer();
      break;
    case 43:  // the hand camera's renderer
      StartHandRenderer(reinterpret_cast<webrtc::VideoTrackInterface*>(data));
      break;
    case UI_MESSAGE_STOP_HAND_RENDERER:
      StopHandRenderer();
      break;
    case UI_MESSAGE_NO_LOCAL_CAMERA:
      StartLocalRenderer(nullptr);
      break;
    case UI_MESSAGE_RELAYOUT:
      if (ui_state_ == UI_SESSION) ReLayoutStreamWindow();
      break;
    case UI_MESSAGE_CLOSE:
      CloseFrame();
      break;
    case UI_MESSAGE_STATUS:
      if (data) StatusCallback(*reinterpret_cast<const StatusReport*>(data));
      break;
    case UI_MESSAGE_ROBOT_POWER:
      if (data) OnRobotPower(*reinterpret_cast<const PowerReport*>(data));
      break;
    case UI_MESSAGE_CAMERA_COUNT:
      if (data) camera_count_ = reinterpret_cast<const std::atomic<int>*>(data)->load();
      break;
    case 48:  // exit for update
      if (observer_) {
        if (ui_state_ == UI_SESSION) observer_->DisconnectPilot(true);
        observer_->Close();
      } else {
        CloseFrame();
      }
      break;
    case UI_MESSAGE_SIGNED_IN:
      if (login_) login_->OnLoginResult(0);
      break;
    case UI_MESSAGE_UPDATE_AVAILABLE:
      if (data) OnUpdateAvailable(*reinterpret_cast<const UpdateContext*>(data));
      break;
    case UI_MESSAGE_UPDATE_RESULT:
      if (data) OnUpdateLaunch(*reinterpret_cast<const int*>(data));
      break;
    case UI_MESSAGE_SESSION_STARTED:
      if (data) OnSessionStarted(*reinterpret_cast<const int*>(data));
      break;
    case UI_MESSAGE_KNOCK_ANSWER:
      if (data) OnKnockAnswer(*reinterpret_cast<const int*>(data));
      break;
    case UI_MESSAGE_VOICE_LOCATE:
      if (data) {
        voice_locate_on_ = *reinterpret_cast<const int*>(data) != 0;
        session_->drive().set_voice_locate_on(voice_locate_on_);
        ReLayoutStreamWindow();
      }
      break;
    default:
      break;
  }
  FreeUiMessageArgument(id, data);
}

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
      StopWaiting();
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
  } else if (ui_state_ != UI_LOGIN) {
    SetStatusText(text);
  }
}

void MainFrame::ShowErrorBox(const std::string& text) {
  ui::MessageBox(GetHWND(), text, "错误", ui::MB_ICONERROR);
}

void MainFrame::SetStatusText(const std::string& text) {
  if (ui_state_ != UI_SESSION) {
    status_line_.clear();
    return;
  }
  status_line_ = text;
  if (auto* element = dynamic_cast<TextElement*>(SceneElement(ELEM_STATUS_TEXT))) {
    element->SetText(status_line_);
  }
}

RenderElement* MainFrame::SceneElement(uint16_t id) const {
  return root() ? root()->FindById(id) : nullptr;
}

void MainFrame::ClearStatusTextIf(const std::string& text) {
  if (status_line_ == text) SetStatusText(std::string());
}

void MainFrame::OnLoginRequest() {
  if (!observer_ || !login_) return;
  std::string user, zone, digest;
  if (!login_->GetLoginData(&user, &zone, &digest)) return;
  TrimText(user);
  TrimText(zone);
  const LocalConfig& config = GetLocalConfig();
  observer_->SignIn(config.rs_server, config.rs_port, zone, user, digest);
}

// Screens.

void MainFrame::Show(ui::Control* control, bool show) {
  if (control) control->SetVisible(show);
}

void MainFrame::ShowLogin() {
  StopWaiting();
  if (login_) login_->ShowWindow(true, true);
  if (upgrade_) upgrade_->ShowWindow(false, false);
  ShowWindow(false, false);
  if (ui_state_ != UI_LOGIN && login_) login_->Restart();
  ui_state_ = UI_LOGIN;
  Show(Find("peerlist"), false);
  SetSessionActive(false);
}

void MainFrame::DisplayRobotList() {
  StopWaiting();
  ShowWindow(true, true);
  if (upgrade_) upgrade_->ShowWindow(false, false);
  if (login_) login_->ShowWindow(false, false);
  ui_state_ = UI_ROBOT_LIST;
  SetSessionActive(false);
  ReloadListSkin(true);
  BuildRobotList();
}

void MainFrame::ShowSession() {
  StopWaiting();
  ShowWindow(true, true);
  if (upgrade_) upgrade_->ShowWindow(false, false);
  if (login_) login_->ShowWindow(false, false);
  ui_state_ = UI_SESSION;
  Show(Find("peerlist"), false);
  if (!has_engine()) StartSessionScene();
  ReLayoutStreamWindow();
  SetStatusText(std::string());
  // The volume bar has just read the PC's state: the mute the operator chose is kept.
  const VolumeBar& bar = session_->volume();
  audio_->SetMute(kMicrophone, bar.mic_on() ? 0 : 1);
  SetSpeakerVolume(bar.level() * 10);
}

void MainFrame::HideForDownload() {
  ShowWindow(false, false);
  if (upgrade_) upgrade_->ShowWindow(true, true);
  if (login_) login_->ShowWindow(false, false);
}

void MainFrame::SetSessionActive(bool active) {
  if (!active) {
    EndSessionScene();
    if (host_) host_->ClearPicture();
  }
  SetStatusText(std::string());
}

void MainFrame::ReloadListSkin(bool show) {
  ui::Control* list = Find("peerlist");
  if (!show) {
    Show(list, false);
    return;
  }
  LOG(LS_INFO) << "Reload ListSkin";
  // The list's pictures are loaded again from the skin folder, for every window.
  ui::PaintManager::ReloadImages();
  if (list) {
    list->SetVisible(true);
    list->SetEnabled(true);
  }
  if (dispatcher_ && GetHWND()) dispatcher_->InvalidateWindow(GetHWND());
}

int MainFrame::CollectRobots(std::vector<UserInfo>* list) {
  list->clear();
  if (!observer_) return 0;
  std::map<int, UserInfo> users;
  if (observer_->GetUserList(&users) <= 0) return 0;
  *list = OrderUsers(users);
  return static_cast<int>(list->size());
}

void MainFrame::BuildRobotList() {
  auto* container = dynamic_cast<ui::Container*>(btn_container_);
  if (!container) return;
  std::vector<UserInfo> users;
  CollectRobots(&users);
  container->RemoveAll();
  if (users.empty()) return;
  const int width = layout_.tier == 3 ? 3 : 2;
  const int rows = (static_cast<int>(users.size()) + width - 1) / width;
  const char* row_skin = layout_.tier == 3 ? "single_btn_line.1280.xml" : "single_btn_line.960.xml";
  size_t next = 0;
  for (int r = 0; r < rows; ++r) {
    ui::DialogBuilder builder;
    ui::Control* row = builder.Create(row_skin, this, &paint_manager_, container);
    if (!row) {
      LOG(LS_WARNING) << "row skin: " << builder.GetError();
      return;
    }
    for (int c = 0; c < width && next < users.size(); ++c) {
      const UserInfo& u = users[next++];
      ui::Control* plate = ui::PaintManager::FindSubControlByName(row, kPlates[c]);
      if (plate) {
        plate->SetVisible(true);
        SetItemLabels(ui::PaintManager::FindSubControlByName(plate, "nameLab1"),
                      Utf8ToUtf16(u.user));
        SetItemLabels(ui::PaintManager::FindSubControlByName(plate, "addr1"),
                      Utf8ToUtf16(u.location));
      }
      const bool charging =
          u.role == UserInfo::ROLE_ROBOT && (u.flags & UserInfo::FLAG_CHARGING) != 0;
      SetItemBattery(r, c, charging, u.energy);
      SetItemState(r, c, RobotItemStateOf(u));
      if (plate) {
        if (ui::Control* btn = ui::PaintManager::FindSubControlByName(plate, "connectBtn")) {
          btn->SetUserData(std::to_string(u.userid));
        }
      }
    }
  }
}

void MainFrame::SetItemLabels(ui::Control* label, const std::u16string& text) {
  if (!label) return;
  const int t = TextColumns(text);
  auto two_lines = [&](ui::Control* first, ui::Control* second, int width) {
    first->SetFixedHeight(19);
    second->SetFixedHeight(19);
    second->SetVisible(true);
    std::optional<size_t> split = SplitLinePosition(text, width);
    if (!split) return;
    first->SetText(Utf16ToUtf8(text.substr(0, *split)));
    second->SetText(Utf16ToUtf8(text.substr(*split)));
  };
  const std::string& name = label->GetName();
  if (name == "nameLab1") {
    ui::Control* up = label->GetParent();
    ui::Control* top = up ? up->GetParent() : nullptr;
    ui::Control* second = top ? ui::PaintManager::FindSubControlByName(top, "nameLab2") : nullptr;
    if (!second) return;
    if (t < 46) {
      up->SetFixedHeight(38);
      if (second->GetParent()) second->GetParent()->SetFixedHeight(10);
      label->SetText(Utf16ToUtf8(text));
    } else {
      two_lines(label, second, 46);
    }
  } else if (name == "addr1") {
    ui::Control* up = label->GetParent();
    ui::Control* up2 = up ? up->GetParent() : nullptr;
    ui::Control* top = up2 ? up2->GetParent() : nullptr;
    ui::Control* second = top ? ui::PaintManager::FindSubControlByName(top, "addr2") : nullptr;
    if (!second) return;
    if (t < 42) {
      up2->SetFixedHeight(38);
      if (second->GetParent()) second->GetParent()->SetFixedHeight(10);
      label->SetText(Utf16ToUtf8(text));
    } else {
      two_lines(label, second, 42);
    }
  } else if (name == "tipText") {
    ui::Control* p = label->GetParent();
    ui::Control* g = p ? p->GetParent() : nullptr;
    if (!g) return;
    if (t < 42) {
      const int w = t * 338 / 42;
      g->SetFixedWidth(w + 20);
      p->SetFixedWidth(w + 2);
      label->SetFixedWidth(w);
    } else {
      g->SetFixedWidth(358);
      p->SetFixedWidth(340);
      label->SetFixedWidth(338);
    }
    label->SetText(Utf16ToUtf8(text));
  }
}

namespace {
ui::Control* PlateAt(ui::Control* container, int row, int column) {
  auto* list = dynamic_cast<ui::Container*>(container);
  if (!list || column < 0 || column > 2 || row < 0 || row >= list->GetCount()) return nullptr;
  return ui::PaintManager::FindSubControlByName(list->GetItemAt(row), kPlates[column]);
}
}  // namespace

void MainFrame::SetItemState(int row, int column, RobotItemState state) {
  ui::Control* plate = PlateAt(btn_container_, row, column);
  if (!plate || state < ITEM_NORMAL || state > ITEM_FORBID) return;
  auto sub = [plate](const char* name) {
    return ui::PaintManager::FindSubControlByName(plate, name);
  };
  ui::Control* status = sub("statusLab");
  auto* connect = dynamic_cast<ui::Button*>(sub("connectBtn"));
  ui::Control* tip_icon = sub("tipIcon");
  ui::Control* tip_text = sub("tipText");
  if (!status || !connect || !tip_icon || !tip_text) return;
  const ItemLook& look = kLooks[state];
  const std::string folder = ui::PaintManager::GetResourcePath();
  status->SetBkImage(folder + look.status);
  connect->SetNormalImage(folder + look.connect);
  connect->SetHotImage(folder + look.connect_hot);
  status->SetUserData(look.data);
  if (ui::Control* battery = sub("battery")) battery->SetVisible(state != ITEM_FORBID);
  if (ui::Control* holder = sub("placeHolder")) holder->SetVisible(state == ITEM_FORBID);
  if (state != ITEM_NORMAL) {
    plate->SetBkImage(folder + look.plate);
    tip_icon->SetBkImage(folder + look.tip_icon);
    SetItemLabels(tip_text, Utf8ToUtf16(look.tip));
  }
}

void MainFrame::SetItemBattery(int row, int column, bool charging, int percent) {
  ui::Control* plate = PlateAt(btn_container_, row, column);
  ui::Control* battery = plate ? ui::PaintManager::FindSubControlByName(plate, "battery") : nullptr;
  if (!battery) return;
  const std::string image = ItemBatteryImage(charging, percent);
  battery->SetBkImage(image.empty() ? image : ui::PaintManager::GetResourcePath() + image);
}

void MainFrame::OnItemHover(ui::TNotifyUI& msg) {
  if (!msg.sender || (msg.sender_name != kPlates[0] && msg.sender_name != kPlates[1] &&
                      msg.sender_name != kPlates[2])) {
    return;
  }
  auto sub = [&](const char* name) {
    return ui::PaintManager::FindSubControlByName(msg.sender, name);
  };
  ui::Control *shadow = sub("shadow"), *connect = sub("connectBtn"), *tip_hl = sub("tipHL"),
              *tip_icon = sub("tipIcon"), *tip_text = sub("tipText"), *status = sub("statusLab");
  if (!shadow || !connect || !tip_hl || !tip_icon || !tip_text || !status) return;
  shadow->SetVisible(true);
  tip_icon->SetVisible(true);
  tip_text->SetVisible(true);
  const std::string& state = status->GetUserData();
  if (state != "normal") tip_hl->SetVisible(true);
  if (state != "unuseable") connect->SetVisible(true);
  if (state == "normal") connect->SetAttribute("pos", "130,50,230,150");
}

void MainFrame::OnItemLeave(ui::TNotifyUI& msg) {
  if (!msg.sender || (msg.sender_name != kPlates[0] && msg.sender_name != kPlates[1] &&
                      msg.sender_name != kPlates[2])) {
    return;
  }
  for (const char* name : {"shadow", "connectBtn", "tipHL", "tipIcon", "tipText"}) {
    if (!ui::PaintManager::FindSubControlByName(msg.sender, name)) return;
  }
  for (const char* name : {"shadow", "connectBtn", "tipHL", "tipIcon", "tipText"}) {
    ui::PaintManager::FindSubControlByName(msg.sender, name)->SetVisible(false);
  }
}

void MainFrame::StartWaiting() {
  Show(wait_bkg_, true);
  Show(wait_, true);
  wait_frame_ = 0;
  SetTimer(TIMER_WAITING, kAnimPeriodMs);
}

void MainFrame::StopWaiting() {
  KillTimer(TIMER_WAITING);
  Show(wait_bkg_, false);
  Show(wait_, false);
}

// Timers.

ui::LRESULT MainFrame::OnTimer(uint32_t, ui::WPARAM wparam, ui::LPARAM, bool& handled) {
  handled = true;
  const int64_t now = rtc::TimeMillis();
  switch (wparam) {
    case TIMER_WAITING: {
      char name[64];
      std::snprintf(name, sizeof(name), "waitting%d.png", wait_frame_);
      if (wait_) wait_->SetBkImage(ui::PaintManager::GetResourcePath() + name);
      wait_frame_ = wait_frame_ >= 11 ? 0 : wait_frame_ + 1;
      break;
    }
    case TIMER_RING:
      OnRingTimer();
      break;
    case TIMER_ROBOT_CHARGE:
      // The picture climbs from the current level to full, once a second, and starts again.
      OnChargeTick(ELEM_ROBOT_BATTERY, kRobotCharging, robot_battery_level_, &robot_charge_frame_);
      break;
    case TIMER_PILOT_CHARGE:
      OnPilotChargeTick();
      break;
    case TIMER_CLEAR_STATUS:
      KillTimer(TIMER_CLEAR_STATUS);
      SetStatusText(std::string());
      break;
    case TIMER_STATS:
      if (ui_state_ == UI_SESSION) UpdateStats();
      break;
    case TIMER_DRIVE_LATCH:
      KillTimer(TIMER_DRIVE_LATCH);
      break;
    case TIMER_LOCAL_ANIM:
      if (ui_state_ == UI_SESSION) AnimateLocalHide();
      break;
    case TIMER_EXPLORE_ANIM:
      if (ui_state_ == UI_SESSION) AnimateExploreHide();
      break;
    case TIMER_PILOT_BATTERY:
      if (ui_state_ == UI_SESSION) UpdatePilotBattery();
      break;
    case TIMER_VOLUME_BAR:
      session_->volume().OnTimer();
      break;
    case TIMER_KNOCK_TIP:
      if (now - knock_tip_tick_ > kKnockTipMs) {
        KillTimer(TIMER_KNOCK_TIP);
        Show(wait_bkg_, false);
        Show(knock_bk_, false);
        Show(knock_tip_, false);
      }
      break;
    case TIMER_UPDATE_ERROR:
      if (now - update_error_tick_ >= kUpdateErrorMs) {
        KillTimer(TIMER_UPDATE_ERROR);
        DisplayRobotList();
      }
      break;
    default:
      break;
  }
  return 0;
}

// The robot's battery.

void MainFrame::OnRobotPower(const PowerReport& report) {
  if (ui_state_ != UI_SESSION || report.percent < 0 || report.percent > 100) return;
  if (root() && root()->FindById(ELEM_ROBOT_BATTERY)) {
    robot_battery_level_ = (report.percent + 5) / 20;
    if (report.charging != 0) {
      if (!robot_charge_timer_) robot_charge_timer_ = SetTimer(TIMER_ROBOT_CHARGE, kChargePeriodMs);
      ShowElementImage(ELEM_ROBOT_BATTERY, kRobotCharging[robot_battery_level_]);
      robot_charge_frame_ = robot_battery_level_;
    } else {
      if (robot_charge_timer_) {
        KillTimer(TIMER_ROBOT_CHARGE);
        robot_charge_timer_ = false;
      }
      ShowElementImage(ELEM_ROBOT_BATTERY, kRobotBattery[robot_battery_level_]);
    }
  }
  if (report.percent <= 15) {
    const std::string text = StatusTextUtf8(STATUS_ROBOT_BATTERY_LOW);
    if (report.charging > 0) {
      ClearStatusTextIf(text);
    } else {
      SetStatusText(text);
    }
  }
}

void MainFrame::ShowElementImage(uint16_t element, const char* image_id) {
  RenderElement* target = root() ? root()->FindById(element) : nullptr;
  if (!target) return;
  int width = 0, height = 0;
  target->GetSize(&width, &height);
  target->SetImage(cVxResourceManager::Instance()->GetImage(image_id, IMAGE_STATE_PLAIN), 40, 0, 0,
                   width, height);
}

// Calling a robot.

void MainFrame::StartCall(int robot_id) {
  StartWaiting();
  volume_level_ = 2;
  SetSpeakerVolume(20);
  PlaySound("/skins/ringbell.mp3");
  SetTimer(TIMER_RING, kAnimPeriodMs);
  ring_start_tick_ = rtc::TimeMillis();
  ring_started_ = true;
  called_robot_id_ = robot_id;
  if (observer_) {
    observer_->PostControllerMessage(THREAD_MESSAGE_KNOCK, 0, new KnockData(robot_id), true);
  }
}

void MainFrame::ShowKnockTip(const char* text) {
  Show(wait_bkg_, true);
  Show(knock_bk_, true);
  Show(knock_tip_, true);
  if (knock_tip_) knock_tip_->SetText(text);
  knock_tip_tick_ = rtc::TimeMillis();
  SetTimer(TIMER_KNOCK_TIP, kAnimPeriodMs);
}

void MainFrame::OnRingTimer() {
  const int64_t elapsed = rtc::TimeMillis() - ring_start_tick_;
  if (elapsed < kRingLimitMs) {
    volume_level_ = static_cast<int>(elapsed / 5000) + 2;
    SetSpeakerVolume(volume_level_ * 10);
    return;
  }
  KillTimer(TIMER_RING);
  ring_started_ = false;
  StopWaiting();
  volume_level_ = 7;
  SetSpeakerVolume(75);
  StopSound();
  ShowKnockTip("连接失败，对方应答超时!");
}

void MainFrame::OnKnockAnswer(int accept) {
  // Only an answer to the ring that runs now counts: one after the ring ended (by time-out or by
  // an earlier answer) is late and must not call the robot.
  if (!ring_started_ || rtc::TimeMillis() - ring_start_tick_ > kRingLimitMs) return;
  ring_started_ = false;
  KillTimer(TIMER_RING);
  volume_level_ = 7;
  SetSpeakerVolume(75);
  StopSound();
  if (accept == 1) {
    if (called_robot_id_ != 0 && observer_ && observer_->CallRobot(called_robot_id_)) {
      if (ui::Control* list = Find("peerlist")) list->SetEnabled(false);
    }
    return;
  }
  StopWaiting();
  ShowKnockTip("连接失败，对方拒绝通话!");
}

void MainFrame::OnSessionStarted(int robot_id) {
  std::vector<UserInfo> users;
  CollectRobots(&users);
  for (const UserInfo& u : users) {
    if (u.userid != robot_id) continue;
    auto* element = dynamic_cast<TextElement*>(SceneElement(ELEM_ROBOT_NAME));
    if (!element) return;
    robot_name_ = "登陆机器人: " + u.user;
    element->SetText(robot_name_);
    return;
  }
}

// Updating.

void MainFrame::OnUpdateAvailable(const UpdateContext& offer) {
  // An offer that arrives while the question about another is open opens no second question,
  // and leaves the record alone that the answer to the first one downloads and checks.
  if (update_offer_shown_) {
    LOG(LS_INFO) << "update offer ignored while another is being asked";
    return;
  }
  update_offer_ = offer;
  if (!(GetFileVersion() < offer.request.new_version)) return;
  // The offer as it stood when asked, whatever the controller's record holds by the answer.
  const UpdateContext asked = offer;
  update_offer_shown_ = true;
  const int result = AskUpdate(asked.request.description);
  update_offer_shown_ = false;
  update_offer_ = asked;
  if (result == 0) {
    HideForDownload();
    if (upgrade_) upgrade_->StartDownload(update_offer_.request);
  } else if (asked.request.mandatory != 0) {
    CloseTail();
  }
}

int MainFrame::AskUpdate(const std::string& description) {
  auto dialog = std::make_unique<DialogWnd>(GetHWND());
  if (!dialog->Create(GetHWND(), "升级确定", kUpdateWindowStyle, kUpdateWindowExStyleEdge, 380, 245,
                      520, 280)) {
    return DialogWnd::kRefused;
  }
  dialog->SetMessage(description);
  return dialog->ShowModal();
}

void MainFrame::OnUpdateResult(int result) {
  SoftwareUpdateRecord& record = update_offer_.record;
  if (result != 0) {
    record.errorid = result;
    record.errorinfo = "Error ID : -1. 下载文件失败";
  } else {
    if (upgrade_ && upgrade_->VerifyInstaller(update_offer_.request.SHA1)) {
      record.errorid = 0;
      record.errorinfo = "Error ID : 0. 升级成功";
    } else {
      // A file that cannot be read is no verified installer either.
      record.errorid = -2;
      record.errorinfo = "Error ID : -2. 软件包校验错";
    }
  }
  if (observer_) observer_->ReportUpdateResult(update_offer_.request, record);
}

void MainFrame::OnUpdateLaunch(int value) {
  if (value != 0) {
    if (upgrade_) upgrade_->ShowError(value);
    update_error_tick_ = rtc::TimeMillis();
    SetTimer(TIMER_UPDATE_ERROR, kAnimPeriodMs);
    return;
  }
  // Only an installer whose digest matched the offer is ever started.
  if (update_offer_.record.errorid != 0) return;
  WaitBeforeLaunch();
  if (LaunchInstaller(program_folder_)) CloseTail();
}

void MainFrame::WaitBeforeLaunch() {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

bool MainFrame::LaunchInstaller(const std::string& folder) {
  std::string error;
  // The file whose digest matched, not whatever lies under its name by now.
  const pid_t pid = upgrade_ ? upgrade_->StartInstaller({"-update", "yes"}, folder, &error) : -1;
  if (pid < 0) LOG(LS_ERROR) << "installer not started: " << error;
  return pid >= 0;
}

void MainFrame::CloseTail() {
  ShowLogin();
  ui::PostMessage(GetHWND(), ui::WM_CLOSE);
}

// The PC.

void MainFrame::SetSpeakerVolume(int percent) {
  audio_->SetVolume(kSpeaker, percent);
}
void MainFrame::PlaySound(const char* name) {
  sound_->Play(name, GetHWND());
}
void MainFrame::StopSound() {
  sound_->Stop();
}

// The session's keys and the scene's element events.

ui::LRESULT MainFrame::OnKeyDown(uint32_t, ui::WPARAM wparam, ui::LPARAM, bool& handled) {
  session_->drive().SetSink(observer_ ? session_.get() : nullptr);
  handled = session_->drive().OnKeyDown(static_cast<uint32_t>(wparam));
  return 0;
}

void MainFrame::OnElementClick(uint16_t id, const ElementPoint& point) {
  LOG(LS_INFO) << "On Button Click " << id;
  if (id == ELEM_EXPLORE_STREAM) {
    session_->pointer().set_scale(curscrscale_);
    session_->pointer().OnExploreClick(true, point.x, point.y);
    return;
  }
  session_->drive().OnElementClick(id);
}

void MainFrame::OnElementMouseMove(uint16_t id, const ElementPoint&) {
  session_->pointer().OnElementMouseMove(id);
}

void MainFrame::OnElementMouseLeave(uint16_t id) {
  session_->pointer().OnElementMouseLeave(id);
}

void MainFrame::OnRobotNotify(const RobotCommand& report) {
  session_->reports().OnRobotNotify(report);
}
