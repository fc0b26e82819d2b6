// A server that floods the controller with update offers and result codes, through the real server
// link, against a window that takes its time: what waits for the window stays bounded, and once
// the window catches up it ends on the newest offer and the newest status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc/base/thread.h"
#include "rtc/base/timeutils.h"
#include "src/common/statuscodes.h"
#include "tests/controller/fakes.h"
#include "tests/link/link_harness.h"

namespace fakes {
namespace {

constexpr char kZsKey[] = "0123456789abcdef0123456789abcdef";

class UiFloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cricket::DeviceManagerFactory::SetSysfsRootForTesting("/nonexistent-orvalen-video4linux");
    zones_ = {{"", "127.0.0.1", peer_.port()}};
    conductor_ = new rtc::RefCountedObject<Conductor>(&window_);
    conductor_->Init({"n.p.f.", ""}, nullptr, &zones_);
  }
  void TearDown() override {
    conductor_->DisconnectFromServer();
    clock_.AdvanceTimeMillis(10);
    thread_.ProcessMessages(0);
    conductor_ = nullptr;
  }
  bool Pump(const std::function<bool()>& done) {
    return testing_support::PumpUntil(&thread_, done, 20000);
  }
  int Queued(int id) {
    int n = 0;
    for (const auto& [queued_id, data] : window_.queue) n += queued_id == id ? 1 : 0;
    return n;
  }
  // Signs in against the scripted server; returns the key of the operator's own frames.
  std::string SignIn() {
    conductor_->SignIn("127.0.0.1", 0, "demo", "pilot1", linktest::Digest("secret"));
    thread_.ProcessMessages(0);
    clock_.AdvanceTimeMillis(1);  // the lookup is posted 1 ms ahead
    CVxpacket login;
    EXPECT_TRUE(Pump([&] { return peer_.TryAccept(); }));
    EXPECT_TRUE(Pump([&] { return peer_.TryReadFrame(&login); }));
    int len = 0;
    const uint8_t* body = login.get_data(&len);
    const std::string key = md5_hex(body, static_cast<size_t>(len) + 1);
    peer_.Write(linktest::Frame(PACKET_LOGIN, 7, 0, 12,
                                std::string(R"({"zoneid":7,"userid":12,"encrypt":")") + kZsKey + "\"}",
                                key));
    EXPECT_TRUE(Pump([&] { return Queued(UI_MESSAGE_SIGNED_IN) == 1; }));
    return key;
  }
  // The window handles everything queued, in order, until nothing more comes; what it was shown
  // last of each kind is kept.
  void WindowCatchesUp() {
    while (!window_.queue.empty()) {
      auto queue = std::move(window_.queue);
      window_.queue.clear();
      for (auto& [id, data] : queue) {
        if (id == UI_MESSAGE_STATUS) {
          last_status_ = reinterpret_cast<StatusReport*>(data)->code;
          ++statuses_shown_;
        }
        if (id == UI_MESSAGE_UPDATE_AVAILABLE) {
          last_offer_ = reinterpret_cast<UpdateContext*>(data)->request.httpurl;
          ++offers_shown_;
        }
        FreeUiMessageArgument(id, data);
      }
      thread_.ProcessMessages(0);  // the controller hands over what it held back
    }
  }

  // Declared first: it outlives everything that reads the time.
  rtc::ScopedFakeClock clock_;
  rtc::AutoThread thread_;
  linktest::ScriptedPeer peer_;
  std::vector<ZoneEntry> zones_;
  HoldingWindow window_;
  rtc::scoped_refptr<Conductor> conductor_;
  int last_status_ = 0;
  int statuses_shown_ = 0;
  std::string last_offer_;
  int offers_shown_ = 0;
};

TEST_F(UiFloodTest, OffersAndStatusCodesWaitBoundedAndTheWindowEndsOnTheNewest) {
  const std::string key = SignIn();
  constexpr int kBodies = 3000;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < kBodies; ++i) {
    const std::string url = "http://a/" + std::to_string(i) + ".exe";
    const auto offer = linktest::Frame(
        PACKET_UPDATE, 7, 0, 12,
        R"({"type":"update","version":"9.0.0.1","httpurl":")" + url + "\"}", key);
    // A result code from the upper range, which the link only reports.
    const auto code = linktest::Frame(PACKET_KNOCK_RESULT, 7, 0, 12, "", "", 130 + i % 50);
    bytes.insert(bytes.end(), code.begin(), code.end());
    bytes.insert(bytes.end(), offer.begin(), offer.end());
  }
  peer_.Write(bytes);
  const std::string last_url = "http://a/" + std::to_string(kBodies - 1) + ".exe";
  ASSERT_TRUE(Pump([&] { return conductor_->CopyUpdateContext().request.httpurl == last_url; }));

  // Thousands of bodies, a handful of messages: one offer and a few status reports wait.
  EXPECT_EQ(1, Queued(UI_MESSAGE_UPDATE_AVAILABLE));
  EXPECT_LE(Queued(UI_MESSAGE_STATUS), static_cast<int>(kMaxWaitingStatusReports));
  EXPECT_LT(window_.queue.size(), 20u);

  WindowCatchesUp();
  EXPECT_EQ(last_url, last_offer_) << "the window is left with an older offer";
  EXPECT_EQ(130 + (kBodies - 1) % 50, last_status_) << "the window is left with an older status";
  EXPECT_EQ(2, offers_shown_) << "the first offer, then the newest";
  EXPECT_LE(statuses_shown_, 12);

  // A quiet server afterwards: each report reaches the window as it comes.
  peer_.Write(linktest::Frame(PACKET_KNOCK_RESULT, 7, 0, 12, "", "", 201));
  ASSERT_TRUE(Pump([&] { return Queued(UI_MESSAGE_STATUS) == 1; }));
  peer_.Write(linktest::Frame(PACKET_KNOCK_RESULT, 7, 0, 12, "", "", 202));
  ASSERT_TRUE(Pump([&] { return Queued(UI_MESSAGE_STATUS) == 2; }));
  WindowCatchesUp();
  EXPECT_EQ(202, last_status_);
}

}  // namespace
}  // namespace fakes
