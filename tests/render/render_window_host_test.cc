// The render window on its native window: creation and loop, window messages to the scene,
// resizing, full screen through an engine restart, and the order in which scene and engine go.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "render/scene_fakes.h"
#include "render/video_engine_fakes.h"
#include "src/render/render_window.h"
#include "src/session/video_stream_element.h"

namespace {

namespace msg = render_message;
using render_test::TestRenderWindow;
using video_test::LogCapture;

// A native window whose loop hands queued messages to the render window's procedure; closing it
// destroys it, as the window system does.
class FakeHost : public RenderHostWindow {
 public:
  struct Posted {
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
  };
  bool GetClientSize(int* w, int* h) override {
    *w = width;
    *h = height;
    return true;
  }
  bool GetScreenSize(int* w, int* h) override {
    *w = 1920;
    *h = 1080;
    return true;
  }
  int RefreshRate() override { return 60; }
  bool Present(const uint32_t*, int, int) override { return true; }
  bool PostMessage(uint32_t m, uintptr_t wp, intptr_t lp) override {
    posted.push_back({m, wp, lp});
    return true;
  }
  void SetFullScreenStyle(bool on) override { styles.push_back(on); }
  uintptr_t RunMessageLoop() override {
    ++loops;
    uintptr_t last = 0;
    while (!posted.empty()) {
      Posted p = posted.front();
      posted.pop_front();
      last = p.wparam;
      RenderWindow::WndProc(this, p.message, p.wparam, p.lparam);
      if (p.message == msg::kClose) {
        RenderWindow::WndProc(this, msg::kDestroy, 0, 0);
        break;
      }
    }
    return last;
  }
  bool HasCapture() override { return capture; }
  void ShowError(const char* text, const char*) override { errors.push_back(text); }

  int width = 800;
  int height = 450;
  bool capture = false;
  int loops = 0;
  std::deque<Posted> posted;
  std::vector<bool> styles;
  std::vector<std::string> errors;
};

class HostedWindow : public TestRenderWindow {
 public:
  explicit HostedWindow(bool make_host = true) : make_host_(make_host) {}
  FakeHost* host() { return static_cast<FakeHost*>(window()); }
  void OnCaptureChanged(uintptr_t w, intptr_t l) override {
    ++capture_changes;
    TestRenderWindow::OnCaptureChanged(w, l);
  }
  // Hands the window to the render window without running its loop.
  void CreateOnly() {
    SetWindow(CreateRenderWindow());
    OnCreated();
  }
  int SceneWidth() {
    int w, h;
    GetSceneSize(&w, &h);
    return w;
  }
  int capture_changes = 0;
  int modules_made = 0;
  std::vector<std::string> error_boxes;
  // Scene width seen when a size arrived while the engine was being replaced.
  std::vector<int> width_during_restart;

 protected:
  std::unique_ptr<RenderHostWindow> MakeHostWindow() override {
    if (!make_host_) return nullptr;
    return std::make_unique<FakeHost>();
  }
  void ShowWindowError(const char* text, const char* caption) override {
    error_boxes.push_back(std::string(caption) + " " + text);
  }
  std::unique_ptr<Vxwebrtc::VideoRenderModule> CreateRenderModule() override {
    if (engine_restarting() && window()) {
      OnSize(msg::kSizeRestored, msg::SizeParam(10, 10));
      width_during_restart.push_back(SceneWidth());
    }
    ++modules_made;
    return TestRenderWindow::CreateRenderModule();
  }

 private:
  bool make_host_;
};

std::unique_ptr<RenderElement> Scene(int w, int h) {
  auto root = std::make_unique<RenderElement>(1000);
  root->Create(nullptr, 0, 0, w, h, false);
  return root;
}

TEST(RenderWindowHostTest, RunTakesTheClientSizeAndLoopsUntilDestroyed) {
  HostedWindow window;
  window.SetSceneSize(0, 0);
  window.Run();  // nothing queued: the loop ends at once
  ASSERT_TRUE(window.host());
  EXPECT_EQ(800, window.SceneWidth());
  EXPECT_TRUE(window.quit());
  EXPECT_EQ(0u, window.MessageLoop());
  EXPECT_EQ(1, window.host()->loops);

  LogCapture log;
  HostedWindow headless(false);
  headless.Run();
  EXPECT_EQ(nullptr, headless.window());
  EXPECT_TRUE(log.Has("Failed to register window class!"));
  EXPECT_EQ(headless.error_boxes, std::vector<std::string>{"Error! Failed to register window class!"});
}

TEST(RenderWindowHostTest, ResizeScalesTheSceneFromTheLastRealSize) {
  HostedWindow window;
  window.CreateOnly();
  window.SetSceneSize(640, 360);
  window.PrepareScene(Scene(640, 360));
  window.StartRenderEngine();
  const struct {
    int w, h;
    int scene_width;
  } steps[] = {
      {1280, 720, 1280},  // doubled
      {0, 0, 1280},       // minimised: ignored
      {640, 0, 1280},     // a zero side: ignored
      {640, 360, 640},    // restored to the ratio of the last real size
  };
  for (const auto& s : steps) {
    RenderWindow::WndProc(window.host(), msg::kSize, 0, msg::SizeParam(s.w, s.h));
    EXPECT_EQ(s.scene_width, window.SceneWidth()) << s.w << "x" << s.h;
  }
}

TEST(RenderWindowHostTest, FullScreenRestartsTheEngineAndPostsTheNewSize) {
  HostedWindow window;
  window.CreateOnly();
  window.PrepareScene(Scene(800, 450));
  window.StartRenderEngine();
  FakeHost* host = window.host();

  window.SetFullScreen(true);
  window.SetFullScreen(true);  // no change
  EXPECT_EQ(std::vector<bool>{true}, host->styles);
  ASSERT_EQ(1u, host->posted.size());
  EXPECT_EQ(msg::kSizeMaximized, host->posted[0].wparam);
  EXPECT_EQ(msg::SizeParam(1920, 1080), host->posted[0].lparam);
  EXPECT_EQ(2, window.modules_made);
  // The size that arrived during the restart was ignored; the posted one is applied after it.
  EXPECT_EQ(std::vector<int>{800}, window.width_during_restart);
  host->RunMessageLoop();
  EXPECT_EQ(1920, window.SceneWidth());

  window.SetFullScreen(false);
  EXPECT_EQ((std::vector<bool>{true, false}), host->styles);
  ASSERT_EQ(1u, host->posted.size());
  EXPECT_EQ(msg::kSizeRestored, host->posted[0].wparam);
  EXPECT_EQ(msg::SizeParam(800, 450), host->posted[0].lparam);
  EXPECT_EQ(3, window.modules_made);
  EXPECT_FALSE(window.full_screen());
}

TEST(RenderWindowHostTest, LeavingFullScreenWithoutSavedStyleMaximises) {
  HostedWindow window;
  window.SetFullScreen(true);  // before the window exists: nothing saved
  window.CreateOnly();
  window.SetFullScreen(false);
  EXPECT_TRUE(window.host()->styles.empty());
  ASSERT_EQ(1u, window.host()->posted.size());
  EXPECT_EQ(msg::kSizeMaximized, window.host()->posted[0].wparam);
}

TEST(RenderWindowHostTest, EngineStartAndCloseRules) {
  HostedWindow window;
  window.CreateOnly();
  // No scene from CreateScene: the engine runs alone.
  window.StartRenderEngine();
  EXPECT_TRUE(window.has_engine());
  EXPECT_EQ(nullptr, window.root());
  // Starting again while it runs shows the error box and changes nothing.
  auto* module = window.module();
  window.StartRenderEngine();
  EXPECT_EQ(std::vector<std::string>{"Failed to Start RenderEngine!"}, window.host()->errors);
  EXPECT_EQ(module, window.module());
  // Closing without a scene closes the engine too, so a new session starts a fresh one.
  window.CloseRenderEngine();
  EXPECT_FALSE(window.has_engine());
  window.StartRenderEngine();
  EXPECT_TRUE(window.has_engine());
  EXPECT_EQ(1u, window.host()->errors.size());
}

TEST(RenderWindowHostTest, MouseAndCaptureMessagesReachTheSceneOnlyWhenTheyShould) {
  HostedWindow window;
  window.CreateOnly();
  // Before any scene: ignored.
  RenderWindow::WndProc(window.host(), msg::kLButtonDown, 1, msg::SizeParam(5, 5));
  RenderWindow::WndProc(window.host(), msg::kLButtonUp, 0, msg::SizeParam(5, 5));
  EXPECT_TRUE(window.notes.empty());

  window.host()->capture = true;
  RenderWindow::WndProc(window.host(), msg::kCaptureChanged, 0, 0);
  EXPECT_EQ(0, window.capture_changes);
  window.host()->capture = false;
  RenderWindow::WndProc(window.host(), msg::kCaptureChanged, 0, 0);
  EXPECT_EQ(1, window.capture_changes);
}

TEST(RenderWindowHostTest, DestroyAndWindowDestructionTakeTheSceneFirst) {
  HostedWindow window;
  window.CreateOnly();
  window.PrepareScene(Scene(800, 450));
  window.StartRenderEngine();
  // The window going destroys the scene only; the engine stays for CloseRenderEngine.
  RenderWindow::WndProc(window.host(), msg::kDestroy, 0, 0);
  EXPECT_EQ(nullptr, window.root());
  EXPECT_TRUE(window.has_engine());
  EXPECT_TRUE(window.quit());
  // Destroy without a scene leaves the engine and still asks the window to close.
  EXPECT_TRUE(window.Destroy());
  EXPECT_TRUE(window.has_engine());
  ASSERT_EQ(1u, window.host()->posted.size());
  EXPECT_EQ(msg::kClose, window.host()->posted[0].message);

  window.PrepareScene(Scene(800, 450));
  window.CloseRenderEngine();  // no scene yet: nothing happens
  window.RestartRenderEngine();
  EXPECT_TRUE(window.Destroy());
}

// A video track still delivering while the render window object is deleted: the scene (whose
// elements leave their tracks) must go before the engine whose sinks they push into.
TEST(RenderWindowHostTest, DeletingTheWindowStopsFramesBeforeTheEngineGoes) {
  // A module that reports whether a track still fed the scene when it was deleted.
  class CheckedModule : public render_test::RecordingModule {
   public:
    CheckedModule(render_test::EngineLog* log, std::function<void()> on_delete)
        : RecordingModule(log, 1), on_delete_(std::move(on_delete)) {}
    ~CheckedModule() override { on_delete_(); }

   private:
    std::function<void()> on_delete_;
  };
  class CheckedWindow : public HostedWindow {
   public:
    std::function<void()> on_engine_delete;

   protected:
    std::unique_ptr<Vxwebrtc::VideoRenderModule> CreateRenderModule() override {
      return std::make_unique<CheckedModule>(&log, on_engine_delete);
    }
  };
  rtc::scoped_refptr<rtc::RefCountedObject<video_test::FakeTrack>> track(
      new rtc::RefCountedObject<video_test::FakeTrack>());
  auto window = std::make_unique<CheckedWindow>();
  bool fed_when_engine_went = false;
  window->on_engine_delete = [&] { fed_when_engine_went = track->renderer_count() != 0; };
  window->CreateOnly();
  auto root = Scene(800, 450);
  auto* video = new VideoStreamElement(1001, nullptr, track.get());
  video->CreateVideoLayer(root.get(), 0, 0, 400, 225, false, 80);
  window->PrepareScene(std::move(root));
  window->StartRenderEngine();
  std::atomic<bool> stop{false};
  std::thread video_thread([&] {
    while (!stop) track->Deliver(4, 4);
  });
  window.reset();
  stop = true;
  video_thread.join();
  EXPECT_FALSE(fed_when_engine_went);
  EXPECT_EQ(0u, track->renderer_count());
}

}  // namespace
