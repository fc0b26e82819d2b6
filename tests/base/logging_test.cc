#include "rtc/base/logging.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc/base/refcount.h"
#include "rtc/base/sigslot.h"

namespace {

struct Capture : public rtc::LogSink {
  std::vector<std::string> lines;
  void OnLogMessage(const std::string& line) override { lines.push_back(line); }
};

TEST(LoggingTest, ReleaseDefaultWritesNothingAndDoesNotFormat) {
  EXPECT_EQ(rtc::LogMessage::GetLogToDebug(), rtc::LS_NONE);
  EXPECT_FALSE(rtc::LogMessage::Loggable(rtc::LS_ERROR));
  int formatted = 0;
  auto count = [&formatted] { return ++formatted; };
  LOG(LS_ERROR) << "never " << count();
  EXPECT_EQ(formatted, 0);
}

TEST(LoggingTest, SinkGetsLinesAtItsThresholdWithPrefixes) {
  Capture cap;
  rtc::LogMessage::AddLogToStream(&cap, rtc::LS_INFO);
  LOG(LS_VERBOSE) << "too quiet";
  LOG(LS_INFO) << "Conductor::OnAddStream";
  LOG(LS_WARNING) << "careful";
  rtc::LogMessage::LogThreads(true);
  rtc::LogMessage::LogTimestamps(true);
  LOG(LS_ERROR) << "ServerConnection::OnError";
  rtc::LogMessage::LogThreads(false);
  rtc::LogMessage::LogTimestamps(false);
  rtc::LogMessage::RemoveLogToStream(&cap);
  LOG(LS_ERROR) << "after removal";

  ASSERT_EQ(cap.lines.size(), 3u);
  EXPECT_EQ(cap.lines[0], "Conductor::OnAddStream\n");
  // Warnings and errors name their severity and source file and line.
  EXPECT_EQ(cap.lines[1].rfind("Warning(logging_test.cc:", 0), 0u) << cap.lines[1];
  EXPECT_NE(cap.lines[1].find("): careful\n"), std::string::npos);
  // With both prefixes on: "[sss:mmm] [tid] Error(file:line): text".
  const std::string& e = cap.lines[2];
  ASSERT_GE(e.size(), 10u);
  EXPECT_EQ(e[0], '[');
  EXPECT_EQ(e[4], ':');
  EXPECT_EQ(e.substr(8, 3), "] [");
  EXPECT_NE(e.find("] Error(logging_test.cc:"), std::string::npos) << e;
  EXPECT_NE(e.find("ServerConnection::OnError\n"), std::string::npos);
}

TEST(LoggingTest, FunctionPrefix) {
  Capture cap;
  rtc::LogMessage::AddLogToStream(&cap, rtc::LS_INFO);
  LOG_F(LS_INFO) << "x";
  rtc::LogMessage::RemoveLogToStream(&cap);
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0], "TestBody: x\n");
}

struct Counted : public rtc::RefCountInterface {
  explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
  ~Counted() override { --*alive_; }
  int* alive_;
};

TEST(RefCountTest, LastReleaseDeletesAndPointersShareOneCount) {
  int alive = 0;
  {
    rtc::scoped_refptr<Counted> a(new rtc::RefCountedObject<Counted>(&alive));
    EXPECT_EQ(alive, 1);
    rtc::scoped_refptr<Counted> b = a;
    rtc::scoped_refptr<Counted> c = std::move(b);
    EXPECT_EQ(b.get(), nullptr);
    a = nullptr;
    EXPECT_EQ(alive, 1);
    Counted* raw = c.release();
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(raw->Release(), 0);
  }
  EXPECT_EQ(alive, 0);
}

struct Receiver : public sigslot::has_slots<> {
  std::vector<int> got;
  void On(int v) { got.push_back(v); }
};

TEST(SigslotTest, DestroyedReceiverIsDisconnected) {
  sigslot::signal1<int> sig;
  Receiver kept;
  sig.connect(&kept, &Receiver::On);
  {
    Receiver gone;
    sig.connect(&gone, &Receiver::On);
    sig(1);
    EXPECT_EQ(gone.got, std::vector<int>{1});
  }
  sig(2);  // must not reach the destroyed receiver
  EXPECT_EQ(kept.got, (std::vector<int>{1, 2}));
  sig.disconnect(&kept);
  sig(3);
  EXPECT_EQ(kept.got.size(), 2u);
  EXPECT_TRUE(sig.is_empty());
}

TEST(SigslotTest, SignalDestroyedBeforeReceiver) {
  Receiver r;
  {
    sigslot::signal1<int> sig;
    sig.connect(&r, &Receiver::On);
    sig(5);
  }
  EXPECT_EQ(r.got, std::vector<int>{5});  // and r's destructor must not touch the dead signal
}

}  // namespace
