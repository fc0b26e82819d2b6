// The video send and receive streams end to end on an in-memory transport with seeded loss: a
// synthetic camera is encoded, packetised, carried, repaired by NACK, decoded and rendered; PLI and
// FIR bring keyframes; reports carry loss and round trip.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>

#include "rtc/base/thread.h"
#include "rtc/base/timeutils.h"
#include "rtc/media/mediastream.h"
#include "rtc/media/videocapturer.h"
#include "rtc/media/videoreceivestream.h"
#include "rtc/media/videosendstream.h"
#include "rtc/media/vp8codec.h"
#include "rtc/pc/rtp/rtcp.h"
#include "rtc/pc/video/nacktracker.h"

namespace {

using Clock = std::chrono::steady_clock;

// One end of an in-memory link: what it sends reaches the other end's receivers at once, minus
// the packets a seeded generator drops. As on the real transport, receivers hear RTP and RTCP on
// one network thread of the receiving end, whoever sent or injected them.
class FakeTransport : public rtc::MediaTransport {
 public:
  explicit FakeTransport(uint32_t lead) : lead_(lead) {
    network_->SetName("fake_network", nullptr);
    network_->Start();
  }
  ~FakeTransport() override { network_->Stop(); }
  void Connect(FakeTransport* peer) { peer_ = peer; }
  // RTP and RTCP draw from generators of their own: the RTP of one send stream leaves from one
  // thread in order, so which of its first packets are lost depends on the seed alone.
  void SetLoss(int percent, uint32_t seed) {
    std::lock_guard<std::mutex> lock(loss_mutex_);
    loss_percent_ = percent;
    rtp_rng_.seed(seed);
    rtcp_rng_.seed(seed + 1);
  }
  // Every copy of the RTP packet `n` packets after the first one sent is lost: a loss no
  // retransmission repairs.
  void LoseForEver(int n) {
    std::lock_guard<std::mutex> lock(loss_mutex_);
    lose_for_ever_ = n;
  }
  bool SendRtp(std::vector<uint8_t> packet) override {
    if (Drop(&rtp_rng_) || LostForEver(packet)) return true;
    peer_->DeliverRtp(packet);
    return true;
  }
  bool SendRtcp(std::vector<uint8_t> packet) override {
    {
      std::lock_guard<std::mutex> lock(sent_mutex_);
      rtcp_sent_.push_back(packet);
    }
    if (Drop(&rtcp_rng_)) return true;
    peer_->DeliverRtcp(packet);
    return true;
  }
  void RegisterMediaReceiver(uint32_t ssrc, rtc::MediaReceiver* r) override {
    std::lock_guard<std::mutex> lock(mutex_);
    receivers_[ssrc] = r;
  }
  void UnregisterMediaReceiver(rtc::MediaReceiver* r) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(receivers_, [r](const auto& e) { return e.second == r; });
  }
  uint32_t RtcpLeadSsrc(const std::string&) const override { return lead_; }

  void DeliverRtp(const std::vector<uint8_t>& p) {
    network_->Invoke([&] { ReceiveRtp(p); });
  }
  void DeliverRtcp(const std::vector<uint8_t>& p) {
    network_->Invoke([&] { ReceiveRtcp(p); });
  }
  std::vector<std::vector<uint8_t>> rtcp_sent() {
    std::lock_guard<std::mutex> lock(sent_mutex_);
    return rtcp_sent_;
  }

 private:
  void ReceiveRtp(const std::vector<uint8_t>& p) {
    rtc::rtp::RtpPacketView v;
    if (!rtc::rtp::ParseRtp(p.data(), p.size(), &v)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = receivers_.find(v.header.ssrc);
    if (it != receivers_.end()) it->second->OnRtpPacket(v, p, rtc::TimeMillis());
  }
  void ReceiveRtcp(const std::vector<uint8_t>& p) {
    rtc::rtcp::Compound c;
    rtc::rtcp::Parse(p.data(), p.size(), &c);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [ssrc, r] : receivers_) r->OnRtcpPacket(c, rtc::TimeMillis());
  }
  bool LostForEver(const std::vector<uint8_t>& p) {
    const uint16_t seq = static_cast<uint16_t>((p[2] << 8) | p[3]);
    std::lock_guard<std::mutex> lock(loss_mutex_);
    if (!have_first_seq_) {
      have_first_seq_ = true;
      first_seq_ = seq;
    }
    return lose_for_ever_ >= 0 && seq == static_cast<uint16_t>(first_seq_ + lose_for_ever_);
  }
  bool Drop(std::mt19937* rng) {
    std::lock_guard<std::mutex> lock(loss_mutex_);
    return loss_percent_ > 0 && static_cast<int>((*rng)() % 100) < loss_percent_;
  }
  const uint32_t lead_;
  FakeTransport* peer_ = nullptr;
  std::mutex mutex_;
  std::map<uint32_t, rtc::MediaReceiver*> receivers_;
  std::mutex loss_mutex_;
  std::mt19937 rtp_rng_{1}, rtcp_rng_{2};
  int loss_percent_ = 0;
  int lose_for_ever_ = -1;
  bool have_first_seq_ = false;
  uint16_t first_seq_ = 0;
  std::mutex sent_mutex_;
  std::vector<std::vector<uint8_t>> rtcp_sent_;
  std::unique_ptr<rtc::Thread> network_ = std::make_unique<rtc::Thread>();
};

// Counts frames and keeps the last picture's size and its mean luminance.
class CountingRenderer : public webrtc::VideoRendererInterface {
 public:
  void SetSize(int w, int h) override {
    std::lock_guard<std::mutex> lock(mu_);
    width_ = w;
    height_ = h;
  }
  void RenderFrame(const cricket::VideoFrame*) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++frames_;
    }
    cv_.notify_all();
  }
  // Waits until at least `n` frames came; false after `bound`.
  bool WaitFrames(int n, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return frames_ >= n; });
  }
  int frames() {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_;
  }
  std::pair<int, int> size() {
    std::lock_guard<std::mutex> lock(mu_);
    return {width_, height_};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int frames_ = 0, width_ = 0, height_ = 0;
};

constexpr uint32_t kSendSsrc = 0x5EED0001, kReceiverLead = 0x0EC0;

// A camera, its send stream on one end and a receive stream with a rendered track on the other.
struct Pair {
  FakeTransport sender_side{kSendSsrc}, receiver_side{kReceiverLead};
  rtc::scoped_refptr<webrtc::VideoSource> camera;
  rtc::scoped_refptr<webrtc::VideoSource> remote = webrtc::VideoSource::Create(nullptr);
  rtc::scoped_refptr<webrtc::VideoTrack> track = webrtc::VideoTrack::Create("remote", remote.get());
  CountingRenderer renderer;
  std::shared_ptr<webrtc::SharedRtt> rtt = std::make_shared<webrtc::SharedRtt>();
  std::unique_ptr<webrtc::VideoSendStream> send;
  std::unique_ptr<webrtc::VideoReceiveStream> receive;

  explicit Pair(int w = 320, int h = 240, int fps = 30) {
    sender_side.Connect(&receiver_side);
    receiver_side.Connect(&sender_side);
    track->AddRenderer(&renderer);
    webrtc::VideoReceiveStream::Config rc;
    rc.remote_ssrc = kSendSsrc;
    rc.cname = "operatorcname";
    rc.rtt = rtt;
    receive = std::make_unique<webrtc::VideoReceiveStream>(rc, &receiver_side, remote.get());
    webrtc::VideoSendStream::Config sc;
    sc.ssrc = kSendSsrc;
    sc.fps = fps;
    sc.cname = "robotcname";
    sc.rtt = rtt;
    camera = webrtc::VideoSource::Create(new cricket::SyntheticVideoCapturer("cam", w, h, fps));
    send = std::make_unique<webrtc::VideoSendStream>(sc, &sender_side, camera.get());
  }
  ~Pair() {
    send.reset();
    receive.reset();
    track->RemoveRenderer(&renderer);
  }
};

TEST(VideoStreams, CameraFramesReachTheRendererDecoded) {
  Pair p(320, 240);
  ASSERT_TRUE(p.renderer.WaitFrames(10, std::chrono::seconds(10)));
  EXPECT_EQ(p.renderer.size(), std::make_pair(320, 240));
  auto s = p.send->GetStats();
  EXPECT_GE(s.keyframes, 1u) << "the stream starts with a keyframe";
  auto r = p.receive->GetStats();
  EXPECT_GE(r.keyframes_decoded, 1u);
  EXPECT_EQ(r.decode_errors, 0u);
  EXPECT_EQ(r.width, 320);
}

TEST(VideoStreams, TenPercentLossKeepsVideoMovingAndItRecoversOnceTheLossStops) {
  Pair p(320, 240);
  ASSERT_TRUE(p.renderer.WaitFrames(3, std::chrono::seconds(10)));
  p.sender_side.SetLoss(10, 1234);  // its first RTP loss: the third packet
  p.receiver_side.SetLoss(10, 5678);
  // Three seconds of loss at 30 frames a second: most frames must still get through.
  const int before = p.renderer.frames();
  ASSERT_TRUE(p.renderer.WaitFrames(before + 30, std::chrono::seconds(10))) << "video stalled under loss";
  p.sender_side.SetLoss(0, 0);
  p.receiver_side.SetLoss(0, 0);
  const auto stopped = Clock::now();
  const int at_stop = p.renderer.frames();
  ASSERT_TRUE(p.renderer.WaitFrames(at_stop + 3, std::chrono::seconds(5)));
  EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(1)) << "fresh frames took too long";
  auto r = p.receive->GetStats();
  auto s = p.send->GetStats();
  EXPECT_GT(r.nacked_packets, 0u) << "losses were asked for";
  EXPECT_GT(s.packets_resent, 0u) << "and resent from the history";
}

TEST(VideoStreams, UnrepairableLossIsAskedForThenAKeyframeIsRequested) {
  Pair p(320, 240);
  p.sender_side.LoseForEver(40);
  ASSERT_TRUE(p.renderer.WaitFrames(3, std::chrono::seconds(10)));
  // Wait for the receiver to give up on the packet and ask for a keyframe.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (p.receive->GetStats().plis_sent == 0 && Clock::now() < deadline) {
    p.renderer.WaitFrames(p.renderer.frames() + 1, std::chrono::milliseconds(200));
  }
  ASSERT_GT(p.receive->GetStats().plis_sent, 0u);
  // What it asked for: that one sequence number, again and again, then the PLI.
  std::set<uint16_t> asked;
  size_t asks = 0;
  bool pli_after_nacks = false;
  for (const auto& c : p.receiver_side.rtcp_sent()) {
    rtc::rtcp::Compound got;
    ASSERT_TRUE(rtc::rtcp::Parse(c.data(), c.size(), &got));
    for (const auto& n : got.nacks) {
      EXPECT_EQ(n.media_ssrc, kSendSsrc);
      asked.insert(n.sequence_numbers.begin(), n.sequence_numbers.end());
      asks += n.sequence_numbers.size();
    }
    for (const auto& pli : got.plis) {
      EXPECT_EQ(pli.media_ssrc, kSendSsrc);
      pli_after_nacks = asks >= static_cast<size_t>(rtc::video::NackTracker::kMaxRetries);
    }
  }
  EXPECT_EQ(asked.size(), 1u) << "only the lost packet";
  EXPECT_TRUE(pli_after_nacks) << "the keyframe request follows the retries";
  // The keyframe comes (the first one after the stream's start) and the picture moves on.
  deadline = Clock::now() + std::chrono::seconds(10);
  while (p.send->GetStats().keyframes < 2 && Clock::now() < deadline) {
    p.renderer.WaitFrames(p.renderer.frames() + 1, std::chrono::milliseconds(200));
  }
  EXPECT_GE(p.send->GetStats().keyframes, 2u);
  const int now = p.renderer.frames();
  EXPECT_TRUE(p.renderer.WaitFrames(now + 5, std::chrono::seconds(10)));
}

TEST(VideoStreams, PliAndFirBringKeyframesAndFirRepeatsActOnce) {
  Pair p(320, 240);
  ASSERT_TRUE(p.renderer.WaitFrames(3, std::chrono::seconds(10)));
  auto wait_keyframes = [&](uint64_t n) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (p.send->GetStats().keyframes < n && Clock::now() < deadline) p.renderer.WaitFrames(p.renderer.frames() + 1, std::chrono::seconds(1));
    return p.send->GetStats().keyframes >= n;
  };
  const uint64_t k0 = p.send->GetStats().keyframes;
  rtc::rtcp::Compound pli;
  pli.plis.push_back({kReceiverLead, kSendSsrc});
  p.sender_side.DeliverRtcp(rtc::rtcp::Build(kReceiverLead, pli));
  ASSERT_TRUE(wait_keyframes(k0 + 1));
  // A PLI for another SSRC changes nothing; a FIR does, once per sequence number.
  rtc::rtcp::Compound other;
  other.plis.push_back({kReceiverLead, kSendSsrc + 1});
  p.sender_side.DeliverRtcp(rtc::rtcp::Build(kReceiverLead, other));
  rtc::rtcp::Compound fir;
  fir.firs.push_back({kReceiverLead, {{kSendSsrc, 7}}});
  p.sender_side.DeliverRtcp(rtc::rtcp::Build(kReceiverLead, fir));
  p.sender_side.DeliverRtcp(rtc::rtcp::Build(kReceiverLead, fir));
  ASSERT_TRUE(wait_keyframes(k0 + 2));
  EXPECT_EQ(p.send->GetStats().keyframe_requests, 2u);
}

TEST(VideoStreams, ReportsLeadWithTheDeclaredSsrcAndRembLowersTheRate) {
  Pair p(320, 240);
  ASSERT_TRUE(p.renderer.WaitFrames(3, std::chrono::seconds(10)));
  rtc::rtcp::Compound remb;
  remb.rembs.push_back({kReceiverLead, 120000, {kSendSsrc}});
  p.sender_side.DeliverRtcp(rtc::rtcp::Build(kReceiverLead, remb));
  // Wait for a receiver report and a sender report to go both ways.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while ((p.receive->GetStats().reports_sent == 0 || p.send->GetStats().sender_reports == 0 ||
          p.send->GetStats().rtt_ms < 0 || p.send->GetStats().target_kbps > 120 ||
          p.rtt->ms < 0) &&
         Clock::now() < deadline) {
    p.renderer.WaitFrames(p.renderer.frames() + 1, std::chrono::seconds(1));
  }
  auto s = p.send->GetStats();
  EXPECT_LE(s.target_kbps, 120);
  EXPECT_GE(s.rtt_ms, 0) << "the receiver report echoed our sender report";
  EXPECT_GE(p.rtt->ms.load(), 0) << "and the receive side spaces its NACKs by it";
  for (const auto& c : p.receiver_side.rtcp_sent()) {
    EXPECT_EQ(rtc::rtcp::FirstSsrc(c.data(), c.size()), kReceiverLead);
  }
  for (const auto& c : p.sender_side.rtcp_sent()) {
    EXPECT_EQ(rtc::rtcp::FirstSsrc(c.data(), c.size()), kSendSsrc);
  }
}

TEST(SendRateController, FollowsLossAndRemb) {
  webrtc::SendRateController r(500, 50, 1500);
  EXPECT_EQ(r.target_kbps(), 500);
  r.OnLossReport(64);  // 25 %: down by an eighth
  EXPECT_EQ(r.target_kbps(), 437);
  r.OnLossReport(13);  // 5 %: held
  EXPECT_EQ(r.target_kbps(), 437);
  r.OnLossReport(0);
  EXPECT_GT(r.target_kbps(), 437);
  r.OnRemb(200000);
  EXPECT_EQ(r.target_kbps(), 200);
  r.OnRemb(10'000'000'000ULL);
  EXPECT_LE(r.target_kbps(), 1500);
  for (int i = 0; i < 100; ++i) r.OnLossReport(255);
  EXPECT_EQ(r.target_kbps(), 50);
}

TEST(Vp8Codec, EncodeDecodeAndBrokenInput) {
  cricket::Vp8Encoder enc;
  cricket::Vp8Decoder dec;
  cricket::VideoFrame in, out;
  ASSERT_TRUE(in.InitToBlack(176, 144, 0));
  cricket::SyntheticVideoCapturer::DrawPattern(3, &in);
  cricket::Vp8Encoder::Encoded key, inter;
  ASSERT_TRUE(enc.Encode(in, 0, false, &key));
  EXPECT_TRUE(key.keyframe);
  cricket::SyntheticVideoCapturer::DrawPattern(4, &in);
  ASSERT_TRUE(enc.Encode(in, 3000, false, &inter));
  EXPECT_FALSE(inter.keyframe);
  ASSERT_FALSE(inter.data.empty());
  // An inter frame first, or a cut keyframe, is an error, never a picture.
  EXPECT_EQ(dec.Decode(inter.data.data(), inter.data.size(), 0, &out), cricket::Vp8Decoder::Result::kError);
  EXPECT_EQ(dec.Decode(key.data.data(), key.data.size() / 2, 0, &out), cricket::Vp8Decoder::Result::kError);
  ASSERT_EQ(dec.Decode(key.data.data(), key.data.size(), 0, &out), cricket::Vp8Decoder::Result::kOk);
  EXPECT_EQ(out.GetWidth(), 176u);
  ASSERT_EQ(dec.Decode(inter.data.data(), inter.data.size(), 0, &out), cricket::Vp8Decoder::Result::kOk);
  // Close to the picture that went in (the bright block sits where frame 4 put it).
  long diff = 0;
  for (size_t i = 0; i < 176 * 144; ++i) diff += std::abs(in.GetYPlane()[i] - out.GetYPlane()[i]);
  EXPECT_LT(diff / (176 * 144), 8);
  // A forced keyframe, and a new size starts over with one.
  ASSERT_TRUE(enc.Encode(in, 6000, true, &key));
  EXPECT_TRUE(key.keyframe);
  cricket::VideoFrame big;
  ASSERT_TRUE(big.InitToBlack(320, 240, 0));
  ASSERT_TRUE(enc.Encode(big, 9000, false, &key));
  EXPECT_TRUE(key.keyframe);
  EXPECT_EQ(dec.Decode(nullptr, 0, 0, &out), cricket::Vp8Decoder::Result::kError);
}

// The decoder hands out its own picture (no copy); a copy taken of it keeps the picture once the
// decoder moves on, and a frame left showing the decoder's planes is emptied by the next decode.
TEST(Vp8Codec, DecodedPictureIsLentUntilTheNextDecode) {
  cricket::Vp8Encoder enc;
  cricket::Vp8Decoder dec;
  cricket::VideoFrame in;
  ASSERT_TRUE(in.InitToBlack(176, 144, 0));
  cricket::SyntheticVideoCapturer::DrawPattern(3, &in);
  cricket::Vp8Encoder::Encoded key;
  ASSERT_TRUE(enc.Encode(in, 0, false, &key));
  cricket::VideoFrame out;
  ASSERT_EQ(dec.Decode(key.data.data(), key.data.size(), 0, &out), cricket::Vp8Decoder::Result::kOk);
  const cricket::VideoFrame& lent = out;
  EXPECT_TRUE(lent.is_external());
  ASSERT_GE(lent.GetYPitch(), 176);

  const cricket::VideoFrame kept = lent;
  EXPECT_FALSE(kept.is_external());
  EXPECT_EQ(kept.GetYPitch(), 176);
  EXPECT_EQ(kept.GetUPitch(), 88);
  for (int row = 0; row < 144; ++row) {
    ASSERT_EQ(0, std::memcmp(kept.GetYPlane() + row * 176, lent.GetYPlane() + row * lent.GetYPitch(), 176))
        << "row " << row;
  }
  for (int row = 0; row < 72; ++row) {
    ASSERT_EQ(0, std::memcmp(kept.GetVPlane() + row * 88, lent.GetVPlane() + row * lent.GetVPitch(), 88));
  }
  std::vector<uint8_t> before(kept.GetYPlane(), kept.GetYPlane() + 176 * 144);

  std::vector<uint8_t> garbage(key.data.size(), 0x5a);
  EXPECT_EQ(dec.Decode(garbage.data(), garbage.size(), 0, &out), cricket::Vp8Decoder::Result::kError);
  EXPECT_EQ(out.GetWidth(), 0u);
  EXPECT_FALSE(out.is_external());
  EXPECT_EQ(before, std::vector<uint8_t>(kept.GetYPlane(), kept.GetYPlane() + 176 * 144));
}

}  // namespace
