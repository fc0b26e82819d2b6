// The main window on the headless toolkit: screen sizes, the link to the controller, the close
// rule, the robot list, ringing a robot, status reports and the update offer.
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
#include "windows/mainframe_fakes.h"

namespace {

namespace fs = std::filesystem;
const fs::path kRepo = fs::path(ORVALEN_SOURCE_DIR);
const std::string kSkins = (kRepo / "tests" / "fixtures" / "mainframe").string() + "/";

using mainframe_test::FakeController;
using mainframe_test::Silent;

UserInfo User(int id, const std::string& name, int status, int role = UserInfo::ROLE_ROBOT,
              int flags = 0, int energy = 80) {
  UserInfo u;
  u.userid = static_cast<uint16_t>(id);
  u.user = name;
  u.location = "hall " + std::to_string(id);
  u.status = static_cast<uint8_t>(status);
  u.role = static_cast<uint8_t>(role);
  u.flags = static_cast<uint8_t>(flags);
  u.energy = static_cast<uint8_t>(energy);
  return u;
}

class MainFrameTest : public mainframe_test::FrameHarness {
 protected:
  void Open(ui::Size screen = {1280, 720}, bool register_observer = true) {
    MainFrameOptions options = Prepare(screen);
    // The update question answers ask_result_; the installer's start is recorded.
    options.update_hooks.ask = [this](const std::string&) {
      ++asked_;
      // What arrives while the question is open.
      if (during_ask_) during_ask_();
      return ask_result_;
    };
    options.update_hooks.launch = [this](const std::string& folder) {
      launched_.push_back(folder);
      return launch_ok_;
    };
    options.update_hooks.wait_before_launch = [] {};
    options.downloader = [this](const std::string& url, const std::string& path,
                                platform::DownloadProgress*) {
      std::lock_guard<std::mutex> lock(download_mutex_);
      downloads_.push_back(url + " -> " + path);
      download_cv_.notify_all();
      return uint32_t{1};
    };
    frame_ = std::make_unique<MainFrame>(std::move(options));
    if (register_observer) frame_->SetObserver(&controller_);
    created_ = frame_->CreateMainWindow();
    if (created_) frame_->OnCreated();
    driver_->Pump();
  }

  // The plate `n` (1-based) of row `row`.
  ui::Control* Plate(int row, int n) {
    auto* list = dynamic_cast<ui::Container*>(frame_->Find("btnContainer"));
    if (!list || row >= list->GetCount()) return nullptr;
    return ui::PaintManager::FindSubControlByName(list->GetItemAt(row),
                                                  "ItemPlate" + std::to_string(n));
  }
  ui::Control* In(ui::Control* plate, const char* name) {
    return plate ? ui::PaintManager::FindSubControlByName(plate, name) : nullptr;
  }
  void ShowList(std::vector<UserInfo> users) {
    for (auto& u : users) controller_.users[u.userid] = u;
    Message(UI_MESSAGE_SHOW_ROBOT_LIST);
    ASSERT_EQ(frame_->ui_state(), UI_ROBOT_LIST);
  }

  SessionScene& scene() { return *frame_->scene(); }
  UpdateFlow& flow() { return *frame_->update_flow(); }

  bool created_ = false;
  int ask_result_ = 0;
  int asked_ = 0;
  std::function<void()> during_ask_;
  std::vector<std::string> launched_;
  bool launch_ok_ = true;
  std::mutex download_mutex_;
  std::condition_variable download_cv_;
  std::vector<std::string> downloads_;
};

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

TEST(RobotItemTest, BatteryPictureBands) {
  struct Case {
    bool charging;
    int percent;
    const char* image;
  } cases[] = {
      {false, 0, "battery0.png"},
      {false, 14, "battery0.png"},
      {false, 15, "battery20.png"},
      {false, 74, "battery60.png"},
      {false, 75, "battery80.png"},
      {false, 95, "battery100.png"},
      {true, 40, "bat_charge40.png"},
      {true, 100, "bat_charge100.png"},
      {false, 101, ""},
      {false, -1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ItemBatteryImage(c.charging, c.percent), c.image) << c.percent;
  }
}

TEST(RobotItemTest, StateOfAUser) {
  EXPECT_EQ(RobotItemStateOf(User(1, "a", UserInfo::STATUS_IDLE)), ITEM_NORMAL);
  EXPECT_EQ(RobotItemStateOf(
                User(1, "a", UserInfo::STATUS_IDLE, UserInfo::ROLE_ROBOT, UserInfo::FLAG_CHARGING)),
            ITEM_LIMITED);
  // Only a robot on the charger is limited.
  EXPECT_EQ(RobotItemStateOf(
                User(1, "a", UserInfo::STATUS_IDLE, UserInfo::ROLE_PILOT, UserInfo::FLAG_CHARGING)),
            ITEM_NORMAL);
  EXPECT_EQ(RobotItemStateOf(User(1, "a", UserInfo::STATUS_WORK)), ITEM_UNUSEABLE);
  EXPECT_EQ(RobotItemStateOf(User(1, "a", UserInfo::STATUS_OFFLINE, UserInfo::ROLE_ROBOT,
                                  UserInfo::FLAG_CHARGING)),
            ITEM_FORBID);
}

TEST(RobotItemTest, LineSplitKeepsWideCharactersWhole) {
  // 45 columns fit; 46 break after column 46 (the 46th character stays on the first line).
  EXPECT_FALSE(SplitLinePosition(std::u16string(45, u'a'), 46));
  EXPECT_EQ(SplitLinePosition(std::u16string(50, u'a'), 46), 46u);
  // A wide character that would cover columns 46 and 47 moves to the second line.
  std::u16string text = std::u16string(45, u'a') + u"机器人";
  EXPECT_EQ(SplitLinePosition(text, 46), 45u);
  // One that ends exactly at column 46 stays.
  text = std::u16string(44, u'a') + u"机器人";
  EXPECT_EQ(SplitLinePosition(text, 46), 45u);
  EXPECT_EQ(TextColumns(u"工作中"), 6);
}

TEST(RobotItemTest, OnlineUsersFirstThenOfflineEachByUserId) {
  std::map<int, UserInfo> users;
  for (auto u : {User(9, "i", UserInfo::STATUS_OFFLINE), User(3, "c", UserInfo::STATUS_WORK),
                 User(1, "a", UserInfo::STATUS_OFFLINE), User(7, "g", UserInfo::STATUS_IDLE),
                 User(5, "e", UserInfo::STATUS_IDLE, UserInfo::ROLE_PILOT)}) {
    users[u.userid] = u;
  }
  std::vector<int> ids;
  for (const auto& u : OrderUsers(users)) ids.push_back(u.userid);
  EXPECT_EQ(ids, (std::vector<int>{3, 5, 7, 1, 9}));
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

TEST_F(MainFrameTest, TheMainWindowsSeeThroughColour) {
  Open();
  ASSERT_TRUE(created_);
  EXPECT_EQ(frame_->GetColorKey(), std::optional<uint32_t>(0x7ACCC8));
}

TEST_F(MainFrameTest, TooSmallScreenMakesNoWindow) {
  Open({640, 480});
  EXPECT_FALSE(created_);
  EXPECT_EQ(frame_->GetHWND(), 0u);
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

TEST_F(MainFrameTest, DeviceChangesRefreshCamerasOnlyForArrivalAndRemoval) {
  Open();
  for (ui::WPARAM w :
       {ui::WPARAM{0x8000}, ui::WPARAM{0x8004}, ui::WPARAM{0x0007}, ui::WPARAM{0x8001}}) {
    ui::SendMessage(frame_->GetHWND(), ui::WM_DEVICECHANGE, w, 0);
  }
  EXPECT_EQ(controller_.refreshes, 2);
}

TEST_F(MainFrameTest, RobotListRowsFollowTheScreenTier) {
  struct Case {
    ui::Size screen;
    int rows;
    int per_row;
  } cases[] = {{{1280, 720}, 3, 2}, {{1920, 1080}, 2, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen.cx);
    TearDown();
    controller_.users.clear();
    Open(c.screen);
    ShowList(
        {User(1, "r1", 1), User(2, "r2", 1), User(3, "r3", 2), User(4, "r4", 0), User(5, "r5", 1)});
    auto* list = dynamic_cast<ui::Container*>(frame_->Find("btnContainer"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetCount(), c.rows);
    // Online users first: 1, 2, 3, 5, then the offline 4.
    std::vector<std::string> ids;
    for (int r = 0; r < c.rows; ++r) {
      for (int n = 1; n <= c.per_row; ++n) {
        if (auto* btn = In(Plate(r, n), "connectBtn")) ids.push_back(btn->GetUserData());
      }
    }
    ids.resize(5);
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "5", "4"}));
    // The plate after the last user keeps its skin look.
    ui::Control* spare = Plate(c.rows - 1, c.per_row);
    EXPECT_EQ(In(spare, "connectBtn")->GetUserData(), "");
    EXPECT_EQ(In(spare, "nameLab1")->GetText(), "");
  }
}

TEST_F(MainFrameTest, TheListReloadsItsPicturesWhenShownAndWhenResized) {
  Open();
  int generation = ui::PaintManager::ImageGeneration();
  ShowList({User(1, "a", UserInfo::STATUS_IDLE)});
  EXPECT_GT(ui::PaintManager::ImageGeneration(), generation);
  EXPECT_TRUE(frame_->Find("peerlist")->IsVisible());
  generation = ui::PaintManager::ImageGeneration();
  ui::SendMessage(frame_->GetHWND(), ui::WM_SIZE, 0, 960 | (540 << 16));
  EXPECT_GT(ui::PaintManager::ImageGeneration(), generation);
}

TEST_F(MainFrameTest, RobotItemsShowTheirStateBatteryAndTexts) {
  Open();
  const std::string f = kSkins;
  ShowList({User(1, "idle", UserInfo::STATUS_IDLE, UserInfo::ROLE_ROBOT, 0, 75),
            User(2, "charging", UserInfo::STATUS_IDLE, UserInfo::ROLE_ROBOT,
                 UserInfo::FLAG_CHARGING, 40),
            User(3, "busy", UserInfo::STATUS_WORK), User(4, "gone", UserInfo::STATUS_OFFLINE)});
  ui::Control* idle = Plate(0, 1);
  ui::Control* limited = Plate(0, 2);
  ui::Control* working = Plate(1, 1);
  ui::Control* offline = Plate(1, 2);
  EXPECT_EQ(In(idle, "nameLab1")->GetText(), "idle");
  EXPECT_EQ(In(idle, "addr1")->GetText(), "hall 1");
  EXPECT_EQ(In(idle, "statusLab")->GetBkImage(), f + "state_nor.png");
  EXPECT_EQ(In(idle, "statusLab")->GetUserData(), "normal");
  EXPECT_EQ(In(idle, "battery")->GetBkImage(), f + "battery80.png");

  EXPECT_EQ(In(limited, "statusLab")->GetUserData(), "limited");
  EXPECT_EQ(In(limited, "battery")->GetBkImage(), f + "bat_charge40.png");
  EXPECT_EQ(In(limited, "tipText")->GetText(), "充电设备连接中，禁止移动！");
  EXPECT_EQ(limited->GetBkImage(), f + "block_bk_limit.png");

  EXPECT_EQ(In(working, "statusLab")->GetBkImage(), f + "state_working.png");
  EXPECT_EQ(In(working, "tipText")->GetText(), "工作中");
  // "工作中" is 6 columns: the tip is 48 wide, its frames 50 and 68.
  EXPECT_EQ(In(working, "tipText")->GetFixedWidth(), 48);
  EXPECT_EQ(In(working, "tipInner")->GetFixedWidth(), 50);
  EXPECT_EQ(In(working, "tipOuter")->GetFixedWidth(), 68);

  EXPECT_EQ(In(offline, "tipText")->GetText(), "离线");
  EXPECT_FALSE(In(offline, "battery")->IsVisible());
  EXPECT_TRUE(In(offline, "placeHolder")->IsVisible());
}

TEST_F(MainFrameTest, LongNamesGoOnTwoLines) {
  Open();
  const std::string long_name(50, 'n');
  ShowList({User(1, long_name, 1)});
  ui::Control* plate = Plate(0, 1);
  EXPECT_EQ(In(plate, "nameLab1")->GetText(), std::string(46, 'n'));
  EXPECT_EQ(In(plate, "nameLab2")->GetText(), std::string(4, 'n'));
  EXPECT_TRUE(In(plate, "nameLab2")->IsVisible());
  EXPECT_EQ(In(plate, "nameLab1")->GetFixedHeight(), 19);
}

TEST_F(MainFrameTest, HoverShowsTheCallButtonOnlyOnUsableRobots) {
  Open();
  ShowList({User(1, "idle", 1), User(2, "busy", 2)});
  ASSERT_TRUE(driver_->Hover(*frame_, "ItemPlate1"));
  driver_->Pump();
  ui::Control* idle = Plate(0, 1);
  EXPECT_TRUE(In(idle, "connectBtn")->IsVisible());
  EXPECT_TRUE(In(idle, "shadow")->IsVisible());
  EXPECT_FALSE(In(idle, "tipHL")->IsVisible());

  ASSERT_TRUE(driver_->Hover(*frame_, "ItemPlate2"));
  driver_->Pump();
  ui::Control* busy = Plate(0, 2);
  EXPECT_FALSE(In(idle, "connectBtn")->IsVisible());
  EXPECT_FALSE(In(busy, "connectBtn")->IsVisible());
  EXPECT_TRUE(In(busy, "tipHL")->IsVisible());
  EXPECT_TRUE(In(busy, "tipText")->IsVisible());
}

TEST_F(MainFrameTest, UnansweredRingRisesInVolumeThenTimesOut) {
  Open();
  ShowList({User(7, "r7", 1)});
  ASSERT_TRUE(driver_->Hover(*frame_, "ItemPlate1"));
  driver_->Pump();
  ASSERT_TRUE(driver_->Click(*frame_, "connectBtn"));
  ASSERT_EQ(controller_.posted.size(), 1u);
  EXPECT_EQ(controller_.posted[0], (std::vector<int>{4071, 0, 7, 1}));
  EXPECT_EQ(sound_.sounds, std::vector<std::string>{"/skins/ringbell.mp3"});
  EXPECT_EQ(sound_.volumes.back(), 20);
  EXPECT_TRUE(frame_->Find("wait")->IsVisible());

  const int expected[] = {20, 30, 40, 50, 60, 70};
  for (int step = 0; step < 6; ++step) {
    Advance(step == 0 ? 4950 : 5000);
    EXPECT_EQ(sound_.volumes.back(), expected[step]) << step;
  }
  Advance(50);  // 30 s
  EXPECT_EQ(sound_.volumes.back(), 75);
  EXPECT_EQ(sound_.sounds.back(), "stop");
  EXPECT_FALSE(frame_->Find("wait")->IsVisible());
  EXPECT_TRUE(frame_->Find("knockTip")->IsVisible());
  EXPECT_EQ(frame_->Find("knockTip")->GetText(), "连接失败，对方应答超时!");
  Advance(3000);
  EXPECT_TRUE(frame_->Find("knockTip")->IsVisible());
  Advance(100);
  EXPECT_FALSE(frame_->Find("knockTip")->IsVisible());
  EXPECT_FALSE(frame_->Find("waitBkg")->IsVisible());
  // A late acceptance calls nobody.
  Message(UI_MESSAGE_KNOCK_ANSWER, reinterpret_cast<intptr_t>(new int(1)));
  EXPECT_TRUE(controller_.called.empty());
}

TEST_F(MainFrameTest, KnockAnswers) {
  struct Case {
    int64_t after_ms;
    int accept;
    bool calls;
    bool refusal_tip;
  } cases[] = {
      {12000, 1, true, false},
      {12000, 0, false, true},
      {30000, 1, true, false},
      {30001, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_ms);
    TearDown();
    controller_ = FakeController();
    Open();
    ShowList({User(7, "r7", 1)});
    frame_->ringer()->StartCall(7);
    // The ring's own time-out is not reached: the answer is handled before the timer runs.
    clock_.AdvanceTimeMillis(c.after_ms);
    frame_->PostUiMessage(UI_MESSAGE_KNOCK_ANSWER, reinterpret_cast<intptr_t>(new int(c.accept)));
    EXPECT_EQ(controller_.called, c.calls ? std::vector<int>{7} : std::vector<int>{});
    if (c.calls) {
      EXPECT_FALSE(frame_->Find("peerlist")->IsEnabled());
      EXPECT_TRUE(frame_->Find("wait")->IsVisible());
    }
    if (c.after_ms <= 30000) {
      EXPECT_EQ(sound_.volumes.back(), 75);
      EXPECT_EQ(sound_.sounds.back(), "stop");
    }
    EXPECT_EQ(frame_->Find("knockTip")->IsVisible(), c.refusal_tip);
    if (c.refusal_tip) {
      EXPECT_EQ(frame_->Find("knockTip")->GetText(), "连接失败，对方拒绝通话!");
    }
    driver_->Pump();
  }
}

TEST_F(MainFrameTest, OnlyTheFirstAnswerToARingCounts) {
  Open();
  ShowList({User(7, "r7", 1)});
  frame_->ringer()->StartCall(7);
  Message(UI_MESSAGE_KNOCK_ANSWER, reinterpret_cast<intptr_t>(new int(0)));
  EXPECT_TRUE(frame_->Find("knockTip")->IsVisible());
  // A later accepting answer to the same, ended ring calls nobody.
  Message(UI_MESSAGE_KNOCK_ANSWER, reinterpret_cast<intptr_t>(new int(1)));
  EXPECT_TRUE(controller_.called.empty());
  // A new ring is answered again.
  frame_->ringer()->StartCall(7);
  Message(UI_MESSAGE_KNOCK_ANSWER, reinterpret_cast<intptr_t>(new int(1)));
  EXPECT_EQ(controller_.called, std::vector<int>{7});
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

UpdateContext Offer(const std::string& version, int mandatory = 0) {
  UpdateContext offer;
  offer.request.new_version = AppVersion::Parse(version);
  offer.request.mandatory = mandatory;
  offer.request.httpurl = "http://127.0.0.1:1/PilotSetup.exe";
  offer.request.description = "notes";
  return offer;
}

// An offer whose digest is that of an installer written into `folder`.
UpdateContext OfferOfInstallerIn(const std::string& folder, const std::string& version) {
  { std::ofstream(folder + "PilotSetup.exe") << "installer"; }
  UpdateContext offer = Offer(version);
  offer.request.SHA1 = *Sha1OfFile(folder + "PilotSetup.exe");
  return offer;
}

TEST_F(MainFrameTest, OffersNotNewerThanTheProgramAreIgnored) {
  Open();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  const AppVersion own = GetFileVersion();
  Message(UI_MESSAGE_UPDATE_AVAILABLE,
          reinterpret_cast<intptr_t>(new UpdateContext(Offer(own.ToString(), 1))));
  EXPECT_EQ(asked_, 0);
  AppVersion next = own;
  next.build += 1;
  ask_result_ = DialogWnd::kRefused;
  Message(UI_MESSAGE_UPDATE_AVAILABLE,
          reinterpret_cast<intptr_t>(new UpdateContext(Offer(next.ToString()))));
  EXPECT_EQ(asked_, 1);
  // A refused optional offer changes nothing.
  EXPECT_EQ(frame_->ui_state(), UI_ROBOT_LIST);
  EXPECT_TRUE(ui::IsWindow(frame_->GetHWND()));
}

TEST_F(MainFrameTest, RefusingAMandatoryOfferEndsTheProgram) {
  Open();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  ask_result_ = DialogWnd::kRefused;
  Message(UI_MESSAGE_UPDATE_AVAILABLE,
          reinterpret_cast<intptr_t>(new UpdateContext(Offer("255.0.0.0", 1))));
  EXPECT_EQ(controller_.closes, 1);
  EXPECT_FALSE(ui::IsWindow(frame_->GetHWND()));
}

TEST_F(MainFrameTest, AcceptedOfferDownloadsWithTheDownloadWindowShown) {
  Open();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  Message(UI_MESSAGE_UPDATE_AVAILABLE,
          reinterpret_cast<intptr_t>(new UpdateContext(Offer("255.0.0.0"))));
  EXPECT_FALSE(frame_->IsVisible());
  EXPECT_TRUE(frame_->upgrade_window()->IsVisible());
  std::unique_lock<std::mutex> lock(download_mutex_);
  ASSERT_TRUE(
      download_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !downloads_.empty(); }));
  EXPECT_EQ(downloads_[0], "http://127.0.0.1:1/PilotSetup.exe -> " + dir_ + "PilotSetup.exe");
}

TEST_F(MainFrameTest, InstallerRunsOnlyWhenItsDigestMatches) {
  Open();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  { std::ofstream(dir_ + "PilotSetup.exe") << "installer"; }
  const std::string digest = *Sha1OfFile(dir_ + "PilotSetup.exe");
  std::string lower = digest;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));

  struct Case {
    std::string sha1;
    int download;
    int errorid;
    std::string info;
  } cases[] = {
      {digest, 0, 0, "Error ID : 0. 升级成功"},
      {lower, 0, -2, "Error ID : -2. 软件包校验错"},
      {digest, 0x2001, 0x2001, "Error ID : -1. 下载文件失败"},
  };
  ask_result_ = DialogWnd::kRefused;
  for (const Case& c : cases) {
    UpdateContext offer = Offer("255.0.0.0");
    offer.request.SHA1 = c.sha1;
    Message(UI_MESSAGE_UPDATE_AVAILABLE, reinterpret_cast<intptr_t>(new UpdateContext(offer)));
    controller_.reports.clear();
    flow().OnUpdateResult(c.download);
    ASSERT_EQ(controller_.reports.size(), 1u);
    EXPECT_EQ(controller_.reports[0].errorid, c.errorid);
    EXPECT_EQ(controller_.reports[0].errorinfo, c.info);
  }
  // The server's echo of a failure starts nothing and returns to the list 5 s later.
  frame_->HideForDownload();
  Message(UI_MESSAGE_UPDATE_RESULT, reinterpret_cast<intptr_t>(new int(-2)));
  EXPECT_TRUE(launched_.empty());
  Advance(4950);
  EXPECT_FALSE(frame_->IsVisible());
  Advance(100);
  EXPECT_TRUE(frame_->IsVisible());
  EXPECT_FALSE(frame_->upgrade_window()->IsVisible());

  // A matching installer is started in the program's folder and the program closes.
  UpdateContext offer = Offer("255.0.0.0");
  offer.request.SHA1 = digest;
  Message(UI_MESSAGE_UPDATE_AVAILABLE, reinterpret_cast<intptr_t>(new UpdateContext(offer)));
  flow().OnUpdateResult(0);
  Message(UI_MESSAGE_UPDATE_RESULT, reinterpret_cast<intptr_t>(new int(0)));
  EXPECT_EQ(launched_, std::vector<std::string>{dir_});
  EXPECT_FALSE(ui::IsWindow(frame_->GetHWND()));
}

TEST_F(MainFrameTest, AnInstallerThatCannotBeReadIsNeverVerified) {
  Open();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  ask_result_ = DialogWnd::kRefused;
  // An offer without a digest and no installer file: an empty digest must not pass as a match.
  Message(UI_MESSAGE_UPDATE_AVAILABLE,
          reinterpret_cast<intptr_t>(new UpdateContext(Offer("255.0.0.0"))));
  flow().OnUpdateResult(0);
  ASSERT_EQ(controller_.reports.size(), 1u);
  EXPECT_EQ(controller_.reports[0].errorid, -2);
  // Nor is anything started when a success comes back for it.
  Message(UI_MESSAGE_UPDATE_RESULT, reinterpret_cast<intptr_t>(new int(0)));
  EXPECT_TRUE(launched_.empty());
  EXPECT_TRUE(ui::IsWindow(frame_->GetHWND()));
}

TEST_F(MainFrameTest, ASecondOfferWhileTheQuestionIsOpenAsksNothing) {
  Open();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  ask_result_ = DialogWnd::kRefused;
  during_ask_ = [this] {
    frame_->OnUiMessage(UI_MESSAGE_UPDATE_AVAILABLE,
                        reinterpret_cast<intptr_t>(new UpdateContext(Offer("255.0.0.1"))));
  };
  Message(UI_MESSAGE_UPDATE_AVAILABLE,
          reinterpret_cast<intptr_t>(new UpdateContext(Offer("255.0.0.0"))));
  EXPECT_EQ(asked_, 1);
  // Once the question is answered, the next offer is asked again.
  during_ask_ = nullptr;
  Message(UI_MESSAGE_UPDATE_AVAILABLE,
          reinterpret_cast<intptr_t>(new UpdateContext(Offer("255.0.0.2"))));
  EXPECT_EQ(asked_, 2);
}

TEST_F(MainFrameTest, AnOfferThatArrivesWhileTheQuestionIsOpenLeavesTheAcceptedOneAlone) {
  Open();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  const UpdateContext first = OfferOfInstallerIn(dir_, "255.0.0.0");
  UpdateContext second = Offer("255.0.0.1");
  second.request.httpurl = "http://127.0.0.1:1/other.exe";
  second.request.SHA1 = std::string(40, '0');
  during_ask_ = [&] {
    frame_->OnUiMessage(UI_MESSAGE_UPDATE_AVAILABLE,
                        reinterpret_cast<intptr_t>(new UpdateContext(second)));
  };
  Message(UI_MESSAGE_UPDATE_AVAILABLE, reinterpret_cast<intptr_t>(new UpdateContext(first)));
  EXPECT_EQ(asked_, 1);
  // The operator accepted the first offer: its installer is fetched and checked.
  EXPECT_EQ(flow().offer().request.httpurl, first.request.httpurl);
  {
    std::unique_lock<std::mutex> lock(download_mutex_);
    ASSERT_TRUE(download_cv_.wait_for(lock, std::chrono::seconds(10),
                                      [&] { return !downloads_.empty(); }));
    EXPECT_EQ(downloads_[0], first.request.httpurl + " -> " + dir_ + "PilotSetup.exe");
  }
  flow().OnUpdateResult(0);
  ASSERT_EQ(controller_.reports.size(), 1u);
  EXPECT_EQ(controller_.reports[0].errorid, 0);
}

TEST_F(MainFrameTest, AnAnswerWithoutACallIsIgnored) {
  Open();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  Message(UI_MESSAGE_KNOCK_ANSWER, reinterpret_cast<intptr_t>(new int(1)));
  EXPECT_TRUE(controller_.called.empty());
  EXPECT_TRUE(sound_.volumes.empty());
}

TEST_F(MainFrameTest, AFailedLaunchLeavesTheDownloadWindow) {
  Open();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  const UpdateContext offer = OfferOfInstallerIn(dir_, "255.0.0.0");
  ask_result_ = DialogWnd::kRefused;
  Message(UI_MESSAGE_UPDATE_AVAILABLE, reinterpret_cast<intptr_t>(new UpdateContext(offer)));
  flow().OnUpdateResult(0);
  launch_ok_ = false;
  frame_->HideForDownload();
  Message(UI_MESSAGE_UPDATE_RESULT, reinterpret_cast<intptr_t>(new int(0)));
  EXPECT_EQ(launched_.size(), 1u);
  EXPECT_TRUE(ui::IsWindow(frame_->GetHWND()));
  EXPECT_TRUE(frame_->upgrade_window()->IsVisible());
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
