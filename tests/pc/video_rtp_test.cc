// The RTP units of the video path: VP8 payload format, frame assembly and ordering, NACK and send
// history. Pure units: no threads, time passed in.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>

#include "rtc/pc/rtp/rtppacket.h"
#include "rtc/pc/video/nacktracker.h"
#include "rtc/pc/video/packetbuffer.h"
#include "rtc/pc/video/sendhistory.h"
#include "rtc/pc/video/vp8payload.h"

namespace rtc::video {
namespace {

// A frame of `len` bytes whose content says where each byte came from; keyframes start with a
// real keyframe header of 320x240.
std::vector<uint8_t> MakeFrame(size_t len, bool keyframe, uint8_t salt = 0) {
  std::vector<uint8_t> f(len);
  for (size_t i = 0; i < len; ++i) f[i] = static_cast<uint8_t>(i * 7 + salt);
  if (!f.empty()) f[0] = keyframe ? (f[0] & 0xFE) : (f[0] | 0x01);
  if (keyframe && len >= 10) {
    const uint8_t hdr[] = {0x9D, 0x01, 0x2A, 320 & 0xFF, 320 >> 8, 240, 0};
    std::copy(hdr, hdr + 7, f.begin() + 3);
  }
  return f;
}

TEST(Vp8Payload, PacketiseAndDepacketiseRoundTrip) {
  struct Case {
    size_t len;
    uint16_t picture_id;
    size_t packets;
  } cases[] = {
      {1, 0, 1},
      {kMaxVp8DataPerPacket, 1, 1},      // an RTP packet of exactly 1200 bytes
      {kMaxVp8DataPerPacket + 1, 2, 2},  // one byte more: two packets
      {1200, 3, 2},
      {1201, 0x7FFE, 2},
      {100 * 1024, 0x7FFF, 87},  // a big keyframe; the picture id's last value before it wraps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    const std::vector<uint8_t> frame = MakeFrame(c.len, true);
    auto packets = PacketizeVp8(frame.data(), frame.size(), c.picture_id);
    ASSERT_EQ(packets.size(), c.packets);
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_LE(kRtpHeaderSize + packets[i].size(), kMaxRtpPacketSize);
      Vp8Payload p;
      ASSERT_TRUE(DepacketizeVp8(packets[i].data(), packets[i].size(), &p));
      EXPECT_EQ(p.descriptor.picture_id, c.picture_id);
      EXPECT_TRUE(p.descriptor.picture_id_15bit);
      EXPECT_EQ(p.frame_start, i == 0);
      EXPECT_EQ(p.descriptor.partition_id, 0);
      joined.insert(joined.end(), p.data, p.data + p.size);
    }
    EXPECT_EQ(joined, frame);
  }
  // The packet of exactly 1200 bytes.
  auto one = PacketizeVp8(MakeFrame(kMaxVp8DataPerPacket, false).data(), kMaxVp8DataPerPacket, 5);
  EXPECT_EQ(kRtpHeaderSize + one[0].size(), kMaxRtpPacketSize);
  EXPECT_TRUE(PacketizeVp8(nullptr, 0, 1).empty());
  EXPECT_EQ(NextPictureId(0x7FFF), 0);
}

TEST(Vp8Payload, DescriptorsOfOtherSendersAndMalformedOnes) {
  Vp8Payload p;
  // Keyframe header: size and frame start read.
  const std::vector<uint8_t> key = MakeFrame(20, true);
  std::vector<uint8_t> pkt = {0x10};  // no X, S
  pkt.insert(pkt.end(), key.begin(), key.end());
  ASSERT_TRUE(DepacketizeVp8(pkt.data(), pkt.size(), &p));
  EXPECT_TRUE(p.frame_start);
  EXPECT_TRUE(p.keyframe);
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 240);
  EXPECT_EQ(p.descriptor.picture_id, -1);

  // 7-bit picture id, TL0PICIDX, TID/Y/KEYIDX, non-reference, partition 1 (not a frame start).
  const uint8_t full[] = {0xB1, 0xF0, 0x35, 0x09, 0xA3, 0xAA};
  ASSERT_TRUE(DepacketizeVp8(full, sizeof(full), &p));
  EXPECT_TRUE(p.descriptor.non_reference);
  EXPECT_EQ(p.descriptor.partition_id, 1);
  EXPECT_FALSE(p.frame_start);
  EXPECT_EQ(p.descriptor.picture_id, 0x35);
  EXPECT_FALSE(p.descriptor.picture_id_15bit);
  EXPECT_EQ(p.descriptor.tl0_pic_idx, 9);
  EXPECT_EQ(p.descriptor.temporal_id, 2);
  EXPECT_TRUE(p.descriptor.layer_sync);
  EXPECT_EQ(p.descriptor.key_idx, 3);
  EXPECT_EQ(p.size, 1u);

  // An inter frame's start; a too-short "keyframe" is not one we can start from.
  const uint8_t inter[] = {0x90, 0x80, 0x81, 0x00, 0x01, 0x02};
  ASSERT_TRUE(DepacketizeVp8(inter, sizeof(inter), &p));
  EXPECT_TRUE(p.frame_start);
  EXPECT_FALSE(p.keyframe);
  const uint8_t short_key[] = {0x10, 0x00, 0x01};
  ASSERT_TRUE(DepacketizeVp8(short_key, sizeof(short_key), &p));
  EXPECT_FALSE(p.keyframe);

  const std::vector<std::vector<uint8_t>> bad = {
      {},                        // nothing
      {0x90},                    // X without its byte
      {0x90, 0x80},              // I without the picture id
      {0x90, 0x80, 0x80},        // a 15-bit picture id cut short
      {0x90, 0x80, 0x80, 0x01},  // a descriptor and no data
      {0x90, 0x40},              // L without TL0PICIDX
      {0x90, 0x20},              // T without its byte
      {0x10},                    // S alone
  };
  for (const auto& b : bad) EXPECT_FALSE(DepacketizeVp8(b.data(), b.size(), &p)) << b.size();
}

// Packets of frames for the buffer: frame k has `sizes[k]` packets, keyframe where asked.
struct Stream {
  uint16_t seq;
  uint32_t ts = 1000;
  int pid = 0;
  std::vector<VideoPacket> packets;
  std::vector<std::vector<uint8_t>> frames;

  explicit Stream(uint16_t first_seq, int first_pid = 0) : seq(first_seq), pid(first_pid) {}
  void AddFrame(size_t n, bool keyframe) {
    std::vector<uint8_t> frame = MakeFrame(n * 10, keyframe, static_cast<uint8_t>(frames.size()));
    for (size_t i = 0; i < n; ++i) {
      VideoPacket p;
      p.seq = seq++;
      p.timestamp = ts;
      p.marker = i + 1 == n;
      p.frame_start = i == 0;
      p.keyframe = keyframe && i == 0;
      p.picture_id = pid;
      p.data.assign(frame.begin() + i * 10, frame.begin() + (i + 1) * 10);
      packets.push_back(p);
    }
    frames.push_back(frame);
    ts += 3000;
    pid = (pid + 1) & 0x7FFF;
  }
};

TEST(PacketBuffer, AssemblesUnderLossReorderingAndDuplicates) {
  struct Case {
    const char* name;
    uint16_t first_seq;
    std::vector<size_t> order;         // indexes of packets, in arrival order
    std::vector<size_t> frames_out;    // frames completed, in the order they complete
    size_t duplicates;
  } cases[] = {
      // Three frames of 3, 1 and 2 packets: indexes 0-2, 3, 4-5.
      {"in order", 100, {0, 1, 2, 3, 4, 5}, {0, 1, 2}, 0},
      {"reversed", 100, {5, 4, 3, 2, 1, 0}, {2, 1, 0}, 0},
      {"middle packet late", 100, {0, 2, 3, 4, 5, 1}, {1, 2, 0}, 0},
      {"lost packet", 100, {0, 2, 3, 4, 5}, {1, 2}, 0},
      {"lost marker", 100, {0, 1, 3, 4, 5}, {1, 2}, 0},
      {"duplicates", 100, {0, 0, 1, 2, 2, 3, 3, 4, 5, 5}, {0, 1, 2}, 4},
      {"duplicate after the frame", 100, {0, 1, 2, 1, 3}, {0, 1}, 1},
      {"sequence wraps inside a frame", 65534, {0, 1, 2, 3, 4, 5}, {0, 1, 2}, 0},
      {"sequence wraps, reordered", 65534, {1, 0, 3, 2, 5, 4}, {1, 0, 2}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s(c.first_seq);
    s.AddFrame(3, true);
    s.AddFrame(1, false);
    s.AddFrame(2, false);
    PacketBuffer buffer;
    std::vector<size_t> got;
    size_t dups = 0;
    for (size_t i : c.order) {
      auto r = buffer.Insert(s.packets[i]);
      dups += r.duplicate;
      EXPECT_FALSE(r.cleared);
      for (auto& f : r.frames) {
        auto it = std::find(s.frames.begin(), s.frames.end(), f.data);
        ASSERT_NE(it, s.frames.end()) << "a frame that was never sent";
        size_t k = static_cast<size_t>(it - s.frames.begin());
        got.push_back(k);
        EXPECT_EQ(f.keyframe, k == 0);
        EXPECT_EQ(f.picture_id, static_cast<int>(k));
      }
    }
    EXPECT_EQ(got, c.frames_out);
    EXPECT_EQ(dups, c.duplicates);
  }
}

TEST(PacketBuffer, StalePacketsAndOverflow) {
  Stream s(10);
  s.AddFrame(2, true);
  s.AddFrame(2, false);
  PacketBuffer buffer(8);
  for (int i = 0; i < 4; ++i) buffer.Insert(s.packets[i]);
  buffer.ClearUpTo(buffer.Unwrap(13));
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_TRUE(buffer.Insert(s.packets[1]).duplicate) << "older than what is done";
  // More outstanding packets than the buffer keeps: emptied, and a keyframe is needed.
  Stream big(100);
  for (int i = 0; i < 9; ++i) big.AddFrame(2, false);
  bool cleared = false;
  for (size_t i = 0; i < big.packets.size(); i += 2) cleared |= buffer.Insert(big.packets[i]).cleared;
  EXPECT_TRUE(cleared);
  EXPECT_LE(buffer.size(), 8u);
  // A sender that starts over far behind: not stale copies for ever, but a new start.
  PacketBuffer restart;
  Stream before(40000), after(30000);
  before.AddFrame(1, true);
  after.AddFrame(1, true);
  after.AddFrame(1, false);
  ASSERT_EQ(restart.Insert(before.packets[0]).frames.size(), 1u);
  restart.ClearUpTo(restart.Unwrap(40000));
  auto r = restart.Insert(after.packets[0]);
  EXPECT_TRUE(r.cleared);
  EXPECT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(restart.Insert(after.packets[1]).frames.size(), 1u);
  EXPECT_TRUE(restart.Insert(after.packets[1]).duplicate);
}

TEST(FrameSequencer, KeyframeFirstThenEachFollowingFrame) {
  auto frame = [](int64_t first, int64_t last, int pid, bool key) {
    AssembledFrame f;
    f.first_seq = first;
    f.last_seq = last;
    f.picture_id = pid;
    f.keyframe = key;
    return f;
  };
  auto ids = [](const FrameSequencer::Result& r) {
    std::vector<int> v;
    for (auto& f : r.decodable) v.push_back(f.picture_id);
    return v;
  };
  FrameSequencer s;
  EXPECT_TRUE(ids(s.Insert(frame(10, 11, 5, false))).empty()) << "no keyframe yet";
  EXPECT_EQ(ids(s.Insert(frame(0, 9, 4, true))), (std::vector<int>{4, 5}));
  EXPECT_TRUE(ids(s.Insert(frame(14, 15, 7, false))).empty()) << "6 is missing";
  EXPECT_EQ(ids(s.Insert(frame(12, 13, 6, false))), (std::vector<int>{6, 7}));
  EXPECT_TRUE(ids(s.Insert(frame(12, 13, 6, false))).empty()) << "a frame already decoded";
  // A lost frame is skipped by the next keyframe.
  EXPECT_TRUE(ids(s.Insert(frame(20, 21, 9, false))).empty());
  EXPECT_EQ(ids(s.Insert(frame(22, 30, 10, true))), (std::vector<int>{10}));
  // The picture id wraps; without picture ids the sequence numbers must follow.
  FrameSequencer w;
  EXPECT_EQ(ids(w.Insert(frame(0, 0, 0x7FFF, true))), (std::vector<int>{0x7FFF}));
  EXPECT_EQ(ids(w.Insert(frame(1, 1, 0, false))), (std::vector<int>{0}));
  FrameSequencer n;
  EXPECT_EQ(ids(n.Insert(frame(0, 3, -1, true))).size(), 1u);
  EXPECT_TRUE(ids(n.Insert(frame(5, 5, -1, false))).empty());
  EXPECT_EQ(ids(n.Insert(frame(4, 4, -1, false))).size(), 2u);
  // After a decoding failure only a keyframe goes on.
  n.WaitForKeyframe();
  EXPECT_TRUE(ids(n.Insert(frame(6, 6, -1, false))).empty());
  EXPECT_EQ(ids(n.Insert(frame(7, 8, -1, true))).size(), 1u);
  // Too many frames waiting for a missing one: a keyframe is asked for.
  FrameSequencer h;
  h.Insert(frame(0, 0, 0, true));
  bool asked = false;
  for (int i = 2; i < 2 + static_cast<int>(FrameSequencer::kMaxHeldFrames) + 1; ++i) {
    asked |= h.Insert(frame(i, i, i, false)).keyframe_needed;
  }
  EXPECT_TRUE(asked);
  EXPECT_TRUE(h.waiting_for_keyframe());
}

TEST(NackTracker, AsksExactlyForWhatIsMissing) {
  struct Case {
    const char* name;
    std::vector<uint16_t> arrivals;
    std::vector<uint16_t> asked;
  } cases[] = {
      {"no gap", {1, 2, 3}, {}},
      {"one gap", {1, 2, 4}, {3}},
      {"gaps", {10, 13, 14, 17}, {11, 12, 15, 16}},
      {"late arrival fills a gap", {1, 3, 2, 5}, {4}},
      {"wrap", {65534, 1}, {65535, 0}},
      {"duplicates and old ones", {5, 5, 7, 4, 7}, {6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NackTracker n;
    for (uint16_t s : c.arrivals) n.OnPacket(s, false);
    EXPECT_EQ(n.Process(0), c.asked);
  }
}

TEST(NackTracker, RetriesByRoundTripThenGivesUp) {
  NackTracker n;
  n.SetRtt(50);
  n.OnPacket(1, true);
  n.OnPacket(3, false);
  EXPECT_EQ(n.Process(1000), (std::vector<uint16_t>{2}));
  EXPECT_TRUE(n.Process(1049).empty()) << "not again within a round trip";
  EXPECT_EQ(n.Process(1050), (std::vector<uint16_t>{2}));
  int64_t t = 1050;
  for (int i = 2; i < NackTracker::kMaxRetries; ++i) EXPECT_EQ(n.Process(t += 50).size(), 1u);
  EXPECT_FALSE(n.TakeKeyframeRequest());
  EXPECT_TRUE(n.Process(t += 50).empty());
  EXPECT_TRUE(n.TakeKeyframeRequest()) << "repair gave up";
  EXPECT_FALSE(n.TakeKeyframeRequest());
  // A retransmission ends the asking.
  n.OnPacket(6, false);
  EXPECT_EQ(n.Process(t += 50), (std::vector<uint16_t>{4, 5}));
  n.OnPacket(4, false);
  EXPECT_EQ(n.Process(t += 50), (std::vector<uint16_t>{5}));
  n.ClearUpTo(n.Unwrap(5));
  EXPECT_TRUE(n.Process(t += 50).empty());
}

// The next due time is exactly when Process next asks or gives up: never a round trip early, and
// never later than the earliest entry's.
TEST(NackTracker, NextDueIsWhenProcessNextActs) {
  NackTracker n;
  n.SetRtt(50);
  EXPECT_FALSE(n.NextDueMs().has_value()) << "nothing listed";
  n.OnPacket(1, false);
  n.OnPacket(3, false);
  EXPECT_EQ(n.NextDueMs(), std::numeric_limits<int64_t>::min()) << "never asked: due at once";
  EXPECT_EQ(n.Process(1000).size(), 1u);
  n.OnPacket(6, false);  // 4 and 5 listed, not asked yet
  EXPECT_EQ(n.NextDueMs(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(n.Process(1020).size(), 2u);
  EXPECT_EQ(n.NextDueMs(), 1050) << "2's repetition comes first";
  EXPECT_TRUE(n.Process(1049).empty());
  EXPECT_EQ(n.Process(1050), (std::vector<uint16_t>{2}));
  EXPECT_EQ(n.NextDueMs(), 1070);
  n.OnPacket(4, false);
  n.OnPacket(5, false);
  EXPECT_EQ(n.NextDueMs(), 1100);
  // The last repetition's due time is also when the number is given up.
  int64_t t = 1100;
  for (int i = 2; i < NackTracker::kMaxRetries; ++i, t += 50) {
    EXPECT_EQ(n.NextDueMs(), t);
    EXPECT_EQ(n.Process(t).size(), 1u);
  }
  EXPECT_EQ(n.NextDueMs(), t);
  EXPECT_TRUE(n.Process(t).empty());
  EXPECT_TRUE(n.TakeKeyframeRequest());
  EXPECT_FALSE(n.NextDueMs().has_value());
}

TEST(NackTracker, AnOverlongListIsTrimmedToAKeyframeOrCleared) {
  NackTracker n;
  n.OnPacket(0, true);
  n.OnPacket(600, true);  // a keyframe after 599 missing
  n.OnPacket(1500, false);
  EXPECT_FALSE(n.TakeKeyframeRequest());
  EXPECT_EQ(n.size(), 899u) << "what lies before the keyframe at 600 is dropped";
  NackTracker m;
  m.OnPacket(0, false);
  m.OnPacket(1500, false);
  EXPECT_EQ(m.size(), 0u);
  EXPECT_TRUE(m.TakeKeyframeRequest());

  // One jump: within the bound it is listed whole; past it (up to the oldest number remembered)
  // it empties the list, asking for a keyframe unless the jump lands on one.
  const uint16_t bound = NackTracker::kMaxListSize;
  struct Case {
    uint16_t to;
    bool keyframe;
    size_t listed;
    bool request;
  } cases[] = {
      {static_cast<uint16_t>(bound + 1), false, bound, false},
      {static_cast<uint16_t>(bound + 2), false, 0, true},
      {9999, false, 0, true},
      {30000, false, 0, true},
      {9999, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    NackTracker j;
    j.OnPacket(0, true);
    j.OnPacket(c.to, c.keyframe);
    EXPECT_EQ(j.size(), c.listed);
    EXPECT_EQ(j.TakeKeyframeRequest(), c.request);
    if (c.listed) continue;
    j.OnPacket(static_cast<uint16_t>(c.to + 2), false);
    EXPECT_EQ(j.Process(0), std::vector<uint16_t>{static_cast<uint16_t>(c.to + 1)})
        << "after the jump, the next gap is asked for";
  }
}

TEST(SendHistory, AnswersNacksForAboutOneSecond) {
  SendHistory h;
  for (int i = 0; i < 10; ++i) {
    uint16_t seq = static_cast<uint16_t>(65530 + i);
    h.Put(seq, {static_cast<uint8_t>(i)}, 1000 + i * 10);
  }
  const std::vector<uint8_t>* p = h.Resend(2, 1100);  // wrapped: the ninth packet
  ASSERT_NE(p, nullptr);
  EXPECT_EQ((*p)[0], 8);
  EXPECT_EQ(h.Resend(2, 1105), nullptr) << "just resent";
  EXPECT_NE(h.Resend(2, 1100 + SendHistory::kMinResendIntervalMs), nullptr);
  EXPECT_EQ(h.Resend(100, 1100), nullptr) << "never sent";
  EXPECT_EQ(h.Resend(65530, 2001), nullptr) << "older than the history keeps";
  h.Put(10, {1}, 2500);
  EXPECT_EQ(h.size(), 1u);
}

}  // namespace
}  // namespace rtc::video
