/*
 * Checks how RobotReports takes each report the robot sends, one Cmd of kind, action and value
 * passed to OnRobotNotify, and brings DriveControl, ExplorePointer and the scene in line with it.
 * Movement reports set the robot's drive state, the status line and the drive buttons, and a stop
 * report releases the drive lock. Charger reports lock driving, hand camera reports move the main
 * picture, and explore camera reports load the grid's calibration. Reports outside their ranges
 * are only logged, and hand camera reports outside a session change nothing.
 */
#include "src/session/robotreports.h"

#include <gtest/gtest.h>

#include "rtc/base/timeutils.h"
#include "session/drive_fakes.h"
#include "windows/log_capture.h"

namespace windows_test {
namespace {


class RobotReportsTest : public ::testing::Test {
 protected:
  RobotReportsTest()
      : drive(&scene, &sink),
        pointer(&drive, &geometry),
        reports(&drive, &pointer, &scene, &scene, &geometry) {
    drive.StartSession();
  }

  void Report(int kind, int action, int value1 = 0) {
    reports.OnRobotNotify(Cmd(kind, action, value1));
  }

  rtc::ScopedFakeClock clock;
  FakeScene scene;
  FakeCommandSink sink;
  FakeGeometry geometry;
  DriveControl drive;
  ExplorePointer pointer;
  RobotReports reports;
};

TEST_F(RobotReportsTest, MovementReportsOnTheStatusLine) {
  struct Case {
    int action;
    int value1;
    const char* text;
    bool clears;  // the plain stop clears itself 500 ms later
    bool sound;
  };
  // Values such as 1, 2, 4 and 5 add the speed gear to the text, while 0 and 9 give the movement
  // alone. A stop with value 3 is the obstacle stop: it plays a sound and keeps its text.
  const Case cases[] = {
      {DRIVE_STOP, 0, "停止", true, false},
      {DRIVE_STOP, 3, "遇到障碍，停止移动", false, true},
      {DRIVE_AHEAD, 2, "前进 速度二档", false, false},
      {DRIVE_AHEAD, 0, "前进", false, false},
      {DRIVE_AHEAD, 9, "前进", false, false},
      {DRIVE_LEFT, 1, "左转 速度一档", false, false},
      {DRIVE_RIGHT, 5, "右转 速度五档", false, false},
      {DRIVE_BACKWARD, 4, "后退 速度四档", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    scene.calls.clear();
    // The flag is preset to the opposite of the expected outcome, so the check below proves the
    // report set it.
    scene.status_clear = !c.clears;
    LogCapture log;
    Report(DEVICE_VEHICLE, c.action, c.value1);
    EXPECT_EQ(c.text, scene.status);
    EXPECT_EQ(c.clears, scene.status_clear);
    EXPECT_EQ(c.sound, scene.Called("obstacle sound"));
    // Every movement report becomes the robot's drive state, which the DriveControl gate then
    // uses.
    EXPECT_EQ(c.action, drive.robot_drive_state());
    EXPECT_EQ(1u,
              log.Count("Receive Remote Robot drive notify " + std::string(DriveLogName(c.action)) +
                        " with param " + std::to_string(c.value1)));
  }
}

TEST_F(RobotReportsTest, MovementReportsMirrorOnTheDriveButtonsAndJudgeLaterCommands) {
  Report(DEVICE_VEHICLE, DRIVE_AHEAD, 1);
  EXPECT_EQ(std::set<int>{ELEM_DRIVE_AHEAD}, scene.checked);
  // A gear change is refused while the robot stands, so its passing here proves the report set the
  // movement.
  EXPECT_TRUE(drive.SendDriveCommand(DRIVE_GEARUP, 0, 0));  // the robot moves now

  // A move by angle is only logged.
  scene.status = "kept";
  LogCapture log;
  // The drive state and the status line stay as they were, and only the log line carries the move.
  Report(DEVICE_VEHICLE, DRIVE_MOVELEFT, 30);
  EXPECT_EQ(DRIVE_AHEAD, drive.robot_drive_state());
  EXPECT_EQ("kept", scene.status);
  EXPECT_EQ(1u, log.Count("drive move left as will with param 30"));
}

TEST_F(RobotReportsTest, ChargerLocksDrivingUntilStopOrSeparation) {
  // Joining the charger disables the panel, sets the lock and writes a fixed warning on the status
  // line.
  Report(DEVICE_WIRECHARGER, MEDIA_JOIN);
  EXPECT_EQ("充电设备连接中，禁止移动！", scene.status);
  EXPECT_FALSE(scene.drive_panel_enabled);
  EXPECT_TRUE(drive.drive_lock());
  EXPECT_FALSE(drive.SendDriveCommand(DRIVE_AHEAD, 0, 0));

  // The robot's stop report ends every lock.
  Report(DEVICE_VEHICLE, DRIVE_STOP, 0);
  EXPECT_TRUE(scene.drive_panel_enabled);
  EXPECT_FALSE(drive.drive_lock());

  Report(DEVICE_WIRECHARGER, MEDIA_JOIN);
  // The separation releases the charger's lock, as a stop report would.
  Report(DEVICE_WIRECHARGER, MEDIA_SEPARATE);
  EXPECT_TRUE(scene.drive_panel_enabled);
  EXPECT_FALSE(drive.drive_lock());
  EXPECT_TRUE(drive.SendDriveCommand(DRIVE_AHEAD, 0, 0));
}

TEST_F(RobotReportsTest, ObstacleStopReleasesTheLockOfAClickToMove) {
  drive.EnableDrivePanel(false, true);
  // An obstacle stop releases the lock set through EnableDrivePanel and leaves its own text
  // standing.
  Report(DEVICE_VEHICLE, DRIVE_STOP, 3);
  EXPECT_FALSE(drive.drive_lock());
  EXPECT_TRUE(scene.drive_panel_enabled);
  EXPECT_FALSE(scene.status_clear);
}

TEST_F(RobotReportsTest, HandCameraTakesAndGivesBackTheMainPicture) {
  // Without the side bar, the join only records hand_state 1.
  scene.elements.erase(ELEM_SIDE_BAR);
  Report(DEVICE_HANDCAPS, MEDIA_JOIN);  // no side bar: only the state
  EXPECT_EQ(1, drive.hand_state());
  EXPECT_TRUE(scene.calls.empty());

  scene.elements.insert(ELEM_SIDE_BAR);
  Report(DEVICE_HANDCAPS, MEDIA_JOIN);
  EXPECT_EQ((std::vector<std::string>{"add hand toggle", "layout"}), scene.calls);
  scene.calls.clear();
  // A second join finds the toggle already there and only resets its images before laying out
  // again.
  Report(DEVICE_HANDCAPS, MEDIA_JOIN);  // the toggle is there: only its images
  EXPECT_EQ((std::vector<std::string>{"images 1204 IMAGE_SIDE_HANDSTREAM 1234", "layout"}),
            scene.calls);

  // These flags decide what MEDIA_CLOSE restores: the explore panel is shown again and the local
  // one is not.
  scene.local_shown = false;
  scene.explore_shown = true;
  scene.calls.clear();
  // Opening the hand camera sets state 2, swaps the main picture, disables the local and explore
  // toggles, hides both panels, turns the panel off and sets the lock.
  Report(DEVICE_HANDCAPS, MEDIA_OPEN);
  EXPECT_EQ(2, drive.hand_state());
  EXPECT_EQ(
      (std::vector<std::string>{"offscreen 1001", "main video placed",
                                "images 1204 IMAGE_SIDE_HANDSTREAMCLOSE 1234",
                                "hide local", "hide explore", "panel off"}),
      scene.calls);
  EXPECT_EQ((std::set<int>{ELEM_LOCAL_TOGGLE, ELEM_EXPLORE_TOGGLE}), scene.disabled);
  EXPECT_TRUE(drive.drive_lock());
  EXPECT_TRUE(scene.explore_shown);  // the flags keep their values

  scene.calls.clear();
  // The close mirrors the open, and restores only the panels whose flags were set.
  Report(DEVICE_HANDCAPS, MEDIA_CLOSE);
  EXPECT_EQ(1, drive.hand_state());
  EXPECT_EQ((std::vector<std::string>{"offscreen 1004", "images 1204 IMAGE_SIDE_HANDSTREAM 1234",
                                      "main video placed", "show explore", "panel on"}),
            scene.calls);
  EXPECT_TRUE(scene.disabled.empty());
  EXPECT_FALSE(drive.drive_lock());

  // The separation drops the state to 0 and removes the toggle.
  Report(DEVICE_HANDCAPS, MEDIA_SEPARATE);
  EXPECT_EQ(0, drive.hand_state());
  EXPECT_FALSE(scene.HasElement(ELEM_HAND_TOGGLE));
}

TEST_F(RobotReportsTest, AHandCameraThatGoesWhileOpenGivesTheDriveControlsBack) {
  Report(DEVICE_HANDCAPS, MEDIA_JOIN);
  Report(DEVICE_HANDCAPS, MEDIA_OPEN);
  ASSERT_TRUE(drive.drive_lock());
  scene.calls.clear();
  // Separating while open undoes the open's lock, disabled toggles and main picture, as a close
  // would.
  Report(DEVICE_HANDCAPS, MEDIA_SEPARATE);
  EXPECT_EQ(0, drive.hand_state());
  EXPECT_FALSE(drive.drive_lock());
  EXPECT_TRUE(scene.drive_panel_enabled);
  EXPECT_TRUE(scene.disabled.empty());
  EXPECT_TRUE(scene.Called("main video placed"));
  EXPECT_FALSE(scene.HasElement(ELEM_HAND_TOGGLE));
}

TEST_F(RobotReportsTest, HandCameraReportsOutsideSessionChangeNothing) {
  drive.EndSession();
  Report(DEVICE_HANDCAPS, MEDIA_JOIN);
  Report(DEVICE_HANDCAPS, MEDIA_OPEN);
  EXPECT_EQ(0, drive.hand_state());
  EXPECT_TRUE(scene.calls.empty());
}

TEST_F(RobotReportsTest, ExploreCameraOpenAndClose) {
  Report(DEVICE_EXPLORECAPS, MEDIA_OPEN);
  // The second open and the second close make no call, because only a change of state touches the
  // scene.
  Report(DEVICE_EXPLORECAPS, MEDIA_OPEN);
  EXPECT_TRUE(scene.explore_shown);
  Report(DEVICE_EXPLORECAPS, MEDIA_CLOSE);
  Report(DEVICE_EXPLORECAPS, MEDIA_CLOSE);
  EXPECT_FALSE(scene.explore_shown);
  EXPECT_EQ((std::vector<std::string>{"show explore panel", "explore hide"}), scene.calls);
}

TEST_F(RobotReportsTest, ExploreJoinLoadsTheCalibrationAndAddsTheGrid) {
  // The calibration is loaded with the record's version as its kind.
  geometry.params.version = 2;
  Report(DEVICE_EXPLORECAPS, MEDIA_JOIN);
  EXPECT_EQ(2, geometry.loaded_kind);
  EXPECT_TRUE(pointer.grid_valid());
  EXPECT_EQ((std::vector<std::string>{"add grid", "layout"}), scene.calls);

  // A failed load leaves everything as it was.
  scene.calls.clear();
  geometry.load_ok = false;
  Report(DEVICE_EXPLORECAPS, MEDIA_JOIN);
  EXPECT_TRUE(pointer.grid_valid());
  EXPECT_TRUE(scene.calls.empty());

  // No record: the grid is no longer valid.
  geometry.have_params = false;
  Report(DEVICE_EXPLORECAPS, MEDIA_JOIN);
  EXPECT_FALSE(pointer.grid_valid());

  // Without the explore panel the calibration is loaded and the grid comes with the panel.
  geometry.have_params = true;
  geometry.load_ok = true;
  scene.elements.erase(ELEM_EXPLORE_PANEL);
  Report(DEVICE_EXPLORECAPS, MEDIA_JOIN);
  EXPECT_TRUE(pointer.grid_valid());
  EXPECT_TRUE(scene.calls.empty());
}

TEST_F(RobotReportsTest, ReportsOutOfRangeOnlyLog) {
  LogCapture log;
  // Device 9, action 8 and the speaker open each log a media line; the vehicle action 200 makes no
  // scene call, and the status stays at the fake's "unset".
  Report(9, MEDIA_JOIN);
  Report(DEVICE_WIRECHARGER, 8);
  Report(DEVICE_SPEAKER, MEDIA_OPEN);
  Report(DEVICE_VEHICLE, 200, 1);
  EXPECT_TRUE(scene.calls.empty());
  EXPECT_EQ("unset", scene.status);
  EXPECT_EQ(3u, log.Count("Receive Remote Robot media notify about "));
  EXPECT_EQ(1u, log.Count("Receive Remote Robot media notify about speaker on open"));
}

}  // namespace
}  // namespace windows_test
