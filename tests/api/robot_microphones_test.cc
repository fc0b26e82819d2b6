// The simulated robot's microphones on a private sound server: the main microphone (the source
// named with "USB") and the two-channel array (named with "BRenmor", a pipe the test feeds in real
// time, as the array would stream: silence, then a talker at a known direction). Through the
// voice engine in the robot role the talker's direction reaches the robot's observer, in a first
// session and again in a second one.
//
// How soon is counted in the array's own time, the frames the localiser has analysed since the
// talker began, not on the wall clock: on a loaded machine the localiser may fall behind real
// time (and the ring in front of it drop blocks), which delays the report but must not lose it.
// The talker goes on until the report comes; the wall clock only bounds a hang.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "media/array/angle_collector.h"
#include "media/array/array_signal.h"
#include "platform/pulse_server.h"
#include "rtc/base/logging.h"
#include "support/sound_server_patience.h"
#include "tools/simrobot/audio.h"

namespace {

using namespace webrtc;
using Clock = std::chrono::steady_clock;

// The array's stream: 20 ms of both channels every 20 ms into the pipe, silence unless talking.
class ArrayFeeder {
 public:
  explicit ArrayFeeder(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~ArrayFeeder() {
    stop_ = true;
    thread_.join();
  }
  void Talk(const array_test::ArrayFrames* talker) {
    std::lock_guard<std::mutex> lock(mutex_);
    talker_ = talker;
    position_ = 0;
  }

 private:
  void Run() {
    std::vector<float> frame;
    auto next = Clock::now();
    while (!stop_) {
      frame.assign(2 * array_test::kFrame, 0.0f);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (talker_ && position_ + array_test::kFrame > talker_->a.size()) position_ = 0;  // again
        if (talker_ && position_ + array_test::kFrame <= talker_->a.size()) {
          for (int i = 0; i < array_test::kFrame; ++i, ++position_) {
            frame[2 * i] = static_cast<float>(talker_->b[position_]) / (8.0f * 32767.0f);  // first channel
            frame[2 * i + 1] = static_cast<float>(talker_->a[position_]) / (8.0f * 32767.0f);
          }
        }
      }
      const char* bytes = reinterpret_cast<const char*>(frame.data());
      size_t left = frame.size() * sizeof(float);
      while (left > 0 && !stop_) {
        // The pipe is non-blocking: a full one is waited on in short turns, so that stopping
        // never hangs on a reader that went away.
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = write(fd_, bytes, left);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return;
        bytes += n;
        left -= static_cast<size_t>(n);
      }
      // The array's clock; a stall (nobody reading the pipe) does not make it race to catch up.
      next += std::chrono::milliseconds(20);
      if (Clock::now() - next > std::chrono::milliseconds(100)) next = Clock::now();
      std::this_thread::sleep_until(next);
    }
  }

  const int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  const array_test::ArrayFrames* talker_ = nullptr;
  size_t position_ = 0;
  std::thread thread_;
};

class RobotMicrophonesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine's warnings and errors go to the test's output: a device that cannot start says
    // why there (the session's failure alone does not).
    rtc::LogMessage::LogToDebug(rtc::LS_WARNING);
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
    char dir[] = "/tmp/orvalen_array_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    const std::string fifo = dir_ + "/array.fifo";
    ASSERT_TRUE(server_.Pactl({"load-module", "module-pipe-source", "file=" + fifo,
                               "format=float32le", "rate=32000", "channels=2", "source_name=array",
                               "source_properties='device.description=\"Mic array (BRenmor)\"'"}));
    ASSERT_TRUE(server_.Pactl({"load-module", "module-null-source", "source_name=usbmic",
                               "description='Mic (USB Audio)'"}));
    // The array's capture reaches the user's server, as the robot's program does.
    setenv("PULSE_SERVER", server_.server().c_str(), 1);
    fd_ = open(fifo.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(fd_, 0);
    feeder_ = std::make_unique<ArrayFeeder>(fd_);
  }
  void TearDown() override {
    rtc::LogMessage::LogToDebug(previous_log_);
    feeder_.reset();
    if (fd_ >= 0) close(fd_);
    unsetenv("PULSE_SERVER");
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // One session: the robot listens while the talker speaks from `degrees`; the first angle
  // reported, -1 when none came within kMediaBoundFrames of analysed array time.
  static constexpr uint64_t kMediaBoundFrames = 5 * 50;  // 5 s of 20 ms frames; about 12 suffice
  int Session(double degrees) {
    array_test::AngleCollector controller;
    simrobot::RobotMicrophones mics([&](int angle) { controller.OnSoundAngle(angle); });
    if (!mics.Start()) {
      ADD_FAILURE() << "the robot's microphones did not start";
      return -1;
    }
    auto* device = static_cast<PulseAudioDevice*>(mics.engine()->voice()->device());
    if (!device->array_recorder() || !device->array_recorder()->array_recording()) {
      ADD_FAILURE() << "the robot's array is not recording";
      return -1;
    }
    // A sound server starved on a loaded machine can leave the array without samples for longer
    // than the half second after which the robot's program gives its capture up; that rule has
    // tests of its own, and here it would only end the session before anyone talks.
    device->array_recorder()->set_waits_for_testing(10000, 1000, 2000);
    const auto* apm = mics.engine()->voice()->base()->audio_processing();
    const auto talker = array_test::Talker(degrees, 1000);
    const uint64_t start = apm->analysed_frames();
    feeder_->Talk(&talker);
    const auto hang_guard = Clock::now() + std::chrono::minutes(3);
    uint64_t analysed = 0;
    while (!controller.WaitFor(1, std::chrono::seconds(1))) {
      analysed = apm->analysed_frames() - start;
      if (analysed > kMediaBoundFrames || device->array_recorder()->recording_error() ||
          Clock::now() > hang_guard) {
        break;
      }
    }
    feeder_->Talk(nullptr);
    const auto angles = controller.Angles();
    if (angles.empty()) {
      ADD_FAILURE() << "no direction after " << analysed * 20 << " ms of analysed array time"
                    << (device->array_recorder()->recording_error() ? "; the array thread ended on an error" : "");
      return -1;
    }
    return angles[0];
  }

  const rtc::LoggingSeverity previous_log_ = rtc::LogMessage::GetLogToDebug();
  testing_support::SoundServerPatience patience_;
  platform_test::PulseServer server_;
  std::string dir_;
  int fd_ = -1;
  std::unique_ptr<ArrayFeeder> feeder_;
};

TEST_F(RobotMicrophonesTest, TalkersDirectionReachesTheObserverInTwoSessions) {
  EXPECT_NEAR(Session(70.0), 70, 5);
  EXPECT_NEAR(Session(120.0), 120, 5);
}

}  // namespace
