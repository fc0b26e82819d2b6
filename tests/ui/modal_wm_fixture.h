// A private Xvfb with a window manager (openbox) and the toolkit's windows on it, for the tests
// that need a real display: an owner window drawn again all the time, as the main window is in a
// session, dialogs, the screen read back and clicked, and the wait for what the display shows.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <SDL2/SDL.h>

#include "platform/ui/combo.h"
#include "platform/ui/control.h"
#include "platform/ui/edit.h"
#include "platform/ui/sdl_backend.h"
#include "platform/ui/shared_pixels.h"
#include "platform/ui/windowimpl.h"
#include "rtc/base/timeutils.h"
#include "support/childprocess.h"
#include "support/hang_guard.h"
#include "support/x_display_number.h"
#include "windows/log_capture.h"

// Xlib's headers last: their macros would rename names in the others.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <X11/Xutil.h>

// Named, not anonymous: both test files share these classes, and the test framework tells a
// fixture by its class.
namespace wm_test {


using testing_support::ChildProcess;
using testing_support::StartXvfb;
using testing_support::XDisplayNumber;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kOwnerColour = 0x3C8C50;  // the owner's face
constexpr uint32_t kBoxFace = 0x2B323A;      // the message box's face

// A borderless window of one colour that counts the clicks it gets and is drawn again every
// 20 ms, like a window showing video.
class Owner : public ui::WindowImplBase {
 public:
  std::string_view GetWindowClassName() const override { return "Owner"; }
  std::string GetSkinFile() const override { return std::string(); }
  std::atomic<int> clicks{0};
  std::atomic<int> give_ups{0};  // modal windows closed because the test gave up on them
  std::function<void()> on_click;  // after a click is counted, on the toolkit's thread
  std::function<void(bool)> on_activate;  // the window became active (true) or inactive

  ui::LRESULT OnCreate(uint32_t, ui::WPARAM, ui::LPARAM, bool& handled) override {
    handled = true;
    paint_manager_.Init(this);
    auto* root = new ui::VerticalLayout;
    root->SetBkColor(0xFF000000u | kOwnerColour);
    paint_manager_.AttachDialog(root);
    ResizeClient(800, 600);
    MoveWindow(100, 100);
    SetTimer(1, 20);
    return 0;
  }
  ui::LRESULT HandleCustomMessage(uint32_t msg, ui::WPARAM wparam, ui::LPARAM,
                                  bool& handled) override {
    if (msg == ui::WM_LBUTTONDBLCLK) {
      // Two clicks at one place, however far apart the box's life made them, count as two.
      ++clicks;
      handled = true;
      return 0;
    }
    if (msg == ui::WM_ACTIVATE && on_activate) on_activate((wparam & 0xFFFF) != ui::WA_INACTIVE);
    handled = msg == ui::WM_TIMER;
    if (!handled || !GetDispatcher()) return 0;
    if (wparam == kGiveUp) {
      // A box the test could not close (hidden behind this window, say) goes, so that the test
      // ends and says what it saw.
      for (ui::Window* w : GetDispatcher()->Windows()) {
        if (w->IsModalRunning()) {
          ++give_ups;
          w->Close(ui::IDCANCEL);
        }
      }
      return 0;
    }
    GetDispatcher()->InvalidateWindow(GetHWND());
    return 0;
  }
  static constexpr uint32_t kGiveUp = 2;
  ui::LRESULT OnLButtonDown(uint32_t, ui::WPARAM, ui::LPARAM, bool& handled) override {
    ++clicks;
    if (on_click) on_click();
    handled = true;
    return 0;
  }
};

// A dialog of the box's size and face; a click on it closes it with IDOK.
class Dialog : public ui::WindowImplBase {
 public:
  std::string_view GetWindowClassName() const override { return "Dialog"; }
  std::string GetSkinFile() const override { return std::string(); }
  ui::LRESULT OnCreate(uint32_t, ui::WPARAM, ui::LPARAM, bool& handled) override {
    handled = true;
    paint_manager_.Init(this);
    auto* root = new ui::VerticalLayout;
    root->SetBkColor(0xFF000000u | kBoxFace);
    paint_manager_.AttachDialog(root);
    ResizeClient(360, 168);
    CenterWindow();
    return 0;
  }
  // On the release, as a button acts.
  ui::LRESULT OnLButtonUp(uint32_t, ui::WPARAM, ui::LPARAM, bool& handled) override {
    handled = true;
    Close(ui::IDOK);
    return 0;
  }
};

// The test's own look at the display, from another connection (and thread) than the program's.
class Screen {
 public:
  ~Screen() {
    if (d_) XCloseDisplay(d_);
  }
  bool Open(const std::string& name) { return (d_ = XOpenDisplay(name.c_str())) != nullptr; }

  std::vector<Window> Property(Window w, const char* name, Atom type) {
    std::vector<Window> out;
    Atom actual;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 4096, False, type, &actual,
                           &format, &items, &after, &data) == Success &&
        data && format == 32) {
      auto* values = reinterpret_cast<unsigned long*>(data);
      out.assign(values, values + items);
    }
    if (data) XFree(data);
    return out;
  }
  Atom Intern(const char* name) { return XInternAtom(d_, name, False); }
  bool WindowManagerRuns() {
    return !Property(DefaultRootWindow(d_), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
  }
  std::string Title(Window w) {
    Atom actual;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d_, "UTF8_STRING", False), &actual, &format, &items, &after,
                           &data) == Success &&
        data) {
      title.assign(reinterpret_cast<char*>(data), items);
    }
    if (data) XFree(data);
    return title;
  }
  // The managed windows, bottom to top.
  std::vector<Window> Stacking() {
    return Property(DefaultRootWindow(d_), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  }
  Window Find(const std::string& title) {
    for (Window w : Stacking()) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable && Title(w) == title) return w;
    }
    return 0;
  }
  bool IsAbove(Window upper, Window lower) {
    int iu = -1, il = -1, i = 0;
    for (Window w : Stacking()) {
      if (w == upper) iu = i;
      if (w == lower) il = i;
      ++i;
    }
    return iu >= 0 && il >= 0 && iu > il;
  }
  bool Viewable(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
  }
  // The window's rectangle on the screen.
  bool Place(Window w, int* x, int* y, int* width, int* height) {
    XWindowAttributes a;
    Window child;
    if (!XGetWindowAttributes(d_, w, &a)) return false;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, x, y, &child);
    *width = a.width;
    *height = a.height;
    return true;
  }
  // The share of a window's screen pixels near a colour.
  double Share(Window w, uint32_t rgb) {
    int x, y, width, height;
    if (!Place(w, &x, &y, &width, &height) || width <= 0 || height <= 0) return 0;
    XImage* img = XGetImage(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!img) return 0;
    int near = 0;
    for (int j = 0; j < height; ++j) {
      for (int i = 0; i < width; ++i) {
        const unsigned long p = XGetPixel(img, i, j);
        bool ok = true;
        for (int shift : {16, 8, 0}) {
          ok = ok && std::abs(static_cast<int>((p >> shift) & 0xFF) -
                              static_cast<int>((rgb >> shift) & 0xFF)) <= 6;
        }
        near += ok;
      }
    }
    XDestroyImage(img);
    return static_cast<double>(near) / (width * height);
  }
  // A window's screen pixels (0xRRGGBB), rows top-down; empty when it cannot be read.
  std::vector<uint32_t> Pixels(Window w) {
    int x, y, width, height;
    std::vector<uint32_t> out;
    if (!Place(w, &x, &y, &width, &height) || width <= 0 || height <= 0) return out;
    XImage* img = XGetImage(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!img) return out;
    for (int j = 0; j < height; ++j) {
      for (int i = 0; i < width; ++i) out.push_back(XGetPixel(img, i, j) & 0xFFFFFFu);
    }
    XDestroyImage(img);
    return out;
  }
  // Maps a plain window of another program at a place of the screen and gives it the focus.
  Window MapOther(int x, int y, const char* title) {
    Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), x, y, 200, 100, 0, 0, 0xFFFFFF);
    XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False),
                    XInternAtom(d_, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), static_cast<int>(strlen(title)));
    XMapWindow(d_, w);
    XFlush(d_);
    return w;
  }
  Window Focus() {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(d_, &w, &revert);
    return w;
  }
  // The window manager names itself on the root before it has finished starting, and a window
  // mapped meanwhile may be left unmapped for good (SDL then waits for its map without end). A
  // window of the test's own is mapped, again each second, until the window manager takes it.
  bool WaitForManager(int ms) {
    const Window root = DefaultRootWindow(d_);
    const Window probe = XCreateSimpleWindow(d_, root, 0, 0, 10, 10, 0, 0, 0);
    auto listed = [&] {
      for (Window w : Property(root, "_NET_CLIENT_LIST", XA_WINDOW)) {
        if (w == probe) return true;
      }
      return false;
    };
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    bool managed = false;
    while (!managed && Clock::now() < end) {
      XMapWindow(d_, probe);
      XFlush(d_);
      managed = WaitFor(listed, 1000);
    }
    XDestroyWindow(d_, probe);
    XFlush(d_);
    return managed && WaitFor([&] { return !listed(); }, 5000);
  }
  bool WaitFor(const std::function<bool()>& done, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  Display* d_ = nullptr;
};

inline std::string Which(const char* program) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string path = std::string(dir) + "/" + program;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string();
}

class ModalWindowManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string xvfb = Which("Xvfb"), openbox = Which("openbox");
    xdotool_ = Which("xdotool");
    if (xvfb.empty() || openbox.empty() || xdotool_.empty()) {
      GTEST_SKIP() << "needs Xvfb, openbox and xdotool";
    }
    // The display server's abstract socket lives in a network namespace: a namespace of the
    // test's own keeps its clients (and the window manager) from another run's server, and the
    // threads and programs started later share it. Where none can be made, the machine's serves.
    static const bool own_network = unshare(CLONE_NEWNET) == 0;
    (void)own_network;
    ASSERT_TRUE(StartXvfb(xvfb_, display_number_, xvfb,
                          {"-screen", "0", "1280x800x24", "-nolisten", "tcp"}));
    display_ = display_number_.name();
    ASSERT_TRUE(screen_.Open(display_)) << display_;
    home_ = ::testing::TempDir() + "modal_wm_home";
    std::system(("mkdir -p " + home_).c_str());
    ASSERT_TRUE(wm_.Start(openbox, {"--sm-disable"},
                          {"DISPLAY=" + display_, "HOME=" + home_, "XDG_CONFIG_HOME=" + home_}));
    ASSERT_TRUE(screen_.WaitFor([&] { return screen_.WindowManagerRuns(); }, 20000));
    ASSERT_TRUE(screen_.WaitForManager(20000)) << "the window manager maps no window";
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    auto backend = std::make_unique<ui::SdlBackend>();
    if (!backend->ok()) GTEST_SKIP() << "SDL cannot start: " << backend->error();
    dispatcher_ = std::make_unique<ui::Dispatcher>(std::move(backend));
    owner_ = std::make_unique<Owner>();
    ASSERT_NE(owner_->Create(0, "owner", ui::WS_POPUP | ui::WS_VISIBLE, 0), 0u);
    ASSERT_TRUE(Pump([&] {
      owner_x_ = screen_.Find("owner");
      return owner_x_ && screen_.Share(owner_x_, kOwnerColour) > 0.95;
    }));
  }
  void TearDown() override {
    owner_.reset();
    dispatcher_.reset();
  }

  // Runs the toolkit's loop until `done`, bounded.
  bool Pump(const std::function<bool()>& done, int ms = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (Clock::now() >= end) return false;
      dispatcher_->RunOnce(20);
    }
    return true;
  }
  // A button press has reached SDL's queue, where the toolkit has not read it yet (polled: SDL
  // cannot wait for one kind of event without taking the others out of the queue), bounded.
  static bool PressQueued(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    SDL_Event event;
    for (;;) {
      SDL_PumpEvents();
      if (SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONDOWN) > 0)
        return true;
      if (Clock::now() >= end) return false;
      SDL_Delay(2);
    }
  }
  // Waits until the screen shows the window titled `title` at its width; x and y get its top
  // left corner.
  bool OnScreen(const std::string& title, int width, int* x, int* y) {
    Window shown = 0;
    int w = 0, h = 0;
    return Pump([&] { return (shown = screen_.Find(title)) != 0; }) &&
           Pump([&] { return screen_.Place(shown, x, y, &w, &h) && w == width; });
  }
  // A click at a point of the screen, by a synthetic pointer.
  void ClickAt(int x, int y) {
    const std::string cmd = "DISPLAY=" + display_ + " " + xdotool_ + " mousemove " +
                            std::to_string(x) + " " + std::to_string(y) + " sleep 0.1 click 1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  void CheckModal(const std::string& title, const std::function<int()>& open);

  XDisplayNumber display_number_;
  ChildProcess xvfb_, wm_;
  std::string display_, home_, xdotool_;
  Screen screen_;
  std::unique_ptr<ui::Dispatcher> dispatcher_;
  std::unique_ptr<Owner> owner_;
  Window owner_x_ = 0;
};

// Opens a modal window titled `title` over the owner with `open` (which runs its loop and
// returns its result) and checks it from outside while it is open.
inline void ModalWindowManagerTest::CheckModal(const std::string& title, const std::function<int()>& open) {
  const Window owner_x = owner_x_;

  // What the test sees while the box is open, looked at from another thread; the toolkit's own
  // thread is in the box's loop meanwhile.
  struct Seen {
    Window box = 0;
    bool drawn = false, transient_for_owner = false, modal = false, above = false,
         above_after_click = false, drawn_after_click = false;
  } seen;
  int owner_clicks_while_open = -1;
  std::thread looker([&] {
    Screen s;
    if (!s.Open(display_)) return;
    if (!s.WaitFor([&] { return (seen.box = s.Find(title)) != 0; }, 10000)) return;
    // No pointer moves and no other window changes: what is drawn now was drawn on the map.
    seen.drawn = s.WaitFor([&] { return s.Share(seen.box, kBoxFace) > 0.6; }, 3000);
    const std::vector<Window> transient = s.Property(seen.box, "WM_TRANSIENT_FOR", XA_WINDOW);
    seen.transient_for_owner = transient.size() == 1 && transient[0] == owner_x;
    // A box mapped before its loop made it modal asks the window manager for the state, which
    // answers in its own time: waited for, as the restacking that may come with it.
    seen.modal = s.WaitFor([&] {
      for (Window atom : s.Property(seen.box, "_NET_WM_STATE", XA_ATOM)) {
        if (atom == s.Intern("_NET_WM_STATE_MODAL")) return true;
      }
      return false;
    }, 3000);
    seen.above = s.WaitFor([&] { return s.IsAbove(seen.box, owner_x); }, 3000);
    // A click on the owner, beside the box: the box stays on top, drawn, and the owner hears
    // nothing.
    ClickAt(130, 130);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    seen.above_after_click = s.IsAbove(seen.box, owner_x);
    seen.drawn_after_click = s.Share(seen.box, kBoxFace) > 0.6;
    owner_clicks_while_open = owner_->clicks.load();
    // The box's button.
    int x, y, w, h;
    if (s.Place(seen.box, &x, &y, &w, &h)) ClickAt(x + w - 56, y + h - 24);
  });
  owner_->SetTimer(Owner::kGiveUp, 30000);
  const int result = open();
  looker.join();
  EXPECT_EQ(result, ui::IDOK);
  EXPECT_NE(seen.box, 0u) << "the box never showed";
  EXPECT_TRUE(seen.drawn) << "the box was not drawn on its first map";
  EXPECT_TRUE(seen.transient_for_owner);
  EXPECT_TRUE(seen.modal);
  EXPECT_TRUE(seen.above);
  EXPECT_TRUE(seen.above_after_click) << "a click on the owner put the box behind it";
  EXPECT_TRUE(seen.drawn_after_click);
  EXPECT_EQ(owner_clicks_while_open, 0) << "the owner took a click while the box was open";

  // The box gone, the owner takes the pointer again: the very first click, sent before the loop
  // has read what the window manager did when the box went (the owner's focus coming back among
  // it), as a user's quick click is.
  EXPECT_TRUE(owner_->IsWindowEnabled());
  const int clicks = owner_->clicks.load();
  ClickAt(130, 130);
  EXPECT_TRUE(Pump([&] { return owner_->clicks.load() > clicks; }, 3000))
      << "the owner lost the first click after the box closed";
}

}  // namespace wm_test
