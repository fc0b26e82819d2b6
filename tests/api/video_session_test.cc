// The video path between the operator's peer connection and the simulated robot on loopback:
// each of the robot's cameras reaches the renderers of its track, ours reaches the robot, cameras
// come and go with the robot's offers, and seeded loss is repaired.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/robot_session.h"
#include "rtc/media/mediastream.h"
#include "rtc/media/videocapturer.h"
#include "tools/simrobot/robotpeer.h"
#include "tools/simrobot/robotvideo.h"

namespace {

using namespace api_test;

class VideoSessionTest : public RobotSessionTest {
 protected:
  // Our camera, drawing one of the robot's patterns so the robot can tell which camera it sees.
  rtc::scoped_refptr<webrtc::MediaStreamInterface> OurCamera(int pattern) {
    auto video = factory_->CreateLocalMediaStream("mardolex_video_stream");
    auto source = factory_->CreateVideoSource(simrobot::CreateCameraCapturer(pattern, 320, 240, 15), nullptr);
    video->AddTrack(factory_->CreateVideoTrack("mardolex_main_video_track", source).get());
    return video;
  }
};

// The SSRC our camera is declared under in a description.
std::string OurVideoSsrc(const std::string& sdp) {
  const size_t at = sdp.find(" msid:mardolex_video_stream mardolex_main_video_track");
  if (at == std::string::npos) return "";
  const size_t start = sdp.rfind("a=ssrc:", at);
  return start == std::string::npos ? "" : sdp.substr(start + 7, at - start - 7);
}

TEST_F(VideoSessionTest, ACameraSwitchReachesTheRobotUnderTheSameSsrc) {
  auto first = OurCamera(simrobot::kExploreCamera);
  ASSERT_TRUE(pc_->AddStream(first, nullptr));
  std::string answer = Answer("offer", robot_->CreateOffer());
  ASSERT_TRUE(robot_->ApplyOperatorDescription("answer", answer, nullptr));
  ASSERT_TRUE(Relay([&] { return robot_->video()->operator_pattern() == simrobot::kExploreCamera; }));
  const std::string ssrc = OurVideoSsrc(answer);
  ASSERT_FALSE(ssrc.empty());
  // The controller removes the stream and adds the next camera's under the same labels.
  pc_->RemoveStream(first);
  auto second = OurCamera(simrobot::kHandCamera);
  ASSERT_TRUE(pc_->AddStream(second, nullptr));
  std::string offer;
  Renegotiate(&offer);
  // The stream goes on from the new camera (same SSRC, sequence continuing, from a keyframe).
  EXPECT_EQ(OurVideoSsrc(offer), ssrc);
  const int before = robot_->video()->operator_frames();
  ASSERT_TRUE(Relay([&] {
    return robot_->video()->operator_pattern() == simrobot::kHandCamera &&
           robot_->video()->operator_frames() >= before + 5;
  }));
  EXPECT_TRUE(robot_events_.violations.empty());
}

// Reads the camera and frame number the robot drew into each picture a remote track renders.
class PatternRenderer : public webrtc::VideoRendererInterface {
 public:
  void SetSize(int, int) override {}
  void RenderFrame(const cricket::VideoFrame* f) override {
    int camera = -1, n = -1;
    const bool ok = simrobot::ReadCameraPattern(*f, &camera, &n);
    std::lock_guard<std::mutex> lock(mutex_);
    ++frames_;
    if (!ok) return;
    cameras_.insert(camera);
    newest_ = std::max(newest_, n);
    if (clock_ && n > watch_after_ && !fresh_at_) fresh_at_ = clock_();
  }
  // Reads `clock` when the first picture numbered above `n` is rendered.
  void WatchFor(int n, std::function<uint64_t()> clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    watch_after_ = n;
    clock_ = std::move(clock);
    fresh_at_.reset();
  }
  std::optional<uint64_t> fresh_at() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fresh_at_;
  }
  int frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  int newest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return newest_;
  }
  std::set<int> cameras() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cameras_;
  }

 private:
  std::mutex mutex_;
  int frames_ = 0;
  int newest_ = -1;
  std::set<int> cameras_;
  int watch_after_ = 0;
  std::function<uint64_t()> clock_;
  std::optional<uint64_t> fresh_at_;
};

TEST_F(VideoSessionTest, ACameraTheRobotAddsLaterIsReceivedAndOneItDropsStops) {
  std::string answer = Answer("offer", robot_->CreateOffer());
  ASSERT_TRUE(robot_->ApplyOperatorDescription("answer", answer, nullptr));
  ASSERT_TRUE(Relay([&] { return OperatorOpen(); }));
  // The hand camera arrives with the robot's next offer.
  robot_->set_hand_camera(true);
  ASSERT_TRUE(robot_->ApplyOperatorDescription("answer", Answer("offer", robot_->CreateOffer()), nullptr));
  auto hand_stream = pc_->remote_streams()->find("mardolex_hand_video_stream");
  ASSERT_TRUE(hand_stream);
  auto hand = hand_stream->FindVideoTrack("mardolex_hand_video_track");
  ASSERT_TRUE(hand);
  PatternRenderer renderer;
  hand->AddRenderer(&renderer);
  ASSERT_TRUE(Relay([&] { return renderer.frames() >= 3; }));
  EXPECT_EQ(renderer.cameras(), std::set<int>{simrobot::kHandCamera});
  // And leaves with the one after: its track ends and nothing more is rendered.
  robot_->set_hand_camera(false);
  ASSERT_TRUE(robot_->ApplyOperatorDescription("answer", Answer("offer", robot_->CreateOffer()), nullptr));
  EXPECT_EQ(hand->state(), webrtc::MediaStreamTrackInterface::kEnded);
  const int after = renderer.frames();
  // The explore camera keeps going meanwhile; the hand's renderer hears nothing more.
  auto explore = pc_->remote_streams()->find("mardolex_explore_video_stream")->FindVideoTrack(
      "mardolex_explore_video_track");
  PatternRenderer explore_renderer;
  explore->AddRenderer(&explore_renderer);
  ASSERT_TRUE(Relay([&] { return explore_renderer.frames() >= 5; }));
  EXPECT_EQ(renderer.frames(), after);
  explore->RemoveRenderer(&explore_renderer);
  hand->RemoveRenderer(&renderer);
}

class VideoLoopbackTest : public RobotSessionTest {
 protected:
  void ConfigureRobot(simrobot::RobotPeerConfig* rc) override {
    rc->hand_camera = true;
    fps_ = rc->video_fps;
  }

  // Our camera (a synthetic one, as without hardware) in the stream the program adds.
  void AddOurCamera() {
    cricket::DeviceManagerFactory::SetSyntheticCameraCount(1);
    std::unique_ptr<cricket::DeviceManagerInterface> dm(cricket::DeviceManagerFactory::Create());
    std::vector<cricket::Device> devices;
    ASSERT_TRUE(dm->GetVideoCaptureDevices(&devices));
    ASSERT_FALSE(devices.empty());
    auto video = factory_->CreateLocalMediaStream("mardolex_video_stream");
    auto source = factory_->CreateVideoSource(dm->CreateVideoCapturer(devices.back()), nullptr);
    video->AddTrack(factory_->CreateVideoTrack("mardolex_main_video_track", source).get());
    ASSERT_TRUE(pc_->AddStream(video, nullptr));
    cricket::DeviceManagerFactory::SetSyntheticCameraCount(0);
  }

  // Puts one renderer on each of the robot's three camera tracks.
  void AttachRenderers() {
    auto streams = pc_->remote_streams();
    const std::pair<const char*, const char*> tracks[] = {
        {"mardolex_video_stream", "mardolex_main_video_track"},
        {"mardolex_explore_video_stream", "mardolex_explore_video_track"},
        {"mardolex_hand_video_stream", "mardolex_hand_video_track"},
    };
    for (int i = 0; i < 3; ++i) {
      webrtc::MediaStreamInterface* s = streams->find(tracks[i].first);
      ASSERT_TRUE(s) << tracks[i].first;
      tracks_[i] = s->FindVideoTrack(tracks[i].second);
      ASSERT_TRUE(tracks_[i]) << tracks[i].second;
      tracks_[i]->AddRenderer(&renderers_[i]);
    }
  }

  void TearDown() override {
    for (int i = 0; i < 3; ++i) {
      if (tracks_[i]) tracks_[i]->RemoveRenderer(&renderers_[i]);
      tracks_[i] = nullptr;
    }
    RobotSessionTest::TearDown();
  }

  bool EveryCameraPast(const int (&n)[3]) {
    for (int i = 0; i < 3; ++i) {
      if (renderers_[i].newest() <= n[i]) return false;
    }
    return true;
  }

  rtc::scoped_refptr<webrtc::VideoTrackInterface> tracks_[3];
  PatternRenderer renderers_[3];
  int fps_ = 0;
};

TEST_F(VideoLoopbackTest, EveryCameraReachesItsRendererOursReachesTheRobotAndLossIsRepaired) {
  AddOurCamera();
  std::string answer = Answer("offer", robot_->CreateOffer());
  ASSERT_TRUE(robot_->ApplyOperatorDescription("answer", answer, nullptr));
  AttachRenderers();
  const int none[3] = {5, 5, 5};
  ASSERT_TRUE(Relay([&] { return EveryCameraPast(none) && robot_->video()->operator_frames() >= 5; }))
      << "frames: " << renderers_[0].frames() << " " << renderers_[1].frames() << " "
      << renderers_[2].frames() << ", ours at the robot " << robot_->video()->operator_frames();
  // Each renderer shows its own camera, nothing else.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(renderers_[i].cameras(), (std::set<int>{i})) << i;

  // Ten per cent of the media lost both ways: every camera keeps moving.
  robot_->SetMediaLoss(10, 20261214);
  int before[3];
  for (int i = 0; i < 3; ++i) before[i] = renderers_[i].newest() + 30;  // two seconds of frames
  const int ours_before = robot_->video()->operator_frames();
  ASSERT_TRUE(Relay([&] { return EveryCameraPast(before) && robot_->video()->operator_frames() >= ours_before + 15; }))
      << "stalled under loss at " << renderers_[0].newest() << " " << renderers_[1].newest() << " "
      << renderers_[2].newest();

  // Once the loss stops, every stream shows fresh frames within a second of the robot's time. Its
  // cameras are paced, so the frames each has encoded since the stop measure that second however
  // slowly a loaded machine runs both ends; a wall clock would not.
  robot_->SetMediaLoss(0, 0);
  uint64_t encoded_at_stop[3];
  for (int i = 0; i < 3; ++i) {
    encoded_at_stop[i] = robot_->video()->camera_stats(i).frames_encoded;
    renderers_[i].WatchFor(renderers_[i].newest() + 2,
                           [this, i] { return robot_->video()->camera_stats(i).frames_encoded; });
  }
  ASSERT_TRUE(Relay([&] {
    return renderers_[0].fresh_at() && renderers_[1].fresh_at() && renderers_[2].fresh_at();
  }, 20000)) << "no fresh frames after the loss";
  for (int i = 0; i < 3; ++i) {
    EXPECT_LE(*renderers_[i].fresh_at() - encoded_at_stop[i], static_cast<uint64_t>(fps_))
        << "camera " << i << ": fresh frames only after this many of its frames";
  }
  // Which packets the draw hits depends on how the streams interleave; a quiet camera may lose
  // none of its few packets, but the three together lose (and repair) some.
  uint64_t resent = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(robot_->video()->camera_stats(i).keyframes, 1u);
    resent += robot_->video()->camera_stats(i).packets_resent;
  }
  EXPECT_GT(resent, 0u) << "nothing was repaired";
  EXPECT_TRUE(robot_events_.violations.empty());
}

}  // namespace
