// Blending of premultiplied 0xAARRGGBB pixels over opaque ones, as the compositor draws its
// translucent pictures. Kept apart so that the fast form can be checked against the plain one.
#pragma once

#include <cstdint>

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

// A premultiplied row over an opaque one. Fully transparent pixels leave the destination as it
// is and opaque ones replace it, so the arithmetic runs only on the translucent edges.
inline void BlendRow(const uint32_t* src, uint32_t* dst, int count) {
  int i = 0;
  while (i < count) {
    // Runs of fully transparent pixels, as the most of a text or a button's surroundings are.
    while (i < count && src[i] < 0x01000000u) ++i;
    while (i < count && src[i] >= 0x01000000u) {
      const uint32_t s = src[i];
      dst[i] = s >= 0xFF000000u ? s : BlendPixel(s, dst[i]);
      ++i;
    }
  }
}

}  // namespace Vxwebrtc
