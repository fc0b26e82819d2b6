/*
 * Tests the logging macros and sinks, then reference-counted pointers, signal-slot connections and
 * the stamped log sink. LogThreads and LogTimestamps are static settings shared by every test, so
 * a test turns on what it needs, turns it off again, and removes its sink before it ends.
 */
#include "rtc/base/logging.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rtc/base/refcount.h"
#include "rtc/base/sigslot.h"
#include "rtc/base/stampedlog.h"

namespace {

// A sink that keeps each delivered line, newline included.
struct Capture : public rtc::LogSink {
  std::vector<std::string> lines;
  void OnLogMessage(const std::string& line) override { lines.push_back(line); }
};

TEST(LoggingTest, ReleaseDefaultWritesNothingAndDoesNotFormat) {
  EXPECT_EQ(rtc::LogMessage::GetLogToDebug(), rtc::LS_NONE);
  EXPECT_FALSE(rtc::LogMessage::Loggable(rtc::LS_ERROR));
  int formatted = 0;
  auto count = [&formatted] { return ++formatted; };
  // Nothing is loggable at LS_NONE, and count is never called, so streamed arguments are not even
  // evaluated.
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

  // At LS_INFO the verbose line is dropped, and the error logged after RemoveLogToStream never
  // arrives, which leaves three lines.
  ASSERT_EQ(cap.lines.size(), 3u);
  // Info lines carry no prefix at all.
  EXPECT_EQ(cap.lines[0], "Conductor::OnAddStream\n");
  // Warnings and errors name their severity and source file and line.
  EXPECT_EQ(cap.lines[1].rfind("Warning(logging_test.cc:", 0), 0u) << cap.lines[1];
  EXPECT_NE(cap.lines[1].find("): careful\n"), std::string::npos);
  // With both prefixes on: "[sss:mmm] [tid] Error(file:line): text".
  const std::string& e = cap.lines[2];
  // The checks at offsets 0, 4 and 8 pin each prefix field to three characters.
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
  // LOG_F puts the enclosing function's name first, and gtest runs this body in a function named
  // TestBody.
  EXPECT_EQ(cap.lines[0], "TestBody: x\n");
}

// Counted raises the caller's counter while alive, so the test sees exactly when the object is
// deleted.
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
    // Moving transfers the reference, so b is left null and the count does not change.
    rtc::scoped_refptr<Counted> c = std::move(b);
    EXPECT_EQ(b.get(), nullptr);
    // Dropping a leaves c's reference to keep the object alive.
    a = nullptr;
    EXPECT_EQ(alive, 1);
    // release hands the reference over without dropping it. The object lives on until Release
    // returns 0 and deletes it.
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
  // With gone destroyed and kept disconnected, the signal has no receivers left.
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

// Measurement runs line two programs' logs up on the machine's monotonic clock: each line is
// stamped while it is logged, at the severity the environment names, and nothing is written
// when the variable is unset or names no severity.
TEST(StampedLogTest, LinesAreStampedOnTheMonotonicClockAtTheNamedSeverity) {
  // 12'000'345'678 nanoseconds print as seconds and six digits of microseconds. The last 678
  // nanoseconds are dropped, not rounded up to 000346.
  EXPECT_EQ(rtc::MonotonicStamp(12'000'345'678), "12.000345");
  ::unsetenv("ORVALEN_TEST_STAMPED_LOG");
  EXPECT_EQ(rtc::StampedLogSink::FromEnvironment("ORVALEN_TEST_STAMPED_LOG"), nullptr);
  ::setenv("ORVALEN_TEST_STAMPED_LOG", "loud", 1);
  // A value naming no severity gives no sink.
  EXPECT_EQ(rtc::StampedLogSink::FromEnvironment("ORVALEN_TEST_STAMPED_LOG"), nullptr);
  ::setenv("ORVALEN_TEST_STAMPED_LOG", "warning", 1);
  EXPECT_NE(rtc::StampedLogSink::FromEnvironment("ORVALEN_TEST_STAMPED_LOG"), nullptr);
  ::unsetenv("ORVALEN_TEST_STAMPED_LOG");

  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  timespec before{}, after{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  {
    // The sink delivers only while it exists, so the line logged after this scope must not reach
    // the file.
    rtc::StampedLogSink sink(out, rtc::LS_INFO);
    LOG(LS_VERBOSE) << "too quiet";
    LOG(LS_INFO) << "key down 38";
  }
  LOG(LS_INFO) << "after the sink";
  clock_gettime(CLOCK_MONOTONIC, &after);
  std::rewind(out);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof(line), out), nullptr);
  double stamp = 0;
  char text[128] = {};
  ASSERT_EQ(std::sscanf(line, "%lf %127[^\n]", &stamp, text), 2) << line;
  EXPECT_STREQ(text, "key down 38");
  // The stamp must fall between two monotonic readings taken around the logging, with a
  // microsecond of slack for the truncation.
  EXPECT_GE(stamp, before.tv_sec + before.tv_nsec / 1e9 - 1e-6);
  EXPECT_LE(stamp, after.tv_sec + after.tv_nsec / 1e9 + 1e-6);
  EXPECT_EQ(std::fgets(line, sizeof(line), out), nullptr);  // one line only
  std::fclose(out);
}

}  // namespace
