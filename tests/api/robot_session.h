// The operator's peer connection against the robot's end, in one process on loopback: the robot
// offers from its own templates, we answer through the API, and candidates cross by hand (as the
// central server's relay would carry them). Shared by the session tests of the API.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/api/peerconnection.h"
#include "rtc/base/criticalsection.h"
#include "support/hang_guard.h"
#include "support/pump.h"
#include "tools/simrobot/robotpeer.h"

namespace api_test {

using testing_support::PumpUntil;

// Given to the robot as its data channel's label in SetUp, before the robot is made.
constexpr char kLabel[] = "data_channel_7_12_34";

// Collects what the robot's end reports; read on the test thread under the lock.
struct RobotEvents : public simrobot::RobotPeerObserver {
  // Guards every field below; Relay copies the candidates out under it and releases it before
  // handing them to the operator's side, so no lock is held during that call.
  std::mutex mutex;
  std::vector<std::string> candidates;  // only the first m-line's copy, as the operator keeps
  std::vector<std::string> messages;
  std::vector<std::string> violations;
  bool open = false;
  // Candidates for any other m-line index are dropped and the mid argument is ignored; Relay later
  // applies each kept line to the operator as mid "audio", index 0.
  void OnLocalCandidate(const std::string& line, const std::string&, int index) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (index == 0) candidates.push_back(line);
  }
  // Only ever set to true; nothing here clears it, so it stays true for the rest of the fixture's
  // robot.
  void OnDataChannelOpen() override {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
  }
  void OnDataMessage(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(text);
  }
  // Reasons accumulate across the whole session, one per report, for a test to inspect afterwards.
  void OnProtocolViolation(const std::string& why) override {
    std::lock_guard<std::mutex> lock(mutex);
    violations.push_back(why);
  }
};

// The operator's observers, recording the thread of every call.
class Operator : public webrtc::PeerConnectionObserver,
                 public webrtc::DataChannelObserver {
 public:
  // Guards the lists, the channel and the states; Check runs before the lock is taken.
  std::mutex mutex;
  std::vector<std::string> candidates;
  std::vector<std::string> added, removed, messages;
  rtc::scoped_refptr<webrtc::DataChannelInterface> channel;
  std::vector<int> channel_states;
  // Latched: once any callback runs off the signaling thread it stays true.
  bool off_thread_call = false;
  // Set in SetUp from the factory's signaling thread; while it is null, Check records nothing.
  rtc::Thread* signaling = nullptr;

  void Check() {
    if (signaling && !signaling->IsCurrent()) off_thread_call = true;
  }
  void OnAddStream(webrtc::MediaStreamInterface* s) override {
    Check();
    std::lock_guard<std::mutex> lock(mutex);
    added.push_back(s->label());
  }
  void OnRemoveStream(webrtc::MediaStreamInterface* s) override {
    Check();
    std::lock_guard<std::mutex> lock(mutex);
    removed.push_back(s->label());
  }
  // Keeps the channel and registers this object on it, so OnStateChange and OnMessage below come
  // from that channel; TearDown unregisters before dropping it.
  void OnDataChannel(webrtc::DataChannelInterface* dc) override {
    Check();
    std::lock_guard<std::mutex> lock(mutex);
    channel = dc;
    dc->RegisterObserver(this);
  }
  // Every candidate is expected on the first m-line under mid "audio"; if its text cannot be
  // produced, the ASSERT ends the callback and the candidate is not recorded.
  void OnIceCandidate(const webrtc::IceCandidateInterface* c) override {
    Check();
    std::string text;
    ASSERT_TRUE(c->ToString(&text));
    EXPECT_EQ(c->sdp_mid(), "audio");
    EXPECT_EQ(c->sdp_mline_index(), 0);
    std::lock_guard<std::mutex> lock(mutex);
    candidates.push_back(text);
  }
  using webrtc::PeerConnectionObserver::OnStateChange;
  void OnStateChange() override {
    Check();
    std::lock_guard<std::mutex> lock(mutex);
    // -1 marks a state change seen while no channel is held.
    channel_states.push_back(channel ? channel->state() : -1);
  }
  void OnMessage(const webrtc::DataBuffer& b) override {
    Check();
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(b.data);
  }
};

// The event is manual-reset and starts unset; on_signaling stays false when no signaling thread
// was given.
struct CreateObserver : public webrtc::CreateSessionDescriptionObserver {
  rtc::Event done{true, false};
  std::unique_ptr<webrtc::SessionDescriptionInterface> desc;
  std::string error;
  rtc::Thread* signaling = nullptr;
  bool on_signaling = false;
  // Takes ownership of the description; Answer and Renegotiate release it again to
  // SetLocalDescription.
  void OnSuccess(webrtc::SessionDescriptionInterface* d) override {
    on_signaling = signaling && signaling->IsCurrent();
    desc.reset(d);
    done.Set();
  }
  void OnFailure(const std::string& e) override {
    on_signaling = signaling && signaling->IsCurrent();
    error = e;
    done.Set();
  }
};

// ok stays false on failure, and error then holds the reason.
struct SetObserver : public webrtc::SetSessionDescriptionObserver {
  rtc::Event done{true, false};
  std::string error;
  bool ok = false;
  void OnSuccess() override {
    ok = true;
    done.Set();
  }
  void OnFailure(const std::string& e) override {
    error = e;
    done.Set();
  }
};

class RobotSessionTest : public ::testing::Test {
 protected:
  // Local addresses are limited to loopback before the factory exists; op_.signaling is set before
  // the connection is made, so Check covers every observer call.
  void SetUp() override {
    webrtc::SetPeerConnectionLocalAddressesForTesting({"127.0.0.1"});
    factory_ = webrtc::CreatePeerConnectionFactory();
    auto* f = static_cast<webrtc::PeerConnectionFactory*>(factory_.get());
    op_.signaling = f->signaling_thread();
    webrtc::FakeConstraints constraints;
    constraints.AddMandatory(webrtc::MediaConstraintsInterface::kVoiceActivityDetection, true);
    constraints.AddMandatory(webrtc::MediaConstraintsInterface::kEnableRtpDataChannels, true);
    pc_ = factory_->CreatePeerConnection({}, &constraints, nullptr, nullptr, &op_);
    ASSERT_TRUE(pc_);
    simrobot::RobotPeerConfig rc;
    rc.data_channel_label = kLabel;
    rc.local_addresses = {"127.0.0.1"};
    rc.video_width = 320;  // small pictures: the tests share the machine
    rc.video_height = 240;
    // Runs before the robot is constructed, because the config is consumed by RobotPeer's
    // constructor.
    ConfigureRobot(&rc);
    robot_ = std::make_unique<simrobot::RobotPeer>(rc, &robot_events_);
  }
  // A fixture's own robot settings, before the robot is made.
  virtual void ConfigureRobot(simrobot::RobotPeerConfig*) {}

  // The channel's observer is unregistered before the channel is dropped, and the connection is
  // released before the factory that made it; the address override is cleared last so later tests
  // see the default.
  void TearDown() override {
    if (op_.channel) op_.channel->UnregisterObserver();
    op_.channel = nullptr;
    pc_ = nullptr;
    robot_.reset();
    factory_ = nullptr;
    webrtc::SetPeerConnectionLocalAddressesForTesting({});
  }

  // Applies a robot description to our side and returns our answer's text.
  std::string Answer(const std::string& type, const std::string& sdp) {
    // Set remote, create answer, set local, each waited on for up to 5 s; failures are only
    // EXPECTs, so the steps go on and an empty string is returned when no answer was created.
    rtc::scoped_refptr<SetObserver> set(new rtc::RefCountedObject<SetObserver>());
    pc_->SetRemoteDescription(set, webrtc::CreateSessionDescription(type, sdp));
    EXPECT_TRUE(set->done.Wait(5000));
    EXPECT_TRUE(set->ok) << set->error;
    rtc::scoped_refptr<CreateObserver> create(new rtc::RefCountedObject<CreateObserver>());
    create->signaling = op_.signaling;
    pc_->CreateAnswer(create, nullptr);
    EXPECT_TRUE(create->done.Wait(5000));
    EXPECT_TRUE(create->on_signaling);
    if (!create->desc) {
      ADD_FAILURE() << create->error;
      return "";
    }
    // The text is taken before release() hands the description's ownership to the connection.
    std::string text;
    create->desc->ToString(&text);
    rtc::scoped_refptr<SetObserver> local(new rtc::RefCountedObject<SetObserver>());
    pc_->SetLocalDescription(local, create->desc.release());
    EXPECT_TRUE(local->done.Wait(5000));
    EXPECT_TRUE(local->ok) << local->error;
    return text;
  }

  // Carries candidates both ways until the predicate holds (real time bounded).
  bool Relay(const std::function<bool()>& done,
             int timeout_ms = testing_support::HangGuardMs(15000)) {
    // Counts already forwarded each way; they persist across pump rounds, so each candidate
    // crosses once and later ones are picked up on the next round.
    size_t to_robot = 0, to_operator = 0;
    // Gives the test thread an rtc::Thread for PumpUntil to run on.
    rtc::AutoThread pump;
    return PumpUntil(&pump, [&] {
      std::vector<std::string> ours, theirs;
      {
        std::lock_guard<std::mutex> lock(op_.mutex);
        ours.assign(op_.candidates.begin() + to_robot, op_.candidates.end());
        to_robot = op_.candidates.size();
      }
      for (const auto& c : ours) robot_->AddOperatorCandidate(c);
      {
        std::lock_guard<std::mutex> lock(robot_events_.mutex);
        theirs.assign(robot_events_.candidates.begin() + to_operator, robot_events_.candidates.end());
        to_operator = robot_events_.candidates.size();
      }
      for (const auto& c : theirs) {
        // The robot's candidates are applied as mid "audio", index 0, matching the first-m-line
        // copies RobotEvents keeps.
        std::unique_ptr<webrtc::IceCandidateInterface> cand(webrtc::CreateIceCandidate("audio", 0, c));
        EXPECT_TRUE(cand);
        if (cand) {
          EXPECT_TRUE(pc_->AddIceCandidate(cand.get()));
        }
      }
      // Checked only after this round's candidates have been carried over.
      return done();
    }, timeout_ms);
  }

  // Our re-offer, the robot's answer to it, applied on both sides.
  void Renegotiate(std::string* offer_out) {
    // The ASSERTs return from this helper only; a caller has to check for a fatal failure itself.
    // offer_out is written only once our local description has been accepted.
    rtc::scoped_refptr<CreateObserver> create(new rtc::RefCountedObject<CreateObserver>());
    pc_->CreateOffer(create, nullptr);
    ASSERT_TRUE(create->done.Wait(5000));
    ASSERT_TRUE(create->desc) << create->error;
    std::string offer_text;
    create->desc->ToString(&offer_text);
    rtc::scoped_refptr<SetObserver> local(new rtc::RefCountedObject<SetObserver>());
    pc_->SetLocalDescription(local, create->desc.release());
    ASSERT_TRUE(local->done.Wait(5000));
    ASSERT_TRUE(local->ok) << local->error;
    *offer_out = offer_text;
    std::string reply;
    // The robot takes our re-offer as an "updatedescription" and replies with text applied here as
    // the answer.
    ASSERT_TRUE(robot_->ApplyOperatorDescription("updatedescription", offer_text, &reply));
    rtc::scoped_refptr<SetObserver> remote(new rtc::RefCountedObject<SetObserver>());
    pc_->SetRemoteDescription(remote, webrtc::CreateSessionDescription("answer", reply));
    ASSERT_TRUE(remote->done.Wait(5000));
    ASSERT_TRUE(remote->ok) << remote->error;
  }

  // Takes op_.mutex because OnDataChannel sets the channel from the signaling thread.
  bool OperatorOpen() {
    std::lock_guard<std::mutex> lock(op_.mutex);
    return op_.channel && op_.channel->state() == webrtc::DataChannelInterface::kOpen;
  }

  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory_;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc_;
  Operator op_;
  RobotEvents robot_events_;
  // Declared after robot_events_, so it is destroyed before the observer it reports to.
  std::unique_ptr<simrobot::RobotPeer> robot_;
};

}  // namespace api_test
