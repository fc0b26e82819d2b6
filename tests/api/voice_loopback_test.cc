// Voice both ways between our engine and the simulated robot, through a private sound server the
// test starts: our microphone is a sine source, the robot's tone sequence plays into a null sink
// whose monitor the test records. The robot's tones are recognised by frequency; ours reaches the
// robot; the source's mute silences it, and with voice activity detection (the session's
// constraint) the silence is not sent while what follows it is heard again; a disabled track
// sends nothing.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "api/robot_session.h"
#include "media/tone.h"
#include "platform/pulse_server.h"
#include "support/hang_guard.h"
#include "support/sound_server_patience.h"
#include "rtc/media/audio_device.h"
#include "rtc/media/mediastream.h"

namespace {

using namespace api_test;
using testing_support::HangGuardMs;

// Keeps what the sink's monitor hears.
class MonitorRecorder : public webrtc::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, uint32_t n, uint8_t, uint8_t, uint32_t,
                                  uint32_t, int32_t, uint32_t, bool, uint32_t&) override {
    std::lock_guard<std::mutex> lock(mutex);
    auto* p = static_cast<const int16_t*>(samples);
    heard.insert(heard.end(), p, p + n);
    return 0;
  }
  int ProcessArrayStream(const int16_t*, const int16_t*) override { return 0; }
  int32_t NeedMorePlayData(uint32_t, uint8_t, uint8_t, uint32_t, void*, uint32_t& out) override {
    out = 0;
    return 0;
  }
  std::mutex mutex;
  std::vector<int16_t> heard;
};

class VoiceLoopbackTest : public RobotSessionTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(server_.Pactl({"load-module", "module-sine-source", "source_name=sine", "frequency=700"}));
    ASSERT_TRUE(server_.Pactl({"set-default-source", "sine"}));
    ASSERT_TRUE(server_.Pactl({"set-default-sink", "speaker"}));
    webrtc::SetPeerConnectionAudioServerForTesting(server_.server());
    RobotSessionTest::SetUp();
  }
  void TearDown() override {
    RobotSessionTest::TearDown();
    webrtc::SetPeerConnectionAudioServerForTesting("");
  }

  double RobotHears(double hz, size_t samples, double* rms) {
    auto heard = robot_->audio()->Heard(samples);
    *rms = media_test::Rms(heard.data(), heard.size());
    return heard.size() < samples ? 0 : media_test::ToneShare(heard.data(), heard.size(), hz);
  }

  testing_support::SoundServerPatience patience_;
  platform_test::PulseServer server_;
};

TEST_F(VoiceLoopbackTest, TonesCrossBothWaysAndMuteStopsOurs) {
  auto stream = factory_->CreateLocalMediaStream("mardolex_audio_stream");
  auto track = factory_->CreateAudioTrack("mardolex_audio_track", factory_->CreateAudioSource(nullptr));
  stream->AddTrack(track.get());
  ASSERT_TRUE(pc_->AddStream(stream, nullptr));
  std::string answer = Answer("offer", robot_->CreateOffer());
  ASSERT_TRUE(robot_->ApplyOperatorDescription("answer", answer, nullptr));
  // Voice activity detection answers the robot's comfort noise.
  EXPECT_NE(answer.find("a=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10; useinbandfec=1\r\n"
                        "a=rtpmap:106 CN/32000\r\na=rtpmap:105 CN/16000\r\na=rtpmap:13 CN/8000\r\n"),
            std::string::npos)
      << answer;

  // What our speaker plays, from the sink's monitor.
  MonitorRecorder monitor;
  webrtc::AudioDeviceBuffer monitor_buffer;
  monitor_buffer.RegisterAudioCallback(&monitor);
  webrtc::PulseAudioDevice monitor_device(server_.server(), webrtc::kPilotRole);
  monitor_device.AttachBuffer(&monitor_buffer);
  monitor_device.SetRecordingDevice("speaker.monitor");
  ASSERT_EQ(monitor_device.StartRecording(), 0);

  // Our 700 Hz reaches the robot.
  double rms = 0;
  ASSERT_TRUE(Relay([&] { return RobotHears(700, 24000, &rms) > 0.6 && rms > 500; },
                    HangGuardMs(20000)))
      << "robot heard " << robot_->audio()->packets_heard() << " packets, rms " << rms;

  // The robot's three tones come out of our speaker, each recognised in 100 ms windows.
  const std::vector<int> tones = {600, 900, 1200};
  std::vector<bool> found(tones.size(), false);
  ASSERT_TRUE(Relay([&] {
    std::vector<int16_t> heard;
    {
      std::lock_guard<std::mutex> lock(monitor.mutex);
      heard = monitor.heard;
    }
    for (size_t at = 0; at + 4800 <= heard.size(); at += 4800) {
      for (size_t t = 0; t < tones.size(); ++t) {
        if (media_test::ToneShare(&heard[at], 4800, tones[t]) > 0.7 &&
            media_test::Rms(&heard[at], 4800) > 500) {
          found[t] = true;
        }
      }
    }
    return found[0] && found[1] && found[2];
  }, HangGuardMs(20000))) << "tones found: " << found[0] << found[1] << found[2];

  // The microphone muted at the sound server: the robot hears silence, and once the encoder has
  // settled into it, far fewer packets than one per 20 ms. Timed by the robot's own sending,
  // which goes on at one packet per 20 ms.
  auto robot_sends = [&](int64_t packets) {
    const int64_t mark = robot_->audio()->packets_sent() + packets;
    return Relay([&] { return robot_->audio()->packets_sent() >= mark; }, HangGuardMs(10000));
  };
  ASSERT_TRUE(server_.Pactl({"set-source-mute", "sine", "1"}));
  ASSERT_TRUE(Relay([&] {
    RobotHears(700, 9600, &rms);
    return rms < 30;
  }, HangGuardMs(10000))) << "rms " << rms;
  ASSERT_TRUE(robot_sends(25));
  const int64_t heard_in_silence = robot_->audio()->packets_heard();
  ASSERT_TRUE(robot_sends(100));
  EXPECT_LT(robot_->audio()->packets_heard() - heard_in_silence, 40) << "two seconds of silence";
  // What follows the silence is played.
  ASSERT_TRUE(server_.Pactl({"set-source-mute", "sine", "0"}));
  ASSERT_TRUE(Relay([&] { return RobotHears(700, 9600, &rms) > 0.6 && rms > 500; },
                    HangGuardMs(10000)));

  // The track disabled: nothing more is sent. What was on its way has arrived once half a second
  // of the robot's packets passes without one of ours (on a loaded machine that may take several
  // such turns); then a second in which nothing more may arrive.
  track->set_enabled(false);
  int64_t heard_when_settled = -1;
  for (int turn = 0; turn < 20 && heard_when_settled != robot_->audio()->packets_heard(); ++turn) {
    heard_when_settled = robot_->audio()->packets_heard();
    ASSERT_TRUE(robot_sends(25));
  }
  ASSERT_TRUE(robot_sends(50));
  EXPECT_EQ(robot_->audio()->packets_heard(), heard_when_settled);
  monitor_device.StopRecording();
  EXPECT_TRUE(robot_events_.violations.empty());
}

}  // namespace
