#include "rtc/pc/srtp/srtpsession.h"

#include <gtest/gtest.h>

#include "rtc/pc/rtp/rtcp.h"
#include "rtc/pc/rtp/rtppacket.h"

namespace rtc {
namespace {

std::vector<uint8_t> Key(uint8_t seed) {
  std::vector<uint8_t> k(30);
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i);
  return k;
}

std::vector<uint8_t> Rtp(uint16_t seq, size_t payload = 1200 - 12 - 10) {
  rtp::RtpHeader h;
  h.payload_type = 100;
  h.sequence_number = seq;
  h.timestamp = 90000u + seq;
  h.ssrc = 0x11223344;
  std::vector<uint8_t> body(payload, static_cast<uint8_t>(seq));
  return rtp::BuildRtp(h, body.data(), body.size());
}

struct Pair {
  SrtpSession out{SrtpSession::Direction::kOutbound};
  SrtpSession in{SrtpSession::Direction::kInbound};
  explicit Pair(uint8_t seed = 1) {
    EXPECT_TRUE(out.SetKey(Key(seed)));
    EXPECT_TRUE(in.SetKey(Key(seed)));
  }
};

TEST(Srtp, RtpAndRtcpRoundTrip) {
  Pair p;
  std::vector<uint8_t> plain = Rtp(7);
  std::vector<uint8_t> packet = plain;
  ASSERT_TRUE(p.out.ProtectRtp(&packet));
  EXPECT_EQ(packet.size(), plain.size() + 10);  // the 80-bit tag
  EXPECT_NE(std::vector<uint8_t>(packet.begin() + 12, packet.begin() + 40),
            std::vector<uint8_t>(plain.begin() + 12, plain.begin() + 40));
  ASSERT_TRUE(p.in.UnprotectRtp(&packet));
  EXPECT_EQ(packet, plain);

  rtcp::Compound c;
  c.plis.push_back({1, 2});
  std::vector<uint8_t> rtcp_plain = rtcp::Build(1, c);
  std::vector<uint8_t> rtcp_packet = rtcp_plain;
  ASSERT_TRUE(p.out.ProtectRtcp(&rtcp_packet));
  EXPECT_EQ(rtcp_packet.size(), rtcp_plain.size() + 4 + 10);  // E+index, tag
  ASSERT_TRUE(p.in.UnprotectRtcp(&rtcp_packet));
  EXPECT_EQ(rtcp_packet, rtcp_plain);
}

TEST(Srtp, DropsWithoutCrash) {
  Pair p;
  std::vector<uint8_t> good = Rtp(100);
  ASSERT_TRUE(p.out.ProtectRtp(&good));
  Pair other(77);
  std::vector<uint8_t> foreign = Rtp(101);
  ASSERT_TRUE(other.out.ProtectRtp(&foreign));
  std::vector<uint8_t> tampered = Rtp(102);
  ASSERT_TRUE(p.out.ProtectRtp(&tampered));
  tampered[30] ^= 1;

  ASSERT_TRUE(p.in.UnprotectRtp(&good));
  std::vector<uint8_t> replayed = Rtp(100);
  ASSERT_TRUE(p.out.ProtectRtp(&replayed));  // a retransmission may be protected again

  std::vector<uint8_t> header_only = Rtp(103);
  header_only.resize(12);
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"too short for a header", {0x80, 100, 0, 1}},
      {"header only, no tag", header_only},
      {"not version 2", std::vector<uint8_t>(40, 0)},
      {"replayed", replayed},
      {"under a wrong key", foreign},
      {"tampered", tampered},
  };
  for (const auto& [why, bytes] : cases) {
    std::vector<uint8_t> copy = bytes;
    EXPECT_FALSE(p.in.UnprotectRtp(&copy)) << why;
    std::vector<uint8_t> copy2 = bytes;
    EXPECT_FALSE(p.in.UnprotectRtcp(&copy2)) << why;
  }
  // Still working after all that.
  std::vector<uint8_t> next = Rtp(104);
  ASSERT_TRUE(p.out.ProtectRtp(&next));
  EXPECT_TRUE(p.in.UnprotectRtp(&next));
}

TEST(Srtp, ReplayWindowOf1024) {
  Pair p;
  std::vector<std::vector<uint8_t>> sent;
  for (uint16_t seq = 1; seq <= 1100; ++seq) {
    std::vector<uint8_t> packet = Rtp(seq, 20);
    ASSERT_TRUE(p.out.ProtectRtp(&packet));
    sent.push_back(packet);
  }
  // Newest first: everything inside the window arrives late but unseen and is accepted.
  std::vector<uint8_t> newest = sent.back();
  ASSERT_TRUE(p.in.UnprotectRtp(&newest));
  std::vector<uint8_t> inside = sent[1100 - 1000];
  EXPECT_TRUE(p.in.UnprotectRtp(&inside));
  std::vector<uint8_t> outside = sent[10];
  EXPECT_FALSE(p.in.UnprotectRtp(&outside));
}

TEST(Srtp, RekeyReplacesTheInboundSession) {
  Pair p;
  SrtpSession new_out(SrtpSession::Direction::kOutbound);
  ASSERT_TRUE(new_out.SetKey(Key(50)));
  ASSERT_TRUE(p.in.SetKey(Key(1)));  // the same key again: nothing changes
  std::vector<uint8_t> a = Rtp(1);
  ASSERT_TRUE(p.out.ProtectRtp(&a));
  ASSERT_TRUE(p.in.UnprotectRtp(&a));

  ASSERT_TRUE(p.in.SetKey(Key(50)));
  std::vector<uint8_t> old_key = Rtp(2);
  ASSERT_TRUE(p.out.ProtectRtp(&old_key));
  EXPECT_FALSE(p.in.UnprotectRtp(&old_key));
  std::vector<uint8_t> new_key = Rtp(1);  // sequence starts over under the new key
  ASSERT_TRUE(new_out.ProtectRtp(&new_key));
  EXPECT_TRUE(p.in.UnprotectRtp(&new_key));
}

TEST(Srtp, RefusesBadKeysAndWrongDirection) {
  SrtpSession s(SrtpSession::Direction::kOutbound);
  std::vector<uint8_t> packet = Rtp(1);
  EXPECT_FALSE(s.ProtectRtp(&packet));  // no key yet
  EXPECT_FALSE(s.SetKey(std::vector<uint8_t>(16, 1)));
  EXPECT_FALSE(s.has_key());
  ASSERT_TRUE(s.SetKey(Key(3)));
  EXPECT_FALSE(s.UnprotectRtp(&packet));
  EXPECT_EQ(packet, Rtp(1));
}

}  // namespace
}  // namespace rtc
