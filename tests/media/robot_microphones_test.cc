// The robot's microphones on a private sound server: the main microphone (the source named with
// "USB") and the two-channel array (named with "BRenmor", a pipe the test feeds with a talker at a
// known direction). Through the voice engine the talker's direction reaches the observer above
// the media engine, in a first session and again in a second one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_ext/array_signal.h"
#include "audio_ext/angle_collector.h"
#include "platform/pulse_server.h"
#include "rtc/media/webrtcvoiceengine.h"

namespace {

using namespace webrtc;

using Controller = audio_ext_test::AngleCollector;

struct NoWire : VoiceTransport {
  bool SendRtp(std::vector<uint8_t>) override { return true; }
  bool SendRtcp(std::vector<uint8_t>) override { return true; }
};

class RobotMicrophonesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
    char dir[] = "/tmp/orvalen_array_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    fifo_ = dir_ + "/array.fifo";
    ASSERT_TRUE(server_.Pactl({"load-module", "module-pipe-source", "file=" + fifo_,
                               "format=float32le", "rate=32000", "channels=2", "source_name=array",
                               "source_properties='device.description=\"Mic array (BRenmor)\"'"}));
    ASSERT_TRUE(server_.Pactl({"load-module", "module-null-source", "source_name=usbmic",
                               "description='Mic (USB Audio)'"}));
    // The array's capture reaches the user's server, as the robot's program does.
    setenv("PULSE_SERVER", server_.server().c_str(), 1);
    fd_ = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    unsetenv("PULSE_SERVER");
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // One session: the robot's engine records from its microphones while the talker speaks from
  // `degrees`; the first reported angle.
  int Session(double degrees) {
    SoundAngleForwarder factory;
    Controller controller;
    factory.set_next(&controller);
    auto device = std::make_unique<PulseAudioDevice>(std::string(), kRobotRole);
    PulseAudioDevice* mics = device.get();
    WebRtcMediaEngine engine(std::move(device), &factory);
    EXPECT_TRUE(engine.Init(kRobotRole));
    NoWire wire;
    VoiceSendStream::Config config;
    config.ssrc = 5;
    EXPECT_TRUE(engine.voice()->SetSendStream(config, &wire));
    if (!mics->Recording() || !mics->array_recorder() || !mics->array_recorder()->array_recording()) {
      ADD_FAILURE() << "the robot's microphones did not start";
      return -1;
    }
    AudioProcessingImpl* apm = engine.voice()->base()->audio_processing();
    const auto talker = audio_ext_test::Talker(degrees, 600);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<float> packet;
    for (size_t block = 0; block < talker.a.size() / 320 && !controller.Heard(); ++block) {
      // Never more than a quarter of the module's ring ahead of its worker.
      while (apm->unread_bytes() > kArrayRingBytes / 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      packet.clear();
      for (size_t i = block * 320; i < (block + 1) * 320; ++i) {
        packet.push_back(static_cast<float>(talker.b[i]) / (8.0f * 32767.0f));  // first channel
        packet.push_back(static_cast<float>(talker.a[i]) / (8.0f * 32767.0f));
      }
      const char* bytes = reinterpret_cast<const char*>(packet.data());
      size_t left = packet.size() * sizeof(float);
      while (left > 0) {
        ssize_t n = write(fd_, bytes, left);
        if (n <= 0) return -1;
        bytes += n;
        left -= static_cast<size_t>(n);
      }
    }
    int angle = controller.WaitForFirst(std::chrono::seconds(60));
    engine.voice()->RemoveSendStream();
    return angle;
  }

  platform_test::PulseServer server_;
  std::string dir_, fifo_;
  int fd_ = -1;
};

TEST_F(RobotMicrophonesTest, TalkersDirectionReachesTheObserverInTwoSessions) {
  EXPECT_NEAR(Session(70.0), 70, 5);
  EXPECT_NEAR(Session(120.0), 120, 5);
}

}  // namespace
