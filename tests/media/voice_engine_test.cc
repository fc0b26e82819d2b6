#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "media/tone.h"
#include "rtc/media/webrtcvoiceengine.h"
#include "rtc/pc/rtp/ntptime.h"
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
  // `dtx`: the sender leaves its silence unsent.
  explicit Pair(bool dtx = false) {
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
    config.opus.dtx = dtx;
    EXPECT_TRUE(sender->SetSendStream(config, wire_shared));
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
        rtc::rtp::RtpPacketView v;
        if (rtc::rtp::ParseRtp(p.data(), p.size(), &v)) headers.push_back(v.header);
        EXPECT_TRUE(receiver->DeliverRtp(0x1234, p.data(), p.size()));
      }
      receiver_device->PlayoutBlock(out.data());
      played.insert(played.end(), out.begin(), out.end());
      now_ms += 10;
    }
    return played;
  }

  int64_t now_ms = 1000;
  std::vector<rtc::rtp::RtpHeader> headers;  // of every packet Run carried
  std::shared_ptr<QueueTransport> wire_shared = std::make_shared<QueueTransport>();
  QueueTransport& wire = *wire_shared;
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
  ASSERT_TRUE(pair.receiver->SetSendStream(own, std::make_shared<QueueTransport>()));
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

// Silence with discontinuous transmission: the encoder's bare frame headers stay home, the
// sequence runs on without a gap, the timestamps jump over the pause, the first packet after it
// starts a talkspurt, and the receiver plays the talk that follows.
TEST(VoiceEngine, SilenceIsNotSentAndTheTalkAfterItPlays) {
  Pair pair(/*dtx=*/true);
  media_test::ToneGenerator tone(1000, 8000), quiet(1000, 0);
  int talk = 0, pause = 0, again = 0;
  pair.Run(100, &tone, &talk);
  const size_t before_pause = pair.headers.size();
  pair.Run(300, &quiet, &pause);  // three seconds of digital silence
  const size_t after_pause = pair.headers.size();
  auto played = pair.Run(100, &tone, &again);
  EXPECT_GE(talk, 48);
  EXPECT_GE(again, 48);
  // Without discontinuous transmission the pause would take 150 packets; what is left are the
  // encoder's few refreshes of the background.
  EXPECT_LT(pause, 30);
  for (size_t i = 1; i < pair.headers.size(); ++i) {
    EXPECT_EQ(pair.headers[i].sequence_number, static_cast<uint16_t>(pair.headers[i - 1].sequence_number + 1));
  }
  ASSERT_GT(pair.headers.size(), after_pause);
  const auto& first_after = pair.headers[after_pause];
  EXPECT_TRUE(first_after.marker) << "a talkspurt starts";
  const uint32_t jump = first_after.timestamp - pair.headers[after_pause - 1].timestamp;
  EXPECT_GT(jump, 960u) << "the timestamp moved on over what was not sent";
  EXPECT_GT(before_pause, 0u);
  const auto sent = pair.sender->MakeRtcpReport("s");
  rtc::rtcp::Compound c;
  ASSERT_TRUE(rtc::rtcp::Parse(sent.data(), sent.size(), &c));
  ASSERT_EQ(c.sender_reports.size(), 1u);
  EXPECT_EQ(c.sender_reports[0].packet_count, static_cast<uint32_t>(talk + pause + again));
  // The talk after the pause is heard.
  const int16_t* tail = &played[played.size() - 24000];
  EXPECT_GT(media_test::ToneShare(tail, 24000, 1000), 0.8);
  EXPECT_GT(media_test::Rms(tail, 24000), 2000);
}

// Reports both ways between two engines on one clock: the receiver's report block echoes the
// sender report it last had (LSR) with the time it held it (DLSR), and the sender reads the round
// trip from that block. Blocks about other streams and reports of unknown streams change nothing.
TEST(VoiceEngine, ReportsEchoSenderReportsAndGiveTheRoundTrip) {
  Pair pair;
  VoiceSendStream::Config own;
  own.ssrc = 0x5678;
  ASSERT_TRUE(pair.receiver->SetSendStream(own, std::make_shared<QueueTransport>()));
  media_test::ToneGenerator tone(700, 6000);
  int sent = 0;
  pair.Run(20, &tone, &sent);
  auto parse = [](const std::vector<uint8_t>& bytes) {
    rtc::rtcp::Compound c;
    EXPECT_TRUE(rtc::rtcp::Parse(bytes.data(), bytes.size(), &c));
    return c;
  };
  auto block_about = [](const rtc::rtcp::Compound& c, uint32_t ssrc) {
    for (const auto& rr : c.receiver_reports) {
      for (const auto& b : rr.blocks) {
        if (b.ssrc == ssrc) return b;
      }
    }
    ADD_FAILURE() << "no block about " << ssrc;
    return rtc::rtcp::ReportBlock{};
  };
  // Before any sender report: nothing to echo, no round trip.
  EXPECT_EQ(block_about(parse(pair.receiver->MakeRtcpReport("r")), 0x1234).last_sr, 0u);
  EXPECT_EQ(pair.sender->rtt_ms(), -1);

  auto sr = parse(pair.sender->MakeRtcpReport("s"));
  ASSERT_EQ(sr.sender_reports.size(), 1u);
  const uint64_t sr_ntp = sr.sender_reports[0].ntp;
  pair.now_ms += 15;  // on the way
  pair.receiver->OnRtcp(sr);
  pair.now_ms += 300;  // held until the receiver's next report
  auto rr = parse(pair.receiver->MakeRtcpReport("r"));
  const auto block = block_about(rr, 0x1234);
  EXPECT_EQ(block.last_sr, rtc::rtcp::CompactNtp(sr_ntp));
  EXPECT_NEAR(block.delay_since_last_sr, 300.0 * 65536 / 1000, 2);
  pair.now_ms += 25;  // on the way back
  pair.sender->OnRtcp(rr);
  EXPECT_NEAR(pair.sender->rtt_ms(), 40, 1);

  // A block about another SSRC, and a sender report of a stream nobody receives: ignored.
  rtc::rtcp::Compound other;
  rtc::rtcp::ReceiverReport foreign;
  foreign.ssrc = 0x9;
  rtc::rtcp::ReportBlock b = block;
  b.ssrc = 0x4444;
  b.delay_since_last_sr = 0;
  foreign.blocks.push_back(b);
  other.receiver_reports.push_back(foreign);
  rtc::rtcp::SenderReport stranger;
  stranger.ssrc = 0x7777;
  stranger.ntp = sr_ntp + (uint64_t{5} << 32);
  other.sender_reports.push_back(stranger);
  pair.sender->OnRtcp(other);
  pair.receiver->OnRtcp(other);
  EXPECT_NEAR(pair.sender->rtt_ms(), 40, 1);
  EXPECT_EQ(block_about(parse(pair.receiver->MakeRtcpReport("r")), 0x1234).last_sr,
            rtc::rtcp::CompactNtp(sr_ntp));
}

// Whether `next` carries in-band FEC of the packet before it, for a decoder that has had
// `before`: recovering the lost packet from `next`'s redundancy gives other samples than
// concealing it, which is what a decoder asked for FEC does when there is none.
bool CarriesFec(const std::vector<std::vector<uint8_t>>& before, const std::vector<uint8_t>& next) {
  int error = 0;
  OpusDecoder* recovering = opus_decoder_create(48000, 1, &error);
  OpusDecoder* concealing = opus_decoder_create(48000, 1, &error);
  std::vector<int16_t> pcm(5760), recovered(960), concealed(960);
  for (const auto& p : before) {
    const int size = static_cast<int>(p.size());
    EXPECT_GT(opus_decode(recovering, p.data(), size, pcm.data(), 5760, 0), 0);
    EXPECT_GT(opus_decode(concealing, p.data(), size, pcm.data(), 5760, 0), 0);
  }
  const int a = opus_decode(recovering, next.data(), static_cast<int>(next.size()), recovered.data(), 960, 1);
  const int b = opus_decode(concealing, nullptr, 0, concealed.data(), 960, 0);
  opus_decoder_destroy(recovering);
  opus_decoder_destroy(concealing);
  EXPECT_EQ(a, 960);
  EXPECT_EQ(b, 960);
  return recovered != concealed;
}

// The encoder adds in-band FEC only while the peer loses packets: it expects the settings' 10 %
// until the peer's first report about our stream, then what each report says it lost (in 256ths),
// from the next frame on. Reports about other streams change nothing.
TEST(VoiceEngine, TheEncoderSpendsOnFecOnlyWhileThePeerReportsLoss) {
  auto transport = std::make_shared<QueueTransport>();
  VoiceSendStream::Config config;
  config.ssrc = 0x1234;
  config.now_ms = [] { return int64_t{0}; };
  auto stream = VoiceSendStream::Create(config, transport);
  ASSERT_TRUE(stream);
  // Something the encoder takes for speech: a voiced sound of a few harmonics that comes and goes
  // four times a second (a steady tone soon counts as background, which gets no FEC).
  int64_t n = 0;
  auto speech = [&n](int16_t* out, int count) {
    for (int i = 0; i < count; ++i, ++n) {
      const double t = static_cast<double>(n) / 48000;
      const double syllable = 0.5 - 0.5 * std::cos(2 * M_PI * 4 * t);
      double v = 0;
      for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * 140 * h * t) / h;
      out[i] = static_cast<int16_t>(6000 * syllable * v);
    }
  };
  std::vector<std::vector<uint8_t>> payloads;
  // Sends `frames` frames of 20 ms; how many of them carried FEC of the frame before, leaving out
  // the first, whose redundancy was made with the frame before it.
  auto send = [&](int frames) {
    std::vector<int16_t> block(480);
    for (int i = 0; i < 2 * frames; ++i) {
      speech(block.data(), 480);
      stream->ProcessBlock(block.data());
    }
    const size_t first = payloads.size();
    {
      std::lock_guard<std::mutex> lock(transport->mutex);
      for (const auto& packet : transport->rtp) {
        rtc::rtp::RtpPacketView v;
        EXPECT_TRUE(rtc::rtp::ParseRtp(packet.data(), packet.size(), &v));
        payloads.emplace_back(v.payload, v.payload + v.payload_size);
      }
      transport->rtp.clear();
    }
    EXPECT_EQ(payloads.size(), first + static_cast<size_t>(frames));
    int with_fec = 0;
    for (size_t k = std::max<size_t>(first + 1, 2); k < payloads.size(); ++k) {
      const std::vector<std::vector<uint8_t>> before(payloads.begin(), payloads.begin() + (k - 1));
      with_fec += CarriesFec(before, payloads[k]) ? 1 : 0;
    }
    return with_fec;
  };
  auto report = [&](uint32_t about, uint8_t fraction_lost, bool in_sender_report) {
    rtc::rtcp::Compound c;
    rtc::rtcp::ReportBlock block;
    block.ssrc = about;
    block.fraction_lost = fraction_lost;
    if (in_sender_report) {
      rtc::rtcp::SenderReport sr;
      sr.ssrc = 0x99;
      sr.blocks.push_back(block);
      c.sender_reports.push_back(sr);
    } else {
      rtc::rtcp::ReceiverReport rr;
      rr.ssrc = 0x99;
      rr.blocks.push_back(block);
      c.receiver_reports.push_back(rr);
    }
    stream->OnRtcpPacket(c, 0);
  };

  EXPECT_EQ(stream->encoder_loss_percent(), 10);
  EXPECT_GT(send(25), 10) << "before any report, the settings' loss is expected";
  report(0x1234, 0, false);
  EXPECT_EQ(stream->encoder_loss_percent(), 10) << "told at the next frame, not before";
  EXPECT_EQ(send(25), 0) << "no loss reported, no FEC";
  EXPECT_EQ(stream->encoder_loss_percent(), 0);
  report(0x4444, 255, false);
  EXPECT_EQ(send(25), 0) << "a report about another stream changes nothing";
  EXPECT_EQ(stream->encoder_loss_percent(), 0);
  report(0x1234, 51, true);  // 51/256: 20 %, in a sender report's block
  EXPECT_GT(send(25), 10);
  EXPECT_EQ(stream->encoder_loss_percent(), 20);
  report(0x1234, 255, false);
  send(1);
  EXPECT_EQ(stream->encoder_loss_percent(), 100);
}

// The send chain holds its transport: a caller that lets go of the transport first and only then
// of the engine (as objects leaving a scope do) still has capture stopped before the transport
// goes, and nothing sent to it after. Many rounds, each with capture running on its own thread.
TEST(VoiceEngine, TransportOutlivesCaptureWhateverTheTeardownOrder) {
  struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    int sends = 0;
    bool gone = false;
    bool recording_when_gone = false;
    bool sent_after_gone = false;
  };
  class WatchedTransport : public VoiceTransport {
   public:
    WatchedTransport(Watch* watch, AudioDeviceModule* device) : watch_(watch), device_(device) {}
    ~WatchedTransport() override {
      std::lock_guard<std::mutex> lock(watch_->mutex);
      watch_->gone = true;
      watch_->recording_when_gone = device_->Recording();
    }
    bool SendRtp(std::vector<uint8_t> packet) override {
      last_ = std::move(packet);  // touches the object: a send after it went is caught
      std::lock_guard<std::mutex> lock(watch_->mutex);
      if (watch_->gone) watch_->sent_after_gone = true;
      ++watch_->sends;
      watch_->changed.notify_all();
      return true;
    }
    bool SendRtcp(std::vector<uint8_t>) override { return true; }

   private:
    Watch* const watch_;
    AudioDeviceModule* const device_;
    std::vector<uint8_t> last_;
  };

  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    Watch watch;
    auto paced = std::make_unique<NullAudioDevice>(/*paced=*/true);
    AudioDeviceModule* device = paced.get();
    auto engine = std::make_unique<WebRtcVoiceEngine>(std::move(paced));
    ASSERT_TRUE(engine->Init(PlainSettings()));
    auto transport = std::make_shared<WatchedTransport>(&watch, device);
    VoiceSendStream::Config config;
    config.ssrc = 0x4321;
    ASSERT_TRUE(engine->SetSendStream(config, transport));
    transport.reset();  // the caller's own hold goes first
    {
      // Capture goes on into the transport the stream still holds.
      std::unique_lock<std::mutex> lock(watch.mutex);
      ASSERT_TRUE(watch.changed.wait_for(lock, std::chrono::seconds(20), [&] { return watch.sends >= 2; }));
      EXPECT_FALSE(watch.gone);
    }
    engine.reset();
    std::lock_guard<std::mutex> lock(watch.mutex);
    EXPECT_TRUE(watch.gone);
    EXPECT_FALSE(watch.recording_when_gone) << "capture was still running when the transport went";
    EXPECT_FALSE(watch.sent_after_gone);
  }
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

// The mix as the engine defines it: each sample the sum scaled by the gain, rounded, clipped.
// Whatever shortcut the mixer takes for some gains or counts must give exactly this.
TEST(VoiceEngine, MixerGivesTheScaledRoundedClippedSumForEveryGainAndCount) {
  constexpr int kSamples = 64;
  std::vector<std::vector<int16_t>> streams(3, std::vector<int16_t>(kSamples));
  uint32_t seed = 12345;
  for (auto& stream : streams) {
    for (int i = 0; i < kSamples; ++i) {
      seed = seed * 1103515245u + 12345u;
      stream[i] = static_cast<int16_t>(seed >> 16);
    }
    stream[0] = 32767;  // the extremes, which two of add up past 16 bits
    stream[1] = -32768;
    stream[2] = 1;
  }
  const int16_t* blocks[] = {streams[0].data(), streams[1].data(), streams[2].data()};
  for (float gain : {1.0f, 0.5f, 0.25f, 0.0f, 0.7071f}) {
    for (int count = 0; count <= 3; ++count) {
      SCOPED_TRACE(testing::Message() << "gain " << gain << ", " << count << " streams");
      std::vector<int16_t> out(kSamples, 777);
      MixBlocks(blocks, count, kSamples, gain, out.data());
      for (int i = 0; i < kSamples; ++i) {
        int32_t sum = 0;
        for (int b = 0; b < count; ++b) sum += blocks[b][i];
        const long want = std::clamp(std::lround(static_cast<float>(sum) * gain), -32768L, 32767L);
        ASSERT_EQ(out[i], want) << "sample " << i;
      }
    }
  }
}

}  // namespace
