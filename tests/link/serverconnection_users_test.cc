// The server link's users against a scripted server: user lists, presences and their bounds.
#include "link/scripted_link.h"

namespace linktest {
namespace {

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

// The operator's own entry shows the presence the link publishes, whatever the server's copy of
// it says; everybody else's entry is the server's.
TEST_F(ScriptedLinkTest, TheOwnEntryShowsTheOwnPresence) {
  SignIn();
  auto own = [&] {
    UserInfo u;
    u.userid = 12;
    EXPECT_TRUE(t_.link.GetUser(&u));
    return u;
  };
  // A list that still has the operator in a call it has left.
  peer_.Write(Frame(PACKET_USER_LISTS, 7, 0, 0, R"({"authorized":[
      {"user":"pilot1","role":"pilot","userid":12,"zoneid":7,"status":"work","coworkerid":5,
       "energy":100,"netmethod":"wifi","strength":60},
      {"user":"r5","role":"robot","userid":5,"zoneid":7,"status":"work","coworkerid":12}]})",
                    kZsKey));
  ASSERT_TRUE(WaitFor("peer -1"));
  EXPECT_EQ(UserInfo::STATUS_IDLE, own().status);
  EXPECT_EQ(0, own().coworkerid);
  EXPECT_EQ("pilot1", own().user) << "the rest of the entry is the server's";
  UserInfo robot;
  robot.userid = 5;
  ASSERT_TRUE(t_.link.GetUser(&robot));
  EXPECT_EQ(UserInfo::STATUS_WORK, robot.status);
  // A presence of its own, as stale.
  peer_.Write(Frame(PACKET_PRESENCE, 7, 0, 0,
                    R"({"user":"pilot1","role":"pilot","userid":12,"zoneid":7,"status":"work",
                        "coworkerid":5})",
                    kZsKey));
  ASSERT_TRUE(WaitFor("peer 12"));
  EXPECT_EQ(UserInfo::STATUS_IDLE, own().status);
  // A call and its end, which the server does not echo.
  ASSERT_TRUE(t_.link.Rendezvous(5));
  EXPECT_EQ(UserInfo::STATUS_WORK, own().status);
  ASSERT_TRUE(t_.link.QuitSession(false));
  EXPECT_EQ(UserInfo::STATUS_IDLE, own().status);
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

}  // namespace
}  // namespace linktest
