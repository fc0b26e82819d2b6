// Finding one colour among pixels, in both the AVX2 and the SSE2 forms: the scan takes many pixels
// a step and then what is left of the row in smaller steps, some of them overlapping, so a pixel
// of the colour must be found at every place of rows of every kind of length, and a pixel one bit
// off the colour in any channel never.
#include "rtc/base/colorscan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/simd_forms.h"

namespace {

constexpr uint32_t kColor = 0xFF00FF;

TEST(ColorScanTest, APixelOfTheColourIsFoundWhereverItLiesAndNearMissesAreNot) {
  testing_support::ForEachSimdForm([] {
    // Shorter than a step, whole blocks, blocks and steps after them, blocks and a few pixels.
    for (const int width : {1, 3, 7, 8, 9, 15, 16, 63, 64, 65, 72, 77, 128, 131, 1251}) {
      SCOPED_TRACE("width " + std::to_string(width));
      std::vector<uint32_t> row(static_cast<size_t>(width) + 8, kColor);  // beyond: never read
      for (int x = 0; x < width; ++x) row[static_cast<size_t>(x)] = 0xFF000000u | (kColor ^ 1u);
      EXPECT_FALSE(rtc::AnyPixelOfColor(row.data(), width, kColor));
      for (int at = 0; at < width; ++at) {
        const uint32_t was = row[static_cast<size_t>(at)];
        // Alpha is not compared: any alpha, and bits above the colour's 24 ignored.
        row[static_cast<size_t>(at)] = (static_cast<uint32_t>(at) << 24) | kColor;
        ASSERT_TRUE(rtc::AnyPixelOfColor(row.data(), width, 0xAB000000u | kColor)) << at;
        row[static_cast<size_t>(at)] = was;
      }
      for (const uint32_t off : {0x000001u, 0x000080u, 0x000100u, 0x008000u, 0x010000u,
                                 0x800000u}) {
        const std::vector<uint32_t> near(static_cast<size_t>(width), 0xFF000000u | (kColor ^ off));
        EXPECT_FALSE(rtc::AnyPixelOfColor(near.data(), width, kColor)) << off;
      }
    }
    EXPECT_FALSE(rtc::AnyPixelOfColor(nullptr, 0, kColor));
  });
}

}  // namespace
