// The compositor's blend of translucent pictures: the fast form must give exactly the plain
// form's pixels, or a session's picture would change with it.
#include <gtest/gtest.h>

#include <vector>

#include "src/render/pixel_blend.h"
#include "support/simd_forms.h"

namespace {

using Vxwebrtc::BlendPixel;
using Vxwebrtc::BlendPixelReference;
using Vxwebrtc::BlendRow;

// What the compositor must leave for a premultiplied pixel over an opaque one: the destination
// under a fully transparent pixel, whatever colour that carries; the source where it is opaque.
uint32_t Expected(uint32_t s, uint32_t d) {
  const uint32_t a = s >> 24;
  return a == 0 ? d : a == 0xFF ? s : BlendPixelReference(s, d);
}

// Every alpha, every source and destination channel value (the source's colour not above its
// alpha, as premultiplying leaves it, and above it too, where the sum is held at 255), in each of
// the three channels' places: one pixel at a time, and in rows, where pixels go four at a time.
void EveryAlphaAndChannelValue() {
  std::vector<uint32_t> src(256 * 256), dst(src.size()), want(src.size());
  for (uint32_t a = 0; a < 256; ++a) {
    for (uint32_t s = 0; s < 256; ++s) {
      for (uint32_t d = 0; d < 256; ++d) {
        const size_t i = s * 256 + d;
        src[i] = (a << 24) | (s << 16) | ((255 - s) << 8) | (s ^ 0x5A);
        dst[i] = 0xFF000000u | (d << 16) | (((d + 77) & 0xFF) << 8) | (255 - d);
        want[i] = Expected(src[i], dst[i]);
        if (a != 0 && BlendPixel(src[i], dst[i]) != BlendPixelReference(src[i], dst[i])) {
          FAIL() << std::hex << "src " << src[i] << " dst " << dst[i] << ": "
                 << BlendPixel(src[i], dst[i]) << " for " << BlendPixelReference(src[i], dst[i]);
        }
      }
    }
    BlendRow(src.data(), dst.data(), static_cast<int>(src.size()));
    for (size_t i = 0; i < src.size(); ++i) {
      if (dst[i] != want[i]) {
        FAIL() << std::hex << "in a row, alpha " << a << " at " << std::dec << i << std::hex
               << ": " << dst[i] << " for " << want[i];
      }
    }
  }
}

// Rows of mixed kinds: groups of four that are all transparent, all opaque, or some of each with
// translucent ones, and a tail shorter than a group. Each pixel is what it alone would give.
void RowsOfMixedKinds() {
  const std::vector<uint32_t> src = {
      0x00FFFFFFu, 0x00000000u, 0xFF102030u, 0x80404040u,  // mixed
      0x00123456u, 0x00000000u, 0x00FFFFFFu, 0x00010101u,  // all transparent, with colours
      0x00FFFFFFu, 0x00000000u, 0x00ABCDEFu, 0x00000001u,
      0xFFFFFFFFu, 0xFF000000u, 0xFF808080u, 0xFF010203u,  // all opaque
      0xFF123456u, 0xFFFFFFFFu, 0xFF000000u, 0xFF654321u,
      0x80404040u, 0x00FFFFFFu, 0xFF102030u, 0x01010101u,  // mixed again
      0x01010101u, 0x7F000000u, 0xFE102030u,               // a tail
  };
  for (int count : {0, 3, 4, 9, 16, 23, static_cast<int>(src.size())}) {
    SCOPED_TRACE(count);
    std::vector<uint32_t> dst(src.size());
    for (size_t i = 0; i < dst.size(); ++i) {
      dst[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x151515u);
    }
    std::vector<uint32_t> want = dst;
    for (int i = 0; i < count; ++i) want[i] = Expected(src[i], dst[i]);
    BlendRow(src.data(), dst.data(), count);
    EXPECT_EQ(dst, want);
  }
}

// Eight at a time where the processor can, else four: groups of either width that are all
// transparent or all opaque, and tails.
TEST(PixelBlendTest, EveryAlphaAndChannelValueGivesThePlainFormsPixel) {
  testing_support::ForEachSimdForm(EveryAlphaAndChannelValue);
}

TEST(PixelBlendTest, RowsKeepReplaceOrBlendEachPixelByItsAlpha) {
  testing_support::ForEachSimdForm(RowsOfMixedKinds);
}

}  // namespace
