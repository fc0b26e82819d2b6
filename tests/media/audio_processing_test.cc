/*
 * Checks the audio processing adapter against synthetic audio. A speech-like far-end signal is
 * made, and a delayed, reflected copy of it stands in for the microphone. Each 10 ms block goes
 * through ProcessPlayout first and then ProcessCapture, and the tests measure how much echo energy
 * is left. A second test checks the voice flag on speech against digital silence.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "rtc/media/audio_processing_adapter.h"

namespace {

using webrtc::AudioProcessingAdapter;
// 480 samples is one 10 ms block at 48 kHz.
constexpr int kBlock = 480;

// Far-end talk: a buzz whose pitch wanders, with noise in it, in spurts of speech and pauses.
std::vector<int16_t> FarEndSpeech(int seconds) {
  std::vector<int16_t> pcm(seconds * 48000);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 0.15);
  double phase = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    double t = i / 48000.0;
    double pitch = 120 + 40 * std::sin(2 * M_PI * 0.7 * t);
    phase += 2 * M_PI * pitch / 48000;
    double v = 0;
    for (int h = 1; h <= 10; ++h) v += std::sin(h * phase) / h;
    v += noise(rng);
    // In each 2 s cycle, 1.4 s is talk and the rest drops to 5 % amplitude, so the canceller also
    // sees pauses.
    double spurt = std::fmod(t, 2.0) < 1.4 ? 1.0 : 0.05;
    pcm[i] = static_cast<int16_t>(v * spurt * 5000);
  }
  return pcm;
}

// The room between loudspeaker and microphone: 40 ms away, a few reflections, some noise.
std::vector<int16_t> EchoOf(const std::vector<int16_t>& far) {
  // 40 ms × 48 samples per ms = 1920 samples. The later taps add 37, 101 and 260 samples on top of
  // that.
  const int d = 40 * 48;
  std::vector<int16_t> near(far.size());
  std::mt19937 rng(9);
  std::normal_distribution<double> noise(0, 10);
  auto at = [&](size_t i, int back) { return i >= size_t(back) ? double(far[i - back]) : 0.0; };
  for (size_t i = 0; i < far.size(); ++i) {
    double v = 0.5 * at(i, d) + 0.25 * at(i, d + 37) - 0.12 * at(i, d + 101) + 0.06 * at(i, d + 260);
    near[i] = static_cast<int16_t>(v + noise(rng));
  }
  return near;
}

// Energy of what the processed capture sends back over its last four seconds.
double SentBackEnergy(bool cancel, int delay_ms) {
  AudioProcessingAdapter::Settings s;
  s.echo_cancellation = cancel;
  s.noise_suppression = false;
  s.gain_control = false;
  auto apm = AudioProcessingAdapter::Create(s);
  EXPECT_TRUE(apm);
  if (!apm) return 0;
  const int seconds = 12;
  auto far = FarEndSpeech(seconds);
  auto near = EchoOf(far);
  double energy = 0;
  for (size_t at = 0; at + kBlock <= far.size(); at += kBlock) {
    EXPECT_EQ(apm->ProcessPlayout(&far[at]), 0);
    // Energy is summed from near after this call, so the test relies on the processed capture
    // being written back in place.
    EXPECT_EQ(apm->ProcessCapture(&near[at], delay_ms), 0);
    // Only samples from (12 − 4) × 48000 = 384000 on are counted, which leaves the first eight
    // seconds for the canceller to converge.
    if (at >= size_t((seconds - 4) * 48000)) {
      for (int i = 0; i < kBlock; ++i) energy += double(near[at + i]) * near[at + i];
    }
  }
  return energy;
}

TEST(AudioProcessing, EchoCancellerTakesAtLeast20dBOffTheEcho) {
  double without = SentBackEnergy(false, 40);
  double with = SentBackEnergy(true, 40);
  ASSERT_GT(without, 0);
  // Clamping to 1.0 keeps an all-zero result from dividing by zero. A 20 dB reduction means the
  // residual is at most a hundredth of the echo energy.
  double reduction_db = 10 * std::log10(without / std::max(with, 1.0));
  EXPECT_GE(reduction_db, 20.0) << "echo reduced by " << reduction_db << " dB";
}

TEST(AudioProcessing, VoiceActivityAndErrors) {
  auto apm = AudioProcessingAdapter::Create({});
  ASSERT_TRUE(apm);
  auto speech = FarEndSpeech(3);
  std::vector<int16_t> silence(kBlock, 0);
  int voiced = 0, blocks = 0;
  // This covers only the first second of speech, which is 100 blocks.
  for (size_t at = 0; at + kBlock <= 48000; at += kBlock, ++blocks) {
    ASSERT_EQ(apm->ProcessPlayout(silence.data()), 0);
    ASSERT_EQ(apm->ProcessCapture(&speech[at], 20), 0);
    voiced += apm->has_voice();
  }
  EXPECT_GT(voiced, blocks / 2);
  int quiet = 0;
  for (int i = 0; i < 100; ++i) {
    std::vector<int16_t> block(kBlock, 0);
    ASSERT_EQ(apm->ProcessPlayout(silence.data()), 0);
    ASSERT_EQ(apm->ProcessCapture(block.data(), 20), 0);
    // Pure zeros should mostly read as unvoiced, so more than 80 of the 100 blocks must be quiet.
    quiet += !apm->has_voice();
  }
  EXPECT_GT(quiet, 80);
}

}  // namespace
