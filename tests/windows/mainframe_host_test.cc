// The main window's render host: the compositor draws in the host's buffer (or presents a picture
// of its own, copied in), and the window takes from it only the rectangles that changed; the
// window learns what changed since the picture it last took, to upload and scan no more than that.
#include "src/windows/mainframe_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Vxwebrtc::DamageRect;
using Rects = std::vector<DamageRect>;

// A host without a window: the wake-up cannot be posted, but each picture still waits for
// TakePicture, which is all these tests look at.
MainRenderHost MakeHost() { return MainRenderHost(0, {}); }

// The picture the window would show now, read as the window reads it.
struct Shown {
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
};
Shown Picture(MainRenderHost& host) {
  Shown shown;
  const uint32_t* pixels = nullptr;
  if (host.HoldPicture(&pixels, &shown.width, &shown.height)) {
    shown.pixels.assign(pixels, pixels + static_cast<size_t>(shown.width) * shown.height);
    host.ReleasePicture();
  }
  return shown;
}

struct Step {
  enum Kind { kPresent, kTake, kClear } kind = kPresent;
  int width = 4;
  int height = 3;
  std::optional<Rects> damage;  // nullopt: the whole picture
};
Step Present(std::optional<Rects> damage, int w = 4, int h = 3) {
  return {Step::kPresent, w, h, std::move(damage)};
}
Step Take() { return {Step::kTake, 0, 0, std::nullopt}; }
Step Clear() { return {Step::kClear, 0, 0, std::nullopt}; }
// A whole first picture, then `steps`.
std::vector<Step> Warm(std::vector<Step> steps) {
  std::vector<Step> all{Present(std::nullopt), Take()};
  all.insert(all.end(), steps.begin(), steps.end());
  return all;
}

TEST(MainRenderHostTest, DamagedPixelsReachTheWindowAndNoOthersAreRewritten) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    // What the window learns after the last take, since the picture taken before it (nullopt:
    // the whole picture).
    std::optional<Rects> since_last;
  } cases[] = {
      {"first picture is whole", {Present(Rects{{0, 0, 1, 1}}), Take()}, std::nullopt},
      {"one rectangle", Warm({Present(Rects{{1, 1, 2, 1}}), Take()}), Rects{{1, 1, 2, 1}}},
      {"two presents before the window takes one",
       Warm({Present(Rects{{0, 0, 1, 1}}), Present(Rects{{3, 2, 1, 1}}), Take()}),
       Rects{{0, 0, 1, 1}, {3, 2, 1, 1}}},
      {"takes between presents back and forth",
       Warm({Present(Rects{{0, 0, 2, 2}}), Take(), Present(Rects{{2, 1, 2, 2}}), Take(),
             Present(Rects{{1, 0, 1, 3}}), Take()}),
       Rects{{1, 0, 1, 3}}},
      {"rectangle clipped to the picture",
       Warm({Present(Rects{{3, 2, 5, 5}, {-2, -2, 1, 1}}), Take()}),
       Rects{{3, 2, 1, 1}}},
      {"nothing changed", Warm({Present(Rects{}), Take()}), Rects{}},
      {"a new size is whole",
       {Present(std::nullopt), Take(), Present(Rects{{0, 0, 1, 1}}, 2, 2), Take()},
       std::nullopt},
      {"after the picture was cleared, whole",
       {Present(std::nullopt), Take(), Clear(), Present(Rects{{0, 0, 1, 1}}), Take()},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MainRenderHost host = MakeHost();
    // What the window must show: each present writes its number into the rectangles it names,
    // so a pixel shows which present last wrote it. The host may read, besides what a present
    // names, only what changed in the picture it handed the window last; every other pixel of
    // the source is poison, which must never reach the window.
    constexpr uint32_t kPoison = 0xDEADu;
    std::vector<uint32_t> expected;
    Rects since_take, before_take;  // what the presents named since the last take, and before
    int width = 0, height = 0;
    uint64_t before_last = 0;
    uint32_t number = 0;
    for (const Step& step : c.steps) {
      if (step.kind == Step::kClear) {
        host.ClearPicture();
        width = height = 0;
        before_take.clear();
        since_take.clear();
        continue;
      }
      if (step.kind == Step::kTake) {
        before_last = host.picture_serial();
        ASSERT_TRUE(host.TakePicture());
        before_take = std::move(since_take);
        since_take.clear();
        const Shown shown = Picture(host);
        ASSERT_EQ(shown.width, width);
        ASSERT_EQ(shown.height, height);
        EXPECT_EQ(shown.pixels, expected);
        continue;
      }
      ++number;
      const bool whole = !step.damage || step.width != width || step.height != height;
      width = step.width;
      height = step.height;
      const auto paint = [&](const Rects& rects, std::vector<uint32_t>* into, auto value) {
        for (const DamageRect& r : rects) {
          for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, height); ++y) {
            for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, width); ++x) {
              (*into)[static_cast<size_t>(y * width + x)] = value(y * width + x);
            }
          }
        }
      };
      std::vector<uint32_t> source(static_cast<size_t>(width * height), kPoison);
      if (whole) {
        expected.assign(source.size(), number);
        source = expected;
        since_take.push_back({0, 0, width, height});
      } else {
        paint(*step.damage, &expected, [&](int) { return number; });
        since_take.insert(since_take.end(), step.damage->begin(), step.damage->end());
        for (const Rects* readable : {&before_take, &since_take}) {
          paint(*readable, &source, [&](int i) { return expected[static_cast<size_t>(i)]; });
        }
      }
      host.PresentDamaged(source.data(), step.width, step.height,
                          step.damage ? &*step.damage : nullptr);
    }
    Rects since;
    const bool known = host.DamageSince(before_last, &since);
    EXPECT_EQ(known ? std::optional<Rects>(since) : std::nullopt, c.since_last);
    // Since the picture shown now: nothing.
    EXPECT_TRUE(host.DamageSince(host.picture_serial(), &since));
    EXPECT_TRUE(since.empty());
  }
}

// Each rectangle keeps what the compositor found of the colour key in it, clipped or not.
TEST(MainRenderHostTest, DamageSinceAnOlderPictureSumsEveryTakeOrIsUnknown) {
  MainRenderHost host = MakeHost();
  const std::vector<uint32_t> source(12, 7u);
  host.Present(source.data(), 4, 3);
  ASSERT_TRUE(host.TakePicture());
  const uint64_t first = host.picture_serial();
  const Rects a{{0, 0, 1, 1, true}}, b{{2, 2, 3, 1, false}, {-1, 1, 2, 1, true}};
  host.PresentDamaged(source.data(), 4, 3, &a);
  ASSERT_TRUE(host.TakePicture());
  host.PresentDamaged(source.data(), 4, 3, &b);
  ASSERT_TRUE(host.TakePicture());
  Rects since;
  ASSERT_TRUE(host.DamageSince(first, &since));
  EXPECT_EQ(since, (Rects{{0, 0, 1, 1, true}, {2, 2, 2, 1, false}, {0, 1, 1, 1, true}}));
  // Before the first picture, or a serial the host never gave: the whole picture.
  EXPECT_FALSE(host.DamageSince(first - 1, &since));
  EXPECT_FALSE(host.DamageSince(0, &since));
  EXPECT_FALSE(host.DamageSince(host.picture_serial() + 1, &since));
}

// The compositor draws in the host's buffer: the buffer holds the last picture until its size
// changes or the scene is cleared (then it must be drawn whole), and the window learns what the
// compositor said changed.
TEST(MainRenderHostTest, TheBufferDrawnInKeepsTheLastPictureUntilItsSizeChangesOrItIsCleared) {
  MainRenderHost host = MakeHost();
  bool kept = true;
  EXPECT_EQ(host.BeginPicture(0, 3, &kept), nullptr);
  EXPECT_FALSE(kept);

  uint32_t* buffer = host.BeginPicture(4, 3, &kept);
  ASSERT_NE(buffer, nullptr);
  EXPECT_FALSE(kept);
  std::fill(buffer, buffer + 12, 1u);
  host.EndPicture(nullptr);
  ASSERT_TRUE(host.TakePicture());
  EXPECT_EQ(Picture(host).pixels, std::vector<uint32_t>(12, 1u));

  // Kept: one pixel drawn and named; the window learns that only it changed.
  buffer = host.BeginPicture(4, 3, &kept);
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::vector<uint32_t>(buffer, buffer + 12), std::vector<uint32_t>(12, 1u));
  buffer[5] = 2u;
  const Rects one{{1, 1, 1, 1}};
  host.EndPicture(&one);
  const uint64_t before = host.picture_serial();
  ASSERT_TRUE(host.TakePicture());
  std::vector<uint32_t> expected(12, 1u);
  expected[5] = 2u;
  EXPECT_EQ(Picture(host).pixels, expected);
  Rects since;
  ASSERT_TRUE(host.DamageSince(before, &since));
  EXPECT_EQ(since, one);
  EXPECT_FALSE(host.TakePicture());  // nothing new

  const struct {
    const char* name;
    std::function<void()> before;
    int width;
  } cases[] = {
      {"a new size", [] {}, 2},
      {"the scene cleared", [&] { host.ClearPicture(); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    buffer = host.BeginPicture(c.width, 3, &kept);
    EXPECT_FALSE(kept);
    std::fill(buffer, buffer + c.width * 3, 3u);
    host.EndPicture(&one);  // named in part, but a buffer not kept reaches the window whole
    ASSERT_TRUE(host.TakePicture());
    EXPECT_EQ(Picture(host).pixels, std::vector<uint32_t>(static_cast<size_t>(c.width) * 3, 3u));
    EXPECT_FALSE(host.DamageSince(host.picture_serial() - 1, &since));
    // Kept again, at this size.
    host.BeginPicture(c.width, 3, &kept);
    EXPECT_TRUE(kept);
    host.EndPicture(&one);
    ASSERT_TRUE(host.TakePicture());
  }
}

// The compositor draws on its own thread while the window reads: a picture held by the window is
// never drawn in meanwhile, so each one read is a whole picture, never two pictures' halves.
TEST(MainRenderHostTest, APictureHeldByTheWindowIsNeverDrawnInMeanwhile) {
  MainRenderHost host = MakeHost();
  constexpr int kWidth = 64, kHeight = 48, kPictures = 2000;
  std::atomic<bool> done{false};
  std::thread compositor([&] {
    for (uint32_t n = 1; n <= kPictures; ++n) {
      bool kept = false;
      uint32_t* buffer = host.BeginPicture(kWidth, kHeight, &kept);
      if (!buffer) {
        ADD_FAILURE() << "no buffer";
        break;
      }
      std::fill(buffer, buffer + kWidth * kHeight, n);
      const Rects all{{0, 0, kWidth, kHeight}};
      host.EndPicture(&all);
    }
    done = true;
  });
  uint32_t last = 0;
  for (bool finished = false; !finished;) {
    finished = done;  // read first: a read after it sees every picture drawn before
    host.TakePicture();
    const Shown shown = Picture(host);
    if (shown.pixels.empty()) continue;
    if (shown.pixels.size() != static_cast<size_t>(kWidth * kHeight)) {
      ADD_FAILURE() << "a picture of " << shown.pixels.size() << " pixels";
      break;
    }
    const uint32_t n = shown.pixels.front();
    EXPECT_EQ(std::count(shown.pixels.begin(), shown.pixels.end(), n),
              static_cast<std::ptrdiff_t>(shown.pixels.size()));
    EXPECT_GE(n, last);  // never an older picture after a newer one
    last = n;
  }
  compositor.join();
  EXPECT_EQ(last, static_cast<uint32_t>(kPictures));
}

}  // namespace
