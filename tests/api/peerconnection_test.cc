// The operator's peer connection against the robot's end, in one process on loopback: the robot
// offers from its own templates, we answer through the API, candidates cross by hand (as the
// central server's relay would carry them), and the data channel opens both ways.
#include "rtc/api/peerconnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/base/criticalsection.h"
#include "rtc/media/mediastream.h"
#include "api/robot_session.h"

namespace {

using namespace api_test;

class PeerConnectionTest : public RobotSessionTest {};

TEST_F(PeerConnectionTest, RobotOfferToOpenDataChannelAndJsonBothWays) {
  // Our local streams are in the answer the robot checks.
  auto stream = factory_->CreateLocalMediaStream("mardolex_audio_stream");
  stream->AddTrack(factory_->CreateAudioTrack("mardolex_audio_track",
                                              factory_->CreateAudioSource(nullptr)).get());
  ASSERT_TRUE(pc_->AddStream(stream, nullptr));

  std::string answer = Answer("offer", robot_->CreateOffer());
  {
    std::lock_guard<std::mutex> lock(op_.mutex);
    // The robot's streams and its data channel appeared while the offer was applied.
    EXPECT_EQ(op_.added, (std::vector<std::string>{"mardolex_audio_stream", "mardolex_explore_video_stream",
                                                   "mardolex_video_stream"}));
    ASSERT_TRUE(op_.channel);
    EXPECT_EQ(op_.channel->label(), kLabel);
  }
  ASSERT_TRUE(robot_->ApplyOperatorDescription("answer", answer, nullptr));
  ASSERT_TRUE(Relay([&] {
    std::lock_guard<std::mutex> lock(robot_events_.mutex);
    return robot_events_.open && OperatorOpen();
  }));

  const std::string drive = "{\n   \"action\" : \"ahead\",\n   \"type\" : \"drive\"\n}\n";
  ASSERT_TRUE(op_.channel->Send(webrtc::DataBuffer(drive)));
  const std::string trace = "{\"type\":\"trace\",\"obstruction\":\"1\"}";
  ASSERT_TRUE(robot_->SendData(trace));
  ASSERT_TRUE(Relay([&] {
    std::lock_guard<std::mutex> l1(robot_events_.mutex);
    std::lock_guard<std::mutex> l2(op_.mutex);
    return !robot_events_.messages.empty() && !op_.messages.empty();
  }));
  EXPECT_EQ(robot_events_.messages[0], drive);
  EXPECT_EQ(op_.messages[0], trace);
  EXPECT_FALSE(op_.off_thread_call);
  EXPECT_TRUE(robot_events_.violations.empty());
  // Binary data is refused.
  EXPECT_FALSE(op_.channel->Send(webrtc::DataBuffer("\x01\x02", true)));
}

TEST_F(PeerConnectionTest, RobotReofferAddsTheHandCameraAndOurReofferKeepsTheSession) {
  std::string answer = Answer("offer", robot_->CreateOffer());
  ASSERT_TRUE(robot_->ApplyOperatorDescription("answer", answer, nullptr));
  ASSERT_TRUE(Relay([&] { return OperatorOpen(); }));

  robot_->set_hand_camera(true);
  std::string second = Answer("offer", robot_->CreateOffer());
  ASSERT_TRUE(robot_->ApplyOperatorDescription("answerdescription", second, nullptr));
  {
    std::lock_guard<std::mutex> lock(op_.mutex);
    EXPECT_EQ(op_.added.back(), "mardolex_hand_video_stream");
  }
  // Our own offer (a camera switch) is answered by the robot and applied as an answer.
  auto video = factory_->CreateLocalMediaStream("mardolex_video_stream");
  cricket::DeviceManagerFactory::SetSyntheticCameraCount(1);
  std::unique_ptr<cricket::DeviceManagerInterface> dm(cricket::DeviceManagerFactory::Create());
  std::vector<cricket::Device> devices;
  ASSERT_TRUE(dm->GetVideoCaptureDevices(&devices));
  ASSERT_FALSE(devices.empty());
  auto source = factory_->CreateVideoSource(dm->CreateVideoCapturer(devices.back()), nullptr);
  video->AddTrack(factory_->CreateVideoTrack("mardolex_main_video_track", source).get());
  ASSERT_TRUE(pc_->AddStream(video, nullptr));
  std::string offer_text;
  Renegotiate(&offer_text);
  EXPECT_NE(offer_text.find("msid:mardolex_video_stream mardolex_main_video_track"), std::string::npos);
  EXPECT_EQ(pc_->signaling_state(), webrtc::PeerConnectionInterface::kStable);
  // The session survived: data still flows.
  ASSERT_TRUE(robot_->SendData("{\"type\":\"ping\"}"));
  ASSERT_TRUE(Relay([&] {
    std::lock_guard<std::mutex> lock(op_.mutex);
    return !op_.messages.empty();
  }));
  cricket::DeviceManagerFactory::SetSyntheticCameraCount(0);
}

TEST_F(PeerConnectionTest, OutOfOrderOperationsFailThroughTheObserver) {
  // An answer without a remote offer, an offer without anything to renegotiate.
  for (bool offer : {false, true}) {
    rtc::scoped_refptr<CreateObserver> create(new rtc::RefCountedObject<CreateObserver>());
    create->signaling = op_.signaling;
    if (offer) {
      pc_->CreateOffer(create, nullptr);
    } else {
      pc_->CreateAnswer(create, nullptr);
    }
    ASSERT_TRUE(create->done.Wait(5000));
    EXPECT_FALSE(create->desc);
    EXPECT_FALSE(create->error.empty());
    EXPECT_TRUE(create->on_signaling);
  }
  // A candidate before any remote description cannot be applied.
  std::unique_ptr<webrtc::IceCandidateInterface> c(webrtc::CreateIceCandidate(
      "audio", 0, "candidate:1 1 udp 2122260223 127.0.0.1 40000 typ host generation 0"));
  ASSERT_TRUE(c);
  EXPECT_FALSE(pc_->AddIceCandidate(c.get()));
  // A description that asks for DTLS is refused.
  std::string offer = robot_->CreateOffer();
  offer.insert(offer.find("m=audio"), "a=fingerprint:sha-256 AA:BB\r\n");
  rtc::scoped_refptr<SetObserver> set(new rtc::RefCountedObject<SetObserver>());
  pc_->SetRemoteDescription(set, webrtc::CreateSessionDescription("offer", offer));
  ASSERT_TRUE(set->done.Wait(5000));
  EXPECT_FALSE(set->ok);
  EXPECT_EQ(webrtc::CreateSessionDescription("OFFER", offer), nullptr);
}

// The "VoiceActivityDetection" constraint decides whether the answer keeps the robot's comfort
// noise.
TEST_F(PeerConnectionTest, VoiceActivityDetectionConstraintDecidesComfortNoise) {
  const std::string offer = robot_->CreateOffer();
  for (const char* vad : std::initializer_list<const char*>{"true", "false", nullptr}) {
    SCOPED_TRACE(vad ? vad : "absent");
    webrtc::FakeConstraints constraints;
    if (vad) constraints.AddMandatory(webrtc::MediaConstraintsInterface::kVoiceActivityDetection, std::string(vad));
    constraints.AddMandatory(webrtc::MediaConstraintsInterface::kEnableRtpDataChannels, true);
    Operator observer;
    auto pc = factory_->CreatePeerConnection({}, &constraints, nullptr, nullptr, &observer);
    ASSERT_TRUE(pc);
    rtc::scoped_refptr<SetObserver> set(new rtc::RefCountedObject<SetObserver>());
    pc->SetRemoteDescription(set, webrtc::CreateSessionDescription("offer", offer));
    ASSERT_TRUE(set->done.Wait(5000));
    ASSERT_TRUE(set->ok) << set->error;
    rtc::scoped_refptr<CreateObserver> create(new rtc::RefCountedObject<CreateObserver>());
    pc->CreateAnswer(create, nullptr);
    ASSERT_TRUE(create->done.Wait(5000));
    ASSERT_TRUE(create->desc) << create->error;
    std::string text;
    create->desc->ToString(&text);
    const bool on = vad && std::string(vad) == "true";
    EXPECT_EQ(text.find("a=rtpmap:13 CN/8000\r\n") != std::string::npos, on) << text;
    if (observer.channel) observer.channel->UnregisterObserver();
    pc->Close();
  }
}

}  // namespace
