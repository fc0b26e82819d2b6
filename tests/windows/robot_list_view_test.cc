// The robot list in the main window: the items' pictures, states and texts, the rows per screen
// tier, reloading and hover.
#include "src/windows/robot_list_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/headless.h"
#include "platform/ui/paintmanager.h"
#include "rtc/base/timeutils.h"
#include "src/common/appversion.h"
#include "src/common/utilities.h"
#include "src/windows/dialogwnd.h"
#include "src/windows/mainframe.h"
#include "src/windows/sha1digest.h"
#include "windows/mainframe_fixture.h"

namespace {

using mainframe_test::FakeController;
using mainframe_test::MainFrameTest;
using mainframe_test::User;

class RobotListViewTest : public MainFrameTest {};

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

TEST_F(RobotListViewTest, RobotListRowsFollowTheScreenTier) {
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

TEST_F(RobotListViewTest, TheListReloadsItsPicturesWhenShownAndWhenResized) {
  Open();
  int generation = ui::PaintManager::ImageGeneration();
  ShowList({User(1, "a", UserInfo::STATUS_IDLE)});
  EXPECT_GT(ui::PaintManager::ImageGeneration(), generation);
  EXPECT_TRUE(frame_->Find("peerlist")->IsVisible());
  generation = ui::PaintManager::ImageGeneration();
  ui::SendMessage(frame_->GetHWND(), ui::WM_SIZE, 0, 960 | (540 << 16));
  EXPECT_GT(ui::PaintManager::ImageGeneration(), generation);
}

TEST_F(RobotListViewTest, RobotItemsShowTheirStateBatteryAndTexts) {
  Open();
  const std::string f = mainframe_test::SkinFolder();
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

TEST_F(RobotListViewTest, LongNamesGoOnTwoLines) {
  Open();
  const std::string long_name(50, 'n');
  ShowList({User(1, long_name, 1)});
  ui::Control* plate = Plate(0, 1);
  EXPECT_EQ(In(plate, "nameLab1")->GetText(), std::string(46, 'n'));
  EXPECT_EQ(In(plate, "nameLab2")->GetText(), std::string(4, 'n'));
  EXPECT_TRUE(In(plate, "nameLab2")->IsVisible());
  EXPECT_EQ(In(plate, "nameLab1")->GetFixedHeight(), 19);
}

TEST_F(RobotListViewTest, HoverShowsTheCallButtonOnlyOnUsableRobots) {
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

// The operator's own card in the list shows as any other (name, place, state, the hover's
// shadow and tip) but offers no call: no button on hover, and nothing to knock at.
TEST_F(RobotListViewTest, TheOperatorsOwnCardOffersNoCall) {
  Open();
  controller_.own_id = 12;
  ShowList({User(5, "robot", UserInfo::STATUS_IDLE),
            User(12, "me", UserInfo::STATUS_IDLE, UserInfo::ROLE_PILOT)});
  ui::Control* own = Plate(0, 2);
  ASSERT_TRUE(driver_->Hover(*frame_, "ItemPlate2"));
  driver_->Pump();
  EXPECT_EQ(In(own, "nameLab1")->GetText(), "me");
  EXPECT_EQ(In(own, "statusLab")->GetUserData(), "normal");
  EXPECT_TRUE(In(own, "shadow")->IsVisible());
  EXPECT_TRUE(In(own, "tipText")->IsVisible());
  EXPECT_FALSE(In(own, "connectBtn")->IsVisible());
  EXPECT_EQ(In(own, "connectBtn")->GetUserData(), "");
  // The robot beside it still offers its call.
  ASSERT_TRUE(driver_->Hover(*frame_, "ItemPlate1"));
  driver_->Pump();
  EXPECT_TRUE(In(Plate(0, 1), "connectBtn")->IsVisible());
  EXPECT_EQ(In(Plate(0, 1), "connectBtn")->GetUserData(), "5");
}

// Back at the list with the pointer resting where a plate's call button shows on hover (the list
// made anew under it, no move since): a press there is a press on that button, and calls, when
// the robot's button would show; a busy robot's plate shows none and takes the press for nothing,
// and so does the operator's own card when the list's new order brings it under the pointer.
TEST_F(RobotListViewTest, APressWhereTheCallButtonWouldShowIsAPressOnIt) {
  struct Case {
    const char* name;
    UserInfo after;  // the card under the pointer once the list is made anew
    std::vector<int> knocked;
  } cases[] = {
      {"an idle robot", User(7, "robot", UserInfo::STATUS_IDLE), {7}},
      {"a busy robot", User(7, "robot", UserInfo::STATUS_WORK), {}},
      {"the operator's own card",
       User(12, "me", UserInfo::STATUS_IDLE, UserInfo::ROLE_PILOT), {}},
  };
  Open();
  controller_.own_id = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller_.posted.clear();
    controller_.users.clear();
    // Where an idle robot's button shows.
    ShowList({User(7, "robot", UserInfo::STATUS_IDLE)});
    ASSERT_TRUE(driver_->Hover(*frame_, "ItemPlate1"));
    ASSERT_TRUE(In(Plate(0, 1), "connectBtn")->IsVisible());
    const ui::Point at = In(Plate(0, 1), "connectBtn")->GetPos().Center();
    // The list comes back under the resting pointer.
    controller_.users.clear();
    ShowList({c.after});
    ASSERT_FALSE(In(Plate(0, 1), "connectBtn")->IsVisible());
    driver_->PressAt(*frame_, at);
    driver_->ReleaseAt(*frame_, at);
    std::vector<int> knocked;
    for (const auto& p : controller_.posted) {
      if (p[0] == 4071) knocked.push_back(p[2]);
    }
    EXPECT_EQ(knocked, c.knocked);
  }
}

}  // namespace
