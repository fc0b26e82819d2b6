/*
 * Tests the RTP data channel's framing, sending, state changes and receive filtering. Each message
 * is framed as one RTP packet: a 12-byte header, a 4-byte field that is zero in the framed ping,
 * then the text. A Recorder acts as both the channel's packet sender and its observer, recording
 * what leaves and what is reported. OpenChannel gets a channel to kOpen by setting both SSRCs and
 * a writable transport. ScopedFakeClock pins the clock, so timestamps and the one-second send
 * budget depend only on AdvanceTimeMillis.
 */
#include "rtc/pc/datachannel/rtpdatachannel.h"

#include <gtest/gtest.h>

#include "rtc/base/timeutils.h"
#include "rtc/pc/rtp/rtppacket.h"

namespace rtc::datachannel {
namespace {

// Serves as both sink and observer. SendDataPacket always reports success, so any refused Send
// comes from the channel itself.
struct Recorder : PacketSender, RtpDataChannel::Observer {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<RtpDataChannel::State> states;
  std::vector<std::string> messages;
  bool SendDataPacket(std::vector<uint8_t> p) override {
    packets.push_back(std::move(p));
    return true;
  }
  void OnStateChange(RtpDataChannel::State s) override { states.push_back(s); }
  void OnMessage(const std::string& text) override { messages.push_back(text); }
};

// Field order matters: rec must be built before the channel that keeps its address.
struct OpenChannel {
  Recorder rec;
  RtpDataChannel channel{"data_channel_1_2_3", 101, &rec};
  OpenChannel() {
    channel.RegisterObserver(&rec);
    channel.SetLocalSsrc(33);
    channel.SetRemoteSsrc(6001);
    channel.SetTransportWritable(true);
  }
};

TEST(DataFraming, OneMessageIsOnePacket) {
  // The 15-byte JSON text gives a 31-byte packet, which the size check below expects.
  std::vector<uint8_t> p = Frame(0xAABBCCDD, 101, 7, 90000, "{\"type\":\"ping\"}");
  rtp::RtpPacketView v;
  ASSERT_TRUE(rtp::ParseRtp(p.data(), p.size(), &v));
  EXPECT_FALSE(v.header.marker);
  EXPECT_EQ(v.header.payload_type, 101);
  EXPECT_EQ(v.header.ssrc, 0xAABBCCDDu);
  ASSERT_EQ(p.size(), 12u + 4 + 15);
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 12, p.begin() + 16), std::vector<uint8_t>(4, 0));

  uint32_t ssrc;
  uint8_t pt;
  std::string text;
  ASSERT_TRUE(Unframe(p.data(), p.size(), &ssrc, &pt, &text));
  EXPECT_EQ(text, "{\"type\":\"ping\"}");
  EXPECT_FALSE(Unframe(p.data(), 15, &ssrc, &pt, &text));  // header and 3 of the 4 bytes
}

TEST(DataChannelSend, MessageSizes) {
  struct Case {
    size_t size;
    bool result;
    size_t packets;
  };
  // 12 + 4 + 1168 + 16 = 1200: the largest message that fits; one byte more is refused.
  for (const Case& c : std::vector<Case>{{0, true, 0}, {1, true, 1}, {1168, true, 1}, {1169, false, 0}}) {
    ScopedFakeClock clock;
    OpenChannel o;
    EXPECT_EQ(o.channel.Send(std::string(c.size, 'x')), c.result) << c.size;
    ASSERT_EQ(o.rec.packets.size(), c.packets) << c.size;
    if (c.packets) {
      // The 16 bytes of the size limit are not in the framed packet, which holds only header, the
      // 4 bytes and the text.
      EXPECT_EQ(o.rec.packets[0].size(), 12 + 4 + c.size);
    }
  }
}

TEST(DataChannelSend, SequenceAndTimestampAdvance) {
  ScopedFakeClock clock;
  OpenChannel o;
  ASSERT_TRUE(o.channel.Send("a"));
  clock.AdvanceTimeMillis(10);
  ASSERT_TRUE(o.channel.Send("b"));
  rtp::RtpPacketView first, second;
  ASSERT_TRUE(rtp::ParseRtp(o.rec.packets[0].data(), o.rec.packets[0].size(), &first));
  ASSERT_TRUE(rtp::ParseRtp(o.rec.packets[1].data(), o.rec.packets[1].size(), &second));
  // The difference is cast to uint16_t, so a wrap from 65535 to 0 still counts as 1.
  EXPECT_EQ(static_cast<uint16_t>(second.header.sequence_number - first.header.sequence_number), 1);
  EXPECT_EQ(second.header.timestamp - first.header.timestamp, 900u);  // 10 ms at 90 kHz
  // 33 is the local SSRC set by OpenChannel.
  EXPECT_EQ(first.header.ssrc, 33u);
}

TEST(DataChannelSend, RateWindowFollowsTheRemoteBandwidth) {
  struct Case {
    int remote_kbps;
    int64_t budget;
  };
  // The budgets are bytes per second. 30 kbps gives 30000 / 8 = 3750 and 64 kbps gives 8000, while
  // the unknown bandwidth of -1 gives 3840.
  for (const Case& c : std::vector<Case>{{30, 3750}, {-1, 3840}, {64, 8000}}) {
    SCOPED_TRACE(c.remote_kbps);
    ScopedFakeClock clock;
    OpenChannel o;
    o.channel.SetRemoteBandwidth(c.remote_kbps);
    const size_t len = 468;  // costs 500 with the 32-byte overhead
    int64_t sent = 0;
    while (o.channel.Send(std::string(len, 'x'))) sent += 500;
    // For 3750: 7 sends of 500 fit (3500). That leaves 250, so a 218-byte message fills the budget
    // exactly and "z" is refused.
    EXPECT_EQ(sent, c.budget / 500 * 500);
    EXPECT_EQ(o.rec.packets.size(), static_cast<size_t>(c.budget / 500));
    // A message that still fits the rest of the budget goes.
    int64_t rest = c.budget - sent;
    if (rest > 32) {
      EXPECT_TRUE(o.channel.Send(std::string(static_cast<size_t>(rest - 32), 'y')));
    }
    EXPECT_FALSE(o.channel.Send("z"));
    // The window slides: one second after the first send, its cost is free again.
    clock.AdvanceTimeMillis(999);
    EXPECT_FALSE(o.channel.Send("z"));
    clock.AdvanceTimeMillis(1);
    EXPECT_TRUE(o.channel.Send(std::string(len, 'x')));
  }
}

TEST(DataChannelSend, RefusedUnlessOpenAndText) {
  ScopedFakeClock clock;
  Recorder rec;
  RtpDataChannel ch("l", 101, &rec);
  EXPECT_FALSE(ch.Send("hi"));
  // Empty text is refused while not open, although an open channel accepts it.
  EXPECT_FALSE(ch.Send(""));
  ch.SetLocalSsrc(1);
  ch.SetRemoteSsrc(2);
  EXPECT_EQ(ch.state(), RtpDataChannel::kConnecting);
  ch.SetTransportWritable(true);
  EXPECT_EQ(ch.state(), RtpDataChannel::kOpen);
  EXPECT_FALSE(ch.Send("hi", /*binary=*/true));
  EXPECT_TRUE(ch.Send("hi"));
  ch.Close();
  EXPECT_FALSE(ch.Send("hi"));
  EXPECT_EQ(rec.packets.size(), 1u);
}

TEST(DataChannelState, Transitions) {
  // Opens only when both SSRCs are known and the transport is writable, in any order.
  const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
  for (const auto& order : orders) {
    Recorder rec;
    RtpDataChannel ch("l", 101, &rec);
    ch.RegisterObserver(&rec);
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(ch.state(), RtpDataChannel::kConnecting);
      if (order[i] == 0) ch.SetLocalSsrc(1);
      if (order[i] == 1) ch.SetRemoteSsrc(2);
      if (order[i] == 2) ch.SetTransportWritable(true);
    }
    EXPECT_EQ(ch.state(), RtpDataChannel::kOpen);
    // The observer is notified only on changes: the starting kConnecting is never recorded, and
    // the second Close adds nothing.
    ch.SetTransportWritable(false);  // a transport blip does not close the channel
    EXPECT_EQ(ch.state(), RtpDataChannel::kOpen);
    ch.Close();
    ch.Close();
    EXPECT_EQ(rec.states, (std::vector<RtpDataChannel::State>{RtpDataChannel::kOpen, RtpDataChannel::kClosing,
                                                               RtpDataChannel::kClosed}));
  }
  // Closed before it ever opened.
  Recorder rec;
  RtpDataChannel ch("l", 101, &rec);
  ch.RegisterObserver(&rec);
  ch.Close();
  EXPECT_EQ(rec.states, (std::vector<RtpDataChannel::State>{RtpDataChannel::kClosing, RtpDataChannel::kClosed}));
  // Once closed, meeting every open condition leaves it kClosed.
  ch.SetLocalSsrc(1);
  ch.SetRemoteSsrc(2);
  ch.SetTransportWritable(true);
  EXPECT_EQ(ch.state(), RtpDataChannel::kClosed);
}

TEST(DataChannelReceive, Filter) {
  OpenChannel o;
  // 6001 and 101 match the remote SSRC and payload type of OpenChannel, so only this frame and
  // empty_text are delivered.
  std::vector<uint8_t> good = Frame(6001, 101, 1, 0, "hello");
  std::vector<uint8_t> short_packet = good;
  short_packet.resize(15);
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> drops = {
      {"foreign ssrc", Frame(6002, 101, 1, 0, "x")},
      {"other payload type", Frame(6001, 100, 1, 0, "x")},
      {"too short for the 4 bytes", short_packet},
      {"not rtp", {1, 2, 3}},
      {"empty", {}},
  };
  for (const auto& [why, bytes] : drops) o.channel.OnPacket(bytes.data(), bytes.size());
  EXPECT_TRUE(o.rec.messages.empty());
  o.channel.OnPacket(good.data(), good.size());
  std::vector<uint8_t> empty_text = Frame(6001, 101, 2, 0, "");
  o.channel.OnPacket(empty_text.data(), empty_text.size());
  // A packet with empty text still reaches the observer, as an empty message.
  EXPECT_EQ(o.rec.messages, (std::vector<std::string>{"hello", ""}));
  o.channel.Close();
  // After Close, valid packets are no longer delivered.
  o.channel.OnPacket(good.data(), good.size());
  EXPECT_EQ(o.rec.messages.size(), 2u);
}

}  // namespace
}  // namespace rtc::datachannel
