#include "rtc/base/sequence_checker.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

bool IsCurrentOn(const rtc::SequenceChecker& checker) {
  bool result = false;
  std::thread([&] { result = checker.IsCurrent(); }).join();
  return result;
}

TEST(SequenceCheckerTest, BindsToTheFirstThreadThatAsksAndRefusesOthers) {
  rtc::SequenceChecker checker;
  // Binds to that short-lived thread (whose id a later thread may reuse, so only the main
  // thread is asked afterwards).
  EXPECT_TRUE(IsCurrentOn(checker));
  EXPECT_FALSE(checker.IsCurrent());
}

TEST(SequenceCheckerTest, DetachHandsTheObjectToTheNextThreadThatAsks) {
  rtc::SequenceChecker checker;
  EXPECT_TRUE(checker.IsCurrent());
  EXPECT_FALSE(IsCurrentOn(checker));
  checker.Detach();
  EXPECT_TRUE(IsCurrentOn(checker));
  EXPECT_FALSE(checker.IsCurrent());
}

#ifndef NDEBUG
TEST(SequenceCheckerDeathTest, DebugBuildsAbortOnACallFromTheWrongThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts a thread
  rtc::SequenceChecker checker;
  ASSERT_TRUE(checker.IsCurrent());
  EXPECT_DEATH(std::thread([&] { RTC_DCHECK_RUN_ON(&checker); }).join(), "wrong thread");
}
#endif

}  // namespace
