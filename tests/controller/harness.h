// A controller on the test's own thread with a driven clock, a stand-in server link, window and
// peer connection, and the steps of a session (sign in, call, offer, channel).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "rtc/base/thread.h"
#include "rtc/base/timeutils.h"
#include "tests/controller/fakes.h"

namespace fakes {

constexpr int kZone = 7;
constexpr int kUser = 3;
constexpr int kRobot = 9;

inline std::string OfferJson(const std::string& type = "offer") {
  Json::Value offer(Json::objectValue);
  offer["sdp"] =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
      "m=application 1 RTP/SAVPF 101\r\nc=IN IP4 0.0.0.0\r\na=mid:data\r\n";
  offer["type"] = type;
  return rtc::JsonValueToString(offer);
}

class ConductorHarness : public ::testing::Test {
 public:
  ConductorHarness() {
    // No camera of the machine takes part; the synthetic ones are the test's.
    cricket::DeviceManagerFactory::SetSysfsRootForTesting("/nonexistent-orvalen-video4linux");
    cricket::DeviceManagerFactory::SetSyntheticCameraCount(1);
    link = new FakeServerConnection(&journal);
    conductor = new rtc::RefCountedObject<Conductor>(&window, link);
    conductor->set_factory_creator_for_testing([this](webrtc::SoundAngleObserver*) {
      auto* made = new Counted<rtc::RefCountedObject<FakeFactory>>(&journal, &journal);
      made->fail_peer_connection = fail_peer_connection;
      factory = made;
      return rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>(made);
    });
  }
  ~ConductorHarness() override {
    channel = nullptr;
    conductor = nullptr;
    cricket::DeviceManagerFactory::SetSyntheticCameraCount(0);
  }

  // Runs what is due now.
  void Process() { thread.ProcessMessages(0); }
  void Advance(int ms) {
    clock.AdvanceTimeMillis(ms);
    Process();
  }
  // One watchdog period at a time, so that each tick re-posts the next one.
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) Advance(1000);
  }

  void SignIn() {
    conductor->on_signedin(kZone, kUser);
    Process();
  }
  // Signed in, called, the robot's offer applied; the journal starts empty afterwards.
  void StartSession() {
    conductor->Init({"anydevice", ""}, nullptr, &zones);
    Process();
    SignIn();
    link->AddRobot(kRobot);
    ASSERT_TRUE(conductor->CallRobot(kRobot));
    conductor->OnPilotMessage(kRobot, OfferJson());
    Process();
    ASSERT_TRUE(conductor->has_peer_connection());
    journal.Clear();
  }
  // The robot's channel under `label` (default: the session's own), as the library hands it over.
  void OfferChannel(const std::string& label = "") {
    channel = new Counted<rtc::RefCountedObject<FakeDataChannel>>(
        &journal, label.empty() ? Conductor::DataChannelLabel(kZone, kUser, kRobot) : label);
    static_cast<webrtc::PeerConnectionObserver*>(conductor.get())->OnDataChannel(channel.get());
    Process();
  }
  void OpenChannel() {
    OfferChannel();
    channel->SetState(webrtc::DataChannelInterface::kOpen);
    Process();
    journal.Clear();
  }
  // The window messages in order, without the status reports.
  std::vector<std::string> Screens() {
    std::vector<std::string> out;
    for (const auto& l : journal.With("ui:")) {
      if (l.compare(0, 5, "ui:41") != 0) out.push_back(l);
    }
    return out;
  }

  rtc::ScopedFakeClock clock;
  rtc::AutoThread thread;
  Journal journal;
  FakeWindow window{&journal};
  FakeServerConnection* link = nullptr;  // owned by the controller
  FakeFactory* factory = nullptr;        // held by the controller during a session
  bool fail_peer_connection = false;
  std::vector<ZoneEntry> zones = {{"", "127.0.0.1", 7205}};
  rtc::scoped_refptr<FakeDataChannel> channel;
  rtc::scoped_refptr<Conductor> conductor;
};

}  // namespace fakes
