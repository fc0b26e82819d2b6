// Test signals of the robot's microphone array: a talker at a chosen direction, as the two
// channels hear it. The talker is one tone per analysis band with fixed random phases, switched
// on and off like speech so that the noise floor keeps seeing the pauses.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace array_test {

constexpr int kRate = 32000;
constexpr int kFrame = 640;

struct ArrayFrames {
  std::vector<int16_t> a;  // the array's second channel, microphone at (-4.3, 0) cm
  std::vector<int16_t> b;  // its first channel, microphone at (4.3, 0) cm
};

// `frames` 20 ms frames of a talker at `degrees` (0 towards channel B's microphone), 4.53 m away.
// `on_frames`/`off_frames` shape the bursts; off_frames 0 is a steady talker.
inline ArrayFrames Talker(double degrees, int frames, int on_frames = 15, int off_frames = 10,
                          double amplitude = 300.0) {
  const double theta = degrees * std::numbers::pi / 180.0;
  const double sx = 452.93 * std::cos(theta), sy = 452.93 * std::sin(theta);
  const double mic_x[2] = {-4.3, 4.3};
  double advance[2];
  for (int m = 0; m < 2; ++m) advance[m] = (452.93 - std::hypot(sx - mic_x[m], sy)) / 34300.0;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
  std::vector<double> freq, phi;
  for (int band = 0; band < 49; ++band) {
    freq.push_back(25.0 * (7 + 4 * band));
    phi.push_back(phase(rng));
  }
  ArrayFrames out;
  out.a.resize(static_cast<size_t>(frames) * kFrame);
  out.b.resize(out.a.size());
  for (int f = 0; f < frames; ++f) {
    const bool on = off_frames == 0 || f % (on_frames + off_frames) < on_frames;
    if (!on) continue;
    for (int i = 0; i < kFrame; ++i) {
      const size_t n = static_cast<size_t>(f) * kFrame + static_cast<size_t>(i);
      const double t = static_cast<double>(n) / kRate;
      double s[2] = {0.0, 0.0};
      for (size_t k = 0; k < freq.size(); ++k) {
        for (int m = 0; m < 2; ++m) s[m] += std::sin(2.0 * std::numbers::pi * freq[k] * (t + advance[m]) + phi[k]);
      }
      out.a[n] = static_cast<int16_t>(std::lround(amplitude * s[0]));
      out.b[n] = static_cast<int16_t>(std::lround(amplitude * s[1]));
    }
  }
  return out;
}

}  // namespace array_test
