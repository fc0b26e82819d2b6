// Direction of a talker from the robot's two-microphone array, one 20 ms frame at a time.
//
// Each frame (640 samples per channel at 32000 Hz) goes through a filter-bank front end
// (pre-emphasis, a 3840-tap prototype window folded into a 1280-point real FFT, 25 Hz bins), a
// per-bin noise floor, a peak pick in 49 narrow bands and a weighted steered-response search over
// 180 directions of the half circle. A direction is an index in quarter degrees: 0 points along the
// axis towards channel B's microphone (the array's first channel), 716 is 179 degrees.
#pragma once

#include <array>
#include <complex>
#include <cstdint>

namespace webrtc {
inline namespace lite {

using SslComplex = std::complex<float>;

constexpr int kSslFrameSamples = 640;     // one frame per channel, 20 ms at 32000 Hz
constexpr int kSslWindowTaps = 3840;
constexpr int kSslFftSize = 1280;
constexpr int kSslBins = kSslFftSize / 2;  // 640 bins of 25 Hz
constexpr int kSslBands = 49;
constexpr int kSslDirections = 720;        // quarter degrees over the half circle
constexpr int kSslHistorySize = 50;
constexpr int kSslTrainingFrames = 100;    // frames that only train the noise floor
constexpr int kSslFrameMs = 20;

// The prototype low-pass window of the filter bank (a Kaiser-tapered sinc, normalised so that
// the squares of taps 640 apart sum to 1), built once per process.
const std::array<float, kSslWindowTaps>& SslWindow();

// X[k] = (2 / 1280) * sum f[n] e^(-j 2 pi k n / 1280) for k = 1..639; out[0] holds the real DC
// value and the real Nyquist value as its real and imaginary parts.
void RealFft(const float in[kSslFftSize], SslComplex out[kSslBins]);

// One channel's front end: the last 3840 pre-emphasised samples and the previous raw sample.
class FilterBankAnalyzer {
 public:
  FilterBankAnalyzer();
  // Takes kSslFrameSamples new samples and writes the frame's 640-bin spectrum.
  void Analyze(const int16_t* samples, SslComplex spectrum[kSslBins]);

 private:
  std::array<float, kSslWindowTaps> history_;
  float previous_ = 0.0f;
};

struct SslEstimate {
  int angle = 0;  // quarter degrees
  int64_t time = 0;  // frame clock, ms (64 bits: it runs past 24.8 days)
};

// Recent estimates, oldest first.
class SslHistory {
 public:
  int count() const { return count_; }
  const SslEstimate& operator[](int i) const { return entries_[static_cast<size_t>(i)]; }
  const SslEstimate* data() const { return entries_.data(); }
  // Appends; when that makes 50 entries, the 12 oldest leave.
  void Append(int angle, int64_t time);
  // Drops the `n` oldest entries (all of them when n >= count).
  void DropOldest(int n);
  void Clear() { count_ = 0; }

 private:
  std::array<SslEstimate, kSslHistorySize> entries_{};
  int count_ = 0;
};

// The worker's candidate direction, kept with the localiser.
struct SslCandidate {
  int angle = 0;
  bool present = false;
  int64_t time = 0;
};

class SoundSourceLocalizer {
 public:
  SoundSourceLocalizer();

  // Analyses one frame of both channels; with `append`, a valid estimate joins the history.
  void ProcessFrame(const int16_t* a, const int16_t* b, int count, bool append);

  // The median of the angles when at least 80 % of them lie within 23 of it; its negation when
  // fewer agree; -1 for 8 entries or fewer.
  static int MedianAngle(const SslEstimate* history, int count);

  uint64_t frames() const { return frames_; }
  int estimate() const { return estimate_; }  // this frame's direction index, or -1
  SslHistory& history() { return history_; }
  SslCandidate& candidate() { return candidate_; }

  // Phase advance per FFT bin, in 1/512 turns, of microphone `mic` (0: A, 1: B) for a direction.
  float delay(int direction, int mic) const { return delay_[static_cast<size_t>(direction)][static_cast<size_t>(mic)]; }

 private:
  void BuildDelayTable();
  void UpdateNoiseFloor();
  void PickBandPeaks();
  void SteeredResponse();

  uint64_t frames_ = 0;
  SslHistory history_;
  SslCandidate candidate_;
  std::array<std::array<float, 2>, kSslDirections> delay_{};
  FilterBankAnalyzer front_a_;
  FilterBankAnalyzer front_b_;
  SslComplex spectrum_a_[kSslBins] = {};
  SslComplex spectrum_b_[kSslBins] = {};
  int noise_counter_ = 0;
  std::array<float, kSslBins> power_{};
  std::array<float, kSslBins> minimum_{};
  std::array<float, kSslBins> noise_{};
  std::array<SslComplex, kSslBands> band_a_{};
  std::array<SslComplex, kSslBands> band_b_{};
  std::array<float, kSslBands> band_power_{};
  std::array<int, kSslBands> band_bin_{};
  int estimate_ = 90;
};

}  // namespace lite
}  // namespace webrtc
