// The render window's own SDL window: on SDL's offscreen driver (no display needed) the engine's
// pictures are shown in it and SDL input becomes the render window's messages; on a private Xvfb
// it is the window a desktop shows, and without a display the error box says why there is none.
// Google Test first: the X headers define names (None, Bool, Status) that it uses.
#include <gtest/gtest.h>

#include "src/render/sdl/sdl_render_host.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "render/video_engine_fakes.h"
#include "rtc/base/refcount.h"
#include "src/session/video_stream_element.h"
#include "support/x_display_number.h"

#if defined(__SANITIZE_ADDRESS__)
// The display libraries keep global caches for the life of the process, some in drivers they load
// and unload themselves, which the leak checker cannot name. The compositor's own leaks are checked
// by the headless render tests.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}
#endif

namespace {

namespace msg = render_message;

class SdlTestWindow : public SdlRenderWindow {
 public:
  SdlTestWindow() { Init(); }
  // The window without its loop, so that a test can prepare it before running the loop.
  bool Open() {
    SetWindow(CreateRenderWindow());
    if (!window()) return false;
    OnCreated();
    return true;
  }
  SdlRenderHost* host() { return static_cast<SdlRenderHost*>(window()); }
  RenderElement* CreateScene() override { return scene.release(); }
  std::unique_ptr<RenderElement> scene;

  void OnLButtonDown(uintptr_t w, intptr_t l) override { Note("ldown", w, l); }
  void OnLButtonUp(uintptr_t w, intptr_t l) override { Note("lup", w, l); }
  void OnLButtonDblClk(uintptr_t w, intptr_t l) override { Note("ldbl", w, l); }
  void OnRButtonDown(uintptr_t w, intptr_t l) override { Note("rdown", w, l); }
  void OnMouseMove(uintptr_t w, intptr_t l) override { Note("move", w, l); }
  void OnCaptureChanged(uintptr_t, intptr_t) override { notes.push_back("capture"); }
  void OnKeyDown(uintptr_t w, intptr_t) override { notes.push_back("key " + std::to_string(w)); }
  void OnSize(uintptr_t w, intptr_t l) override {
    Note("size", w, l);
    SdlRenderWindow::OnSize(w, l);
  }

  std::vector<std::string> notes;
  std::vector<std::string> error_boxes;

 protected:
  // Recorded: a box would wait for a click.
  void ShowWindowError(const char* text, const char* caption) override {
    error_boxes.push_back(std::string(caption) + " " + text);
  }

 private:
  void Note(const char* what, uintptr_t w, intptr_t l) {
    notes.push_back(std::string(what) + " " + std::to_string(w) + " " + std::to_string(l & 0xFFFF) +
                    "," + std::to_string((l >> 16) & 0xFFFF));
  }
};

class SdlRenderHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_RENDER_DRIVER", "software", 0);
    if (!window_.Open()) GTEST_SKIP() << "SDL cannot start: " << SDL_GetError();
  }
  SdlTestWindow window_;
};

TEST_F(SdlRenderHostTest, EnginePicturesAreShownScaledToTheWindow) {
  int w = 0, h = 0;
  ASSERT_TRUE(window_.host()->GetClientSize(&w, &h));
  EXPECT_EQ(640, w);
  EXPECT_EQ(360, h);
  window_.host()->KeepShownPictures(true);
  window_.StartRenderEngine();
  ASSERT_TRUE(window_.has_engine());
  // Red on the left half, green on the right half.
  Vxwebrtc::VideoRenderSink* left = window_.AddRenderBitmap(1, 40, 0.f, 0.f, 0.5f, 1.f);
  Vxwebrtc::VideoRenderSink* right = window_.AddRenderBitmap(2, 40, 0.5f, 0.f, 1.f, 1.f);
  ASSERT_TRUE(left && right);
  RenderBitmap red(2, 2), green(2, 2);
  std::fill(red.pixels.begin(), red.pixels.end(), 0xFFFF0000u);
  std::fill(green.pixels.begin(), green.pixels.end(), 0xFF00FF00u);
  ASSERT_EQ(0, left->SetBitmap(&red, nullptr));
  ASSERT_EQ(0, right->SetBitmap(&green, nullptr));

  SdlRenderHost* host = window_.host();
  std::thread closer([host] {
    // Pictures are composed only when something changed: wait for one composed after both
    // bitmaps were in.
    for (int n = 1; n < 20 && host->WaitForShown(n, 5000); ++n) {
      int sw = 0, sh = 0;
      std::vector<uint32_t> p = host->LastShown(&sw, &sh);
      if (p.size() == static_cast<size_t>(640 * 360) && p[180 * 640 + 100] == 0xFFFF0000u &&
          p[180 * 640 + 540] == 0xFF00FF00u) {
        break;
      }
    }
    host->PostMessage(msg::kClose, 0, 0);
  });
  window_.MessageLoop();
  closer.join();
  EXPECT_TRUE(window_.quit());

  std::vector<uint32_t> shown = host->LastShown(&w, &h);
  ASSERT_EQ(640, w);
  ASSERT_EQ(static_cast<size_t>(640 * 360), shown.size());
  EXPECT_EQ(0xFFFF0000u, shown[180 * 640 + 100]);
  EXPECT_EQ(0xFF00FF00u, shown[180 * 640 + 540]);
  EXPECT_FALSE(host->PostMessage(msg::kClose, 0, 0)) << "the window is gone";
}

// A track's frames through a video stream element, its stream's delivery thread, the compositor
// and the window's loop onto the screen.
TEST_F(SdlRenderHostTest, TrackFramesAreShownInTheirElementsPlace) {
  rtc::scoped_refptr<rtc::RefCountedObject<video_test::FakeTrack>> track(
      new rtc::RefCountedObject<video_test::FakeTrack>());
  auto root = std::make_unique<RenderElement>(1000);
  root->Create(nullptr, 0, 0, 640, 360, false);
  auto* video = new VideoStreamElement(1001, nullptr, track.get());
  video->CreateVideoLayer(root.get(), 0, 0, 320, 360, false, kZOrderMainVideo);
  window_.scene = std::move(root);
  window_.host()->KeepShownPictures(true);
  window_.StartRenderEngine();

  SdlRenderHost* host = window_.host();
  std::atomic<bool> stop{false};
  std::thread camera([&] {
    while (!stop) track->Deliver(32, 18, 235);
  });
  std::thread closer([host] {
    host->WaitForShown(3, 5000);
    host->PostMessage(msg::kClose, 0, 0);
  });
  window_.MessageLoop();
  closer.join();
  stop = true;
  camera.join();

  int w = 0, h = 0;
  std::vector<uint32_t> shown = host->LastShown(&w, &h);
  ASSERT_EQ(static_cast<size_t>(640 * 360), shown.size());
  EXPECT_EQ(0xFFFFFFFFu, shown[180 * 640 + 160]);
  EXPECT_EQ(0xFF000000u, shown[180 * 640 + 480]);
  window_.CloseRenderEngine();
  EXPECT_EQ(0u, track->renderer_count());
}

TEST_F(SdlRenderHostTest, InputBecomesWindowMessages) {
  SDL_Window* sdl_window = nullptr;
  for (uint32_t i = 1; i < 16 && !sdl_window; ++i) {
    SDL_Window* w = SDL_GetWindowFromID(i);
    if (w && std::string(SDL_GetWindowTitle(w)) == "Mardolex Video Render Window") sdl_window = w;
  }
  ASSERT_TRUE(sdl_window);
  const uint32_t window_id = SDL_GetWindowID(sdl_window);
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

  auto push_button = [&](uint32_t type, uint8_t button, uint8_t clicks, int x, int y) {
    SDL_Event e;
    SDL_zero(e);
    e.type = type;
    e.button.windowID = window_id;
    e.button.button = button;
    e.button.clicks = clicks;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
  };
  SDL_Event motion;
  SDL_zero(motion);
  motion.type = SDL_MOUSEMOTION;
  motion.motion.windowID = window_id;
  motion.motion.x = 30;
  motion.motion.y = 40;
  motion.motion.state = SDL_BUTTON_LMASK;
  push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 1, 10, 20);
  SDL_PushEvent(&motion);
  push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 1, 30, 40);
  push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 2, 30, 40);
  push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 1, 5, 6);
  SDL_Event key;
  SDL_zero(key);
  key.type = SDL_KEYDOWN;
  key.key.windowID = window_id;
  key.key.keysym.sym = SDLK_a;
  SDL_PushEvent(&key);
  window_.host()->PostMessage(msg::kSize, msg::kSizeRestored, msg::SizeParam(1280, 720));
  window_.host()->PostMessage(msg::kClose, 0, 0);
  window_.MessageLoop();

  const std::vector<std::string> expected = {
      "ldown 1 10,20", "move 1 30,40", "lup 0 30,40", "capture",
      "ldbl 1 30,40",  "rdown 2 5,6",  "key 97",      "size 0 1280,720",
  };
  std::vector<std::string> got;
  for (const auto& n : window_.notes) {
    if (n.rfind("size 0 640", 0) != 0) got.push_back(n);  // the driver's own initial size
  }
  EXPECT_EQ(expected, got);
  int w, h;
  window_.GetSceneSize(&w, &h);
  EXPECT_EQ(1280, w);
}

// The screen's pixel at x, y as 0xRRGGBB.
uint32_t ScreenPixel(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  const unsigned long p = XGetPixel(image, 0, 0);
  auto channel = [p](unsigned long mask) {
    int shift = 0;
    for (; mask && !(mask & 1); mask >>= 1) ++shift;
    return static_cast<uint32_t>((p >> shift) & 0xFF);
  };
  const uint32_t rgb = channel(image->red_mask) << 16 | channel(image->green_mask) << 8 |
                       channel(image->blue_mask);
  XDestroyImage(image);
  return rgb;
}

// The X display of one test: a private Xvfb, and the test's process pointed at it.
class XvfbRenderWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(XVFB_PATH).empty()) GTEST_SKIP() << "no Xvfb";
    if (!testing_support::StartXvfb(server_, number_, XVFB_PATH,
                                    {"-nolisten", "tcp", "-screen", "0", "1280x720x24"})) {
      GTEST_SKIP() << "Xvfb did not come up";
    }
    setenv("DISPLAY", number_.name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // The plain software path: no probe of the GPU in a child process.
    setenv("ORVALEN_PRESENT", "software", 1);
    display_ = XOpenDisplay(number_.name().c_str());
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  // The top-level window titled `title`, 0 for none.
  Window Find(const std::string& title) {
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children,
                    &count)) {
      return 0;
    }
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name && title == name) found = children[i];
      if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
  }

  testing_support::XDisplayNumber number_;
  testing_support::ChildProcess server_;
  Display* display_ = nullptr;
};

// A render window on its own opens its own window: titled, of its class, 640 x 360 at 100, 50,
// showing the engine's picture, and off the screen once closed.
TEST_F(XvfbRenderWindowTest, ARenderWindowOnItsOwnOpensItsWindow) {
  SdlTestWindow window;
  ASSERT_TRUE(window.Open()) << window.error_boxes.size();
  XSync(display_, False);
  const Window x_window = Find("Mardolex Video Render Window");
  ASSERT_NE(x_window, 0u);
  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(display_, x_window, &attributes));
  EXPECT_EQ(attributes.map_state, IsViewable);
  EXPECT_EQ(attributes.width, 640);
  EXPECT_EQ(attributes.height, 360);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display_, x_window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(display_, x_window, &hint));
  EXPECT_STREQ(hint.res_class, "Mardolex Render");
  XFree(hint.res_name);
  XFree(hint.res_class);
  int scene_width = 0, scene_height = 0;
  window.GetSceneSize(&scene_width, &scene_height);
  EXPECT_EQ(scene_width, 640);
  EXPECT_EQ(scene_height, 360);

  // The engine's picture on the screen: red over the whole scene.
  window.host()->KeepShownPictures(true);
  window.StartRenderEngine();
  Vxwebrtc::VideoRenderSink* sink = window.AddRenderBitmap(1, 40, 0.f, 0.f, 1.f, 1.f);
  ASSERT_TRUE(sink);
  RenderBitmap red(2, 2);
  std::fill(red.pixels.begin(), red.pixels.end(), 0xFFFF0000u);
  ASSERT_EQ(0, sink->SetBitmap(&red, nullptr));
  SdlRenderHost* host = window.host();
  uint32_t centre = 0;
  std::thread closer([&] {
    Display* own = XOpenDisplay(number_.name().c_str());
    for (int n = 1; n < 20 && host->WaitForShown(n, 5000); ++n) {
      int w = 0, h = 0;
      const std::vector<uint32_t> shown = host->LastShown(&w, &h);
      if (shown.size() == static_cast<size_t>(640 * 360) && shown[180 * 640 + 320] == 0xFFFF0000u) {
        break;
      }
    }
    if (own) {
      centre = ScreenPixel(own, 100 + 320, 50 + 180);
      XCloseDisplay(own);
    }
    // The screen kept for a look.
    if (!std::string(XSHOT_PATH).empty()) {
      std::filesystem::create_directories(SCREENS_DIR);
      testing_support::ChildProcess shot;
      if (shot.Start(XSHOT_PATH, {std::string(SCREENS_DIR) + "/render-window.png"})) shot.Finish();
    }
    host->PostMessage(msg::kClose, 0, 0);
  });
  window.MessageLoop();
  closer.join();
  EXPECT_EQ(centre, 0xFF0000u);
  EXPECT_TRUE(window.quit());
  window.CloseRenderEngine();
  XSync(display_, False);
  ASSERT_TRUE(XGetWindowAttributes(display_, x_window, &attributes) == 0 ||
              attributes.map_state != IsViewable)
      << "still shown after the close";
  EXPECT_TRUE(window.error_boxes.empty());
}

// Where no window can be made (here: no display to make it on), the error box says so and the
// window's run ends at once.
TEST(SdlRenderWindowTest, WithoutADisplayTheErrorBoxAndNoWindow) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("SDL_VIDEODRIVER", "x11", 1);
  SdlTestWindow window;
  window.Run();
  EXPECT_EQ(window.window(), nullptr);
  EXPECT_EQ(window.error_boxes,
            std::vector<std::string>{"Error! Failed to register window class!"});
}

}  // namespace
