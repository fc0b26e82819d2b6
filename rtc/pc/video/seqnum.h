// Sequence numbers that wrap (16-bit RTP sequence, 15-bit picture id) made into ever-growing ones.
#pragma once

#include <cstdint>

namespace rtc {
inline namespace lite {
namespace video {

// Unwraps a counter of `Bits` bits: each value is placed nearest to the last one seen.
template <int Bits>
class Unwrapper {
 public:
  int64_t Unwrap(uint32_t value) {
    constexpr int64_t kRange = int64_t{1} << Bits;
    value &= static_cast<uint32_t>(kRange - 1);
    if (!started_) {
      started_ = true;
      last_ = value;
      return last_;
    }
    int64_t delta = (static_cast<int64_t>(value) - last_) % kRange;
    if (delta < 0) delta += kRange;
    if (delta >= kRange / 2) delta -= kRange;  // nearer backwards
    const int64_t unwrapped = last_ + delta;
    if (unwrapped > last_) last_ = unwrapped;
    return unwrapped;
  }
  bool started() const { return started_; }
  void Reset() { started_ = false; }

 private:
  bool started_ = false;
  int64_t last_ = 0;
};

using SeqUnwrapper = Unwrapper<16>;

}  // namespace video
}  // namespace lite
}  // namespace rtc
