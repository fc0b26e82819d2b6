// The main window's shell on the headless toolkit: screen sizes, the link to the controller and
// its threads, the close rule, screen switching, status reports and the sign-in.
#include "src/windows/mainframe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/headless.h"
#include "platform/ui/paintmanager.h"
#include "rtc/base/thread.h"
#include "rtc/base/timeutils.h"
#include "src/common/appversion.h"
#include "src/common/statuscodes.h"
#include "src/common/utilities.h"
#include "src/render/image_element.h"
#include "src/render/text_element.h"
#include "src/windows/dialogwnd.h"
#include "src/windows/sha1digest.h"
#include "windows/mainframe_fixture.h"

namespace {

namespace fs = std::filesystem;
const fs::path kRepo = fs::path(ORVALEN_SOURCE_DIR);
const std::string kSkins = (kRepo / "tests" / "fixtures" / "mainframe").string() + "/";

using mainframe_test::FakeController;
using mainframe_test::MainFrameTest;
using mainframe_test::Silent;
using mainframe_test::User;

TEST(ScreenLayoutTest, TiersAndScaleFromTheScreenSize) {
  struct Case {
    int width, height;
    std::optional<ScreenLayout> layout;
  } cases[] = {
      {1920, 1080, ScreenLayout{3, 2}}, {1920, 1200, ScreenLayout{3, 2}},
      {1600, 900, ScreenLayout{3, 1}},  {1440, 900, ScreenLayout{3, 1}},
      {1280, 720, ScreenLayout{2, 1}},  {1366, 768, ScreenLayout{2, 1}},
      {1024, 768, ScreenLayout{2, 1}},  {800, 600, ScreenLayout{1, 1}},
      {1434, 806, ScreenLayout{2, 1}},  {1435, 807, ScreenLayout{3, 1}},
      {640, 480, std::nullopt},         {0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeScreenLayout(c.width, c.height), c.layout) << c.width << "x" << c.height;
  }
}

TEST_F(MainFrameTest, CreationAsksTheControllerOnceAndShowsTheLoginScreen) {
  Open();
  ASSERT_TRUE(created_);
  EXPECT_EQ(controller_.inits, 1);
  EXPECT_EQ(frame_->screen_layout(), (ScreenLayout{2, 1}));
  EXPECT_EQ(frame_->ui_state(), UI_LOGIN);
  EXPECT_FALSE(frame_->IsVisible());
  ASSERT_NE(frame_->login_window(), nullptr);
  EXPECT_TRUE(frame_->login_window()->IsVisible());
  EXPECT_TRUE(frame_->IsAlive());
  ASSERT_NE(frame_->Find("ver"), nullptr);
  EXPECT_EQ(frame_->Find("ver")->GetText(), "当前版本：" + GetFileVersion().ToString());
}

// The compositor drawing the session's pictures knows the colour too, to say where it drew none.
TEST_F(MainFrameTest, TheMainWindowsSeeThroughColour) {
  Open();
  ASSERT_TRUE(created_);
  EXPECT_EQ(frame_->GetColorKey(), std::optional<uint32_t>(0x7ACCC8));
  ASSERT_NE(frame_->render_host(), nullptr);
  uint32_t key = 0;
  ASSERT_TRUE(frame_->render_host()->GetColorKey(&key));
  EXPECT_EQ(key, 0x7ACCC8u);
}

TEST_F(MainFrameTest, TooSmallScreenMakesNoWindow) {
  Open({640, 480});
  EXPECT_FALSE(created_);
  EXPECT_EQ(frame_->GetHWND(), 0u);
}

// The main skin missing: no window (none half-made, no login window), the controller still asked
// once, and the reason names the file.
TEST_F(MainFrameTest, AMainSkinThatCannotBeBuiltMakesNoWindow) {
  MainFrameOptions options = Prepare({1280, 720});
  options.ui_skin_folder = dir_;  // an empty folder
  frame_ = std::make_unique<MainFrame>(std::move(options));
  frame_->SetObserver(&controller_);
  EXPECT_FALSE(frame_->CreateMainWindow());
  driver_->Pump();
  EXPECT_EQ(frame_->GetHWND(), 0u);
  EXPECT_EQ(frame_->login_window(), nullptr);
  EXPECT_EQ(dispatcher_->GetFocusWindow(), 0u);
  EXPECT_EQ(controller_.inits, 1);
  EXPECT_NE(frame_->no_window_reason().find("'" + dir_ + "main_box.960.xml'"), std::string::npos)
      << frame_->no_window_reason();
}

TEST_F(MainFrameTest, MessagesFromOtherThreadsArriveInOrderOnTheWindowThread) {
  Open();
  // On the window's own thread a message is handled within the call.
  frame_->PostUiMessage(UI_MESSAGE_SHOW_ROBOT_LIST, 0);
  EXPECT_EQ(frame_->ui_state(), UI_ROBOT_LIST);

  std::thread other([&] {
    frame_->PostUiMessage(UI_MESSAGE_SHOW_LOGIN, 0);
    frame_->PostUiMessage(UI_MESSAGE_STATUS, reinterpret_cast<intptr_t>(new StatusReport{999, 3}));
    frame_->PostUiMessage(UI_MESSAGE_SHOW_ROBOT_LIST, 0);
  });
  other.join();
  EXPECT_EQ(frame_->ui_state(), UI_ROBOT_LIST);
  driver_->Pump();
  EXPECT_EQ(frame_->ui_state(), UI_ROBOT_LIST);
  EXPECT_TRUE(frame_->IsVisible());
  EXPECT_FALSE(frame_->login_window()->IsVisible());

  // A sent message from another thread returns once handled.
  std::thread sender([&] { frame_->SendUiMessage(UI_MESSAGE_SHOW_LOGIN, 0); });
  while (frame_->ui_state() != UI_LOGIN) dispatcher_->RunOnce(1000);
  sender.join();
}

TEST_F(MainFrameTest, MessagesForAClosedWindowAreDroppedAndTheirRecordsFreed) {
  Open();
  ui::DestroyWindow(frame_->GetHWND());
  driver_->Pump();
  EXPECT_FALSE(frame_->IsAlive());
  // Under the leak checker these records must not be lost.
  std::thread other([&] {
    frame_->PostUiMessage(UI_MESSAGE_STATUS, reinterpret_cast<intptr_t>(new StatusReport{1, 0}));
    frame_->SendUiMessage(UI_MESSAGE_KNOCK_ANSWER, reinterpret_cast<intptr_t>(new int(1)));
  });
  other.join();
  frame_->PostUiMessage(UI_MESSAGE_VOICE_LOCATE, reinterpret_cast<intptr_t>(new int(1)));
  EXPECT_FALSE(scene().voice_locate_on());
}

TEST_F(MainFrameTest, CloseHangsUpThenSignsOutThenEndsTheProgram) {
  Open();
  Message(UI_MESSAGE_SHOW_SESSION);
  ASSERT_EQ(frame_->ui_state(), UI_SESSION);
  ui::SendMessage(frame_->GetHWND(), ui::WM_CLOSE);
  EXPECT_EQ(controller_.hangups, std::vector<bool>{true});
  EXPECT_TRUE(ui::IsWindow(frame_->GetHWND()));

  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  ui::SendMessage(frame_->GetHWND(), ui::WM_CLOSE);
  EXPECT_EQ(controller_.signouts, 1);
  EXPECT_TRUE(ui::IsWindow(frame_->GetHWND()));
  EXPECT_FALSE(dispatcher_->QuitRequested());

  Message(UI_MESSAGE_SHOW_LOGIN);
  ui::SendMessage(frame_->GetHWND(), ui::WM_CLOSE);
  EXPECT_EQ(controller_.closes, 1);
  EXPECT_FALSE(ui::IsWindow(frame_->GetHWND()));
  EXPECT_FALSE(frame_->IsAlive());
}

// The window messages by their numbers: 0x8401 carries a user-interface message, 0x8402 is the
// login window's request, 0x8403 does nothing.
TEST_F(MainFrameTest, TheProgramsOwnMessagesByNumber) {
  Open();
  ui::SendMessage(frame_->GetHWND(), 0x8401, UI_MESSAGE_SHOW_ROBOT_LIST, 0);
  EXPECT_EQ(frame_->ui_state(), UI_ROBOT_LIST);
  EXPECT_EQ(ui::SendMessage(frame_->GetHWND(), 0x8403), 0);
  EXPECT_EQ(frame_->ui_state(), UI_ROBOT_LIST);
  EXPECT_EQ(WM_APP_LOGIN, 0x8402u);
}

TEST_F(MainFrameTest, DeviceChangesRefreshCamerasOnlyForArrivalAndRemoval) {
  Open();
  for (ui::WPARAM w :
       {ui::WPARAM{0x8000}, ui::WPARAM{0x8004}, ui::WPARAM{0x0007}, ui::WPARAM{0x8001}}) {
    ui::SendMessage(frame_->GetHWND(), ui::WM_DEVICECHANGE, w, 0);
  }
  EXPECT_EQ(controller_.refreshes, 2);
}

TEST_F(MainFrameTest, SessionShownOnceAndListOnlyRebuiltOnTheList) {
  Open();
  Message(UI_MESSAGE_SHOW_SESSION);
  EXPECT_EQ(frame_->ui_state(), UI_SESSION);
  EXPECT_FALSE(frame_->Find("peerlist")->IsVisible());
  Message(UI_MESSAGE_SHOW_SESSION);
  EXPECT_EQ(frame_->ui_state(), UI_SESSION);
  controller_.users[1] = User(1, "r1", 1);
  Message(UI_MESSAGE_USER_LIST_CHANGED);
  auto* list = dynamic_cast<ui::Container*>(frame_->Find("btnContainer"));
  EXPECT_EQ(list->GetCount(), 0);
  // The robot's name for the session.
  Message(UI_MESSAGE_SESSION_STARTED, reinterpret_cast<intptr_t>(new int(2)));
  EXPECT_EQ(scene().robot_name(), "");
  Message(UI_MESSAGE_SESSION_STARTED, reinterpret_cast<intptr_t>(new int(1)));
  EXPECT_EQ(scene().robot_name(), "登陆机器人: r1");
  auto* name = dynamic_cast<TextElement*>(frame_->root()->FindById(ELEM_ROBOT_NAME));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "登陆机器人: r1");
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  EXPECT_EQ(list->GetCount(), 1);
}

TEST_F(MainFrameTest, StatusReports) {
  Open();
  // A refused sign-in goes back to the login screen.
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  Message(UI_MESSAGE_STATUS, reinterpret_cast<intptr_t>(new StatusReport{23, 0}));
  EXPECT_EQ(frame_->ui_state(), UI_LOGIN);
  EXPECT_TRUE(error_boxes_.empty());

  // No permission stops the waiting animation and shows an error box.
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  frame_->robot_list()->StartWaiting();
  Message(UI_MESSAGE_STATUS, reinterpret_cast<intptr_t>(new StatusReport{148, 0}));
  EXPECT_FALSE(frame_->Find("wait")->IsVisible());
  EXPECT_EQ(error_boxes_.size(), 1u);

  // Progress shows as the status text in a session only.
  Message(UI_MESSAGE_STATUS, reinterpret_cast<intptr_t>(new StatusReport{148, 3}));
  EXPECT_EQ(scene().status_line(), "");
  Message(UI_MESSAGE_SHOW_SESSION);
  Message(UI_MESSAGE_STATUS, reinterpret_cast<intptr_t>(new StatusReport{148, 3}));
  EXPECT_FALSE(scene().status_line().empty());
  scene().ClearStatusTextIf("something else");
  EXPECT_FALSE(scene().status_line().empty());
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  EXPECT_EQ(scene().status_line(), "");
}

// The error box takes the keys from the moment it shows, without a click: Return presses its
// button and Escape closes it, in a session (where the main window takes the keyboard back from
// its child windows) as on the list. The key never reaches the main window behind it, where
// Escape would hang up or sign out.
TEST_F(MainFrameTest, TheErrorBoxAnswersReturnAndEscapeAtOnce) {
  real_error_box_ = true;
  Open();
  struct Case {
    int show;
    ui::WPARAM key;
  } cases[] = {{UI_MESSAGE_SHOW_SESSION, ui::VK_RETURN},
               {UI_MESSAGE_SHOW_SESSION, ui::VK_ESCAPE},
               {UI_MESSAGE_SHOW_ROBOT_LIST, ui::VK_RETURN},
               {UI_MESSAGE_SHOW_ROBOT_LIST, ui::VK_ESCAPE}};
  for (const Case& c : cases) {
    SCOPED_TRACE("screen " + std::to_string(c.show) + ", key " + std::to_string(c.key));
    Message(c.show);
    const int state = frame_->ui_state();
    const size_t hang_ups = controller_.hangups.size();
    const int signouts = controller_.signouts;
    bool shown = false, closed_by_key = false;
    // Runs inside the box's loop, once the box shows.
    dispatcher_->PostTask([&] {
      for (ui::Window* w : dispatcher_->Windows()) {
        if (w->GetWindowClassName() != "MessageBox") continue;
        shown = true;
        const ui::WindowHandle box = w->GetHWND();
        driver_->Key(c.key);
        closed_by_key = !ui::IsWindow(box);
        // A box the key left open goes, so that the test ends and says so.
        if (!closed_by_key) ui::PostMessage(box, ui::WM_CLOSE, ui::IDCANCEL, 0);
      }
    });
    Message(UI_MESSAGE_STATUS, reinterpret_cast<intptr_t>(new StatusReport{148, 0}));
    EXPECT_TRUE(shown);
    EXPECT_TRUE(closed_by_key) << "the box ignored the key";
    EXPECT_EQ(frame_->ui_state(), state);
    EXPECT_EQ(controller_.hangups.size(), hang_ups) << "the key reached the main window";
    EXPECT_EQ(controller_.signouts, signouts) << "the key reached the main window";
    EXPECT_EQ(dispatcher_->GetFocusWindow(), frame_->GetHWND());
  }
}

// The login window as the main window sees it.
class ScriptedLogin : public LoginWnd {
 public:
  using LoginWnd::LoginWnd;
  bool GetLoginData(std::string* user, std::string* zone, std::string* digest) override {
    *user = "  pilot ";
    *zone = " zone9  ";
    *digest = "D1";
    return true;
  }
};

TEST_F(MainFrameTest, SignInTrimsUserAndZone) {
  dispatcher_ = std::make_unique<ui::Dispatcher>(std::make_unique<ui::HeadlessBackend>());
  driver_ = std::make_unique<ui::HeadlessDriver>(dispatcher_.get());
  MainFrameOptions options;
  options.ui_skin_folder = kSkins;
  options.audio = std::make_unique<AudioCtrl>(nullptr);
  options.sound = Silent();
  options.make_login = [](ui::WindowHandle main_window) {
    return std::make_unique<ScriptedLogin>(main_window);
  };
  auto frame = std::make_unique<MainFrame>(std::move(options));
  frame->SetObserver(&controller_);
  ASSERT_TRUE(frame->CreateMainWindow());
  ui::SendMessage(frame->GetHWND(), WM_APP_LOGIN);
  ASSERT_EQ(controller_.signins.size(), 1u);
  EXPECT_EQ(controller_.signins[0][2], "zone9");
  EXPECT_EQ(controller_.signins[0][3], "pilot");
  EXPECT_EQ(controller_.signins[0][4], "D1");
  ui::DestroyWindow(frame->GetHWND());
  driver_->Pump();
}

}  // namespace

namespace {

// The controller's first call arrives on the window's own thread once the window exists.
class ThreadedController : public FakeController {
 public:
  void Init(const CameraIds& ids, const void* unused,
            const std::vector<ZoneEntry>* zones) override {
    FakeController::Init(ids, unused, zones);
    ui_thread = std::this_thread::get_id();
    ready.set_value();
  }
  std::thread::id ui_thread;
  std::promise<void> ready;
};

MainFrameOptions ThreadOptions(ui::Size screen) {
  MainFrameOptions options;
  options.ui_skin_folder = kSkins;
  options.audio = std::make_unique<AudioCtrl>(nullptr);
  options.sound = Silent();
  options.backend = [screen] { return std::make_unique<ui::HeadlessBackend>(screen); };
  return options;
}

// Tells the test when the window has shown its own first screen: sent messages overtake posted
// ones, so one sent before the login screen the window posts itself would be undone by it. The
// task is queued behind that post and so runs after it.
class CreatedFrame : public MainFrame {
 public:
  using MainFrame::MainFrame;
  void OnCreated() override {
    MainFrame::OnCreated();
    dispatcher()->PostTask([this] { created.set_value(); });
  }
  std::promise<void> created;
};

TEST(MainFrameThreadTest, RunsItsOwnThreadFromRegistrationToTheLastClose) {
  ThreadedController controller;
  std::future<void> ready = controller.ready.get_future();
  CreatedFrame frame(ThreadOptions({1280, 720}));
  std::future<void> created = frame.created.get_future();
  ASSERT_TRUE(frame.Start());
  // The window waits for the registration before its first call into the controller.
  EXPECT_TRUE(frame.IsAlive());
  frame.SetObserver(&controller);
  ASSERT_EQ(ready.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(controller.ui_thread, std::this_thread::get_id());
  EXPECT_EQ(controller.inits, 1);
  // The window shows its login screen before anything sent from here on.
  ASSERT_EQ(created.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // A sent message has been handled when the call returns.
  frame.SendUiMessage(UI_MESSAGE_SHOW_ROBOT_LIST, 0);
  EXPECT_EQ(frame.ui_state(), UI_ROBOT_LIST);
  frame.SendUiMessage(UI_MESSAGE_SHOW_LOGIN, 0);
  EXPECT_EQ(frame.ui_state(), UI_LOGIN);
  EXPECT_TRUE(frame.IsAlive());

  // Closing on the login screen asks the controller to close and ends the thread.
  ASSERT_TRUE(ui::PostMessage(frame.GetHWND(), ui::WM_CLOSE));
  EXPECT_TRUE(frame.Destroy());
  EXPECT_EQ(controller.closes, 1);
  EXPECT_FALSE(frame.IsAlive());
  // Nothing reaches a window that is gone; the record is freed all the same.
  frame.PostUiMessage(UI_MESSAGE_STATUS, reinterpret_cast<intptr_t>(new StatusReport{1, 0}));
}

TEST(MainFrameThreadTest, AThreadThatMakesNoWindowCountsAsGone) {
  MainFrame frame(ThreadOptions({640, 480}));
  ASSERT_TRUE(frame.Start());
  EXPECT_TRUE(frame.Destroy());
  EXPECT_FALSE(frame.IsAlive());
}

}  // namespace
