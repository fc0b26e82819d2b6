/*
 * Tests the two-microphone sound source localizer from the bottom up: its analysis window, the
 * real FFT, the bounded history of estimates, the median that settles a direction, the per-bin
 * delay table, and whole localizers fed synthetic talkers frame by frame. The Estimates helper
 * drives a localizer over ArrayFrames in frame order and keeps only estimates made after the
 * training frames. Angles are in quarter degrees: broadside is 360, and a median is divided by
 * four to compare with the talker's degrees.
 */
#include "rtc/media/array/soundsourcelocalizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "media/array/array_signal.h"

namespace webrtc {
namespace {

using array_test::ArrayFrames;
using array_test::kFrame;
using array_test::Talker;

TEST(SslWindowTest, IsASymmetricPowerComplementaryLowPass) {
  const auto& w = SslWindow();
  // Tap n is compared with its mirror 3839 - n, so checking the first half covers every pair.
  for (int n = 0; n < kSslWindowTaps / 2; ++n) ASSERT_EQ(w[n], w[kSslWindowTaps - 1 - n]) << n;
  EXPECT_NEAR(w[1919], 0.861205, 0.01);
  EXPECT_NEAR(w[0], -0.008662, 0.002);
  // One zero crossing either side of the centre, 1044.8 taps out.
  EXPECT_GT(w[875], 0.0f);
  EXPECT_LT(w[874], 0.0f);
  EXPECT_GT(w[2964], 0.0f);
  EXPECT_LT(w[2965], 0.0f);
  // Only the left half, taps 0 to 1919, is searched, so the trough's mirror image in the right
  // half cannot be found instead.
  const auto lowest = std::min_element(w.begin(), w.begin() + 1920) - w.begin();
  EXPECT_NEAR(lowest, 562, 40);
  EXPECT_NEAR(w[static_cast<size_t>(lowest)], -0.072129, 0.005);
  double sum = 0.0;
  for (float v : w) sum += v;
  EXPECT_NEAR(sum, 903.55, 5.0);
  // Each branch of taps 640 apart carries unit power: the bank reconstructs without ripple.
  for (int phase = 0; phase < kSslFrameSamples; ++phase) {
    double power = 0.0;
    // Each branch holds the taps phase, phase + 640, and so on: 3840 / 640 = 6 taps.
    for (int n = phase; n < kSslWindowTaps; n += kSslFrameSamples) power += double(w[n]) * w[n];
    ASSERT_NEAR(power, 1.0, 0.0004) << "phase " << phase;
  }
}

TEST(RealFftTest, MatchesTheDefinitionIncludingDcAndNyquist) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  float in[kSslFftSize];
  for (float& v : in) v = value(rng);
  SslComplex out[kSslBins];
  RealFft(in, out);
  double dc = 0.0, nyquist = 0.0;
  for (int n = 0; n < kSslFftSize; ++n) {
    dc += in[n];
    nyquist += (n % 2 ? -1.0 : 1.0) * in[n];
  }
  // Bins are scaled by 2 / N, so the definition sums below are scaled the same way before
  // comparing.
  const double scale = 2.0 / kSslFftSize;
  EXPECT_NEAR(out[0].real(), dc * scale, 0.05);
  // Bin 0 packs the Nyquist term, the alternating sum, into its imaginary part, since both DC and
  // Nyquist are real for a real input.
  EXPECT_NEAR(out[0].imag(), nyquist * scale, 0.05);
  for (int k : {1, 2, 7, 128, 333, 639}) {
    std::complex<double> x = 0.0;
    for (int n = 0; n < kSslFftSize; ++n) {
      x += double(in[n]) * std::polar(1.0, -2.0 * std::numbers::pi * k * n / kSslFftSize);
    }
    x *= scale;
    EXPECT_NEAR(out[k].real(), x.real(), 0.05) << k;
    EXPECT_NEAR(out[k].imag(), x.imag(), 0.05) << k;
  }
}

TEST(SslHistoryTest, FiftyEntriesKeepTheNewest38) {
  SslHistory history;
  for (int i = 0; i < 49; ++i) history.Append(100 + i, i * 20);
  EXPECT_EQ(history.count(), 49);
  // The fiftieth append trims to the newest 38, dropping entries 0 to 11, so the oldest left is
  // 100 + 12 = 112.
  history.Append(149, 49 * 20);
  ASSERT_EQ(history.count(), 38);
  EXPECT_EQ(history[0].angle, 112);
  EXPECT_EQ(history[37].angle, 149);
  // 38 - 30 leaves 8, the oldest now 112 + 30 = 142; dropping more than are held just empties it.
  history.DropOldest(30);
  ASSERT_EQ(history.count(), 8);
  EXPECT_EQ(history[0].angle, 142);
  history.DropOldest(100);
  EXPECT_EQ(history.count(), 0);
}

TEST(MedianAngleTest, Table) {
  struct Case {
    const char* name;
    std::vector<int> angles;
    int expected;
  };
  std::vector<int> seven_near_three_far = {400, 404, 396, 400, 408, 392, 400, 100, 120, 700};
  // Negative expectations are the median with its sign flipped when too few entries agree; eight
  // entries give -1.
  const Case cases[] = {
      {"eight entries are too few", {360, 360, 360, 360, 360, 360, 360, 360}, -1},
      {"ten equal entries", std::vector<int>(10, 360), 360},
      {"seven of ten agree: below 80 %", seven_near_three_far, -400},
      {"eight of ten agree", {400, 404, 396, 400, 408, 392, 400, 420, 120, 700}, 400},
      {"23 apart still agrees, 24 does not", {300, 300, 300, 300, 300, 277, 276, 276, 276, 300}, -300},
      {"even count takes the upper middle", {100, 100, 100, 100, 100, 104, 104, 104, 104, 104}, 104},
  };
  for (const Case& c : cases) {
    std::vector<SslEstimate> history;
    for (int a : c.angles) history.push_back({a, 0});
    EXPECT_EQ(SoundSourceLocalizer::MedianAngle(history.data(), static_cast<int>(history.size())),
              c.expected)
        << c.name;
  }
}

// The expected advance is 4.3 / 34300 s × 25 × 512, about 1.605.
TEST(SoundSourceLocalizerTest, DelayTableLeadsTowardsTheNearerMicrophone) {
  SoundSourceLocalizer localizer;
  // Along the axis towards B: B hears first (positive advance), A last; broadside: equal.
  EXPECT_GT(localizer.delay(0, 1), 0.0f);
  EXPECT_LT(localizer.delay(0, 0), 0.0f);
  EXPECT_NEAR(localizer.delay(360, 0), localizer.delay(360, 1), 1e-3);
  // 4.3 cm of path at 34300 cm/s, per 25 Hz bin, in 1/512 turns.
  EXPECT_NEAR(localizer.delay(0, 1), 4.3 / 34300.0 * 25 * 512, 0.01);
}

std::vector<int> Estimates(SoundSourceLocalizer& localizer, const ArrayFrames& frames) {
  std::vector<int> estimates;
  const size_t count = frames.a.size() / kFrame;
  for (size_t f = 0; f < count; ++f) {
    localizer.ProcessFrame(&frames.a[f * kFrame], &frames.b[f * kFrame], kFrame, true);
    // Only estimates after training that are not negative count, so disagreeing medians and -1 are
    // left out.
    if (localizer.frames() > kSslTrainingFrames && localizer.estimate() >= 0) {
      estimates.push_back(localizer.estimate());
    }
  }
  return estimates;
}

TEST(SoundSourceLocalizerTest, FindsATalkersDirection) {
  for (double degrees : {30.0, 60.0, 90.0, 125.0, 150.0}) {
    SoundSourceLocalizer localizer;
    const std::vector<int> estimates = Estimates(localizer, Talker(degrees, 300));
    ASSERT_GT(estimates.size(), 40u) << degrees;
    std::vector<int> sorted = estimates;
    std::sort(sorted.begin(), sorted.end());
    // A tolerance of 3 degrees is 12 quarter-degree units on the median.
    EXPECT_NEAR(sorted[sorted.size() / 2] / 4.0, degrees, 3.0);
    // The history holds only estimates of the last second.
    const int now = static_cast<int>(localizer.frames()) * kSslFrameMs;
    for (int i = 0; i < localizer.history().count(); ++i) {
      // Times are in milliseconds, frames() × kSslFrameMs, so no entry may be over 1000 ms old.
      EXPECT_LE(now - localizer.history()[i].time, 1000);
    }
  }
}

TEST(SoundSourceLocalizerTest, TrainingFramesAndSilenceAddNothing) {
  SoundSourceLocalizer localizer;
  // Exactly kSslTrainingFrames frames, so frames() never exceeds the training count inside
  // Estimates.
  const ArrayFrames talker = Talker(60.0, kSslTrainingFrames);
  EXPECT_TRUE(Estimates(localizer, talker).empty());
  EXPECT_EQ(localizer.history().count(), 0);

  const std::vector<int16_t> silence(kFrame, 0);
  // All-zero frames give no direction: the estimate stays -1 and nothing enters the history.
  for (int i = 0; i < 50; ++i) {
    localizer.ProcessFrame(silence.data(), silence.data(), kFrame, true);
    EXPECT_EQ(localizer.estimate(), -1);
  }
  EXPECT_EQ(localizer.history().count(), 0);
}

TEST(SoundSourceLocalizerTest, WithoutAppendTheHistoryStaysEmpty) {
  SoundSourceLocalizer localizer;
  const ArrayFrames talker = Talker(90.0, 200);
  bool estimated = false;
  for (size_t f = 0; f < 200; ++f) {
    localizer.ProcessFrame(&talker.a[f * kFrame], &talker.b[f * kFrame], kFrame, false);
    // Estimates are still made with the append flag false; only the history is left untouched.
    estimated |= localizer.estimate() > 0;
  }
  EXPECT_TRUE(estimated);
  EXPECT_EQ(localizer.history().count(), 0);
}

TEST(SoundSourceLocalizerTest, IgnoresAFrameOfTheWrongSize) {
  SoundSourceLocalizer localizer;
  const std::vector<int16_t> samples(kFrame, 0);
  // A 320-sample frame and a null first channel are both rejected before counting, so frames()
  // stays 0.
  localizer.ProcessFrame(samples.data(), samples.data(), 320, true);
  localizer.ProcessFrame(nullptr, samples.data(), kFrame, true);
  EXPECT_EQ(localizer.frames(), 0u);
}

}  // namespace
}  // namespace webrtc
