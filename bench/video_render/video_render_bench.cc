// The frame path of the video render module: a frame through the queue, a decoded frame into its
// channel, and one composing pass of a session-sized window.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "src/render/render_target.h"
#include "src/render/video_render_compositor.h"
#include "src/render/video_render_frames.h"

namespace {

webrtc::I420VideoFrame Frame(int w, int h) {
  webrtc::I420VideoFrame f;
  const int cw = (w + 1) / 2;
  f.CreateEmptyFrame(w, h, w, cw, cw);
  std::fill_n(f.buffer(webrtc::kYPlane), f.allocated_size(webrtc::kYPlane), 120);
  std::fill_n(f.buffer(webrtc::kUPlane), f.allocated_size(webrtc::kUPlane), 100);
  std::fill_n(f.buffer(webrtc::kVPlane), f.allocated_size(webrtc::kVPlane), 150);
  return f;
}

class NullTarget : public Vxwebrtc::RenderTarget {
 public:
  NullTarget(int w, int h) : w_(w), h_(h) {}
  bool GetClientSize(int* w, int* h) override {
    *w = w_;
    *h = h_;
    return true;
  }
  bool GetScreenSize(int* w, int* h) override { return GetClientSize(w, h); }
  int RefreshRate() override { return 60; }
  bool Present(const uint32_t* pixels, int, int) override {
    benchmark::DoNotOptimize(pixels);
    return true;
  }

 private:
  int w_, h_;
};

void BM_QueueCycle(benchmark::State& state) {
  Vxwebrtc::VideoRenderFrames frames;
  webrtc::I420VideoFrame frame = Frame(640, 480);
  for (auto _ : state) {
    frames.AddFrame(&frame);
    auto taken = frames.TakeDueFrame();
    // The caller refills the buffers it got back; swap the taken pixels back to keep it sized.
    frame.SwapFrame(taken.get());
    frames.RecycleFrame(std::move(taken));
  }
}
BENCHMARK(BM_QueueCycle);

void BM_DeliverFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = w * 9 / 16;
  NullTarget target(1280, 720);
  Vxwebrtc::VideoRenderCompositor compositor(&target, false, false);
  compositor.Init();
  auto* channel =
      static_cast<Vxwebrtc::CompositorChannel*>(compositor.CreateChannel(1, 80, 0, 0, 1, 1));
  webrtc::I420VideoFrame frame = Frame(w, h);
  for (auto _ : state) {
    channel->RenderFrame(1, frame);
    channel->ClearUpdated();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeliverFrame)->Arg(640)->Arg(1280);

void BM_ComposeSession(benchmark::State& state) {
  NullTarget target(1280, 720);
  Vxwebrtc::VideoRenderCompositor compositor(&target, false, false);
  compositor.Init();
  auto* main_video = compositor.CreateChannel(1, 80, 0, 0, 1, 1);
  webrtc::I420VideoFrame frame = Frame(1280, 720);
  main_video->RenderFrame(1, frame);
  auto* small_video = compositor.CreateChannel(2, 50, 0.75f, 0.75f, 1.f, 1.f);
  webrtc::I420VideoFrame small = Frame(320, 180);
  small_video->RenderFrame(2, small);
  RenderBitmap panel(400, 80);
  std::fill(panel.pixels.begin(), panel.pixels.end(), 0x80202020u);
  compositor.CreateChannel(3, 60, 0.f, 0.85f, 0.4f, 1.f)->SetBitmap(&panel, nullptr);
  for (auto _ : state) {
    benchmark::DoNotOptimize(compositor.DrawChannels());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComposeSession);

}  // namespace
