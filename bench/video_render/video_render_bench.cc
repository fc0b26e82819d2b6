// The frame path of the video render module: a frame through the queue, a decoded frame into its
// channel, and what one arriving frame costs in a session-sized scene.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "rtc/base/cpufeatures.h"
#include "src/render/pixel_blend.h"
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

// Text: mostly transparent, with anti-aliased glyph edges.
RenderBitmap TextBitmap() {
  RenderBitmap text(300, 30);
  for (size_t i = 0; i < text.pixels.size(); ++i) {
    text.pixels[i] = i % 7 == 0 ? 0xFFFFFFFFu : i % 7 == 1 ? 0x80FFFFFFu : 0u;
  }
  return text;
}

// Each iteration: the next stream's frame into its channel, and the composed picture.
void FramesInTurn(benchmark::State& state, Vxwebrtc::VideoRenderCompositor& compositor,
                  Vxwebrtc::VideoRenderSink* const (&videos)[3], webrtc::I420VideoFrame (&frames)[3]) {
  compositor.DrawChannels();
  size_t next = 0;
  for (auto _ : state) {
    videos[next]->RenderFrame(static_cast<uint32_t>(next + 1), frames[next]);
    benchmark::DoNotOptimize(compositor.DrawChannels());
    next = (next + 1) % 3;
  }
  state.SetItemsProcessed(state.iterations());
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
  bool GetColorKey(uint32_t* rgb) override {
    *rgb = 0xFF00FF;
    return keyed_;
  }
  void set_keyed(bool keyed) { keyed_ = keyed; }

 private:
  int w_, h_;
  bool keyed_ = false;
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

// A frame into a channel drawn over the whole 1280 x 720 window: converted (and scaled) once.
void BM_DeliverFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = w * 9 / 16;
  NullTarget target(1280, 720);
  Vxwebrtc::VideoRenderCompositor compositor(&target, false, false);
  compositor.Init();
  auto* channel = compositor.CreateChannel(1, 80, 0, 0, 1, 1);
  webrtc::I420VideoFrame frame = Frame(w, h);
  for (auto _ : state) {
    channel->RenderFrame(1, frame);
    // The draw takes the frame, so that the next one is accepted.
    compositor.DrawChannels();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeliverFrame)->Arg(640)->Arg(1280);

// The session's scene on a 1280 x 720 window: the robot's main camera large, its second camera
// and our own camera small, the side panel, a caption and lines of text over the video. Each
// iteration is what one arriving frame costs: the frame into its channel, the composed picture.
void BM_SessionFrame(benchmark::State& state) {
  NullTarget target(1280, 720);
  Vxwebrtc::VideoRenderCompositor compositor(&target, false, false);
  compositor.Init();
  Vxwebrtc::VideoRenderSink* const videos[] = {
      compositor.CreateChannel(1, 80, 0.f, 0.f, 0.75f, 1.f),
      compositor.CreateChannel(2, 50, 0.75f, 0.f, 1.f, 0.333f),
      compositor.CreateChannel(3, 50, 0.75f, 0.333f, 1.f, 0.667f),
  };
  webrtc::I420VideoFrame frames[] = {Frame(640, 480), Frame(640, 480), Frame(640, 480)};
  RenderBitmap panel(320, 240);
  std::fill(panel.pixels.begin(), panel.pixels.end(), 0xFF303030u);
  compositor.CreateChannel(4, 60, 0.75f, 0.667f, 1.f, 1.f)->SetBitmap(&panel, nullptr);
  RenderBitmap caption(1280, 40);
  std::fill(caption.pixels.begin(), caption.pixels.end(), 0xFF202020u);
  compositor.CreateChannel(5, 100, 0.f, 0.f, 1.f, 0.0556f)->SetBitmap(&caption, nullptr);
  RenderBitmap text = TextBitmap();
  for (uint32_t id = 6; id < 10; ++id) {
    const float top = 0.1f * static_cast<float>(id - 5);
    compositor.CreateChannel(id, 10, 0.02f, top, 0.254f, top + 0.0417f)->SetBitmap(&text, nullptr);
  }
  FramesInTurn(state, compositor, videos, frames);
}
BENCHMARK(BM_SessionFrame);

// The session's scene as it is laid out today: the robot's main camera over the whole 1280 x 720
// window, its second camera and our own small over it, and translucent bars, a side panel and text
// in front. Each iteration is one frame of one stream in turn, composed and presented: a main
// camera frame composes the whole window, through every layer in front of it. "empty_layers": 1
// adds the layers the session keeps over the main camera and the second one, window-sized and
// fully transparent until something is drawn on them. "key": 1 gives the window a colour key, which
// the compositor then looks for in what it drew.
void BM_SessionFrameOverFullVideo(benchmark::State& state) {
  NullTarget target(1280, 720);
  target.set_keyed(state.range(1) != 0);
  Vxwebrtc::VideoRenderCompositor compositor(&target, false, false);
  compositor.Init();
  Vxwebrtc::VideoRenderSink* const videos[] = {
      compositor.CreateChannel(1, 80, 0.f, 0.f, 1.f, 1.f),
      compositor.CreateChannel(2, 50, 0.375f, 0.7083f, 0.625f, 1.f),
      compositor.CreateChannel(3, 50, 0.8125f, 0.f, 1.f, 0.25f),
  };
  webrtc::I420VideoFrame frames[] = {Frame(1280, 720), Frame(640, 360), Frame(640, 480)};
  // The top bar: translucent across the whole width.
  RenderBitmap bar(1280, 64);
  std::fill(bar.pixels.begin(), bar.pixels.end(), 0xB0200000u);
  compositor.CreateChannel(4, 60, 0.f, 0.f, 1.f, 0.0889f)->SetBitmap(&bar, nullptr);
  // The side panel: opaque buttons on a translucent strip.
  RenderBitmap panel(52, 600);
  for (size_t i = 0; i < panel.pixels.size(); ++i) {
    panel.pixels[i] = (i / 52) % 50 < 36 ? 0xFF404040u : 0xC0303030u;
  }
  compositor.CreateChannel(5, 60, 0.9594f, 0.f, 1.f, 0.8333f)->SetBitmap(&panel, nullptr);
  RenderBitmap text = TextBitmap();
  compositor.CreateChannel(6, 10, 0.3f, 0.01f, 0.534f, 0.0517f)->SetBitmap(&text, nullptr);
  RenderBitmap empty(1280, 695);  // transparent
  RenderBitmap empty_small(202, 152);
  if (state.range(0) != 0) {
    compositor.CreateChannel(7, 70, 0.f, 0.0347f, 1.f, 1.f)->SetBitmap(&empty, nullptr);
    compositor.CreateChannel(8, 40, 0.8125f, 0.0347f, 0.9703f, 0.2458f)
        ->SetBitmap(&empty_small, nullptr);
  }
  FramesInTurn(state, compositor, videos, frames);
}
BENCHMARK(BM_SessionFrameOverFullVideo)->ArgNames({"empty_layers", "key"})->ArgsProduct({{0, 1}, {0, 1}});

// A translucent bar 1280 pixels wide and 64 high blended over a picture: "sse2": 1 four pixels at
// a time, 0 eight with AVX2 where there is.
void BM_BlendBar(benchmark::State& state) {
  rtc::AllowAvx2ForTesting(state.range(0) == 0);
  std::vector<uint32_t> bar(1280 * 64), picture(bar.size());
  for (size_t i = 0; i < bar.size(); ++i) {
    bar[i] = 0xB0200000u | static_cast<uint32_t>(i % 32);
    picture[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
  }
  for (auto _ : state) {
    for (size_t row = 0; row < 64; ++row) {
      Vxwebrtc::BlendRow(bar.data() + row * 1280, picture.data() + row * 1280, 1280);
    }
    benchmark::DoNotOptimize(picture.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bar.size()));
  rtc::AllowAvx2ForTesting(true);
}
BENCHMARK(BM_BlendBar)->ArgName("sse2")->Arg(0)->Arg(1);

// A decoded 1280 x 720 picture (planes with the decoder's border in their pitch) copied into a
// frame for a stream's queue, which keeps the pixels and hands back the buffers of a frame it has
// finished with. "fresh": a new frame per picture, its buffers allocated and the handed-back ones
// freed each time; "reused": one frame refilled, so the buffers go round.
void BM_CopyIntoQueue(benchmark::State& state) {
  const bool reuse = state.range(0) != 0;
  const int w = 1280, h = 720, pitch = w + 64, cpitch = pitch / 2, ch = h / 2;
  std::vector<uint8_t> y(static_cast<size_t>(pitch) * h, 120);
  std::vector<uint8_t> u(static_cast<size_t>(cpitch) * ch, 100), v(u.size(), 150);
  Vxwebrtc::VideoRenderFrames queue;
  webrtc::I420VideoFrame kept;
  auto deliver = [&](webrtc::I420VideoFrame& frame) {
    if (frame.CreateFrame(static_cast<int>(y.size()), y.data(), static_cast<int>(u.size()),
                          u.data(), static_cast<int>(v.size()), v.data(), w, h, pitch, cpitch,
                          cpitch) != 0) {
      state.SkipWithError("the copy was refused");
      return;
    }
    queue.AddFrame(&frame);
    queue.RecycleFrame(queue.TakeDueFrame());
  };
  for (auto _ : state) {
    if (reuse) {
      deliver(kept);
    } else {
      webrtc::I420VideoFrame fresh;
      deliver(fresh);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyIntoQueue)->ArgName("reused")->Arg(0)->Arg(1);

// One decoded picture from the decoder's image to the composed window, as each path takes it.
// "own_size": 1 the picture drawn at its own size (the main camera over a 1280 x 720 window),
// 0 drawn at half its size (a 640 x 480 camera in a 320 x 240 view). "at_drawn_size": 0 copied at
// its own size on the decoding thread and scaled (or copied) again by the channel; 1 made at its
// drawn size on the decoding thread and kept by the channel as it is. Each iteration: the picture
// into a frame, through the stream's queue, into its channel, and the window composed.
void BM_DecodedToComposed(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  const bool at_drawn_size = state.range(1) != 0;
  const int w = full ? 1280 : 640, h = full ? 720 : 480;
  const int pitch = w + 64, cpitch = pitch / 2, ch = h / 2;
  std::vector<uint8_t> y(static_cast<size_t>(pitch) * h, 120);
  std::vector<uint8_t> u(static_cast<size_t>(cpitch) * ch, 100), v(u.size(), 150);
  NullTarget target(1280, 720);
  Vxwebrtc::VideoRenderCompositor compositor(&target, false, false);
  compositor.Init();
  Vxwebrtc::VideoRenderSink* channel =
      full ? compositor.CreateChannel(1, 80, 0.f, 0.f, 1.f, 1.f)
           : compositor.CreateChannel(1, 80, 0.f, 0.f, 0.25f, 0.3333f);
  int dw = w, dh = h;
  channel->DrawnSize(&dw, &dh);
  Vxwebrtc::VideoRenderFrames queue;
  webrtc::I420VideoFrame pushed;
  for (auto _ : state) {
    if (at_drawn_size) {
      pushed.ScaleFrom(y.data(), pitch, u.data(), cpitch, v.data(), cpitch, w, h, dw, dh);
    } else {
      pushed.CreateFrame(static_cast<int>(y.size()), y.data(), static_cast<int>(u.size()),
                         u.data(), static_cast<int>(v.size()), v.data(), w, h, pitch, cpitch,
                         cpitch);
    }
    queue.AddFrame(&pushed);
    auto frame = queue.TakeDueFrame();
    bool taken = false;
    if (at_drawn_size) {
      channel->TakeFrame(1, *frame, &taken);
    } else {
      channel->RenderFrame(1, *frame);
    }
    queue.RecycleFrame(std::move(frame));
    benchmark::DoNotOptimize(compositor.DrawChannels());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodedToComposed)
    ->ArgNames({"own_size", "at_drawn_size"})
    ->ArgsProduct({{1, 0}, {0, 1}});

}  // namespace
