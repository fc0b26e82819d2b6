/*
 * Checks the Opus wrapper: fmtp text parsed into settings with defaults for anything absent or
 * unusable, recovery of one lost frame from the next packet's FEC data measured against plain
 * concealment, and refusal of malformed calls. Loss quality is the error energy of the lost frame
 * against a lossless decode of the same packets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "rtc/media/opus_codec.h"

namespace {

using webrtc::kOpusFrameSamples;

// A voiced sound: a 140 Hz buzz with formant-like harmonics and a slow loudness swell.
std::vector<int16_t> Voice(int frames) {
  std::vector<int16_t> pcm(frames * kOpusFrameSamples);
  for (size_t i = 0; i < pcm.size(); ++i) {
    // Time assumes 48000 samples a second; 12 harmonics of 140 Hz, the 4th and 9th doubled, under
    // a 3 Hz swell between 0.2 and 1.0.
    double t = i / 48000.0;
    double v = 0;
    for (int h = 1; h <= 12; ++h) v += std::sin(2 * M_PI * 140 * h * t) / h * (h == 4 || h == 9 ? 2 : 1);
    v *= 0.6 + 0.4 * std::sin(2 * M_PI * 3 * t);
    // Peak bound: the sum of 1/h to 12 is about 3.10, plus 0.36 for the doubled ones, times 4000
    // is under 14000, inside int16.
    pcm[i] = static_cast<int16_t>(v * 4000);
  }
  return pcm;
}

double ErrorEnergyDb(const int16_t* a, const int16_t* b, int n) {
  double signal = 0, error = 0;
  for (int i = 0; i < n; ++i) {
    signal += double(a[i]) * a[i];
    error += double(a[i] - b[i]) * (a[i] - b[i]);
  }
  // Error energy relative to the signal in dB; -6 means the error holds about a quarter of the
  // signal's energy, and 1e-12 keeps log10 finite when the two match exactly.
  return 10 * std::log10(error / signal + 1e-12);
}

TEST(OpusCodec, FmtpSettings) {
  struct {
    const char* fmtp;
    bool fec, dtx;
    int bitrate;
  } cases[] = {
      {"minptime=10; useinbandfec=1", true, false, 32000},
      {"minptime=10;useinbandfec=0", false, false, 32000},
      {"usedtx=1; maxaveragebitrate=20000", true, true, 20000},
      {"maxaveragebitrate=99999999; useinbandfec=7; junk", true, false, 32000},
      {"", true, false, 32000},
  };
  for (const auto& c : cases) {
    auto s = webrtc::ParseOpusFmtp(c.fmtp);
    EXPECT_EQ(s.inband_fec, c.fec) << c.fmtp;
    EXPECT_EQ(s.dtx, c.dtx) << c.fmtp;
    EXPECT_EQ(s.bitrate_bps, c.bitrate) << c.fmtp;
  }
}

// One packet lost: the next packet's FEC data brings the lost frame back far closer to what was
// said than concealment does.
TEST(OpusCodec, FecRecoversASingleLoss) {
  auto encoder = webrtc::OpusAudioEncoder::Create({});
  ASSERT_TRUE(encoder);
  // Frame 20 is lost, and frame 21 exists to carry its FEC data.
  const int kFrames = 30, kLost = 20;
  auto voice = Voice(kFrames);
  std::vector<std::vector<uint8_t>> packets;
  for (int f = 0; f < kFrames; ++f) {
    packets.push_back(encoder->Encode(&voice[f * kOpusFrameSamples]));
    ASSERT_FALSE(packets.back().empty());
  }

  auto decode_with = [&](bool fec, std::vector<int16_t>* out) {
    auto decoder = webrtc::OpusAudioDecoder::Create();
    ASSERT_TRUE(decoder);
    std::vector<int16_t> pcm(webrtc::kOpusMaxFrameSamples);
    for (int f = 0; f < kFrames; ++f) {
      int n;
      if (f == kLost) {
        // Frame f's FEC data rides in packet f+1; that packet is still decoded normally on the
        // next pass.
        const auto& next = packets[f + 1];
        n = fec ? decoder->DecodeFec(next.data(), next.size(), kOpusFrameSamples, pcm.data())
                : decoder->Conceal(kOpusFrameSamples, pcm.data());
      } else {
        n = decoder->Decode(packets[f].data(), packets[f].size(), pcm.data());
      }
      ASSERT_EQ(n, kOpusFrameSamples);
      out->insert(out->end(), pcm.begin(), pcm.begin() + n);
    }
  };
  std::vector<int16_t> with_fec, with_plc;
  decode_with(true, &with_fec);
  decode_with(false, &with_plc);
  // Compare the lost frame against a decode without loss (the codec's own delay cancels out).
  std::vector<int16_t> clean;
  {
    auto decoder = webrtc::OpusAudioDecoder::Create();
    std::vector<int16_t> pcm(webrtc::kOpusMaxFrameSamples);
    for (int f = 0; f < kFrames; ++f) {
      int n = decoder->Decode(packets[f].data(), packets[f].size(), pcm.data());
      clean.insert(clean.end(), pcm.begin(), pcm.begin() + n);
    }
  }
  const int at = kLost * kOpusFrameSamples;
  double fec_db = ErrorEnergyDb(&clean[at], &with_fec[at], kOpusFrameSamples);
  double plc_db = ErrorEnergyDb(&clean[at], &with_plc[at], kOpusFrameSamples);
  EXPECT_LT(fec_db, -6.0);
  // FEC must beat concealment by more than 3 dB, besides staying under -6 dB.
  EXPECT_LT(fec_db, plc_db - 3.0) << "fec " << fec_db << " dB, concealment " << plc_db << " dB";
}

TEST(OpusCodec, BadInputIsRefused) {
  auto decoder = webrtc::OpusAudioDecoder::Create();
  std::vector<int16_t> pcm(webrtc::kOpusMaxFrameSamples);
  // A null packet has no sample count: -1.
  EXPECT_EQ(decoder->PacketSamples(nullptr, 0), -1);
  const uint8_t junk[3] = {0xff, 0xff, 0xff};  // code 3 with an impossible frame count
  EXPECT_EQ(decoder->Decode(junk, sizeof(junk), pcm.data()), -1);
  EXPECT_EQ(decoder->Conceal(100, pcm.data()), -1);  // not a multiple of 2.5 ms
  // 480 is four times 120 samples, 2.5 ms at the 48 kHz Voice is built for, and comes back whole.
  EXPECT_EQ(decoder->Conceal(480, pcm.data()), 480);
}

}  // namespace
