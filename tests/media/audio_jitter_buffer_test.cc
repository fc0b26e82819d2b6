#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "rtc/media/audio_jitter_buffer.h"

namespace {

using webrtc::AudioJitterBuffer;

// Marks its output so that the test can tell what each block was made of: a decoded frame plays
// seq + 1, a frame recovered from FEC plays -(lost seq + 1), concealment plays kConcealed.
constexpr int16_t kConcealed = 32000;

class MarkingDecoder : public webrtc::AudioDecoderInterface {
 public:
  static std::vector<uint8_t> Payload(uint16_t seq) {
    return {static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
  }
  static int SeqOf(const uint8_t* p) { return (p[0] << 8) | p[1]; }

  int PacketSamples(const uint8_t*, size_t len) const override { return len == 2 ? 960 : -1; }
  int Decode(const uint8_t* payload, size_t len, int16_t* pcm) override {
    if (len != 2) return -1;
    std::fill_n(pcm, 960, static_cast<int16_t>(SeqOf(payload) % 30000 + 1));
    return 960;
  }
  int DecodeFec(const uint8_t* payload, size_t, int samples, int16_t* pcm) override {
    std::fill_n(pcm, samples, static_cast<int16_t>(-((SeqOf(payload) - 1) % 30000 + 1)));
    return samples;
  }
  int Conceal(int samples, int16_t* pcm) override {
    std::fill_n(pcm, samples, kConcealed);
    return samples;
  }
};

struct Sent {
  uint16_t seq;
  double send_ms;
  double arrive_ms;
};

struct Case {
  std::string name;
  int packets = 1500;                 // 30 s of 20 ms frames
  double drift = 0;                   // sender clock rate relative to ours minus one
  double jitter_ms = 0;               // arrival delays spread uniformly over this range
  std::function<bool(int)> lost = [](int) { return false; };
  std::function<double(int)> extra_delay = [](int) { return 0.0; };  // reordering, late packets
  bool duplicate = false;
  // Expectations, over the run after its first two seconds.
  double max_delay_ms;                // mouth (send) to playout of a decoded frame
  int max_concealed_run_blocks;       // longest run of concealed 10 ms blocks
  int min_fec = 0;
  int max_concealed_frames = 0;       // frames lost and not recovered
};

struct Result {
  AudioJitterBuffer::Stats stats;
  double max_delay_ms = 0;
  int max_concealed_run = 0;
  bool in_order = true;               // every decoded frame after the one before it
  int frames_heard = 0;               // distinct frames played, decoded or recovered
};

Result Simulate(const Case& c) {
  MarkingDecoder decoder;
  AudioJitterBuffer jb(&decoder);
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> jitter(0, c.jitter_ms);
  std::vector<Sent> sent;
  for (int k = 0; k < c.packets; ++k) {
    double send = k * 20.0 / (1.0 + c.drift);
    double arrive = send + 30 + (c.jitter_ms > 0 ? jitter(rng) : 0) + c.extra_delay(k);
    if (c.lost(k)) continue;
    sent.push_back({static_cast<uint16_t>(k), send, arrive});
    if (c.duplicate) sent.push_back({static_cast<uint16_t>(k), send, arrive + 3});
  }
  std::stable_sort(sent.begin(), sent.end(),
                   [](const Sent& a, const Sent& b) { return a.arrive_ms < b.arrive_ms; });

  Result r;
  size_t next = 0;
  int last_frame = -1, run = 0;
  std::vector<int16_t> block(AudioJitterBuffer::kBlockSamples);
  double end_ms = c.packets * 20.0 / (1.0 + c.drift) + 200;
  for (int64_t now = 0; now < end_ms; now += 10) {
    while (next < sent.size() && sent[next].arrive_ms <= now) {
      auto payload = MarkingDecoder::Payload(sent[next].seq);
      jb.Insert(sent[next].seq, static_cast<uint32_t>(sent[next].seq) * 960u + 12345u,
                payload.data(), payload.size(), now);
      ++next;
    }
    jb.GetAudio(block.data());
    // Judged from two seconds in until the sender stops.
    if (now < 2000 || now > end_ms - 300) continue;
    int16_t v = block[0];
    if (v == kConcealed) {
      r.max_concealed_run = std::max(r.max_concealed_run, ++run);
      continue;
    }
    run = 0;
    if (v == 0) continue;
    int frame = v > 0 ? v - 1 : -v - 1;
    if (frame != last_frame) {
      if (frame < last_frame) r.in_order = false;
      ++r.frames_heard;
      last_frame = frame;
    }
    if (v > 0) {
      double send = frame * 20.0 / (1.0 + c.drift);
      r.max_delay_ms = std::max(r.max_delay_ms, static_cast<double>(now) - send);
    }
  }
  r.stats = jb.stats();
  return r;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class JitterBufferTable : public ::testing::TestWithParam<Case> {};

TEST_P(JitterBufferTable, DelayBoundedAndGapsConcealed) {
  const Case& c = GetParam();
  Result r = Simulate(c);
  EXPECT_TRUE(r.in_order);
  EXPECT_LE(r.max_delay_ms, c.max_delay_ms);
  EXPECT_LE(r.max_concealed_run, c.max_concealed_run_blocks);
  EXPECT_GE(r.stats.fec_frames, c.min_fec);
  EXPECT_LE(r.stats.concealed_frames, c.max_concealed_frames);
  EXPECT_EQ(r.stats.restarts, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JitterBufferTable,
    ::testing::Values(
        Case{.name = "clean", .max_delay_ms = 90, .max_concealed_run_blocks = 0},
        // Every 10th frame lost: each one comes back from the next packet's FEC data.
        Case{.name = "single_losses", .lost = [](int k) { return k % 10 == 5; },
             .max_delay_ms = 90, .max_concealed_run_blocks = 0, .min_fec = 140},
        // Bursts of three: the first two concealed, the third recovered from FEC.
        Case{.name = "burst_losses", .lost = [](int k) { return k % 50 >= 20 && k % 50 < 23; },
             .max_delay_ms = 90, .max_concealed_run_blocks = 4, .min_fec = 29,
             .max_concealed_frames = 60},
        // Every 7th frame overtaken by the next one.
        Case{.name = "reordered", .extra_delay = [](int k) { return k % 7 == 3 ? 25.0 : 0.0; },
             .max_delay_ms = 110, .max_concealed_run_blocks = 2, .max_concealed_frames = 3},
        Case{.name = "duplicates", .duplicate = true, .max_delay_ms = 90,
             .max_concealed_run_blocks = 0},
        // A frame that arrives 300 ms late every five seconds is dropped as late; the frame in its
        // place was recovered from the next packet, and the delay grows by one block.
        Case{.name = "late", .extra_delay = [](int k) { return k % 250 == 100 ? 300.0 : 0.0; },
             .max_delay_ms = 90, .max_concealed_run_blocks = 1, .min_fec = 5},
        Case{.name = "jitter_40ms", .jitter_ms = 40, .max_delay_ms = 160,
             .max_concealed_run_blocks = 2, .max_concealed_frames = 0},
        // The sender's clock 0.5 % fast or slow for a minute.
        Case{.name = "drift_fast", .packets = 3000, .drift = 0.005, .max_delay_ms = 90,
             .max_concealed_run_blocks = 0},
        Case{.name = "drift_slow", .packets = 3000, .drift = -0.005, .max_delay_ms = 90,
             .max_concealed_run_blocks = 1},
        Case{.name = "drift_slow_jitter", .packets = 3000, .drift = -0.005, .jitter_ms = 30,
             .max_delay_ms = 150, .max_concealed_run_blocks = 2}),
    [](const auto& info) { return info.param.name; });

// The playout device stalls (its thread starved, the sound server's queue run dry) while packets
// keep coming: what piled up is delay nobody needs, and it goes within a couple of seconds, not
// 10 ms a second; a buffer kept at its margin all along drops nothing.
TEST(JitterBuffer, DelayPiledUpDuringAPlayoutStallGoesWithinSeconds) {
  for (int stall_ms : {0, 150, 400}) {
    SCOPED_TRACE(stall_ms);
    MarkingDecoder decoder;
    AudioJitterBuffer jb(&decoder);
    std::vector<int16_t> block(AudioJitterBuffer::kBlockSamples);
    uint16_t seq = 0;
    int max_level_late = 0;
    for (int64_t now = 0; now < 6000; now += 10) {
      if (now % 20 == 0) {
        auto p = MarkingDecoder::Payload(seq);
        jb.Insert(seq, seq * 960u, p.data(), p.size(), now);
        ++seq;
      }
      const bool stalled = now >= 2000 && now < 2000 + stall_ms;
      if (!stalled) jb.GetAudio(block.data());
      if (now >= 2000 + stall_ms + 2500) max_level_late = std::max(max_level_late, jb.level_samples());
    }
    EXPECT_LE(max_level_late, 40 * 48) << "the stall's backlog is still queued";
    EXPECT_EQ(jb.stats().expand_blocks, 0);
    if (stall_ms == 0) {
      EXPECT_EQ(jb.stats().accelerate_blocks, 0);
    }
  }
}

TEST(JitterBuffer, StatsCountLateDuplicateAndUndecodable) {
  MarkingDecoder decoder;
  AudioJitterBuffer jb(&decoder);
  std::vector<int16_t> block(AudioJitterBuffer::kBlockSamples);
  for (uint16_t s : {0, 1, 3, 4}) {  // frame 2 goes missing
    auto p = MarkingDecoder::Payload(s);
    jb.Insert(s, s * 960u, p.data(), p.size(), s * 20);
  }
  auto dup = MarkingDecoder::Payload(1);
  jb.Insert(1, 960u, dup.data(), dup.size(), 80);
  uint8_t junk[5] = {};
  jb.Insert(9, 9 * 960u, junk, sizeof(junk), 80);
  for (int i = 0; i < 4; ++i) jb.GetAudio(block.data());
  EXPECT_EQ(block[0], 2);  // frame 1 plays in the third and fourth blocks
  // A copy of a frame already played is a duplicate, not a late packet: it neither plays nor
  // adds delay.
  auto played = MarkingDecoder::Payload(0);
  jb.Insert(0, 0u, played.data(), played.size(), 100);
  for (int i = 0; i < 2; ++i) jb.GetAudio(block.data());
  EXPECT_EQ(block[0], -3) << "frame 2 comes back from frame 3's FEC data";
  auto late = MarkingDecoder::Payload(2);
  jb.Insert(2, 2 * 960u, late.data(), late.size(), 120);
  EXPECT_EQ(jb.stats().duplicate_packets, 2);
  EXPECT_EQ(jb.stats().discarded_packets, 1);
  EXPECT_EQ(jb.stats().late_packets, 1);
  for (int i = 0; i < 4; ++i) jb.GetAudio(block.data());
  EXPECT_EQ(jb.stats().expand_blocks, 1) << "only the late packet adds its block of delay";
}

TEST(JitterBuffer, StoppedStreamFallsSilentAndRestartsOnNewTimestamps) {
  MarkingDecoder decoder;
  AudioJitterBuffer jb(&decoder);
  std::vector<int16_t> block(AudioJitterBuffer::kBlockSamples);
  int64_t now = 0;
  auto feed = [&](uint16_t seq, uint32_t ts) {
    auto p = MarkingDecoder::Payload(seq);
    jb.Insert(seq, ts, p.data(), p.size(), now);
  };
  for (uint16_t s = 0; s < 10; ++s, now += 20) {
    feed(s, s * 960u);
    jb.GetAudio(block.data());
    jb.GetAudio(block.data());
  }
  // Nothing more for a while: a few blocks of concealment, then silence.
  int concealed = 0, silent = 0;
  for (int i = 0; i < 60; ++i) {
    auto kind = jb.GetAudio(block.data());
    if (kind == AudioJitterBuffer::Block::kSilence) ++silent;
    if (block[0] == kConcealed) ++concealed;
  }
  EXPECT_LE(concealed, 12);
  EXPECT_GE(silent, 40);
  EXPECT_FALSE(jb.playing());
  // The sender comes back with timestamps of a new stream, and is heard again.
  for (uint16_t s = 500; s < 510; ++s, now += 20) {
    feed(s, 0x80000000u + s * 960u);
    jb.GetAudio(block.data());
    jb.GetAudio(block.data());
  }
  EXPECT_EQ(block[0], 508 + 1 - 0) << "plays the new stream a frame or so behind";
  // And again while playing, ten seconds ahead: the old queue goes, the new stream plays at once.
  int restarts = jb.stats().restarts;
  for (uint16_t s = 900; s < 905; ++s, now += 20) {
    feed(s, 0x80000000u + 480000u + s * 960u);
    jb.GetAudio(block.data());
    jb.GetAudio(block.data());
  }
  EXPECT_GT(jb.stats().restarts, restarts);
  EXPECT_GE(block[0], 900 + 1);
}

}  // namespace
