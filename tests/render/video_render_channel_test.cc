// A compositor channel's video picture: the size it is drawn at, told to whoever makes its frames;
// a frame of that size kept as it is (its buffers exchanged, not copied), one of another size
// scaled; and the taken frame copied back out.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "render/video_engine_fakes.h"
#include "src/render/video_render_compositor.h"

namespace {

using video_test::FakeTarget;
using video_test::GreyFrame;
using video_test::YAt;
using Vxwebrtc::CompositorChannel;
using Vxwebrtc::VideoRenderCompositor;
using Vxwebrtc::VideoRenderSink;

constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;

class ChannelTest : public ::testing::Test {
 protected:
  ChannelTest() : target_(8, 4), compositor_(&target_, false, /*paced=*/false) {
    EXPECT_EQ(0, compositor_.Init());
  }
  // The drawn size as a frame's maker reads it; 0 x 0 for none.
  std::pair<int, int> Drawn(VideoRenderSink* sink) {
    int w = 0, h = 0;
    if (!sink->DrawnSize(&w, &h)) return {0, 0};
    return {w, h};
  }
  const webrtc::I420VideoFrame* Picture(uint32_t id) {
    const Vxwebrtc::RenderTexture* t = compositor_.FindChannel(id)->texture();
    return t ? t->yuv : nullptr;
  }
  FakeTarget target_;
  VideoRenderCompositor compositor_;
};

// Every change of the channel's rectangle or of the window is told at once, without a frame.
TEST_F(ChannelTest, DrawnSizeFollowsTheRectangleAndTheWindow) {
  VideoRenderSink* sink = compositor_.CreateChannel(1, 80, 0.f, 0.f, 0.5f, 1.f);
  const struct {
    const char* step;
    std::function<void()> change;
    std::pair<int, int> drawn;
  } steps[] = {
      {"made over the left half", [] {}, {4, 4}},
      {"moved over the whole window",
       [&] { ASSERT_EQ(0, compositor_.ConfigureChannel(1, 1, 80, 0.f, 0.f, 1.f, 1.f)); },
       {8, 4}},
      {"window resized (restored from a small size, say)",
       [&] {
         target_.set_size(12, 6);
         compositor_.ChangeWindow(&target_);
         ASSERT_TRUE(compositor_.ScreenUpdateProcess());
       },
       {12, 6}},
      {"device made anew at another size",
       [&] {
         target_.set_size(10, 2);
         ASSERT_EQ(0, compositor_.ResetDevice());
       },
       {10, 2}},
      {"pushed off the window",
       [&] {
         ASSERT_EQ(0, compositor_.ConfigureChannel(1, 1, 80, 1.5f, 0.f, 2.f, 1.f));
         compositor_.DrawChannels();
       },
       {0, 0}},
      {"back on it", [&] { compositor_.ConfigureChannel(1, 1, 80, 0.f, 0.f, 0.5f, 0.5f); },
       {5, 1}},
      {"no device", [&] {
         target_.set_sized(false);
         compositor_.ResetDevice();
       },
       {0, 0}},
  };
  for (const auto& s : steps) {
    s.change();
    EXPECT_EQ(s.drawn, Drawn(sink)) << s.step;
  }
}

TEST_F(ChannelTest, AFrameOfTheDrawnSizeIsKeptAsItIsAndOneOfAnotherSizeIsScaled) {
  VideoRenderSink* sink = compositor_.CreateChannel(1, 80, 0.f, 0.f, 1.f, 1.f);
  ASSERT_EQ(std::make_pair(8, 4), Drawn(sink));

  auto white = GreyFrame(8, 4, 235);
  const uint8_t* white_pixels = white.buffer(webrtc::kYPlane);
  bool taken = false;
  ASSERT_EQ(0, sink->TakeFrame(1, white, &taken));
  EXPECT_TRUE(taken);
  ASSERT_TRUE(Picture(1));
  EXPECT_EQ(white_pixels, Picture(1)->buffer(webrtc::kYPlane)) << "kept, not copied";
  EXPECT_NE(white_pixels, white.buffer(webrtc::kYPlane));
  ASSERT_EQ(0, compositor_.DrawChannels());
  EXPECT_EQ(kWhite, target_.Pixel(7, 3));

  // The next frame gives back the buffers of the picture before: they go round, none is made.
  auto black = GreyFrame(8, 4, 16);
  ASSERT_EQ(0, sink->TakeFrame(1, black, &taken));
  EXPECT_TRUE(taken);
  EXPECT_EQ(white_pixels, black.buffer(webrtc::kYPlane));
  // Refused while the picture was not drawn: the frame keeps its pixels, the picture stays.
  auto early = GreyFrame(8, 4, 126);
  const uint8_t* early_pixels = early.buffer(webrtc::kYPlane);
  EXPECT_EQ(-1, sink->TakeFrame(1, early, &taken));
  EXPECT_FALSE(taken);
  EXPECT_EQ(early_pixels, early.buffer(webrtc::kYPlane));
  ASSERT_EQ(0, compositor_.DrawChannels());
  EXPECT_EQ(kBlack, target_.Pixel(0, 0));

  // Made for a layout that has changed since: scaled to the drawn size, the frame left as it was.
  auto small = GreyFrame(4, 2, 235);
  const uint8_t* small_pixels = small.buffer(webrtc::kYPlane);
  ASSERT_EQ(0, sink->TakeFrame(1, small, &taken));
  EXPECT_FALSE(taken);
  EXPECT_EQ(small_pixels, small.buffer(webrtc::kYPlane));
  EXPECT_EQ(235, YAt(small, 3, 1));
  ASSERT_EQ(8, Picture(1)->width());
  ASSERT_EQ(0, compositor_.DrawChannels());
  EXPECT_EQ(kWhite, target_.Pixel(7, 3));

  // A caller that keeps its frame (RenderFrame) gets a copy made, even at the drawn size.
  auto kept = GreyFrame(8, 4, 16);
  const uint8_t* kept_pixels = kept.buffer(webrtc::kYPlane);
  ASSERT_EQ(0, sink->RenderFrame(1, kept));
  EXPECT_EQ(kept_pixels, kept.buffer(webrtc::kYPlane));
  EXPECT_NE(kept_pixels, Picture(1)->buffer(webrtc::kYPlane));
  ASSERT_EQ(0, compositor_.DrawChannels());
  EXPECT_EQ(kBlack, target_.Pixel(7, 3));
}

TEST_F(ChannelTest, ATakenFrameIsCopiedBackOutUntilAnotherPictureReplacesIt) {
  VideoRenderSink* sink = compositor_.CreateChannel(1, 80, 0.f, 0.f, 1.f, 1.f);
  webrtc::I420VideoFrame copy;
  EXPECT_EQ(-1, sink->CopyTakenFrame(&copy)) << "nothing taken yet";

  auto frame = GreyFrame(8, 4, 77);
  bool taken = false;
  ASSERT_EQ(0, sink->TakeFrame(1, frame, &taken));
  ASSERT_TRUE(taken);
  ASSERT_EQ(0, sink->CopyTakenFrame(&copy));
  EXPECT_EQ(8, copy.width());
  EXPECT_EQ(77, YAt(copy, 7, 3));
  EXPECT_NE(Picture(1)->buffer(webrtc::kYPlane), copy.buffer(webrtc::kYPlane));

  // A new device empties the picture; the taken frame can still be had.
  ASSERT_EQ(0, compositor_.ResetDevice());
  EXPECT_FALSE(Picture(1));
  webrtc::I420VideoFrame after_reset;
  ASSERT_EQ(0, sink->CopyTakenFrame(&after_reset));
  EXPECT_EQ(77, YAt(after_reset, 0, 0));

  // A scaled picture (a start or timeout image, say) is no frame taken.
  auto image = GreyFrame(2, 2, 200);
  ASSERT_EQ(0, sink->RenderFrame(1, image));
  EXPECT_EQ(-1, sink->CopyTakenFrame(&copy));
}

}  // namespace
