#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/media/pulse_audio_system.h"
#include "platform/pulse_server.h"
#include "src/ui_assets/audioctrl.h"
#include "support/hang_guard.h"

namespace {

using platform::AudioFlow;
using platform::PulseAudioSystem;
using testing_support::HangGuardMs;

// The private server answers in these tests: the time it is given only guards against a hang
// (a loaded sanitizer round took longer than the program's 3 s).
constexpr int kAnswerMs = HangGuardMs(3000);

class PulseAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
  }
  platform_test::PulseServer server_;
};

TEST_F(PulseAudioTest, DefaultDevicesCarryVolumeAndMute) {
  PulseAudioSystem system(server_.server(), kAnswerMs);
  ASSERT_TRUE(system.IsAvailable());
  for (AudioFlow flow : {AudioFlow::kRender, AudioFlow::kCapture}) {
    SCOPED_TRACE(flow == AudioFlow::kRender ? "speaker" : "microphone");
    auto device = system.GetDefaultDevice(flow);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->ActivateTopology());
    platform::AudioPathControls controls;
    EXPECT_TRUE(device->FindPathControls(&controls));
    EXPECT_EQ(controls.auto_gain, nullptr);
    auto volume = device->ActivateEndpointVolume();
    ASSERT_NE(volume, nullptr);

    for (float level : {0.0f, 0.33f, 1.0f, 0.5f}) {
      ASSERT_TRUE(volume->SetMasterVolumeLevelScalar(level));
      float read = -1.0f;
      ASSERT_TRUE(volume->GetMasterVolumeLevelScalar(&read));
      EXPECT_NEAR(read, level, 0.0001f);
    }
    for (bool muted : {true, false}) {
      ASSERT_TRUE(volume->SetMute(muted));
      bool read = !muted;
      ASSERT_TRUE(volume->GetMute(&read));
      EXPECT_EQ(read, muted);
    }
  }
}

TEST_F(PulseAudioTest, AudioControlStartsBothDevicesAt75PercentUnmuted) {
  {
    // Whatever the devices were at before.
    PulseAudioSystem other(server_.server(), kAnswerMs);
    for (AudioFlow flow : {AudioFlow::kRender, AudioFlow::kCapture}) {
      auto device = other.GetDefaultDevice(flow);
      ASSERT_NE(device, nullptr);
      auto volume = device->ActivateEndpointVolume();
      ASSERT_NE(volume, nullptr);
      ASSERT_TRUE(volume->SetMasterVolumeLevelScalar(0.2f));
      ASSERT_TRUE(volume->SetMute(true));
    }
  }
  AudioCtrl audio(std::make_unique<PulseAudioSystem>(server_.server(), kAnswerMs));
  EXPECT_TRUE(audio.IsReady());
  for (int selector : {0, 1}) {
    EXPECT_EQ(audio.GetVolume(selector), 75);
    EXPECT_EQ(audio.GetMute(selector), 0);
  }
  EXPECT_EQ(audio.SetVolume(1, 33), 1);
  EXPECT_EQ(audio.GetVolume(1), 33);
  EXPECT_EQ(audio.GetVolume(0), 75);
  EXPECT_EQ(audio.SetMute(2, 1), 1);
  EXPECT_EQ(audio.GetMute(0), 1);
  EXPECT_EQ(audio.GetMute(1), 1);
  EXPECT_EQ(audio.SetVolume(0, 150), 1);
  EXPECT_EQ(audio.GetVolume(0), 100);
}

// Desktop mixers may raise a device above its normal full level; the program still counts in
// percent up to 100, and its volume bar has no picture beyond that.
TEST_F(PulseAudioTest, LevelAboveFullReadsAsFull) {
  ASSERT_TRUE(server_.Pactl({"set-sink-volume", "speaker", "150%"}));
  PulseAudioSystem system(server_.server(), kAnswerMs);
  auto device = system.GetDefaultDevice(AudioFlow::kRender);
  ASSERT_NE(device, nullptr);
  auto volume = device->ActivateEndpointVolume();
  ASSERT_NE(volume, nullptr);
  float level = 0;
  ASSERT_TRUE(volume->GetMasterVolumeLevelScalar(&level));
  EXPECT_EQ(level, 1.0f);
}

TEST(PulseAudioAbsentTest, NoServerMeansNoControlAndNoWait) {
  PulseAudioSystem system("unix:/nonexistent/orvalen/native");
  EXPECT_FALSE(system.IsAvailable());
  EXPECT_EQ(system.GetDefaultDevice(AudioFlow::kRender), nullptr);

  AudioCtrl audio(std::make_unique<PulseAudioSystem>("unix:/nonexistent/orvalen/native"));
  EXPECT_FALSE(audio.IsAvailable());
  EXPECT_FALSE(audio.IsReady());
  EXPECT_EQ(audio.SetVolume(0, 50), 0);
  EXPECT_EQ(audio.GetVolume(0), 0);
  EXPECT_EQ(audio.GetMute(1), 0);
}

TEST_F(PulseAudioTest, DevicesOutliveAServerThatGoesAwayWithoutHanging) {
  auto system = std::make_unique<PulseAudioSystem>(server_.server());
  auto device = system->GetDefaultDevice(AudioFlow::kRender);
  ASSERT_NE(device, nullptr);
  auto volume = device->ActivateEndpointVolume();
  ASSERT_NE(volume, nullptr);
  system.reset();  // the devices keep the connection they came from
  float level = 0;
  EXPECT_TRUE(volume->GetMasterVolumeLevelScalar(&level));
}

// The server is killed and a new one started on the same socket: the loss is told as it happens,
// a call on the broken connection fails as one to a server that went away (not as a silent one),
// and a new connection reaches the new server, whose loss is told in turn.
TEST_F(PulseAudioTest, AServerStartedAgainIsReachedByANewConnection) {
  using platform::AudioServerState;
  PulseAudioSystem system(server_.server(), kAnswerMs);
  std::mutex mutex;
  std::condition_variable wake;
  int lost = 0;
  system.SetConnectionLost([&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++lost;
    }
    wake.notify_all();
  });
  auto told = [&](int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return wake.wait_for(lock, std::chrono::milliseconds(HangGuardMs(5000)),
                         [&] { return lost >= count; });
  };
  auto device = system.GetDefaultDevice(AudioFlow::kCapture);
  ASSERT_NE(device, nullptr);
  auto volume = device->ActivateEndpointVolume();
  ASSERT_NE(volume, nullptr);
  ASSERT_TRUE(volume->SetMute(true));
  EXPECT_EQ(system.LastState(), AudioServerState::kAnswering);

  std::string why;
  ASSERT_TRUE(server_.Restart(&why)) << why;
  ASSERT_TRUE(told(1));
  bool muted = false;
  EXPECT_FALSE(volume->GetMute(&muted));
  EXPECT_EQ(system.LastState(), AudioServerState::kGone);

  ASSERT_TRUE(system.Reconnect());
  auto again = system.GetDefaultDevice(AudioFlow::kCapture);
  ASSERT_NE(again, nullptr);
  auto fresh = again->ActivateEndpointVolume();
  ASSERT_NE(fresh, nullptr);
  ASSERT_TRUE(fresh->GetMute(&muted));
  EXPECT_FALSE(muted);  // the new server's own state
  EXPECT_EQ(system.LastState(), AudioServerState::kAnswering);
  EXPECT_FALSE(volume->GetMute(&muted));  // the old device stays with the broken connection

  ASSERT_TRUE(server_.Restart(&why)) << why;
  EXPECT_TRUE(told(2));
  system.SetConnectionLost(nullptr);
}

}  // namespace
