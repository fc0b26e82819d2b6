#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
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

// The most 10 ms blocks dropped in any run of 40 played: more than four would take over 40 ms from
// a 400 ms stretch of voice, which a listener hears as hurried.
int MostDroppedIn40(const std::vector<AudioJitterBuffer::Block>& kinds) {
  int most = 0, in_window = 0;
  for (size_t i = 0; i < kinds.size(); ++i) {
    in_window += kinds[i] == AudioJitterBuffer::Block::kAccelerate;
    if (i >= 40) in_window -= kinds[i - 40] == AudioJitterBuffer::Block::kAccelerate;
    most = std::max(most, in_window);
  }
  return most;
}

// Frames sent every 20 ms from `first_seq` on, arriving `transit_ms` later; `Until` inserts those
// that have arrived by then, as the receive stream does before each block. Their marks (seq + 1)
// are far from silence, so the buffer treats them as voice.
struct Sender {
  uint16_t first_seq = 5000;
  int64_t transit_ms = 5;
  uint16_t next = 5000;
  void Until(AudioJitterBuffer* jb, int64_t now) {
    while ((next - first_seq) * 20 + transit_ms <= now) {
      auto p = MarkingDecoder::Payload(next);
      jb->Insert(next, next * 960u, p.data(), p.size(), (next - first_seq) * 20 + transit_ms);
      ++next;
    }
  }
  // The send time of the frame a block played.
  int64_t SentMs(int16_t mark) const { return (mark - 1 - first_seq) * 20; }
};

// The playout device stalls (its thread starved, the sound server's queue run dry) while packets
// keep coming: what piled up is delay nobody needs. It goes within seconds, never more than a
// tenth faster than the voice's own pace; a buffer kept at its margin all along drops nothing.
TEST(JitterBuffer, DelayPiledUpDuringAPlayoutStallGoesAtAPaceNobodyHears) {
  for (int stall_ms : {0, 150, 400}) {
    SCOPED_TRACE(stall_ms);
    MarkingDecoder decoder;
    AudioJitterBuffer jb(&decoder);
    Sender sender;
    std::vector<int16_t> block(AudioJitterBuffer::kBlockSamples);
    std::vector<AudioJitterBuffer::Block> kinds;
    int max_level_late = 0;
    const int64_t shed_by = 2000 + stall_ms + 1000 + stall_ms * AudioJitterBuffer::kShedSpacingTicks + 1000;
    for (int64_t now = 0; now < shed_by + 1000; now += 10) {
      sender.Until(&jb, now);
      const bool stalled = now >= 2000 && now < 2000 + stall_ms;
      if (!stalled) kinds.push_back(jb.GetAudio(block.data()));
      if (now >= shed_by) max_level_late = std::max(max_level_late, jb.level_samples());
    }
    EXPECT_LE(max_level_late, 40 * 48) << "the stall's backlog is still queued";
    EXPECT_LE(MostDroppedIn40(kinds), 4);
    EXPECT_EQ(jb.stats().expand_blocks, 0);
    if (stall_ms == 0) {
      EXPECT_EQ(jb.stats().accelerate_blocks, 0);
    }
  }
}

// A backlog of near silence (a pause, concealment's hush) is no voice to hurry: it goes as fast as
// the buffer can drop it, a block a tick.
TEST(JitterBuffer, QuietBacklogGoesAtOnce) {
  MarkingDecoder decoder;
  AudioJitterBuffer jb(&decoder);
  Sender sender{.first_seq = 0, .next = 0};  // marks 1 to 300: near silence
  std::vector<int16_t> block(AudioJitterBuffer::kBlockSamples);
  int64_t now = 0;
  for (; now < 1000; now += 10) {
    sender.Until(&jb, now);
    jb.GetAudio(block.data());
  }
  now += 300;  // the device stalls
  for (int64_t end = now + 1500; now < end; now += 10) {
    sender.Until(&jb, now);
    jb.GetAudio(block.data());
  }
  EXPECT_LE(jb.level_samples(), 40 * 48);
  EXPECT_GE(jb.stats().accelerate_blocks, 25);
}

// The playout stream's requests as a private sound server made them at a call's start, a block
// each, in ms since the request before. The stream's first request fills its queue before anything
// plays; the sink then plays out what it had mixed ahead at its former latency and asks for
// nothing more for 1.3 s (with a passive recorder on its monitor; 2 s with none), then asks on its
// own clock, now and then late and catching up at once.
constexpr int kServerRequestGaps[] = {
    11, 29, 0,  1,  10, 10, 10, 10, 10, 16, 8,  39, 0,  1,  0,  16, 4,  10, 10, 10, 10, 13, 28, 3,
    7,  30, 0,  0,  10, 17, 4,  10, 14, 6,  10, 15, 4,  13, 7,  10, 10, 18, 2,  11, 18, 8,  12, 3,
    11, 7,  10, 11, 11, 9,  10, 12, 7,  10, 11, 9,  15, 12, 8,  12, 3,  25, 17, 15, 11, 13, 20, 20,
    13, 10, 10, 17, 3,  10, 10, 10, 11, 9,  11, 10, 9,  9,  12, 9,  17, 5,  15, 4,  12, 13, 7,  8,
    16, 2,  11, 25, 0,  5,  13, 7,  10, 10, 10, 10, 13, 7,  10, 15, 5,  18, 2,  15, 12, 3,  18};

// The request times after the stall, on the sink's clock: the measured gaps over and over, their
// total scaled to a block every 10 ms so that the sender's pace and the sink's are the same.
std::vector<int64_t> ServerRequests(int64_t from, int64_t until) {
  int sum = 0;
  for (int gap : kServerRequestGaps) sum += gap;
  const double scale = 10.0 * std::size(kServerRequestGaps) / sum;
  std::vector<int64_t> times;
  double t = static_cast<double>(from);
  for (size_t i = 0; t < until; i = (i + 1) % std::size(kServerRequestGaps)) {
    times.push_back(static_cast<int64_t>(t));
    t += kServerRequestGaps[i] * scale;
  }
  return times;
}

// The start of a call's voice with that request pattern. A backlog queued before the first block
// plays is skipped: the voice plays at its own pace and a short delay from its first block. One
// that builds after the first blocks played (a first request that took voice already) is shed no
// faster than a tenth over the voice's pace, and goes.
TEST(JitterBuffer, CallStartAgainstTheServersRequestPattern) {
  struct Case {
    const char* name;
    int64_t first_request_ms;  // three blocks, the stream's queue
    int64_t stall_ms;
    bool starts_before_stall;
  };
  const Case cases[] = {
      {"recorder on the monitor", 0, 1315, false},
      {"nothing else on the server", 0, 2001, false},
      {"first request after the voice came", 100, 1315, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkingDecoder decoder;
    AudioJitterBuffer jb(&decoder);
    Sender sender;
    std::vector<int16_t> block(AudioJitterBuffer::kBlockSamples);
    std::vector<AudioJitterBuffer::Block> kinds;
    int64_t first_heard = -1, max_delay = 0, last_delay = 0;
    auto pull = [&](int64_t now) {
      sender.Until(&jb, now);
      kinds.push_back(jb.GetAudio(block.data()));
      const int16_t mark = block[0];
      if (mark <= 0 || mark == kConcealed) return;
      if (first_heard < 0) first_heard = now;
      last_delay = now - sender.SentMs(mark);
      max_delay = std::max(max_delay, last_delay);
    };
    for (int i = 0; i < 3; ++i) pull(c.first_request_ms);
    const int64_t resume = c.first_request_ms + c.stall_ms;
    const std::vector<int64_t> requests = ServerRequests(resume, resume + 20000);
    size_t i = 0;
    // The first 10 s: what the start left queued.
    for (; i < requests.size() && requests[i] < resume + 10000; ++i) pull(requests[i]);
    EXPECT_LE(MostDroppedIn40(kinds), 4) << "the voice hurried";
    if (!c.starts_before_stall) {
      EXPECT_GE(first_heard, resume);
      EXPECT_LE(max_delay, 120) << "the voice started behind the newest audio";
      EXPECT_GT(jb.stats().skipped_frames, 50);
    }
    for (; i < requests.size(); ++i) pull(requests[i]);
    EXPECT_LE(MostDroppedIn40(kinds), 4) << "the voice hurried";
    EXPECT_LE(last_delay, 120) << "the backlog is still queued";
    EXPECT_EQ(jb.stats().expand_blocks, 0);
    EXPECT_EQ(jb.stats().restarts, 0);
  }
}

// The call's first packets often come in a bunch (the media's start, a receive thread that ran
// late once) and the device is already asking: what they hold is what the robot said, and it all
// plays from the first frame on; the excess delay then goes at the shedding's pace.
TEST(JitterBuffer, ABunchAtTheStartPlaysFromItsFirstFrame) {
  for (int64_t bunch_ms : {40, 100, 180}) {
    SCOPED_TRACE(bunch_ms);
    MarkingDecoder decoder;
    AudioJitterBuffer jb(&decoder);
    Sender sender;
    std::vector<int16_t> block(AudioJitterBuffer::kBlockSamples);
    std::vector<AudioJitterBuffer::Block> kinds;
    int16_t first_mark = 0;
    int64_t last_delay = 0;
    for (int64_t now = bunch_ms; now < bunch_ms + 10000; now += 10) {
      sender.Until(&jb, now);
      kinds.push_back(jb.GetAudio(block.data()));
      const int16_t mark = block[0];
      if (mark <= 0 || mark == kConcealed) continue;
      if (first_mark == 0) first_mark = mark;
      last_delay = now - sender.SentMs(mark);
    }
    EXPECT_EQ(first_mark, sender.first_seq + 1) << "the voice did not start with its first frame";
    EXPECT_EQ(jb.stats().skipped_frames, 0);
    EXPECT_LE(MostDroppedIn40(kinds), 4) << "the voice hurried";
    EXPECT_LE(last_delay, 120) << "the bunch's delay is still queued";
  }
}

TEST(JitterBuffer, StatsCountLateDuplicateAndUndecodable) {
  MarkingDecoder decoder;
  AudioJitterBuffer jb(&decoder);
  std::vector<int16_t> block(AudioJitterBuffer::kBlockSamples);
  auto insert = [&](uint16_t s) {
    auto p = MarkingDecoder::Payload(s);
    jb.Insert(s, s * 960u, p.data(), p.size(), s * 20);
  };
  insert(0);
  insert(1);
  jb.GetAudio(block.data());  // playout starts with frame 0
  insert(3);  // frame 2 goes missing
  insert(4);
  auto dup = MarkingDecoder::Payload(1);
  jb.Insert(1, 960u, dup.data(), dup.size(), 80);
  uint8_t junk[5] = {};
  jb.Insert(9, 9 * 960u, junk, sizeof(junk), 80);
  for (int i = 0; i < 3; ++i) jb.GetAudio(block.data());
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
