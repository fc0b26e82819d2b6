// The server link against a server played byte by byte by the test: the fixture the link's test
// files share (a scripted server, the link on the test's thread, a fake clock).
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>

#include "link/link_harness.h"
#include "rtc/base/json.h"
#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"
#include "src/common/statuscodes.h"

namespace linktest {

inline constexpr char kZsKey[] = "0123456789abcdef0123456789abcdef";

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
  // Signed in with the robot 5 in session under the session key "sk".
  void InSession() {
    SignIn();
    ASSERT_TRUE(t_.link.Rendezvous(5));
    peer_.Write(Frame(PACKET_RENDEZVOUS, 7, 0, 12,
                      R"({"type":"rendezvous","pilot":12,"robot":5,"encrypt":"sk","stun":"s"})",
                      t_.link.my_key_for_testing()));
    ASSERT_TRUE(WaitFor("rendezvous 5"));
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

inline std::string Body(CVxpacket* p) {
  int len = 0;
  const uint8_t* d = p->get_data(&len);
  return std::string(reinterpret_cast<const char*>(d), static_cast<size_t>(len));
}

// Reads the next frame of `type` the link sends, skipping the others.
inline bool NextOfType(LinkUnderTest* t, ScriptedPeer* peer, int type, CVxpacket* out) {
  return t->Pump([&] {
    while (peer->TryReadFrame(out)) {
      if (out->get_type() == type) return true;
    }
    return false;
  });
}

}  // namespace linktest
