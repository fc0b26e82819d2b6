// The server link's failure paths: each ends in the reports the observer expects.
#include "link/scripted_link.h"

namespace linktest {
namespace {

// Fails a name lookup without asking any name server. Start posts a message to the calling thread,
// and OnMessage raises SignalDone from it, so the link learns of the failure on a later turn of
// its loop rather than inside Start. GetResolvedAddress never yields an address.
class FailingResolver : public rtc::AsyncResolverInterface, public rtc::MessageHandler {
 public:
  void Start(const rtc::SocketAddress&) override {
    thread_ = rtc::Thread::Current();
    thread_->Post(this, 0);
  }
  bool GetResolvedAddress(int, rtc::SocketAddress*) const override { return false; }
  int GetError() const override { return -2; }  // EAI_NONAME
  void Destroy(bool) override {
    // Clearing this handler's pending message before the delete means a Destroy that comes before
    // the posted message has run leaves no message aimed at freed memory. The check covers a
    // Destroy without a Start.
    if (thread_) thread_->Clear(this);
    delete this;
  }
  void OnMessage(rtc::Message*) override { SignalDone(this); }

 private:
  rtc::Thread* thread_ = nullptr;
};

// Paths of the link that a fault could hide in: each row drives one and checks what it reports.
class UntakenPathTest;
// One row of the suite. `name` becomes the test's parameter name through the lambda at the end of
// the instantiation, and `run` receives the fixture so that the row can drive it.
struct PathCase {
  const char* name;
  std::function<void(UntakenPathTest*)> run;
};

// The using-declarations make the fixture's protected members public, because the row lambdas are
// not members and reach them only through the pointer.
class UntakenPathTest : public ScriptedLinkTest, public ::testing::WithParamInterface<PathCase> {
 public:
  using ScriptedLinkTest::clock_;
  using ScriptedLinkTest::NextConnection;
  using ScriptedLinkTest::peer_;
  using ScriptedLinkTest::InSession;
  using ScriptedLinkTest::SignIn;
  using ScriptedLinkTest::t_;
  // The start of a sign-in towards `host` (the scripted peer's port).
  void StartTowards(const std::string& host) {
    t_.observer.zs_host = host;
    t_.Start(peer_.port());
    ASSERT_TRUE(t_.link.Login());
    // Moves the clock by 1 ms, because the lookup that Login posts falls due 1 ms later, as in
    // Connect.
    clock_.AdvanceTimeMillis(1);
  }
  // Checks the whole event log, not only a count. It expects the one opening "status 256 3", then
  // for each of `n` failed attempts "signedout", "status 263 0" and the code with 1. For example,
  // n = 2 gives seven events. Any extra report fails the comparison.
  void ExpectSignedOutWith(int code, int n = 1) {
    const std::string status = "status " + std::to_string(code) + " 1";
    ASSERT_TRUE(WaitFor(status, n)) << ::testing::PrintToString(t_.observer.events());
    std::vector<std::string> expected = {"status 256 3"};
    for (int i = 0; i < n; ++i) {
      expected.insert(expected.end(), {"signedout", "status 263 0", status});
    }
    EXPECT_EQ(expected, t_.observer.events());
  }
  // What is reported between now and a server marker written after `bytes`.
  std::vector<std::string> ReportsOf(const std::vector<uint8_t>& bytes) {
    // The marker is written after `bytes` and handled after them, so once its event appears
    // `bytes` have been dealt with. Its own event is popped off the end, which means an empty
    // result says `bytes` reported nothing.
    const size_t from = t_.observer.size();
    // The counter keeps each marker text unique, so WaitFor cannot be satisfied by an earlier
    // marker.
    const std::string mark = "mark" + std::to_string(++marks_);
    peer_.Write(bytes);
    peer_.Write(Marker(mark));
    EXPECT_TRUE(WaitFor("zs 125 " + mark));
    auto after = t_.observer.Since(from);
    if (!after.empty()) after.pop_back();
    return after;
  }
  // Counts factory calls, which shows that each retry builds a fresh resolver.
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
                   // Between attempts the link stays in the resolving state.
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
                   // Within a session the code yields exactly one report and the link stays signed
                   // in. The next row shows that the same frame outside a session reports nothing.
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
                   // A bodiless refusal with all ids zero arrives while the presence from
                   // SetNetState waits its 100 ms. The link reconnects with a first login.
                   t->peer_.Write(Frame(PACKET_RELOGIN, 0, 0, 0, "", "", STATUS_RELOGIN_FAILED));
                   CVxpacket login = t->NextConnection();
                   EXPECT_EQ(PACKET_LOGIN, login.get_type());
                   t->clock_.AdvanceTimeMillis(100);
                   t->t_.RunDue();
                   t->t_.RunDue();
                   // The presence fell due after the ids were cleared, and nothing was written to
                   // the peer.
                   EXPECT_EQ(0u, t->peer_.Drain()) << "sent without ids";
                   EXPECT_EQ(0, t->t_.link.own_info_for_testing().userid);
                 }},
        PathCase{"Type109IsDropped",
                 [](UntakenPathTest* t) {
                   t->SignIn();
                   // Type 109 reports nothing in either form: with a body under the server key, or
                   // bodiless and addressed to us.
                   EXPECT_EQ(std::vector<std::string>(),
                             t->ReportsOf(Frame(109, 7, 0, 0, "{}", kZsKey)));
                   EXPECT_EQ(std::vector<std::string>(),
                             t->ReportsOf(Frame(109, 7, 0, 12, "", "")));
                 }}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace linktest
