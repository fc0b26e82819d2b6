#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "media/tone.h"
#include "platform/pulse_server.h"
#include "rtc/media/audio_device.h"

namespace {

using namespace webrtc;
using namespace std::chrono_literals;

// Keeps what is captured, plays a tone, and counts device errors.
class Recorder : public AudioTransport {
 public:
  explicit Recorder(double play_hz) : tone_(play_hz, 8000) {}
  int32_t RecordedDataIsAvailable(const void* samples, uint32_t n, uint8_t, uint8_t, uint32_t,
                                  uint32_t, int32_t, uint32_t, bool, uint32_t&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* p = static_cast<const int16_t*>(samples);
    captured_.insert(captured_.end(), p, p + n);
    cv_.notify_all();
    return 0;
  }
  int ProcessArrayStream(const int16_t*, const int16_t*) override { return 0; }
  int32_t NeedMorePlayData(uint32_t n, uint8_t, uint8_t, uint32_t, void* out,
                           uint32_t& n_out) override {
    tone_.Fill(static_cast<int16_t*>(out), static_cast<int>(n));
    n_out = n;
    return 0;
  }
  // Waits (bounded) until `samples` more have been captured; returns them.
  std::vector<int16_t> Capture(size_t samples) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t from = captured_.size();
    cv_.wait_for(lock, 10s, [&] { return captured_.size() >= from + samples; });
    return std::vector<int16_t>(captured_.begin() + from, captured_.end());
  }
  void OnError(AudioDeviceModule::Direction d) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(d);
    cv_.notify_all();
  }
  bool WaitErrors(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return errors_.size() >= n; });
  }

 private:
  media_test::ToneGenerator tone_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int16_t> captured_;
  std::vector<AudioDeviceModule::Direction> errors_;
};

// Whether `recorder` hears `hz` within a bounded time: some 100 ms stretch of what it captures is
// mostly that tone. A loaded machine makes the sound server skip, and a skip breaks the tone's phase,
// so a long stretch read as one block can miss a tone that is there.
bool HearsTone(Recorder* recorder, double hz) {
  constexpr size_t kStretch = 4800;
  for (int i = 0; i < 100; ++i) {
    auto got = recorder->Capture(kStretch);
    if (got.size() < kStretch) return false;  // nothing more comes
    if (media_test::ToneShare(&got[got.size() - kStretch], kStretch, hz) > 0.8) return true;
  }
  return false;
}

class PulseDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<platform_test::PulseServer>();
    std::string why;
    if (!server_->Start(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(server_->Pactl({"load-module", "module-sine-source", "source_name=sine",
                                "frequency=700"}));
  }
  std::unique_ptr<platform_test::PulseServer> server_;
};

TEST_F(PulseDeviceTest, CapturesNamedSourceAndPlaysToSink) {
  Recorder mic(0), speaker_monitor(0), player(1200);
  AudioDeviceBuffer mic_buffer, monitor_buffer, player_buffer;
  mic_buffer.RegisterAudioCallback(&mic);
  monitor_buffer.RegisterAudioCallback(&speaker_monitor);
  player_buffer.RegisterAudioCallback(&player);

  PulseAudioDevice capture(server_->server(), kPilotRole);
  capture.AttachBuffer(&mic_buffer);
  capture.SetRecordingDevice("sine");
  ASSERT_EQ(capture.StartRecording(), 0);
  EXPECT_TRUE(HearsTone(&mic, 700));

  // What the device plays into the sink comes back on the sink's monitor.
  PulseAudioDevice play(server_->server(), kPilotRole), monitor(server_->server(), kPilotRole);
  play.AttachBuffer(&player_buffer);
  play.SetPlayoutDevice("speaker");
  monitor.AttachBuffer(&monitor_buffer);
  monitor.SetRecordingDevice("speaker.monitor");
  ASSERT_EQ(play.StartPlayout(), 0);
  ASSERT_EQ(monitor.StartRecording(), 0);
  EXPECT_TRUE(HearsTone(&speaker_monitor, 1200));
  EXPECT_GT(play.playout_delay_ms(), 0);

  EXPECT_EQ(capture.StopRecording(), 0);
  EXPECT_FALSE(capture.Recording());
  play.StopPlayout();
  monitor.StopRecording();
}

TEST_F(PulseDeviceTest, UnknownDeviceFailsToStart) {
  PulseAudioDevice device(server_->server(), kPilotRole);
  device.SetRecordingDevice("no-such-source");
  EXPECT_EQ(device.StartRecording(), -1);
  EXPECT_FALSE(device.Recording());
}

// A program of neither role never records; it still plays.
TEST_F(PulseDeviceTest, NeitherRoleNeverRecords) {
  PulseAudioDevice device(server_->server(), kOtherRole);
  device.SetRecordingDevice("sine");
  EXPECT_EQ(device.StartRecording(), -1);
  EXPECT_FALSE(device.Recording());
  EXPECT_EQ(device.StartPlayout(), 0);
  device.StopPlayout();
}

TEST_F(PulseDeviceTest, ServerGoingAwayIsReportedAndStopsBothDirections) {
  Recorder r(440);
  AudioDeviceBuffer buffer;
  buffer.RegisterAudioCallback(&r);
  PulseAudioDevice device(server_->server(), kPilotRole);
  device.AttachBuffer(&buffer);
  device.SetErrorCallback([&](AudioDeviceModule::Direction d) { r.OnError(d); });
  device.SetRecordingDevice("sine");
  ASSERT_EQ(device.StartRecording(), 0);
  ASSERT_EQ(device.StartPlayout(), 0);
  ASSERT_FALSE(r.Capture(4800).empty());
  server_.reset();  // the sound server stops
  EXPECT_TRUE(r.WaitErrors(2));
  EXPECT_FALSE(device.Recording());
  EXPECT_FALSE(device.Playing());
  // Stopping after the loss is harmless.
  EXPECT_EQ(device.StopRecording(), 0);
  EXPECT_EQ(device.StopPlayout(), 0);
}

TEST(NullDevice, PacedDeviceMovesBlocksOnItsOwnThreads) {
  Recorder r(300);
  AudioDeviceBuffer buffer;
  buffer.RegisterAudioCallback(&r);
  NullAudioDevice device;
  device.AttachBuffer(&buffer);
  ASSERT_EQ(device.StartRecording(), 0);
  auto got = r.Capture(4800);
  EXPECT_GE(got.size(), 4800u);
  EXPECT_EQ(media_test::Rms(got.data(), got.size()), 0.0);
  device.StopRecording();
  EXPECT_FALSE(device.Recording());
}

}  // namespace
