// A server that floods the controller with update offers and result codes, through the real server
// link, against a window that takes its time: what waits for the window stays bounded, and once
// the window catches up it ends on the newest offer and the newest status.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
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

// Past the few status reports that may wait for the window, a newer report replaces the one held
// back, except that an error is only ever replaced by a newer error: the operator still gets to
// see it, followed by the newest report that came after it.
TEST(StatusGateTest, AWaitingErrorIsReplacedOnlyByANewerError) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> reports;  // (code, level), in the order they are made
    std::vector<std::string> shown;            // what the window shows once it catches up
  };
  const std::pair<int, int> progress{STATUS_ZS_CONNECTING, STATUS_LEVEL_PROGRESS};
  const std::vector<std::pair<int, int>> fill(kMaxWaitingStatusReports, progress);
  const std::vector<std::string> filled(kMaxWaitingStatusReports, "270/3");
  auto with = [](std::vector<std::pair<int, int>> a, std::vector<std::pair<int, int>> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto then = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases = {
      {"progress after a held error", with(fill, {{263, 0}, {270, 3}}),
       then(filled, {"263/0", "270/3"})},
      {"more progress after a held error", with(fill, {{263, 0}, {270, 3}, {511, 3}}),
       then(filled, {"263/0", "511/3"})},
      {"a newer error replaces a held one", with(fill, {{263, 0}, {264, 0}, {511, 3}}),
       then(filled, {"264/0", "511/3"})},
      {"a warning after a held error", with(fill, {{272, 1}, {263, 0}, {264, 1}}),
       then(filled, {"263/0", "264/1"})},
      {"progress only: the newest", with(fill, {{1025, 3}, {1026, 3}, {1279, 3}}),
       then(filled, {"1279/3"})},
      {"an error replaces held progress", with(fill, {{1025, 3}, {263, 0}}),
       then(filled, {"263/0"})},
      {"errors waiting, then progress",
       {{263, 0}, {264, 0}, {265, 0}, {266, 0}, {270, 3}, {511, 3}},
       {"263/0", "264/0", "265/0", "266/0", "511/3"}},
      {"under the bound nothing is held", {{263, 0}, {270, 3}}, {"263/0", "270/3"}},
  };
  rtc::ScopedFakeClock clock;
  rtc::AutoThread thread;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    HoldingWindow window;
    {
      // The link that goes with the controller drops its own messages with it.
      rtc::scoped_refptr<Conductor> conductor =
          new rtc::RefCountedObject<Conductor>(&window, new FakeServerConnection(&journal));
      for (const auto& [code, level] : c.reports) conductor->OnStatus(code, level);
      thread.ProcessMessages(0);
      EXPECT_EQ(std::min(c.reports.size(), kMaxWaitingStatusReports), window.queue.size())
          << "the bound on what waits";
      std::vector<std::string> shown;
      while (!window.queue.empty()) {
        auto queue = std::move(window.queue);
        window.queue.clear();
        for (auto& [id, data] : queue) {
          ASSERT_EQ(UI_MESSAGE_STATUS, id);
          const auto* report = reinterpret_cast<StatusReport*>(data);
          shown.push_back(std::to_string(report->code) + "/" + std::to_string(report->level));
          FreeUiMessageArgument(id, data);
        }
        thread.ProcessMessages(0);  // the controller hands over what it held back
      }
      EXPECT_EQ(c.shown, shown);
    }
  }
}

}  // namespace
}  // namespace fakes
