// Blending of premultiplied 0xAARRGGBB pixels over opaque ones, as the compositor draws its
// translucent pictures. Kept apart so that the fast form can be checked against the plain one.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Vxwebrtc {

// One premultiplied pixel over an opaque one, channel by channel: source + destination x (255 -
// alpha) / 255, rounded to the nearest, at most 255. The plain form, for reference.
inline uint32_t BlendPixelReference(uint32_t s, uint32_t d) {
  const uint32_t a = s >> 24;
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t c = ((s >> shift) & 0xFF) + (((d >> shift) & 0xFF) * (255 - a) + 127) / 255;
    out |= (c < 0xFF ? c : 0xFFu) << shift;
  }
  return out;
}

// The same result, two channels at a time in 16-bit lanes. (v + 128 + ((v + 128) >> 8)) >> 8 is
// (v + 127) / 255 for every v up to 255 x 255, and the lanes cannot carry into each other.
inline uint32_t BlendPixel(uint32_t s, uint32_t d) {
  const uint32_t inverse = 255 - (s >> 24);
  uint32_t rb = (d & 0x00FF00FFu) * inverse + 0x00800080u;
  rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  uint32_t g = ((d >> 8) & 0xFFu) * inverse + 0x80u;
  g = ((g + (g >> 8)) >> 8) & 0xFFu;
  // Sums of at most 510 a lane; those over 255 are held at 255.
  rb += s & 0x00FF00FFu;
  rb |= ((rb >> 8) & 0x00010001u) * 0xFFu;
  g += (s >> 8) & 0xFFu;
  g |= (g >> 8) * 0xFFu;
  return 0xFF000000u | (rb & 0x00FF00FFu) | ((g & 0xFFu) << 8);
}

#if defined(__SSE2__)
// BlendPixel on two pixels whose channels are spread into 16-bit lanes: the same arithmetic, so
// the same result, lane by lane (no sum leaves 16 bits; packing holds those over 255 at 255).
inline __m128i BlendLanes(__m128i s, __m128i d) {
  const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
  const __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
  const __m128i v = _mm_add_epi16(_mm_mullo_epi16(d, inverse), _mm_set1_epi16(128));
  return _mm_add_epi16(_mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8), s);
}
#endif

// A premultiplied row over an opaque one: fully transparent pixels leave the destination as it
// is, whatever colour they carry; opaque ones replace it; the rest blend. Eight pixels at a time
// with AVX2 where rtc::UseAvx2() allows, else as BlendRowNarrow.
void BlendRow(const uint32_t* src, uint32_t* dst, int count);

// BlendRow four pixels at a time where SSE2 is there (every x86-64), with the groups that are all
// transparent or all opaque only skipped or copied.
inline void BlendRowNarrow(const uint32_t* src, uint32_t* dst, int count) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= count; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i a = _mm_and_si128(s, alpha);
    const __m128i transparent = _mm_cmpeq_epi32(a, zero);
    if (_mm_movemask_epi8(transparent) == 0xFFFF) continue;
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, alpha)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), s);
      continue;
    }
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i low = BlendLanes(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
    const __m128i high = BlendLanes(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
    const __m128i blended = _mm_or_si128(_mm_packus_epi16(low, high), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_or_si128(_mm_and_si128(transparent, d),
                                  _mm_andnot_si128(transparent, blended)));
  }
#endif
  for (; i < count; ++i) {
    const uint32_t s = src[i];
    if (s >= 0xFF000000u) {
      dst[i] = s;
    } else if (s >= 0x01000000u) {
      dst[i] = BlendPixel(s, dst[i]);
    }
  }
}

}  // namespace Vxwebrtc
