#include <gtest/gtest.h>

#include <memory>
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

}  // namespace
