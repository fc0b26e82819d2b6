// The video render module: streams and bitmaps by id on a compositor drawn by hand, the kinds of
// renderer, and frames through a stream's delivery thread into the presented picture.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "render/video_engine_fakes.h"
#include "src/render/video_render_compositor.h"
#include "src/render/video_render_impl.h"

namespace {

using video_test::FakeTarget;
using video_test::GreyFrame;
using video_test::LogCapture;
using video_test::Solid;
using Vxwebrtc::ModuleVideoRenderImpl;
using Vxwebrtc::VideoRenderCompositor;
using Vxwebrtc::VideoRenderSink;

// Fill colour of the solid bitmap handed to a stream sink, whose bitmap call must leave the
// channel empty.
constexpr uint32_t kRed = 0xFFFF0000u;

// The module on a hand-drawn compositor.
class ModuleTest : public ::testing::Test {
 protected:
  // The fake target is 4 by 4 and the renderer kind is kRenderWindows, which is what lets
  // compositor() cast the renderer to WindowsVideoRenderer.
  ModuleTest() : target_(4, 4), module_(1, Vxwebrtc::kRenderWindows, &target_, false, false) {}
  VideoRenderCompositor* compositor() {
    // This cast is correct only for the kRenderWindows kind built by the constructor; another kind
    // would make it wrong.
    return static_cast<Vxwebrtc::WindowsVideoRenderer*>(module_.renderer())->compositor();
  }
  // Declared before module_, so it is built first and destroyed last, and the pointer the module
  // holds stays valid for the module's whole life.
  FakeTarget target_;
  ModuleVideoRenderImpl module_;
};

// Trace: stream 5 is taken, so a second stream 5 and a bitmap 5 both fail; bitmap 6 is taken, so a
// second bitmap 6 and a stream 6 both fail; 0x10006 is accepted because ids are compared in all 32
// bits.
TEST_F(ModuleTest, OneLiveLayerPerId) {
  LogCapture log;
  VideoRenderSink* stream = module_.AddIncomingRenderStream(5, 80, 0, 0, 1, 1);
  ASSERT_TRUE(stream);
  EXPECT_FALSE(module_.AddIncomingRenderStream(5, 80, 0, 0, 1, 1));
  EXPECT_TRUE(log.Has("AddIncomingRenderStream: stream already exists"));
  // A bitmap may not take a live stream's channel, nor a stream a bitmap's.
  EXPECT_FALSE(module_.AddRenderBitmap(5, 40, 0, 0, 1, 1));
  ASSERT_TRUE(module_.AddRenderBitmap(6, 40, 0, 0, 1, 1));
  EXPECT_FALSE(module_.AddRenderBitmap(6, 40, 0, 0, 1, 1));
  EXPECT_FALSE(module_.AddIncomingRenderStream(6, 80, 0, 0, 1, 1));
  // Ids that share their low 16 bits are distinct layers.
  EXPECT_TRUE(module_.AddRenderBitmap(6 + 0x10000, 40, 0, 0, 1, 1));
  // Three layers exist (5, 6 and 0x10006), but only stream 5 counts, because bitmaps are not
  // streams.
  EXPECT_EQ(1u, module_.StreamCount());
  EXPECT_TRUE(module_.HasStream(5));
  EXPECT_FALSE(module_.HasStream(6));
  // The first stream still works.
  EXPECT_EQ(0, module_.StartRender(5));
  EXPECT_EQ(0, module_.DeleteIncomingRenderStream(5));
}

// Each case names an operation, an id and the expected result, so the loop can check many calls in
// order.
TEST_F(ModuleTest, StartStopAndDeleteByKind) {
  LogCapture log;
  ASSERT_TRUE(module_.AddIncomingRenderStream(5, 80, 0, 0, 1, 1));
  ASSERT_TRUE(module_.AddRenderBitmap(6, 40, 0, 0, 1, 1));
  const struct {
    const char* op;
    uint32_t id;
    int32_t result;
  } cases[] = {
      {"start", 6, -1}, {"stop", 6, -1}, {"start", 5, 0},  {"start", 5, 0},
      {"stop", 5, 0},   {"stop", 5, 0},  {"start", 9, -1},
  };
  for (const auto& c : cases) {
    const std::string op = c.op;
    const int32_t r = op == "start" ? module_.StartRender(c.id) : module_.StopRender(c.id);
    EXPECT_EQ(c.result, r) << c.op << " " << c.id;
  }
  EXPECT_EQ(-1, module_.DeleteIncomingRenderStream(6));
  EXPECT_TRUE(log.Has("DeleteIncomingRenderStream: stream doesn't exist"));
  // Snapshots the count of module log lines so the next call can be shown to fail without adding
  // one.
  const int module_errors = log.Count("ModuleVideoRenderImpl::");
  // An unknown bitmap id returns -1 but, unlike the stream delete above, logs nothing under the
  // module's name.
  EXPECT_EQ(-1, module_.DeleteRenderBitmap(77));
  EXPECT_EQ(module_errors, log.Count("ModuleVideoRenderImpl::"));
  // A stream's channel cannot be deleted as a bitmap under its running delivery thread.
  EXPECT_EQ(-1, module_.DeleteRenderBitmap(5));
  EXPECT_TRUE(module_.HasStream(5));
  // The refused delete leaves both the module's stream record and the compositor channel in place.
  EXPECT_TRUE(compositor()->FindChannel(5));
  EXPECT_EQ(0, module_.DeleteRenderBitmap(6));
  EXPECT_EQ(0, module_.DeleteIncomingRenderStream(5));
  // Deleting the stream is what removes its compositor channel.
  EXPECT_FALSE(compositor()->FindChannel(5));
}

// A stream sink accepts the bitmap-side calls with 0 but forwards nothing, so the channel width
// stays at 0 instead of taking 9 or the bitmap's 2.
TEST_F(ModuleTest, StreamSinkIgnoresBitmapOperations) {
  VideoRenderSink* stream = module_.AddIncomingRenderStream(5, 80, 0, 0, 1, 1);
  ASSERT_TRUE(stream);
  RenderBitmap b = Solid(2, 2, kRed);
  EXPECT_EQ(0, stream->FrameSizeChange(9, 9, 1));
  EXPECT_EQ(0, stream->SetBitmap(&b, nullptr));
  EXPECT_EQ(0, compositor()->FindChannel(5)->width());
}

// The same configure-then-read round trip is run on a stream and on a bitmap, so the properties
// getter answers for both kinds.
TEST_F(ModuleTest, ConfigureMovesStreamsAndBitmaps) {
  ASSERT_TRUE(module_.AddIncomingRenderStream(5, 80, 0, 0, 1, 1));
  ASSERT_TRUE(module_.AddRenderBitmap(6, 40, 0, 0, 1, 1));
  const uint32_t ids[] = {5, 6};
  for (uint32_t id : ids) {
    // The arguments after the id are z order, then left, top, right and bottom in that order, as
    // the read-back checks below confirm.
    ASSERT_EQ(0, module_.ConfigureRenderer(id, 30, 0.25f, 0.5f, 0.75f, 1.f));
    uint32_t z;
    float l, t, r, b;
    ASSERT_EQ(0, module_.GetIncomingRenderStreamProperties(id, &z, &l, &t, &r, &b));
    EXPECT_EQ(30u, z);
    EXPECT_FLOAT_EQ(0.25f, l);
    EXPECT_FLOAT_EQ(1.f, b);
  }
  // An id with no layer is refused.
  EXPECT_EQ(-1, module_.ConfigureRenderer(99, 30, 0, 0, 1, 1));
}

// For an unknown id, the getters and mirroring answer 0, while every call that would store
// something for the stream returns -1.
TEST_F(ModuleTest, StreamOperationsOnUnknownIds) {
  LogCapture log;
  // A valid 2 by 2 frame, so the calls that take a frame fail only because of the id.
  webrtc::I420VideoFrame frame = GreyFrame(2, 2, 50);
  EXPECT_EQ(0u, module_.GetIncomingFrameRate(9));
  EXPECT_EQ(0, module_.GetLastRenderedFrame(9, &frame));
  EXPECT_EQ(0, module_.MirrorRenderStream(9, true, true, false));
  EXPECT_EQ(-1, module_.SetStartImage(9, frame));
  EXPECT_EQ(-1, module_.SetTimeoutImage(9, frame, 100));
  EXPECT_EQ(-1, module_.AddExternalRenderCallback(9, nullptr));
  EXPECT_EQ(-1, module_.SetExpectedRenderDelay(9, 50));
  // The log line carries the call's arguments as well as the reason.
  EXPECT_TRUE(log.Has("SetExpectedRenderDelay(9, 50): stream doesn't exist"));
}

// With an external callback set, the delivery thread hands frames to the callback, and the
// compositor channel gets none.
TEST_F(ModuleTest, ExternalCallbackTakesTheFramesFromTheChannel) {
  VideoRenderSink* stream = module_.AddIncomingRenderStream(5, 80, 0, 0, 1, 1);
  ASSERT_TRUE(stream);
  video_test::RecordingSink external;
  ASSERT_EQ(0, module_.AddExternalRenderCallback(5, &external));
  // The render delay can be changed only before the stream starts, as the second call after
  // StartRender shows.
  ASSERT_EQ(0, module_.SetExpectedRenderDelay(5, 20));
  ASSERT_EQ(0, module_.StartRender(5));
  EXPECT_EQ(-1, module_.SetExpectedRenderDelay(5, 30)) << "only while stopped";
  auto frame = GreyFrame(4, 4, 77);
  stream->RenderFrame(5, frame);
  // Delivery runs on the stream's own thread, so the test waits for the first delivery instead of
  // checking at once.
  ASSERT_TRUE(external.WaitFor(1));
  // 77 is the luma the frame was built with, so the callback received the pushed frame itself.
  EXPECT_EQ(77, external.deliveries()[0].y0);
  // Stop joins the delivery thread; the channel never saw the frame.
  ASSERT_EQ(0, module_.StopRender(5));
  EXPECT_FALSE(compositor()->FindChannel(5)->texture());
  webrtc::I420VideoFrame last;
  // The last rendered frame is still kept even though the channel never drew it, and it has the
  // pushed frame's width of 4.
  ASSERT_EQ(0, module_.GetLastRenderedFrame(5, &last));
  EXPECT_EQ(4, last.width());
}

TEST(ModuleWithoutRendererTest, AnswersOfEachOperation) {
  LogCapture log;
  FakeTarget target(4, 4);
  // Kind 3 is a value the module builds no renderer for, so every call below runs its no-renderer
  // path.
  ModuleVideoRenderImpl module(1, static_cast<Vxwebrtc::RendererKind>(3), &target, false, false);
  // Adding a bitmap fails silently, while adding a stream fails with a logged reason.
  EXPECT_FALSE(module.AddRenderBitmap(1, 1, 0, 0, 1, 1));
  EXPECT_FALSE(log.Has("ModuleVideoRenderImpl::"));
  EXPECT_FALSE(module.AddIncomingRenderStream(1, 1, 0, 0, 1, 1));
  EXPECT_TRUE(log.Has("AddIncomingRenderStream: No renderer"));
  // Without a renderer, delete, configure, direct update and delay succeed as no-ops, while start,
  // stop, bitmap and text calls fail.
  EXPECT_EQ(0, module.DeleteRenderBitmap(1));
  EXPECT_EQ(-1, module.DeleteIncomingRenderStream(1));
  EXPECT_EQ(-1, module.StartRender(1));
  EXPECT_EQ(-1, module.StopRender(1));
  EXPECT_EQ(0, module.ConfigureRenderer(1, 1, 0, 0, 1, 1));
  EXPECT_EQ(0, module.ScreenUpdateDirect(0, 0));
  EXPECT_EQ(0, module.SetExpectedRenderDelay(1, 50));
  EXPECT_EQ(-1, module.SetBitmap(nullptr, 0, nullptr, 0, 0, 1, 1));
  EXPECT_FALSE(module.IsFullScreen());
  EXPECT_EQ(-1, module.SetText(1, "text", 4, 0xFFFFFF, 0, 0, 0, 1, 1));
  EXPECT_TRUE(log.Has("SetText: No renderer"));
  EXPECT_EQ(0, module.PreferredFrameType());
  EXPECT_EQ(-1, module.ReservedOperation1(1, 2));
  EXPECT_EQ(-1, module.ReservedOperation2(1, 2));
}

TEST(ModuleKindTest, TextAndReservedOperationsWithARenderer) {
  LogCapture log;
  FakeTarget target(4, 4);
  ModuleVideoRenderImpl module(1, Vxwebrtc::kRenderWindows, &target, false, false);
  // With a renderer, text is not drawn but still answers 0 after logging that it is unsupported;
  // the reserved operations fail with or without a renderer.
  EXPECT_EQ(0, module.SetText(1, "text", 4, 0xFFFFFF, 0, 0, 0, 1, 1));
  EXPECT_TRUE(log.Has("SetText: Not supported."));
  EXPECT_EQ(0, module.PreferredFrameType());
  EXPECT_EQ(-1, module.ReservedOperation1(0, 0));
  EXPECT_EQ(-1, module.ReservedOperation2(0, 0));
}

TEST(ModuleKindTest, DefaultKindDrawsExternalKindDiscards) {
  FakeTarget target(4, 4);
  // The default kind turns into the Windows renderer.
  ModuleVideoRenderImpl by_default(1, Vxwebrtc::kRenderDefault, &target, false, false);
  ASSERT_TRUE(by_default.renderer());
  EXPECT_EQ(Vxwebrtc::kRenderWindows, by_default.renderer()->Kind());
  // The fourth constructor argument is true here, and the module then reports full screen.
  ModuleVideoRenderImpl external(1, Vxwebrtc::kRenderExternal, &target, true, false);
  EXPECT_EQ(Vxwebrtc::kRenderExternal, external.renderer()->Kind());
  EXPECT_TRUE(external.IsFullScreen());
  VideoRenderSink* sink = external.AddIncomingRenderStream(2, 1, 0, 0, 1, 1);
  ASSERT_TRUE(sink);
  EXPECT_EQ(0, external.StartRender(2));
  auto frame = GreyFrame(2, 2, 1);
  // The external kind takes streams, starts them and accepts frames with 0.
  EXPECT_EQ(0, sink->RenderFrame(2, frame));
}

// Frames pushed into a started stream reach the screen through the delivery and screen-update
// threads; deleting the module with running streams ends every thread before the channels go.
TEST(ModuleEndToEndTest, FramesReachThePresentedPicture) {
  // The left stream covers the left half of an 8 by 8 target and the right stream covers the right
  // half, so pixel (1, 1) is drawn only from the left stream.
  FakeTarget target(8, 8);
  auto module = Vxwebrtc::CreateVideoRenderModule(1, &target, false, Vxwebrtc::kRenderWindows);
  ASSERT_TRUE(module);
  VideoRenderSink* left = module->AddIncomingRenderStream(1, 80, 0.f, 0.f, 0.5f, 1.f);
  VideoRenderSink* right = module->AddIncomingRenderStream(2, 80, 0.5f, 0.f, 1.f, 1.f);
  ASSERT_TRUE(left && right);
  ASSERT_EQ(0, module->StartRender(1));
  ASSERT_EQ(0, module->StartRender(2));
  auto white = GreyFrame(4, 4, 235);
  left->RenderFrame(1, white);
  // The frame passes through two threads before it reaches the target, so the test waits for the
  // pixel.
  EXPECT_TRUE(target.WaitForPixel(1, 1, [](uint32_t p) { return p == 0xFFFFFFFFu; }));
  auto dark = GreyFrame(4, 4, 16);
  right->RenderFrame(2, dark);
  // Keeps pushing while the module goes.
  for (int i = 0; i < 20; ++i) {
    auto f = GreyFrame(4, 4, static_cast<uint8_t>(100 + i));
    left->RenderFrame(1, f);
  }
  // The target is declared before the module, so it is still alive while the module shuts down its
  // threads here.
  module.reset();
}

}  // namespace
