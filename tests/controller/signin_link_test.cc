// The controller's sign-in on the real server link, against the development server in process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc/base/thread.h"
#include "rtc/base/timeutils.h"
#include "src/common/credentials.h"
#include "support/pump.h"
#include "support/session_accounts.h"
#include "tests/controller/fakes.h"
#include "tools/devserver/devserver.h"

namespace fakes {
namespace {

using testing_support::PumpUntil;

class ControllerSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(0, &error)) << error;
    zones_ = {{"", "127.0.0.1", server_.port()}};
    conductor_ = new rtc::RefCountedObject<Conductor>(&window_);
    conductor_->Init({"n.p.f.", ""}, nullptr, &zones_);
  }
  void TearDown() override {
    conductor_->DisconnectFromServer();
    clock_.AdvanceTimeMillis(10);  // the close follows the logoff 10 ms later
    PumpUntil(&thread_, [&] { return !conductor_->IsConnected(); });
    conductor_ = nullptr;
    server_.Stop();
  }
  void SignIn() {
    std::string digest;
    hash_password("secret", kDefaultPasswordSuffix, &digest);
    conductor_->SignIn("127.0.0.1", 0, "demo", "pilot1", digest);
    thread_.ProcessMessages(0);
    clock_.AdvanceTimeMillis(1);  // the lookup is posted 1 ms ahead
  }
  bool Pump(const std::function<bool()>& done) { return PumpUntil(&thread_, done, 20000); }

  // Declared first: it outlives everything that reads the time.
  rtc::ScopedFakeClock clock_;
  rtc::AutoThread thread_;
  devserver::DevServer server_{testing_support::SessionAccounts()};
  std::vector<ZoneEntry> zones_;
  Journal journal_;
  FakeWindow window_{&journal_};
  rtc::scoped_refptr<Conductor> conductor_;
};

// A server that takes the connection and never answers the login: the window gives up on its
// own, and the operator's next try must not wait on that connection for ever.
TEST_F(ControllerSignInTest, ANewTryLeavesAServerThatNeverAnsweredForANewConnection) {
  devserver::Faults faults;
  faults.silent = true;
  server_.SetFaults(faults);
  SignIn();
  ASSERT_TRUE(Pump([&] { return server_.CountEvents("login-ignored pilot1") == 1; }));
  EXPECT_TRUE(journal_.With("ui:50").empty());

  server_.SetFaults(devserver::Faults());
  SignIn();
  ASSERT_TRUE(Pump([&] { return !journal_.With("ui:50").empty(); }))
      << ::testing::PrintToString(server_.events());
  EXPECT_EQ(2, server_.CountEvents("accept"));
  EXPECT_EQ(1, server_.CountEvents("login pilot1 12"));
  // Signed in, a further sign-in opens nothing new.
  SignIn();
  thread_.ProcessMessages(0);
  EXPECT_EQ(2, server_.CountEvents("accept"));
}

}  // namespace
}  // namespace fakes
