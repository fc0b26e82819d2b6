// The server link against a server played byte by byte by the test: login bodies and keys,
// framing, key choice, refused senders, malformed bodies, the send path, messages and logs.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include "link/link_harness.h"
#include "rtc/base/json.h"
#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"
#include "src/common/statuscodes.h"

namespace linktest {
namespace {

constexpr char kZsKey[] = "0123456789abcdef0123456789abcdef";

class ScriptedLinkTest : public ::testing::Test {
 protected:
  // Starts the sign-in and returns the login packet the link sent.
  CVxpacket Connect(const std::string& user = "pilot1") {
    t_.Start(peer_.port(), user);
    EXPECT_TRUE(t_.link.Login());
    clock_.AdvanceTimeMillis(1);  // the lookup is posted 1 ms ahead
    return NextConnection();
  }
  // Waits for the link's next connection and its first packet.
  CVxpacket NextConnection() {
    CVxpacket login;
    EXPECT_TRUE(t_.Pump([&] { return peer_.TryAccept(); })) << "no connection";
    EXPECT_TRUE(t_.Pump([&] { return peer_.TryReadFrame(&login); })) << "no login";
    return login;
  }
  void Answer(const std::string& body, int type = PACKET_LOGIN) {
    peer_.Write(Frame(type, 7, 0, 12, body, t_.link.my_key_for_testing()));
  }
  void SignIn() {
    CVxpacket login = Connect();
    ASSERT_EQ(PACKET_LOGIN, login.get_type());
    Answer(std::string(R"({"zoneid":7,"userid":12,"encrypt":")") + kZsKey + "\"}");
    ASSERT_TRUE(t_.Pump([&] { return t_.observer.Count("signedin 7 12") == 1; }));
    // The update check follows every sign-in; let it pass so that it is not taken for a
    // reaction to what a test sends next. The presence goes out 100 ms later.
    ASSERT_TRUE(WaitFor("update pilot_app"));
    clock_.AdvanceTimeMillis(100);
    t_.RunDue();
  }
  // A server broadcast that marks "everything written before me has been handled".
  std::vector<uint8_t> Marker(const std::string& text) {
    return Frame(PACKET_OPTION, 7, 0, 0, text, kZsKey);
  }
  bool WaitFor(const std::string& line, int n = 1) {
    return t_.Pump([&] { return t_.observer.Count(line) >= n; });
  }

  // Time stands still unless a test moves it: every delayed message of the link comes when the
  // test says so, however slow the machine is. Declared first, so it outlives the link.
  rtc::ScopedFakeClock clock_;
  ScriptedPeer peer_;
  LinkUnderTest t_;
};

std::string Body(CVxpacket* p) {
  int len = 0;
  const uint8_t* d = p->get_data(&len);
  return std::string(reinterpret_cast<const char*>(d), static_cast<size_t>(len));
}

TEST_F(ScriptedLinkTest, FirstLoginBodyAndOwnKey) {
  CVxpacket login = Connect();
  EXPECT_EQ(PACKET_LOGIN, login.get_type());
  EXPECT_EQ(0, login.get_sender());
  EXPECT_EQ(0, login.get_receiver());
  EXPECT_FALSE(login.is_encrypted());
  const std::string text = Body(&login);
  EXPECT_EQ(std::string::npos, text.find('\0')) << "sent without its terminating zero";
  Json::Value json;
  ASSERT_TRUE(rtc::ParseJson(text, &json)) << text;
  const std::pair<const char*, const char*> members[] = {
      {"user", "pilot1"}, {"zone", "demo"},          {"role", "pilot"},    {"location", "_"},
      {"unique", ""},     {"firmware", "0.0.0.0"},   {"software", "1.2.3.4"},
      {"status", "idle"}, {"netmethod", "wifi"},     {"platform", "windows"}};
  for (const auto& [key, value] : members) EXPECT_EQ(value, json[key].asString()) << key;
  EXPECT_EQ(100, json["energy"].asInt());
  EXPECT_EQ(60, json["strength"].asInt());
  EXPECT_EQ(Digest("secret"), login_token_digest(json["verify"].asString()));
  std::string with_nul = text;
  with_nul.push_back('\0');
  EXPECT_EQ(md5_hex(with_nul.data(), with_nul.size()), t_.link.my_key_for_testing());
}

TEST_F(ScriptedLinkTest, NamesCannotAddMembersToTheLoginBody) {
  const std::string tricky = "pi\"lot\\\",\"role\":\"robot\n";
  CVxpacket login = Connect(tricky);
  Json::Value json;
  ASSERT_TRUE(rtc::ParseJson(Body(&login), &json));
  EXPECT_EQ(tricky, json["user"].asString());
  EXPECT_EQ("pilot", json["role"].asString());
}

TEST_F(ScriptedLinkTest, OverlongNameIsRefusedLocally) {
  t_.Start(peer_.port(), std::string(1100, 'a'));
  ASSERT_TRUE(t_.link.Login());
  clock_.AdvanceTimeMillis(1);
  ASSERT_TRUE(t_.Pump([&] { return peer_.TryAccept(); }));
  ASSERT_TRUE(WaitFor("status 273 0"));
  EXPECT_EQ(1, t_.observer.Count("signedout"));
  EXPECT_EQ(ServerConnection::STATE_IDLE, t_.link.GetState());
  EXPECT_EQ(0u, peer_.Drain()) << "no cut or overlong login is sent";
}

TEST_F(ScriptedLinkTest, LoginAnswerAcceptsDecimalTexts) {
  Connect();
  Answer(R"({"zoneid":"7","userid":"12","encrypt":"k"})");
  ASSERT_TRUE(WaitFor("signedin 7 12"));
  EXPECT_EQ("k", t_.link.zs_key_for_testing());
}

struct BadAnswer {
  const char* name;
  const char* body;
};

class MalformedLoginAnswerTest : public ScriptedLinkTest,
                                 public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(MalformedLoginAnswerTest, IsABadRequestNeverACrash) {
  Connect();
  Answer(GetParam().body);
  ASSERT_TRUE(WaitFor("status 19 0"));
  EXPECT_EQ(1, t_.observer.Count("signedout"));
  EXPECT_EQ(0, t_.observer.CountPrefix("signedin"));
  EXPECT_EQ(ServerConnection::STATE_IDLE, t_.link.GetState());
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, MalformedLoginAnswerTest,
    ::testing::Values(BadAnswer{"NotJson", "{\"zoneid\":7,"},
                      BadAnswer{"Array", "[7,12,\"k\"]"},
                      BadAnswer{"NoKey", R"({"zoneid":7,"userid":12})"},
                      BadAnswer{"KeyIsAnObject", R"({"zoneid":7,"userid":12,"encrypt":{"a":1}})"},
                      BadAnswer{"ZoneNotANumber", R"({"zoneid":"seven","userid":12,"encrypt":"k"})"},
                      BadAnswer{"UserIdTooLarge", R"({"zoneid":7,"userid":70000,"encrypt":"k"})"},
                      BadAnswer{"UserIdNegative", R"({"zoneid":7,"userid":-12,"encrypt":"k"})"},
                      BadAnswer{"Empty", " "}),
    [](const ::testing::TestParamInfo<BadAnswer>& info) { return std::string(info.param.name); });

TEST_F(ScriptedLinkTest, SecondAnswerOnOneConnectionOnlyResetsCounters) {
  SignIn();
  Answer(std::string(R"({"zoneid":7,"userid":12,"encrypt":")") + kZsKey + "\"}",
         PACKET_RELOGIN);
  peer_.Write(Marker("m"));
  ASSERT_TRUE(WaitFor("zs 125 m"));
  EXPECT_EQ(1, t_.observer.Count("status 511 3"));
  EXPECT_EQ(1, t_.observer.CountPrefix("signedin"));
}

TEST_F(ScriptedLinkTest, OneAndAHalfFramesThenTheRest) {
  SignIn();
  std::vector<uint8_t> bytes = Marker("first");
  std::vector<uint8_t> second = Marker("second");
  bytes.insert(bytes.end(), second.begin(), second.begin() + 30);
  peer_.Write(bytes);
  ASSERT_TRUE(WaitFor("zs 125 first"));
  EXPECT_EQ(30, t_.link.recv_buffered_for_testing());
  EXPECT_EQ(0, t_.observer.Count("zs 125 second"));
  peer_.Write(std::vector<uint8_t>(second.begin() + 30, second.end()));
  ASSERT_TRUE(WaitFor("zs 125 second"));
  EXPECT_EQ(0, t_.link.recv_buffered_for_testing());
}

TEST_F(ScriptedLinkTest, BadMagicReconnectsWithARelogin) {
  SignIn();
  const size_t mark = t_.observer.size();
  // 23 bytes are not yet a header, whatever they hold.
  peer_.Write(std::vector<uint8_t>(23, 'x'));
  t_.RunDue();
  EXPECT_EQ(0u, t_.observer.Since(mark).size());
  peer_.Write(std::vector<uint8_t>(1, 'x'));
  ASSERT_TRUE(WaitFor("status 265 0"));
  EXPECT_FALSE(t_.link.IsSocketAlive());
  // Back through the same pause as after a keep-alive time-out, not at once.
  clock_.AdvanceTimeMillis(kReconnectDelayMs - 1);
  t_.RunDue();
  EXPECT_FALSE(t_.link.IsSocketAlive()) << "reconnected before the pause was over";
  EXPECT_FALSE(peer_.TryAccept());
  clock_.AdvanceTimeMillis(1);
  CVxpacket relogin = NextConnection();
  EXPECT_EQ(PACKET_RELOGIN, relogin.get_type());
  EXPECT_EQ(12, relogin.get_sender());
  EXPECT_EQ(7u, relogin.get_zone_id());
  relogin.decrypt(t_.link.my_key_for_testing().c_str());
  Json::Value json;
  ASSERT_TRUE(rtc::ParseJson(Body(&relogin), &json));
  EXPECT_EQ("idle", json["status"].asString());
  EXPECT_EQ(0, json["coworkerid"].asInt());
  EXPECT_EQ(Digest("secret"), login_token_digest(json["verify"].asString()));
  EXPECT_EQ(1, t_.observer.Count("status 265 0")) << ::testing::PrintToString(t_.observer.events());
}

TEST_F(ScriptedLinkTest, UndecipherableFrameDoesNotHoldBackTheOnesBehind) {
  SignIn();
  // A peer's packet before any session key exists, then a server broadcast, in one write.
  std::vector<uint8_t> bytes = Frame(PACKET_PILOT, 7, 5, 12, "offer", "somekey");
  std::vector<uint8_t> marker = Marker("behind");
  bytes.insert(bytes.end(), marker.begin(), marker.end());
  peer_.Write(bytes);
  ASSERT_TRUE(WaitFor("zs 125 behind"));
  EXPECT_EQ(0, t_.observer.CountPrefix("pilot"));
  EXPECT_EQ(0, t_.observer.CountPrefix("status 266")) << "no robot in session: nothing shown";
  EXPECT_EQ(0, t_.link.recv_buffered_for_testing());
}

struct Intruder {
  const char* name;
  int type;
  int sender;
  int receiver;
  const char* body;  // enciphered under a key the link does not hold
  int prompt;
};

class RefusedPacketTest : public ScriptedLinkTest,
                          public ::testing::WithParamInterface<Intruder> {};

TEST_P(RefusedPacketTest, ChangesNothingAndReportsNothing) {
  SignIn();
  const Intruder& p = GetParam();
  const size_t mark = t_.observer.size();
  std::vector<uint8_t> bytes =
      Frame(p.type, 7, p.sender, p.receiver, p.body, *p.body ? "elsewhere" : "", p.prompt);
  std::vector<uint8_t> marker = Marker("after");
  bytes.insert(bytes.end(), marker.begin(), marker.end());
  peer_.Write(bytes);
  ASSERT_TRUE(WaitFor("zs 125 after"));
  EXPECT_EQ(std::vector<std::string>{"zs 125 after"}, t_.observer.Since(mark));
  EXPECT_EQ(ServerConnection::STATE_LOGGED_IN, t_.link.GetState());
  EXPECT_EQ(kZsKey, t_.link.zs_key_for_testing());
  EXPECT_TRUE(t_.link.IsSocketConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Packets, RefusedPacketTest,
    ::testing::Values(
        Intruder{"PeerToServer", PACKET_PILOT, 5, 0, "x", 0},
        Intruder{"PeerToSomeoneElse", PACKET_PILOT, 5, 99, "x", 0},
        Intruder{"LoginAnswerFromAPeer", PACKET_LOGIN, 5, 12, "", 0},
        Intruder{"UserListFromAPeer", PACKET_USER_LISTS, 5, 12, "", 0},
        Intruder{"UpdateOfferFromAPeer", PACKET_UPDATE, 5, 12, "", 0},
        Intruder{"PeerClaimsWrongPassword", PACKET_PILOT, 5, 12, "", 23},
        Intruder{"PeerClaimsReloginFailed", PACKET_PILOT, 5, 12, "", 26}),
    [](const ::testing::TestParamInfo<Intruder>& info) { return std::string(info.param.name); });

TEST_F(ScriptedLinkTest, ServerResultCodesFromTheUpperRangeAreOnlyShown) {
  SignIn();
  peer_.Write(Frame(PACKET_KNOCK_RESULT, 7, 0, 12, "", "", 130));
  peer_.Write(Marker("after"));
  ASSERT_TRUE(WaitFor("zs 125 after"));
  EXPECT_EQ(1, t_.observer.Count("status 130 0"));
  EXPECT_EQ(0, t_.observer.CountPrefix("zs 128")) << "a packet with a code is not dispatched";
  EXPECT_EQ(ServerConnection::STATE_LOGGED_IN, t_.link.GetState());
}

TEST_F(ScriptedLinkTest, BodilessPacketIsDispatchedWhateverItsIds) {
  SignIn();
  peer_.Write(Frame(PACKET_KNOCK, 7, 5, 12, "", ""));
  ASSERT_TRUE(WaitFor("zs 127 "));
}

TEST_F(ScriptedLinkTest, FloodOfFramesKeepsTheBufferSmall) {
  SignIn();
  constexpr int kFrames = 20000;
  std::vector<uint8_t> knock = Frame(PACKET_KNOCK, 7, 0, 12, "", "");
  std::vector<uint8_t> bytes;
  bytes.reserve(knock.size() * kFrames + 12);
  for (int i = 0; i < kFrames; ++i) bytes.insert(bytes.end(), knock.begin(), knock.end());
  bytes.insert(bytes.end(), knock.begin(), knock.begin() + 12);
  int peak = 0;
  size_t written = 0;
  while (written < bytes.size()) {
    const size_t n = std::min<size_t>(64 * 1024, bytes.size() - written);
    peer_.Write(std::vector<uint8_t>(bytes.begin() + static_cast<long>(written),
                                     bytes.begin() + static_cast<long>(written + n)));
    written += n;
    t_.RunDue();
    peak = std::max(peak, t_.link.recv_buffered_for_testing());
  }
  ASSERT_TRUE(WaitFor("zs 127 ", kFrames));
  EXPECT_EQ(12, t_.link.recv_buffered_for_testing());
  EXPECT_LE(peak, kMaxRecvBuffered);
}

TEST_F(ScriptedLinkTest, MalformedUserListKeepsTheLinkAndTellsTheObserver) {
  SignIn();
  const char* bodies[] = {"{not json", R"({"authorized":"everyone"})", R"([1,2,3])",
                          R"({"authorized":[{"user":"r","role":"robot","userid":"x5"}]})"};
  int n = 0;
  for (const char* body : bodies) {
    peer_.Write(Frame(PACKET_USER_LISTS, 7, 0, 0, body, kZsKey));
    ASSERT_TRUE(WaitFor("peer -1", ++n)) << body;
  }
  std::map<int, UserInfo> users;
  EXPECT_EQ(0, t_.link.GetUserList(&users));
  EXPECT_EQ(ServerConnection::STATE_LOGGED_IN, t_.link.GetState());
}

TEST_F(ScriptedLinkTest, QueuedPacketsAllLeaveInOrderWhenTheSocketIsFull) {
  peer_.LimitReceiveBuffer(64 * 1024);
  SignIn();
  // Far more than the socket buffers take while the peer is not reading: the link must finish
  // every partial send from its own buffer, in order.
  class Sink : public rtc::LogSink {
   public:
    void OnLogMessage(const std::string& line) override {
      if (line.find("*** net send packet ") != std::string::npos) ++sends;
    }
    std::atomic<int> sends{0};
  } sink;
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_INFO);
  constexpr int kPackets = 6000;
  const std::string filler(900, 'z');
  for (int i = 0; i < kPackets; ++i) {
    ASSERT_TRUE(t_.link.SendPacket(PACKET_RECORD_SESSION, 0,
                                   "{\"n\":" + std::to_string(i) + ",\"f\":\"" + filler + "\"}"));
  }
  // Every packet goes to the socket before the peer reads a byte.
  while (t_.thread.GetDelay() == 0) t_.RunDue();
  const std::string key = t_.link.my_key_for_testing();
  int next = 0;
  bool in_order = true;
  // Bounded by progress, not by the whole: decrypting thousands of packets takes long in the
  // sanitizer builds on a loaded machine; twenty seconds without a packet is a stall.
  auto read = [&] {
    CVxpacket p;
    while (peer_.TryReadFrame(&p)) {
      if (p.get_type() != PACKET_RECORD_SESSION) continue;
      p.decrypt(key.c_str());
      Json::Value json;
      int n = -1;
      if (!rtc::ParseJson(Body(&p).c_str(), &json) ||
          !rtc::GetIntFromJsonObject(json, "n", &n) || n != next) {
        in_order = false;
      }
      ++next;
    }
  };
  for (int before = -1; next < kPackets && in_order && next != before;) {
    before = next;
    t_.Pump([&] {
      read();
      return next > before || !in_order;
    }, 20000);
  }
  ASSERT_TRUE(next == kPackets || !in_order) << "stalled at packet " << next;
  EXPECT_TRUE(in_order) << "at packet " << next;
  rtc::LogMessage::RemoveLogToStream(&sink);
  // Far fewer sends than packets: the queue left in large pieces, cut wherever the socket was
  // full, and each cut was picked up again.
  EXPECT_GT(sink.sends, 1);
  EXPECT_LT(sink.sends, kPackets);
}

TEST_F(ScriptedLinkTest, SecretsNeverReachTheLog) {
  class Sink : public rtc::LogSink {
   public:
    void OnLogMessage(const std::string& line) override {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
  } sink;
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_SENSITIVE);
  CVxpacket login = Connect();
  Json::Value json;
  ASSERT_TRUE(rtc::ParseJson(Body(&login), &json));
  const std::string token = json["verify"].asString();
  Answer(std::string(R"({"zoneid":7,"userid":12,"encrypt":")") + kZsKey + "\"}");
  ASSERT_TRUE(WaitFor("signedin 7 12"));
  peer_.Close();  // and back with a relogin
  ASSERT_TRUE(WaitFor("signedout"));
  clock_.AdvanceTimeMillis(500);
  NextConnection();
  const std::string my_key = t_.link.my_key_for_testing();
  rtc::LogMessage::RemoveLogToStream(&sink);
  ASSERT_FALSE(sink.lines.empty());
  for (const auto& line : sink.lines) {
    for (const std::string& secret : {my_key, std::string(kZsKey), Digest("secret"), token}) {
      EXPECT_EQ(std::string::npos, line.find(secret)) << line;
    }
  }
}

TEST_F(ScriptedLinkTest, DisconnectBeforeSignInSendsNoLogoff) {
  Connect();  // the login is out, its answer never comes
  t_.link.Disconnect();
  clock_.AdvanceTimeMillis(10);
  t_.RunDue();
  EXPECT_EQ(1, t_.observer.Count("signedout"));
  EXPECT_EQ(1, t_.observer.Count("status 272 1"));
  EXPECT_EQ(ServerConnection::STATE_IDLE, t_.link.GetState());
  // The late answer of the closed connection is never read.
  EXPECT_FALSE(t_.link.IsSocketAlive());
  EXPECT_EQ(0u, peer_.Drain());
}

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


TEST_F(ScriptedLinkTest, UserListParsingRules) {
  SignIn();
  peer_.Write(Frame(PACKET_USER_LISTS, 7, 0, 0, R"({"authorized":[
      {"user":"r5","location":"lab","role":"robot","userid":5,"zoneid":7,"status":"work",
       "coworkerid":9,"energy":"80","netmethod":"4g","strength":70,"charging":"yes",
       "wired":"YES","firmware":"2.0.0.1","software":"1.0.0.3"},
      {"user":"r6","role":"robot","userid":"6","zoneid":"7","status":"idle","coworkerid":9,
       "netmethod":"5g"},
      {"user":"x","role":"Robot","userid":7,"zoneid":7,"energy":50},
      {"user":"o","role":"pilot","userid":8,"zoneid":8},
      {"user":"big","role":"robot","userid":70000,"zoneid":7},
      {"user":"e","role":"robot","userid":11,"zoneid":7,"energy":300,"strength":-1}],
    "unauthorized":[{"user":"r5b","role":"robot","userid":5,"zoneid":7,"status":"idle"}]})",
                    kZsKey));
  ASSERT_TRUE(WaitFor("peer -1"));
  std::map<int, UserInfo> users;
  ASSERT_EQ(4, t_.link.GetUserList(&users));
  std::vector<int> ids;
  for (const auto& [id, u] : users) ids.push_back(id);
  EXPECT_EQ((std::vector<int>{5, 6, 7, 11}), ids);

  // Two elements with one id: the later (unauthorized) one stays, whole.
  EXPECT_EQ("r5b", users[5].user);
  EXPECT_EQ(0, users[5].authorized);
  EXPECT_EQ(UserInfo::STATUS_IDLE, users[5].status);

  const UserInfo& r6 = users[6];  // numbers as texts; no "energy"; an unknown network kind
  EXPECT_EQ(7u, r6.zoneid);
  EXPECT_EQ(1, r6.authorized);
  EXPECT_EQ(0, r6.coworkerid) << "kept only while working";
  EXPECT_EQ(0, r6.energy);
  EXPECT_EQ(UserInfo::NET_CABLE, r6.netmethod);

  EXPECT_EQ(UserInfo::ROLE_UNKNOWN, users[7].role) << "roles compare case-sensitively";
  EXPECT_EQ(0, users[11].energy) << "out of range is not narrowed";
  EXPECT_EQ(0, users[11].strength);

  // The first r5 element, read on its own, shows the rest of the table.
  Json::Value json;
  ASSERT_TRUE(rtc::ParseJson(
      R"({"user":"r5","location":"lab","role":"robot","userid":5,"zoneid":7,"status":"work",
          "coworkerid":9,"energy":"80","netmethod":"4g","strength":70,"charging":"yes",
          "wired":"YES","firmware":"2.0.0.1","software":"1.0.0.3"})",
      &json));
  UserInfo r5;
  ASSERT_TRUE(ServerConnection::ParseUserJson(json, &r5));
  EXPECT_EQ(9, r5.coworkerid);
  EXPECT_EQ(80, r5.energy);
  EXPECT_EQ(UserInfo::NET_4G, r5.netmethod);
  EXPECT_EQ(UserInfo::FLAG_CHARGING, r5.flags) << "\"YES\" is not \"yes\"";
  EXPECT_EQ("2.0.0.1", r5.firmware.ToString());
}

TEST_F(ScriptedLinkTest, PresenceRules) {
  SignIn();
  peer_.Write(Frame(PACKET_USER_LISTS, 7, 0, 0,
                    R"({"authorized":[{"user":"r5","location":"lab","role":"robot","userid":5,
                        "zoneid":7,"status":"idle","energy":90}]})",
                    kZsKey));
  ASSERT_TRUE(WaitFor("peer -1"));
  auto presence = [&](const std::string& body) {
    peer_.Write(Frame(PACKET_PRESENCE, 7, 0, 0, body, kZsKey));
  };
  // A known user: only the state changes.
  presence(R"({"user":"r5","location":"elsewhere","role":"robot","userid":5,"zoneid":7,
              "status":"work","coworkerid":12,"energy":50})");
  ASSERT_TRUE(WaitFor("peer 5"));
  UserInfo r5;
  r5.userid = 5;
  ASSERT_TRUE(t_.link.GetUser(&r5));
  EXPECT_EQ("lab", r5.location);
  EXPECT_EQ(UserInfo::STATUS_WORK, r5.status);
  EXPECT_EQ(12, r5.coworkerid);
  EXPECT_EQ(50, r5.energy);
  // Ignored without a word: an unknown role, another zone.
  presence(R"({"user":"r5","role":"Robot","userid":5,"zoneid":7,"status":"idle"})");
  presence(R"({"user":"n","role":"robot","userid":20,"zoneid":8,"status":"idle"})");
  // A new user with all it needs is stored; one without a name is not, but still announced.
  presence(R"({"user":"n","role":"robot","userid":21,"zoneid":7,"status":"idle"})");
  presence(R"({"role":"robot","userid":22,"zoneid":7,"status":"idle"})");
  ASSERT_TRUE(WaitFor("peer 22"));
  EXPECT_EQ(1, t_.observer.Count("peer 5"));
  EXPECT_EQ(0, t_.observer.Count("peer 20"));
  EXPECT_EQ(1, t_.observer.Count("peer 21"));
  std::map<int, UserInfo> users;
  t_.link.GetUserList(&users);
  EXPECT_EQ(1u, users.count(21));
  EXPECT_EQ(0, users[21].authorized);
  EXPECT_EQ(0u, users.count(22));
  UserInfo unknown;
  unknown.userid = 30;
  unknown.user = "untouched";
  EXPECT_FALSE(t_.link.GetUser(&unknown));
  EXPECT_EQ("untouched", unknown.user);
}

// The list is rebuilt on the link's thread while the robot list reads it on its own: a reader
// gets the old list or the new one whole, never a list half rebuilt.
TEST_F(ScriptedLinkTest, ReadersNeverSeeAHalfRebuiltUserList) {
  SignIn();
  auto list = [](int count, const std::string& generation) {
    std::string body = R"({"authorized":[)";
    for (int i = 1; i <= count; ++i) {
      if (i > 1) body += ",";
      body += R"({"user":"r)" + std::to_string(i) + R"(","location":")" + generation +
              R"(","role":"robot","userid":)" + std::to_string(i) + R"(,"zoneid":7})";
    }
    return body + "]}";
  };
  const std::string lists[] = {list(300, "a"), list(200, "b")};
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    std::map<int, UserInfo> users;
    while (!done) {
      const int n = t_.link.GetUserList(&users);
      ++reads;
      if (n == 0) continue;
      const std::string generation = users.begin()->second.location;
      const size_t expected = generation == "a" ? 300 : 200;
      bool whole = static_cast<size_t>(n) == expected;
      for (const auto& [id, u] : users) whole = whole && u.location == generation;
      if (!whole) ++torn;
    }
  });
  for (int i = 0; i < 40; ++i) {
    peer_.Write(Frame(PACKET_USER_LISTS, 7, 0, 0, lists[i % 2], kZsKey));
    ASSERT_TRUE(WaitFor("peer -1", i + 1));
  }
  done = true;
  reader.join();
  EXPECT_EQ(0, torn) << "of " << reads << " reads";
}

// Reads the next frame of `type` the link sends, skipping the others.
bool NextOfType(LinkUnderTest* t, ScriptedPeer* peer, int type, CVxpacket* out) {
  return t->Pump([&] {
    while (peer->TryReadFrame(out)) {
      if (out->get_type() == type) return true;
    }
    return false;
  });
}

TEST_F(ScriptedLinkTest, RendezvousAnswerIsTakenOnlyForThePendingRequest) {
  SignIn();
  const std::string my_key = t_.link.my_key_for_testing();
  auto answer = [&](const std::string& body) {
    peer_.Write(Frame(PACKET_RENDEZVOUS, 7, 0, 12, body, my_key));
  };
  const std::string good =
      R"({"type":"rendezvous","pilot":12,"robot":5,"encrypt":"sessionkey","turn":"turn:t",
          "turnuser":"u","turnpassword":"p"})";
  answer(good);  // nobody asked
  peer_.Write(Marker("m1"));
  ASSERT_TRUE(WaitFor("zs 125 m1"));
  EXPECT_EQ(0, t_.observer.CountPrefix("rendezvous"));

  ASSERT_TRUE(t_.link.Rendezvous(5));
  CVxpacket request;
  ASSERT_TRUE(NextOfType(&t_, &peer_, PACKET_RENDEZVOUS, &request));
  EXPECT_EQ(5, request.get_receiver());
  request.decrypt(my_key.c_str());
  EXPECT_EQ(R"({ "pilot":12,"robot":5,"type":"rendezvous" })", Body(&request).substr(0, 44));
  // The sign-in's own presence (idle) went out before the request and was skipped with the
  // frames ahead of it; the request's, 100 ms later, says work.
  CVxpacket presence;
  Json::Value json;
  clock_.AdvanceTimeMillis(100);
  ASSERT_TRUE(NextOfType(&t_, &peer_, PACKET_PRESENCE, &presence));
  presence.decrypt(my_key.c_str());
  ASSERT_TRUE(rtc::ParseJson(Body(&presence).c_str(), &json));
  EXPECT_EQ("work", json["status"].asString());
  EXPECT_EQ("pilot1@demo", json["name"].asString());

  answer(R"({"type":"rendezvous","pilot":12,"robot":6,"encrypt":"k","stun":"s"})");
  answer(R"({"type":"rendezvous","pilot":13,"robot":5,"encrypt":"k","stun":"s"})");
  answer(R"({"type":"rendezvous","pilot":12,"robot":5,"encrypt":"k"})");  // no entry at all
  answer(R"({"type":"rendezvous","pilot":12,"robot":5,"stun":"s"})");     // no key
  peer_.Write(Marker("m2"));
  ASSERT_TRUE(WaitFor("zs 125 m2"));
  EXPECT_EQ(0, t_.observer.CountPrefix("rendezvous"));

  answer(good);  // a TURN entry without a STUN one is enough
  ASSERT_TRUE(WaitFor("rendezvous 5"));
  int robot = 0;
  IceServerEntry stun, turn;
  ASSERT_TRUE(t_.link.GetRendezvous(&robot, &stun, &turn));
  EXPECT_TRUE(stun.empty());
  EXPECT_EQ((IceServerEntry{"turn:t", "u", "p"}), turn);
  answer(good);  // the same answer again: no longer pending
  peer_.Write(Marker("m3"));
  ASSERT_TRUE(WaitFor("zs 125 m3"));
  EXPECT_EQ(1, t_.observer.Count("rendezvous 5"));

  // The robot's packets now decipher with the session key.
  peer_.Write(Frame(PACKET_PILOT, 7, 5, 12, "offer", "sessionkey"));
  ASSERT_TRUE(WaitFor("pilot 5 offer"));
  EXPECT_FALSE(t_.link.SendPilotPacket("", 0));
  ASSERT_TRUE(t_.link.SendPilotPacket("answer", 0));
  CVxpacket relayed;
  ASSERT_TRUE(NextOfType(&t_, &peer_, PACKET_PILOT, &relayed));
  EXPECT_EQ(5, relayed.get_receiver());
  relayed.decrypt("sessionkey");
  EXPECT_EQ(std::string("answer\0", 7), Body(&relayed));

  // Quitting without notice sends only the presence.
  ASSERT_TRUE(t_.link.QuitSession(false));
  clock_.AdvanceTimeMillis(100);
  ASSERT_TRUE(NextOfType(&t_, &peer_, PACKET_PRESENCE, &presence));
  EXPECT_EQ(0u, peer_.Drain());
  EXPECT_FALSE(t_.link.GetRendezvous(&robot, &stun, &turn));
}

TEST_F(ScriptedLinkTest, PingStepsCountAndRestartWithALoginAnswer) {
  Connect();
  Answer(std::string(R"({"zoneid":7,"userid":12,"encrypt":")") + kZsKey + "\"}");
  ASSERT_TRUE(WaitFor("signedin 7 12"));
  const std::string key = t_.link.my_key_for_testing();
  auto next_step = [&] {
    clock_.AdvanceTimeMillis(60000);
    EXPECT_TRUE(t_.link.KeepAlive(1000, 60));
    CVxpacket ping;
    EXPECT_TRUE(NextOfType(&t_, &peer_, PACKET_PING, &ping));
    ping.decrypt(key.c_str());
    Json::Value json;
    EXPECT_TRUE(rtc::ParseJson(Body(&ping).c_str(), &json));
    EXPECT_EQ(12, json["user"].asInt());
    return json["step"].asInt();
  };
  EXPECT_EQ(0, next_step());
  EXPECT_EQ(1, next_step());
  EXPECT_EQ(2, next_step());
  Answer(std::string(R"({"zoneid":7,"userid":12,"encrypt":")") + kZsKey + "\"}");
  peer_.Write(Marker("m"));
  ASSERT_TRUE(WaitFor("zs 125 m"));
  EXPECT_EQ(0, next_step());
}

TEST_F(ScriptedLinkTest, UpdateResultIsReportedThenConfirmed) {
  SignIn();
  UpdateRequest request;
  request.os = "windows";
  request.device_id = "ABC";
  request.packageid = 3;
  SoftwareUpdateRecord record;
  record.errorid = 5;
  record.errorinfo = "digest \"mismatch\"";
  record.userid = 12;
  record.zoneid = 7;
  ASSERT_TRUE(t_.link.PostObserverMessage(THREAD_MESSAGE_UPDATERESULT, 0,
                                          new UpdateResultData(request, record), false));
  CVxpacket result;
  ASSERT_TRUE(NextOfType(&t_, &peer_, PACKET_UPDATE_RESULT, &result));
  result.decrypt(t_.link.my_key_for_testing().c_str());
  const std::string body = Body(&result);
  EXPECT_NE(std::string::npos, body.find("\"device_type\":\"pc\", \t\t\t\t\t\t\t\t\"os\""));
  Json::Value json;
  ASSERT_TRUE(rtc::ParseJson(body.c_str(), &json)) << body;
  EXPECT_EQ(0, json["result"].asInt());
  EXPECT_EQ(5, json["errorid"].asInt());
  EXPECT_EQ("digest \"mismatch\"", json["errorinfo"].asString());
  EXPECT_EQ(3, json["packageid"].asInt());
  clock_.AdvanceTimeMillis(199);
  t_.RunDue();
  EXPECT_EQ(0, t_.observer.Count("thread 4070")) << "confirmed 200 ms after the report";
  clock_.AdvanceTimeMillis(1);
  ASSERT_TRUE(WaitFor("thread 4070"));
  auto* data = static_cast<rtc::TypedMessageData<int>*>(t_.observer.thread_messages.back().pdata);
  EXPECT_EQ(5, data->data());

  // A text too long for the report is not sent cut; the confirmation still comes.
  record.errorinfo = std::string(3000, 'e');
  ASSERT_TRUE(t_.link.PostObserverMessage(THREAD_MESSAGE_UPDATERESULT, 0,
                                          new UpdateResultData(request, record), false));
  t_.RunDue();
  clock_.AdvanceTimeMillis(200);
  ASSERT_TRUE(WaitFor("thread 4070", 2));
  CVxpacket none;
  while (peer_.TryReadFrame(&none)) EXPECT_NE(PACKET_UPDATE_RESULT, none.get_type());
}

TEST_F(ScriptedLinkTest, UpdateCheckBodyAndUnknownKind) {
  SignIn();
  CVxpacket check;
  ASSERT_TRUE(NextOfType(&t_, &peer_, PACKET_UPDATE, &check));
  check.decrypt(t_.link.my_key_for_testing().c_str());
  Json::Value json;
  ASSERT_TRUE(rtc::ParseJson(Body(&check).c_str(), &json));
  EXPECT_EQ(2, json["interface_version"].asInt());
  EXPECT_EQ("pilot_app", json["request_content"].asString());
  EXPECT_EQ(GetFileVersion().ToString(), json["current_version"].asString());
  EXPECT_EQ("pc", json["device_type"].asString());
  EXPECT_EQ(32u, json["device_id"].asString().size());

  t_.link.CheckUpdate(7);
  t_.link.CheckUpdate(UPDATE_CHECK_ROBOT_APP);
  clock_.AdvanceTimeMillis(100);  // checks asked for by the controller go 100 ms later
  ASSERT_TRUE(WaitFor("update robot_app"));
  ASSERT_TRUE(NextOfType(&t_, &peer_, PACKET_UPDATE, &check));
  EXPECT_EQ(1, t_.observer.CountPrefix("update robot_app")) << "kind 7 sends nothing";
  EXPECT_EQ(2, t_.observer.CountPrefix("update "));
}


TEST_F(ScriptedLinkTest, ReloginDuringASessionKeepsTheSession) {
  SignIn();
  const std::string my_key = t_.link.my_key_for_testing();
  ASSERT_TRUE(t_.link.Rendezvous(5));
  peer_.Write(Frame(PACKET_RENDEZVOUS, 7, 0, 12,
                    R"({"type":"rendezvous","pilot":12,"robot":5,"encrypt":"sk","stun":"s"})",
                    my_key));
  ASSERT_TRUE(WaitFor("rendezvous 5"));
  peer_.Write(std::vector<uint8_t>(24, 'x'));  // garbage: the link reconnects after a pause
  ASSERT_TRUE(WaitFor("status 265 0"));
  clock_.AdvanceTimeMillis(kReconnectDelayMs);
  CVxpacket relogin = NextConnection();
  ASSERT_EQ(PACKET_RELOGIN, relogin.get_type());
  relogin.decrypt(my_key.c_str());
  Json::Value json;
  ASSERT_TRUE(rtc::ParseJson(Body(&relogin), &json));
  EXPECT_EQ("work", json["status"].asString());
  EXPECT_EQ(5, json["coworkerid"].asInt());
  Answer(std::string(R"({"zoneid":7,"userid":12,"encrypt":")") + kZsKey + "\"}", PACKET_RELOGIN);
  ASSERT_TRUE(WaitFor("signedin 7 12", 2));
  int robot = 0;
  IceServerEntry stun, turn;
  ASSERT_TRUE(t_.link.GetRendezvous(&robot, &stun, &turn));
  EXPECT_EQ(5, robot);
  // The session key survived too: the robot's packets still read.
  peer_.Write(Frame(PACKET_PILOT, 7, 5, 12, "still here", "sk"));
  ASSERT_TRUE(WaitFor("pilot 5 still here"));
}

// The robot answers our knock, meets the server and relays its offer at once; our own rendezvous
// answer (with the session key) can come after that offer. The offer waits for the key.
TEST_F(ScriptedLinkTest, TheKnockedRobotsOfferBeforeOurRendezvousAnswerWaitsForTheKey) {
  SignIn();
  const std::string my_key = t_.link.my_key_for_testing();
  t_.link.PostMessage(THREAD_MESSAGE_KNOCK, 0, new rtc::TypedMessageData<int>(5), false);
  peer_.Write(Frame(PACKET_PILOT, 7, 5, 12, "offer", "sessionkey"));
  peer_.Write(Frame(PACKET_PILOT, 7, 6, 12, "stranger", "sessionkey"));  // no knock: dropped
  peer_.Write(Marker("m1"));
  ASSERT_TRUE(WaitFor("zs 125 m1"));
  EXPECT_EQ(0, t_.observer.CountPrefix("pilot"));

  ASSERT_TRUE(t_.link.Rendezvous(5));
  const size_t before = t_.observer.size();
  peer_.Write(Frame(PACKET_RENDEZVOUS, 7, 0, 12,
                    R"({"type":"rendezvous","pilot":12,"robot":5,"encrypt":"sessionkey",
                        "stun":"stun:127.0.0.1:9"})",
                    my_key));
  ASSERT_TRUE(WaitFor("pilot 5 offer"));
  std::vector<std::string> after;
  for (const auto& e : t_.observer.Since(before)) {
    if (e.rfind("rendezvous", 0) == 0 || e.rfind("pilot", 0) == 0) after.push_back(e);
  }
  EXPECT_EQ(after, (std::vector<std::string>{"rendezvous 5", "pilot 5 offer"}));
  EXPECT_EQ(0, t_.observer.Count("pilot 6 stranger"));

  // What the robot sends after the session ended still reads with its key; it is not kept for
  // the next call.
  ASSERT_TRUE(t_.link.QuitSession(false));
  peer_.Write(Frame(PACKET_PILOT, 7, 5, 12, "late candidate", "sessionkey"));
  peer_.Write(Marker("m2"));
  ASSERT_TRUE(WaitFor("zs 125 m2"));
  EXPECT_EQ(1, t_.observer.Count("pilot 5 late candidate"));
  // The next call has a key of its own, and its offer again comes first: it waits for that key
  // instead of being read with the last call's.
  t_.link.PostMessage(THREAD_MESSAGE_KNOCK, 0, new rtc::TypedMessageData<int>(5), false);
  t_.RunDue();
  peer_.Write(Frame(PACKET_PILOT, 7, 5, 12, "second offer", "secondkey"));
  peer_.Write(Marker("m3"));
  ASSERT_TRUE(WaitFor("zs 125 m3"));
  EXPECT_EQ(2, t_.observer.CountPrefix("pilot 5 ")) << "read before its key came";
  ASSERT_TRUE(t_.link.Rendezvous(5));
  peer_.Write(Frame(PACKET_RENDEZVOUS, 7, 0, 12,
                    R"({"type":"rendezvous","pilot":12,"robot":5,"encrypt":"secondkey",
                        "stun":"stun:127.0.0.1:9"})",
                    my_key));
  ASSERT_TRUE(WaitFor("pilot 5 second offer"));
  peer_.Write(Marker("m4"));
  ASSERT_TRUE(WaitFor("zs 125 m4"));
  EXPECT_EQ(3, t_.observer.CountPrefix("pilot 5 ")) << ::testing::PrintToString(t_.observer.events());
}

// A server that refuses every login with code 26 is asked again at once the first time, then
// after pauses that double up to a bound; an accepted login starts over.
TEST_F(ScriptedLinkTest, RefusedLoginsAreRetriedAfterGrowingPauses) {
  Connect();
  const std::vector<uint8_t> refusal = Frame(PACKET_LOGIN, 0, 0, 0, "", "", STATUS_RELOGIN_FAILED);
  // The refused connection is closed by the link; no new one comes before its time.
  auto refuse_and_expect_retry_after = [&](int delay_ms) {
    peer_.Write(refusal);
    ASSERT_TRUE(t_.Pump([&] {
      uint8_t b;
      return ::recv(peer_.fd(), &b, 1, MSG_DONTWAIT) == 0;
    })) << "the refused connection stays open";
    if (delay_ms > 0) {
      clock_.AdvanceTimeMillis(delay_ms - 1);
      t_.RunDue();
      t_.RunDue();
      EXPECT_FALSE(peer_.TryAccept()) << "retried before " << delay_ms << " ms";
      clock_.AdvanceTimeMillis(1);
    }
    CVxpacket login = NextConnection();
    EXPECT_EQ(PACKET_LOGIN, login.get_type()) << "after " << delay_ms << " ms";
  };
  for (int delay : {0, 500, 1000, 2000, 4000, kMaxReloginRetryMs, kMaxReloginRetryMs}) {
    SCOPED_TRACE(delay);
    refuse_and_expect_retry_after(delay);
  }
  EXPECT_EQ(0, t_.observer.CountPrefix("signedout")) << "code 26 is no sign-out";
  // Accepted: the next refusal is retried at once again.
  Answer(std::string(R"({"zoneid":7,"userid":12,"encrypt":")") + kZsKey + "\"}");
  ASSERT_TRUE(WaitFor("signedin 7 12"));
  refuse_and_expect_retry_after(0);
}

// What a server can make the link hold is bounded: users in the list, and the texts of a user.
TEST_F(ScriptedLinkTest, UsersPastTheBoundAreDroppedAndTextsCut) {
  SignIn();
  auto presence = [&](int id, const std::string& location) {
    Json::Value user(Json::objectValue);
    user["user"] = "u" + std::to_string(id);
    user["location"] = location;
    user["role"] = "robot";
    user["userid"] = id;
    user["zoneid"] = 7;
    user["status"] = "idle";
    return Frame(PACKET_PRESENCE, 7, 0, 0, rtc::JsonValueToString(user), kZsKey);
  };
  std::vector<uint8_t> flood;
  for (int id = 1; id <= static_cast<int>(kMaxUsers) + 10; ++id) {
    const auto frame = presence(id, "lab");
    flood.insert(flood.end(), frame.begin(), frame.end());
    if (flood.size() >= 32 * 1024) {  // what the socket holds while the link is not reading
      peer_.Write(flood);
      flood.clear();
      t_.RunDue();
    }
  }
  const std::vector<uint8_t> marker = Marker("m");
  flood.insert(flood.end(), marker.begin(), marker.end());
  peer_.Write(flood);
  ASSERT_TRUE(WaitFor("zs 125 m"));
  std::map<int, UserInfo> users;
  EXPECT_EQ(static_cast<int>(kMaxUsers), t_.link.GetUserList(&users));
  EXPECT_EQ(1, t_.observer.Count("peer " + std::to_string(kMaxUsers)));
  EXPECT_EQ(0, t_.observer.Count("peer " + std::to_string(kMaxUsers + 1)))
      << "a user that was not kept is no change";
  // A user already known is still updated; a text past the bound is cut where a character ends.
  std::string long_location = "a";
  for (int i = 0; i < 150; ++i) long_location += "\xc3\xa9";
  peer_.Write(presence(kMaxUsers + 5, "x"));
  Json::Value user(Json::objectValue);
  user["user"] = std::string(1000, 'n');
  user["location"] = long_location;
  user["role"] = "robot";
  user["userid"] = 3;
  user["zoneid"] = 7;
  user["status"] = "work";
  UserInfo parsed;
  ASSERT_TRUE(ServerConnection::ParseUserJson(user, &parsed));
  EXPECT_EQ(kMaxUserText, parsed.user.size());
  EXPECT_EQ(long_location.substr(0, kMaxUserText - 1), parsed.location);
  peer_.Write(Frame(PACKET_PRESENCE, 7, 0, 0, rtc::JsonValueToString(user), kZsKey));
  ASSERT_TRUE(WaitFor("peer 3", 2));
  UserInfo three;
  three.userid = 3;
  ASSERT_TRUE(t_.link.GetUser(&three));
  EXPECT_EQ(UserInfo::STATUS_WORK, three.status);
  EXPECT_EQ(static_cast<int>(kMaxUsers), t_.link.GetUserList(&users));
}

// A name lookup that fails, without asking any name server.
class FailingResolver : public rtc::AsyncResolverInterface, public rtc::MessageHandler {
 public:
  void Start(const rtc::SocketAddress&) override {
    thread_ = rtc::Thread::Current();
    thread_->Post(this, 0);
  }
  bool GetResolvedAddress(int, rtc::SocketAddress*) const override { return false; }
  int GetError() const override { return -2; }  // EAI_NONAME
  void Destroy(bool) override {
    if (thread_) thread_->Clear(this);
    delete this;
  }
  void OnMessage(rtc::Message*) override { SignalDone(this); }

 private:
  rtc::Thread* thread_ = nullptr;
};

// Paths of the link that a fault could hide in: each row drives one and checks what it reports.
class UntakenPathTest;
struct PathCase {
  const char* name;
  std::function<void(UntakenPathTest*)> run;
};

class UntakenPathTest : public ScriptedLinkTest, public ::testing::WithParamInterface<PathCase> {
 public:
  using ScriptedLinkTest::clock_;
  using ScriptedLinkTest::NextConnection;
  using ScriptedLinkTest::peer_;
  using ScriptedLinkTest::SignIn;
  using ScriptedLinkTest::t_;
  // The start of a sign-in towards `host` (the scripted peer's port).
  void StartTowards(const std::string& host) {
    t_.observer.zs_host = host;
    t_.Start(peer_.port());
    ASSERT_TRUE(t_.link.Login());
    clock_.AdvanceTimeMillis(1);
  }
  void ExpectSignedOutWith(int code, int n = 1) {
    const std::string status = "status " + std::to_string(code) + " 1";
    ASSERT_TRUE(WaitFor(status, n)) << ::testing::PrintToString(t_.observer.events());
    std::vector<std::string> expected = {"status 256 3"};
    for (int i = 0; i < n; ++i) {
      expected.insert(expected.end(), {"signedout", "status 263 0", status});
    }
    EXPECT_EQ(expected, t_.observer.events());
  }
  // Signed in with a robot in session under the key "sk".
  void InSession() {
    SignIn();
    ASSERT_TRUE(t_.link.Rendezvous(5));
    peer_.Write(Frame(PACKET_RENDEZVOUS, 7, 0, 12,
                      R"({"type":"rendezvous","pilot":12,"robot":5,"encrypt":"sk","stun":"s"})",
                      t_.link.my_key_for_testing()));
    ASSERT_TRUE(WaitFor("rendezvous 5"));
  }
  // What is reported between now and a server marker written after `bytes`.
  std::vector<std::string> ReportsOf(const std::vector<uint8_t>& bytes) {
    const size_t from = t_.observer.size();
    const std::string mark = "mark" + std::to_string(++marks_);
    peer_.Write(bytes);
    peer_.Write(Marker(mark));
    EXPECT_TRUE(WaitFor("zs 125 " + mark));
    auto after = t_.observer.Since(from);
    if (!after.empty()) after.pop_back();
    return after;
  }
  int resolver_made = 0;

 private:
  int marks_ = 0;
};

TEST_P(UntakenPathTest, Reports) { GetParam().run(this); }

INSTANTIATE_TEST_SUITE_P(
    Paths, UntakenPathTest,
    ::testing::Values(
        PathCase{"NameLookupFails",
                 [](UntakenPathTest* t) {
                   t->t_.link.set_resolver_factory_for_testing([t] {
                     ++t->resolver_made;
                     return new FailingResolver();
                   });
                   t->StartTowards("zs.lookup-fails.test");
                   t->ExpectSignedOutWith(STATUS_NET_RESOLVE_ERROR);
                   EXPECT_EQ(ServerConnection::STATE_RESOLVING, t->t_.link.GetState());
                   // Looked up again after the pause.
                   t->clock_.AdvanceTimeMillis(500);
                   t->ExpectSignedOutWith(STATUS_NET_RESOLVE_ERROR, 2);
                   EXPECT_EQ(2, t->resolver_made);
                 }},
        PathCase{"ConnectRefusedAtOnce",
                 [](UntakenPathTest* t) {
                   // The loopback network's broadcast address: no stream connects to it.
                   t->StartTowards("127.255.255.255");
                   t->ExpectSignedOutWith(STATUS_NET_SOCKET_ERROR);
                   EXPECT_FALSE(t->t_.link.IsSocketAlive());
                   t->clock_.AdvanceTimeMillis(500);
                   t->ExpectSignedOutWith(STATUS_NET_SOCKET_ERROR, 2);
                 }},
        PathCase{"DecryptErrorCodeInASession",
                 [](UntakenPathTest* t) {
                   t->InSession();
                   EXPECT_EQ((std::vector<std::string>{"status 266 0"}),
                             t->ReportsOf(Frame(PACKET_OPTION, 7, 0, 12, "", "",
                                                STATUS_NET_DECRYPT_ERROR)));
                   EXPECT_EQ(ServerConnection::STATE_LOGGED_IN, t->t_.link.GetState());
                 }},
        PathCase{"DecryptErrorCodeOutsideASession",
                 [](UntakenPathTest* t) {
                   t->SignIn();
                   EXPECT_EQ(std::vector<std::string>(),
                             t->ReportsOf(Frame(PACKET_OPTION, 7, 0, 12, "", "",
                                                STATUS_NET_DECRYPT_ERROR)));
                 }},
        PathCase{"PacketWhoseIdsAreStillZero",
                 [](UntakenPathTest* t) {
                   t->SignIn();
                   // A presence waits its 100 ms; a refused relogin clears the ids meanwhile.
                   t->t_.link.SetNetState(UserInfo::NET_4G, 80);
                   t->peer_.Write(Frame(PACKET_RELOGIN, 0, 0, 0, "", "", STATUS_RELOGIN_FAILED));
                   CVxpacket login = t->NextConnection();
                   EXPECT_EQ(PACKET_LOGIN, login.get_type());
                   t->clock_.AdvanceTimeMillis(100);
                   t->t_.RunDue();
                   t->t_.RunDue();
                   EXPECT_EQ(0u, t->peer_.Drain()) << "sent without ids";
                   EXPECT_EQ(0, t->t_.link.own_info_for_testing().userid);
                 }},
        PathCase{"Type109IsDropped",
                 [](UntakenPathTest* t) {
                   t->SignIn();
                   EXPECT_EQ(std::vector<std::string>(),
                             t->ReportsOf(Frame(109, 7, 0, 0, "{}", kZsKey)));
                   EXPECT_EQ(std::vector<std::string>(),
                             t->ReportsOf(Frame(109, 7, 0, 12, "", "")));
                 }}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace linktest
