// The compositor: channels by z-order and rectangles on the presented picture, bitmaps and video
// frames in them, the damaged parts composed again (in bands where the window has a colour key),
// scaling, and the screen-update thread's pacing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libyuv/convert_argb.h"
#include "render/video_engine_fakes.h"
#include "src/render/pixel_blend.h"
#include "src/render/video_render_compositor.h"

namespace {

using video_test::FakeTarget;
using video_test::GreyFrame;
using video_test::LogCapture;
using video_test::Solid;
using Vxwebrtc::CompositorChannel;
using Vxwebrtc::VideoRenderCompositor;
using Vxwebrtc::VideoRenderSink;

constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFF0000FFu;
constexpr uint32_t kBlack = 0xFF000000u;

// A compositor drawn by hand on a 4 x 4 window.
class CompositorTest : public ::testing::Test {
 protected:
  CompositorTest() : target_(4, 4), compositor_(&target_, false, /*paced=*/false) {
    EXPECT_EQ(0, compositor_.Init());
  }
  VideoRenderSink* Bitmap(uint32_t id, uint32_t z, uint32_t argb, float l = 0, float t = 0,
                          float r = 1, float b = 1) {
    VideoRenderSink* sink = compositor_.CreateChannel(id, z, l, t, r, b);
    RenderBitmap bitmap = Solid(2, 2, argb);
    EXPECT_EQ(0, sink->SetBitmap(&bitmap, nullptr));
    return sink;
  }
  FakeTarget target_;
  VideoRenderCompositor compositor_;
};

TEST_F(CompositorTest, SmallerZOrderInFrontAndEqualOnesByFiling) {
  Bitmap(1, 50, kRed);
  Bitmap(2, 40, kGreen, 0.5f, 0.f, 1.f, 1.f);
  ASSERT_EQ(0, compositor_.DrawChannels());
  EXPECT_EQ(kRed, target_.Pixel(0, 0));
  EXPECT_EQ(kGreen, target_.Pixel(3, 3));

  // Equal z-orders: the channel filed earlier lies in front; a re-filed one moves behind.
  Bitmap(3, 40, kBlue, 0.5f, 0.f, 1.f, 1.f);
  ASSERT_EQ(0, compositor_.DrawChannels());
  EXPECT_EQ(kGreen, target_.Pixel(3, 3));
  ASSERT_EQ(0, compositor_.ConfigureChannel(2, 2, 40, 0.5f, 0.f, 1.f, 1.f));
  ASSERT_EQ(0, compositor_.DrawChannels());
  EXPECT_EQ(kBlue, target_.Pixel(3, 3));
}

TEST_F(CompositorTest, RectangleBeyondTheWindowHidesUntilMovedBack) {
  Bitmap(1, 50, kRed);
  ASSERT_EQ(0, compositor_.ConfigureChannel(1, 1, 50, 1.5f, 0.f, 2.f, 1.f));
  ASSERT_EQ(0, compositor_.DrawChannels());
  EXPECT_EQ(kBlack, target_.Pixel(0, 0));
  uint32_t z;
  float l, t, r, b;
  ASSERT_EQ(0, compositor_.GetChannelSettings(1, 1, &z, &l, &t, &r, &b));
  EXPECT_FLOAT_EQ(0.99f, l);
  EXPECT_FLOAT_EQ(0.01f, b);
  ASSERT_EQ(0, compositor_.ConfigureChannel(1, 1, 50, 0.f, 0.f, 1.f, 1.f));
  ASSERT_EQ(0, compositor_.DrawChannels());
  EXPECT_EQ(kRed, target_.Pixel(2, 2));
}

TEST_F(CompositorTest, TransparencyFromAlphaAndFromColourKey) {
  Bitmap(1, 50, kRed);
  // Left column transparent by alpha, right column half transparent.
  RenderBitmap glass = Solid(2, 2, kGreen);
  glass.pixels[0] = glass.pixels[2] = 0x0000FF00u;
  glass.pixels[1] = glass.pixels[3] = 0x8000FF00u;
  VideoRenderSink* front = compositor_.CreateChannel(2, 10, 0, 0, 1, 1);
  ASSERT_EQ(0, front->SetBitmap(&glass, nullptr));
  ASSERT_EQ(0, compositor_.DrawChannels());
  EXPECT_EQ(kRed, target_.Pixel(0, 0));
  EXPECT_EQ(0xFF7F8000u, target_.Pixel(3, 0));

  // With a key, exactly the pixels of that colour vanish, whatever their alpha; others are opaque.
  RenderBitmap keyed = Solid(2, 2, 0x00123456u);
  keyed.pixels[1] = keyed.pixels[3] = 0x0000FF00u;
  const Vxwebrtc::ColorKey key = 0x123456u;
  ASSERT_EQ(0, front->UpdateBitmap(&keyed, &key));
  ASSERT_EQ(0, compositor_.DrawChannels());
  EXPECT_EQ(kRed, target_.Pixel(0, 3));
  EXPECT_EQ(kGreen, target_.Pixel(3, 3));
}

TEST_F(CompositorTest, BitmapSizesAreKeptOrChangedExplicitly) {
  LogCapture log;
  VideoRenderSink* sink = Bitmap(1, 50, kRed);
  RenderBitmap wide = Solid(4, 2, kGreen);
  EXPECT_EQ(-1, sink->UpdateBitmap(&wide, nullptr));
  EXPECT_TRUE(log.Has("Invalid Texture size"));
  EXPECT_EQ(kRed, compositor_.FindChannel(1)->texture()->pixels[0]);

  ASSERT_EQ(0, sink->FrameSizeChange(4, 2, 1));
  ASSERT_EQ(0, sink->UpdateBitmap(&wide, nullptr));
  ASSERT_EQ(0, compositor_.DrawChannels());
  EXPECT_EQ(kGreen, target_.Pixel(0, 0));

  // A second SetBitmap of another size gets a picture of its own size instead of overrunning.
  RenderBitmap big = Solid(8, 8, kBlue);
  ASSERT_EQ(0, sink->SetBitmap(&big, nullptr));
  EXPECT_EQ(8, compositor_.FindChannel(1)->texture()->width);
  // A bitmap whose pixels do not match its size is refused.
  RenderBitmap broken(3, 3);
  broken.pixels.resize(4);
  EXPECT_EQ(-1, sink->UpdateBitmap(&broken, nullptr));
  EXPECT_EQ(0, sink->SetBitmap(nullptr, nullptr));
  EXPECT_EQ(-1, sink->UpdateBitmap(nullptr, nullptr));
}

TEST_F(CompositorTest, VideoFramesResizeTheChannelAndWaitForTheDraw) {
  LogCapture log;
  VideoRenderSink* sink = compositor_.CreateChannel(1, 80, 0, 0, 1, 1);
  // Nothing new: no picture is presented.
  EXPECT_EQ(-1, compositor_.DrawChannels());
  EXPECT_EQ(0, target_.presents());

  auto small = GreyFrame(4, 2, 235);
  ASSERT_EQ(0, sink->RenderFrame(1, small));
  auto dropped = GreyFrame(4, 2, 16);
  EXPECT_EQ(-1, sink->RenderFrame(1, dropped));
  EXPECT_TRUE(log.Has("Last frame hasn't been rendered yet. Drop this frame."));
  ASSERT_EQ(0, compositor_.DrawChannels());
  EXPECT_EQ(0xFFFFFFFFu, target_.Pixel(1, 1));
  EXPECT_EQ(-1, compositor_.DrawChannels());
  EXPECT_EQ(1, target_.presents());

  // Mid grey: neither the last picture nor the black the window is cleared to.
  auto big = GreyFrame(8, 4, 126);
  ASSERT_EQ(0, sink->RenderFrame(1, big));
  EXPECT_EQ(8, compositor_.FindChannel(1)->width());
  // Converted once, at the size it is drawn.
  EXPECT_EQ(4, compositor_.FindChannel(1)->texture()->width);
  ASSERT_EQ(0, compositor_.DrawChannels());
  const uint32_t grey = target_.Pixel(1, 1);
  EXPECT_NE(kBlack, grey);
  EXPECT_NE(0xFFFFFFFFu, grey);
  EXPECT_EQ(grey & 0xFFu, (grey >> 8) & 0xFFu);  // grey, whatever its exact level

  // A frame without pixels (a copy that failed upstream) is refused; the picture stays.
  webrtc::I420VideoFrame empty;
  EXPECT_EQ(-1, sink->RenderFrame(1, empty));
  EXPECT_EQ(8, compositor_.FindChannel(1)->width());
  ASSERT_EQ(0, compositor_.ConfigureChannel(1, 1, 80, 0, 0, 1, 1));
  ASSERT_EQ(0, compositor_.DrawChannels());
  EXPECT_EQ(grey, target_.Pixel(1, 1));
  EXPECT_EQ(grey, target_.Pixel(3, 3));
}

TEST_F(CompositorTest, AFrameOfANewSizeIsShownEvenBeforeTheLastOneWasDrawn) {
  VideoRenderSink* sink = compositor_.CreateChannel(1, 80, 0, 0, 1, 1);
  auto small = GreyFrame(4, 2, 16);
  ASSERT_EQ(0, sink->RenderFrame(1, small));
  // The camera changes its size before the first picture was drawn: the new picture is not empty.
  auto big = GreyFrame(8, 4, 235);
  ASSERT_EQ(0, sink->RenderFrame(1, big));
  ASSERT_EQ(0, compositor_.DrawChannels());
  EXPECT_EQ(0xFFFFFFFFu, target_.Pixel(1, 1));
}

// A frame is converted only where it is drawn. Redrawn in part from an odd column and an odd row
// (under a translucent bitmap that changed), every pixel must still meet its own chroma sample:
// the picture is the same as when the frame was drawn whole.
TEST(CompositorFrameTest, AFrameRedrawnInPartFromAnOddCornerMatchesTheFrameDrawnWhole) {
  constexpr int kSide = 8;
  FakeTarget target(kSide, kSide);
  VideoRenderCompositor compositor(&target, false, /*paced=*/false);
  ASSERT_EQ(0, compositor.Init());
  // Every pixel its own brightness, every 2 x 2 block its own colour.
  auto frame = GreyFrame(kSide, kSide, 0);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      frame.buffer(webrtc::kYPlane)[y * frame.stride(webrtc::kYPlane) + x] =
          static_cast<uint8_t>(40 + 20 * x + 3 * y);
    }
  }
  for (int y = 0; y < kSide / 2; ++y) {
    for (int x = 0; x < kSide / 2; ++x) {
      frame.buffer(webrtc::kUPlane)[y * frame.stride(webrtc::kUPlane) + x] =
          static_cast<uint8_t>(30 + 50 * x);
      frame.buffer(webrtc::kVPlane)[y * frame.stride(webrtc::kVPlane) + x] =
          static_cast<uint8_t>(220 - 45 * y);
    }
  }
  VideoRenderSink* video = compositor.CreateChannel(1, 80, 0, 0, 1, 1);
  // In front: a translucent bitmap over columns 1 to 4 and rows 3 to 5.
  VideoRenderSink* glass = compositor.CreateChannel(2, 10, 0.125f, 0.375f, 0.625f, 0.75f);
  RenderBitmap tint = Solid(4, 3, 0x80400000u);
  ASSERT_EQ(0, glass->SetBitmap(&tint, nullptr));
  ASSERT_EQ(0, video->RenderFrame(1, frame));
  ASSERT_EQ(0, compositor.DrawChannels());
  std::vector<uint32_t> whole;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) whole.push_back(target.Pixel(x, y));
  }
  // The frame drawn whole is the frame converted whole.
  std::vector<uint32_t> converted(kSide * kSide);
  ASSERT_EQ(0, libyuv::I420ToARGB(frame.buffer(webrtc::kYPlane), frame.stride(webrtc::kYPlane),
                                  frame.buffer(webrtc::kUPlane), frame.stride(webrtc::kUPlane),
                                  frame.buffer(webrtc::kVPlane), frame.stride(webrtc::kVPlane),
                                  reinterpret_cast<uint8_t*>(converted.data()), kSide * 4, kSide,
                                  kSide));
  EXPECT_EQ(converted[0], whole[0]);
  EXPECT_EQ(converted[kSide * kSide - 1], whole[kSide * kSide - 1]);
  EXPECT_NE(converted[3 * kSide + 1], whole[3 * kSide + 1]);  // tinted

  // The bitmap changes: only its rectangle is composed again, the frame under it first.
  ASSERT_EQ(0, glass->UpdateBitmap(&tint, nullptr));
  ASSERT_EQ(0, compositor.DrawChannels());
  const auto damages = target.damages();
  const auto& damage = damages.back();
  ASSERT_TRUE(damage.has_value());
  ASSERT_EQ(1u, damage->size());
  EXPECT_EQ(1, (*damage)[0].x);
  EXPECT_EQ(3, (*damage)[0].y);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      EXPECT_EQ(whole[y * kSide + x], target.Pixel(x, y)) << x << "," << y;
    }
  }
}

TEST_F(CompositorTest, BitmapChannelDrawsOnceOverlayOnTop) {
  Bitmap(1, 50, kRed);
  ASSERT_EQ(0, compositor_.DrawChannels());
  // A bitmap that did not change is not drawn again.
  EXPECT_EQ(-1, compositor_.DrawChannels());
  EXPECT_EQ(1, target_.presents());

  RenderBitmap over = Solid(1, 1, kBlue);
  EXPECT_EQ(-1, compositor_.SetBitmap(&over, 0, nullptr, 0.5f, 0.5f, 0.5f, 1.f));
  ASSERT_EQ(0, compositor_.SetBitmap(&over, 0, nullptr, 0.5f, 0.5f, 1.f, 1.f));
  ASSERT_EQ(0, compositor_.DrawChannels());
  EXPECT_EQ(kBlue, target_.Pixel(3, 3));
  EXPECT_EQ(kRed, target_.Pixel(0, 0));
  ASSERT_EQ(0, compositor_.SetBitmap(nullptr, 0, nullptr, 0, 0, 0, 0));
  ASSERT_EQ(0, compositor_.DrawChannels());
  EXPECT_EQ(kRed, target_.Pixel(3, 3));
}

TEST_F(CompositorTest, EachKindOfChangeDrawsOnceAndNothingElseDraws) {
  VideoRenderSink* bitmap = Bitmap(1, 50, kRed);
  VideoRenderSink* video = compositor_.CreateChannel(2, 40, 0, 0, 0.5f, 0.5f);
  auto frame = GreyFrame(2, 2, 235);
  ASSERT_EQ(0, video->RenderFrame(2, frame));
  RenderBitmap green = Solid(2, 2, kGreen);
  RenderBitmap over = Solid(1, 1, kBlue);
  const struct {
    const char* change;
    std::function<void()> make;
  } cases[] = {
      {"first picture", [] {}},
      {"new frame", [&] { auto f = GreyFrame(2, 2, 16); video->RenderFrame(2, f); }},
      {"new bitmap", [&] { bitmap->UpdateBitmap(&green, nullptr); }},
      {"moved", [&] { compositor_.ConfigureChannel(2, 2, 40, 0.5f, 0.5f, 1, 1); }},
      {"overlay", [&] { compositor_.SetBitmap(&over, 0, nullptr, 0, 0, 0.5f, 0.5f); }},
      {"overlay removed", [&] { compositor_.SetBitmap(nullptr, 0, nullptr, 0, 0, 0, 0); }},
      {"resized bitmap", [&] { bitmap->FrameSizeChange(3, 3, 1); }},
      {"removed", [&] { compositor_.DeleteChannel(2); }},
  };
  int presents = 0;
  for (const auto& c : cases) {
    c.make();
    EXPECT_EQ(0, compositor_.DrawChannels()) << c.change;
    EXPECT_EQ(++presents, target_.presents()) << c.change;
    // Nothing changed since: an idle scene presents nothing.
    EXPECT_EQ(-1, compositor_.DrawChannels()) << c.change;
    EXPECT_EQ(presents, target_.presents()) << c.change;
  }
}

// Only the damaged part of the window is composed again; the picture must be the one a full
// composition of the final scene gives, translucent layers included, whether it is handed over or
// drawn in the window's own buffer.
TEST(CompositorDamageTest, PartialPassesGiveTheSamePictureAsAFullOne) {
  for (const bool in_window : {false, true}) {
    SCOPED_TRACE(in_window ? "drawn in the window's buffer" : "presented");
    RenderBitmap glass(4, 4);
    std::fill(glass.pixels.begin(), glass.pixels.end(), 0x800000FFu);
    RenderBitmap panel = Solid(2, 2, kGreen);
    auto build = [&](VideoRenderCompositor& c) {
      c.CreateChannel(1, 80, 0, 0, 0.5f, 0.5f);
      c.CreateChannel(2, 60, 0.5f, 0.5f, 1, 1)->SetBitmap(&panel, nullptr);
      c.CreateChannel(3, 10, 0.25f, 0.25f, 0.75f, 0.75f)->SetBitmap(&glass, nullptr);
    };
    FakeTarget stepped_target(16, 16), whole_target(16, 16);
    stepped_target.set_keeps_buffer(in_window);
    VideoRenderCompositor stepped(&stepped_target, false, false),
        whole(&whole_target, false, false);
    ASSERT_EQ(0, stepped.Init());
    ASSERT_EQ(0, whole.Init());
    build(stepped);
    ASSERT_EQ(0, stepped.DrawChannels());
    for (uint8_t y : {60, 120, 200}) {
      auto f = GreyFrame(4, 4, y);
      ASSERT_EQ(0, stepped.FindChannel(1)->RenderFrame(1, f));
      ASSERT_EQ(0, stepped.DrawChannels());
    }
    ASSERT_EQ(0, stepped.ConfigureChannel(2, 2, 60, 0.f, 0.5f, 0.5f, 1.f));
    ASSERT_EQ(0, stepped.DrawChannels());

    build(whole);
    ASSERT_EQ(0, whole.ConfigureChannel(2, 2, 60, 0.f, 0.5f, 0.5f, 1.f));
    auto last = GreyFrame(4, 4, 200);
    ASSERT_EQ(0, whole.FindChannel(1)->RenderFrame(1, last));
    ASSERT_EQ(0, whole.DrawChannels());
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        ASSERT_EQ(whole_target.Pixel(x, y), stepped_target.Pixel(x, y)) << x << "," << y;
      }
    }
    // The panel's old place is background again.
    EXPECT_EQ(kBlack, stepped_target.Pixel(15, 15));
  }
}

// A window buffer that does not hold the last picture (new, let go, or the window stopped or
// started keeping one) is drawn over whole, and the window is told so; a kept one takes only
// what changed.
TEST(CompositorDamageTest, ABufferWithoutTheLastPictureIsDrawnWhole) {
  FakeTarget target(8, 8);
  target.set_keeps_buffer(true);
  VideoRenderCompositor compositor(&target, false, false);
  ASSERT_EQ(0, compositor.Init());
  RenderBitmap back = Solid(2, 2, kRed);
  compositor.CreateChannel(1, 90, 0, 0, 1, 1)->SetBitmap(&back, nullptr);
  compositor.CreateChannel(2, 10, 0, 0, 0.5f, 0.5f);
  auto frame = GreyFrame(4, 4, 120);
  const struct {
    const char* change;
    std::function<void()> make;
    bool whole;
  } cases[] = {
      {"first picture", [] {}, true},
      {"a frame in the kept buffer", [] {}, false},
      {"the buffer was lost", [&] { target.lose_buffer(); }, true},
      {"the window stops keeping a buffer", [&] { target.set_keeps_buffer(false); }, true},
      {"a frame presented", [] {}, false},
      {"the window keeps a buffer again", [&] { target.set_keeps_buffer(true); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    c.make();
    ASSERT_EQ(0, compositor.FindChannel(2)->RenderFrame(2, frame));
    ASSERT_EQ(0, compositor.DrawChannels());
    const auto damage = target.damages().back();
    EXPECT_EQ(c.whole, !damage.has_value());
    if (damage) {
      EXPECT_EQ(*damage, (std::vector<Vxwebrtc::DamageRect>{{0, 0, 4, 4}}));
    }
    EXPECT_EQ(kRed, target.Pixel(7, 7));
    EXPECT_NE(kRed, target.Pixel(0, 0));
    EXPECT_NE(FakeTarget::kPoison, target.Pixel(0, 0));
  }
}

// Composing skips whatever an opaque picture covers over the whole damaged area (a video that fills
// the window); the picture must stay what drawing every layer gives: translucent layers in front
// still blend over the video, and a picture that is not opaque yet (a new size, still empty)
// hides nothing.
TEST(CompositorDamageTest, AnOpaqueVideoHidesWhatIsBehindItAndTranslucentLayersStillBlend) {
  FakeTarget target(8, 8), alone_target(8, 8);
  VideoRenderCompositor compositor(&target, false, false), alone(&alone_target, false, false);
  ASSERT_EQ(0, compositor.Init());
  ASSERT_EQ(0, alone.Init());
  RenderBitmap back = Solid(2, 2, kRed);
  compositor.CreateChannel(1, 90, 0, 0, 1, 1)->SetBitmap(&back, nullptr);
  compositor.CreateChannel(2, 80, 0, 0, 0.5f, 1);
  RenderBitmap glass = Solid(2, 2, 0x80000080u);
  compositor.CreateChannel(3, 10, 0, 0, 1, 0.5f)->SetBitmap(&glass, nullptr);
  alone.CreateChannel(2, 80, 0, 0, 0.5f, 1);
  auto frame = GreyFrame(4, 8, 120);
  ASSERT_EQ(0, alone.FindChannel(2)->RenderFrame(2, frame));
  ASSERT_EQ(0, alone.DrawChannels());
  const uint32_t grey = alone_target.Pixel(0, 0);
  const uint32_t glass_premultiplied = 0x80000040u;  // blue 128 x 128 / 255, rounded

  ASSERT_EQ(0, compositor.DrawChannels());
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "a frame" : "the next frame");
    ASSERT_EQ(0, compositor.FindChannel(2)->RenderFrame(2, frame));
    ASSERT_EQ(0, compositor.DrawChannels());
    EXPECT_EQ(Vxwebrtc::BlendPixelReference(glass_premultiplied, grey), target.Pixel(1, 1));
    EXPECT_EQ(grey, target.Pixel(3, 7));
    EXPECT_EQ(Vxwebrtc::BlendPixelReference(glass_premultiplied, kRed), target.Pixel(5, 1));
    EXPECT_EQ(kRed, target.Pixel(5, 7));
  }
  // A new size: the video's picture is empty until its next frame, and the layer behind shows.
  ASSERT_EQ(0, compositor.FindChannel(2)->FrameSizeChange(2, 4, 1));
  ASSERT_EQ(0, compositor.DrawChannels());
  EXPECT_EQ(Vxwebrtc::BlendPixelReference(glass_premultiplied, kRed), target.Pixel(1, 1));
  EXPECT_EQ(kRed, target.Pixel(3, 7));
}

// A layer's fully transparent pixels leave what is behind them and its others blend, wherever
// they lie in their row (at either end, around a transparent hole, across the edge of the area a
// frame damaged), in the first picture and in the passes that only a video's frames cause.
TEST(CompositorDamageTest, ALayersTransparentPixelsAreLeftAndTheRestBlendAnywhereInTheRow) {
  constexpr uint32_t kClear = 0x00FFFFFFu;  // transparent, whatever colour it carries
  constexpr uint32_t kTint = 0x80000000u;   // translucent black: the same premultiplied
  const std::vector<std::string> rows = {
      "........",  // nothing to draw
      "G.......",  // the first pixel only
      ".......t",  // the last only
      "..t..G..",  // a transparent hole inside the row's drawn span
      "tttttttt",  // all of it
      "...ttt..",  // across the video's right edge at x = 4
      "...tGt..",
      "........",
  };
  RenderBitmap layer(8, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const char c = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
      layer.pixels[static_cast<size_t>(y * 8 + x)] = c == 'G' ? kGreen : c == 't' ? kTint : kClear;
    }
  }
  FakeTarget target(8, 8), alone_target(8, 8);
  VideoRenderCompositor compositor(&target, false, false), alone(&alone_target, false, false);
  ASSERT_EQ(0, compositor.Init());
  ASSERT_EQ(0, alone.Init());
  RenderBitmap back = Solid(2, 2, kRed);
  compositor.CreateChannel(3, 90, 0, 0, 1, 1)->SetBitmap(&back, nullptr);
  compositor.CreateChannel(1, 80, 0, 0, 0.5f, 1);
  compositor.CreateChannel(2, 10, 0, 0, 1, 1)->SetBitmap(&layer, nullptr);
  alone.CreateChannel(1, 80, 0, 0, 0.5f, 1);
  ASSERT_EQ(0, compositor.DrawChannels());
  for (uint8_t luma : {60, 200}) {
    SCOPED_TRACE("a frame of luma " + std::to_string(luma));
    auto frame = GreyFrame(4, 8, luma);
    ASSERT_EQ(0, alone.FindChannel(1)->RenderFrame(1, frame));
    ASSERT_EQ(0, alone.DrawChannels());
    ASSERT_EQ(0, compositor.FindChannel(1)->RenderFrame(1, frame));
    ASSERT_EQ(0, compositor.DrawChannels());
    const uint32_t grey = alone_target.Pixel(0, 0);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const uint32_t behind = x < 4 ? grey : kRed;
        const uint32_t src = layer.pixels[static_cast<size_t>(y * 8 + x)];
        const uint32_t expected =
            src == kClear ? behind : Vxwebrtc::BlendPixelReference(src, behind);
        ASSERT_EQ(expected, target.Pixel(x, y)) << x << "," << y;
      }
    }
  }
}

// What an opaque picture in front hides of the layers behind it is left undrawn, and the picture is
// still the one drawing every layer in turn gives: translucent layers behind and in front of a
// small video, its part of a large one, at the first picture and when only the large one changes.
TEST(CompositorDamageTest, LayersHiddenBehindAnOpaqueVideoGiveTheSamePicture) {
  constexpr uint32_t kTint = 0x80000000u;  // translucent black: the same premultiplied
  FakeTarget target(8, 8), grey_target(8, 8);
  VideoRenderCompositor compositor(&target, false, false), greys(&grey_target, false, false);
  ASSERT_EQ(0, compositor.Init());
  ASSERT_EQ(0, greys.Init());
  RenderBitmap back = Solid(2, 2, kRed);
  RenderBitmap tint = Solid(2, 2, kTint);
  compositor.CreateChannel(1, 90, 0, 0, 1, 1)->SetBitmap(&back, nullptr);
  compositor.CreateChannel(2, 80, 0, 0, 0.5f, 1);                               // large video
  compositor.CreateChannel(3, 70, 0.25f, 0.25f, 0.75f, 0.75f)->SetBitmap(&tint, nullptr);
  compositor.CreateChannel(4, 50, 0.375f, 0.375f, 0.875f, 0.875f);              // small video
  compositor.CreateChannel(5, 10, 0, 0.625f, 1, 0.75f)->SetBitmap(&tint, nullptr);
  greys.CreateChannel(1, 10, 0, 0, 1, 1);
  const auto grey_of = [&](uint8_t luma) {
    auto f = GreyFrame(8, 8, luma);
    EXPECT_EQ(0, greys.FindChannel(1)->RenderFrame(1, f));
    EXPECT_EQ(0, greys.DrawChannels());
    return grey_target.Pixel(0, 0);
  };
  const uint32_t small_grey = grey_of(200);
  auto small = GreyFrame(4, 4, 200);
  ASSERT_EQ(0, compositor.FindChannel(4)->RenderFrame(4, small));
  const auto inside = [](int x, int y, int x0, int y0, int x1, int y1) {
    return x >= x0 && x < x1 && y >= y0 && y < y1;
  };
  for (uint8_t luma : {60, 120}) {
    SCOPED_TRACE("the large video at luma " + std::to_string(luma));
    const uint32_t large_grey = grey_of(luma);
    auto large = GreyFrame(4, 8, luma);
    ASSERT_EQ(0, compositor.FindChannel(2)->RenderFrame(2, large));
    ASSERT_EQ(0, compositor.DrawChannels());
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        uint32_t expected = kRed;
        if (inside(x, y, 0, 0, 4, 8)) expected = large_grey;
        if (inside(x, y, 2, 2, 6, 6)) expected = Vxwebrtc::BlendPixelReference(kTint, expected);
        if (inside(x, y, 3, 3, 7, 7)) expected = small_grey;
        if (inside(x, y, 0, 5, 8, 6)) expected = Vxwebrtc::BlendPixelReference(kTint, expected);
        ASSERT_EQ(expected, target.Pixel(x, y)) << x << "," << y;
      }
    }
  }
}

// Each present names what changed: the first picture and a new window size are whole, a frame
// only its stream's rectangle, frames of two streams in one pass two rectangles (not the box
// around both, which here would be the whole window).
TEST(CompositorDamageTest, PresentsNameTheRectanglesThatChanged) {
  using Vxwebrtc::DamageRect;
  using Rects = std::vector<DamageRect>;
  FakeTarget target(8, 8);
  VideoRenderCompositor compositor(&target, false, false);
  ASSERT_EQ(0, compositor.Init());
  compositor.CreateChannel(1, 10, 0, 0, 0.5f, 0.5f);
  compositor.CreateChannel(2, 10, 0.5f, 0.5f, 1, 1);
  auto frame = GreyFrame(4, 4, 120);
  const struct {
    const char* change;
    std::function<void()> make;
    std::optional<Rects> damage;  // nullopt: the whole picture
  } cases[] = {
      {"first picture", [&] { compositor.FindChannel(1)->RenderFrame(1, frame); },
       std::nullopt},
      {"one stream's frame", [&] { compositor.FindChannel(1)->RenderFrame(1, frame); },
       Rects{{0, 0, 4, 4}}},
      {"two streams' frames in one pass",
       [&] {
         compositor.FindChannel(1)->RenderFrame(1, frame);
         compositor.FindChannel(2)->RenderFrame(2, frame);
       },
       Rects{{0, 0, 4, 4}, {4, 4, 4, 4}}},
      {"moved: its old and new places",
       [&] { compositor.ConfigureChannel(2, 2, 10, 0.5f, 0, 1, 0.5f); },
       Rects{{4, 0, 4, 8}}},  // the two places touch and merge
      {"whole window asked", [&] { compositor.MarkChanged(); }, std::nullopt},
  };
  size_t presents = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    c.make();
    ASSERT_EQ(0, compositor.DrawChannels());
    const auto damages = target.damages();
    ASSERT_EQ(++presents, damages.size());
    EXPECT_EQ(damages.back(), c.damage);
  }
}

// With each damaged rectangle the window learns whether the compositor drew any pixel of the
// window's colour key in it, looking at the finished pixels band by band: a key
// pixel in any band of a tall area counts, one hidden behind an opaque picture does not.
TEST(CompositorDamageTest, PresentsSayWhetherTheyDrewThePixelsOfTheWindowsColourKey) {
  using Vxwebrtc::DamageRect;
  using Rects = std::vector<DamageRect>;
  constexpr uint32_t kKeyRgb = 0xFF00FF;
  constexpr int kHeight = 3 * VideoRenderCompositor::kBandRows + 5;
  for (const bool in_window : {false, true}) {
    SCOPED_TRACE(in_window ? "drawn in the window's buffer" : "handed over");
    FakeTarget target(8, kHeight);
    target.set_keeps_buffer(in_window);
    VideoRenderCompositor compositor(&target, false, false);
    ASSERT_EQ(0, compositor.Init());
    VideoRenderSink* back = compositor.CreateChannel(1, 20, 0, 0, 1, 1);
    RenderBitmap plain = Solid(8, kHeight, kGreen);
    ASSERT_EQ(0, back->SetBitmap(&plain, nullptr));
    // In front: an opaque picture over the top left quarter of the window.
    VideoRenderSink* front = compositor.CreateChannel(2, 10, 0, 0, 0.5f, 0.5f);
    RenderBitmap front_plain = Solid(4, kHeight / 2, kBlue);
    ASSERT_EQ(0, front->SetBitmap(&front_plain, nullptr));
    const auto keyed_at = [&](int x, int y) {
      RenderBitmap b = plain;
      b.pixels[static_cast<size_t>(y) * 8 + x] = 0xFF000000u | kKeyRgb;
      return b;
    };
    const auto draw = [&](RenderBitmap b) {
      back->UpdateBitmap(&b, nullptr);
    };
    const Rects whole_unkeyed{{0, 0, 8, kHeight, true}}, whole_keyed{{0, 0, 8, kHeight, false}};
    const struct {
      const char* change;
      std::optional<uint32_t> key;
      std::function<void()> make;
      std::optional<Rects> damage;  // nullopt: the whole picture
    } cases[] = {
        {"first picture", kKeyRgb, [] {}, std::nullopt},
        {"no key pixel", kKeyRgb, [&] { draw(plain); }, whole_unkeyed},
        {"a key pixel in the first row", kKeyRgb, [&] { draw(keyed_at(5, 0)); },
         whole_keyed},
        {"a key pixel in the last row", kKeyRgb,
         [&] { draw(keyed_at(7, kHeight - 1)); }, whole_keyed},
        {"a key pixel in a middle band", kKeyRgb,
         [&] { draw(keyed_at(6, VideoRenderCompositor::kBandRows + 1)); },
         whole_keyed},
        {"hidden behind the opaque picture", kKeyRgb, [&] { draw(keyed_at(1, 1)); },
         whole_unkeyed},
        {"a colour one off the key", kKeyRgb, [&] {
           RenderBitmap b = plain;
           b.pixels[50] = 0xFFFF00FEu;
           draw(b);
         },
         whole_unkeyed},
        {"the window has no key", std::nullopt, [&] { draw(plain); }, whole_keyed},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.change);
      target.set_color_key(c.key);
      c.make();
      ASSERT_EQ(0, compositor.DrawChannels());
      EXPECT_EQ(target.damages().back(), c.damage);
    }
  }
}

// With a colour key the picture is composed in bands of rows; it must be the picture composed in
// one go: a video whose top lies on an odd row (so that bands start on rows that share their
// chroma with the row above), scaled and not, under a translucent layer and behind an opaque one,
// each crossing band borders.
TEST(CompositorDamageTest, BandsGiveTheSamePictureAsOneGo) {
  constexpr int kWidth = 12, kHeight = 3 * VideoRenderCompositor::kBandRows + 7;
  webrtc::I420VideoFrame frame = GreyFrame(kWidth, kHeight - 9, 0);
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < kWidth; ++x) {
      frame.buffer(webrtc::kYPlane)[y * frame.stride(webrtc::kYPlane) + x] =
          static_cast<uint8_t>(20 + 13 * x + 2 * y);
    }
  }
  for (int y = 0; y < (frame.height() + 1) / 2; ++y) {
    for (int x = 0; x < kWidth / 2; ++x) {
      frame.buffer(webrtc::kUPlane)[y * frame.stride(webrtc::kUPlane) + x] =
          static_cast<uint8_t>(30 + 7 * y + 20 * x);
      frame.buffer(webrtc::kVPlane)[y * frame.stride(webrtc::kVPlane) + x] =
          static_cast<uint8_t>(220 - 4 * y);
    }
  }
  RenderBitmap glass = Solid(kWidth, 40, 0x80300060u);
  RenderBitmap front = Solid(4, 50, kBlue);
  const float top = 9.f / kHeight;
  std::vector<uint32_t> pictures[2];
  for (const bool keyed : {false, true}) {
    const auto take = [&](FakeTarget& target) {
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) pictures[keyed].push_back(target.Pixel(x, y));
      }
    };
    FakeTarget target(kWidth, kHeight);
    if (keyed) target.set_color_key(0xFF00FF);
    VideoRenderCompositor compositor(&target, false, false);
    ASSERT_EQ(0, compositor.Init());
    VideoRenderSink* video = compositor.CreateChannel(1, 80, 0, top, 1, 1);
    compositor.CreateChannel(2, 50, 0, 20.f / kHeight, 1, 60.f / kHeight)
        ->SetBitmap(&glass, nullptr);
    compositor.CreateChannel(3, 10, 0.5f, 25.f / kHeight, 0.8333f, 75.f / kHeight)
        ->SetBitmap(&front, nullptr);
    ASSERT_EQ(0, video->RenderFrame(1, frame));  // at its drawn size: converted as it is drawn
    ASSERT_EQ(0, compositor.DrawChannels());
    take(target);
    // Moved to a rectangle of another size: scaled.
    ASSERT_EQ(0, compositor.ConfigureChannel(1, 1, 80, 0, top, 0.75f, 0.9f));
    ASSERT_EQ(0, compositor.DrawChannels());
    take(target);
  }
  EXPECT_EQ(pictures[true], pictures[false]);
}

TEST(CompositorScalingTest, PicturesAreSampledLinearlyBothWays) {
  auto channel_of = [](uint8_t r) { return static_cast<int>(r); };
  // Magnified: black | white drawn 8 pixels wide shows greys in between, not a hard edge.
  {
    FakeTarget target(8, 1);
    VideoRenderCompositor compositor(&target, false, false);
    ASSERT_EQ(0, compositor.Init());
    RenderBitmap edge(2, 1);
    edge.pixels = {0xFF000000u, 0xFFFFFFFFu};
    ASSERT_EQ(0, compositor.CreateChannel(1, 50, 0, 0, 1, 1)->SetBitmap(&edge, nullptr));
    ASSERT_EQ(0, compositor.DrawChannels());
    const int mid = channel_of(target.Pixel(4, 0) & 0xFF);
    EXPECT_GT(mid, 0x20);
    EXPECT_LT(mid, 0xE0);
    EXPECT_LT(target.Pixel(3, 0) & 0xFF, target.Pixel(4, 0) & 0xFF);
  }
  // Minified: alternating black and white columns drawn at half width average to grey.
  {
    FakeTarget target(4, 1);
    VideoRenderCompositor compositor(&target, false, false);
    ASSERT_EQ(0, compositor.Init());
    RenderBitmap stripes(8, 1);
    for (int x = 0; x < 8; ++x) stripes.pixels[x] = x % 2 ? 0xFFFFFFFFu : 0xFF000000u;
    ASSERT_EQ(0, compositor.CreateChannel(1, 50, 0, 0, 1, 1)->SetBitmap(&stripes, nullptr));
    ASSERT_EQ(0, compositor.DrawChannels());
    for (int x = 0; x < 4; ++x) {
      const int grey = channel_of(target.Pixel(x, 0) & 0xFF);
      EXPECT_GT(grey, 0x40) << x;
      EXPECT_LT(grey, 0xC0) << x;
    }
  }
  // A video frame: scaled in YUV at its drawn size, with the same smooth edge.
  {
    FakeTarget target(16, 4);
    VideoRenderCompositor compositor(&target, false, false);
    ASSERT_EQ(0, compositor.Init());
    auto frame = GreyFrame(4, 4, 16);
    for (int y = 0; y < 4; ++y) {
      for (int x = 2; x < 4; ++x) frame.buffer(webrtc::kYPlane)[y * frame.stride(webrtc::kYPlane) + x] = 235;
    }
    VideoRenderSink* video = compositor.CreateChannel(1, 80, 0, 0, 1, 1);
    ASSERT_EQ(0, video->RenderFrame(1, frame));
    EXPECT_EQ(16, compositor.FindChannel(1)->texture()->width);
    ASSERT_EQ(0, compositor.DrawChannels());
    EXPECT_EQ(kBlack, target.Pixel(0, 1));
    EXPECT_EQ(0xFFFFFFFFu, target.Pixel(15, 1));
    const int mid = channel_of(target.Pixel(8, 1) & 0xFF);
    EXPECT_GT(mid, 0x20);
    EXPECT_LT(mid, 0xE0);
  }
}

TEST_F(CompositorTest, DeviceResetEmptiesPictures) {
  Bitmap(1, 50, kRed);
  target_.set_size(8, 8);
  ASSERT_EQ(0, compositor_.ResetDevice());
  const CompositorChannel* channel = compositor_.FindChannel(1);
  ASSERT_TRUE(channel->texture());
  EXPECT_EQ(0u, channel->texture()->pixels[0]);
  ASSERT_EQ(0, compositor_.DrawChannels());
  EXPECT_EQ(8, target_.last_width());
  EXPECT_EQ(kBlack, target_.Pixel(0, 0));

  // Without a readable window there is no device: frames and bitmaps are refused.
  target_.set_sized(false);
  EXPECT_EQ(-1, compositor_.ResetDevice());
  auto frame = GreyFrame(2, 2, 100);
  EXPECT_EQ(-1, compositor_.FindChannel(1)->RenderFrame(1, frame));
  EXPECT_EQ(-1, compositor_.DrawChannels());
}

TEST(CompositorPacingTest, TimerPeriodFromTheRefreshRate) {
  const struct {
    int hz;
    int period;
  } cases[] = {{60, 16}, {75, 13}, {1, 1000}, {0, 16}};
  for (const auto& c : cases) {
    FakeTarget target(4, 4, c.hz);
    VideoRenderCompositor compositor(&target, false, false);
    compositor.Init();
    EXPECT_EQ(c.period, compositor.timer_period_ms()) << c.hz;
  }
}

TEST(CompositorPacingTest, ChangesArePresentedAtMostOncePerRefresh) {
  FakeTarget target(4, 4, /*refresh=*/20);
  VideoRenderCompositor compositor(&target, false, false);
  ASSERT_EQ(0, compositor.Init());
  VideoRenderSink* sink = compositor.CreateChannel(1, 1, 0, 0, 1, 1);
  RenderBitmap red = Solid(1, 1, kRed), green = Solid(1, 1, kGreen);
  ASSERT_EQ(0, sink->SetBitmap(&red, nullptr));
  // Read before the first present: the compositor stamps that present later than this, so the
  // second present is at least a refresh after it however long this thread is kept waiting
  // between the two (read after, a loaded machine's pause took up part of the refresh).
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(compositor.ScreenUpdateProcess());
  EXPECT_EQ(1, target.presents());
  // A change right away waits for the display's next refresh (50 ms at 20 Hz).
  ASSERT_EQ(0, sink->UpdateBitmap(&green, nullptr));
  ASSERT_TRUE(compositor.ScreenUpdateProcess());
  EXPECT_EQ(2, target.presents());
  EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(45));
  EXPECT_EQ(kGreen, target.Pixel(0, 0));
  // Nothing changed since: a pass presents nothing.
  ASSERT_TRUE(compositor.ScreenUpdateProcess());
  EXPECT_EQ(2, target.presents());
}

TEST(CompositorPacingTest, FullScreenUsesTheScreenAndRestoresTheWindow) {
  FakeTarget target(4, 4);
  {
    VideoRenderCompositor compositor(&target, true, false);
    ASSERT_EQ(0, compositor.Init());
    EXPECT_TRUE(compositor.IsFullScreen());
    VideoRenderSink* sink = compositor.CreateChannel(1, 1, 0, 0, 1, 1);
    RenderBitmap b = Solid(1, 1, kRed);
    sink->SetBitmap(&b, nullptr);
    ASSERT_EQ(0, compositor.DrawChannels());
    EXPECT_EQ(1920, target.last_width());
  }
  EXPECT_EQ(1, target.restores_);
}

TEST(CompositorPacingTest, LostDisplayEndsFullScreenDrawingOnly) {
  for (bool full_screen : {false, true}) {
    FakeTarget target(4, 4);
    VideoRenderCompositor compositor(&target, full_screen, false);
    ASSERT_EQ(0, compositor.Init());
    VideoRenderSink* sink = compositor.CreateChannel(1, 1, 0, 0, 1, 1);
    RenderBitmap b = Solid(1, 1, kRed);
    sink->SetBitmap(&b, nullptr);
    target.set_present_ok(false);
    EXPECT_EQ(!full_screen, compositor.ScreenUpdateProcess()) << full_screen;
  }
}

TEST(CompositorPacingTest, WindowChangeResizesTheBackBufferKeepingPictures) {
  FakeTarget target(4, 4);
  VideoRenderCompositor compositor(&target, false, false);
  ASSERT_EQ(0, compositor.Init());
  VideoRenderSink* sink = compositor.CreateChannel(1, 1, 0, 0, 1, 1);
  RenderBitmap b = Solid(1, 1, kRed);
  sink->SetBitmap(&b, nullptr);
  EXPECT_EQ(-1, compositor.ChangeWindow(&target));
  target.set_size(6, 3);
  ASSERT_TRUE(compositor.ScreenUpdateProcess());  // the reset pass
  ASSERT_TRUE(compositor.ScreenUpdateProcess());  // a drawing pass
  EXPECT_EQ(6, target.last_width());
  EXPECT_EQ(kRed, target.Pixel(5, 2));
  // A window that cannot be measured any more ends the thread.
  compositor.ChangeWindow(&target);
  target.set_sized(false);
  EXPECT_FALSE(compositor.ScreenUpdateProcess());
}

}  // namespace
