#include "rtc/base/colorscan.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rtc/base/cpufeatures.h"

namespace rtc {
inline namespace lite {

namespace {

// Most pictures have none of the key colour (a video scene), and then every pixel is compared.
// Where SSE2 is there (every x86-64), blocks of 64 pixels are compared 8 at a time with one test
// per block, in about three quarters of the time the compiler's own vector loop took; elsewhere
// the compiler vectorises the plain block loop as best it can.
bool AnyOfColorNarrow(const uint32_t* row, int count, uint32_t key) {
  constexpr int kBlock = 64;
  int x = 0;
#if defined(__SSE2__)
  const __m128i mask = _mm_set1_epi32(0xFFFFFF);
  const __m128i wanted = _mm_set1_epi32(static_cast<int>(key));
  for (; x + kBlock <= count; x += kBlock) {
    __m128i hit = _mm_setzero_si128();
    for (int i = 0; i < kBlock; i += 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + i + 4));
      hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(a, mask), wanted),
                                           _mm_cmpeq_epi32(_mm_and_si128(b, mask), wanted)));
    }
    if (_mm_movemask_epi8(hit)) return true;
  }
#else
  for (; x + kBlock <= count; x += kBlock) {
    uint32_t hit = 0;
    for (int i = 0; i < kBlock; ++i) hit |= (row[x + i] & 0xFFFFFFu) == key;
    if (hit) return true;
  }
#endif
  for (; x < count; ++x) {
    if ((row[x] & 0xFFFFFFu) == key) return true;
  }
  return false;
}

#if defined(__x86_64__)
// The same with AVX2, sixteen pixels a step, where the processor has it (the build assumes SSE2
// only): in half the instructions.
__attribute__((target("avx2"))) bool AnyOfColorWide(const uint32_t* row, int count, uint32_t key) {
  constexpr int kBlock = 64;
  int x = 0;
  const __m256i mask = _mm256_set1_epi32(0xFFFFFF);
  const __m256i wanted = _mm256_set1_epi32(static_cast<int>(key));
  for (; x + kBlock <= count; x += kBlock) {
    __m256i hit = _mm256_setzero_si256();
    for (int i = 0; i < kBlock; i += 16) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x + i + 8));
      hit = _mm256_or_si256(
          hit, _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(a, mask), wanted),
                               _mm256_cmpeq_epi32(_mm256_and_si256(b, mask), wanted)));
    }
    if (!_mm256_testz_si256(hit, hit)) return true;
  }
  // What is left of a row that is no whole number of blocks (a picture 1251 pixels wide, say):
  // eight at a time, the last eight overlapping those before, rather than one at a time.
  if (x < count && count >= 8) {
    __m256i hit = _mm256_setzero_si256();
    for (; x + 8 <= count; x += 8) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
      hit = _mm256_or_si256(hit, _mm256_cmpeq_epi32(_mm256_and_si256(a, mask), wanted));
    }
    if (x < count) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + count - 8));
      hit = _mm256_or_si256(hit, _mm256_cmpeq_epi32(_mm256_and_si256(a, mask), wanted));
    }
    return !_mm256_testz_si256(hit, hit);
  }
  // Fewer than eight pixels in all. Not handed to the SSE2 form: GCC makes that a jump without
  // clearing the upper halves of the AVX registers first, and SSE instructions after that (the
  // caller's too) ran at half speed: a 1280-pixel row took twice as long as a 1236-pixel one.
  for (; x < count; ++x) {
    if ((row[x] & 0xFFFFFFu) == key) return true;
  }
  return false;
}
#endif

}  // namespace

bool AnyPixelOfColor(const uint32_t* row, int count, uint32_t key) {
  key &= 0xFFFFFFu;
#if defined(__x86_64__)
  if (UseAvx2()) return AnyOfColorWide(row, count, key);
#endif
  return AnyOfColorNarrow(row, count, key);
}

}  // namespace lite
}  // namespace rtc
