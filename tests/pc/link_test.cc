// Two ends on loopback: ours answers, the other plays the robot from the fixture offer. Both run
// the full wire stack (ICE on libnice, SRTP, demultiplexing, the RTP data channel).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pc/fixture.h"
#include "pc/linkpair.h"
#include "pc/turnserver.h"
#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"
#include "rtc/pc/peertransport.h"
#include "rtc/pc/rtp/rtcp.h"
#include "rtc/pc/rtp/rtppacket.h"
#include "rtc/pc/srtp/srtpsession.h"
#include "rtc/pc/randomsource.h"
#include "rtc/pc/sdp/negotiation.h"

namespace rtc {
namespace {

using datachannel::RtpDataChannel;
using pc_test::ReadFixture;
using pc_test::Replace;

constexpr auto kBound = std::chrono::seconds(20);

using pc_test::kLabel;
using pc_test::LoopbackOnly;

class Link : public pc_test::LinkPair {
 public:
  using LinkPair::LinkPair;

  void Negotiate(const std::string& offer_text) {
    std::string error;
    ASSERT_TRUE(LinkPair::Negotiate(offer_text, &error)) << error;
    std::lock_guard<std::mutex> lock(ev.mu);
    ASSERT_NE(ours->channel, nullptr) << "a new label in the offer makes a channel";
    EXPECT_EQ(ours->channel->label(), kLabel);
    ASSERT_NE(robot->channel, nullptr);
  }

  void ExchangeJson() {
    ASSERT_TRUE(WaitFor([&] { return BothOpen(); })) << "data channel did not open";
    const std::string drive = "{\n   \"action\" : \"ahead\",\n   \"speed\" : 3,\n   \"type\" : \"drive\"\n}\n";
    const std::string trace = "{\"action\":\"stop\",\"obstruction\":1,\"type\":\"trace\"}";
    ASSERT_TRUE(ours->channel->Send(drive));
    ASSERT_TRUE(robot->channel->Send(trace));
    ASSERT_TRUE(WaitFor([&] { return !robot->messages.empty() && !ours->messages.empty(); }));
    std::lock_guard<std::mutex> lock(ev.mu);
    EXPECT_EQ(robot->messages.front(), drive);
    EXPECT_EQ(ours->messages.front(), trace);
  }
};

TEST(Link, HostToHostDataChannelBothWays) {
  Link link(LoopbackOnly());
  link.Negotiate(ReadFixture("robot_offer.sdp"));
  link.ExchangeJson();
  {
    std::lock_guard<std::mutex> lock(link.ev.mu);
    EXPECT_EQ(link.ours->states, std::vector<RtpDataChannel::State>{RtpDataChannel::kOpen});
    // Our candidates leave as the peer writes them: no a=, UDP, host on loopback, generation 0.
    ASSERT_FALSE(link.ours->sent.empty());
    for (const std::string& c : link.ours->sent) {
      EXPECT_EQ(c.rfind("candidate:", 0), 0u) << c;
      EXPECT_NE(c.find(" 1 udp "), std::string::npos) << c;
      EXPECT_NE(c.find(" 127.0.0.1 "), std::string::npos) << c;
      EXPECT_NE(c.find(" generation 0"), std::string::npos) << c;
    }
  }

  // The robot re-offers under a new key: the inbound session is re-keyed and messages still flow.
  std::string rekeyed = Replace(ReadFixture("robot_offer.sdp"), "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0e",
                                "ZWZnaGlqa2xtbm9wcXJzdHV2d3h5ent8fX5/gIGC");
  sdp::SessionDescription update;
  ASSERT_TRUE(sdp::Parse(rekeyed, &update));
  std::string error;
  ASSERT_TRUE(link.robot->transport.SetLocalDescription(update, &error)) << error;
  ASSERT_TRUE(link.ours->transport.SetRemoteDescription(update, &error)) << error;
  ASSERT_TRUE(link.robot->channel->Send("after rekey"));
  ASSERT_TRUE(link.WaitFor([&] { return link.ours->messages.size() == 2; }));

  // A later description without the label closes our channel.
  std::string without_data = Replace(rekeyed, "a=ssrc:6001 cname:robotcname000001\r\n", "");
  ASSERT_TRUE(sdp::Parse(without_data, &update));
  ASSERT_TRUE(link.ours->transport.SetRemoteDescription(update, &error)) << error;
  std::lock_guard<std::mutex> lock(link.ev.mu);
  EXPECT_EQ(link.ours->channel->state(), RtpDataChannel::kClosed);
  EXPECT_FALSE(link.ours->channel->Send("closed"));
  EXPECT_EQ(link.ours->states, (std::vector<RtpDataChannel::State>{RtpDataChannel::kOpen, RtpDataChannel::kClosing,
                                                                     RtpDataChannel::kClosed}));
}

// An end whose network thread is starved on a busy machine answers the other's checks late. The
// checks are retransmitted for as long as STUN's standard schedule allows, so stalls of several
// seconds delay the session but do not lose it. With libnice's own default (given up after 4.5 s)
// the robot's checks failed while ours stalled; ours then connected on its own checks, and stalled
// again before it answered the robot's new check, so the robot failed for good (ours, connected,
// sends no more checks that would revive it).
TEST(Link, AnEndWhoseNetworkThreadStallsForSecondsStillConnects) {
  // Longer than libnice's default retransmissions (4.5 s), well within the standard's (39.5 s).
  constexpr auto kStall = std::chrono::seconds(6);
  Link link(LoopbackOnly());
  {
    std::lock_guard<std::mutex> lock(link.ev.mu);
    link.ours->hold_candidates = true;
    link.robot->hold_candidates = true;
  }
  // The second stall: the moment ours connects, on its network thread.
  bool stalled_on_connect = false;  // our network thread only
  link.ours->on_writable_change = [&](bool writable) {
    if (!writable || stalled_on_connect) return;
    stalled_on_connect = true;
    std::this_thread::sleep_for(kStall);  // the fault itself, not a wait for something
  };
  link.Negotiate(ReadFixture("robot_offer.sdp"));
  ASSERT_TRUE(link.WaitFor([&] { return !link.ours->held.empty() && !link.robot->held.empty(); }));

  // The first stall: our network thread held by a handler, as a starved thread is held off its CPU.
  struct Stall : MessageHandler {
    explicit Stall(std::chrono::seconds length) : length(length) {}
    void OnMessage(Message*) override {
      {
        std::lock_guard<std::mutex> lock(mu);
        started = true;
      }
      cv.notify_all();
      std::this_thread::sleep_for(length);  // the fault itself
    }
    const std::chrono::seconds length;
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
  } stall(kStall);
  link.ours->transport.ice()->network_thread()->Post(&stall);
  {
    std::unique_lock<std::mutex> lock(stall.mu);
    stall.cv.wait(lock, [&] { return stall.started; });
  }
  // The robot learns our candidates and checks them while we cannot answer; ours takes the robot's
  // when the stall ends (the call waits for it).
  std::vector<pc_test::RelayedCandidate> ours_held, robot_held;
  {
    std::lock_guard<std::mutex> lock(link.ev.mu);
    ours_held = link.ours->held;
    robot_held = link.robot->held;
    link.ours->hold_candidates = false;
    link.robot->hold_candidates = false;
  }
  for (const auto& c : ours_held) link.robot->transport.AddRemoteCandidate(c.mid, c.index, c.text, nullptr);
  for (const auto& c : robot_held) link.ours->transport.AddRemoteCandidate(c.mid, c.index, c.text, nullptr);
  link.ExchangeJson();
}

TEST(Link, BadPacketsOnTheWireAreDroppedWithoutACrash) {
  Link link(LoopbackOnly());
  link.Negotiate(ReadFixture("robot_offer.sdp"));
  ASSERT_TRUE(link.WaitFor([&] { return link.BothOpen(); }));
  uint8_t pt = 101;
  // Packets made here under the robot's key (the fixture's) or another, sent raw through the
  // robot's ICE transport. The robot's own channel never sent, so sequence numbers are free.
  std::vector<uint8_t> robot_key(30), other_key(30, 0x42);
  for (size_t i = 0; i < 30; ++i) robot_key[i] = static_cast<uint8_t>(i + 1);
  SrtpSession robot_srtp(SrtpSession::Direction::kOutbound), other_srtp(SrtpSession::Direction::kOutbound);
  ASSERT_TRUE(robot_srtp.SetKey(robot_key));
  ASSERT_TRUE(other_srtp.SetKey(other_key));
  auto framed = [&](SrtpSession& s, uint32_t ssrc, uint8_t type, uint16_t seq, const std::string& text) {
    std::vector<uint8_t> p = datachannel::Frame(ssrc, type, seq, 0, text);
    EXPECT_TRUE(s.ProtectRtp(&p));
    return p;
  };
  std::vector<uint8_t> good = framed(robot_srtp, 6001, pt, 100, "good");
  std::vector<uint8_t> short_data = datachannel::Frame(6001, pt, 101, 0, "");
  short_data.resize(14);  // header and 2 of the 4 bytes
  ASSERT_TRUE(robot_srtp.ProtectRtp(&short_data));
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> bad = {
      {"one byte", {0x80}},
      {"rtp header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
      {"unknown ssrc", framed(robot_srtp, 999, pt, 102, "unknown ssrc")},
      {"unknown payload type", framed(robot_srtp, 6001, 99, 103, "unknown payload type")},
      {"wrong key", framed(other_srtp, 6001, pt, 104, "wrong key")},
      {"too short for the data header", short_data},
      {"rtcp under a wrong key", [&] {
         std::vector<uint8_t> p = rtcp::Build(6001, {});
         EXPECT_TRUE(other_srtp.ProtectRtcp(&p));
         return p;
       }()},
  };
  IceTransport* wire = link.robot->transport.ice();
  ASSERT_TRUE(wire->Send(good.data(), good.size()));
  for (const auto& [why, p] : bad) EXPECT_TRUE(wire->Send(p.data(), p.size())) << why;
  ASSERT_TRUE(wire->Send(good.data(), good.size()));  // a replay
  std::vector<uint8_t> last = framed(robot_srtp, 6001, pt, 105, "last");
  ASSERT_TRUE(wire->Send(last.data(), last.size()));
  // The packets travel in order on loopback: once "last" is in, everything before it was handled.
  ASSERT_TRUE(link.WaitFor([&] { return !link.ours->messages.empty() && link.ours->messages.back() == "last"; }));
  std::lock_guard<std::mutex> lock(link.ev.mu);
  EXPECT_EQ(link.ours->messages, (std::vector<std::string>{"good", "last"}));
  EXPECT_EQ(link.ours->channel->state(), RtpDataChannel::kOpen);
}

TEST(Link, MediaAndRtcpShareThePortAndAreRoutedBySsrc) {
  Link link(LoopbackOnly());
  link.Negotiate(ReadFixture("robot_offer.sdp"));
  ASSERT_TRUE(link.WaitFor([&] { return link.BothOpen(); }));
  rtp::RtpHeader h;
  h.payload_type = 100;
  h.ssrc = 3001;  // the explore camera
  h.marker = true;
  const uint8_t payload[] = {0x90, 0x80, 0x01, 0x02};
  std::vector<uint8_t> video = rtp::BuildRtp(h, payload, sizeof(payload));
  ASSERT_TRUE(link.robot->transport.SendRtp(video));
  h.ssrc = 2002;  // the main camera's FID partner belongs to the same section
  ASSERT_TRUE(link.robot->transport.SendRtp(rtp::BuildRtp(h, payload, sizeof(payload))));
  rtcp::Compound c;
  c.plis.push_back({2001, link.local.audio[0].ssrc});
  ASSERT_TRUE(link.robot->transport.SendRtcp(rtcp::Build(2001, c)));
  ASSERT_TRUE(link.WaitFor([&] { return link.ours->rtp.size() == 2 && link.ours->rtcp.size() == 1; }));
  std::lock_guard<std::mutex> lock(link.ev.mu);
  EXPECT_EQ(link.ours->rtp[0].first.mid, "video");
  EXPECT_EQ(link.ours->rtp[0].first.kind, rtp::MediaKind::kVideo);
  EXPECT_EQ(link.ours->rtp[0].second, video);  // unprotected again, byte for byte
  EXPECT_EQ(link.ours->rtp[1].first.ssrc, 2002u);
  rtcp::Compound got;
  const std::vector<uint8_t>& r = link.ours->rtcp[0];
  ASSERT_TRUE(rtcp::Parse(r.data(), r.size(), &got));
  ASSERT_EQ(got.plis.size(), 1u);
  EXPECT_EQ(got.plis[0].media_ssrc, link.local.audio[0].ssrc);
  EXPECT_EQ(rtcp::FirstSsrc(r.data(), r.size()), 2001u);
}

// A media stream's receiver: what the transport hands it, under the pair's lock.
class Receiver : public MediaReceiver {
 public:
  explicit Receiver(pc_test::Events* ev) : ev_(ev) {}
  void OnRtpPacket(const rtp::RtpPacketView& view, const std::vector<uint8_t>& packet,
                   int64_t arrival_ms) override {
    // The view points into the packet it came with.
    EXPECT_EQ(view.payload, packet.data() + view.header_size);
    EXPECT_GT(arrival_ms, 0);
    ev_->Update([&] { rtp.push_back(view.header); });
  }
  void OnRtcpPacket(const rtcp::Compound& compound, int64_t) override {
    ev_->Update([&] { rtcp.push_back(compound); });
  }
  std::vector<rtp::RtpHeader> rtp;
  std::vector<rtcp::Compound> rtcp;

 private:
  pc_test::Events* ev_;
};

TEST(Link, MediaReceiversTakeTheirSsrcsParsedAndEveryRtcpOnce) {
  Link link(LoopbackOnly());
  link.Negotiate(ReadFixture("robot_offer.sdp"));
  ASSERT_TRUE(link.WaitFor([&] { return link.BothOpen(); }));
  // Our compounds per section are led by an SSRC we declared there: audio has one, video none.
  EXPECT_EQ(link.ours->transport.RtcpLeadSsrc("audio"), link.local.audio[0].ssrc);
  EXPECT_EQ(link.ours->transport.RtcpLeadSsrc("video"), 0u);
  EXPECT_EQ(link.robot->transport.RtcpLeadSsrc("video"), 2001u);

  Receiver explore(&link.ev), sender(&link.ev);
  link.ours->transport.RegisterMediaReceiver(3001, &explore);
  link.ours->transport.RegisterMediaReceiver(link.local.audio[0].ssrc, &sender);  // a send stream
  rtp::RtpHeader h;
  h.payload_type = 100;
  const uint8_t payload[] = {0x90, 0x80, 0x01, 0x02, 0x03};
  auto send = [&](uint32_t ssrc, uint16_t seq) {
    h.ssrc = ssrc;
    h.sequence_number = seq;
    ASSERT_TRUE(link.robot->transport.SendRtp(rtp::BuildRtp(h, payload, sizeof(payload))));
  };
  send(3001, 7);
  send(2001, 8);  // nobody registered: the observer's
  rtcp::Compound c;
  c.plis.push_back({2001, link.local.audio[0].ssrc});
  c.nacks.push_back({2001, 3001, {5, 6}});
  ASSERT_TRUE(link.robot->transport.SendRtcp(rtcp::Build(2001, c)));
  ASSERT_TRUE(link.WaitFor([&] {
    return explore.rtp.size() == 1 && explore.rtcp.size() == 1 && sender.rtcp.size() == 1 &&
           link.ours->rtp.size() == 1;
  }));
  {
    std::lock_guard<std::mutex> lock(link.ev.mu);
    EXPECT_EQ(explore.rtp[0].sequence_number, 7);
    EXPECT_EQ(link.ours->rtp[0].first.ssrc, 2001u);
    EXPECT_TRUE(link.ours->rtcp.empty()) << "receivers took the compound";
    ASSERT_EQ(explore.rtcp[0].plis.size(), 1u);
    EXPECT_EQ(explore.rtcp[0].nacks[0].sequence_numbers, (std::vector<uint16_t>{5, 6}));
    EXPECT_TRUE(sender.rtp.empty()) << "nothing of ours comes back as RTP";
  }

  // Once unregistered, nothing more reaches the receivers.
  link.ours->transport.UnregisterMediaReceiver(&explore);
  link.ours->transport.UnregisterMediaReceiver(&sender);
  send(3001, 9);
  ASSERT_TRUE(link.robot->transport.SendRtcp(rtcp::Build(2001, c)));
  ASSERT_TRUE(link.WaitFor([&] { return link.ours->rtp.size() == 2 && link.ours->rtcp.size() == 1; }));
  std::lock_guard<std::mutex> lock(link.ev.mu);
  EXPECT_EQ(link.ours->rtp[1].first.ssrc, 3001u);
  EXPECT_EQ(explore.rtp.size(), 1u);
  EXPECT_EQ(explore.rtcp.size(), 1u);
}

// A media receiver that holds up its network thread on the first packet until released: the
// robot's process descheduled on a busy machine, reading nothing while packets arrive. What its
// socket cannot hold meanwhile is lost.
class StalledReceiver : public MediaReceiver {
 public:
  void OnRtpPacket(const rtp::RtpPacketView&, const std::vector<uint8_t>&, int64_t) override {
    std::unique_lock<std::mutex> lock(mu_);
    if (++packets_ > 1) return;
    stalled_ = true;
    cv_.notify_all();
    // Bounded, so that a failed test cannot leave the thread stuck.
    cv_.wait_for(lock, kBound, [&] { return released_; });
  }
  void OnRtcpPacket(const rtcp::Compound&, int64_t) override {}

  bool WaitStalled() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kBound, [&] { return stalled_; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  int packets() {
    std::lock_guard<std::mutex> lock(mu_);
    return packets_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int packets_ = 0;
  bool stalled_ = false;
  bool released_ = false;
};

// A command sent right after a burst of video, while the robot reads nothing, is still there when
// it reads again. On loopback the kernel charges about 2.3 KB of receive buffer for each
// full-sized datagram, so a socket left at the usual default (208 KiB) holds about 90 of them:
// the rest of the burst and the command after it were dropped (RcvbufErrors). The burst here is
// a third of a second of three 720p cameras at 1.5 Mbit/s each; with voice it is charged some
// 340 KB, which fits even where the kernel caps the grown buffer at 416 KiB.
TEST(Link, ACommandAfterABurstSurvivesAStalledReceiver) {
  StalledReceiver stalled;  // before the link: outlives the transport that calls it
  Link link(LoopbackOnly());
  link.Negotiate(ReadFixture("robot_offer.sdp"));
  ASSERT_TRUE(link.WaitFor([&] { return link.BothOpen(); }));
  const uint32_t ssrc = link.local.audio[0].ssrc;
  link.robot->transport.RegisterMediaReceiver(ssrc, &stalled);
  struct Unstall {
    StalledReceiver* r;
    ~Unstall() { r->Release(); }
  } unstall{&stalled};

  rtp::RtpHeader h;
  h.payload_type = 111;
  h.ssrc = ssrc;
  uint16_t seq = 1;
  auto send = [&](size_t rtp_size) {
    const std::vector<uint8_t> payload(rtp_size - rtp::kFixedHeaderSize, 0x5a);
    h.sequence_number = seq++;
    return link.ours->transport.SendRtp(rtp::BuildRtp(h, payload.data(), payload.size()));
  };
  ASSERT_TRUE(send(100));
  ASSERT_TRUE(stalled.WaitStalled()) << "the robot's network thread never took the first packet";
  // The burst (full-sized video packets), the voice that goes on meanwhile (small packets, which
  // also fill what room the big ones leave), then the command.
  constexpr int kBurst = 140, kVoice = 25;
  for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(send(1200));
  for (int i = 0; i < kVoice; ++i) ASSERT_TRUE(send(100));
  const std::string hand = "{\n   \"action\" : \"open\",\n   \"device\" : \"hand\"\n}\n";
  ASSERT_TRUE(link.ours->channel->Send(hand));
  stalled.Release();
  EXPECT_TRUE(link.WaitFor([&] { return !link.robot->messages.empty(); }))
      << "the command after the burst was lost (" << stalled.packets() - 1 << " of "
      << kBurst + kVoice << " media packets arrived)";
  EXPECT_EQ(stalled.packets(), 1 + kBurst + kVoice);
  link.robot->transport.UnregisterMediaReceiver(&stalled);
}

TEST(Link, TrickledCandidatesOfOtherSectionsAreSkippedNotRefused) {
  Link link(LoopbackOnly());
  link.Negotiate(ReadFixture("robot_offer.sdp"));
  struct Case {
    const char* mid;
    int index;
    const char* line;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"audio", 0, "candidate:1 1 udp 2122260223 127.0.0.1 9 typ host generation 0", true},
      {"video", 1, "candidate:1 1 udp 2122260223 127.0.0.1 9 typ host generation 0", true},
      {"audio", 0, "candidate:1 2 udp 2122260222 127.0.0.1 9 typ host generation 0", true},
      {"audio", 0, "candidate:2 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active generation 0", true},
      {"audio", 0, "a=candidate:1 1 udp 2122260223 127.0.0.1 9 typ host generation 0", true},
      {"audio", 0, "candidate:1 1 udp 2122260223 127.0.0.1 9", false},
      {"audio", 0, "", false},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(link.ours->transport.AddRemoteCandidate(c.mid, c.index, c.line, &error), c.ok) << c.line;
    EXPECT_EQ(error.empty(), c.ok) << c.line;
  }
}

TEST(Link, ThroughLocalTurnServer) {
  pc_test::TurnServer turn;
  ASSERT_TRUE(turn.Start()) << turn.error();
  IceConfig config = LoopbackOnly();
  config.relay_only = true;
  // A host name, resolved on the network thread: libnice takes only addresses.
  config.servers = {{"turn:localhost:" + std::to_string(turn.port()) + "?transport=udp", turn.user(), turn.password()}};
  Link link(config);
  link.Negotiate(ReadFixture("robot_offer.sdp"));
  link.ExchangeJson();
  std::lock_guard<std::mutex> lock(link.ev.mu);
  ASSERT_FALSE(link.ours->sent.empty());
  for (const std::string& c : link.ours->sent) EXPECT_NE(c.find(" typ relay "), std::string::npos) << c;
  for (const std::string& c : link.robot->sent) EXPECT_NE(c.find(" typ relay "), std::string::npos) << c;
}

class LogCatcher : public LogSink {
 public:
  void OnLogMessage(const std::string& line) override {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(line);
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
};

// Closing releases the TURN allocation and waits for the server's answer, but only so long. The
// answer is read (the release is confirmed well within a generous limit); when the limit passes
// first (here at once, as it may under load), the close can still report later, while the
// transport is being torn down, and the transport must go cleanly all the same.
TEST(Link, ClosingReleasesTheTurnAllocationWithinItsLimit) {
  pc_test::TurnServer turn;
  ASSERT_TRUE(turn.Start()) << turn.error();
  struct RelayWatch : IceTransportObserver {
    void OnLocalCandidate(const sdp::Candidate& c) override {
      std::lock_guard<std::mutex> lock(mu);
      if (c.type == "relay") relay = true;
      cv.notify_all();
    }
    void OnWritableChange(bool) override {}
    void OnPacket(const uint8_t*, size_t) override {}
    std::mutex mu;
    std::condition_variable cv;
    bool relay = false;
  };
  LogCatcher log;
  LogMessage::AddLogToStream(&log, LS_WARNING);
  for (int limit_ms : {static_cast<int>(std::chrono::milliseconds(kBound).count()), 0}) {
    {
      std::lock_guard<std::mutex> lock(log.mu);
      log.lines.clear();
    }
    RelayWatch watch;
    IceConfig config = LoopbackOnly();
    config.relay_only = true;
    config.close_limit_ms = limit_ms;
    config.servers = {{"turn:127.0.0.1:" + std::to_string(turn.port()), turn.user(), turn.password()}};
    auto ice = std::make_unique<IceTransport>(config, &watch);
    ASSERT_TRUE(ice->Start(RandomIceChars(16), RandomIceChars(24)));
    {
      std::unique_lock<std::mutex> lock(watch.mu);
      ASSERT_TRUE(watch.cv.wait_for(lock, kBound, [&] { return watch.relay; })) << "no allocation";
    }
    ice.reset();
    std::lock_guard<std::mutex> lock(log.mu);
    int unconfirmed = 0;
    for (const std::string& l : log.lines) unconfirmed += l.find("release not confirmed") != std::string::npos;
    // With no time at all the answer may still, rarely, come in the same round as the limit.
    if (limit_ms > 0) {
      EXPECT_EQ(0, unconfirmed) << "the release was never confirmed";
    }
  }
  LogMessage::RemoveLogToStream(&log);
}

TEST(Link, WrongTurnPasswordIsTimedOutAndLogged) {
  pc_test::TurnServer turn;
  ASSERT_TRUE(turn.Start()) << turn.error();
  LogCatcher log;
  LogMessage::AddLogToStream(&log, LS_WARNING);
  ScopedFakeClock clock;
  {
    struct Quiet : IceTransportObserver {
      void OnLocalCandidate(const sdp::Candidate&) override {}
      void OnWritableChange(bool) override {}
      void OnPacket(const uint8_t*, size_t) override {}
    } quiet;
    IceConfig config = LoopbackOnly();
    config.relay_only = true;
    config.turn_timeout_ms = 5000;
    config.servers = {{"turn:127.0.0.1:" + std::to_string(turn.port()), turn.user(), "not-the-password"}};
    IceTransport ice(config, &quiet);
    ASSERT_TRUE(ice.Start(RandomIceChars(16), RandomIceChars(24)));
    clock.AdvanceTimeMillis(5000);
    std::unique_lock<std::mutex> lock(log.mu);
    bool logged = log.cv.wait_for(lock, kBound, [&] {
      for (const std::string& l : log.lines) {
        if (l.find("gave no relay candidate") != std::string::npos) return true;
      }
      return false;
    });
    EXPECT_TRUE(logged);
    for (const std::string& l : log.lines) EXPECT_EQ(l.find("not-the-password"), std::string::npos) << l;
  }
  LogMessage::RemoveLogToStream(&log);
}

}  // namespace
}  // namespace rtc
