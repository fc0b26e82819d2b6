// The server link's connection against a scripted server: framing, reconnecting after bad bytes,
// floods, the send path, keep-alive pings, logs and signing out.
#include "link/scripted_link.h"

namespace linktest {
namespace {

TEST_F(ScriptedLinkTest, OneAndAHalfFramesThenTheRest) {
  SignIn();
  std::vector<uint8_t> bytes = Marker("first");
  std::vector<uint8_t> second = Marker("second");
  bytes.insert(bytes.end(), second.begin(), second.begin() + 30);
  peer_.Write(bytes);
  ASSERT_TRUE(WaitFor("zs 125 first"));
  EXPECT_EQ(30, t_.link.recv_buffered_for_testing());
  EXPECT_EQ(0, t_.observer.Count("zs 125 second"));
  peer_.Write(std::vector<uint8_t>(second.begin() + 30, second.end()));
  ASSERT_TRUE(WaitFor("zs 125 second"));
  EXPECT_EQ(0, t_.link.recv_buffered_for_testing());
}

TEST_F(ScriptedLinkTest, BadMagicReconnectsWithARelogin) {
  SignIn();
  const size_t mark = t_.observer.size();
  // 23 bytes are not yet a header, whatever they hold.
  peer_.Write(std::vector<uint8_t>(23, 'x'));
  t_.RunDue();
  EXPECT_EQ(0u, t_.observer.Since(mark).size());
  peer_.Write(std::vector<uint8_t>(1, 'x'));
  ASSERT_TRUE(WaitFor("status 265 0"));
  EXPECT_FALSE(t_.link.IsSocketAlive());
  // Back through the same pause as after a keep-alive time-out, not at once.
  clock_.AdvanceTimeMillis(kReconnectDelayMs - 1);
  t_.RunDue();
  EXPECT_FALSE(t_.link.IsSocketAlive()) << "reconnected before the pause was over";
  EXPECT_FALSE(peer_.TryAccept());
  clock_.AdvanceTimeMillis(1);
  CVxpacket relogin = NextConnection();
  EXPECT_EQ(PACKET_RELOGIN, relogin.get_type());
  EXPECT_EQ(12, relogin.get_sender());
  EXPECT_EQ(7u, relogin.get_zone_id());
  relogin.decrypt(t_.link.my_key_for_testing().c_str());
  Json::Value json;
  ASSERT_TRUE(rtc::ParseJson(Body(&relogin), &json));
  EXPECT_EQ("idle", json["status"].asString());
  EXPECT_EQ(0, json["coworkerid"].asInt());
  EXPECT_EQ(Digest("secret"), login_token_digest(json["verify"].asString()));
  EXPECT_EQ(1, t_.observer.Count("status 265 0")) << ::testing::PrintToString(t_.observer.events());
}

TEST_F(ScriptedLinkTest, UndecipherableFrameDoesNotHoldBackTheOnesBehind) {
  SignIn();
  // A peer's packet before any session key exists, then a server broadcast, in one write.
  std::vector<uint8_t> bytes = Frame(PACKET_PILOT, 7, 5, 12, "offer", "somekey");
  std::vector<uint8_t> marker = Marker("behind");
  bytes.insert(bytes.end(), marker.begin(), marker.end());
  peer_.Write(bytes);
  ASSERT_TRUE(WaitFor("zs 125 behind"));
  EXPECT_EQ(0, t_.observer.CountPrefix("pilot"));
  EXPECT_EQ(0, t_.observer.CountPrefix("status 266")) << "no robot in session: nothing shown";
  EXPECT_EQ(0, t_.link.recv_buffered_for_testing());
}

TEST_F(ScriptedLinkTest, FloodOfFramesKeepsTheBufferSmall) {
  SignIn();
  constexpr int kFrames = 20000;
  std::vector<uint8_t> knock = Frame(PACKET_KNOCK, 7, 0, 12, "", "");
  std::vector<uint8_t> bytes;
  bytes.reserve(knock.size() * kFrames + 12);
  for (int i = 0; i < kFrames; ++i) bytes.insert(bytes.end(), knock.begin(), knock.end());
  bytes.insert(bytes.end(), knock.begin(), knock.begin() + 12);
  int peak = 0;
  size_t written = 0;
  while (written < bytes.size()) {
    const size_t n = std::min<size_t>(64 * 1024, bytes.size() - written);
    peer_.Write(std::vector<uint8_t>(bytes.begin() + static_cast<long>(written),
                                     bytes.begin() + static_cast<long>(written + n)));
    written += n;
    t_.RunDue();
    peak = std::max(peak, t_.link.recv_buffered_for_testing());
  }
  ASSERT_TRUE(WaitFor("zs 127 ", kFrames));
  EXPECT_EQ(12, t_.link.recv_buffered_for_testing());
  EXPECT_LE(peak, kMaxRecvBuffered);
}

TEST_F(ScriptedLinkTest, QueuedPacketsAllLeaveInOrderWhenTheSocketIsFull) {
  peer_.LimitReceiveBuffer(64 * 1024);
  SignIn();
  // Far more than the socket buffers take while the peer is not reading: the link must finish
  // every partial send from its own buffer, in order.
  class Sink : public rtc::LogSink {
   public:
    void OnLogMessage(const std::string& line) override {
      if (line.find("*** net send packet ") != std::string::npos) ++sends;
    }
    std::atomic<int> sends{0};
  } sink;
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_INFO);
  constexpr int kPackets = 6000;
  const std::string filler(900, 'z');
  for (int i = 0; i < kPackets; ++i) {
    ASSERT_TRUE(t_.link.SendPacket(PACKET_RECORD_SESSION, 0,
                                   "{\"n\":" + std::to_string(i) + ",\"f\":\"" + filler + "\"}"));
  }
  // Every packet goes to the socket before the peer reads a byte.
  while (t_.thread.GetDelay() == 0) t_.RunDue();
  const std::string key = t_.link.my_key_for_testing();
  int next = 0;
  bool in_order = true;
  // Bounded by progress, not by the whole: decrypting thousands of packets takes long in the
  // sanitizer builds on a loaded machine; twenty seconds without a packet is a stall.
  auto read = [&] {
    CVxpacket p;
    while (peer_.TryReadFrame(&p)) {
      if (p.get_type() != PACKET_RECORD_SESSION) continue;
      p.decrypt(key.c_str());
      Json::Value json;
      int n = -1;
      if (!rtc::ParseJson(Body(&p).c_str(), &json) ||
          !rtc::GetIntFromJsonObject(json, "n", &n) || n != next) {
        in_order = false;
      }
      ++next;
    }
  };
  for (int before = -1; next < kPackets && in_order && next != before;) {
    before = next;
    t_.Pump([&] {
      read();
      return next > before || !in_order;
    }, 20000);
  }
  ASSERT_TRUE(next == kPackets || !in_order) << "stalled at packet " << next;
  EXPECT_TRUE(in_order) << "at packet " << next;
  rtc::LogMessage::RemoveLogToStream(&sink);
  // Far fewer sends than packets: the queue left in large pieces, cut wherever the socket was
  // full, and each cut was picked up again.
  EXPECT_GT(sink.sends, 1);
  EXPECT_LT(sink.sends, kPackets);
}

TEST_F(ScriptedLinkTest, SecretsNeverReachTheLog) {
  class Sink : public rtc::LogSink {
   public:
    void OnLogMessage(const std::string& line) override {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
  } sink;
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_SENSITIVE);
  CVxpacket login = Connect();
  Json::Value json;
  ASSERT_TRUE(rtc::ParseJson(Body(&login), &json));
  const std::string token = json["verify"].asString();
  Answer(std::string(R"({"zoneid":7,"userid":12,"encrypt":")") + kZsKey + "\"}");
  ASSERT_TRUE(WaitFor("signedin 7 12"));
  peer_.Close();  // and back with a relogin
  ASSERT_TRUE(WaitFor("signedout"));
  clock_.AdvanceTimeMillis(500);
  NextConnection();
  const std::string my_key = t_.link.my_key_for_testing();
  rtc::LogMessage::RemoveLogToStream(&sink);
  ASSERT_FALSE(sink.lines.empty());
  for (const auto& line : sink.lines) {
    for (const std::string& secret : {my_key, std::string(kZsKey), Digest("secret"), token}) {
      EXPECT_EQ(std::string::npos, line.find(secret)) << line;
    }
  }
}

TEST_F(ScriptedLinkTest, DisconnectBeforeSignInSendsNoLogoff) {
  Connect();  // the login is out, its answer never comes
  t_.link.Disconnect();
  clock_.AdvanceTimeMillis(10);
  t_.RunDue();
  EXPECT_EQ(1, t_.observer.Count("signedout"));
  EXPECT_EQ(1, t_.observer.Count("status 272 1"));
  EXPECT_EQ(ServerConnection::STATE_IDLE, t_.link.GetState());
  // The late answer of the closed connection is never read.
  EXPECT_FALSE(t_.link.IsSocketAlive());
  EXPECT_EQ(0u, peer_.Drain());
}

TEST_F(ScriptedLinkTest, PingStepsCountAndRestartWithALoginAnswer) {
  Connect();
  Answer(std::string(R"({"zoneid":7,"userid":12,"encrypt":")") + kZsKey + "\"}");
  ASSERT_TRUE(WaitFor("signedin 7 12"));
  const std::string key = t_.link.my_key_for_testing();
  auto next_step = [&] {
    clock_.AdvanceTimeMillis(60000);
    EXPECT_TRUE(t_.link.KeepAlive(1000, 60));
    CVxpacket ping;
    EXPECT_TRUE(NextOfType(&t_, &peer_, PACKET_PING, &ping));
    ping.decrypt(key.c_str());
    Json::Value json;
    EXPECT_TRUE(rtc::ParseJson(Body(&ping).c_str(), &json));
    EXPECT_EQ(12, json["user"].asInt());
    return json["step"].asInt();
  };
  EXPECT_EQ(0, next_step());
  EXPECT_EQ(1, next_step());
  EXPECT_EQ(2, next_step());
  Answer(std::string(R"({"zoneid":7,"userid":12,"encrypt":")") + kZsKey + "\"}");
  peer_.Write(Marker("m"));
  ASSERT_TRUE(WaitFor("zs 125 m"));
  EXPECT_EQ(0, next_step());
}

// The keep-alive gives up on a server that sends nothing for a whole time-out, and on one whose
// frame has come for longer than the time-out at a crawl (a byte now and then is no sign of life);
// a long frame that keeps coming at a real rate is read however long it takes.
TEST_F(ScriptedLinkTest, KeepAliveTellsASlowFrameFromATrickle) {
  // One long server body (some 56 KB), written in pieces: [from, to) of its bytes at `at_ms` after
  // a whole frame refreshed the link. Between the pieces the heartbeat runs as the controller
  // runs it, every interval.
  struct Write {
    int at_ms;
    size_t from;
    size_t to;
  };
  struct Case {
    const char* name;
    int interval_s;  // the heartbeat's: KeepAlive(min(3 x interval, 150), interval)
    std::vector<Write> writes;
    int timeout_at_s;  // the first whole second at which KeepAlive gives up
  };
  const std::string text(42000, 'a');
  const std::vector<uint8_t> frame = Marker(text);
  const size_t size = frame.size();
  const size_t head = 30;  // the header and a few bytes of the body
  // A byte every `every_s` seconds from `first_s` to `last_s`, behind the first `from` bytes.
  auto trickle = [](size_t from, int first_s, int last_s, int every_s) {
    std::vector<Write> w;
    for (int at = first_s; at <= last_s; at += every_s, ++from) {
      w.push_back({at * 1000, from, from + 1});
    }
    return w;
  };
  auto join = [](std::vector<Write> a, const std::vector<Write>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Steadily at about 7 kB/s: 17 pieces half a second apart, 8 s from the first to the last, where
  // the time-out is 6 s.
  std::vector<Write> steady;
  for (size_t k = 0; k < 17; ++k) {
    steady.push_back({1000 + static_cast<int>(k) * 500, size * k / 17, size * (k + 1) / 17});
  }
  // No gap comes near the 30 s time-out, but the frame takes 36 s.
  std::vector<Write> quarters;
  for (size_t k = 0; k < 4; ++k) {
    quarters.push_back({10000 + static_cast<int>(k) * 12000, size * k / 4, size * (k + 1) / 4});
  }
  const std::vector<Case> cases = {
      {"a whole frame", 60, {{100000, 0, size}}, 250},
      {"a frame split over three reads",
       60,
       {{100000, 0, 30}, {120000, 30, 2000}, {140000, 2000, size}},
       290},
      {"a frame at 7 kB/s that takes 1.3 time-outs", 2, steady, 15},
      {"a frame in four pieces 12 s apart", 10, quarters, 76},
      {"a frame trickled a byte at a time", 60,
       join({{100000, 0, head}}, trickle(head, 110, 240, 10)), 250},
      {"a byte a second against a short time-out", 2,
       join({{1000, 0, head}}, trickle(head, 2, 5, 1)), 7},
      // 20000 bytes at once, then a trickle: the frame has come at 512 bytes a second on average
      // until 39 s after its start; at 40 s it falls under.
      {"a fast start that turns into a trickle", 10,
       join({{10000, 0, 20000}}, trickle(20000, 15, 45, 5)), 50},
      {"the start of a frame that stays after a whole one", 60,
       join({{100000, 0, size}, {140000, 0, head}},
            {{200000, head, head + 1}, {280000, head + 1, head + 2}}),
       290},
  };
  SignIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int timeout_s = std::min(3 * c.interval_s, 150);
    // Each case on a connection of its own, its clock refreshed by a whole frame at time 0.
    t_.observer.Clear();
    peer_.Write(Marker("start"));
    ASSERT_TRUE(WaitFor("zs 125 start"));
    const int64_t start = rtc::TimeMillis();
    size_t written = 0;
    int whole = 0;
    const std::string whole_line = "zs 125 " + text;
    int64_t next_beat = c.interval_s * 1000;
    auto beat_until = [&](int64_t before_ms) {
      for (; next_beat < before_ms; next_beat += c.interval_s * 1000) {
        clock_.AdvanceTimeMillis(start + next_beat - rtc::TimeMillis());
        EXPECT_TRUE(t_.link.KeepAlive(timeout_s, c.interval_s)) << "at " << next_beat << " ms";
      }
    };
    for (const Write& w : c.writes) {
      beat_until(w.at_ms);
      clock_.AdvanceTimeMillis(start + w.at_ms - rtc::TimeMillis());
      peer_.Write(std::vector<uint8_t>(frame.begin() + static_cast<long>(w.from),
                                       frame.begin() + static_cast<long>(w.to)));
      written += w.to - w.from;
      if (w.to == size) ++whole;
      const int buffered = static_cast<int>(written - static_cast<size_t>(whole) * size);
      ASSERT_TRUE(t_.Pump([&] {
        return t_.link.recv_buffered_for_testing() == buffered &&
               t_.observer.Count(whole_line) == whole;
      })) << "at " << w.at_ms << " ms";
      EXPECT_TRUE(t_.link.KeepAlive(timeout_s, c.interval_s)) << "at " << w.at_ms << " ms";
    }
    beat_until((c.timeout_at_s - 1) * 1000);
    clock_.AdvanceTimeMillis(start + (c.timeout_at_s - 1) * 1000 - rtc::TimeMillis());
    EXPECT_TRUE(t_.link.KeepAlive(timeout_s, c.interval_s)) << "gave up a second early";
    EXPECT_EQ(0, t_.observer.Count("status 270 0"));
    clock_.AdvanceTimeMillis(1000);
    EXPECT_FALSE(t_.link.KeepAlive(timeout_s, c.interval_s))
        << "did not give up at " << c.timeout_at_s << " s";
    EXPECT_EQ(1, t_.observer.Count("status 270 0"));
    EXPECT_FALSE(t_.link.IsSocketConnected());
    EXPECT_EQ(0, t_.link.recv_buffered_for_testing()) << "the incomplete frame is dropped";
    // Back as after any silent server: a relogin on a new connection after the pause.
    clock_.AdvanceTimeMillis(kReconnectDelayMs);
    ASSERT_EQ(PACKET_RELOGIN, NextConnection().get_type());
    Answer(std::string(R"({"zoneid":7,"userid":12,"encrypt":")") + kZsKey + "\"}",
           PACKET_RELOGIN);
  }
}

}  // namespace
}  // namespace linktest
