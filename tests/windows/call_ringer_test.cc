// Ringing a robot from the main window's list: the rising ring, its time-out, the answers.
#include "src/windows/call_ringer.h"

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

class CallRingerTest : public MainFrameTest {};

// The ring starts at volume 20 and rises by 10 every 5000 ms. It times out at 30000 ms, where the
// volume reads 75 rather than the next step's 80.
TEST_F(CallRingerTest, UnansweredRingRisesInVolumeThenTimesOut) {
  Open();
  ShowList({User(7, "r7", 1)});
  ASSERT_TRUE(driver_->Hover(*frame_, "ItemPlate1"));
  driver_->Pump();
  ASSERT_TRUE(driver_->Click(*frame_, "connectBtn"));
  // The click posts exactly one message to the controller. Its last two fields repeat the 7 and 1
  // given to User.
  ASSERT_EQ(controller_.posted.size(), 1u);
  EXPECT_EQ(controller_.posted[0], (std::vector<int>{4071, 0, 7, 1}));
  EXPECT_EQ(sound_.sounds, std::vector<std::string>{"/skins/ringbell.mp3"});
  EXPECT_EQ(sound_.volumes.back(), 20);
  EXPECT_TRUE(frame_->Find("wait")->IsVisible());

  // Each check falls 50 ms before a 5-second boundary (4950 ms, 9950 ms, … 29950 ms), so it reads
  // the volume just before the next rise.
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
  // The tip is still shown 3000 ms after the time-out and gone by 3100 ms, which brackets its hide
  // time.
  Advance(3000);
  EXPECT_TRUE(frame_->Find("knockTip")->IsVisible());
  Advance(100);
  EXPECT_FALSE(frame_->Find("knockTip")->IsVisible());
  EXPECT_FALSE(frame_->Find("waitBkg")->IsVisible());
  // A late acceptance calls nobody.
  Message(UI_MESSAGE_KNOCK_ANSWER, reinterpret_cast<intptr_t>(new int(1)));
  // The ring has already timed out, so the accepting answer starts no call.
  EXPECT_TRUE(controller_.called.empty());
}

// Rows at 30000 ms and 30001 ms show the boundary. An answer exactly at the time-out still calls;
// one millisecond later it calls nobody, even though the time-out timer has not yet run.
TEST_F(CallRingerTest, KnockAnswers) {
  struct Case {
    int64_t after_ms;
    int accept;
    bool calls;
    bool refusal_tip;
    bool call_goes_out = true;  // what CallRobot answers
  } cases[] = {
      {12000, 1, true, false},
      {12000, 0, false, true},
      {30000, 1, true, false},
      {30001, 1, false, false},
      // The controller cannot call (it reports why): the list is not left waiting.
      {12000, 1, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.after_ms << " ms, call goes out " << c.call_goes_out);
    // Each row rebuilds the frame and a fresh controller, so no ring or result carries over from
    // the previous row.
    TearDown();
    controller_ = FakeController();
    controller_.call_result = c.call_goes_out;
    Open();
    ShowList({User(7, "r7", 1)});
    frame_->ringer()->StartCall(7);
    // The ring's own time-out is not reached: the answer is handled before the timer runs.
    clock_.AdvanceTimeMillis(c.after_ms);
    frame_->PostUiMessage(UI_MESSAGE_KNOCK_ANSWER, reinterpret_cast<intptr_t>(new int(c.accept)));
    EXPECT_EQ(controller_.called, c.calls ? std::vector<int>{7} : std::vector<int>{});
    if (c.calls && c.call_goes_out) {
      EXPECT_FALSE(frame_->Find("peerlist")->IsEnabled());
      EXPECT_TRUE(frame_->Find("wait")->IsVisible());
    }
    if (c.calls && !c.call_goes_out) {
      EXPECT_TRUE(frame_->Find("peerlist")->IsEnabled());
      EXPECT_FALSE(frame_->Find("wait")->IsVisible());
      EXPECT_FALSE(frame_->Find("waitBkg")->IsVisible());
    }
    // For the 30001 ms row the time-out timer never ran and the late answer is ignored, so the
    // last volume is not checked.
    if (c.after_ms <= 30000) {
      EXPECT_EQ(sound_.volumes.back(), 75);
      EXPECT_EQ(sound_.sounds.back(), "stop");
    }
    EXPECT_EQ(frame_->Find("knockTip")->IsVisible(), c.refusal_tip);
    if (c.refusal_tip) {
      EXPECT_EQ(frame_->Find("knockTip")->GetText(), "连接失败，对方拒绝通话!");
    }
    // Pending work is drained before the next row tears the frame down.
    driver_->Pump();
  }
}

// The refusal ends the ring. A second answer to that ring is ignored until StartCall rings again.
TEST_F(CallRingerTest, OnlyTheFirstAnswerToARingCounts) {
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

// The robot list is shown but no ring was started, so the answer must neither call nor touch the
// sound.
TEST_F(CallRingerTest, AnAnswerWithoutACallIsIgnored) {
  Open();
  Message(UI_MESSAGE_SHOW_ROBOT_LIST);
  Message(UI_MESSAGE_KNOCK_ANSWER, reinterpret_cast<intptr_t>(new int(1)));
  EXPECT_TRUE(controller_.called.empty());
  EXPECT_TRUE(sound_.volumes.empty());
}

}  // namespace
