// When the video receive stream's worker wakes on its own: only when a NACK, a PLI or a receiver
// report falls due, on the fake clock, and not at all before the first packet. Packets are fed
// straight into the stream and what it sends is recorded with the clock's time.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "rtc/base/timeutils.h"
#include "rtc/media/videoreceivestream.h"
#include "rtc/pc/rtp/rtcp.h"
#include "rtc/pc/rtp/rtppacket.h"

namespace {

constexpr uint32_t kRemoteSsrc = 0x5EED0001, kLead = 0x0EC0;
constexpr int64_t kStart = 100000;

// What one compound asked for, and when.
struct Sent {
  int64_t at = 0;  // ms after kStart
  std::vector<uint16_t> nacks;
  bool pli = false;
  bool report = false;  // a receiver report with a report block
  bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Sent& s) {
  os << "{at " << s.at << ", nacks";
  for (uint16_t n : s.nacks) os << " " << n;
  return os << (s.pli ? ", pli" : "") << (s.report ? ", report" : "") << "}";
}

class RecordingTransport : public rtc::MediaTransport {
 public:
  bool SendRtp(std::vector<uint8_t>) override { return true; }
  bool SendRtcp(std::vector<uint8_t> packet) override {
    rtc::rtcp::Compound c;
    EXPECT_TRUE(rtc::rtcp::Parse(packet.data(), packet.size(), &c));
    Sent s;
    s.at = rtc::TimeMillis() - kStart;
    for (const auto& n : c.nacks) {
      s.nacks.insert(s.nacks.end(), n.sequence_numbers.begin(), n.sequence_numbers.end());
    }
    s.pli = !c.plis.empty();
    for (const auto& rr : c.receiver_reports) s.report = s.report || !rr.blocks.empty();
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back(s);
    return true;
  }
  void RegisterMediaReceiver(uint32_t, rtc::MediaReceiver*) override {}
  void UnregisterMediaReceiver(rtc::MediaReceiver*) override {}
  uint32_t RtcpLeadSsrc(const std::string&) const override { return kLead; }
  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::vector<Sent> sent_;
};

class VideoReceiveTimer : public ::testing::Test {
 protected:
  VideoReceiveTimer() {
    webrtc::VideoReceiveStream::Config c;
    c.remote_ssrc = kRemoteSsrc;
    c.cname = "operatorcname";
    stream_ = std::make_unique<webrtc::VideoReceiveStream>(c, &transport_, nullptr);
  }
  ~VideoReceiveTimer() override { stream_.reset(); }

  // A packet of a payload type the stream does not decode: it still takes its place in the
  // sequence, so the gaps it leaves are asked for.
  void Packet(uint16_t seq) {
    rtc::rtp::RtpHeader h;
    h.payload_type = 99;
    h.sequence_number = seq;
    h.timestamp = 3000u * seq;
    h.ssrc = kRemoteSsrc;
    const uint8_t payload[4] = {1, 2, 3, 4};
    const std::vector<uint8_t> bytes = rtc::rtp::BuildRtp(h, payload, sizeof(payload));
    rtc::rtp::RtpPacketView view;
    ASSERT_TRUE(rtc::rtp::ParseRtp(bytes.data(), bytes.size(), &view));
    stream_->OnRtpPacket(view, bytes, rtc::TimeMillis());
    stream_->FlushForTesting();
  }
  // Moves the clock to `until` ms after the start in steps of 10 ms, letting the worker do what
  // fell due at each.
  void RunUntil(int64_t until) {
    while (clock_.TimeMillis() - kStart < until) {
      clock_.AdvanceTimeMillis(10);
      stream_->FlushForTesting();
    }
  }

  rtc::ScopedFakeClock clock_{kStart};
  RecordingTransport transport_;
  std::unique_ptr<webrtc::VideoReceiveStream> stream_;
};

TEST_F(VideoReceiveTimer, NothingWakesTheWorkerBeforeTheFirstPacket) {
  RunUntil(5000);
  EXPECT_TRUE(transport_.sent().empty());
  EXPECT_EQ(stream_->GetStats().timer_wakeups, 0u);
}

// One packet lost for good: asked for at once and every round trip (100 ms while none is known)
// until the retries run out, then PLIs at their interval until a keyframe; a report each second
// from the first packet on. The worker wakes only for these.
TEST_F(VideoReceiveTimer, NacksPlisAndReportsGoOutWhenDueAndNothingElseWakes) {
  Packet(10);
  Packet(12);
  RunUntil(2000);
  std::vector<Sent> want = {{0, {}, false, true}, {0, {11}, false, false}};
  for (int64_t t = 100; t <= 900; t += 100) want.push_back({t, {11}, false, false});
  want.push_back({1000, {}, true, true});  // retries spent: a keyframe is wanted
  for (int64_t t : {1300, 1600, 1900}) want.push_back({t, {}, true, false});
  want.push_back({2000, {}, false, true});
  EXPECT_EQ(transport_.sent(), want);
  // Every compound but the one the second packet sent came from a timer, and no timer went off
  // for nothing.
  EXPECT_EQ(stream_->GetStats().timer_wakeups, want.size() - 1);
}

// A packet that arrives while the worker sleeps towards the next report brings its own NACK's
// repetition forward; once the robot goes quiet only the reports remain.
TEST_F(VideoReceiveTimer, APacketBringsTheNextWakeUpForwardAndSilenceLeavesOnlyReports) {
  Packet(1);
  RunUntil(400);
  Packet(3);  // 2 is asked for at once, again at 500
  Packet(2);  // before that: repaired, nothing more to ask
  RunUntil(4500);
  const std::vector<Sent> want = {{0, {}, false, true},
                                  {400, {2}, false, false},
                                  {1000, {}, false, true},
                                  {2000, {}, false, true},
                                  {3000, {}, false, true},
                                  {4000, {}, false, true}};
  EXPECT_EQ(transport_.sent(), want);
  // The timer armed for the NACK at 500 may find it repaired; nothing else goes off early.
  EXPECT_LE(stream_->GetStats().timer_wakeups, 6u);
}

}  // namespace
