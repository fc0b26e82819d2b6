// The session scene's text drawn with SDL_ttf: the glyphs' colour and place, clipping, and an
// empty text.
#include "src/session/scene_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

// fontconfig loads its configuration once per process and keeps it to the end; LeakSanitizer
// would count that as ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace {

TEST(SdlTextRasterizerTest, DrawsTheGlyphsInTheirColourAroundTheLinesCentre) {
  SdlTextRasterizer text;
  ASSERT_TRUE(text.ok());
  RenderBitmap bitmap(200, 40);
  TextStyle style{"微软雅黑", 18, false, 0xFFFF4500};
  text.DrawTextLine(bitmap, "前进 速度二档", style, 4, 20);
  int inked = 0, top = 40, bottom = 0, right = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 200; ++x) {
      const uint32_t p = bitmap.pixels[static_cast<size_t>(y) * 200 + x];
      if ((p >> 24) < 128) continue;
      ++inked;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
      right = std::max(right, x);
      // Fully covered pixels carry the text's colour.
      if ((p >> 24) == 255) {
        EXPECT_EQ(p, 0xFFFF4500u);
      }
    }
  }
  EXPECT_GT(inked, 50);
  EXPECT_GE(top, 20 - 14);
  EXPECT_LE(bottom, 20 + 14);
  EXPECT_GT(right, 60);
  // Glyphs outside the bitmap are clipped, and an empty text draws nothing.
  RenderBitmap small(3, 3);
  text.DrawTextLine(small, "前进", style, -10, 50);
  text.DrawTextLine(small, "", style, 0, 1);
  for (uint32_t p : small.pixels) EXPECT_EQ(p, 0u);
}

}  // namespace
