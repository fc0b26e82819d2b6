// Two ends on loopback: ours answers, the other plays the robot from the fixture offer. Both run
// the full wire stack (ICE on libnice, SRTP, demultiplexing, the RTP data channel).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "pc/fixture.h"
#include "pc/turnserver.h"
#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"
#include "rtc/pc/peertransport.h"
#include "rtc/pc/sdp/negotiation.h"

namespace rtc {
namespace {

using datachannel::RtpDataChannel;
using pc_test::ReadFixture;
using pc_test::Replace;

constexpr char kLabel[] = "data_channel_7_12_34";
constexpr auto kBound = std::chrono::seconds(20);

// What both ends report, under one lock, so the test thread can wait on any of it.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  template <class F>
  void Update(F f) {
    {
      std::lock_guard<std::mutex> lock(mu);
      f();
    }
    cv.notify_all();
  }
};

struct Candidate {
  std::string mid;
  int index;
  std::string text;
};

class End : public PeerTransport::Observer, public RtpDataChannel::Observer {
 public:
  End(Events* ev, IceConfig config) : ev_(ev), transport(std::move(config), this) {}

  void OnLocalCandidate(const std::string& mid, int index, const std::string& text) override {
    ev_->Update([&] {
      outbox.push_back({mid, index, text});
      sent.push_back(text);
    });
  }
  void OnDataChannel(RtpDataChannel* ch) override {
    ch->RegisterObserver(this);
    ev_->Update([&] { channel = ch; });
  }
  void OnStateChange(RtpDataChannel::State s) override {
    ev_->Update([&] { states.push_back(s); });
  }
  void OnMessage(const std::string& text) override {
    ev_->Update([&] { messages.push_back(text); });
  }

  // Guarded by Events::mu.
  std::deque<Candidate> outbox;
  std::vector<std::string> sent;
  RtpDataChannel* channel = nullptr;
  std::vector<RtpDataChannel::State> states;
  std::vector<std::string> messages;

 private:
  Events* ev_;

 public:
  PeerTransport transport;  // last: stopped before the rest goes
};

class Link {
 public:
  explicit Link(IceConfig base) {
    IceConfig robot_config = base;
    robot_config.controlling = true;
    robot = std::make_unique<End>(&ev, robot_config);
    ours = std::make_unique<End>(&ev, base);
  }

  // Relays candidates both ways (as the server relay would) until `done` holds or time runs out.
  bool WaitFor(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + kBound;
    std::unique_lock<std::mutex> lock(ev.mu);
    while (!done()) {
      std::deque<Candidate> to_ours, to_robot;
      to_ours.swap(robot->outbox);
      to_robot.swap(ours->outbox);
      if (!to_ours.empty() || !to_robot.empty()) {
        lock.unlock();
        for (const Candidate& c : to_ours) ours->transport.AddRemoteCandidate(c.mid, c.index, c.text, nullptr);
        for (const Candidate& c : to_robot) robot->transport.AddRemoteCandidate(c.mid, c.index, c.text, nullptr);
        lock.lock();
        continue;
      }
      if (ev.cv.wait_until(lock, deadline) == std::cv_status::timeout) return done();
    }
    return true;
  }

  // The robot offers (the fixture), we answer; both data channels are then known.
  void Negotiate(const std::string& offer_text) {
    ASSERT_TRUE(sdp::Parse(offer_text, &offer));
    std::string error;
    ASSERT_TRUE(robot->transport.SetLocalDescription(offer, &error)) << error;
    ASSERT_TRUE(ours->transport.SetRemoteDescription(offer, &error)) << error;
    {
      std::lock_guard<std::mutex> lock(ev.mu);
      ASSERT_NE(ours->channel, nullptr) << "a new label in the offer makes a channel";
      EXPECT_EQ(ours->channel->label(), kLabel);
    }
    local = sdp::MakeLocalOptions();
    local.audio = {{"mardolex_audio_stream", "mardolex_audio_track", sdp::RandomSsrc()}};
    local.data = {{kLabel, kLabel, sdp::RandomSsrc()}};
    ASSERT_TRUE(sdp::CreateAnswer(offer, local, &answer, &error)) << error;
    // What crosses the relay is text: the robot reads our answer back from it.
    sdp::SessionDescription answer_as_sent;
    ASSERT_TRUE(sdp::Parse(sdp::Write(answer), &answer_as_sent));
    ASSERT_TRUE(ours->transport.SetLocalDescription(answer, &error)) << error;
    ASSERT_TRUE(robot->transport.SetRemoteDescription(answer_as_sent, &error)) << error;
  }

  bool BothOpen() {
    return ours->channel && robot->channel && ours->channel->state() == RtpDataChannel::kOpen &&
           robot->channel->state() == RtpDataChannel::kOpen;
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

  Events ev;
  std::unique_ptr<End> robot, ours;
  sdp::SessionDescription offer, answer;
  sdp::LocalOptions local;
};

IceConfig LoopbackOnly() {
  IceConfig c;
  c.local_addresses = {"127.0.0.1"};
  return c;
}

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
    ASSERT_TRUE(ice.Start(sdp::RandomIceChars(16), sdp::RandomIceChars(24)));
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
