// The server link against the development server on 127.0.0.1: sign-in, refusals, recovery from
// every fault the server can be told to commit, sign-out, and reconnection over and over.
#include <algorithm>
#include <cerrno>
#include <atomic>
#include <memory>
#include <thread>

#include "link/link_harness.h"
#include "rtc/base/timeutils.h"
#include "src/common/statuscodes.h"

namespace linktest {
namespace {

using devserver::Faults;

class DevServerLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(0, &error)) << error;
  }

  // Signs in with time frozen: only the test moves the clock.
  void SignIn(rtc::FakeClock* clock) {
    t_.Start(server_.port());
    ASSERT_TRUE(t_.link.Login());
    clock->AdvanceTimeMillis(1);  // the lookup is posted 1 ms ahead
    ASSERT_TRUE(t_.Pump([&] { return t_.observer.CountPrefix("signedin") >= 1; }));
    // Let the update check and the presence reach the server: a server that closes with
    // unread bytes resets the connection instead of closing it. The check goes at once, the
    // presence 100 ms later: the clock moves only once the check is out, or on a slow machine
    // the two could become due together and leave in either order.
    ASSERT_TRUE(WaitServer("update-check 12"));
    clock->AdvanceTimeMillis(100);
    ASSERT_TRUE(WaitServer("presence 12"));
    // And the server's answer to the update check has come back: on a busy machine it could
    // otherwise arrive among the events a test looks at next.
    ASSERT_TRUE(t_.Pump([&] { return t_.observer.CountPrefix("zs 122") >= 1; }));
  }

  // The reconnection must start exactly `delay_ms` after the failure, not a millisecond earlier.
  void ExpectReconnectAfter(rtc::FakeClock* clock, int delay_ms) {
    const int before = t_.observer.Count("status 270 3");
    clock->AdvanceTimeMillis(delay_ms - 1);
    t_.RunDue();
    EXPECT_EQ(before, t_.observer.Count("status 270 3")) << "reconnected before " << delay_ms;
    clock->AdvanceTimeMillis(1);
    t_.RunDue();
    EXPECT_EQ(before + 1, t_.observer.Count("status 270 3")) << "no reconnect at " << delay_ms;
  }

  bool WaitSignedIn(int n) {
    return t_.Pump([&] { return t_.observer.CountPrefix("signedin") >= n; });
  }
  bool WaitSignedOut(int n) {
    return t_.Pump([&] { return t_.observer.Count("signedout") >= n; });
  }
  bool WaitServer(const std::string& prefix, int n = 1) {
    return t_.Pump([&] { return server_.CountEvents(prefix) >= n; });
  }

  devserver::DevServer server_{TestConfig()};
  LinkUnderTest t_;
};

std::vector<std::string> Head(const std::vector<std::string>& v, size_t n) {
  return std::vector<std::string>(v.begin(), v.begin() + static_cast<long>(std::min(n, v.size())));
}

TEST_F(DevServerLinkTest, SignInIsAcceptedThenUpdateCheckAndPresenceGoOut) {
  rtc::ScopedFakeClock clock;
  SignIn(&clock);
  EXPECT_EQ(Head(t_.observer.events(), 4),
            (std::vector<std::string>{"status 256 3", "status 270 3", "status 511 3",
                                      "signedin 7 12"}));
  EXPECT_EQ(ServerConnection::STATE_LOGGED_IN, t_.link.GetState());
  EXPECT_TRUE(t_.link.IsLoggedIn());
  EXPECT_EQ(1, t_.observer.Count("update pilot_app"));
  EXPECT_EQ(1, server_.CountEvents("login pilot1 12"));
  const auto events = server_.events();
  EXPECT_EQ((std::vector<std::string>{"accept", "login pilot1 12", "update-check 12",
                                      "presence 12"}),
            events);
}

// A server that stalls during a call: the keep-alive gives up, the relogin's answer ends the call
// (as the controller does) and the server's list, sent with that answer, still has the operator at
// work, as the call's presence left it. The operator's own entry shows the idle the link publishes.
TEST_F(DevServerLinkTest, OwnEntryAfterAStallIsTheIdleTheLinkPublishes) {
  rtc::ScopedFakeClock clock;
  SignIn(&clock);
  ASSERT_TRUE(t_.link.Rendezvous(5));  // the robot is away: the server refuses, the status stays
  clock.AdvanceTimeMillis(100);
  ASSERT_TRUE(WaitServer("presence 12", 2));
  ASSERT_TRUE(t_.Pump([&] { return t_.observer.Count("status 145 0") == 1; }));
  t_.observer.signedin_hook = [&] { t_.link.QuitSession(false); };
  clock.AdvanceTimeMillis(150000);
  ASSERT_FALSE(t_.link.KeepAlive(150, 60));
  clock.AdvanceTimeMillis(kReconnectDelayMs);
  ASSERT_TRUE(WaitSignedIn(2));
  ASSERT_TRUE(t_.Pump([&] { return t_.observer.Count("peer -1") == 2; }));
  clock.AdvanceTimeMillis(100);
  ASSERT_TRUE(WaitServer("presence 12", 4));
  UserInfo own;
  own.userid = 12;
  ASSERT_TRUE(t_.link.GetUser(&own));
  EXPECT_EQ(UserInfo::STATUS_IDLE, own.status);
  EXPECT_EQ(0, own.coworkerid);
}

struct Refusal {
  const char* name;
  const char* user;
  const char* password;
  const char* zone;
  int forced;  // the server's refuse-login switch, 0 for none
  int code;
};

class RefusalTest : public DevServerLinkTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, EndsSignedOutWithTheCodeAndNeedsANewStart) {
  rtc::ScopedFakeClock clock;
  const Refusal& r = GetParam();
  if (r.forced) {
    Faults f;
    f.refuse_login = r.forced;
    server_.SetFaults(f);
  }
  t_.Start(server_.port(), r.user, r.password, r.zone);
  ASSERT_TRUE(t_.link.Login());
  clock.AdvanceTimeMillis(1);
  ASSERT_TRUE(WaitSignedOut(1));
  const std::vector<std::string> expected = {"status 256 3", "status 270 3", "signedout",
                                             "status " + std::to_string(r.code) + " 0"};
  EXPECT_EQ(expected, t_.observer.events());
  EXPECT_EQ(ServerConnection::STATE_IDLE, t_.link.GetState());
  EXPECT_FALSE(t_.link.IsSocketAlive());
  EXPECT_FALSE(t_.link.IsLoggedIn());
  EXPECT_FALSE(t_.link.Login()) << "servers and zone are forgotten until the next Start";
  EXPECT_TRUE(t_.link.my_key_for_testing().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RefusalTest,
    ::testing::Values(Refusal{"WrongPassword", "pilot1", "nope", "demo", 0, 23},
                      Refusal{"NoSuchAccount", "ghost", "secret", "demo", 0, 22},
                      Refusal{"WrongZoneForAccount", "pilot1", "secret", "other", 0, 22},
                      Refusal{"NoSuchZone", "pilot1", "secret", "nowhere", 0, 25},
                      Refusal{"TooOld", "pilot1", "secret", "demo", 21, 21},
                      Refusal{"AlreadyIn", "pilot1", "secret", "demo", 24, 24},
                      Refusal{"Expired", "pilot1", "secret", "demo", 27, 27},
                      Refusal{"Disabled", "pilot1", "secret", "demo", 28, 28}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(DevServerLinkTest, ReloginAfterTheServerDropsWithGrowingBackOff) {
  rtc::ScopedFakeClock clock;
  SignIn(&clock);
  // The next two connections are closed as soon as their relogin arrives; the third is taken.
  Faults f;
  f.close_at = Faults::CloseAt::kOnLogin;
  f.close_times = 2;
  server_.SetFaults(f);
  const size_t mark = t_.observer.size();
  server_.DropAll(false);
  const int delays[] = {500, 1000, 1500};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WaitSignedOut(i + 1));
    ExpectReconnectAfter(&clock, delays[i]);
  }
  ASSERT_TRUE(WaitSignedIn(2));
  const std::vector<std::string> failure = {"status 272 1", "signedout", "status 263 0",
                                            "status 264 1", "status 270 3"};
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), failure.begin(), failure.end());
  expected.push_back("status 511 3");
  expected.push_back("signedin 7 12");
  EXPECT_EQ(expected, Head(t_.observer.Since(mark), expected.size()));
  EXPECT_EQ(2, server_.CountEvents("relogin-dropped 12"));
  EXPECT_EQ(1, server_.CountEvents("relogin 12"));
  EXPECT_EQ(1, server_.CountEvents("login pilot1")) << "the ids were kept: relogin, not login";

  // The accepted relogin starts the back-off again from 500 ms.
  server_.DropAll(false);
  ASSERT_TRUE(WaitSignedOut(4));
  ExpectReconnectAfter(&clock, 500);
  ASSERT_TRUE(WaitSignedIn(3));
}

TEST_F(DevServerLinkTest, RefusedReloginFallsBackToAFirstLogin) {
  rtc::ScopedFakeClock clock;
  SignIn(&clock);
  Faults f;
  f.refuse_relogin = true;
  server_.SetFaults(f);
  server_.DropAll(false);
  ASSERT_TRUE(WaitSignedOut(1));
  ExpectReconnectAfter(&clock, 500);
  ASSERT_TRUE(WaitSignedIn(2));
  EXPECT_EQ(1, server_.CountEvents("refuse-relogin 12"));
  EXPECT_EQ(2, server_.CountEvents("login pilot1 12"));
  // The refusal itself is neither shown nor taken for a sign-out.
  EXPECT_EQ(0, t_.observer.Count("status 26 0"));
  EXPECT_EQ(1, t_.observer.Count("signedout"));
  EXPECT_EQ(ServerConnection::STATE_LOGGED_IN, t_.link.GetState());
}

TEST_F(DevServerLinkTest, SilentServerIsLeftAfterTheKeepAliveTimeOut) {
  rtc::ScopedFakeClock clock;
  SignIn(&clock);
  Faults f;
  f.silent = true;
  server_.SetFaults(f);

  clock.AdvanceTimeMillis(59000);
  EXPECT_TRUE(t_.link.KeepAlive(150, 60));
  t_.RunDue();
  clock.AdvanceTimeMillis(1000);  // 60 s since the last read: ping
  EXPECT_TRUE(t_.link.KeepAlive(150, 60));
  ASSERT_TRUE(WaitServer("ping 12"));
  EXPECT_EQ(1, server_.CountEvents("ping 12")) << "no ping before the interval";

  clock.AdvanceTimeMillis(90000);  // 150 s of silence
  EXPECT_FALSE(t_.link.KeepAlive(150, 60));
  EXPECT_EQ(1, t_.observer.Count("status 270 0"));
  EXPECT_FALSE(t_.link.IsSocketConnected());
  ExpectReconnectAfter(&clock, 500);
  ASSERT_TRUE(WaitServer("relogin-ignored 12"));

  // The keep-alive clock runs from the new connection: no time-out before the relogin answer.
  ASSERT_TRUE(t_.link.IsSocketConnected());
  EXPECT_TRUE(t_.link.KeepAlive(150, 60));
  EXPECT_EQ(1, t_.observer.Count("status 270 0"));
  clock.AdvanceTimeMillis(150000);
  EXPECT_FALSE(t_.link.KeepAlive(150, 60));
  EXPECT_EQ(2, t_.observer.Count("status 270 0"));

  server_.SetFaults(Faults());
  ExpectReconnectAfter(&clock, 500);
  ASSERT_TRUE(WaitSignedIn(2));
}

TEST_F(DevServerLinkTest, ResetInTheMiddleOfTheAnswerIsRecovered) {
  rtc::ScopedFakeClock clock;
  Faults f;
  f.close_at = Faults::CloseAt::kMidAnswer;
  f.close_times = 1;
  f.reset = true;
  server_.SetFaults(f);
  t_.Start(server_.port());
  ASSERT_TRUE(t_.link.Login());
  clock.AdvanceTimeMillis(1);
  ASSERT_TRUE(WaitSignedOut(1));
  // A reset is passed on as the socket's own error code, which has no user text.
  EXPECT_EQ((std::vector<std::string>{"status 272 1", "signedout", "status 263 0",
                                      "status " + std::to_string(ECONNRESET) + " 1"}),
            t_.observer.Since(2));
  EXPECT_EQ(0, t_.link.recv_buffered_for_testing()) << "the half frame is gone";
  ExpectReconnectAfter(&clock, 500);
  ASSERT_TRUE(WaitSignedIn(1));
  EXPECT_EQ(2, server_.CountEvents("login pilot1 12"));
}

TEST_F(DevServerLinkTest, FramesSplitByteByByteAreReassembled) {
  rtc::ScopedFakeClock clock;
  Faults f;
  f.split_writes = true;
  server_.SetFaults(f);
  SignIn(&clock);
  server_.DropAll(false);
  ASSERT_TRUE(WaitSignedOut(1));
  ExpectReconnectAfter(&clock, 500);
  ASSERT_TRUE(WaitSignedIn(2));
  EXPECT_EQ(1, server_.CountEvents("relogin 12"));
  EXPECT_EQ(0, t_.observer.CountPrefix("status 265"));
}

TEST_F(DevServerLinkTest, SignOutSendsLogoffThenCloses) {
  rtc::ScopedFakeClock clock;
  SignIn(&clock);
  const size_t mark = t_.observer.size();
  t_.link.Disconnect();
  EXPECT_EQ(ServerConnection::STATE_DISCONNECTING, t_.link.GetState());
  ASSERT_TRUE(WaitServer("logoff 12"));
  EXPECT_TRUE(t_.link.IsSocketAlive()) << "the socket closes 10 ms after the logoff";
  clock.AdvanceTimeMillis(10);
  t_.RunDue();
  EXPECT_EQ((std::vector<std::string>{"status 272 1", "signedout"}), t_.observer.Since(mark));
  EXPECT_EQ(ServerConnection::STATE_IDLE, t_.link.GetState());
  EXPECT_FALSE(t_.link.IsSocketAlive());
  ASSERT_TRUE(WaitServer("close"));
  const auto events = server_.events();
  auto logoff = std::find(events.begin(), events.end(), "logoff 12");
  auto closed = std::find(events.begin(), events.end(), "close");
  EXPECT_LT(logoff, closed);
  EXPECT_FALSE(t_.link.Login());
}

TEST_F(DevServerLinkTest, ReconnectsAHundredTimes) {
  rtc::ScopedFakeClock clock;
  SignIn(&clock);
  for (int i = 1; i <= 100; ++i) {
    server_.DropAll(i % 2 == 0);  // orderly closes and resets in turn
    ASSERT_TRUE(WaitSignedOut(i)) << i;
    clock.AdvanceTimeMillis(500);
    ASSERT_TRUE(WaitSignedIn(i + 1)) << i;
  }
  EXPECT_EQ(100, server_.CountEvents("relogin 12"));
  EXPECT_EQ(ServerConnection::STATE_LOGGED_IN, t_.link.GetState());
}

TEST_F(DevServerLinkTest, HostNameIsLookedUpFirst) {
  rtc::ScopedFakeClock clock;
  t_.observer.zs_host = "localhost";
  t_.Start(server_.port());
  ASSERT_TRUE(t_.link.Login());
  clock.AdvanceTimeMillis(1);
  ASSERT_TRUE(t_.Pump([&] { return t_.link.GetState() == ServerConnection::STATE_RESOLVING ||
                                   t_.observer.CountPrefix("signedin") == 1; }));
  ASSERT_TRUE(WaitSignedIn(1));
  // After a drop the resolved address is used again, without a new lookup.
  server_.DropAll(false);
  ASSERT_TRUE(WaitSignedOut(1));
  ExpectReconnectAfter(&clock, 500);
  ASSERT_TRUE(WaitSignedIn(2));
  EXPECT_EQ(1, server_.CountEvents("relogin 12"));
}

TEST_F(DevServerLinkTest, UnreachableServerIsAConnectFailure) {
  rtc::ScopedFakeClock clock;
  // A port on which nobody listens: bind one, note it, close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  t_.Start(ntohs(addr.sin_port));
  ASSERT_TRUE(t_.link.Login());
  clock.AdvanceTimeMillis(1);
  ASSERT_TRUE(WaitSignedOut(1));
  EXPECT_EQ((std::vector<std::string>{"status 256 3", "status 270 3", "status 272 1",
                                      "signedout", "status 263 0", "status 264 1"}),
            t_.observer.events());
  EXPECT_EQ(ServerConnection::STATE_CONNECTING, t_.link.GetState()) << "it keeps trying";
  ExpectReconnectAfter(&clock, 500);
}

// Disconnect on another thread, at any point of the sign-in, still ends signed out and idle.
TEST(DevServerRaceTest, DisconnectRacingTheSignInEndsSignedOut) {
  devserver::DevServer server(TestConfig());
  std::string error;
  ASSERT_TRUE(server.Start(0, &error)) << error;
  LinkUnderTest t;
  for (int i = 0; i < 30; ++i) {
    t.observer.Clear();
    // Start comes from another thread too, as it does from the user-interface thread.
    std::thread starter([&] { t.Start(server.port()); });
    starter.join();
    ASSERT_TRUE(t.link.Login());
    std::atomic<bool> done{false};
    std::thread ui([&, i] {
      // Spread the Disconnect over the sign-in: before the lookup, during the connect, around
      // the login answer and after it.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(i * 150);
      while (std::chrono::steady_clock::now() < until) {
        (void)t.link.IsSocketAlive();
        (void)t.link.IsLoggedIn();
        std::map<int, UserInfo> users;
        (void)t.link.GetUserList(&users);
      }
      t.link.Disconnect();
      done = true;
    });
    const bool ended = t.Pump([&] {
      return done && t.link.GetState() == ServerConnection::STATE_IDLE &&
             t.observer.Count("signedout") > 0;
    });
    ui.join();
    ASSERT_TRUE(ended) << "round " << i;
    const auto events = t.observer.events();
    auto last_in = std::find(events.rbegin(), events.rend(), "signedin 7 12");
    auto last_out = std::find(events.rbegin(), events.rend(), "signedout");
    EXPECT_LT(last_out, last_in) << "round " << i << ": signed in after the sign-out";
    EXPECT_FALSE(t.link.IsSocketAlive());
    EXPECT_FALSE(t.link.IsLoggedIn());
  }
  server.Stop();
}

}  // namespace
}  // namespace linktest
