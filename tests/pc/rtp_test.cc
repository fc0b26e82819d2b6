/*
 * Exercises the RTP and RTCP layer in memory. RTP headers and compound RTCP packets are built and
 * parsed back, the demuxer sorts raw datagrams into RTP, RTCP or refusals, receive statistics turn
 * packet arrivals into report blocks, and NTP helpers derive round-trip time from those blocks.
 * Round trips use the same builders whose output they check, so each compares a value with itself
 * after serialisation. The malformed tables hand-craft bytes the builders would never produce. No
 * state is shared between tests.
 */
#include <gtest/gtest.h>

#include "rtc/pc/rtp/demuxer.h"
#include "rtc/pc/rtp/ntptime.h"
#include "rtc/pc/rtp/receivestatistics.h"
#include "rtc/pc/rtp/rtcp.h"
#include "rtc/pc/rtp/rtppacket.h"

namespace rtc {
namespace {

// Sequence 65535 is the largest value the 16-bit field holds, so the round trip covers its top
// edge.
TEST(RtpPacket, BuildAndParseRoundTrip) {
  rtp::RtpHeader h;
  h.marker = true;
  h.payload_type = 100;
  h.sequence_number = 65535;
  h.timestamp = 0xDEADBEEF;
  h.ssrc = 0x01020304;
  h.csrcs = {7, 8};
  h.has_extension = true;
  h.extension_profile = 0xBEDE;
  h.extension = {0x10, 0xAA, 0, 0};
  const uint8_t payload[] = {1, 2, 3};
  std::vector<uint8_t> bytes = rtp::BuildRtp(h, payload, sizeof(payload));
  // Expected size: 12 fixed header bytes, 8 for the two 4-byte CSRCs, 8 for the extension (a
  // 4-byte profile and length word plus 4 data bytes) and the 3 payload bytes, 31 in all.
  ASSERT_EQ(bytes.size(), 12u + 8 + 8 + 3);

  rtp::RtpPacketView v;
  ASSERT_TRUE(rtp::ParseRtp(bytes.data(), bytes.size(), &v));
  EXPECT_TRUE(v.header.marker);
  EXPECT_EQ(v.header.payload_type, 100);
  EXPECT_EQ(v.header.sequence_number, 65535);
  EXPECT_EQ(v.header.timestamp, 0xDEADBEEFu);
  EXPECT_EQ(v.header.ssrc, 0x01020304u);
  EXPECT_EQ(v.header.csrcs, (std::vector<uint32_t>{7, 8}));
  EXPECT_EQ(v.header.extension, h.extension);
  // 28 is the same sum without the payload: 12 + 8 + 8.
  EXPECT_EQ(v.header_size, 28u);
  ASSERT_EQ(v.payload_size, 3u);
  EXPECT_EQ(v.payload[2], 3);
  // A valid RTP packet with payload type 100 must not be taken for RTCP.
  EXPECT_FALSE(rtp::IsRtcp(bytes.data(), bytes.size()));
}

// Each row breaks one length or flag rule: 0x80 is version 2 with no flags, 0x40 is version 1,
// 0x82 declares two CSRCs (8 more bytes) in a 16-byte packet, 0x90 sets the extension bit, and
// 0xA0 sets the padding bit, whose count is the last byte.
TEST(RtpPacket, MalformedTable) {
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"eleven bytes", std::vector<uint8_t>(11, 0x80)},
      {"version 1", {0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"csrc count past the end", {0x82, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"extension header missing", {0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE}},
      {"extension length past the end", {0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0, 2, 0, 0, 0, 0}},
      {"padding with nothing after header", {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"padding count zero", {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"padding count past payload", {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 5}},
  };
  for (const auto& [why, bytes] : cases) {
    rtp::RtpPacketView v;
    EXPECT_FALSE(rtp::ParseRtp(bytes.data(), bytes.size(), &v)) << why;
  }
  // Padding bit set, 15 bytes: 3 bytes follow the 12-byte header, and the last byte, 2, strips
  // itself and one more, leaving a payload of 1.
  std::vector<uint8_t> padded = {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 2};
  rtp::RtpPacketView v;
  ASSERT_TRUE(rtp::ParseRtp(padded.data(), padded.size(), &v));
  EXPECT_EQ(v.payload_size, 1u);
}

// One entry of every kind the Compound holds goes through Build and Parse; the report block
// carries a negative value, -3, so a signed field is covered too.
TEST(Rtcp, CompoundRoundTripOfEveryKind) {
  rtcp::Compound c;
  rtcp::ReportBlock block{0x2001, 12, -3, 70000, 40, 0x12345678, 655};
  c.sender_reports.push_back({11, 0x0102030405060708ull, 90000, 10, 12000, {block}});
  c.receiver_reports.push_back({12, {block, block}});
  c.sdes.push_back({11, "cname-eleven"});
  c.sdes.push_back({12, "abc"});
  c.nacks.push_back({11, 0x2001, {100, 101, 116, 117, 200}});
  c.plis.push_back({11, 0x2001});
  c.firs.push_back({11, {{0x2001, 5}, {0x3001, 6}}});
  c.rembs.push_back({11, 1500000, {0x2001, 0x3001}});
  c.byes.push_back({{11, 12}, "bye"});
  std::vector<uint8_t> bytes = rtcp::Build(11, c);
  // RTCP lengths count 32-bit words, so every built compound must be a whole number of words.
  ASSERT_EQ(bytes.size() % 4, 0u);
  EXPECT_TRUE(rtp::IsRtcp(bytes.data(), bytes.size()));
  // FirstSsrc reads the SSRC of the first packet, which must be the 11 passed to Build.
  EXPECT_EQ(rtcp::FirstSsrc(bytes.data(), bytes.size()), 11u);

  rtcp::Compound back;
  ASSERT_TRUE(rtcp::Parse(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back.sender_reports, c.sender_reports);
  EXPECT_EQ(back.receiver_reports, c.receiver_reports);
  EXPECT_EQ(back.sdes, c.sdes);
  EXPECT_EQ(back.nacks, c.nacks);
  EXPECT_EQ(back.plis, c.plis);
  EXPECT_EQ(back.firs, c.firs);
  EXPECT_EQ(back.byes, c.byes);
  // REMB is compared on its own because its bitrate is not stored exactly; for 1500000 bps the
  // tolerance below is 1500000 / 131072, about 11.4 bps.
  ASSERT_EQ(back.rembs.size(), 1u);
  // REMB's 18-bit mantissa loses the low bits of large rates, never more than one part in 2^17.
  EXPECT_NEAR(static_cast<double>(back.rembs[0].bitrate_bps), 1500000.0, 1500000.0 / (1 << 17));
  EXPECT_EQ(back.rembs[0].ssrcs, c.rembs[0].ssrcs);
  // skipped counts packets Parse passed over; every kind here is read, so it stays zero.
  EXPECT_EQ(back.skipped, 0u);
}

TEST(Rtcp, CompoundIsLedByTheDeclaredSsrc) {
  // Only feedback to send: a receiver report from the section's SSRC leads.
  rtcp::Compound c;
  c.plis.push_back({22, 0x2001});
  std::vector<uint8_t> bytes = rtcp::Build(22, c);
  // Byte 1 of the first packet is its type: 201 is a receiver report, showing Build added one to
  // lead the feedback.
  EXPECT_EQ(bytes[1], 201);
  EXPECT_EQ(rtcp::FirstSsrc(bytes.data(), bytes.size()), 22u);

  // Reports from several SSRCs: the one of this section goes first, whatever the order given.
  c.sender_reports.push_back({5, 1, 2, 3, 4, {}});
  c.sender_reports.push_back({22, 1, 2, 3, 4, {}});
  bytes = rtcp::Build(22, c);
  // With sender reports present, the lead is a sender report (type 200) from SSRC 22, even though
  // SSRC 5 was pushed first.
  EXPECT_EQ(bytes[1], 200);
  EXPECT_EQ(rtcp::FirstSsrc(bytes.data(), bytes.size()), 22u);
  rtcp::Compound back;
  ASSERT_TRUE(rtcp::Parse(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back.sender_reports.size(), 2u);
  // No receiver report is added when a sender report can lead.
  EXPECT_TRUE(back.receiver_reports.empty());
}

TEST(Rtcp, MalformedTable) {
  // A valid one-PLI compound is the base that the single-byte corruptions below start from.
  std::vector<uint8_t> pli = rtcp::Build(1, [] {
    rtcp::Compound c;
    c.plis.push_back({1, 2});
    return c;
  }());
  // with copies the base and overwrites one byte, leaving pli intact for the next row.
  auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> b = pli;
    b[at] = value;
    return b;
  };
  // Dropping the last word leaves the length field promising four more bytes than arrive.
  std::vector<uint8_t> truncated = pli;
  truncated.resize(pli.size() - 4);
  // In the hand-made rows 0x81 is version 2 with a count of one, so the receiver report needs a
  // 24-byte block beyond its 8 bytes, and the type 205 packet of length 1 carries only the sender
  // SSRC; 0xA1 sets padding on the first of two packets.
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"three bytes", {0x80, 201, 0}},
      {"wrong version", with(0, 0x40)},
      {"length past the end", with(3, 40)},
      {"truncated compound", truncated},
      {"receiver report claiming a block it lacks", {0x81, 201, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"sdes item running past the end", {0x81, 202, 0, 2, 0, 0, 0, 1, 1, 40, 'a', 'b'}},
      {"feedback without its media ssrc", {0x81, 201, 0, 1, 0, 0, 0, 1, 0x81, 205, 0, 1, 0, 0, 0, 1}},
      {"padding on a packet that is not last",
       {0xA1, 201, 0, 1, 0, 0, 0, 1, 0x80, 201, 0, 1, 0, 0, 0, 1}},
  };
  for (const auto& [why, bytes] : cases) {
    rtcp::Compound c;
    EXPECT_FALSE(rtcp::Parse(bytes.data(), bytes.size(), &c)) << why;
  }
  // Kinds we do not read are skipped, not refused.
  std::vector<uint8_t> app = {0x80, 204, 0, 2, 0, 0, 0, 1, 'n', 'a', 'm', 'e'};
  rtcp::Compound c;
  ASSERT_TRUE(rtcp::Parse(app.data(), app.size(), &c));
  EXPECT_EQ(c.skipped, 1u);
}

// Streams are keyed by SSRC with their allowed payload types; Classify looks up the SSRC first and
// only then checks the payload type, returning a result, the stream's kind and its mid.
TEST(Demuxer, RoutesBySsrcThenPayloadType) {
  rtp::RtpDemuxer demux;
  demux.AddStream(2001, rtp::MediaKind::kVideo, "video", {100});
  demux.AddStream(6001, rtp::MediaKind::kData, "data", {101});
  auto packet = [](uint32_t ssrc, uint8_t pt) {
    rtp::RtpHeader h;
    h.ssrc = ssrc;
    h.payload_type = pt;
    // A header-only packet of 12 bytes is enough for Classify.
    return rtp::BuildRtp(h, nullptr, 0);
  };
  // Even an empty compound builds into a packet that must classify as RTCP.
  std::vector<uint8_t> rr = rtcp::Build(9, {});
  using R = rtp::RtpDemuxer::Result;
  struct Case {
    std::string why;
    std::vector<uint8_t> bytes;
    R result;
  };
  // The two short rows carry an RTCP type byte (200) and an RTP payload type byte (100) but too
  // few bytes for either header, so both are refused as malformed.
  const std::vector<Case> cases = {
      {"video", packet(2001, 100), R::kRtp},
      {"data", packet(6001, 101), R::kRtp},
      // A VP9 field trial puts video on 101: the SSRC decides first, so it is no data message.
      {"video ssrc on the data payload type", packet(2001, 101), R::kUnknownPayloadType},
      {"unknown ssrc", packet(7, 100), R::kUnknownSsrc},
      {"rtcp", rr, R::kRtcp},
      {"rtcp too short", {0x80, 200, 0, 0}, R::kMalformed},
      {"too short", {0x80, 100, 0}, R::kMalformed},
      {"empty", {}, R::kMalformed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(demux.Classify(c.bytes.data(), c.bytes.size()).result, c.result) << c.why;
  }
  // The temporary vector lives until the end of the full expression, so its pointer stays valid
  // during Classify; 12 is its whole length.
  auto route = demux.Classify(packet(6001, 101).data(), 12);
  EXPECT_EQ(route.kind, rtp::MediaKind::kData);
  EXPECT_EQ(route.mid, "data");
  // After removal the SSRC is unknown again, whatever its payload type.
  demux.RemoveStream(6001);
  EXPECT_EQ(demux.Classify(packet(6001, 101).data(), 12).result, R::kUnknownSsrc);
}

// The constructor takes the SSRC it reports on and the RTP clock rate, 90000 for video.
TEST(ReceiveStatistics, LossJitterAndWrap) {
  rtp::ReceiveStatistics s(0x1234, 90000);
  rtcp::ReportBlock b;
  // Before the first packet Report has nothing to say and returns false.
  EXPECT_FALSE(s.Report(0, &b));
  // 65530 .. 65535, 0 .. 13 with 4 lost: 20 expected, 16 received; steady 30 fps: no jitter.
  uint16_t seq = 65530;
  uint32_t ts = 0;
  int64_t t = 1000;
  for (int i = 0; i < 20; ++i, ++seq, ts += 3000, t += 33) {
    // i % 5 == 2 drops i = 2, 7, 12 and 17: four of the twenty.
    if (i % 5 == 2) continue;
    s.OnPacket(seq, ts + 0, t - (i / 3), false);  // a third of a ms drift per frame, below 1 tick
  }
  ASSERT_TRUE(s.Report(t, &b));
  EXPECT_EQ(b.ssrc, 0x1234u);
  // The last sequence, 65530 + 19, wraps to 13, and the wrap adds one cycle: 65536 + 13.
  EXPECT_EQ(b.extended_highest_sequence, 65536u + 13);
  EXPECT_EQ(b.cumulative_lost, 4);
  // 4 lost of 20 expected, scaled to 1/256: 4 * 256 / 20 = 51.
  EXPECT_EQ(b.fraction_lost, 4 * 256 / 20);
  // Jitter is in timestamp ticks; 200 ticks is about 2.2 ms at 90 kHz.
  EXPECT_LT(b.jitter, 200u);
  // No sender report has come yet, so there is nothing to echo.
  EXPECT_EQ(b.last_sr, 0u);
  // Next interval: nothing lost; a duplicate counts as received.
  s.OnPacket(seq, ts, t, false);
  s.OnPacket(seq, ts, t, true);
  ASSERT_TRUE(s.Report(t, &b));
  EXPECT_EQ(b.fraction_lost, 0);
  // Expected is now 21 (65530 to 14) and received 18 (16 plus the packet and its duplicate), so
  // total loss falls from 4 to 3, while the interval's fraction comes out as zero.
  EXPECT_EQ(b.cumulative_lost, 3);
  // A sender report is echoed with the delay since it came, in 1/65536 s.
  s.OnSenderReport(0x0000123456780000ULL, 5000);
  ASSERT_TRUE(s.Report(5500, &b));
  // The middle 32 bits of the 64-bit NTP time are echoed: shifting 0x0000123456780000 right by 16
  // keeps 0x12345678.
  EXPECT_EQ(b.last_sr, 0x12345678u);
  // The report at 5500 comes 500 ms after the sender report at 5000: 500 * 65536 / 1000 = 32768.
  EXPECT_EQ(b.delay_since_last_sr, 32768u);
  // Jitter grows when arrivals swing.
  rtp::ReceiveStatistics j(1, 90000);
  // Odd packets arrive 20 ms late, so transit swings by 20 ms, 1800 ticks at 90 kHz, on every
  // packet.
  for (int i = 0; i < 50; ++i) j.OnPacket(static_cast<uint16_t>(i), i * 3000u, i * 33 + (i % 2) * 20, false);
  EXPECT_GT(j.jitter(), 1000u);
  // A sender restart (two packets far away in sequence) starts the counts over.
  rtp::ReceiveStatistics r(1, 90000);
  r.OnPacket(100, 0, 0);
  // 40000 lies far from 100, and 40001 continues it; the counts then restart from there, with no
  // loss for the gap.
  r.OnPacket(40000, 0, 0);
  r.OnPacket(40001, 0, 0);
  ASSERT_TRUE(r.Report(0, &b));
  EXPECT_EQ(b.extended_highest_sequence, 40001u);
  EXPECT_EQ(b.cumulative_lost, 0);
}

// The same unit on a 48 kHz voice stream whose sender pauses in silence (discontinuous
// transmission): the sequence runs on while the timestamps jump with the arrival times, so the
// pause is neither loss nor jitter; a sender report is echoed as it is for video.
TEST(ReceiveStatistics, VoiceStreamWithSilencePauses) {
  // At the 48 kHz voice clock a 20 ms packet advances the timestamp by 960.
  rtp::ReceiveStatistics s(0xA0D1, 48000);
  uint16_t seq = 100;
  uint32_t ts = 5000;
  int64_t t = 1000;
  auto packets = [&](int n) {
    for (int i = 0; i < n; ++i, ++seq, ts += 960, t += 20) s.OnPacket(seq, ts, t);
  };
  packets(50);
  // Timestamp and arrival both move 3 s, 144000 ticks and 3000 ms, so transit is unchanged across
  // the pause.
  ts += 48000 * 3;  // three seconds unsent
  t += 3000;
  packets(50);
  rtcp::ReportBlock b;
  ASSERT_TRUE(s.Report(t, &b));
  EXPECT_EQ(b.cumulative_lost, 0);
  EXPECT_EQ(b.fraction_lost, 0);
  // 100 packets from sequence 100 end at 199, with no gap in sequence for the pause.
  EXPECT_EQ(b.extended_highest_sequence, 199u);
  // 48 ticks at 48 kHz is 1 ms.
  EXPECT_LT(b.jitter, 48u) << "below a millisecond";
  s.OnSenderReport(0x0000ABCD12340000ULL, t);
  ASSERT_TRUE(s.Report(t + 250, &b));
  EXPECT_EQ(b.last_sr, 0xABCD1234u);
  // 250 ms in 1/65536 s: 250 * 65536 / 1000 = 16384.
  EXPECT_EQ(b.delay_since_last_sr, 250u * 65536 / 1000);
}

TEST(NtpTime, RoundTripFromReportBlocks) {
  // 1'000'000 ms is 1000 s past the Unix epoch; the NTP seconds field is that plus a constant
  // offset.
  const uint64_t ntp = rtcp::NtpFromUnixMs(1'000'000);
  EXPECT_EQ(ntp >> 32, 1000u + 2208988800u);
  // CompactNtp gives the 32-bit form that report blocks carry in last_sr.
  const uint32_t lsr = rtcp::CompactNtp(ntp);
  // Arrival 150 ms after our report, which the peer held for 100 ms: 50 ms.
  const uint32_t arrival = rtcp::CompactNtp(rtcp::NtpFromUnixMs(1'000'150));
  // RTT is arrival minus last_sr minus the peer's delay: 150 - 100 = 50 ms, within 1 ms for
  // rounding in 1/65536 s units.
  EXPECT_NEAR(rtcp::RttFromReportBlock(lsr, 100 * 65536 / 1000, arrival), 50, 1);
  // A last_sr of zero means no report was echoed, signalled by -1.
  EXPECT_EQ(rtcp::RttFromReportBlock(0, 0, arrival), -1);
  // A claimed delay of 300 ms exceeds the 150 ms elapsed, and the negative result is clamped to 0.
  EXPECT_EQ(rtcp::RttFromReportBlock(lsr, 300 * 65536 / 1000, arrival), 0);
}

}  // namespace
}  // namespace rtc
