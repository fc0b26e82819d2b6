// The localiser must finish each 20 ms frame well within 20 ms on the worker thread: the cost of
// a frame of two-channel tones and of a silent one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "rtc/media/array/soundsourcelocalizer.h"

namespace {

using webrtc::SoundSourceLocalizer;

// Two channels of one tone per analysis band, the second a little later than the first.
std::vector<int16_t> Tones(int frames, double delay_samples) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * 640);
  for (size_t n = 0; n < out.size(); ++n) {
    double s = 0.0;
    for (int band = 0; band < 49; ++band) {
      const double f = 25.0 * (7 + 4 * band);
      s += std::sin(2.0 * std::numbers::pi * f * (static_cast<double>(n) - delay_samples) / 32000.0 + band);
    }
    out[n] = static_cast<int16_t>(300.0 * s);
  }
  return out;
}

void BM_FrameWithTalker(benchmark::State& state) {
  const auto a = Tones(200, 0.0);
  const auto b = Tones(200, 3.0);
  SoundSourceLocalizer localizer;
  for (int f = 0; f < 101; ++f) localizer.ProcessFrame(&a[f * 640], &b[f * 640], 640, true);
  size_t f = 101;
  for (auto _ : state) {
    localizer.ProcessFrame(&a[f * 640], &b[f * 640], 640, true);
    benchmark::DoNotOptimize(localizer.estimate());
    f = f + 1 < 200 ? f + 1 : 101;
  }
}
BENCHMARK(BM_FrameWithTalker)->Unit(benchmark::kMicrosecond);

void BM_FrameInSilence(benchmark::State& state) {
  const std::vector<int16_t> silence(640, 0);
  SoundSourceLocalizer localizer;
  for (auto _ : state) {
    localizer.ProcessFrame(silence.data(), silence.data(), 640, true);
    benchmark::DoNotOptimize(localizer.estimate());
  }
}
BENCHMARK(BM_FrameInSilence)->Unit(benchmark::kMicrosecond);

}  // namespace
