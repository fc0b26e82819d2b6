// The robot's whole audio extension path: a talker heard by the array's client, converted and
// split by the array thread, delivered by the device buffer, analysed by the audio processing
// module's worker, and reported through the forwarders to the observer that created the factory.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "media/array/angle_collector.h"
#include "media/array/array_signal.h"
#include "media/array/fakes.h"
#include "rtc/media/array/arrayaudioprocessing.h"
#include "rtc/media/array/arraycapture.h"
#include "rtc/media/array/soundangleforwarder.h"

namespace webrtc {
namespace {

using array_test::FakeArrayClient;
using array_test::FakeClientState;

// The voice engine's base in the device buffer's transport seat: blocks go on to the module.
struct VoiceEngineSeat : ArrayTransport {
  explicit VoiceEngineSeat(ArrayAudioProcessing* apm) : apm(apm) {}
  int ProcessArrayStream(const int16_t* a, const int16_t* b) override {
    return apm->ProcessArrayStream(a, b);
  }
  ArrayAudioProcessing* apm;
};

TEST(RobotAudioChainTest, ATalkersDirectionReachesTheFactorysObserver) {
  array_test::AngleCollector controller;
  SoundAngleForwarder factory;
  SoundAngleForwarder media_engine(&factory);
  SoundAngleForwarder voice_engine(&media_engine);
  ArrayAudioProcessing apm(kRobotRole);
  apm.SetSoundAngleObserver(&voice_engine);
  factory.set_next(&controller);

  // 8 s of a talker at 70 degrees, in 10 ms packets of interleaved floats: the array's first
  // channel is channel B of the analysis, its second channel A. Made before the capture starts,
  // since a capture that waits too long for its first samples ends with an error, and making the
  // signal is slow in the sanitizer builds.
  const auto talker = array_test::Talker(70.0, 400);

  VoiceEngineSeat seat(&apm);
  ArrayDeviceBuffer buffer;
  buffer.RegisterArrayTransport(&seat);
  ArrayRecorder recorder(kRobotRole, &buffer);
  const std::vector<CaptureEndpoint> endpoints = {{"0", "Mic (USB Audio)"}, {"1", "Mic array (BRenmor)"}};
  recorder.InitMicrophone(endpoints, SelectCaptureEndpoints(kRobotRole, endpoints, -1, 0));
  auto state = std::make_shared<FakeClientState>();
  ASSERT_EQ(recorder.InitRecording([&](const CaptureEndpoint& endpoint) {
    EXPECT_EQ(endpoint.id, "1");
    return std::make_unique<FakeArrayClient>(state);
  }), 0);
  ASSERT_EQ(recorder.StartRecording(), 0);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (size_t block = 0; block < talker.a.size() / 320; ++block) {
    {
      std::lock_guard<std::mutex> lock(controller.mutex);
      if (!controller.angles.empty()) break;
    }
    // Never more than half the module's ring ahead of its worker, and never more than one packet
    // ahead of the capture thread: however slowly the threads run (sanitizers), nothing is dropped.
    auto backlog = [&] {
      std::lock_guard<std::mutex> lock(state->mutex);
      return state->packets.size();
    };
    while ((apm.unread_bytes() > kArrayRingBytes / 2 || backlog() > 1) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    std::vector<float> packet;
    for (size_t i = block * 320; i < (block + 1) * 320; ++i) {
      packet.push_back(static_cast<float>(talker.b[i]) / (8.0f * 32767.0f));
      packet.push_back(static_cast<float>(talker.a[i]) / (8.0f * 32767.0f));
    }
    state->Push(std::move(packet));
  }
  ASSERT_TRUE(controller.WaitFor(1, std::chrono::seconds(30)));
  EXPECT_NEAR(controller.Angles()[0], 70, 3);
  EXPECT_EQ(recorder.StopRecording(), 0);
}

}  // namespace
}  // namespace webrtc
