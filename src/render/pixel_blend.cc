/*
 * Picks the AVX2 row blend at run time, else BlendRowNarrow, and holds the AVX2 form itself.
 * BlendRowWide sorts each group of eight source pixels by alpha: it skips, copies or blends them.
 * The last count mod 8 pixels go to BlendRowNarrow, which may take four of them with SSE2 before
 * its scalar loop.
 */
#include "src/render/pixel_blend.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "rtc/base/cpufeatures.h"

namespace Vxwebrtc {

namespace {

#if defined(__x86_64__)
// BlendLanes on four pixels (two in each half of the register).
__attribute__((target("avx2"))) inline __m256i BlendLanesWide(__m256i s, __m256i d) {
  // Each pixel fills four 16-bit lanes, alpha in the fourth. Shuffling with 0xFF copies that lane
  // over all four, so every channel of a pixel is scaled by the same 255 - alpha.
  const __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xFF), 0xFF);
  const __m256i inverse = _mm256_sub_epi16(_mm256_set1_epi16(255), alpha);
  const __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(d, inverse), _mm256_set1_epi16(128));
  // Worked lane with alpha 128, source 100 and destination 200: v = 200 x 127 + 128 = 25528, and
  // (25528 + 99) >> 8 = 100. Adding 100 gives 200, as BlendPixelReference does.
  return _mm256_add_epi16(_mm256_srli_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(v, 8)), 8), s);
}

// BlendRowNarrow eight pixels at a time. Unpacking and packing work within each half of the
// register, so the pixels come back in their order.
__attribute__((target("avx2"))) void BlendRowWide(const uint32_t* src, uint32_t* dst, int count) {
  int i = 0;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 8 <= count; i += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i a = _mm256_and_si256(s, alpha);
    const __m256i transparent = _mm256_cmpeq_epi32(a, zero);
    // movemask gives one bit per byte, 32 in all, so -1 means all eight pixels are fully
    // transparent.
    if (_mm256_movemask_epi8(transparent) == -1) continue;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(a, alpha)) == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), s);
      continue;
    }
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    const __m256i low =
        BlendLanesWide(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero));
    const __m256i high =
        BlendLanesWide(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero));
    // OR-ing the alpha mask sets every output alpha to 0xFF, whatever the alpha lanes came to.
    const __m256i blended = _mm256_or_si256(_mm256_packus_epi16(low, high), alpha);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm256_or_si256(_mm256_and_si256(transparent, d),
                                        _mm256_andnot_si256(transparent, blended)));
  }
  // A count under 8 sends every pixel here; a count of zero or less makes both loops do nothing.
  BlendRowNarrow(src + i, dst + i, count - i);
}
#endif

}  // namespace

void BlendRow(const uint32_t* src, uint32_t* dst, int count) {
#if defined(__x86_64__)
  // rtc::UseAvx2() is consulted on each call. Outside x86-64 only the narrow form is compiled in.
  if (rtc::UseAvx2()) {
    BlendRowWide(src, dst, count);
    return;
  }
#endif
  BlendRowNarrow(src, dst, count);
}

}  // namespace Vxwebrtc
