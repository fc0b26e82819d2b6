// The simulated robot's voice: its tone sequence and the recording of what it hears.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "media/tone.h"
#include "rtc/pc/rtp/rtppacket.h"
#include "tools/simrobot/audio.h"

namespace {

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
    auto encoder = webrtc::OpusAudioEncoder::Create({});
    media_test::ToneGenerator tone(800, 8000);
    std::vector<int16_t> frame(webrtc::kOpusFrameSamples);
    for (uint16_t seq = 0; seq < 50; ++seq) {
      tone.Fill(frame.data(), static_cast<int>(frame.size()));
      auto payload = encoder->Encode(frame.data());
      rtc::rtp::RtpHeader h;
      h.payload_type = 111;
      h.sequence_number = seq;
      h.timestamp = seq * 960u;
      h.ssrc = 0x1234;
      auto packet = rtc::rtp::BuildRtp(h, payload.data(), payload.size());
      if (seq == 20) continue;  // lost: concealed in its place
      audio.OnRtp(packet.data(), packet.size());
      if (seq == 30) audio.OnRtp(packet.data(), packet.size());  // repeated: played once
    }
    EXPECT_EQ(audio.packets_heard(), 49);
    auto heard = audio.Heard(48000);
    ASSERT_EQ(heard.size(), 48000u);  // 50 frames of 20 ms, one of them concealed
    EXPECT_GT(media_test::ToneShare(&heard[24000], 24000, 800), 0.8);
  }
  std::ifstream wav(path, std::ios::binary);
  ASSERT_TRUE(wav);
  std::vector<char> bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 44u + 48000 * 2);
  EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
  EXPECT_EQ(std::string(bytes.data() + 8, 8), "WAVEfmt ");
  EXPECT_EQ(std::string(bytes.data() + 36, 4), "data");
  std::filesystem::remove_all(dir);
}

}  // namespace
