// The compositor's blend of translucent pictures: the fast form must give exactly the plain
// form's pixels, or a session's picture would change with it.
#include <gtest/gtest.h>

#include <vector>

#include "src/render/pixel_blend.h"

namespace {

using Vxwebrtc::BlendPixel;
using Vxwebrtc::BlendPixelReference;
using Vxwebrtc::BlendRow;

// Every alpha, every source and destination channel value (the source's colour not above its
// alpha, as premultiplying leaves it, and above it too, where the sum is held at 255), in each of
// the three channels' places.
TEST(PixelBlendTest, EveryAlphaAndChannelValueGivesThePlainFormsPixel) {
  for (uint32_t a = 0; a < 256; ++a) {
    for (uint32_t s = 0; s < 256; ++s) {
      for (uint32_t d = 0; d < 256; ++d) {
        const uint32_t src = (a << 24) | (s << 16) | ((255 - s) << 8) | (s ^ 0x5A);
        const uint32_t dst = 0xFF000000u | (d << 16) | (((d + 77) & 0xFF) << 8) | (255 - d);
        const uint32_t want = BlendPixelReference(src, dst);
        if (BlendPixel(src, dst) != want) {
          FAIL() << std::hex << "src " << src << " dst " << dst << ": " << BlendPixel(src, dst)
                 << " for " << want;
        }
      }
    }
  }
}

// A row: transparent pixels keep the destination, whatever colour they carry; opaque ones
// replace it; translucent ones blend; runs of each kind meet at both ends of the row.
TEST(PixelBlendTest, RowsKeepReplaceOrBlendEachPixelByItsAlpha) {
  const std::vector<uint32_t> src = {0x00FFFFFFu, 0x00000000u, 0xFF102030u, 0x80404040u,
                                     0x00123456u, 0x01010101u, 0xFFFFFFFFu, 0x7F000000u};
  std::vector<uint32_t> dst(src.size());
  for (size_t i = 0; i < dst.size(); ++i) dst[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x151515u);
  std::vector<uint32_t> want = dst;
  for (size_t i = 0; i < src.size(); ++i) {
    const uint32_t a = src[i] >> 24;
    if (a == 0xFF) want[i] = src[i];
    else if (a != 0) want[i] = BlendPixelReference(src[i], dst[i]);
  }
  BlendRow(src.data(), dst.data(), static_cast<int>(src.size()));
  EXPECT_EQ(dst, want);
  // An empty row writes nothing.
  BlendRow(src.data(), dst.data(), 0);
  EXPECT_EQ(dst, want);
}

}  // namespace
