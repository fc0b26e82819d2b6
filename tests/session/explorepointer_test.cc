/*
 * Checks how ExplorePointer turns a click on the explore camera's picture into a turn-and-move
 * command through DriveControl, and when it shows a drive cursor over that picture. A click is
 * checked against the shown picture and converted by the geometry into an angle and a distance. It
 * is then sent as DRIVE_MOVELEFT or DRIVE_MOVERIGHT with the drive lock set, and the lock lasts
 * until the robot reports a stop. Both the cursor and the clicks need a valid grid, which
 * set_grid_valid gives here and EndSession takes away.
 */
#include "src/session/explorepointer.h"

#include "src/session/robotreports.h"

#include <gtest/gtest.h>

#include "rtc/base/timeutils.h"
#include "session/drive_fakes.h"
#include "windows/log_capture.h"

namespace windows_test {
namespace {


class ExplorePointerTest : public ::testing::Test {
 protected:
  ExplorePointerTest() : drive(&scene, &sink), pointer(&drive, &geometry) {
    drive.StartSession();
    // Without a valid grid, no click is converted and the cursor stays off.
    pointer.set_grid_valid(true);
  }

  rtc::ScopedFakeClock clock;
  FakeScene scene;
  FakeCommandSink sink;
  FakeGeometry geometry;
  DriveControl drive;
  ExplorePointer pointer;
};

TEST_F(ExplorePointerTest, DriveCursorOverTheExploreVideo) {
  pointer.OnElementMouseMove(ELEM_REMOTE_STREAM);
  EXPECT_FALSE(pointer.drive_cursor_on());
  pointer.OnElementMouseMove(ELEM_EXPLORE_STREAM);
  EXPECT_TRUE(pointer.drive_cursor_on());

  // A lock set while the pointer stays keeps the cursor; once it left, it does not return.
  drive.set_drive_lock(true);
  pointer.OnElementMouseMove(ELEM_EXPLORE_STREAM);
  EXPECT_TRUE(pointer.drive_cursor_on());
  // Leaving another element does not count as leaving the explore picture.
  pointer.OnElementMouseLeave(ELEM_REMOTE_STREAM);
  EXPECT_TRUE(pointer.drive_cursor_on());
  pointer.OnElementMouseLeave(ELEM_EXPLORE_STREAM);
  // Entering again under the lock leaves the cursor off.
  pointer.OnElementMouseMove(ELEM_EXPLORE_STREAM);
  EXPECT_FALSE(pointer.drive_cursor_on());

  drive.set_drive_lock(false);
  pointer.set_grid_valid(false);
  pointer.OnElementMouseMove(ELEM_EXPLORE_STREAM);
  EXPECT_FALSE(pointer.drive_cursor_on());

  pointer.set_grid_valid(true);
  pointer.OnElementMouseMove(ELEM_EXPLORE_STREAM);
  pointer.EndSession();
  EXPECT_FALSE(pointer.drive_cursor_on());
  EXPECT_FALSE(pointer.grid_valid());
}

TEST_F(ExplorePointerTest, ClicksInsideTheShownPictureOnly) {
  struct Case {
    int scale, x, y;
    bool converted;
  };
  const Case cases[] = {
      {1, 320, 240, true}, {1, 0, 0, true},     {1, 321, 0, false},  {1, -1, 5, false},
      {1, 5, 241, false},  {2, 640, 480, true}, {2, 641, 10, false}, {1, 65536 + 10, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.scale << " " << c.x << "," << c.y);
    geometry.clicks.clear();
    // A converted click sets the lock, and a locked click never reaches the geometry, so each case
    // clears the lock first.
    drive.set_drive_lock(false);
    // The accepted area is 320 by 240 times the scale, edges included: at scale 2, (640, 480)
    // converts and an x of 641 does not.
    pointer.set_scale(c.scale);
    pointer.OnExploreClick(true, c.x, c.y);
    ASSERT_EQ(c.converted ? 1u : 0u, geometry.clicks.size());
    if (c.converted) {
      EXPECT_EQ(320 * c.scale, geometry.clicks[0].w);
      EXPECT_EQ(240 * c.scale, geometry.clicks[0].h);
    }
  }
}

TEST_F(ExplorePointerTest, AngleChoosesTheTurn) {
  struct Case {
    int16_t angle, distance;
    int type;  // -1: nothing sent
    int value;
  };
  // Angles from 1 to 90 turn left by the angle. Angles from 0 down to -90 turn right by the
  // magnitude, and 270 and 360 count as -90 and 0. Angles from 91 to 269, and those below -90,
  // send nothing. The distance goes out as the command's second value.
  const Case cases[] = {
      {0, 100, DRIVE_MOVERIGHT, 0},
      {90, 100, DRIVE_MOVELEFT, 90},
      {1, 100, DRIVE_MOVELEFT, 1},
      {-90, 50, DRIVE_MOVERIGHT, 90},
      {-45, 50, DRIVE_MOVERIGHT, 45},
      {270, 50, DRIVE_MOVERIGHT, 90},
      {360, 50, DRIVE_MOVERIGHT, 0},
      {91, 100, -1, 0},
      {269, 100, -1, 0},
      {180, 100, -1, 0},
      {-91, 100, -1, 0},
      // too small a move: both a small turn and a short distance
      {1, 2, -1, 0},
      {3, 2, DRIVE_MOVELEFT, 3},
      {0, 3, DRIVE_MOVERIGHT, 0},
      {-2, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.angle << " " << c.distance);
    sink.commands.clear();
    // Enabling the panel again clears the lock left by the previous case's move.
    drive.EnableDrivePanel(true, false);
    geometry.angle = c.angle;
    geometry.distance = c.distance;
    LogCapture log;
    EXPECT_EQ(c.type >= 0, pointer.OnExploreClick(true, 100, 100));
    if (c.type < 0) {
      EXPECT_TRUE(sink.commands.empty());
      EXPECT_FALSE(drive.drive_lock());
    } else {
      ASSERT_EQ(1u, sink.commands.size());
      EXPECT_EQ(Cmd(DEVICE_VEHICLE, c.type, c.value, c.distance), sink.commands[0]);
      EXPECT_TRUE(drive.drive_lock());
    }
    // A move is too small only when both bounds hold: {1, 2} is discarded with the log line, while
    // {3, 2} and {0, 3} each miss one bound and are sent.
    const bool too_small = c.distance < 3 && c.angle >= -2 && c.angle <= 2;
    EXPECT_EQ(too_small ? 1u : 0u, log.Count("Move distance too small,and disacrd"));
  }
}

TEST_F(ExplorePointerTest, AMoveLocksDrivingUntilTheRobotStops) {
  ASSERT_TRUE(pointer.OnExploreClick(true, 10, 10));
  EXPECT_FALSE(scene.drive_panel_enabled);
  EXPECT_TRUE(scene.stop_enabled);
  EXPECT_TRUE(drive.drive_lock());

  // The robot still executes the move: further clicks and arrows are refused.
  EXPECT_FALSE(pointer.OnExploreClick(true, 20, 20));
  drive.set_robot_drive_state(DRIVE_LEFT);
  clock.AdvanceTimeMillis(DriveControl::kLatchMs);
  EXPECT_FALSE(drive.SendDriveCommand(DRIVE_AHEAD, 0, 0));
  // The stop passes the lock because the robot was reported moving, giving two commands: the move
  // and this stop.
  EXPECT_TRUE(drive.SendDriveCommand(DRIVE_STOP, 0, 0));
  EXPECT_EQ(2u, sink.commands.size());
  EXPECT_EQ(1u, geometry.clicks.size());
}

TEST_F(ExplorePointerTest, TheRobotsStopReportEndsTheMoveAndBringsTheCursorBack) {
  RobotReports reports(&drive, &pointer, &scene, &scene, &geometry);
  pointer.OnElementMouseMove(ELEM_EXPLORE_STREAM);
  ASSERT_TRUE(pointer.OnExploreClick(true, 10, 10));
  // A turn report keeps the lock; only a stop report releases it.
  reports.OnRobotNotify(Cmd(DEVICE_VEHICLE, DRIVE_LEFT, 1));  // turning toward the point
  pointer.OnElementMouseLeave(ELEM_EXPLORE_STREAM);
  pointer.OnElementMouseMove(ELEM_EXPLORE_STREAM);
  EXPECT_FALSE(pointer.drive_cursor_on());
  clock.AdvanceTimeMillis(DriveControl::kLatchMs);
  // Even with the latch over, the lock alone refuses the click.
  EXPECT_FALSE(pointer.OnExploreClick(true, 10, 10));

  reports.OnRobotNotify(Cmd(DEVICE_VEHICLE, DRIVE_STOP, 0));
  EXPECT_FALSE(drive.drive_lock());
  EXPECT_TRUE(scene.drive_panel_enabled);
  pointer.OnElementMouseMove(ELEM_EXPLORE_STREAM);
  EXPECT_TRUE(pointer.drive_cursor_on());
  EXPECT_TRUE(pointer.OnExploreClick(true, 10, 10));
  EXPECT_EQ(2u, sink.commands.size());
}

TEST_F(ExplorePointerTest, ClicksThatGiveNoMove) {
  // A first argument of false means the click gave no point.
  EXPECT_FALSE(pointer.OnExploreClick(false, 10, 10));  // no point
  geometry.convert_ok = false;
  EXPECT_FALSE(pointer.OnExploreClick(true, 10, 10));
  geometry.convert_ok = true;
  pointer.set_grid_valid(false);
  EXPECT_FALSE(pointer.OnExploreClick(true, 10, 10));
  EXPECT_TRUE(sink.commands.empty());
  EXPECT_FALSE(drive.drive_lock());
}

TEST_F(ExplorePointerTest, NegativeDistanceIsNotSentAsAHugeOne) {
  geometry.angle = 45;
  geometry.distance = -5;
  EXPECT_FALSE(pointer.OnExploreClick(true, 10, 10));
  EXPECT_TRUE(sink.commands.empty());
  EXPECT_FALSE(drive.drive_lock());
}

TEST_F(ExplorePointerTest, WithoutControllerThePanelIsLockedAllTheSame) {
  drive.SetSink(nullptr);
  // The lock is set before sending, so it stays although the command is dropped.
  EXPECT_FALSE(pointer.OnExploreClick(true, 10, 10));
  EXPECT_TRUE(drive.drive_lock());
}

}  // namespace
}  // namespace windows_test
