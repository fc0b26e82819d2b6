// The server link's sign-in against a scripted server: login bodies and keys, malformed answers,
// relogins and refused logins.
#include "link/scripted_link.h"

namespace linktest {
namespace {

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

TEST_F(ScriptedLinkTest, ReloginDuringASessionKeepsTheSession) {
  InSession();
  const std::string my_key = t_.link.my_key_for_testing();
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

// The server refused our relogin during a session, and the session ends before the new first
// login is answered: nothing can be sent, but the own record leaves the session all the same, so
// that the next call goes out once signed in again.
TEST_F(ScriptedLinkTest, ASessionEndedWhileSignedOutLeavesTheOwnStatusIdle) {
  InSession();
  peer_.Write(Frame(PACKET_RELOGIN, 0, 0, 12, "", "", STATUS_RELOGIN_FAILED));
  ASSERT_TRUE(t_.Pump([&] { return !t_.link.IsLoggedIn(); }));

  EXPECT_FALSE(t_.link.QuitSession(false)) << "nothing to send it with";
  EXPECT_EQ(UserInfo::STATUS_IDLE, t_.link.own_info_for_testing().status);
  EXPECT_EQ(0, t_.link.own_info_for_testing().coworkerid);

  CVxpacket login = NextConnection();
  ASSERT_EQ(PACKET_LOGIN, login.get_type());
  Answer(std::string(R"({"zoneid":7,"userid":12,"encrypt":")") + kZsKey + "\"}");
  ASSERT_TRUE(WaitFor("signedin 7 12", 2));
  EXPECT_TRUE(t_.link.Rendezvous(5)) << "the next call is refused";
}

// The robot answers our knock, meets the server and relays its offer at once; our own rendezvous
// answer (with the session key) can come after that offer. The offer waits for the key.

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

}  // namespace
}  // namespace linktest
