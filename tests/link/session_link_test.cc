// Two clients through the development server: presence, knock, rendezvous with ICE entries,
// relay both ways, a third client's relay refused, keep-alive pings and the update offer.
#include <algorithm>
#include <atomic>

#include "link/link_harness.h"
#include "rtc/base/json.h"
#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"

namespace linktest {
namespace {

devserver::Config SessionConfig() {
  devserver::Config config;
  std::string error;
  const bool ok = devserver::ParseConfig(
      R"({"zones":[{"id":7,"name":"demo"}],
          "accounts":[
            {"user":"pilot1","zone":"demo","userid":12,"role":"pilot","password":"secret"},
            {"user":"robot1","zone":"demo","userid":5,"role":"robot","password":"beep",
             "location":"lab"},
            {"user":"pilot2","zone":"demo","userid":9,"role":"pilot","password":"other",
             "authorized":false}],
          "ice":{"stun":"stun:127.0.0.1:3478","turn":"turn:127.0.0.1:3479",
                 "turnuser":"tu","turnpassword":"tp"},
          "update":{"version":"9.0.0.0","httpurl":"http://127.0.0.1/setup","SHA1":"ab",
                    "filelength":10,"packageid":3,"mandatory":1},
          "signinterval":30})",
      kDefaultPasswordSuffix, &config, &error);
  EXPECT_TRUE(ok) << error;
  return config;
}

struct Client {
  RecordingObserver observer;
  ServerConnection link;
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(0, &error)) << error;
  }
  void SignIn(Client* c, const std::string& user, const std::string& password) {
    c->link.RegisterObserver(&c->observer);
    c->observer.zs_port = server_.port();
    c->link.Start("rs", 0, "demo", user, Digest(password), AppVersion::Parse("1.0.0.1"));
    ASSERT_TRUE(c->link.Login());
    clock_.AdvanceTimeMillis(1);  // the lookup is posted 1 ms ahead
    ASSERT_TRUE(Pump([&] { return c->observer.CountPrefix("signedin") == 1; })) << user;
    // Everything that follows a sign-in: user list, option, update answer, own presence.
    ASSERT_TRUE(Pump([&] {
      return c->observer.CountPrefix("zs 122") == 1 && c->observer.Count("peer -1") == 1 &&
             c->observer.CountPrefix("zs 125") == 1;
    })) << user;
    // The own presence leaves 100 ms after the sign-in.
    const int presences = server_.CountEvents("presence ");
    clock_.AdvanceTimeMillis(100);
    ASSERT_TRUE(Pump([&] { return server_.CountEvents("presence ") > presences; })) << user;
  }
  bool Pump(const std::function<bool()>& done) {
    return testing_support::PumpUntil(&thread_, done, 10000);
  }
  // The operator knocks at the robot and the robot accepts (or refuses): the server hands out a
  // session key only for a call the robot accepted.
  void Knock(Client* pilot, Client* robot, int accept = 1) {
    const int knocks = robot->observer.CountPrefix("zs 127 ");
    const int answers = pilot->observer.CountPrefix("zs 128 ");
    ASSERT_TRUE(pilot->link.PostObserverMessage(THREAD_MESSAGE_KNOCK, 0,
                                                new rtc::TypedMessageData<int>(5), false));
    ASSERT_TRUE(Pump([&] { return robot->observer.CountPrefix("zs 127 ") == knocks + 1; }));
    ASSERT_TRUE(robot->link.SendPacket(
        PACKET_KNOCK_RESULT, 0,
        R"({"type":"knock","accept":)" + std::to_string(accept) + R"(,"pilot":12})"));
    ASSERT_TRUE(Pump([&] { return pilot->observer.CountPrefix("zs 128 ") == answers + 1; }));
  }
  // The same, with a robot written by hand that answers by addressing the operator.
  void KnockAtRawRobot(RawClient* robot) {
    ASSERT_TRUE(pilot_.link.PostObserverMessage(THREAD_MESSAGE_KNOCK, 0,
                                                new rtc::TypedMessageData<int>(5), false));
    CVxpacket knock;
    ASSERT_TRUE(Pump([&] { return server_.CountEvents("knock 12 5") == 1; }));
    ASSERT_TRUE(robot->NextFrameOfType(PACKET_KNOCK, &knock));
    ASSERT_TRUE(robot->Send(PACKET_KNOCK_RESULT, 7, 5, 12, R"({"type":"knock","accept":1})"));
  }
  UserInfo User(Client* c, int id) {
    UserInfo u;
    u.userid = static_cast<uint16_t>(id);
    EXPECT_TRUE(c->link.GetUser(&u)) << id;
    return u;
  }

  // Time moves only when a test moves it (the links' delayed messages: lookup, presence);
  // declared first, so it outlives the links.
  rtc::ScopedFakeClock clock_;
  devserver::DevServer server_{SessionConfig()};
  rtc::AutoThread thread_;
  Client pilot_, robot_;
};

TEST_F(SessionTest, EachSeesTheOthersPresence) {
  SignIn(&robot_, "robot1", "beep");
  EXPECT_EQ(UserInfo::STATUS_OFFLINE, User(&robot_, 12).status);
  SignIn(&pilot_, "pilot1", "secret");
  // The pilot's list: every user of the zone in id order, the unauthorized one flagged.
  std::map<int, UserInfo> users;
  ASSERT_EQ(3, pilot_.link.GetUserList(&users));
  EXPECT_EQ((std::vector<int>{5, 9, 12}),
            (std::vector<int>{users.begin()->first, std::next(users.begin())->first,
                              users.rbegin()->first}));
  EXPECT_EQ(UserInfo::ROLE_ROBOT, users[5].role);
  EXPECT_EQ(UserInfo::STATUS_IDLE, users[5].status);
  EXPECT_EQ("lab", users[5].location);
  EXPECT_EQ(1, users[5].authorized);
  EXPECT_EQ(0, users[9].authorized);
  EXPECT_EQ(UserInfo::STATUS_OFFLINE, users[9].status);

  // The robot hears of the pilot.
  ASSERT_TRUE(Pump([&] { return User(&robot_, 12).status == UserInfo::STATUS_IDLE; }));
  EXPECT_GE(robot_.observer.Count("peer 12"), 1);

  // And the pilot of the robot leaving.
  robot_.link.Disconnect();
  ASSERT_TRUE(Pump([&] { return User(&pilot_, 5).status == UserInfo::STATUS_OFFLINE; }));
  EXPECT_EQ("robot1", User(&pilot_, 5).user) << "a presence changes the state only";
}

TEST_F(SessionTest, KnockIsForwardedAndAnswered) {
  SignIn(&robot_, "robot1", "beep");
  SignIn(&pilot_, "pilot1", "secret");
  ASSERT_TRUE(pilot_.link.PostObserverMessage(THREAD_MESSAGE_KNOCK, 0,
                                              new rtc::TypedMessageData<int>(5), false));
  ASSERT_TRUE(Pump([&] { return robot_.observer.CountPrefix("zs 127 ") == 1; }));
  Json::Value knock;
  const auto robot_events = robot_.observer.events();
  auto knock_it = std::find_if(robot_events.begin(), robot_events.end(),
                               [](const std::string& e) { return e.rfind("zs 127 ", 0) == 0; });
  ASSERT_TRUE(rtc::ParseJson(knock_it->substr(7), &knock));
  EXPECT_EQ(12, knock["pilot"].asInt());
  ASSERT_TRUE(robot_.link.SendPacket(PACKET_KNOCK_RESULT, 0,
                                     R"({"type":"knock","accept":1,"pilot":12})"));
  ASSERT_TRUE(Pump([&] { return pilot_.observer.CountPrefix("zs 128 ") == 1; }));
  Json::Value answer;
  const auto events = pilot_.observer.events();
  auto it = std::find_if(events.begin(), events.end(),
                         [](const std::string& e) { return e.rfind("zs 128 ", 0) == 0; });
  ASSERT_TRUE(rtc::ParseJson(it->substr(7), &answer));
  EXPECT_EQ("knock", answer["type"].asString());
  EXPECT_EQ(1, answer["accept"].asInt());

  // A robot that is not there: the server says so with its code; the link stays.
  ASSERT_TRUE(pilot_.link.PostObserverMessage(THREAD_MESSAGE_KNOCK, 0,
                                              new rtc::TypedMessageData<int>(9), false));
  ASSERT_TRUE(Pump([&] { return pilot_.observer.Count("status 145 0") == 1; }));
  EXPECT_EQ(ServerConnection::STATE_LOGGED_IN, pilot_.link.GetState());
}

// A knock at the operator's own user id (whatever lies above its 16 bits) never leaves the link:
// the server sees only the knock at the robot that follows it.
TEST_F(SessionTest, AKnockAtOurOwnIdIsNotSent) {
  SignIn(&robot_, "robot1", "beep");
  SignIn(&pilot_, "pilot1", "secret");
  for (int own : {12, 12 + 0x10000}) {
    ASSERT_TRUE(pilot_.link.PostObserverMessage(THREAD_MESSAGE_KNOCK, 0,
                                                new rtc::TypedMessageData<int>(own), false));
  }
  ASSERT_TRUE(pilot_.link.PostObserverMessage(THREAD_MESSAGE_KNOCK, 0,
                                              new rtc::TypedMessageData<int>(5), false));
  // One stream, in order: the robot's knock arrived, so the two before it would have too.
  ASSERT_TRUE(Pump([&] { return server_.CountEvents("knock 12 5") == 1; }));
  EXPECT_EQ(server_.CountEvents("knock 12 12"), 0);
  EXPECT_EQ(server_.CountEvents("knock "), 1);
}

// A robot may name the operator it answers by the packet's addressee instead of a "pilot"
// member: the answer still reaches the operator.
TEST_F(SessionTest, KnockAnswerAddressedToTheOperatorReachesIt) {
  SignIn(&pilot_, "pilot1", "secret");
  RawClient robot;
  ASSERT_TRUE(robot.Connect(server_.port()));
  ASSERT_TRUE(robot.Login("robot1", "demo", "beep"));
  ASSERT_TRUE(server_.WaitForEvent("login robot1 5", 1, 10000));
  KnockAtRawRobot(&robot);
  ASSERT_TRUE(Pump([&] { return pilot_.observer.CountPrefix("zs 128 ") == 1; }));
  // Neither a "pilot" nor an addressee: nobody to tell.
  ASSERT_TRUE(robot.Send(PACKET_KNOCK_RESULT, 7, 5, 0, R"({"type":"knock","accept":1})"));
  ASSERT_TRUE(server_.WaitForEvent("knock-answer-refused 5", 1, 10000));
  EXPECT_EQ(1, pilot_.observer.CountPrefix("zs 128 "));
}

// The robot learns of the session from the server's copy of the answer, which names the
// operator as "pilot" and the robot as "robot", as the operator's own answer does.
TEST_F(SessionTest, RobotsCopyOfTheRendezvousNamesEachByItsPart) {
  RawClient robot;
  ASSERT_TRUE(robot.Connect(server_.port()));
  ASSERT_TRUE(robot.Login("robot1", "demo", "beep"));
  ASSERT_TRUE(server_.WaitForEvent("login robot1 5", 1, 10000));
  SignIn(&pilot_, "pilot1", "secret");
  KnockAtRawRobot(&robot);
  ASSERT_TRUE(Pump([&] { return pilot_.observer.CountPrefix("zs 128 ") == 1; }));
  ASSERT_TRUE(pilot_.link.Rendezvous(5));
  ASSERT_TRUE(Pump([&] { return pilot_.observer.Count("rendezvous 5") == 1; }));
  CVxpacket copy;
  ASSERT_TRUE(robot.NextFrameOfType(PACKET_RENDEZVOUS, &copy));
  EXPECT_EQ(5, copy.get_receiver());
  int len = 0;
  const uint8_t* body = copy.get_data(&len);
  Json::Value json;
  ASSERT_TRUE(rtc::ParseJson(std::string(reinterpret_cast<const char*>(body)), &json));
  EXPECT_EQ(12, json["pilot"].asInt());
  EXPECT_EQ(5, json["robot"].asInt());
  EXPECT_FALSE(json["encrypt"].asString().empty());
}

// A client that sends and never reads: what the server holds for it is bounded, and the
// connection is dropped once the bound is passed; the others are served on. Counted in bytes:
// however slow the machine, the drop comes only past the bound, and before the cap.
TEST(DevServerOutputTest, ClientThatNeverReadsIsDropped) {
  devserver::Config config = SessionConfig();
  config.max_queued_output = 64 * 1024;
  config.socket_send_buffer = 4096;  // the answers wait in the server, not in the system
  devserver::DevServer server(config);
  std::string error;
  ASSERT_TRUE(server.Start(0, &error)) << error;
  RawClient robot;
  ASSERT_TRUE(robot.Connect(server.port(), 4096));
  ASSERT_TRUE(robot.Login("robot1", "demo", "beep"));
  ASSERT_TRUE(server.WaitForEvent("login robot1 5", 1, 60000));
  // Every ping is answered; far more answers than the socket buffers and the bound hold. The
  // pings stop when the server has dropped the connection.
  const std::string ping = R"({ "user":5,"step":0,"type":"ping","launchtime":0 })";
  constexpr int kCap = 1000000;
  int sent = 0;
  while (sent < kCap && robot.Send(PACKET_PING, 7, 5, 0, ping)) ++sent;
  EXPECT_LT(sent, kCap) << "never dropped";
  ASSERT_TRUE(server.WaitForEvent("overflow 5", 1, 60000)) << sent << " pings";
  // The bound was reached before the drop: the server held no more than an answer a ping, each
  // the size of the frame it sends (its body padded for the cipher).
  Json::Value answer(Json::objectValue);
  answer["user"] = 5;
  answer["step"] = 0;
  const size_t answer_size = Frame(PACKET_PING, 7, 0, 5, rtc::JsonValueToString(answer), "key").size();
  EXPECT_GE(static_cast<size_t>(sent) * answer_size, config.max_queued_output)
      << sent << " pings, answers of " << answer_size << " bytes";
  EXPECT_TRUE(robot.ReadUntilClosed());
  ASSERT_TRUE(server.WaitForEvent("reset", 1, 60000));
  // The server still serves the others.
  RawClient pilot;
  ASSERT_TRUE(pilot.Connect(server.port()));
  ASSERT_TRUE(pilot.Login("pilot1", "demo", "secret"));
  EXPECT_TRUE(server.WaitForEvent("login pilot1 12", 1, 60000));
}

// A robot holds the key as soon as its rendezvous is answered and offers at once; an operator
// that has not asked yet would drop that offer. So the server answers a robot that asks first
// only behind its operator's answer, and what the robot relays then reaches the operator. The
// robot's "working" that comes with its request waits too: an operator that saw it before its own
// call would refuse the robot as busy.
TEST_F(SessionTest, ARobotThatAsksFirstIsAnsweredBehindItsOperator) {
  SignIn(&robot_, "robot1", "beep");
  SignIn(&pilot_, "pilot1", "secret");
  Knock(&pilot_, &robot_);
  ASSERT_TRUE(robot_.link.Rendezvous(12));
  ASSERT_TRUE(Pump([&] { return server_.CountEvents("rendezvous-held 5 12") == 1; }));
  clock_.AdvanceTimeMillis(100);
  ASSERT_TRUE(Pump([&] { return server_.CountEvents("presence-held 5") == 1; }));
  EXPECT_EQ(0, robot_.observer.Count("rendezvous 12")) << "answered before the operator asked";
  EXPECT_EQ(UserInfo::STATUS_IDLE, User(&pilot_, 5).status) << "the robot shown busy before the call";

  ASSERT_TRUE(pilot_.link.Rendezvous(5));
  ASSERT_TRUE(Pump([&] {
    return pilot_.observer.Count("rendezvous 5") == 1 && robot_.observer.Count("rendezvous 12") == 1;
  }));
  ASSERT_TRUE(Pump([&] { return User(&pilot_, 5).status == UserInfo::STATUS_WORK; }));
  ASSERT_TRUE(robot_.link.SendPilotPacket("offer", 0));
  ASSERT_TRUE(Pump([&] { return pilot_.observer.Count("pilot 5 offer") == 1; }));
}

TEST_F(SessionTest, RendezvousThenRelayBothWaysAndQuit) {
  SignIn(&robot_, "robot1", "beep");
  SignIn(&pilot_, "pilot1", "secret");
  Knock(&pilot_, &robot_);
  ASSERT_TRUE(pilot_.link.Rendezvous(5));
  EXPECT_FALSE(pilot_.link.Rendezvous(5)) << "one request at a time: the status is work";
  clock_.AdvanceTimeMillis(100);  // its presence (work)
  ASSERT_TRUE(Pump([&] { return pilot_.observer.Count("rendezvous 5") == 1; }));
  int robot = 0;
  IceServerEntry stun, turn;
  ASSERT_TRUE(pilot_.link.GetRendezvous(&robot, &stun, &turn));
  EXPECT_EQ(5, robot);
  EXPECT_EQ((IceServerEntry{"stun:127.0.0.1:3478", "", ""}), stun);
  EXPECT_EQ((IceServerEntry{"turn:127.0.0.1:3479", "tu", "tp"}), turn);
  // The robot asks for the same pair and gets the same key.
  ASSERT_TRUE(robot_.link.Rendezvous(12));
  ASSERT_TRUE(Pump([&] { return robot_.observer.Count("rendezvous 12") == 1; }));
  clock_.AdvanceTimeMillis(100);

  ASSERT_TRUE(pilot_.link.SendPilotPacket(R"({"type":"answer","sdp":"v=0"})", 0));
  ASSERT_TRUE(robot_.link.SendPilotPacket("candidate \"x\"", 0));
  ASSERT_TRUE(Pump([&] {
    return robot_.observer.Count(R"(pilot 12 {"type":"answer","sdp":"v=0"})") == 1 &&
           pilot_.observer.Count("pilot 5 candidate \"x\"") == 1;
  }));

  // A third client with no session to the robot cannot reach it.
  Client third;
  SignIn(&third, "pilot2", "other");
  ASSERT_TRUE(third.link.SendPacket(PACKET_PILOT, 5, ""));
  ASSERT_TRUE(Pump([&] { return server_.CountEvents("relay-refused 9 5") == 1; }));
  EXPECT_EQ(0, robot_.observer.CountPrefix("pilot 9"));

  // Quitting tells the robot first, then says idle.
  ASSERT_TRUE(Pump([&] { return User(&robot_, 12).status == UserInfo::STATUS_WORK; }));
  const size_t mark = robot_.observer.size();
  ASSERT_TRUE(pilot_.link.QuitSession(true));
  EXPECT_FALSE(pilot_.link.GetRendezvous(&robot, &stun, &turn));
  clock_.AdvanceTimeMillis(100);  // the presence that says idle
  // Written as the styled JSON writer lays it out, like every body built as a JSON value.
  const std::string exit_line = "pilot 12 {\n   \"type\" : \"exit\"\n}\n";
  ASSERT_TRUE(Pump([&] {
    const auto after = robot_.observer.Since(mark);
    auto exit_it = std::find(after.begin(), after.end(), exit_line);
    return exit_it != after.end() && std::find(exit_it, after.end(), "peer 12") != after.end();
  }));
  const auto after = robot_.observer.Since(mark);
  EXPECT_LT(std::find(after.begin(), after.end(), exit_line),
            std::find(after.begin(), after.end(), "peer 12"))
      << "the presence that says idle comes after the exit";
  EXPECT_EQ(UserInfo::STATUS_IDLE, User(&robot_, 12).status);
}

// A server may answer the robot's rendezvous first, so that its offer reaches us before our own
// answer brings the key; every call has a key of its own. The offer of the second call of one
// sign-in must wait for that call's key, not be read with the first call's.
TEST_F(SessionTest, EachCallsEarlyOfferIsReadWithThatCallsKey) {
  devserver::Faults faults;
  faults.robot_first = true;
  server_.SetFaults(faults);
  SignIn(&robot_, "robot1", "beep");
  SignIn(&pilot_, "pilot1", "secret");
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    Knock(&pilot_, &robot_);
    ASSERT_TRUE(robot_.link.Rendezvous(12));
    ASSERT_TRUE(Pump([&] { return robot_.observer.Count("rendezvous 12") == call; }));
    const std::string offer = "offer " + std::to_string(call);
    ASSERT_TRUE(robot_.link.SendPilotPacket(offer, 0));
    ASSERT_TRUE(Pump([&] { return server_.CountEvents("relay 5 12") == call; }));
    // The offer is on its way to us before we ask for the rendezvous.
    ASSERT_TRUE(pilot_.link.Rendezvous(5));
    ASSERT_TRUE(Pump([&] { return pilot_.observer.Count("pilot 5 " + offer) == 1; }))
        << ::testing::PrintToString(pilot_.observer.events());
    EXPECT_EQ(call, pilot_.observer.Count("rendezvous 5"));
    // Our answer reaches the robot under the same key.
    ASSERT_TRUE(pilot_.link.SendPilotPacket("answer " + std::to_string(call), 0));
    ASSERT_TRUE(Pump([&] {
      return robot_.observer.Count("pilot 12 answer " + std::to_string(call)) == 1;
    }));
    ASSERT_TRUE(pilot_.link.QuitSession(true));
    ASSERT_TRUE(robot_.link.QuitSession(false));
    clock_.AdvanceTimeMillis(100);  // both say idle again
    ASSERT_TRUE(Pump([&] { return User(&pilot_, 5).status == UserInfo::STATUS_IDLE; }));
  }
  EXPECT_EQ(0, pilot_.observer.CountPrefix("status 266"));
}

// The server hands out a session key only for a call the robot accepted, and takes a knock
// answer only from the robot knocked at, once.
TEST_F(SessionTest, SessionKeysAndKnockAnswersOnlyForAKnock) {
  SignIn(&robot_, "robot1", "beep");
  SignIn(&pilot_, "pilot1", "secret");
  // No knock: neither end gets a key.
  ASSERT_TRUE(pilot_.link.Rendezvous(5));
  ASSERT_TRUE(Pump([&] { return pilot_.observer.Count("status 148 0") == 1; }));
  ASSERT_TRUE(robot_.link.Rendezvous(12));
  ASSERT_TRUE(Pump([&] { return robot_.observer.Count("status 148 0") == 1; }));
  EXPECT_EQ(2, server_.CountEvents("rendezvous-unknocked"));
  ASSERT_TRUE(pilot_.link.QuitSession(false));
  ASSERT_TRUE(robot_.link.QuitSession(false));
  // An answer to a knock that never was is not forwarded.
  ASSERT_TRUE(robot_.link.SendPacket(PACKET_KNOCK_RESULT, 0,
                                     R"({"type":"knock","accept":1,"pilot":12})"));
  ASSERT_TRUE(Pump([&] { return server_.CountEvents("knock-answer-refused 5") == 1; }));
  // A refused knock opens nothing either.
  Knock(&pilot_, &robot_, 0);
  ASSERT_TRUE(pilot_.link.Rendezvous(5));
  ASSERT_TRUE(Pump([&] { return pilot_.observer.Count("status 148 0") == 2; }));
  ASSERT_TRUE(pilot_.link.QuitSession(false));
  // An accepted one does, and is answered once.
  Knock(&pilot_, &robot_);
  ASSERT_TRUE(robot_.link.SendPacket(PACKET_KNOCK_RESULT, 0,
                                     R"({"type":"knock","accept":1,"pilot":12})"));
  ASSERT_TRUE(Pump([&] { return server_.CountEvents("knock-answer-refused 5") == 2; }));
  ASSERT_TRUE(pilot_.link.Rendezvous(5));
  ASSERT_TRUE(Pump([&] { return pilot_.observer.Count("rendezvous 5") == 1; }));
  EXPECT_EQ(2, pilot_.observer.CountPrefix("zs 128 ")) << "the second answer to one knock";
}

TEST_F(SessionTest, UpdateOfferAndOptionFollowTheSignIn) {
  SignIn(&pilot_, "pilot1", "secret");
  const auto events = pilot_.observer.events();
  auto offer = std::find_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("zs 122 ", 0) == 0; });
  Json::Value json;
  ASSERT_TRUE(rtc::ParseJson(offer->substr(7), &json));
  EXPECT_EQ("update", json["type"].asString());
  EXPECT_EQ("9.0.0.0", json["version"].asString());
  EXPECT_EQ("http://127.0.0.1/setup", json["httpurl"].asString());
  EXPECT_EQ(1, pilot_.observer.Count(R"(zs 125 {"signinterval":30,"type":"option"})"));
  EXPECT_EQ(1, pilot_.observer.Count("update pilot_app"));
}

TEST_F(SessionTest, AnsweredPingsKeepTheLinkAlive) {
  class PingSink : public rtc::LogSink {
   public:
    void OnLogMessage(const std::string& line) override {
      if (line.find("Receive ZS callback ping:") != std::string::npos) ++answers;
    }
    std::atomic<int> answers{0};
  } sink;
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_INFO);
  SignIn(&pilot_, "pilot1", "secret");
  for (int i = 1; i <= 3; ++i) {
    clock_.AdvanceTimeMillis(60000);
    EXPECT_TRUE(pilot_.link.KeepAlive(150, 60));
    ASSERT_TRUE(Pump([&] { return sink.answers == i; })) << "ping " << i;
  }
  // 180 s after the sign-in, but every ping was answered: no time-out.
  EXPECT_TRUE(pilot_.link.KeepAlive(150, 60));
  EXPECT_EQ(0, pilot_.observer.Count("status 270 0"));
  rtc::LogMessage::RemoveLogToStream(&sink);
}

}  // namespace
}  // namespace linktest
