// The server link's start, its thread messages, its status codes and its records.
#include "link/scripted_link.h"

namespace linktest {
namespace {

TEST(ServerConnectionStartTest, DefaultsForUnknownZoneAndNoRsServer) {
  rtc::AutoThread thread;
  RecordingObserver observer;
  observer.know_zone = false;
  ServerConnection link;
  link.RegisterObserver(&observer);
  link.Start("", 0, "nowhere", "pilot1", Digest("secret"), AppVersion());
  EXPECT_EQ(std::vector<std::string>{"status 256 3"}, observer.events());
  EXPECT_TRUE(link.HasServer()) << "default rs host and port";
  EXPECT_FALSE(link.IsSocketAlive());
  EXPECT_EQ(ServerConnection::STATE_IDLE, link.GetState());
}

TEST(ServerConnectionStartTest, LoginNeedsARsServer) {
  rtc::AutoThread thread;
  ServerConnection link;
  EXPECT_FALSE(link.Login()) << "nothing started";
  EXPECT_FALSE(link.HasServer());
}

class CountingData : public rtc::MessageData {
 public:
  explicit CountingData(int* deleted) : deleted_(deleted) {}
  ~CountingData() override { ++*deleted_; }

 private:
  int* deleted_;
};

TEST(ServerConnectionMessageTest, ControllerMessagesAndUnknownIds) {
  int deleted = 0;
  // The delayed message falls due only when the test says so, however slow the machine.
  rtc::ScopedFakeClock clock;
  rtc::AutoThread thread;
  RecordingObserver observer;
  ServerConnection link;
  link.RegisterObserver(&observer);
  EXPECT_FALSE(link.PostObserverMessage(4000, 0, new CountingData(&deleted), false));
  EXPECT_FALSE(link.PostObserverMessage(5000, 0, new CountingData(&deleted), false));
  EXPECT_EQ(2, deleted) << "refused messages release their data";

  auto* data = new CountingData(&deleted);
  EXPECT_TRUE(link.PostObserverMessage(4001, 0, data, false));
  EXPECT_TRUE(link.PostObserverMessage(4005, 1000, new CountingData(&deleted), true));
  EXPECT_TRUE(link.PostObserverMessage(4005, 1000, new CountingData(&deleted), true));
  EXPECT_EQ(3, deleted) << "the first pending 4005 was dropped";
  // An id nobody handles is logged and its data released.
  link.PostMessage(2004, 0, new CountingData(&deleted), false);
  thread.ProcessMessages(0);
  EXPECT_EQ(4, deleted);
  ASSERT_EQ(1u, observer.thread_messages.size());
  EXPECT_EQ(4001u, observer.thread_messages[0].message_id);
  EXPECT_EQ(data, observer.thread_messages[0].pdata) << "handed over untouched";
  link.CancelObserverMessage(4005);
  EXPECT_EQ(5, deleted);

  // A delayed message arrives once its time has come, not before.
  EXPECT_TRUE(link.PostObserverMessage(4006, 1000, nullptr, false));
  clock.AdvanceTimeMillis(999);
  thread.ProcessMessages(0);
  EXPECT_EQ(1u, observer.thread_messages.size());
  clock.AdvanceTimeMillis(1);
  thread.ProcessMessages(0);
  ASSERT_EQ(2u, observer.thread_messages.size());
  EXPECT_EQ(4006u, observer.thread_messages[1].message_id);
}

#ifndef NDEBUG
// The link's own work checks its thread in debug builds; what other threads may call does not.
TEST(ServerConnectionThreadTest, LinkThreadMethodsAssertOnAnotherThread) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  LinkUnderTest t;  // bound to this thread
  EXPECT_DEATH(std::thread([&] { t.link.KeepAlive(150, 60); }).join(), "wrong thread");
  EXPECT_DEATH(std::thread([&] { t.link.LoginAgain(); }).join(), "wrong thread");
  std::thread([&] {
    std::map<int, UserInfo> users;
    t.link.GetUserList(&users);
    t.link.Poke();
  }).join();
  EXPECT_FALSE(t.link.KeepAlive(150, 60)) << "not signed in";
}
#endif

TEST(ServerConnectionMessageTest, PostingWithoutAThreadReleasesTheData) {
  ServerConnection link;  // no observer, so no thread bound
  int deleted = 0;
  link.PostMessage(THREAD_MESSAGE_POKE, 0, new CountingData(&deleted), false);
  EXPECT_EQ(1, deleted);
}

TEST(ServerConnectionStatusTest, SocketErrorsAsStatusCodes) {
  struct Case {
    int error;
    int status;
  };
  const Case cases[] = {
      // A clean close and the "cannot be reached" family.
      {0, STATUS_NET_CONNECT_FAILED},
      {ENETDOWN, STATUS_NET_CONNECT_FAILED},
      {ENETUNREACH, STATUS_NET_CONNECT_FAILED},
      {ECONNABORTED, STATUS_NET_CONNECT_FAILED},
      {ETIMEDOUT, STATUS_NET_CONNECT_FAILED},
      {ECONNREFUSED, STATUS_NET_CONNECT_FAILED},
      {EHOSTUNREACH, STATUS_NET_CONNECT_FAILED},
      // Anything else is passed on as it is.
      {ECONNRESET, ECONNRESET},
      {EPIPE, EPIPE},
      {EHOSTDOWN, EHOSTDOWN},
      // Unless the number already means something else to the program.
      {EPERM, STATUS_NET_SOCKET_ERROR},     // 1, a fatal server result
      {ENOTDIR, STATUS_NET_SOCKET_ERROR},   // 20, the service is paused
      {EINVAL, STATUS_NET_SOCKET_ERROR},    // 22, no such account
      {-1, STATUS_NET_SOCKET_ERROR},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, StatusOfSocketError(c.error)) << c.error;
}

TEST(ServerConnectionPresenceTest, BodyIsWrittenInTheStyledLayout) {
  UserInfo robot;
  robot.zoneid = 7;
  robot.userid = 5;
  robot.role = UserInfo::ROLE_ROBOT;
  robot.status = UserInfo::STATUS_WORK;
  robot.netmethod = UserInfo::NET_4G;
  robot.coworkerid = 12;
  robot.strength = 70;
  robot.energy = 80;
  robot.flags = UserInfo::FLAG_CHARGING | UserInfo::FLAG_WIRED;
  EXPECT_EQ(
      "{\n"
      "   \"charging\" : \"yes\",\n"
      "   \"coworkerid\" : 12,\n"
      "   \"energy\" : 80,\n"
      "   \"name\" : \"robot1@demo\",\n"
      "   \"netmethod\" : \"4g\",\n"
      "   \"role\" : \"robot\",\n"
      "   \"status\" : \"work\",\n"
      "   \"strength\" : 70,\n"
      "   \"type\" : \"presence\",\n"
      "   \"userid\" : 5,\n"
      "   \"wired\" : \"yes\",\n"
      "   \"zoneid\" : 7\n"
      "}\n",
      ServerConnection::BuildPresenceJson(robot, "robot1@demo"));
}

TEST(UserInfoTest, ResetAndClears) {
  UserInfo info;
  info.user = "r";
  info.userid = 5;
  info.zoneid = 7;
  info.role = 2;
  info.status = 2;
  info.coworkerid = 12;
  info.energy = 40;
  info.firmware = AppVersion::Parse("1.2.3.4");
  info.stun.uri = "stun:x";
  UserInfo session = info;
  session.ClearSession();
  EXPECT_EQ(5, session.userid);
  EXPECT_EQ(2, session.status);
  EXPECT_EQ(0, session.coworkerid);
  EXPECT_TRUE(session.stun.empty());
  info.Reset();
  EXPECT_EQ(100, info.energy);
  EXPECT_EQ(0, info.userid + info.zoneid + info.role + info.status + info.coworkerid);
  EXPECT_TRUE(info.user.empty());
  EXPECT_EQ("1.2.3.4", info.firmware.ToString()) << "versions survive a reset";
}

}  // namespace
}  // namespace linktest
