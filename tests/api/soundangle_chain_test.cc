// The way of a talker's direction from the robot's microphone array: blocks enter at the audio
// device buffer and reach the audio processing module's worker through the voice engine's base
// and transmit mixer; the angle climbs back through the voice engine, the media engine and the
// factory to the observer the factory's creator gave.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "media/array/array_signal.h"
#include "media/array/angle_collector.h"
#include "rtc/api/peerconnection.h"

namespace {

using namespace webrtc;

using Controller = array_test::AngleCollector;

// The factory's own chain: a report of its voice engine's processing module reaches the creator's
// observer, set only after the factory came up. This process is neither robot nor operator, so
// the module keeps no rings.
TEST(SoundAngleChain, FactoryForwardsAReportToItsCreatorsObserver) {
  SetPeerConnectionAudioServerForTesting("null");
  Controller controller;
  auto created = CreatePeerConnectionFactory(&controller);
  ASSERT_TRUE(created);
  auto* factory = static_cast<PeerConnectionFactory*>(created.get());
  EXPECT_EQ(factory->sound_angle_observer(), &controller);
  AudioProcessingImpl* apm = factory->voice_engine()->base()->audio_processing();
  ASSERT_TRUE(apm);
  EXPECT_FALSE(apm->has_rings());
  EXPECT_EQ(factory->voice_engine()->base()->LastError(), 0);
  EXPECT_EQ(apm->ReportSoundAngle(42), 0);
  EXPECT_EQ(controller.Angles(), std::vector<int>{42});
  // A new observer replaces the old one.
  Controller other;
  EXPECT_EQ(created->SetSoundAngleObserver(&other), 0);
  apm->ReportSoundAngle(7);
  EXPECT_EQ(other.Angles(), std::vector<int>{7});
  EXPECT_EQ(controller.Angles().size(), 1u);
  created = nullptr;
  SetPeerConnectionAudioServerForTesting("");
}

// A media engine of one role on a manual null device, with the factory's forwarder above it.
struct EngineOfRole {
  explicit EngineOfRole(AppRole role) {
    auto d = std::make_unique<NullAudioDevice>(false);
    array = d.get();
    factory.set_next(&controller);
    engine = std::make_unique<WebRtcMediaEngine>(std::move(d), &factory);
    EXPECT_TRUE(engine->Init(role));
    apm = engine->voice()->base()->audio_processing();
  }
  NullAudioDevice* array;
  Controller controller;
  SoundAngleForwarder factory;
  std::unique_ptr<WebRtcMediaEngine> engine;
  AudioProcessingImpl* apm;
};

// In the operator's role the array's blocks change nothing and no angle is ever reported.
TEST(SoundAngleChain, OperatorRoleKeepsNoRingsAndReportsNothing) {
  EngineOfRole e(kPilotRole);
  NullAudioDevice* array = e.array;
  AudioProcessingImpl* apm = e.apm;
  Controller& controller = e.controller;
  EXPECT_FALSE(apm->has_rings());
  std::vector<int16_t> a(320, 1000), b(320, -1000);
  for (int i = 0; i < 10; ++i) array->CaptureArrayBlocks(a.data(), b.data());
  EXPECT_FALSE(apm->started());
  EXPECT_TRUE(controller.Angles().empty());
}

// In the robot's role a talker at 70 degrees, heard by the array, comes out at the controller.
TEST(SoundAngleChain, RobotRoleTalkersDirectionReachesTheController) {
  EngineOfRole e(kRobotRole);
  NullAudioDevice* array = e.array;
  AudioProcessingImpl* apm = e.apm;
  Controller& controller = e.controller;
  ASSERT_TRUE(apm->has_rings());

  const auto talker = array_test::Talker(70.0, 400);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (size_t block = 0; block < talker.a.size() / 320; ++block) {
    if (controller.Heard()) break;
    // Never more than half the module's ring ahead of its worker, however slowly it runs.
    while (apm->unread_bytes() > kArrayRingBytes / 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    array->CaptureArrayBlocks(&talker.a[block * 320], &talker.b[block * 320]);
  }
  EXPECT_NEAR(controller.WaitForFirst(std::chrono::seconds(60)), 70, 3);
}

}  // namespace
