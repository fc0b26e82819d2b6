// The shape a colour key cuts out of a window: which pixels stay, and how few rectangles say so.
#include "platform/ui/color_key_shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/simd_forms.h"

namespace {

constexpr uint32_t kKey = 0x7ACCC8;  // red 0x7A, green 0xCC, blue 0xC8

// A picture from rows of characters: 'k' is the key colour, '.' any other.
std::vector<uint32_t> Picture(const std::vector<std::string>& rows, int* w, int* h) {
  *h = static_cast<int>(rows.size());
  *w = rows.empty() ? 0 : static_cast<int>(rows[0].size());
  std::vector<uint32_t> pixels;
  for (const std::string& row : rows) {
    // The alpha byte plays no part: the key names red, green and blue only.
    for (char c : row) pixels.push_back(c == 'k' ? 0x00000000u | kKey : 0xFF7ACCC9u);
  }
  return pixels;
}

TEST(ColorKeyShapeTest, OpaqueRectanglesCoverEveryPixelButTheKeysAndShareRows) {
  using ui::ShapeRect;
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    bool keyed;
    std::vector<ShapeRect> rects;
  };
  const Case cases[] = {
      {"no key pixel: one rectangle, and no shape needed", {"....", "...."}, false, {{0, 0, 4, 2}}},
      {"all keyed: nothing stays", {"kk", "kk"}, true, {}},
      {"a hole in the middle", {"....", ".kk.", "...."}, true,
       {{0, 0, 4, 1}, {0, 1, 1, 1}, {3, 1, 1, 1}, {0, 2, 4, 1}}},
      {"equal rows merge into one band", {"k..k", "k..k", "k..k", "...."}, true,
       {{1, 0, 2, 3}, {0, 3, 4, 1}}},
      {"a keyed top row", {"kkk", "..."}, true, {{0, 1, 3, 1}}},
      // Wider than the blocks of 64 pixels the scan looks through first: a key pixel inside a
      // block, and one in the pixels after the last whole block.
      {"a key pixel inside a block of a wide row",
       {std::string(70, '.') + "k" + std::string(59, '.'), std::string(130, '.')}, true,
       {{0, 0, 70, 1}, {71, 0, 59, 1}, {0, 1, 130, 1}}},
      {"a key pixel past the last whole block", {std::string(130, '.'), std::string(129, '.') + "k"},
       true, {{0, 0, 130, 1}, {0, 1, 129, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int w = 0, h = 0;
    const std::vector<uint32_t> pixels = Picture(c.rows, &w, &h);
    bool keyed = !c.keyed;
    EXPECT_EQ(ui::OpaqueRects(pixels.data(), w, h, w, kKey, &keyed), c.rects);
    EXPECT_EQ(keyed, c.keyed);
  }
}

void KeyFoundEverywhereInAWideRow() {
  constexpr int kWidth = 131;
  for (int at = 0; at < kWidth; ++at) {
    SCOPED_TRACE("key at " + std::to_string(at));
    std::vector<uint32_t> row(kWidth, 0xFF000000u | (kKey ^ 0x800000u));
    row[at] = (static_cast<uint32_t>(at) << 24) | kKey;
    bool keyed = false;
    std::vector<ui::ShapeRect> want;
    if (at > 0) want.push_back({0, 0, at, 1});
    if (at + 1 < kWidth) want.push_back({at + 1, 0, kWidth - at - 1, 1});
    EXPECT_EQ(ui::OpaqueRects(row.data(), kWidth, 1, kWidth, kKey, &keyed), want);
    EXPECT_TRUE(keyed);
  }
  for (const uint32_t off : {0x000001u, 0x000080u, 0x000100u, 0x008000u, 0x010000u, 0x800000u}) {
    SCOPED_TRACE("off by " + std::to_string(off));
    const std::vector<uint32_t> row(kWidth, kKey ^ off);
    bool keyed = true;
    EXPECT_EQ(ui::OpaqueRects(row.data(), kWidth, 1, kWidth, kKey, &keyed),
              (std::vector<ui::ShapeRect>{{0, 0, kWidth, 1}}));
    EXPECT_FALSE(keyed);
  }
}

// The scan of a row looks at many pixels at a time; a key pixel must be found wherever it lies
// in the row (each lane of each step, in whole blocks and after them), whatever its alpha, and a
// colour one bit off the key in any of its three channels is no key.
TEST(ColorKeyShapeTest, AKeyPixelIsFoundAtEveryPlaceInAWideRowAndNearMissesAreNot) {
  testing_support::ForEachSimdForm(KeyFoundEverywhereInAWideRow);
}

TEST(ColorKeyShapeTest, RowsAreReadAtTheirStrideAndEmptyPicturesGiveNothing) {
  // Two pixels a row in use, three in memory: the third column is never read.
  const std::vector<uint32_t> pixels = {1, 2, kKey, kKey, 5, kKey};
  bool keyed = false;
  EXPECT_EQ(ui::OpaqueRects(pixels.data(), 2, 2, 3, kKey, &keyed),
            (std::vector<ui::ShapeRect>{{0, 0, 2, 1}, {1, 1, 1, 1}}));
  EXPECT_TRUE(keyed);
  EXPECT_TRUE(ui::OpaqueRects(nullptr, 2, 2, 2, kKey, &keyed).empty());
  EXPECT_FALSE(keyed);
  EXPECT_TRUE(ui::OpaqueRects(pixels.data(), 0, 2, 3, kKey, &keyed).empty());
}

// A shape kept between pictures, told which rectangles changed, must come out as a whole scan of
// the new picture would, and say whether it changed (the window is cut again only then).
TEST(ColorKeyShapeTest, DamagedRectanglesAloneUpdateTheKeptShape) {
  using ui::ShapeRect;
  struct Case {
    const char* name;
    std::vector<std::string> before, after;
    std::vector<ShapeRect> damage;
    bool changed;
  };
  const Case cases[] = {
      {"opaque pixels changed inside an opaque run", {"....", "...."}, {"....", "...."},
       {{1, 0, 2, 2}}, false},
      {"a key colour appears", {"....", "...."}, {"....", ".k.."}, {{1, 1, 1, 1}}, true},
      {"a hole is filled", {"....", ".kk.", "...."}, {"....", "....", "...."}, {{1, 1, 2, 1}},
       true},
      {"a hole moves within the damage", {".k..", "...."}, {"..k.", "...."}, {{1, 0, 2, 1}},
       true},
      {"keyed pixels rewritten keyed", {"k...", "k..."}, {"k...", "k..."}, {{0, 0, 1, 2}}, false},
      {"two rectangles", {"....", "....", "...."}, {"k...", "....", "...k"},
       {{0, 0, 1, 1}, {3, 2, 1, 1}}, true},
      {"damage beyond the picture is clipped", {"...", "..."}, {"...", "..k"}, {{2, 1, 9, 9}},
       true},
      // Rectangles drawn without the key colour, as whoever drew them found.
      {"unkeyed: opaque pixels changed inside an opaque run", {"k...", "...."}, {"k...", "...."},
       {{1, 0, 3, 2, true}}, false},
      {"unkeyed: a hole is filled", {"....", ".kk.", "...."}, {"....", "....", "...."},
       {{1, 1, 2, 1, true}}, true},
      {"unkeyed: one of two holes in a row is filled", {"k.k."}, {"k..."}, {{2, 0, 2, 1, true}},
       true},
      {"unkeyed beside a keyed rectangle in the same row", {"....", "...."}, {"k...", "...."},
       {{2, 0, 2, 2, true}, {0, 0, 1, 1}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int w = 0, h = 0;
    const std::vector<uint32_t> before = Picture(c.before, &w, &h);
    const std::vector<uint32_t> after = Picture(c.after, &w, &h);
    ui::ColorKeyShape shape;
    EXPECT_TRUE(shape.Update(before.data(), w, h, w, kKey, &c.damage));  // first: whole
    EXPECT_EQ(shape.Update(after.data(), w, h, w, kKey, &c.damage), c.changed);
    bool keyed = false;
    EXPECT_EQ(shape.rects(), ui::OpaqueRects(after.data(), w, h, w, kKey, &keyed));
    EXPECT_EQ(shape.keyed(), keyed);
  }
}

// What makes the flag worth having: a rectangle said to hold no key pixel is not looked through
// where the shape already had it opaque (here the drawer was wrong, and the shape believes it).
TEST(ColorKeyShapeTest, ARectangleSaidUnkeyedIsNotLookedThrough) {
  int w = 0, h = 0;
  const std::vector<uint32_t> before = Picture({"....", "...."}, &w, &h);
  const std::vector<uint32_t> after = Picture({"....", ".k.."}, &w, &h);
  ui::ColorKeyShape shape;
  ASSERT_TRUE(shape.Update(before.data(), w, h, w, kKey, nullptr));
  const std::vector<ui::ShapeRect> said_unkeyed{{1, 1, 1, 1, true}};
  EXPECT_FALSE(shape.Update(after.data(), w, h, w, kKey, &said_unkeyed));
  EXPECT_FALSE(shape.keyed());
}

TEST(ColorKeyShapeTest, ANewSizeOrKeyOrNoDamageListScansWhole) {
  int w = 0, h = 0;
  const std::vector<uint32_t> keyed = Picture({"k.", ".."}, &w, &h);
  ui::ColorKeyShape shape;
  const std::vector<ui::ShapeRect> none;
  ASSERT_TRUE(shape.Update(keyed.data(), w, h, w, kKey, &none));
  EXPECT_TRUE(shape.keyed());
  // The same picture scanned whole: nothing to cut again.
  EXPECT_FALSE(shape.Update(keyed.data(), w, h, w, kKey, nullptr));
  // Another key: the key pixel is now an ordinary one, whatever the damage says.
  EXPECT_TRUE(shape.Update(keyed.data(), w, h, w, 0x123456, &none));
  EXPECT_FALSE(shape.keyed());
  // A smaller picture (the first row only, read at the old stride).
  EXPECT_TRUE(shape.Update(keyed.data(), w, 1, w, kKey, &none));
  EXPECT_EQ(shape.rects(), (std::vector<ui::ShapeRect>{{1, 0, 1, 1}}));
  shape.Reset();
  EXPECT_TRUE(shape.Update(keyed.data(), w, 1, w, kKey, &none));
}

}  // namespace
