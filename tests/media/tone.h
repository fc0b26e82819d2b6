// Tones for the voice tests: a sine to feed in, and the Goertzel power at one frequency to tell
// which tone came out.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace media_test {

class ToneGenerator {
 public:
  ToneGenerator(double hz, double amplitude) : hz_(hz), amplitude_(amplitude) {}
  void Fill(int16_t* out, int n) {
    for (int i = 0; i < n; ++i, ++t_) {
      out[i] = static_cast<int16_t>(amplitude_ * std::sin(2 * M_PI * hz_ * t_ / 48000.0));
    }
  }

 private:
  double hz_, amplitude_;
  int64_t t_ = 0;
};

// Power of `hz` in `pcm`, relative to the block's total power (0..1).
inline double ToneShare(const int16_t* pcm, size_t n, double hz) {
  double coeff = 2 * std::cos(2 * M_PI * hz / 48000.0);
  double s1 = 0, s2 = 0, total = 0;
  for (size_t i = 0; i < n; ++i) {
    double s = pcm[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
    total += double(pcm[i]) * pcm[i];
  }
  double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  if (total <= 0) return 0;
  return 2 * power / (n * total);
}

inline double Rms(const int16_t* pcm, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += double(pcm[i]) * pcm[i];
  return n ? std::sqrt(e / n) : 0;
}

}  // namespace media_test
