#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <vector>

#include "media/tone.h"
#include "rtc/media/webrtcvoiceengine.h"
#include "rtc/pc/rtp/rtcp.h"
#include "rtc/pc/rtp/rtppacket.h"

namespace {

using namespace webrtc;

// Packets go into a queue the test hands to the other engine.
class QueueTransport : public VoiceTransport {
 public:
  bool SendRtp(std::vector<uint8_t> packet) override {
    std::lock_guard<std::mutex> lock(mutex);
    rtp.push_back(std::move(packet));
    return true;
  }
  bool SendRtcp(std::vector<uint8_t> packet) override {
    std::lock_guard<std::mutex> lock(mutex);
    rtcp.push_back(std::move(packet));
    return true;
  }
  std::mutex mutex;
  std::deque<std::vector<uint8_t>> rtp, rtcp;
};

AudioProcessingAdapter::Settings PlainSettings() {
  AudioProcessingAdapter::Settings s;
  s.noise_suppression = false;  // a steady test tone is what it would take away
  s.gain_control = false;
  return s;
}

// Two engines on manual null devices: the sender's capture is fed block by block, its packets
// are handed to the receiver, whose playout is pulled block by block. Time moves 10 ms a block.
struct Pair {
  Pair() {
    auto a = std::make_unique<NullAudioDevice>(false);
    auto b = std::make_unique<NullAudioDevice>(false);
    sender_device = a.get();
    receiver_device = b.get();
    sender = std::make_unique<WebRtcVoiceEngine>(std::move(a));
    receiver = std::make_unique<WebRtcVoiceEngine>(std::move(b));
    auto clock = [this] { return now_ms; };
    sender->set_clock(clock);
    receiver->set_clock(clock);
    EXPECT_TRUE(sender->Init(PlainSettings()));
    EXPECT_TRUE(receiver->Init(PlainSettings()));
    VoiceSendStream::Config config;
    config.ssrc = 0x1234;
    config.first_sequence = 65530;  // wraps during the test
    config.first_timestamp = 0xfffff000u;
    EXPECT_TRUE(sender->SetSendStream(config, &wire));
    EXPECT_TRUE(receiver->AddReceiveStream(0x1234, 111));
  }

  // Runs `blocks` blocks of `tone`; returns what the receiver played.
  std::vector<int16_t> Run(int blocks, media_test::ToneGenerator* tone, int* packets_sent) {
    std::vector<int16_t> played;
    std::vector<int16_t> in(480), out(480);
    for (int i = 0; i < blocks; ++i) {
      tone->Fill(in.data(), 480);
      sender_device->CaptureBlock(in.data());
      std::deque<std::vector<uint8_t>> packets;
      {
        std::lock_guard<std::mutex> lock(wire.mutex);
        packets.swap(wire.rtp);
      }
      for (auto& p : packets) {
        ++*packets_sent;
        EXPECT_TRUE(receiver->DeliverRtp(0x1234, p.data(), p.size()));
      }
      receiver_device->PlayoutBlock(out.data());
      played.insert(played.end(), out.begin(), out.end());
      now_ms += 10;
    }
    return played;
  }

  int64_t now_ms = 1000;
  QueueTransport wire;
  NullAudioDevice* sender_device;
  NullAudioDevice* receiver_device;
  std::unique_ptr<WebRtcVoiceEngine> sender, receiver;
};

TEST(VoiceEngine, ToneCrossesAndMuteOrDisabledTrackSendsNothing) {
  Pair pair;
  media_test::ToneGenerator tone(1000, 8000);
  int sent = 0;
  auto played = pair.Run(200, &tone, &sent);
  EXPECT_EQ(sent, 100);  // one 20 ms packet per two blocks
  // The last second is the tone.
  const int16_t* tail = &played[played.size() - 48000];
  EXPECT_GT(media_test::ToneShare(tail, 48000, 1000), 0.8);
  EXPECT_GT(media_test::Rms(tail, 48000), 2000);

  for (bool use_mute : {true, false}) {
    SCOPED_TRACE(use_mute ? "microphone muted" : "track disabled");
    if (use_mute) {
      pair.sender->SetMicrophoneMute(true);
    } else {
      pair.sender->SetSendEnabled(false);
    }
    sent = 0;
    played = pair.Run(100, &tone, &sent);
    EXPECT_EQ(sent, 0);
    // After the buffer runs out and its concealment fades: silence.
    EXPECT_LT(media_test::Rms(&played[played.size() - 24000], 24000), 1.0);
    if (use_mute) {
      pair.sender->SetMicrophoneMute(false);
    } else {
      pair.sender->SetSendEnabled(true);
    }
    sent = 0;
    played = pair.Run(150, &tone, &sent);
    EXPECT_EQ(sent, 75);
    EXPECT_GT(media_test::ToneShare(&played[played.size() - 24000], 24000, 1000), 0.8);
  }
}

TEST(VoiceEngine, PacketsOnTheWireAndReports) {
  Pair pair;
  media_test::ToneGenerator tone(440, 6000);
  std::vector<std::vector<uint8_t>> seen;
  std::vector<int16_t> in(480), out(480);
  for (int i = 0; i < 20; ++i) {
    tone.Fill(in.data(), 480);
    pair.sender_device->CaptureBlock(in.data());
    pair.now_ms += 10;
  }
  {
    std::lock_guard<std::mutex> lock(pair.wire.mutex);
    seen.assign(pair.wire.rtp.begin(), pair.wire.rtp.end());
  }
  ASSERT_EQ(seen.size(), 10u);
  for (size_t i = 0; i < seen.size(); ++i) {
    rtc::rtp::RtpPacketView v;
    ASSERT_TRUE(rtc::rtp::ParseRtp(seen[i].data(), seen[i].size(), &v));
    EXPECT_EQ(v.header.payload_type, 111);
    EXPECT_EQ(v.header.ssrc, 0x1234u);
    EXPECT_EQ(v.header.sequence_number, static_cast<uint16_t>(65530 + i));
    EXPECT_EQ(v.header.timestamp, static_cast<uint32_t>(0xfffff000u + 960u * i));
    EXPECT_EQ(v.header.marker, i == 0);  // the first packet starts a talkspurt
  }
  // Deliver all but the third: the receiver's report shows one lost.
  for (size_t i = 0; i < seen.size(); ++i) {
    if (i != 2) pair.receiver->DeliverRtp(0x1234, seen[i].data(), seen[i].size());
  }
  EXPECT_FALSE(pair.receiver->DeliverRtp(0x9999, seen[0].data(), seen[0].size()));

  auto sr_bytes = pair.sender->MakeRtcpReport("sender");
  rtc::rtcp::Compound sr;
  ASSERT_TRUE(rtc::rtcp::Parse(sr_bytes.data(), sr_bytes.size(), &sr));
  ASSERT_EQ(sr.sender_reports.size(), 1u);
  EXPECT_EQ(sr.sender_reports[0].packet_count, 10u);
  // Twenty blocks captured, and 10 ms since the last packet left.
  EXPECT_EQ(sr.sender_reports[0].rtp_timestamp, static_cast<uint32_t>(0xfffff000u + 480u * 21));

  // The receiver sends nothing yet: its report is led by its own (declared) SSRC.
  VoiceSendStream::Config own;
  own.ssrc = 0x5678;
  QueueTransport unused;
  ASSERT_TRUE(pair.receiver->SetSendStream(own, &unused));
  auto rr_bytes = pair.receiver->MakeRtcpReport("receiver");
  EXPECT_EQ(rtc::rtcp::FirstSsrc(rr_bytes.data(), rr_bytes.size()), 0x5678u);
  rtc::rtcp::Compound rr;
  ASSERT_TRUE(rtc::rtcp::Parse(rr_bytes.data(), rr_bytes.size(), &rr));
  ASSERT_EQ(rr.receiver_reports.size(), 1u);
  ASSERT_EQ(rr.receiver_reports[0].blocks.size(), 1u);
  const auto& block = rr.receiver_reports[0].blocks[0];
  EXPECT_EQ(block.ssrc, 0x1234u);
  EXPECT_EQ(block.cumulative_lost, 1);
  EXPECT_EQ(block.extended_highest_sequence, 65536u + 3);  // 65530 + 9 wrapped once
  EXPECT_EQ(block.fraction_lost, 256 / 10);
  ASSERT_EQ(rr.sdes.size(), 1u);
  EXPECT_EQ(rr.sdes[0].cname, "receiver");
}

// Two remote streams at once: the playout is their mix, and each can go on its own.
TEST(VoiceEngine, SeveralRemoteStreamsAreMixed) {
  auto device = std::make_unique<NullAudioDevice>(false);
  NullAudioDevice* speaker = device.get();
  WebRtcVoiceEngine receiver(std::move(device));
  int64_t now = 1000;
  receiver.set_clock([&] { return now; });
  ASSERT_TRUE(receiver.Init(PlainSettings()));
  struct Remote {
    uint32_t ssrc;
    double hz;
    std::unique_ptr<OpusAudioEncoder> encoder;
    media_test::ToneGenerator tone;
  };
  std::vector<Remote> remotes;
  remotes.push_back({0xA, 500, OpusAudioEncoder::Create({}), media_test::ToneGenerator(500, 6000)});
  remotes.push_back({0xB, 1300, OpusAudioEncoder::Create({}), media_test::ToneGenerator(1300, 6000)});
  for (auto& r : remotes) ASSERT_TRUE(receiver.AddReceiveStream(r.ssrc, 111));
  std::vector<int16_t> frame(kOpusFrameSamples), out(480), played;
  uint16_t seq = 0;
  auto run = [&](int frames) {
    played.clear();
    for (int f = 0; f < frames; ++f) {
      for (auto& r : remotes) {
        r.tone.Fill(frame.data(), kOpusFrameSamples);
        auto payload = r.encoder->Encode(frame.data());
        rtc::rtp::RtpHeader h;
        h.payload_type = 111;
        h.ssrc = r.ssrc;
        h.sequence_number = seq;
        h.timestamp = static_cast<uint32_t>(now * 48);
        auto packet = rtc::rtp::BuildRtp(h, payload.data(), payload.size());
        receiver.DeliverRtp(r.ssrc, packet.data(), packet.size());
      }
      ++seq;
      for (int b = 0; b < 2; ++b, now += 10) {
        speaker->PlayoutBlock(out.data());
        played.insert(played.end(), out.begin(), out.end());
      }
    }
  };
  run(100);
  const int16_t* tail = &played[played.size() - 24000];
  EXPECT_GT(media_test::ToneShare(tail, 24000, 500), 0.3);
  EXPECT_GT(media_test::ToneShare(tail, 24000, 1300), 0.3);
  // One stream leaves: the other plays on alone.
  receiver.RemoveReceiveStream(0xB);
  remotes.pop_back();
  EXPECT_EQ(receiver.receive_ssrcs(), std::vector<uint32_t>{0xA});
  run(50);
  tail = &played[played.size() - 24000];
  EXPECT_GT(media_test::ToneShare(tail, 24000, 500), 0.8);
  EXPECT_LT(media_test::ToneShare(tail, 24000, 1300), 0.05);
}

TEST(VoiceEngine, MixerSumsStreamsAndClips) {
  int16_t a[4] = {1000, -1000, 30000, -30000};
  int16_t b[4] = {500, 500, 10000, -10000};
  const int16_t* blocks[] = {a, b};
  int16_t out[4];
  MixBlocks(blocks, 2, 4, 1.0f, out);
  EXPECT_EQ(out[0], 1500);
  EXPECT_EQ(out[1], -500);
  EXPECT_EQ(out[2], 32767);
  EXPECT_EQ(out[3], -32768);
  MixBlocks(blocks, 2, 4, 0.5f, out);
  EXPECT_EQ(out[0], 750);
  MixBlocks(blocks, 0, 4, 1.0f, out);
  EXPECT_EQ(out[2], 0);
}

}  // namespace
