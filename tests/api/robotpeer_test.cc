// The simulated robot's judge of our descriptions: our real answer passes, and each break of the
// dialect's rules is caught with its reason.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rtc/api/peerconnection.h"
#include "rtc/base/criticalsection.h"
#include "tools/simrobot/robotpeer.h"

namespace {

// Discards every report; it exists only so a RobotPeer can be constructed.
struct NullRobot : public simrobot::RobotPeerObserver {
  void OnLocalCandidate(const std::string&, const std::string&, int) override {}
  void OnDataChannelOpen() override {}
  void OnDataMessage(const std::string&) override {}
  void OnProtocolViolation(const std::string&) override {}
};

// Satisfies CreatePeerConnection's observer argument; every event is ignored.
struct NullOperator : public webrtc::PeerConnectionObserver {
  void OnAddStream(webrtc::MediaStreamInterface*) override {}
  void OnRemoveStream(webrtc::MediaStreamInterface*) override {}
  void OnDataChannel(webrtc::DataChannelInterface*) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface*) override {}
};

// The observer owns the description it receives, so the text is copied and the description
// deleted; on failure sdp stays empty, which SetUp's ASSERT_FALSE catches.
struct Creator : public webrtc::CreateSessionDescriptionObserver {
  rtc::Event done{true, false};
  std::string sdp;
  void OnSuccess(webrtc::SessionDescriptionInterface* d) override {
    d->ToString(&sdp);
    delete d;
    done.Set();
  }
  void OnFailure(const std::string&) override { done.Set(); }
};

// The result of applying the robot's offer is ignored; any failure shows only through the answer
// that follows.
struct Quiet : public webrtc::SetSessionDescriptionObserver {
  void OnSuccess() override {}
  void OnFailure(const std::string&) override {}
};

// First occurrence only; when `from` is absent, the string comes back unchanged, which the test's
// ASSERT_NE detects.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a `to` containing `from` is not rewritten
  // again: "a=ice-pwd:" to "a=ice-pwd:x" restarts past the new "x" and moves on to the next
  // section's line.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

class AnswerRulesTest : public ::testing::Test {
 protected:
  // The robot lives only in SetUp; just its offer is needed, and the answer made to it becomes the
  // text every case mutates.
  void SetUp() override {
    simrobot::RobotPeerConfig rc;
    rc.data_channel_label = "data_channel_7_12_5";
    rc.local_addresses = {"127.0.0.1"};
    simrobot::RobotPeer robot(rc, &robot_events_);
    auto factory = webrtc::CreatePeerConnectionFactory();
    auto pc = factory->CreatePeerConnection({}, nullptr, nullptr, nullptr, &op_);
    pc->SetRemoteDescription(new rtc::RefCountedObject<Quiet>(),
                             webrtc::CreateSessionDescription("offer", robot.CreateOffer()));
    rtc::scoped_refptr<Creator> creator(new rtc::RefCountedObject<Creator>());
    pc->CreateAnswer(creator, nullptr);
    ASSERT_TRUE(creator->done.Wait(5000));
    answer_ = creator->sdp;
    ASSERT_FALSE(answer_.empty());
  }

  // The m-line names and the label the answer must match; the label is the one given to the robot
  // in SetUp. The collected facts are discarded.
  bool Check(const std::string& sdp, std::string* why) {
    simrobot::AnswerFacts facts;
    return simrobot::CheckOperatorDescription(sdp, {"audio", "video", "data"}, "data_channel_7_12_5",
                                              &facts, why);
  }

  NullRobot robot_events_;
  NullOperator op_;
  std::string answer_;
};

TEST_F(AnswerRulesTest, OurAnswerPassesAndEachBrokenRuleIsCaught) {
  std::string why;
  ASSERT_TRUE(Check(answer_, &why)) << why << "\n" << answer_;

  struct Case {
    const char* name;
    std::string sdp;
    // Matched as a substring of the reason the check gives.
    const char* reason;  // a piece of the reason given
  } cases[] = {
      {"no CRLF at the end", answer_.substr(0, answer_.size() - 2), "CRLF"},
      {"an empty line", Replace(answer_, "\r\nm=video", "\r\n\r\nm=video"), "empty line"},
      {"google-ice", Replace(answer_, "a=mid:audio\r\n", "a=mid:audio\r\na=ice-options:google-ice\r\n"),
       "google-ice"},
      {"no crypto in a section", Replace(answer_, "a=crypto:", "a=x-crypto:"), "must have SDES"},
      {"a short ICE password", ReplaceAll(answer_, "a=ice-pwd:", "a=ice-pwd:x"), "16/24"},
      {"fmtp without the blank", Replace(answer_, "minptime=10; useinbandfec=1", "minptime=10;useinbandfec=1"),
       "fmtp"},
      {"video sendonly", Replace(answer_, "a=mid:video\r\na=recvonly", "a=mid:video\r\na=sendonly"),
       "sendonly"},
      {"another data label", ReplaceAll(answer_, "data_channel_7_12_5", "data_channel_7_12_6"),
       "label"},
      {"a fingerprint", Replace(answer_, "a=mid:audio\r\n", "a=mid:audio\r\na=fingerprint:sha-256 AA\r\n"),
       "DTLS"},
  };
  // Each case must actually alter the answer, else its replacement found nothing, and must fail
  // with a reason containing its fragment.
  for (const auto& c : cases) {
    ASSERT_NE(c.sdp, answer_) << c.name << ": the fixture did not change";
    EXPECT_FALSE(Check(c.sdp, &why)) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
  }
}

}  // namespace
