// The development server under load: a client that floods is served no better than the others,
// running out of descriptors pauses accepting instead of spinning, and only recent events are
// kept.
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "link/link_harness.h"

namespace linktest {
namespace {

const char kPing[] = R"({ "user":12,"step":0,"type":"ping","launchtime":0 })";

// A client that floods the server with frames nobody answers, from a thread of its own, until it
// is told to stop or has sent `cap` bytes.
class Flooder {
 public:
  Flooder(uint16_t port, size_t cap) : cap_(cap) {
    thread_ = std::thread([this, port] {
      RawClient client;
      if (!client.Connect(port)) return;
      // Small frames in large writes: far quicker to send than to handle one by one.
      const std::vector<uint8_t> frame = Frame(150, 7, 77, 0, "", "");
      std::vector<uint8_t> batch;
      while (batch.size() < 256 * 1024) batch.insert(batch.end(), frame.begin(), frame.end());
      while (!stop_ && sent_ < cap_ && client.SendFrame(batch)) sent_ += batch.size();
    });
  }
  ~Flooder() { Stop(); }
  size_t Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return sent_;
  }
  size_t sent() const { return sent_; }

 private:
  const size_t cap_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

// The most a loopback connection's two socket buffers can hold, by the system's settings.
size_t MostTheBuffersHold() {
  size_t total = 0;
  for (const char* path : {"/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem"}) {
    size_t min = 0, def = 0, max = size_t{8} << 20;
    if (FILE* f = std::fopen(path, "r")) {
      if (std::fscanf(f, "%zu %zu %zu", &min, &def, &max) != 3) max = size_t{8} << 20;
      std::fclose(f);
    }
    total += max;
  }
  return total;
}

TEST(DevServerLoadTest, AFloodingClientDoesNotKeepTheOthersWaiting) {
  devserver::DevServer server(TestConfig());
  std::string error;
  ASSERT_TRUE(server.Start(0, &error)) << error;
  RawClient pilot;
  ASSERT_TRUE(pilot.Connect(server.port()));
  ASSERT_TRUE(pilot.Login("pilot1", "demo", "secret"));
  ASSERT_TRUE(server.WaitForEvent("login pilot1 12", 1, 60000));
  constexpr size_t kCap = size_t{256} << 20;
  Flooder flooder(server.port(), kCap);
  ASSERT_TRUE(server.WaitForEvent("unknown-sender 150 77", 1, 60000));
  // Answered while the flood goes on, not once it is over.
  const size_t before = flooder.sent();
  ASSERT_TRUE(pilot.Send(PACKET_PING, 7, 12, 0, kPing));
  CVxpacket answer;
  const bool answered = pilot.NextFrameOfType(PACKET_PING, &answer);
  const size_t flooded = flooder.sent() - before;
  flooder.Stop();
  EXPECT_TRUE(answered);
  // While the ping waited, the flood could fill the socket buffers and a few rounds' budgets;
  // a server that reads the flooder dry first lets it send on and on.
  EXPECT_LT(flooded, MostTheBuffersHold() + (size_t{16} << 20))
      << "the ping waited behind the flood";
}

// The soft limit of descriptors, lowered so that the next descriptor cannot be made, and put
// back at the end.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest_free = LowestFree();
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    ok_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorsUsedUp() { setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  static int LowestFree() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::close(fd);
    return fd;
  }
  rlimit saved_{};
  bool ok_ = false;
};

TEST(DevServerLoadTest, OutOfDescriptorsItWaitsForOneToBeFreedInsteadOfSpinning) {
  devserver::Config config = TestConfig();
  config.accept_retry_ms = 600000;  // here only a freed descriptor lets it accept again
  devserver::DevServer server(config);
  std::string error;
  ASSERT_TRUE(server.Start(0, &error)) << error;
  RawClient pilot, leaving;
  ASSERT_TRUE(pilot.Connect(server.port()));
  ASSERT_TRUE(pilot.Login("pilot1", "demo", "secret"));
  ASSERT_TRUE(server.WaitForEvent("login pilot1 12", 1, 60000));
  ASSERT_TRUE(leaving.Connect(server.port()));
  ASSERT_TRUE(server.WaitForEvent("accept", 2, 60000));
  // Made while descriptors are left, connected once none is.
  const int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(waiting, 0);
  {
    DescriptorsUsedUp used_up;
    ASSERT_TRUE(used_up.ok());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(server.port());
    ASSERT_EQ(0, ::connect(waiting, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    ASSERT_TRUE(server.WaitForEvent("out-of-descriptors", 1, 60000));
    // The others are served meanwhile, and the waiting connection is not tried again and again.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(pilot.Send(PACKET_PING, 7, 12, 0, kPing));
      CVxpacket answer;
      ASSERT_TRUE(pilot.NextFrameOfType(PACKET_PING, &answer)) << i;
    }
    EXPECT_EQ(1, server.CountEvents("out-of-descriptors"));
    EXPECT_EQ(2, server.CountEvents("accept")) << ::testing::PrintToString(server.events());
    // A connection that closes frees a descriptor: the waiting one is taken.
    leaving.Close();
    ASSERT_TRUE(server.WaitForEvent("accept", 3, 60000)) << ::testing::PrintToString(server.events());
  }
  ::close(waiting);
}

TEST(DevServerLoadTest, OnlyTheRecentEventsAreKept) {
  devserver::Config config = TestConfig();
  config.max_events = 5;
  devserver::DevServer server(config);
  std::string error;
  ASSERT_TRUE(server.Start(0, &error)) << error;
  std::vector<RawClient> clients(8);
  for (auto& c : clients) ASSERT_TRUE(c.Connect(server.port()));
  ASSERT_TRUE(server.WaitForEventsFrom(7, 60000));
  EXPECT_EQ(5u, server.events().size());
  std::vector<std::string> seen;
  EXPECT_EQ(8u, server.EventsSince(0, &seen));
  EXPECT_EQ(std::vector<std::string>(5, "accept"), seen);
  seen.clear();
  EXPECT_EQ(8u, server.EventsSince(8, &seen));
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace linktest
