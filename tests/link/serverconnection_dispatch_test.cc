// The server link's receive path against a scripted server: refused senders, result codes, and
// frames held for a key still to come.
#include "link/scripted_link.h"

namespace linktest {
namespace {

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

}  // namespace
}  // namespace linktest
