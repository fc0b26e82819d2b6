// Whole sessions of the controller on 127.0.0.1: the development server in process, the simulated
// robot as a child process, the controller on the real server link and peer connection, and a
// stand-in window that writes down every message it is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "rtc/base/thread.h"
#include "rtc/base/timeutils.h"
#include "src/common/credentials.h"
#include "src/common/statuscodes.h"
#include "support/childprocess.h"
#include "support/session_accounts.h"
#include "support/pump.h"
#include "tests/controller/fakes.h"
#include "tools/devserver/devserver.h"

namespace fakes {
namespace {

using testing_support::ChildProcess;
using testing_support::HangGuardMs;
using testing_support::PumpUntil;

// The robot's user id: StartRobot waits for its "signedin 7 5" line, and the call goes to this id.
constexpr int kRobotId = 5;


class ControllerSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Peer connections use the loopback address only; TearDown resets the list to empty.
    webrtc::SetPeerConnectionLocalAddressesForTesting({"127.0.0.1"});
    // A sysfs root that doesn't exist keeps the machine's own cameras out; a test can add
    // synthetic ones.
    cricket::DeviceManagerFactory::SetSysfsRootForTesting("/nonexistent-orvalen-video4linux");
    std::string error;
    // Port 0 lets the server take a free port, which the zone list then points at.
    ASSERT_TRUE(server_.Start(0, &error)) << error;
    zones_ = {{"", "127.0.0.1", server_.port()}};
    conductor_ = new rtc::RefCountedObject<Conductor>(&window_);
  }
  void TearDown() override {
    // An open session is hung up first, and the test waits until it has ended before leaving the
    // server; the robot, started with --once, must then exit with status 0 within the hang guard.
    if (conductor_->session_robot_id() != 0) {
      conductor_->DisconnectPilot(true);
      Pump([&] { return conductor_->session_robot_id() == 0; });
    }
    conductor_->DisconnectFromServer();
    Pump([&] { return !conductor_->IsConnected(); }, 5000);
    EXPECT_EQ(robot_.Finish(HangGuardMs(10000)), 0) << robot_.output();
    // The controller is released before the server stops.
    conductor_ = nullptr;
    server_.Stop();
    cricket::DeviceManagerFactory::SetSyntheticCameraCount(0);
    webrtc::SetPeerConnectionLocalAddressesForTesting({});
  }

  bool Pump(const std::function<bool()>& done, int timeout_ms = HangGuardMs(20000)) {
    return PumpUntil(&thread_, done, timeout_ms);
  }
  // Waits until the journal holds any window line that begins with the prefix.
  bool WindowGot(const std::string& prefix, int timeout_ms = HangGuardMs(20000)) {
    return Pump([&] { return !journal_.With(prefix).empty(); }, timeout_ms);
  }
  bool RobotSays(const std::string& prefix) {
    return Pump([&] { return robot_.SawLine(prefix); });
  }

  void StartRobot(const std::string& mode) {
    ASSERT_TRUE(robot_.Start(SIMROBOT_PATH,
                             {"--server", "127.0.0.1", "--port", std::to_string(server_.port()),
                              "--zone", "demo", "--user", "robot1", "--once", "--timeout", "60",
                              "--mode", mode, "--local-address", "127.0.0.1"},
                             {"SIMROBOT_PASSWORD=beep"}));
    ASSERT_TRUE(robot_.WaitForLine("signedin 7 5")) << robot_.output();
  }

  // Signs in, knocks, calls the robot and waits for the open data channel.
  // With `wait_for_open` false the call returns once it is under way: a robot that leaves as soon
  // as its end of the channel opens may be gone before ours reports the channel working.
  void Call(const char* camera, bool wait_for_open = true) {
    conductor_->Init({camera, ""}, nullptr, &zones_);
    std::string digest;
    hash_password("secret", kDefaultPasswordSuffix, &digest);
    conductor_->SignIn("127.0.0.1", 0, "demo", "pilot1", digest);
    // Sign-in counts as done when the window gets message 50.
    ASSERT_TRUE(WindowGot("ui:50"));
    // The robot is called only after the user list shows it idle.
    ASSERT_TRUE(Pump([&] {
      std::map<int, UserInfo> users;
      conductor_->GetUserList(&users);
      return users.count(kRobotId) && users[kRobotId].status == UserInfo::STATUS_IDLE;
    }));
    // The knock goes through the controller's message queue, and exactly one reply, "ui:62 1",
    // must reach the window.
    conductor_->PostControllerMessage(THREAD_MESSAGE_KNOCK, 0,
                                      new rtc::TypedMessageData<int>(kRobotId), false);
    ASSERT_TRUE(WindowGot("ui:62")) << robot_.output();
    ASSERT_THAT(journal_.With("ui:62"), ::testing::ElementsAre("ui:62 1"));
    ASSERT_TRUE(conductor_->CallRobot(kRobotId));
    if (!wait_for_open) return;
    // Status 1279/3 in the window marks the call as complete.
    ASSERT_TRUE(WindowGot("ui:41 1279/3"))
        << ::testing::PrintToString(journal_.Lines()) << robot_.output();
  }

  // The status reports of the call's progress, in the order they came.
  std::vector<std::string> CallStatuses() {
    std::vector<std::string> out;
    for (const auto& line : journal_.With("ui:41 ")) {
      // The text after "ui:41 " is parsed up to the slash: "ui:41 1025/3" gives 1025, so only the
      // level is dropped.
      const int code = std::stoi(line.substr(6));
      if (code == STATUS_NAV_START || code == STATUS_MEDIA_OK || code == STATUS_NO_REMOTE_VIDEO ||
          code == STATUS_DATA_CHANNEL_INIT || code == STATUS_DATA_OK) {
        out.push_back(line);
      }
    }
    return out;
  }

  rtc::AutoThread thread_;
  devserver::DevServer server_{testing_support::SessionAccounts()};
  std::vector<ZoneEntry> zones_;
  Journal journal_;
  FakeWindow window_{&journal_};
  rtc::scoped_refptr<Conductor> conductor_;
  ChildProcess robot_;
};

TEST_F(ControllerSessionTest, CallDriveAndHangUpWithExit) {
  StartRobot("normal");
  Call("n.p.f.");
  // The channel appears while the robot's offer is applied, so its report comes before the
  // one that announces the robot's video.
  EXPECT_THAT(CallStatuses(), ::testing::ElementsAre("ui:41 1025/3", "ui:41 1023/3", "ui:41 1027/3",
                                                     "ui:41 1026/3", "ui:41 1279/3"));
  // The window is told which robot the session is with.
  EXPECT_THAT(journal_.With("ui:61"), ::testing::ElementsAre("ui:61 5"));
  EXPECT_FALSE(journal_.With("ui:58").empty()) << "no camera on this side";
  EXPECT_TRUE(RobotSays("answer")) << robot_.output();

  conductor_->SendRobotCommand(RobotCommand{DEVICE_VEHICLE, DRIVE_AHEAD, 3, 0});
  ASSERT_TRUE(WindowGot("ui:11 0,3,")) << robot_.output();
  // The robot logs the drive command as a data line with the action and speed.
  EXPECT_TRUE(robot_.SawLine("data {   \"action\" : \"ahead\",   \"speed\" : 3,"))
      << robot_.output();

  conductor_->DisconnectPilot(true);
  ASSERT_TRUE(RobotSays("exit")) << robot_.output();
  ASSERT_TRUE(Pump([&] { return !conductor_->has_peer_connection(); }));
  const auto screens = journal_.Lines();
  // After "ui:34 null" the next four window messages must come in exactly this order.
  const auto at = std::find(screens.begin(), screens.end(), "ui:34 null");
  ASSERT_NE(at, screens.end());
  EXPECT_EQ(std::vector<std::string>(at, std::min(at + 5, screens.end())),
            (std::vector<std::string>{"ui:34 null", "ui:38", "ui:36", "ui:44", "ui:22"}));
}

TEST_F(ControllerSessionTest, TheRobotsReofferAddsItsHandCamera) {
  StartRobot("reoffer-hand");
  Call("n.p.f.");
  // A second offer from the robot in this mode adds a stream that the window is told about by its
  // label.
  ASSERT_TRUE(WindowGot("ui:31 mardolex_hand_video_stream")) << robot_.output();
  EXPECT_TRUE(RobotSays("answerdescription")) << robot_.output();
  EXPECT_FALSE(robot_.SawLine("violation")) << robot_.output();
}

TEST_F(ControllerSessionTest, ACameraSwitchReoffersToTheRobot) {
  cricket::DeviceManagerFactory::SetSyntheticCameraCount(2);
  StartRobot("normal");
  Call("anydevice");
  // With two synthetic cameras, "anydevice" picks the second one first, and a switch moves to the
  // first.
  EXPECT_EQ(conductor_->camera().chosen_id(), "synthetic#vid_feed&pid_0002");
  conductor_->SwitchCamera();
  ASSERT_TRUE(RobotSays("updatedescription")) << robot_.output();
  EXPECT_EQ(conductor_->camera().chosen_id(), "synthetic#vid_feed&pid_0001");
  // The robot's answer comes back as "answerdescription" and the session goes on.
  RobotCommand stop{DEVICE_VEHICLE, DRIVE_STOP, 0, 0};
  ASSERT_TRUE(Pump([&] {
    // The stop command is sent again on every round of the pump until the robot's output shows it.
    conductor_->SendRobotCommand(stop);
    return robot_.SawLine("data {   \"action\" : \"stop\"");
  })) << robot_.output();
  EXPECT_FALSE(robot_.SawLine("violation")) << robot_.output();
}

TEST_F(ControllerSessionTest, TheRobotsExitEndsTheSession) {
  StartRobot("exit");
  // The call isn't awaited to completion, because in this mode the robot may leave as soon as its
  // end of the channel opens.
  Call("n.p.f.", false);
  ASSERT_TRUE(RobotSays("session-ended")) << robot_.output();
  ASSERT_TRUE(Pump([&] { return !conductor_->has_peer_connection(); })) << robot_.output();
  EXPECT_EQ(conductor_->session_robot_id(), 0);
  // Message 22 reaches the window once the session has ended.
  EXPECT_FALSE(journal_.With("ui:22").empty());
  EXPECT_FALSE(robot_.SawLine("violation")) << robot_.output();
}

TEST_F(ControllerSessionTest, ASilentRobotIsEndedByTheWatchdog) {
  StartRobot("silent");
  Call("n.p.f.");
  {
    // From here the controller's clock moves only when told.
    rtc::ScopedFakeClock clock(rtc::TimeMillis());
    // At most 70 one-second steps; the loop stops as soon as the peer connection is gone.
    for (int i = 0; i < 70 && conductor_->has_peer_connection(); ++i) {
      clock.AdvanceTimeMillis(1000);
      thread_.ProcessMessages(0);
    }
    EXPECT_FALSE(conductor_->has_peer_connection());
    // The watchdog reports status 1028 at level 0 exactly once.
    EXPECT_EQ(journal_.Count("ui:41 1028/0"), 1);
  }
  ASSERT_TRUE(RobotSays("exit")) << robot_.output();
}

}  // namespace
}  // namespace fakes
