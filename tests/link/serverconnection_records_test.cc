// The server link's rendezvous and update exchange against a scripted server.
#include "link/scripted_link.h"

namespace linktest {
namespace {

// A rendezvous answer is taken only while a request for that robot is pending, and only once. It
// must also name our pilot id and that robot, carry a key, and hold at least one ICE entry.
TEST_F(ScriptedLinkTest, RendezvousAnswerIsTakenOnlyForThePendingRequest) {
  SignIn();
  const std::string my_key = t_.link.my_key_for_testing();
  // Answers come from the server (sender 0) to user 12, enciphered under the link's own key.
  auto answer = [&](const std::string& body) {
    peer_.Write(Frame(PACKET_RENDEZVOUS, 7, 0, 12, body, my_key));
  };
  const std::string good =
      R"({"type":"rendezvous","pilot":12,"robot":5,"encrypt":"sessionkey","turn":"turn:t",
          "turnuser":"u","turnpassword":"p"})";
  // It comes before any Rendezvous call, so nothing is pending and no report follows.
  answer(good);  // nobody asked
  peer_.Write(Marker("m1"));
  ASSERT_TRUE(WaitFor("zs 125 m1"));
  EXPECT_EQ(0, t_.observer.CountPrefix("rendezvous"));

  ASSERT_TRUE(t_.link.Rendezvous(5));
  CVxpacket request;
  // Skips the frames ahead of the request, such as the update check and the sign-in presence.
  ASSERT_TRUE(NextOfType(&t_, &peer_, PACKET_RENDEZVOUS, &request));
  EXPECT_EQ(5, request.get_receiver());
  request.decrypt(my_key.c_str());
  EXPECT_EQ(R"({ "pilot":12,"robot":5,"type":"rendezvous" })", Body(&request).substr(0, 44));
  // The sign-in's own presence (idle) went out before the request and was skipped with the
  // frames ahead of it; the request's, 100 ms later, says work.
  CVxpacket presence;
  Json::Value json;
  // Lets the presence that Rendezvous posted 100 ms ahead fall due.
  clock_.AdvanceTimeMillis(100);
  ASSERT_TRUE(NextOfType(&t_, &peer_, PACKET_PRESENCE, &presence));
  presence.decrypt(my_key.c_str());
  ASSERT_TRUE(rtc::ParseJson(Body(&presence).c_str(), &json));
  EXPECT_EQ("work", json["status"].asString());
  EXPECT_EQ("pilot1@demo", json["name"].asString());

  // The four answers each break one rule: the wrong robot, the wrong pilot, no STUN or TURN entry,
  // and no key. None of them is taken.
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
  // Once taken, the answer is no longer pending, so the count stays at 1.
  answer(good);  // the same answer again: no longer pending
  peer_.Write(Marker("m3"));
  ASSERT_TRUE(WaitFor("zs 125 m3"));
  EXPECT_EQ(1, t_.observer.Count("rendezvous 5"));

  // The robot's packets now decipher with the session key.
  peer_.Write(Frame(PACKET_PILOT, 7, 5, 12, "offer", "sessionkey"));
  ASSERT_TRUE(WaitFor("pilot 5 offer"));
  // An empty body is refused.
  EXPECT_FALSE(t_.link.SendPilotPacket("", 0));
  ASSERT_TRUE(t_.link.SendPilotPacket("answer", 0));
  CVxpacket relayed;
  ASSERT_TRUE(NextOfType(&t_, &peer_, PACKET_PILOT, &relayed));
  EXPECT_EQ(5, relayed.get_receiver());
  relayed.decrypt("sessionkey");
  // The relayed body carries its terminating zero: seven bytes for "answer".
  EXPECT_EQ(std::string("answer\0", 7), Body(&relayed));

  // Quitting without notice sends only the presence.
  ASSERT_TRUE(t_.link.QuitSession(false));
  clock_.AdvanceTimeMillis(100);
  ASSERT_TRUE(NextOfType(&t_, &peer_, PACKET_PRESENCE, &presence));
  // After the presence nothing else was sent, and the rendezvous is gone.
  EXPECT_EQ(0u, peer_.Drain());
  EXPECT_FALSE(t_.link.GetRendezvous(&robot, &stun, &turn));
}

// Posting the update result sends an update-result packet under the link's own key. 200 ms later
// the observer receives thread message 4070, whose int data is the record's errorid.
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
  // The raw text is checked as well as the parsed values, because the body is laid out with this
  // fixed spacing between members.
  EXPECT_NE(std::string::npos, body.find("\"device_type\":\"pc\", \t\t\t\t\t\t\t\t\"os\""));
  Json::Value json;
  ASSERT_TRUE(rtc::ParseJson(body.c_str(), &json)) << body;
  EXPECT_EQ(0, json["result"].asInt());
  EXPECT_EQ(5, json["errorid"].asInt());
  EXPECT_EQ("digest \"mismatch\"", json["errorinfo"].asString());
  EXPECT_EQ(3, json["packageid"].asInt());
  // 199 ms is one short of the delay, so nothing is confirmed yet. One more millisecond makes the
  // message due.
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
  // This is the check that every sign-in sends; its device id is 32 characters long.
  ASSERT_TRUE(NextOfType(&t_, &peer_, PACKET_UPDATE, &check));
  check.decrypt(t_.link.my_key_for_testing().c_str());
  Json::Value json;
  ASSERT_TRUE(rtc::ParseJson(Body(&check).c_str(), &json));
  EXPECT_EQ(2, json["interface_version"].asInt());
  EXPECT_EQ("pilot_app", json["request_content"].asString());
  EXPECT_EQ(GetFileVersion().ToString(), json["current_version"].asString());
  EXPECT_EQ("pc", json["device_type"].asString());
  EXPECT_EQ(32u, json["device_id"].asString().size());

  // Kind 7 sends nothing. The robot-app check goes out 100 ms later, so the two "update " events
  // are the sign-in's pilot_app check and this one.
  t_.link.CheckUpdate(7);
  t_.link.CheckUpdate(UPDATE_CHECK_ROBOT_APP);
  clock_.AdvanceTimeMillis(100);  // checks asked for by the controller go 100 ms later
  ASSERT_TRUE(WaitFor("update robot_app"));
  ASSERT_TRUE(NextOfType(&t_, &peer_, PACKET_UPDATE, &check));
  EXPECT_EQ(1, t_.observer.CountPrefix("update robot_app")) << "kind 7 sends nothing";
  EXPECT_EQ(2, t_.observer.CountPrefix("update "));
}

}  // namespace
}  // namespace linktest
