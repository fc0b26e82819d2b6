// The simulated robot's voice: its tone sequence and the recording of what it hears.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "media/tone.h"
#include "rtc/pc/rtp/rtppacket.h"
#include "tools/simrobot/audio.h"

namespace {

// The operator's voice as the robot gets it: one 20 ms Opus packet of a tone, unprotected.
class OperatorVoice {
 public:
  std::vector<uint8_t> Packet(media_test::ToneGenerator* tone, uint16_t seq) {
    tone->Fill(frame_.data(), static_cast<int>(frame_.size()));
    auto payload = encoder_->Encode(frame_.data());
    rtc::rtp::RtpHeader h;
    h.payload_type = 111;
    h.sequence_number = seq;
    h.timestamp = seq * 960u;
    h.ssrc = 0x1234;
    return rtc::rtp::BuildRtp(h, payload.data(), payload.size());
  }

 private:
  std::unique_ptr<webrtc::OpusAudioEncoder> encoder_ = webrtc::OpusAudioEncoder::Create({});
  std::vector<int16_t> frame_ = std::vector<int16_t>(webrtc::kOpusFrameSamples);
};

std::vector<char> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(RobotAudio, ToneSequenceRepeats) {
  simrobot::RobotAudioConfig c;  // 600, 900, 1200 Hz for 400 ms each
  struct {
    int64_t sample;
    int hz;
  } cases[] = {{0, 600}, {19199, 600}, {19200, 900}, {38400, 1200}, {57599, 1200}, {57600, 600}};
  for (const auto& k : cases) EXPECT_EQ(simrobot::ToneAt(c, k.sample), k.hz) << k.sample;
  c.tone_hz.clear();
  EXPECT_EQ(simrobot::ToneAt(c, 5), 0);
}

TEST(RobotAudio, RecordsWhatItHearsInOrderToAWavFile) {
  auto dir = std::filesystem::temp_directory_path() / ("robotaudio_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "heard.wav").string();
  {
    simrobot::RobotAudioConfig c;
    c.send = false;
    c.record_path = path;
    simrobot::RobotAudio audio(c, 0x77, 111, [](std::vector<uint8_t>) { return true; });
    OperatorVoice voice;
    media_test::ToneGenerator tone(800, 8000);
    for (uint16_t seq = 0; seq < 50; ++seq) {
      auto packet = voice.Packet(&tone, seq);
      if (seq == 20) continue;  // lost: concealed in its place
      audio.OnRtp(packet.data(), packet.size());
      if (seq == 30) audio.OnRtp(packet.data(), packet.size());  // repeated: played once
    }
    EXPECT_EQ(audio.packets_heard(), 49);
    auto heard = audio.Heard(48000);
    ASSERT_EQ(heard.size(), 48000u);  // 50 frames of 20 ms, one of them concealed
    EXPECT_GT(media_test::ToneShare(&heard[24000], 24000, 800), 0.8);
  }
  std::vector<char> bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 44u + 48000 * 2);
  EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
  EXPECT_EQ(std::string(bytes.data() + 8, 8), "WAVEfmt ");
  EXPECT_EQ(std::string(bytes.data() + 36, 4), "data");
  std::filesystem::remove_all(dir);
}

// A long session: the recording is the last minute heard, whole, and nothing older.
TEST(RobotAudio, RecordingKeepsTheNewestMinute) {
  auto dir = std::filesystem::temp_directory_path() / ("robotaudio_minute_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "heard.wav").string();
  constexpr int kOld = 8 * 50, kNew = 60 * 50;  // 8 s of one tone, then a minute of another
  {
    simrobot::RobotAudioConfig c;
    c.send = false;
    c.record_path = path;
    simrobot::RobotAudio audio(c, 0x77, 111, [](std::vector<uint8_t>) { return true; });
    OperatorVoice voice;
    media_test::ToneGenerator old_tone(800, 8000), new_tone(1500, 8000);
    uint16_t seq = 0;
    for (int i = 0; i < kOld; ++i) {
      auto packet = voice.Packet(&old_tone, seq++);
      audio.OnRtp(packet.data(), packet.size());
    }
    for (int i = 0; i < kNew; ++i) {
      auto packet = voice.Packet(&new_tone, seq++);
      audio.OnRtp(packet.data(), packet.size());
      // Held at a minute all along, not only when it is written.
      ASSERT_LE(audio.samples_heard(), 60u * 48000) << i;
    }
    EXPECT_EQ(audio.packets_heard(), kOld + kNew);
    EXPECT_EQ(audio.samples_heard(), 60u * 48000);
  }
  std::vector<char> bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 44u + 60 * 48000 * 2);
  const auto* pcm = reinterpret_cast<const int16_t*>(bytes.data() + 44);
  // Its first and last 100 ms are the newer tone (the codec's first frames of it are skipped).
  EXPECT_GT(media_test::ToneShare(pcm + 4800, 4800, 1500), 0.8);
  EXPECT_LT(media_test::ToneShare(pcm + 4800, 4800, 800), 0.1);
  EXPECT_GT(media_test::ToneShare(pcm + 60 * 48000 - 4800, 4800, 1500), 0.8);
  std::filesystem::remove_all(dir);
}

}  // namespace
