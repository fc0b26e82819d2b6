/*
 * Estimates a talker's direction from two microphones, one frame at a time. Each channel's
 * FilterBankAnalyzer turns 640 new samples into 640 complex bins, using the window from SslWindow
 * and RealFft, which builds on Fft640 and Fft128 over shared tables. ProcessFrame then updates a
 * per-bin noise floor from channel A and keeps the strongest bin of each band that stands out of
 * it. After the training frames, it scores every fourth direction by the phase-aligned power of
 * both channels. Estimates go into SslHistory with a frame-clock time, entries older than a second
 * leave, and MedianAngle judges how well a history agrees.
 */
#include "rtc/media/array/soundsourcelocalizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace webrtc {
inline namespace lite {

namespace {

// Both microphones lie on the x axis, 8.6 cm apart, so direction 0 points along +x towards channel
// B.
constexpr float kMicX[2] = {-4.3f, 4.3f};  // cm: channel A, channel B
constexpr float kMicY[2] = {0.0f, 0.0f};
constexpr float kSourceRadius = 452.93f;     // cm
constexpr float kSecondsPerCm = 2.9154518e-5f;
// The bin spacing of the front end: 32000 Hz over 1280 points.
constexpr float kBinHz = 25.0f;
constexpr float kStepRadians = 0.004363323f;  // a quarter degree
constexpr float kPreEmphasis = 0.9f;
constexpr int kFirstBandBin = 6;
constexpr int kBinsPerBand = 4;
constexpr int kBandsSearched = 48;
constexpr int kMinValidBands = 36;
constexpr float kPeakOverNoise = 20.0f;
constexpr int kNoiseUpdateEvery = 50;
constexpr int kHistoryMaxAgeMs = 1000;

// Window: a sinc whose first zeros lie 1044.8 taps either side of the centre, under a Kaiser taper
// of beta 3.6, scaled so that each polyphase branch (taps 640 apart) has unit power.
std::array<float, kSslWindowTaps> BuildWindow() {
  // The taper's r runs from about -0.99974 to +0.99974 and never reaches ±1, so even the end taps
  // keep a small non-zero weight.
  constexpr double kCentre = (kSslWindowTaps - 1) / 2.0;
  constexpr double kZeroSpacing = 1044.8;
  constexpr double kBeta = 3.6;
  const double i0_beta = std::cyl_bessel_i(0.0, kBeta);
  std::array<double, kSslWindowTaps> w{};
  for (int n = 0; n < kSslWindowTaps; ++n) {
    const double x = (n - kCentre) / kZeroSpacing;
    const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double r = (n - kCentre) / (kCentre + 0.5);
    const double kaiser = std::cyl_bessel_i(0.0, kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
    w[static_cast<size_t>(n)] = sinc * kaiser;
  }
  double branch_power = 0.0;
  for (double v : w) branch_power += v * v;
  // After scaling, the squares of all 3840 taps sum to 640, one per polyphase branch on average.
  branch_power /= kSslFrameSamples;
  const double scale = 1.0 / std::sqrt(branch_power);
  std::array<float, kSslWindowTaps> out{};
  for (int n = 0; n < kSslWindowTaps; ++n) out[static_cast<size_t>(n)] = static_cast<float>(w[static_cast<size_t>(n)] * scale);
  return out;
}

// Tables of the 640-point complex transform (five 128-point radix-2 transforms and one radix-5
// combination) and of the real-split step.
struct FftTables {
  std::array<SslComplex, 64> twiddle128;   // e^(-j 2 pi k / 128)
  std::array<SslComplex, 640> twiddle640;  // e^(-j 2 pi k / 640)
  std::array<SslComplex, 640> split;       // e^(-j 2 pi k / 1280)
  std::array<int, 128> bit_reverse;
  FftTables() {
    for (int k = 0; k < 64; ++k) twiddle128[static_cast<size_t>(k)] = std::polar(1.0, -2.0 * std::numbers::pi * k / 128.0);
    for (int k = 0; k < 640; ++k) {
      twiddle640[static_cast<size_t>(k)] = std::polar(1.0, -2.0 * std::numbers::pi * k / 640.0);
      split[static_cast<size_t>(k)] = std::polar(1.0, -2.0 * std::numbers::pi * k / 1280.0);
    }
    for (int i = 0; i < 128; ++i) {
      int r = 0;
      // Reverses the 7 index bits: 1 maps to 64, 3 to 96, 127 to itself.
      for (int bit = 0; bit < 7; ++bit) r |= ((i >> bit) & 1) << (6 - bit);
      bit_reverse[static_cast<size_t>(i)] = r;
    }
  }
};

const FftTables& Tables() {
  // Built on first use; a function-local static is initialised once, even with several threads.
  static const FftTables tables;
  return tables;
}

// In-place 128-point transform of `x`, read with stride `stride` from `in`.
void Fft128(const SslComplex* in, int stride, SslComplex* x) {
  const FftTables& t = Tables();
  // Inputs are placed in bit-reversed order so that the butterflies below leave the result in
  // natural order.
  for (int i = 0; i < 128; ++i) x[t.bit_reverse[static_cast<size_t>(i)]] = in[i * stride];
  for (int len = 2; len <= 128; len <<= 1) {
    const int half = len / 2;
    const int step = 128 / len;
    for (int start = 0; start < 128; start += len) {
      for (int k = 0; k < half; ++k) {
        // The twiddle stride halves as the stage grows: len 2 uses only index 0, len 128 uses
        // indices 0 to 63.
        const SslComplex w = t.twiddle128[static_cast<size_t>(k * step)];
        const SslComplex u = x[start + k];
        const SslComplex v = x[start + k + half] * w;
        x[start + k] = u + v;
        x[start + k + half] = u - v;
      }
    }
  }
}

void Fft640(const SslComplex in[640], SslComplex out[640]) {
  const FftTables& t = Tables();
  SslComplex parts[5][128];
  // Decimation by five: parts[r] is the 128-point transform of samples r, r+5, r+10 and so on.
  for (int r = 0; r < 5; ++r) Fft128(in + r, 5, parts[r]);
  for (int k = 0; k < 640; ++k) {
    SslComplex sum = parts[0][k & 127];
    // Each output k combines the five parts at k mod 128 with W640^(r·k); for k = 130, parts[r][2]
    // meets twiddle index (130·r) mod 640.
    for (int r = 1; r < 5; ++r) sum += parts[r][k & 127] * t.twiddle640[static_cast<size_t>((r * k) % 640)];
    out[k] = sum;
  }
}

}  // namespace

const std::array<float, kSslWindowTaps>& SslWindow() {
  static const std::array<float, kSslWindowTaps> window = BuildWindow();
  return window;
}

void RealFft(const float in[kSslFftSize], SslComplex out[kSslBins]) {
  const FftTables& t = Tables();
  SslComplex z[640];
  // Even samples become the real part and odd samples the imaginary part, so one 640-point complex
  // transform covers all 1280 real samples.
  for (int n = 0; n < 640; ++n) z[n] = SslComplex(in[2 * n], in[2 * n + 1]);
  SslComplex zf[640];
  Fft640(z, zf);
  constexpr float kScale = 2.0f / kSslFftSize;
  for (int k = 0; k < 640; ++k) {
    const SslComplex a = zf[k];
    const SslComplex b = std::conj(zf[(640 - k) % 640]);
    // `even` and `odd` separate the two interleaved real sequences' spectra; the split twiddle
    // then joins them into bin k of the 1280-point transform.
    const SslComplex even = 0.5f * (a + b);
    const SslComplex odd = SslComplex(0.0f, -0.5f) * (a - b);
    if (k == 0) {
      // Bin 0 carries DC in its real part and Nyquist in its imaginary part, both scaled by 2/1280
      // = 0.0015625.
      out[0] = SslComplex((even.real() + odd.real()) * kScale, (even.real() - odd.real()) * kScale);
    } else {
      out[k] = (even + t.split[static_cast<size_t>(k)] * odd) * kScale;
    }
  }
}

FilterBankAnalyzer::FilterBankAnalyzer() { history_.fill(0.0f); }

void FilterBankAnalyzer::Analyze(const int16_t* samples, SslComplex spectrum[kSslBins]) {
  // Shifting the history left by one frame makes room at its end for the new 640 samples, so it
  // always holds the last 3840.
  std::copy(history_.begin() + kSslFrameSamples, history_.end(), history_.begin());
  float* tail = history_.data() + (kSslWindowTaps - kSslFrameSamples);
  for (int i = 0; i < kSslFrameSamples; ++i) {
    const float x = samples[i];
    // Pre-emphasis subtracts 0.9 of the previous raw sample, which carries over from the previous
    // frame through previous_.
    tail[i] = x - kPreEmphasis * previous_;
    previous_ = x;
  }
  const auto& window = SslWindow();
  float folded[kSslFftSize] = {};
  for (int j = 0; j < kSslWindowTaps; ++j) {
    // The windowed history is folded modulo 1280, so its three 1280-sample segments are summed
    // before one FFT; the window is read reversed.
    folded[j % kSslFftSize] += history_[static_cast<size_t>(j)] * window[static_cast<size_t>(kSslWindowTaps - 1 - j)];
  }
  RealFft(folded, spectrum);
}

void SslHistory::Append(int angle, int64_t time) {
  // Makes room if the history is already full, so the write below stays inside the 50 entries.
  if (count_ >= kSslHistorySize) DropOldest(count_ - kSslHistorySize + 1);
  entries_[static_cast<size_t>(count_++)] = SslEstimate{angle, time};
  // Reaching 50 entries drops the 12 oldest, so a history that hits 50 falls back to 38.
  if (count_ == kSslHistorySize) DropOldest(12);
}

void SslHistory::DropOldest(int n) {
  if (n <= 0) return;
  // Dropping everything only resets the count; the old entries stay in memory but are no longer
  // read.
  if (n >= count_) {
    count_ = 0;
    return;
  }
  std::copy(entries_.begin() + n, entries_.begin() + count_, entries_.begin());
  count_ -= n;
}

SoundSourceLocalizer::SoundSourceLocalizer() {
  BuildDelayTable();
  // Power and noise start at 1 and the minimum very high, so the first frames pull the minimum
  // down; a band power of -1 means no peak.
  power_.fill(1.0f);
  noise_.fill(1.0f);
  minimum_.fill(100000.0f);
  band_power_.fill(-1.0f);
  band_bin_.fill(0);
}

void SoundSourceLocalizer::BuildDelayTable() {
  for (int i = 0; i < kSslDirections; ++i) {
    const float theta = static_cast<float>(i) * kStepRadians;
    const float sx = kSourceRadius * std::cos(theta);
    const float sy = kSourceRadius * std::sin(theta);
    const float r = std::hypot(sx, sy);
    for (int m = 0; m < 2; ++m) {
      const float d = std::hypot(sx - kMicX[m], sy - kMicY[m]);
      // (radius − distance to microphone) is the path lead in cm, scaled to 1/512 turn per bin; at
      // direction 0, microphone B leads by 4.3 cm (about +1.605) and A trails by the same amount.
      delay_[static_cast<size_t>(i)][static_cast<size_t>(m)] = (r - d) * kSecondsPerCm * kBinHz * 512.0f;
    }
  }
}

void SoundSourceLocalizer::UpdateNoiseFloor() {
  for (int k = 0; k < kSslBins; ++k) {
    auto& p = power_[static_cast<size_t>(k)];
    // Each bin's power moves a quarter of the way towards channel A's new power, and the minimum
    // tracks the lowest smoothed value.
    p += 0.25f * (std::norm(spectrum_a_[k]) - p);
    minimum_[static_cast<size_t>(k)] = std::min(minimum_[static_cast<size_t>(k)], p);
  }
  // The counter is checked before it is incremented, so the floor first updates on the 52nd frame
  // and then on every 51st frame; the noise moves a quarter of the way to the minimum, which then
  // restarts high.
  if (noise_counter_ > kNoiseUpdateEvery) {
    noise_counter_ = 0;
    for (int k = 0; k < kSslBins; ++k) {
      noise_[static_cast<size_t>(k)] += 0.25f * (minimum_[static_cast<size_t>(k)] - noise_[static_cast<size_t>(k)]);
      minimum_[static_cast<size_t>(k)] = 1000000.0f;
    }
  }
  ++noise_counter_;
}

void SoundSourceLocalizer::PickBandPeaks() {
  for (int b = 0; b < kSslBands; ++b) {
    float best = -1.0f;
    // Band b covers bins 6+4b to 9+4b: band 0 covers 150 to 225 Hz, and band 48 covers bins 198 to
    // 201.
    const int first = kFirstBandBin + kBinsPerBand * b;
    for (int k = first; k < first + kBinsPerBand; ++k) {
      const float v = std::norm(spectrum_a_[k]) + std::norm(spectrum_b_[k]);
      // A bin counts only when its power over both channels is more than 20 times that bin's noise
      // floor; a band with no such bin keeps a power of -1.
      if (v > best && v > kPeakOverNoise * noise_[static_cast<size_t>(k)]) {
        best = v;
        band_a_[static_cast<size_t>(b)] = spectrum_a_[k];
        band_b_[static_cast<size_t>(b)] = spectrum_b_[k];
        band_bin_[static_cast<size_t>(b)] = k;
      }
    }
    band_power_[static_cast<size_t>(b)] = best;
  }
}

void SoundSourceLocalizer::SteeredResponse() {
  estimate_ = -1;
  // One full phase turn in 512 steps: entry g is e^(-j·π·g/256).
  static const std::array<SslComplex, 512> steering = [] {
    std::array<SslComplex, 512> table{};
    constexpr double kPi = 3.1415926;
    for (int g = 0; g < 512; ++g) {
      table[static_cast<size_t>(g)] = SslComplex(static_cast<float>(std::cos(kPi * g / 256.0)),
                                                 static_cast<float>(-std::sin(kPi * g / 256.0)));
    }
    return table;
  }();
  int valid[kBandsSearched];
  float weight[kBandsSearched];
  int n_valid = 0;
  for (int b = 0; b < kBandsSearched; ++b) {
    const float power = band_power_[static_cast<size_t>(b)];
    if (power > 0.0f) {
      const int bin = band_bin_[static_cast<size_t>(b)];
      // The weight divides by the band's power and favours low bins: bin 6 gets 3/power, and bin
      // 200 gets 1/power.
      weight[n_valid] = (1.0f + 2.0f * static_cast<float>(200 - bin) / 194.0f) / power;
      valid[n_valid++] = b;
    }
  }
  // With fewer than 36 bands above the noise, the frame gives no estimate and estimate_ stays -1.
  if (n_valid < kMinValidBands) return;
  float best = 0.0f;
  // Every fourth index is scored, one per degree, so estimates are always multiples of 4.
  for (int c = 0; c < kSslDirections; c += 4) {
    float score = 0.0f;
    for (int v = 0; v < n_valid; ++v) {
      const size_t b = static_cast<size_t>(valid[v]);
      const float bin = static_cast<float>(band_bin_[b]);
      // Phase in 1/512 turns, truncated and wrapped by the mask: at direction 0 and bin 100, B
      // gives 160 and A gives -160, which becomes 352.
      const int ga = static_cast<int>(bin * delay_[static_cast<size_t>(c)][0]) & 511;
      const int gb = static_cast<int>(bin * delay_[static_cast<size_t>(c)][1]) & 511;
      const SslComplex sum = band_a_[b] * steering[static_cast<size_t>(ga)] + band_b_[b] * steering[static_cast<size_t>(gb)];
      score += weight[v] * std::norm(sum);
    }
    // The best score starts at 0, so if every direction scores 0 the estimate stays -1.
    if (score > best) {
      best = score;
      estimate_ = c;
    }
  }
}

void SoundSourceLocalizer::ProcessFrame(const int16_t* a, const int16_t* b, int count, bool append) {
  // The front end works on whole frames; anything else is not a frame of this array.
  if (count != kSslFrameSamples || !a || !b) return;
  // frames_ counts only frames that passed the check above, and it is what the frame clock and the
  // training count use.
  ++frames_;
  front_a_.Analyze(a, spectrum_a_);
  front_b_.Analyze(b, spectrum_b_);
  UpdateNoiseFloor();
  PickBandPeaks();
  // The first 100 frames only train the noise floor and the band peaks; no search runs.
  if (frames_ <= kSslTrainingFrames) return;
  SteeredResponse();
  // Frame clock in ms: frame 101 is at 2020 ms.
  const int64_t now = static_cast<int64_t>(frames_) * kSslFrameMs;
  for (int i = history_.count() - 1; i >= 0; --i) {
    // Scanning from the newest entry, the first one more than 1000 ms old is dropped together with
    // every entry before it.
    if (static_cast<uint64_t>(now - history_[i].time) > static_cast<uint64_t>(kHistoryMaxAgeMs)) {
      history_.DropOldest(i + 1);
      break;
    }
  }
  // Only positive estimates join the history, and only when the caller asks for it.
  if (estimate_ > 0 && append) history_.Append(estimate_, now);
}

int SoundSourceLocalizer::MedianAngle(const SslEstimate* history, int count) {
  // Eight entries or fewer, or no history at all, give -1; more than 50 entries are cut to the
  // first 50.
  if (count <= 8 || !history) return -1;
  count = std::min(count, kSslHistorySize);
  std::array<int, kSslHistorySize> angles{};
  for (int i = 0; i < count; ++i) angles[static_cast<size_t>(i)] = history[i].angle;
  std::sort(angles.begin(), angles.begin() + count);
  // The middle element of the sorted angles; for an even count it is the upper of the two middle
  // values.
  const int median = angles[static_cast<size_t>(count / 2)];
  int agreeing = 0;
  for (int i = 0; i < count; ++i) {
    if (std::abs(angles[static_cast<size_t>(i)] - median) < 24) ++agreeing;
  }
  // Agreement needs int(0.8·count) angles within 23 of the median: with 10 entries, 8 must agree.
  return agreeing >= static_cast<int>(0.8f * static_cast<float>(count)) ? median : -median;
}

}  // namespace lite
}  // namespace webrtc
