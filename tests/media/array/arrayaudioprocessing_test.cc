#include "rtc/media/array/arrayaudioprocessing.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/array/angle_collector.h"
#include "media/array/array_signal.h"
#include "rtc/base/logging.h"
#include "rtc/media/array/soundangleforwarder.h"

namespace webrtc {
namespace {

using array_test::Talker;

constexpr int kBlockSamples = 320;

using RecordingObserver = array_test::AngleCollector;

// The report rule alone, on a history filled by hand.
class DecideSoundAngleTest : public ::testing::Test {
 protected:
  void Fill(int angle, int count, int64_t time) {
    for (int i = 0; i < count; ++i) history_.Append(angle, time);
  }
  int Decide(int64_t t) { return DecideSoundAngle(history_, candidate_, state_, t); }

  SslHistory history_;
  SslCandidate candidate_;
  SoundAngleReportState state_;
};

TEST_F(DecideSoundAngleTest, EightEstimatesNeverMakeACandidate) {
  Fill(400, 8, 2000);
  EXPECT_EQ(Decide(2000), -1);
  EXPECT_FALSE(candidate_.present);
  EXPECT_EQ(history_.count(), 8);
}

TEST_F(DecideSoundAngleTest, ACandidateConfirmedWithinSixDegreesIsReportedAsTheMean) {
  Fill(400, 9, 2000);
  EXPECT_EQ(Decide(2000), -1);
  ASSERT_TRUE(candidate_.present);
  EXPECT_EQ(candidate_.angle, 400);
  EXPECT_EQ(history_.count(), 9);  // a new candidate leaves the history alone
  history_.Clear();
  Fill(420, 9, 2500);
  EXPECT_EQ(Decide(2500), 102);  // (400 + 420) / 2 quarter degrees = 102.5 degrees, truncated
  EXPECT_FALSE(candidate_.present);
  EXPECT_EQ(history_.count(), 0);
  EXPECT_EQ(state_.mode, 1);
  EXPECT_EQ(state_.last_report_time, 2500);
}

TEST_F(DecideSoundAngleTest, AMovedOrStaleCandidateIsReplaced) {
  const struct {
    const char* name;
    int second_angle;
    int second_time;
  } cases[] = {
      {"moved by 6 degrees", 424, 2500},
      {"moved back by 6 degrees", 376, 2500},
      {"5 s old", 400, 7000},
  };
  for (const auto& c : cases) {
    history_.Clear();
    candidate_ = SslCandidate{};
    state_ = SoundAngleReportState{};
    Fill(400, 9, 2000);
    Decide(2000);
    history_.Clear();
    Fill(c.second_angle, 9, c.second_time);
    EXPECT_EQ(Decide(c.second_time), -1) << c.name;
    EXPECT_TRUE(candidate_.present) << c.name;
    EXPECT_EQ(candidate_.angle, c.second_angle) << c.name;
    EXPECT_EQ(candidate_.time, c.second_time) << c.name;
    EXPECT_EQ(history_.count(), 0) << c.name;
  }
}

TEST_F(DecideSoundAngleTest, DisagreeingEstimatesDropTheOlderHalf) {
  Fill(100, 5, 2000);
  Fill(600, 6, 2020);
  EXPECT_EQ(Decide(2020), -1);
  EXPECT_FALSE(candidate_.present);
  ASSERT_EQ(history_.count(), 6);
  EXPECT_EQ(history_[0].angle, 600);
}

TEST_F(DecideSoundAngleTest, AfterAReportTheNextWaitsFiveSeconds) {
  state_ = SoundAngleReportState{1, 10000};
  Fill(400, 9, 15000);
  EXPECT_EQ(Decide(15000), -1);
  EXPECT_FALSE(candidate_.present);
  EXPECT_EQ(Decide(15020), -1);
  EXPECT_TRUE(candidate_.present);
}

// The frame clock goes past 2^31 ms (24.8 days of listening) and the five-second rules still hold.
TEST_F(DecideSoundAngleTest, TheFrameClockRunsPastTwentyFiveDays) {
  const int64_t last = 2147483647 - 1000;
  state_ = SoundAngleReportState{1, last};
  Fill(400, 9, last + 6000);
  EXPECT_EQ(Decide(last + 6000), -1);
  ASSERT_TRUE(candidate_.present);
  EXPECT_EQ(candidate_.time, last + 6000);
  history_.Clear();
  Fill(410, 9, last + 6500);
  EXPECT_EQ(Decide(last + 6500), 101);
  EXPECT_EQ(state_.last_report_time, last + 6500);
}

class ArrayAudioProcessingTest : public ::testing::Test {
 protected:
  static void Feed(ArrayAudioProcessing& apm, const array_test::ArrayFrames& frames,
                   size_t first_block, size_t blocks) {
    for (size_t i = first_block; i < first_block + blocks; ++i) {
      apm.ProcessArrayStream(&frames.a[i * kBlockSamples], &frames.b[i * kBlockSamples]);
    }
  }
};

TEST_F(ArrayAudioProcessingTest, OnlyTheRobotRoleHasRings) {
  for (AppRole role : {kPilotRole, kOtherRole}) {
    ArrayAudioProcessing apm(role);
    EXPECT_FALSE(apm.has_rings());
    const std::vector<int16_t> block(kBlockSamples, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(apm.ProcessArrayStream(block.data(), block.data()), 0);
    EXPECT_FALSE(apm.started());
  }
  ArrayAudioProcessing robot(kRobotRole, ArrayAudioProcessing::Worker::kManual);
  EXPECT_TRUE(robot.has_rings());
}

// Every module that is fed starts at its own second block, so that a later session localises too.
TEST_F(ArrayAudioProcessingTest, TheSecondBlockStartsEachFedModule) {
  ArrayAudioProcessing first(kRobotRole, ArrayAudioProcessing::Worker::kManual);
  ArrayAudioProcessing second(kRobotRole, ArrayAudioProcessing::Worker::kManual);
  ArrayAudioProcessing unfed(kRobotRole, ArrayAudioProcessing::Worker::kManual);
  const auto talker = Talker(90.0, 4);
  Feed(first, talker, 0, 1);
  EXPECT_FALSE(first.started());
  EXPECT_FALSE(first.RunWorkerPass());
  Feed(first, talker, 1, 1);
  EXPECT_TRUE(first.started());
  EXPECT_TRUE(first.RunWorkerPass());  // one 20 ms frame: two blocks
  EXPECT_FALSE(first.RunWorkerPass());
  EXPECT_EQ(first.localizer()->frames(), 1u);

  Feed(second, talker, 0, 4);
  EXPECT_TRUE(second.started());
  EXPECT_TRUE(second.RunWorkerPass());
  EXPECT_TRUE(second.RunWorkerPass());
  EXPECT_EQ(second.localizer()->frames(), 2u);
  EXPECT_FALSE(unfed.started());
  EXPECT_FALSE(unfed.RunWorkerPass());
}

TEST_F(ArrayAudioProcessingTest, AFullRingDropsNewBlocksAndKeepsWhatWasUnread) {
  ArrayAudioProcessing apm(kRobotRole, ArrayAudioProcessing::Worker::kManual);
  const auto talker = Talker(60.0, 210);
  // 4 s of ring, then 1 s more while the worker is stalled: the ring keeps the first 4 s less
  // one block, and the reader then sees exactly 199 blocks, not a lapped (empty) ring.
  Feed(apm, talker, 0, 250);
  int frames = 0;
  while (apm.RunWorkerPass()) ++frames;
  EXPECT_EQ(frames, 99);  // 199 blocks make 99 whole frames
  // Reading resumes normally afterwards.
  Feed(apm, talker, 250, 3);
  EXPECT_TRUE(apm.RunWorkerPass());
  EXPECT_TRUE(apm.RunWorkerPass());
}

TEST_F(ArrayAudioProcessingTest, ASteadyTalkerIsReportedAtMostOncePerFiveSeconds) {
  RecordingObserver controller;
  ArrayAudioProcessing apm(kRobotRole, ArrayAudioProcessing::Worker::kManual);
  apm.SetSoundAngleObserver(&controller);
  const auto talker = Talker(120.0, 900);  // 18 s
  std::vector<unsigned> report_frames;
  for (size_t block = 0; block + 1 < 1800; block += 2) {
    Feed(apm, talker, block, 2);
    while (apm.RunWorkerPass()) {
      if (controller.Angles().size() > report_frames.size()) report_frames.push_back(apm.localizer()->frames());
    }
  }
  const std::vector<int> angles = controller.Angles();
  ASSERT_GE(angles.size(), 2u);
  for (int angle : angles) EXPECT_NEAR(angle, 120, 3);
  EXPECT_GT(report_frames[0], 100u);  // never during training
  for (size_t i = 1; i < report_frames.size(); ++i) {
    EXPECT_GT((report_frames[i] - report_frames[i - 1]) * 20, 5000u);
  }
}

TEST_F(ArrayAudioProcessingTest, TheWorkerThreadReportsThroughTheForwarders) {
  RecordingObserver controller;
  SoundAngleForwarder factory;  // the peer-connection factory's forwarder
  SoundAngleForwarder media_engine(&factory);
  factory.set_next(&controller);

  ArrayAudioProcessing apm(kRobotRole);  // with its own worker thread
  apm.SetSoundAngleObserver(&media_engine);
  const auto talker = Talker(45.0, 400);
  // Fed faster than real time, but never more than half the ring ahead of the worker.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (size_t block = 0; block < 800 && controller.Angles().empty(); block += 20) {
    while (apm.unread_bytes() > kArrayRingBytes / 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    Feed(apm, talker, block, 20);
  }
  ASSERT_TRUE(controller.WaitFor(1));
  EXPECT_NEAR(controller.Angles()[0], 45, 3);
}

TEST_F(ArrayAudioProcessingTest, AWorkerThatNeverStartsEndsWithItsModule) {
  // No block ever arrives: the worker waits for its start, and destruction still ends it (on a
  // thread of its own, so that a hang fails here instead of stopping the test program).
  auto ended = std::make_shared<std::promise<bool>>();
  std::future<bool> result = ended->get_future();
  std::thread owner([ended] {
    bool waiting = false;
    {
      ArrayAudioProcessing apm(kRobotRole);
      waiting = apm.has_rings() && !apm.started();
    }
    ended->set_value(waiting);
  });
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    owner.detach();
    FAIL() << "the module's destruction did not end its waiting worker";
  }
  owner.join();
  EXPECT_TRUE(result.get()) << "the worker should have had rings and no start";
}

}  // namespace
}  // namespace webrtc
