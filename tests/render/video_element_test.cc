// Video layer and video stream elements: a track's frames reach the element's stream layer while
// it is shown, sizes become relayout requests, and the delivered rate is measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "render/video_engine_fakes.h"
#include "rtc/base/refcount.h"
#include "rtc/base/timeutils.h"
#include "src/conductor/mainframe_interfaces.h"
#include "src/render/render_window.h"
#include "src/render/video_render_impl.h"
#include "src/render/video_layer_element.h"
#include "src/session/video_stream_element.h"
#include "src/conductor/uimessages.h"

namespace {

using video_test::FakeTrack;
using video_test::LogCapture;

// A stream sink that counts frames, and a module made of them. With `keep`, the sink keeps each
// frame's pixels the way a stream's queue does: by exchanging buffers, so that the caller is left
// holding those of the frame kept before.
class CountingSink : public Vxwebrtc::VideoRenderSink {
 public:
  int32_t RenderFrame(uint32_t, webrtc::I420VideoFrame& frame) override {
    ++frames;
    last_width = frame.width();
    if (keep) kept.SwapFrame(&frame);
    return 0;
  }
  bool DrawnSize(int* width, int* height) override {
    *width = drawn_width;
    *height = drawn_height;
    return drawn_width > 0;
  }
  std::atomic<int> frames{0};
  std::atomic<int> last_width{0};
  bool keep = false;
  webrtc::I420VideoFrame kept;
  // The size the stream says its frames are drawn at; none while 0.
  std::atomic<int> drawn_width{0};
  std::atomic<int> drawn_height{0};
};

class CountingModule : public Vxwebrtc::VideoRenderModule {
 public:
  struct Stream {
    std::unique_ptr<CountingSink> sink = std::make_unique<CountingSink>();
    bool started = false;
    float l = 0, t = 0, r = 0, b = 0;
  };
  Vxwebrtc::VideoRenderSink* AddIncomingRenderStream(uint32_t id, uint32_t, float l, float t,
                                                     float r, float b) override {
    if (streams.count(id)) return nullptr;
    Stream& s = streams[id];
    s.l = l;
    s.t = t;
    s.r = r;
    s.b = b;
    return s.sink.get();
  }
  Vxwebrtc::VideoRenderSink* AddRenderBitmap(uint32_t, uint32_t, float, float, float,
                                             float) override {
    return nullptr;
  }
  int32_t DeleteRenderBitmap(uint32_t) override { return -1; }
  int32_t DeleteIncomingRenderStream(uint32_t id) override {
    // Frames already counted stay visible to the test.
    auto it = streams.find(id);
    if (it == streams.end()) return -1;
    frames_of_deleted += it->second.sink->frames;
    streams.erase(it);
    return 0;
  }
  int32_t StartRender(uint32_t id) override { return Set(id, true); }
  int32_t StopRender(uint32_t id) override { return Set(id, false); }
  int32_t ConfigureRenderer(uint32_t, uint32_t, float, float, float, float) override { return 0; }

  int Frames(uint32_t id) { return streams.count(id) ? streams[id].sink->frames.load() : 0; }

  std::map<uint32_t, Stream> streams;
  int frames_of_deleted = 0;
  std::vector<std::string> calls;

 private:
  int32_t Set(uint32_t id, bool started) {
    calls.push_back((started ? "start " : "stop ") + std::to_string(id));
    auto it = streams.find(id);
    if (it == streams.end()) return -1;
    it->second.started = started;
    return 0;
  }
};

class VideoTestWindow : public RenderWindow {
 public:
  VideoTestWindow() { Init(); }
  CountingModule* module = nullptr;

 protected:
  std::unique_ptr<Vxwebrtc::VideoRenderModule> CreateRenderModule() override {
    auto m = std::make_unique<CountingModule>();
    module = m.get();
    return m;
  }
};

class FakeLink : public MainFrameLink {
 public:
  bool IsAlive() override { return true; }
  void SetObserver(MainFrameObserver*) override {}
  void PostUiMessage(int id, intptr_t) override {
    if (id == UI_MESSAGE_RELAYOUT) ++relayouts;
  }
  void SendUiMessage(int, intptr_t) override {}
  std::atomic<int> relayouts{0};
};

class VideoElementTest : public ::testing::Test {
 protected:
  VideoElementTest() : track_(new rtc::RefCountedObject<FakeTrack>()) {
    window_.StartRenderEngine();
    root_.Create(nullptr, 0, 0, 640, 360, false);
  }
  ~VideoElementTest() override { root_.Destroy(); }

  // An element for the track, placed over the left half, top half of the scene.
  VideoStreamElement* MakeShown(FakeTrack* track) {
    auto* e = new VideoStreamElement(1001, &link_, track);
    e->CreateVideoLayer(&root_, 0, 0, 320, 180, false, kZOrderMainVideo);
    return e;
  }

  VideoTestWindow window_;
  RenderElement root_{1000};
  FakeLink link_;
  rtc::scoped_refptr<rtc::RefCountedObject<FakeTrack>> track_;
};

TEST_F(VideoElementTest, ShownElementPassesFramesToItsStream) {
  VideoStreamElement* e = MakeShown(track_.get());
  ASSERT_TRUE(e->layer());
  const uint32_t id = static_cast<uint32_t>(e->layer()->id());
  ASSERT_EQ(1u, window_.module->streams.count(id));
  const auto& s = window_.module->streams[id];
  EXPECT_TRUE(s.started);
  EXPECT_FLOAT_EQ(0.5f, s.r);
  EXPECT_FLOAT_EQ(0.5f, s.b);
  EXPECT_EQ(1u, track_->renderer_count());

  track_->Deliver(64, 48);
  EXPECT_EQ(1, window_.module->Frames(id));
  EXPECT_EQ(64, window_.module->streams[id].sink->last_width.load());
}

TEST_F(VideoElementTest, FrameWhoseCopyIsRefusedIsCountedButNotPushed) {
  rtc::ScopedFakeClock clock;
  VideoStreamElement* e = MakeShown(track_.get());
  const uint32_t id = static_cast<uint32_t>(e->layer()->id());
  track_->Deliver(64, 48);
  ASSERT_EQ(1, window_.module->Frames(id));
  // A frame without planes cannot be copied: the stream keeps showing the last good picture.
  cricket::VideoFrame broken;
  clock.AdvanceTimeMillis(100);
  e->RenderFrame(&broken);
  EXPECT_EQ(1, window_.module->Frames(id));
  EXPECT_EQ(64, window_.module->streams[id].sink->last_width.load());
  e->SetSize(64, 48);
  int w, h, fps;
  e->GetStats(&w, &h, &fps);
  EXPECT_EQ(10, fps);
}

TEST_F(VideoElementTest, HiddenElementCountsFramesWithoutPushingThem) {
  rtc::ScopedFakeClock clock;
  VideoStreamElement* e = MakeShown(track_.get());
  const uint32_t id = static_cast<uint32_t>(e->layer()->id());
  e->Hide();
  EXPECT_EQ(0u, track_->renderer_count());
  EXPECT_FALSE(e->started());
  // A frame already on its way when the element was hidden.
  cricket::VideoFrame frame;
  frame.InitToBlack(16, 16, 0);
  e->RenderFrame(&frame);
  clock.AdvanceTimeMillis(50);
  e->RenderFrame(&frame);
  EXPECT_EQ(0, window_.module->Frames(id));
  e->SetSize(16, 16);
  int w, h, fps;
  e->GetStats(&w, &h, &fps);
  EXPECT_EQ(20, fps);

  e->Show();
  EXPECT_TRUE(e->started());
  EXPECT_EQ(1u, track_->renderer_count());
  track_->Deliver(16, 16);
  EXPECT_EQ(1, window_.module->Frames(static_cast<uint32_t>(e->layer()->id())));
}

TEST_F(VideoElementTest, SizeChangesOfAnotherAspectAskForRelayout) {
  LogCapture log;
  VideoStreamElement* e = MakeShown(track_.get());
  const struct {
    int w, h;
    int relayouts_after;
  } steps[] = {
      {0, 480, 0},     // a zero side is only logged
      {640, 480, 1},   // the first size always
      {320, 240, 1},   // same aspect (133)
      {1280, 720, 2},  // 177
      {1280, 721, 2},  // still 177 in hundredths
      {1920, 1080, 2},
  };
  for (const auto& s : steps) {
    e->SetSize(s.w, s.h);
    EXPECT_EQ(s.relayouts_after, link_.relayouts.load()) << s.w << "x" << s.h;
  }
  EXPECT_TRUE(log.Has("Stream 1001 Set Frame Size Width: 0 Height: 480"));
  int w, h, fps;
  e->GetStats(&w, &h, &fps);
  EXPECT_EQ(1920, w);
  EXPECT_EQ(1080, h);
}

TEST_F(VideoElementTest, FrameRateCountsIntervalsBetweenFrames) {
  const struct {
    const char* name;
    int frames;
    int interval_ms;
    int fps;
  } cases[] = {
      {"one frame", 1, 0, 0},
      {"two frames 33 ms apart", 2, 33, 30},
      {"full ring 40 ms apart", 64, 40, 25},
      {"past a full ring", 100, 40, 25},
      {"same millisecond", 3, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::ScopedFakeClock clock;
    VideoStreamElement e(7, &link_, track_.get());
    e.SetSize(8, 8);
    cricket::VideoFrame frame;
    frame.InitToBlack(8, 8, 0);
    for (int i = 0; i < c.frames; ++i) {
      if (i) clock.AdvanceTimeMillis(c.interval_ms);
      e.RenderFrame(&frame);
    }
    int w, h, fps;
    e.GetStats(&w, &h, &fps);
    EXPECT_EQ(c.fps, fps);
  }
}

TEST_F(VideoElementTest, TrackSwitchingKeepsTheLayer) {
  VideoStreamElement* e = MakeShown(track_.get());
  const int32_t layer_id = e->layer()->id();
  e->SetTrack(track_.get());
  EXPECT_EQ(1, track_->adds);

  e->SetTrack(nullptr);
  EXPECT_EQ(0u, track_->renderer_count());
  EXPECT_TRUE(track_->HasOneRef());
  EXPECT_EQ(layer_id, e->layer()->id());
  int w, h, fps;
  e->SetSize(10, 10);
  e->GetStats(&w, &h, &fps);
  EXPECT_EQ(0, w);

  rtc::scoped_refptr<rtc::RefCountedObject<FakeTrack>> other(
      new rtc::RefCountedObject<FakeTrack>());
  e->SetTrack(other.get());
  EXPECT_FALSE(other->HasOneRef());
  other->Deliver(32, 32);
  EXPECT_EQ(1, window_.module->Frames(static_cast<uint32_t>(layer_id)));
  EXPECT_EQ(e, root_.FindById(1001));
}

TEST_F(VideoElementTest, DestroyStopsAndRemovesTheStreamAndDeleteReleasesTheTrack) {
  VideoStreamElement* e = MakeShown(track_.get());
  const uint32_t id = static_cast<uint32_t>(e->layer()->id());
  e->Destroy();
  EXPECT_EQ(nullptr, root_.FindById(1001));
  EXPECT_EQ(0u, window_.module->streams.count(id));
  EXPECT_EQ("stop " + std::to_string(id), window_.module->calls.back());
  EXPECT_FALSE(track_->HasOneRef());
  delete e;
  EXPECT_TRUE(track_->HasOneRef());
}

TEST_F(VideoElementTest, LayerElementWithoutEngineDropsFramesUntilShown) {
  window_.CloseRenderEngine();  // no root: the engine stays
  VideoTestWindow bare;         // the current window now, without an engine
  VideoLayerElement e(5);
  e.CreateVideoLayer(&root_, 0, 0, 64, 36, true, kZOrderSmallVideo);
  ASSERT_TRUE(e.layer());
  EXPECT_EQ(nullptr, e.layer()->sink());
  auto frame = video_test::GreyFrame(4, 4, 100);
  e.PushFrame(frame);  // no sink: dropped
  bare.StartRenderEngine();
  e.Show();
  ASSERT_TRUE(e.layer()->sink());
  e.PushFrame(frame);
  EXPECT_EQ(1, bare.module->Frames(static_cast<uint32_t>(e.layer()->id())));
  e.Destroy();
  window_.Init();
}

// The element copies each picture into buffers the stream gave back for an earlier one, of
// another size or content: every picture must still arrive whole, at its own size.
TEST_F(VideoElementTest, PicturesArriveWholeThroughBuffersTheStreamGaveBack) {
  VideoStreamElement* e = MakeShown(track_.get());
  CountingSink& sink = *window_.module->streams[static_cast<uint32_t>(e->layer()->id())].sink;
  sink.keep = true;
  const struct {
    int width, height;
    uint8_t luma;
  } pictures[] = {{64, 48, 50}, {64, 48, 60}, {32, 16, 90}, {65, 49, 200}, {64, 48, 30}};
  for (const auto& p : pictures) {
    track_->Deliver(p.width, p.height, p.luma);
    const webrtc::I420VideoFrame& f = sink.kept;
    ASSERT_EQ(p.width, f.width());
    ASSERT_EQ(p.height, f.height());
    const int chroma_width = (p.width + 1) / 2, chroma_rows = (p.height + 1) / 2;
    ASSERT_EQ(f.stride(webrtc::kYPlane) * p.height, f.allocated_size(webrtc::kYPlane));
    ASSERT_EQ(f.stride(webrtc::kUPlane) * chroma_rows, f.allocated_size(webrtc::kUPlane));
    for (int row = 0; row < p.height; ++row) {
      const uint8_t* y = f.buffer(webrtc::kYPlane) + row * f.stride(webrtc::kYPlane);
      ASSERT_EQ(p.width, std::count(y, y + p.width, p.luma)) << "row " << row;
    }
    for (int row = 0; row < chroma_rows; ++row) {
      for (webrtc::PlaneType plane : {webrtc::kUPlane, webrtc::kVPlane}) {
        const uint8_t* c = f.buffer(plane) + row * f.stride(plane);
        ASSERT_EQ(chroma_width, std::count(c, c + chroma_width, 128)) << "row " << row;
      }
    }
  }
  EXPECT_EQ(5, sink.frames.load());
  e->Destroy();
  delete e;
}

// A decoder's picture: its planes wider than the picture (a border in the pitch), the left half
// dark and the right half light, shown by the frame without a copy of its own.
struct DecodedPicture {
  static constexpr int kBorder = 16;
  DecodedPicture(int width, int height)
      : y_pitch(width + 2 * kBorder),
        c_pitch(y_pitch / 2),
        y(static_cast<size_t>(y_pitch) * height, 0),
        u(static_cast<size_t>(c_pitch) * ((height + 1) / 2), 128),
        v(u.size(), 128) {
    for (int row = 0; row < height; ++row) {
      for (int x = 0; x < width; ++x) y[static_cast<size_t>(row) * y_pitch + x] = x < width / 2 ? 40 : 200;
    }
    frame.InitFromExternalI420(width, height, y.data(), y_pitch, u.data(), c_pitch, v.data(),
                               c_pitch, 0);
  }
  int y_pitch, c_pitch;
  std::vector<uint8_t> y, u, v;
  cricket::VideoFrame frame;
};

// Each picture is made at the size the stream draws it, straight from the decoder's planes, and
// follows that size as the window or the layout changes it.
TEST_F(VideoElementTest, PicturesAreMadeAtTheSizeTheStreamDrawsThem) {
  VideoStreamElement* e = MakeShown(track_.get());
  CountingSink& sink = *window_.module->streams[static_cast<uint32_t>(e->layer()->id())].sink;
  sink.keep = true;
  DecodedPicture decoded(64, 48);
  const struct {
    const char* name;
    int drawn_width, drawn_height;
    int width, height;
  } steps[] = {
      {"no drawn size: the picture's own", 0, 0, 64, 48},
      {"drawn at the picture's size: copied", 64, 48, 64, 48},
      {"drawn smaller", 32, 24, 32, 24},
      {"window made larger, another aspect", 101, 31, 101, 31},
      {"minimised to a sliver", 1, 1, 1, 1},
      {"restored", 32, 24, 32, 24},
  };
  int pushed = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    sink.drawn_width = s.drawn_width;
    sink.drawn_height = s.drawn_height;
    e->RenderFrame(&decoded.frame);
    ASSERT_EQ(++pushed, sink.frames.load());
    const webrtc::I420VideoFrame& f = sink.kept;
    ASSERT_EQ(s.width, f.width());
    ASSERT_EQ(s.height, f.height());
    // The left edge dark and the right edge light: scaled, not cropped, and no border read.
    if (s.width > 1) {
      for (int row = 0; row < s.height; ++row) {
        EXPECT_EQ(40, video_test::YAt(f, 0, row));
        EXPECT_EQ(200, video_test::YAt(f, s.width - 1, row));
      }
    }
    const uint8_t* u = f.buffer(webrtc::kUPlane);
    EXPECT_EQ((s.width + 1) / 2, std::count(u, u + (s.width + 1) / 2, 128));
  }
  // The statistics are of the track's pictures, not of what is drawn.
  e->SetSize(64, 48);
  int w, h, fps;
  e->GetStats(&w, &h, &fps);
  EXPECT_EQ(64, w);
  EXPECT_EQ(48, h);
  e->Destroy();
  delete e;
}

// A window whose engine is the real module, composing on a fake window of 64 x 36 pixels.
class ComposingWindow : public RenderWindow {
 public:
  ComposingWindow() { Init(); }
  video_test::FakeTarget target{64, 36};
  Vxwebrtc::ModuleVideoRenderImpl* module = nullptr;
  Vxwebrtc::VideoRenderSink* Channel(uint32_t id) {
    auto* renderer = static_cast<Vxwebrtc::WindowsVideoRenderer*>(module->renderer());
    return renderer->compositor()->FindChannel(id);
  }

 protected:
  std::unique_ptr<Vxwebrtc::VideoRenderModule> CreateRenderModule() override {
    auto m = Vxwebrtc::CreateVideoRenderModule(1, &target, false, Vxwebrtc::kRenderWindows);
    module = m.get();
    return m;
  }
};

// From the track to the presented picture: each picture is made at the size the element's layer
// is drawn, and the channel keeps that very frame; a resized window gives the next pictures its
// new size. The stream's last rendered frame is the last picture, at its drawn size.
TEST_F(VideoElementTest, PicturesReachTheWindowMadeAtTheirDrawnSize) {
  window_.CloseRenderEngine();
  ComposingWindow composing;  // the current window now
  composing.StartRenderEngine();
  auto* e = new VideoStreamElement(1001, &link_, track_.get());
  e->CreateVideoLayer(&root_, 0, 0, 320, 180, false, kZOrderMainVideo);  // the top-left quarter
  const uint32_t id = static_cast<uint32_t>(e->layer()->id());
  video_test::FakeTarget& target = composing.target;
  const auto grey = [](uint8_t luma) {
    return [luma](uint32_t p) { return luma == 16 ? p == 0xFF000000u : p == 0xFFFFFFFFu; };
  };
  const struct {
    int window_width, window_height;
    int drawn_width, drawn_height;
  } sizes[] = {{64, 36, 32, 18}, {128, 72, 64, 36}};
  for (const auto& s : sizes) {
    if (s.window_width != 64) {
      target.set_size(s.window_width, s.window_height);
      composing.module->ChangeWindow(&target);
      ASSERT_TRUE(target.WaitForWidth(s.window_width));
    }
    for (uint8_t luma : {235, 16, 235, 16}) {
      track_->Deliver(640, 480, luma);
      ASSERT_TRUE(target.WaitForPixel(s.drawn_width - 1, s.drawn_height - 1, grey(luma)));
      webrtc::I420VideoFrame taken;
      ASSERT_EQ(0, composing.Channel(id)->CopyTakenFrame(&taken)) << "copied or scaled again";
      EXPECT_EQ(s.drawn_width, taken.width());
      EXPECT_EQ(s.drawn_height, taken.height());
    }
  }
  webrtc::I420VideoFrame last;
  ASSERT_EQ(0, composing.module->GetLastRenderedFrame(id, &last));
  EXPECT_EQ(64, last.width());
  EXPECT_EQ(16, video_test::YAt(last, 63, 35));
  e->Destroy();
  delete e;
  composing.CloseRenderEngine();
  window_.Init();
}

// Frames keep arriving on a video thread while the user-interface thread hides, shows and finally
// destroys the element: no frame may reach a stream that has left the engine.
TEST_F(VideoElementTest, FramesRaceWithHideShowAndDestroy) {
  VideoStreamElement* e = MakeShown(track_.get());
  std::atomic<bool> stop{false};
  std::thread video([&] {
    while (!stop) track_->Deliver(8, 8);
  });
  for (int i = 0; i < 200; ++i) {
    e->Hide();
    e->Show();
  }
  e->Destroy();
  delete e;
  stop = true;
  video.join();
  EXPECT_EQ(0u, track_->renderer_count());
}

}  // namespace
