/*
 * Checks how DriveControl decides whether a driving or device command reaches the command sink,
 * and how it mirrors driving on the fake scene. Its gate weighs three inputs: the movement the
 * robot last reported (set_robot_drive_state), the drive lock, and a latch. The latch runs for
 * kLatchMs after each command that was sent; while it runs, a repeat of the reported movement and
 * every device command are refused. Keys and element clicks enter through OnKeyDown and
 * OnElementClick and end in the same gate. StartSession must come first, and EndSession ends the
 * latch and leaves only Esc and Q working.
 */
#include "src/session/drivecontrol.h"

#include <gtest/gtest.h>

#include "platform/ui/types.h"
#include "rtc/base/timeutils.h"
#include "session/drive_fakes.h"
#include "windows/log_capture.h"

namespace windows_test {
namespace {

class DriveControlTest : public ::testing::Test {
 protected:
  // scene and sink are declared before drive, so they are built first and outlive it, and the
  // clock, declared first of all, replaces the time source before anything reads it.
  DriveControlTest() : drive(&scene, &sink) {
    clock.SetTimeMillis(100000);
    drive.StartSession();
  }

  // The robot reports a movement and the latch of earlier commands has passed.
  void RobotMoves(int action) {
    drive.set_robot_drive_state(action);
    // Without this wait, each case would meet the latch started by the command of the case before.
    clock.AdvanceTimeMillis(DriveControl::kLatchMs);
  }

  rtc::ScopedFakeClock clock;
  FakeScene scene;
  FakeCommandSink sink;
  DriveControl drive;
};

TEST_F(DriveControlTest, GateDecidesByReportedMovementLockAndType) {
  struct Case {
    const char* name;
    int robot_state;
    bool lock;
    int type;
    bool sent;
  };
  // As rules: with the robot standing, only a direction passes; a stop or a gear change needs a
  // reported movement; types outside the drive table are refused; under the lock, only a stop of a
  // moving robot gets through.
  const Case cases[] = {
      {"ahead from standing", DRIVE_STOP, false, DRIVE_AHEAD, true},
      {"left from standing", DRIVE_STOP, false, DRIVE_LEFT, true},
      {"stop of a standing robot", DRIVE_STOP, false, DRIVE_STOP, false},
      {"gear up while standing", DRIVE_STOP, false, DRIVE_GEARUP, false},
      {"gear down while standing", DRIVE_STOP, false, DRIVE_GEARDOWN, false},
      {"gear up while moving", DRIVE_AHEAD, false, DRIVE_GEARUP, true},
      {"stop of a moving robot", DRIVE_LEFT, false, DRIVE_STOP, true},
      {"type out of range", DRIVE_AHEAD, false, 9, false},
      {"negative type", DRIVE_AHEAD, false, -1, false},
      {"locked: stop of a moving robot", DRIVE_AHEAD, true, DRIVE_STOP, true},
      {"locked: arrow", DRIVE_AHEAD, true, DRIVE_LEFT, false},
      {"locked: gear", DRIVE_AHEAD, true, DRIVE_GEARUP, false},
      {"locked: stop of a standing robot", DRIVE_STOP, true, DRIVE_STOP, false},
      {"locked: move by angle", DRIVE_STOP, true, DRIVE_MOVELEFT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink.commands.clear();
    drive.set_drive_lock(c.lock);
    RobotMoves(c.robot_state);
    LogCapture log;
    // The two numbers pass unchanged into the command's values, as the Cmd comparison below
    // checks.
    EXPECT_EQ(c.sent, drive.SendDriveCommand(c.type, 7, 9));
    if (c.sent) {
      ASSERT_EQ(1u, sink.commands.size());
      EXPECT_EQ(Cmd(DEVICE_VEHICLE, c.type, 7, 9), sink.commands[0]);
      // Every decision, sent or refused, leaves exactly one log line ending in the type's number.
      EXPECT_EQ(1u, log.Count(" Drive Robot Send Command:" + std::to_string(c.type)));
    } else {
      EXPECT_TRUE(sink.commands.empty());
      EXPECT_EQ(1u, log.Count(" discard pilot commond " + std::to_string(c.type)));
    }
  }
}

TEST_F(DriveControlTest, NothingIsSentWithoutController) {
  drive.SetSink(nullptr);
  LogCapture log;
  EXPECT_FALSE(drive.SendDriveCommand(DRIVE_AHEAD, 0, 0));
  // The refused drive command is logged like any gate refusal, while the refused media command
  // below leaves no line at all.
  EXPECT_EQ(1u, log.Count(" discard pilot commond 3"));
  EXPECT_FALSE(drive.SendMediaCommand(DEVICE_EXPLORECAPS, MEDIA_OPEN, 0));
  EXPECT_EQ(0u, log.Count("media"));
  EXPECT_TRUE(drive.OnKeyDown('5'));  // still the window's key, with nobody to tell
  EXPECT_TRUE(sink.function_keys.empty());
}

TEST_F(DriveControlTest, LatchHoldsTheCurrentMovementForOneSecondAfterTheLastCommand) {
  RobotMoves(DRIVE_AHEAD);
  // RobotMoves let the latch expire, so this first "ahead" passes although it equals the reported
  // movement, and it starts a new latch.
  EXPECT_TRUE(drive.OnKeyDown(ui::VK_UP));
  EXPECT_TRUE(drive.OnKeyDown(ui::VK_UP));
  ASSERT_EQ(1u, sink.commands.size());  // the second "ahead" repeats the movement within the latch

  // Another direction passes at once and restarts the latch.
  clock.AdvanceTimeMillis(600);
  // Trace: the latch began at 0 ms with the first ahead. At 600 ms, LEFT differs from the reported
  // AHEAD, so it passes and restarts the latch. At 1200 ms, AHEAD equals the reported movement and
  // is refused. At 1600 ms, a full second after the left, the latch is over, giving three commands
  // in all.
  EXPECT_TRUE(drive.SendDriveCommand(DRIVE_LEFT, 0, 0));
  clock.AdvanceTimeMillis(600);
  EXPECT_FALSE(drive.SendDriveCommand(DRIVE_AHEAD, 0, 0));  // 600 ms after the left
  clock.AdvanceTimeMillis(400);
  EXPECT_FALSE(drive.LatchRunning());
  EXPECT_TRUE(drive.SendDriveCommand(DRIVE_AHEAD, 0, 0));
  EXPECT_EQ(3u, sink.commands.size());
}

TEST_F(DriveControlTest, DeviceCommandsWaitForTheLatchAndKeepTheirRanges) {
  // The last argument becomes the command's second value, with the first value left at 0.
  EXPECT_TRUE(drive.SendMediaCommand(DEVICE_HANDCAPS, MEDIA_OPEN, 12));
  ASSERT_EQ(1u, sink.commands.size());
  EXPECT_EQ(Cmd(DEVICE_HANDCAPS, MEDIA_OPEN, 0, 12), sink.commands[0]);

  LogCapture log;
  // A device or an action past its range is enough on its own to refuse the command.
  EXPECT_FALSE(drive.SendMediaCommand(9, MEDIA_OPEN, 0));
  EXPECT_FALSE(drive.SendMediaCommand(DEVICE_SPEAKER, 8, 0));
  EXPECT_TRUE(drive.SendMediaCommand(DEVICE_BATTARY, MEDIA_ACTIVE, 0));  // the edges pass

  ASSERT_TRUE(drive.SendDriveCommand(DRIVE_AHEAD, 0, 0));
  // At 999 ms after a sent drive command, the latch still holds device commands back; at 1000 ms
  // it has ended.
  clock.AdvanceTimeMillis(999);
  EXPECT_FALSE(drive.SendMediaCommand(DEVICE_EXPLORECAPS, MEDIA_OPEN, 0));
  EXPECT_EQ(1u, log.Count(" discard media control commond 2"));
  clock.AdvanceTimeMillis(1);
  EXPECT_TRUE(drive.SendMediaCommand(DEVICE_EXPLORECAPS, MEDIA_OPEN, 0));
  EXPECT_EQ(1u, log.Count("Pilot Control Media explore camera for open"));

  // The end of a session ends the latch with it.
  ASSERT_TRUE(drive.SendDriveCommand(DRIVE_LEFT, 0, 0));
  drive.EndSession();
  drive.StartSession();
  // Without the EndSession and StartSession pair, this close would fall inside the latch of the
  // left just sent and be refused.
  EXPECT_TRUE(drive.SendMediaCommand(DEVICE_EXPLORECAPS, MEDIA_CLOSE, 0));
}

TEST_F(DriveControlTest, DrivePanelLockFollowsThePanel) {
  // The second argument sets the lock, and disabling the panel still leaves the stop button
  // enabled.
  drive.EnableDrivePanel(false, true);
  EXPECT_TRUE(drive.drive_lock());
  EXPECT_FALSE(scene.drive_panel_enabled);
  EXPECT_TRUE(scene.stop_enabled);  // the operator can still stop

  scene.calls.clear();
  // Disabling a panel that is already disabled makes no scene call at all.
  drive.EnableDrivePanel(false, false);  // already disabled: not disabled again
  EXPECT_TRUE(scene.calls.empty());

  drive.EnableDrivePanel(true, false);
  EXPECT_FALSE(drive.drive_lock());
  EXPECT_TRUE(scene.drive_panel_enabled);

  // Without the panel nothing changes, not even the lock.
  scene.has_drive_panel = false;
  // With has_drive_panel false, EnableDrivePanel leaves the lock as it was, in both directions.
  drive.EnableDrivePanel(false, true);
  EXPECT_FALSE(drive.drive_lock());
  drive.set_drive_lock(true);
  drive.EnableDrivePanel(true, false);
  EXPECT_TRUE(drive.drive_lock());
}

TEST_F(DriveControlTest, DriveButtonsMirrorTheMovementUnlessLocked) {
  // At most one drive button is checked, the one matching the movement; a gear change matches
  // none, so every button is cleared.
  drive.UpdateDriveButtons(DRIVE_LEFT);
  EXPECT_EQ(std::set<int>{ELEM_DRIVE_LEFT}, scene.checked);
  scene.calls.clear();
  drive.UpdateDriveButtons(DRIVE_LEFT);
  EXPECT_TRUE(scene.calls.empty());  // only changes are applied
  drive.UpdateDriveButtons(DRIVE_AHEAD);
  EXPECT_EQ(std::set<int>{ELEM_DRIVE_AHEAD}, scene.checked);
  drive.UpdateDriveButtons(DRIVE_GEARUP);
  EXPECT_TRUE(scene.checked.empty());

  drive.UpdateDriveButtons(DRIVE_RIGHT);
  // Under the lock, the buttons keep showing the last movement and ignore the stop passed
  // afterwards.
  drive.set_drive_lock(true);
  drive.UpdateDriveButtons(DRIVE_STOP);
  EXPECT_EQ(std::set<int>{ELEM_DRIVE_RIGHT}, scene.checked);
}

TEST_F(DriveControlTest, SessionKeys) {
  struct Case {
    uint32_t key;
    int robot_state;
    int sent_action;  // -1: no command
  };
  // Space and Down both mean stop, and 'A' and 'D' change gear. The last case shows that the key
  // is still taken although the gate drops the stop of a standing robot.
  const Case cases[] = {
      {ui::VK_SPACE, DRIVE_AHEAD, DRIVE_STOP}, {ui::VK_DOWN, DRIVE_LEFT, DRIVE_STOP},
      {ui::VK_LEFT, DRIVE_STOP, DRIVE_LEFT},   {ui::VK_UP, DRIVE_STOP, DRIVE_AHEAD},
      {ui::VK_RIGHT, DRIVE_STOP, DRIVE_RIGHT}, {'A', DRIVE_AHEAD, DRIVE_GEARUP},
      {'D', DRIVE_AHEAD, DRIVE_GEARDOWN},      {ui::VK_SPACE, DRIVE_STOP, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    sink.commands.clear();
    RobotMoves(c.robot_state);
    LogCapture log;
    EXPECT_TRUE(drive.OnKeyDown(c.key));
    // Each key taken during a session is logged with its code, whether or not a command follows.
    EXPECT_EQ(1u, log.Count("key down " + std::to_string(c.key)));
    if (c.sent_action < 0) {
      EXPECT_TRUE(sink.commands.empty());
    } else {
      ASSERT_EQ(1u, sink.commands.size());
      EXPECT_EQ(Cmd(DEVICE_VEHICLE, c.sent_action), sink.commands[0]);
    }
  }

  // A digit key reaches the sink as a function key with its digit value; 'F' opens the statistics
  // and each 'S' flips fullscreen.
  EXPECT_TRUE(drive.OnKeyDown('6'));
  EXPECT_EQ(std::vector<int>{6}, sink.function_keys);
  EXPECT_TRUE(drive.OnKeyDown('F'));
  EXPECT_TRUE(scene.Called("stats"));
  EXPECT_TRUE(drive.OnKeyDown('S'));
  EXPECT_TRUE(scene.fullscreen);
  EXPECT_TRUE(drive.OnKeyDown('S'));
  EXPECT_FALSE(scene.fullscreen);
  EXPECT_FALSE(drive.OnKeyDown('B'));  // no key drives backward
  EXPECT_FALSE(drive.OnKeyDown(ui::VK_RETURN));
}

TEST_F(DriveControlTest, OutsideSessionOnlyEscAndQAreTaken) {
  drive.EndSession();
  LogCapture log;
  for (uint32_t key : {uint32_t{ui::VK_UP}, uint32_t{ui::VK_SPACE}, uint32_t{'S'}, uint32_t{'F'}})
    EXPECT_FALSE(drive.OnKeyDown(key));
  EXPECT_TRUE(sink.commands.empty());
  EXPECT_TRUE(scene.calls.empty());
  EXPECT_TRUE(drive.OnKeyDown(ui::VK_ESCAPE));
  EXPECT_TRUE(drive.OnKeyDown('Q'));
  // Outside a session, Esc and Q both close the window, and no key is logged.
  EXPECT_EQ((std::vector<std::string>{"close", "close"}), scene.calls);
  EXPECT_EQ(0u, log.Count("key down"));
}

TEST_F(DriveControlTest, DriveButtonsAndMainVideo) {
  // Each drive button sends its movement; a click on the remote stream sends a stop, here to a
  // robot reported turning right.
  const struct {
    int id;
    int robot_state;
    int action;
  } cases[] = {{ELEM_DRIVE_AHEAD, DRIVE_STOP, DRIVE_AHEAD},
               {ELEM_DRIVE_LEFT, DRIVE_STOP, DRIVE_LEFT},
               {ELEM_DRIVE_RIGHT, DRIVE_STOP, DRIVE_RIGHT},
               {ELEM_DRIVE_STOP, DRIVE_AHEAD, DRIVE_STOP},
               {ELEM_REMOTE_STREAM, DRIVE_RIGHT, DRIVE_STOP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    sink.commands.clear();
    RobotMoves(c.robot_state);
    drive.OnElementClick(c.id);
    ASSERT_EQ(1u, sink.commands.size());
    EXPECT_EQ(Cmd(DEVICE_VEHICLE, c.action), sink.commands[0]);
  }
}

TEST_F(DriveControlTest, HandToggleFollowsTheReportedHandCamera) {
  // With hand_state 0 the toggle sends nothing; state 1 opens the hand camera and state 2 closes
  // it.
  drive.OnElementClick(ELEM_HAND_TOGGLE);  // no hand camera reported
  EXPECT_TRUE(sink.commands.empty());

  drive.set_hand_state(1);
  drive.OnElementClick(ELEM_HAND_TOGGLE);
  drive.set_hand_state(2);
  clock.AdvanceTimeMillis(10);
  drive.OnElementClick(ELEM_HAND_TOGGLE);
  EXPECT_EQ((std::vector<RobotCommand>{Cmd(DEVICE_HANDCAPS, MEDIA_OPEN),
                                       Cmd(DEVICE_HANDCAPS, MEDIA_CLOSE)}),
            sink.commands);
}

TEST_F(DriveControlTest, ExploreToggleHidesThePanelEvenWhenTheLatchRefusesTheCommand) {
  // The open is only requested: explore_shown stays false until the robot reports the camera open.
  drive.OnElementClick(ELEM_EXPLORE_TOGGLE);
  EXPECT_EQ(std::vector<RobotCommand>{Cmd(DEVICE_EXPLORECAPS, MEDIA_OPEN)}, sink.commands);
  EXPECT_FALSE(scene.explore_shown);  // shown only on the robot's report

  scene.explore_shown = true;
  // This starts the latch, so the next toggle's close command is refused.
  ASSERT_TRUE(drive.SendDriveCommand(DRIVE_AHEAD, 0, 0));
  sink.commands.clear();
  // The panel is hidden locally whether or not the close reaches the robot.
  drive.OnElementClick(ELEM_EXPLORE_TOGGLE);
  EXPECT_TRUE(sink.commands.empty());
  EXPECT_FALSE(scene.explore_shown);
  EXPECT_TRUE(scene.Called("explore hide"));
}

TEST_F(DriveControlTest, WindowButtons) {
  const struct {
    int id;
    std::vector<std::string> calls;
  } cases[] = {
      {ELEM_HANGUP, {"hang up"}},
      {ELEM_LOCAL_STREAM, {"swap", "layout"}},
      {ELEM_LOCAL_EMPTY, {}},  // the operator's video shows a track
      {ELEM_CLOSE_BOX, {"close"}},
      {ELEM_MIN_BOX, {"minimise"}},
      {ELEM_LOCAL_TOGGLE, {"show local panel"}},
      {ELEM_LOCAL_TOGGLE, {"local hide"}},
      {ELEM_EXPLORE_STREAM, {}},  // the explore pointer's click
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    scene.calls.clear();
    // ELEM_LOCAL_TOGGLE appears twice because the first click shows the local panel and the second
    // hides it.
    drive.OnElementClick(c.id);
    EXPECT_EQ(c.calls, scene.calls);
  }
  // With no track, the local-empty click swaps the videos only when the local stream element
  // exists.
  scene.local_has_track = false;
  scene.calls.clear();
  drive.OnElementClick(ELEM_LOCAL_EMPTY);  // no operator's video element
  EXPECT_TRUE(scene.calls.empty());
  scene.elements.insert(ELEM_LOCAL_STREAM);
  drive.OnElementClick(ELEM_LOCAL_EMPTY);
  EXPECT_EQ((std::vector<std::string>{"swap", "layout"}), scene.calls);
  EXPECT_TRUE(sink.commands.empty());
}

TEST_F(DriveControlTest, StatusLineIsClearedByClicksOnOtherElements) {
  scene.status = "前进";
  drive.OnElementClick(ELEM_STATUS_TEXT);
  EXPECT_EQ("前进", scene.status);
  drive.OnElementClick(1000);  // the scene's root
  EXPECT_EQ("", scene.status);
}

TEST_F(DriveControlTest, SwitchCameraNeedsASecondCamera) {
  // With the fake's default camera count the click does nothing; with two cameras it switches
  // once.
  drive.OnElementClick(ELEM_SWITCH_CAMERA);
  EXPECT_EQ(0, sink.camera_switches);
  scene.camera_count = 2;
  drive.OnElementClick(ELEM_SWITCH_CAMERA);
  EXPECT_EQ(1, sink.camera_switches);
}

TEST_F(DriveControlTest, VoiceLocateToggles) {
  // Each click flips voice_locate_on, sets the matching image and tells the sink the new state;
  // the third click below turns it from off back to on.
  drive.OnElementClick(ELEM_VOICE_LOCATE);
  EXPECT_TRUE(drive.voice_locate_on());
  EXPECT_EQ("IMAGE_CONTROL_ROBOT_VOL_LOCATE 1234", scene.images[ELEM_VOICE_LOCATE]);
  drive.OnElementClick(ELEM_VOICE_LOCATE);
  EXPECT_EQ("IMAGE_CONTROL_ROBOT_VOL_LOCATE_CLOSE 1234", scene.images[ELEM_VOICE_LOCATE]);
  EXPECT_EQ((std::vector<bool>{true, false}), sink.voice_locate);

  drive.SetSink(nullptr);  // the flag and image follow even with nobody to tell
  drive.OnElementClick(ELEM_VOICE_LOCATE);
  EXPECT_TRUE(drive.voice_locate_on());
}

TEST_F(DriveControlTest, FullScreenButtonTogglesTheRealStateAfterTheKey) {
  scene.elements.insert(ELEM_FULLSCREEN);
  ASSERT_TRUE(drive.OnKeyDown('S'));
  EXPECT_TRUE(scene.fullscreen);
  // The button flips the window's actual fullscreen state, so after 'S' turned it on, the first
  // click turns it off.
  drive.OnElementClick(ELEM_FULLSCREEN);
  EXPECT_FALSE(scene.fullscreen);
  drive.OnElementClick(ELEM_FULLSCREEN);
  EXPECT_TRUE(scene.fullscreen);

  scene.elements.erase(ELEM_FULLSCREEN);
  // Without the element, a click on its id leaves fullscreen as it was.
  drive.OnElementClick(ELEM_FULLSCREEN);
  EXPECT_TRUE(scene.fullscreen);
}

// Each lookup answers "unknown" for the first index past its last valid one: 9 for drive types,
// and 7 for devices and for actions; DeviceLogName(0) is empty.
TEST(DriveLogNames, OneTableReadThreeWays) {
  EXPECT_STREQ("drive stop", DriveLogName(0));
  EXPECT_STREQ("drive dear up", DriveLogName(5));
  EXPECT_STREQ("drive move right as will", DriveLogName(8));
  EXPECT_STREQ("", DeviceLogName(0));
  EXPECT_STREQ("monitor", DeviceLogName(6));
  EXPECT_STREQ("close", ActionLogName(0));
  EXPECT_STREQ("descrease", ActionLogName(4));
  EXPECT_STREQ("separate", ActionLogName(6));
  EXPECT_STREQ("unknown", DriveLogName(9));
  EXPECT_STREQ("unknown", DeviceLogName(7));
  EXPECT_STREQ("unknown", ActionLogName(7));
}

}  // namespace
}  // namespace windows_test
