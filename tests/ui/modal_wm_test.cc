// The toolkit's modal boxes on a real X display (a private Xvfb) with a window manager (openbox):
// a box is drawn on its first map without anything forcing an expose, tells the window manager
// whose it is and that it is modal, stays above its owner when the owner is clicked, and blocks
// the owner's input only while it is shown. The owner is borderless and repainted all the time,
// as the main window is in a session. Besides, keys typed with the click that focuses a text field
// reach it when the program reads them all in one go, and a picture drawn in shared memory is put
// on the window straight from there, where it changed.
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

#if defined(__SANITIZE_ADDRESS__)
// The display libraries keep process-long caches; the toolkit's own leaks are checked headless.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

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

std::string Which(const char* program) {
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
void ModalWindowManagerTest::CheckModal(const std::string& title, const std::function<int()>& open) {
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


// The toolkit's message box, shown by its own loop.
TEST_F(ModalWindowManagerTest, MessageBoxIsDrawnOnItsFirstMapStaysAboveItsOwnerAndBlocksItMeanwhile) {
  CheckModal("提示", [&] {
    return ui::MessageBox(owner_->GetHWND(), "数据流传输中断，请稍后再试！", "提示", ui::MB_ICONERROR);
  });
}

// A dialog created visible and then run modally, as the update dialog is: it is already mapped
// when its loop makes it modal.
TEST_F(ModalWindowManagerTest, DialogShownBeforeItsLoopIsMadeModalAllTheSame) {
  Dialog dialog;
  ASSERT_NE(dialog.Create(owner_->GetHWND(), "升级确定", ui::WS_POPUP | ui::WS_VISIBLE, 0), 0u);
  CheckModal("升级确定", [&] { return dialog.ShowModal(); });
}

// A click on the owner while another program has the focus: the window manager gives the owner
// the focus on that press, and the press is the owner's click all the same.
TEST_F(ModalWindowManagerTest, AClickThatFocusesTheOwnerIsTakenToo) {
  const Window other = screen_.MapOther(1000, 150, "other");
  ASSERT_TRUE(Pump([&] { return screen_.Find("other") != 0; }));
  const std::string activate =
      "DISPLAY=" + display_ + " " + xdotool_ + " windowactivate --sync " + std::to_string(other);
  ASSERT_EQ(std::system(activate.c_str()), 0) << activate;
  ASSERT_TRUE(Pump([&] { return screen_.Focus() == other; })) << "the other window has no focus";
  // Read what the focus moving told the owner, as the running program does.
  Pump([] { return false; }, 200);
  const int clicks = owner_->clicks.load();
  ClickAt(130, 130);
  EXPECT_TRUE(Pump([&] { return owner_->clicks.load() > clicks; }, 3000))
      << "the click that focused the owner was lost";
  EXPECT_TRUE(Pump([&] { return screen_.Focus() == owner_x_; })) << "the owner has no focus";
}

// A sign-in form: a name field with the arrow of a list beside it (left out of the Tab order, as
// the login window's), a gap that takes no focus, a password field and a button.
class Form : public ui::WindowImplBase {
 public:
  std::string_view GetWindowClassName() const override { return "Form"; }
  std::string GetSkinFile() const override { return std::string(); }
  static constexpr int kWidth = 400, kFieldHeight = 40;
  ui::Edit* user = nullptr;
  ui::Edit* pass = nullptr;

  ui::LRESULT OnCreate(uint32_t, ui::WPARAM, ui::LPARAM, bool& handled) override {
    handled = true;
    paint_manager_.Init(this);
    auto* root = new ui::VerticalLayout;
    root->SetBkColor(0xFF2B323A);
    auto field = [&](ui::Container* row, bool password) {
      auto* e = new ui::Edit;
      e->SetFixedHeight(kFieldHeight);
      e->SetBkColor(0xFFF2F4F7);
      e->SetTextColor(0xFF000000);
      e->SetPasswordMode(password);
      row->Add(e);
      return e;
    };
    auto* first = new ui::HorizontalLayout;
    first->SetFixedHeight(kFieldHeight);
    root->Add(first);
    user = field(first, false);
    auto* arrow = new ui::Combo;
    arrow->SetFixedWidth(kFieldHeight);
    arrow->SetAttribute("tabstop", "false");
    first->Add(arrow);
    auto* gap = new ui::Control;
    gap->SetFixedHeight(kFieldHeight);
    root->Add(gap);
    pass = field(root, true);
    auto* ok = new ui::Button;
    ok->SetName("ok");
    root->Add(ok);
    paint_manager_.AttachDialog(root);
    ResizeClient(kWidth, 4 * kFieldHeight);
    MoveWindow(300, 200);
    return 0;
  }
};

// Keys typed right after the click that moves the focus to a text field reach that field, all of
// them and in order, even when the program reads the click and the keys in one go (a fast typist,
// or a loaded machine): whether the focus came from another field or from no field at all.
TEST_F(ModalWindowManagerTest, KeysReadWithTheClickThatFocusesAFieldAllReachIt) {
  Form form;
  ASSERT_NE(form.Create(0, "form", ui::WS_POPUP | ui::WS_VISIBLE, 0), 0u);
  int x = 0, y = 0;
  ASSERT_TRUE(OnScreen("form", Form::kWidth, &x, &y));
  const int mid = x + Form::kWidth / 2;
  auto row_y = [&](int row) { return y + row * Form::kFieldHeight + Form::kFieldHeight / 2; };
  auto xdotool = [&](const std::string& args) {
    const std::string cmd = "DISPLAY=" + display_ + " " + xdotool_ + " " + args;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  };

  // The name, typed the slow way: the field has the focus before a key is sent.
  ClickAt(mid, row_y(0));
  ASSERT_TRUE(Pump([&] { return form.user->IsFocused(); })) << "the name field took no focus";
  xdotool("type --delay 0 ada");
  ASSERT_TRUE(Pump([&] { return form.user->GetText() == "ada"; })) << form.user->GetText();

  struct Case {
    const char* from;
    int start_row;  // clicked (and the click read) before the batch
    const char* typed;
  };
  for (const Case& c : {Case{"the name field", 0, "s3cretPw"}, Case{"no field", 1, "Xy-42ab"}}) {
    SCOPED_TRACE(std::string("focus from ") + c.from);
    form.pass->SetText("");
    ClickAt(mid, row_y(c.start_row));
    ASSERT_TRUE(Pump([&] {
      return c.start_row == 0 ? form.user->IsFocused() : !form.user->IsFocused() && !form.pass->IsFocused();
    }));
    // The click on the password field and the keys after it, all waiting before the program
    // reads any of them. The window manager holds a press on a client window until it has acted
    // on it and only then lets it through, while keys pass at once: keys sent on the click's heels
    // reach any program before the press when the window manager is slow (a loaded machine). So
    // the keys go once the press waits in SDL's queue, still unread by the toolkit.
    xdotool("mousemove " + std::to_string(mid) + " " + std::to_string(row_y(2)) + " click 1");
    ASSERT_TRUE(PressQueued(testing_support::HangGuardMs(10000)))
        << "the window manager never let the press through";
    xdotool("type --delay 0 " + std::string(c.typed));
    Pump([&] { return form.pass->GetText() == c.typed; }, 3000);
    EXPECT_TRUE(form.pass->IsFocused());
    EXPECT_EQ(form.pass->GetText(), c.typed) << "keys typed with the click were lost";
    EXPECT_EQ(form.user->GetText(), "ada") << "keys went to the field the focus left";
  }
}

// Tab and Shift+Tab typed on the heels of the text before them, with no click: the text after
// Tab is the password (the list's arrow beside the name field is passed over) and the text after
// Shift+Tab goes back to the name.
TEST_F(ModalWindowManagerTest, TextTypedAfterTabAndShiftTabReachesTheFieldTheyMovedTo) {
  Form form;
  ASSERT_NE(form.Create(0, "form", ui::WS_POPUP | ui::WS_VISIBLE, 0), 0u);
  int x = 0, y = 0;
  ASSERT_TRUE(OnScreen("form", Form::kWidth, &x, &y));
  ClickAt(x + Form::kWidth / 3, y + Form::kFieldHeight / 2);
  ASSERT_TRUE(Pump([&] { return form.user->IsFocused(); })) << "the name field took no focus";
  // One xdotool after the other, nothing waited for in between ("type" takes the rest of its
  // command line as text, so the steps cannot share one).
  const std::string xdo = "DISPLAY=" + display_ + " " + xdotool_;
  const std::string cmd = xdo + " type --delay 0 ada && " + xdo + " key Tab && " + xdo +
                          " type --delay 0 s3cret && " + xdo + " key shift+Tab && " + xdo +
                          " type --delay 0 X";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  Pump([&] { return form.user->GetText() == "adaX" && form.pass->GetText() == "s3cret"; }, 5000);
  EXPECT_EQ(form.user->GetText(), "adaX");
  EXPECT_EQ(form.pass->GetText(), "s3cret") << "the password typed after Tab was lost";
  EXPECT_TRUE(form.user->IsFocused());
}

// The toolkit's box answers Return and Escape sent as soon as it is on the screen, with no click
// on it: Return presses its focused button, Escape closes it as its close does.
TEST_F(ModalWindowManagerTest, AMessageBoxAnswersKeysFromTheMomentItShows) {
  struct Case {
    uint32_t type;
    const char* keys;
    int result;
  } cases[] = {{ui::MB_ICONERROR, "Return", ui::IDOK},
               {ui::MB_OKCANCEL, "Escape", ui::IDCANCEL},
               {ui::MB_OKCANCEL, "Tab Return", ui::IDCANCEL},
               {ui::MB_OKCANCEL, "Return", ui::IDOK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    std::atomic<bool> sent{false};
    std::thread typist([&] {
      Screen s;
      if (!s.Open(display_) || !s.WaitFor([&] { return s.Find("提示") != 0; }, 10000)) return;
      const std::string cmd = "DISPLAY=" + display_ + " " + xdotool_ + " key " + c.keys;
      sent = std::system(cmd.c_str()) == 0;
    });
    // A box the keys left open goes after a while, so that the test ends and says so.
    owner_->SetTimer(Owner::kGiveUp, testing_support::HangGuardMs(10000));
    const int result = ui::MessageBox(owner_->GetHWND(), "连接失败", "提示", c.type);
    owner_->KillTimer(Owner::kGiveUp);
    typist.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(owner_->give_ups.exchange(0), 0) << "the keys left the box open";
    EXPECT_EQ(result, c.result);
    // The next box is found by its title only once this one has gone from the screen.
    ASSERT_TRUE(Pump([&] { return screen_.Find("提示") == 0; }));
  }
}

}  // namespace

namespace {

// How many rectangles make the window's shape, as the display holds it.
int ShapeRectangles(const std::string& display, Window w) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return -1;
  int count = -1, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, ShapeBounding, &count, &ordering);
  if (rects) XFree(rects);
  XCloseDisplay(d);
  return count;
}

}  // namespace

// A colour key makes the window's pixels of that colour see-through: the shape loses them, and a
// picture without the colour gives the whole window back.
TEST_F(ModalWindowManagerTest, AColourKeyCutsItsPixelsOutOfTheWindowsShape) {
  ASSERT_EQ(ShapeRectangles(display_, owner_x_), 1);
  owner_->SetColorKey(kOwnerColour);
  EXPECT_TRUE(Pump([&] { return ShapeRectangles(display_, owner_x_) == 0; }))
      << ShapeRectangles(display_, owner_x_);
  owner_->SetColorKey(0x7ACCC8);
  EXPECT_TRUE(Pump([&] { return ShapeRectangles(display_, owner_x_) == 1; }))
      << ShapeRectangles(display_, owner_x_);
}

// With no timer to end its waits, the loop waits with no time limit, and each of these ends a wait:
// a task posted from another thread (many in a row, each posted once the one before has run, so
// that each finds the loop waiting), and a click, which comes only through the display.
TEST_F(ModalWindowManagerTest, AWaitWithNoTimeLimitEndsForATaskFromAnotherThreadAndForAClick) {
  owner_->KillTimer(1);
  Pump([] { return false; }, 200);  // what the timer queued is read
  std::mutex mutex;
  std::condition_variable changed;
  int tasks_run = 0;
  bool stop = false;
  std::string failure;
  owner_->on_click = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    changed.notify_all();
  };
  std::thread other([&] {
    // A wait that ends only by the guard fails the test; the loop's own waits below are bounded
    // by the same guard, so the test ends then too.
    auto wait_for = [&](const std::function<bool()>& done) {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, std::chrono::milliseconds(testing_support::HangGuardMs(5000)),
                              done);
    };
    for (int i = 1; i <= 100 && failure.empty(); ++i) {
      dispatcher_->PostTask([&, i] {
        std::lock_guard<std::mutex> lock(mutex);
        tasks_run = i;
        changed.notify_all();
      });
      if (!wait_for([&] { return tasks_run == i; })) {
        failure = "task " + std::to_string(i) + " did not run";
      }
    }
    const int clicks = owner_->clicks.load();
    if (failure.empty()) {
      ClickAt(130, 130);
      if (!wait_for([&] { return owner_->clicks.load() > clicks; })) {
        failure = "the click was not read";
      }
    }
    dispatcher_->PostTask([&] { stop = true; });
  });
  const auto end = Clock::now() + std::chrono::milliseconds(testing_support::HangGuardMs(60000));
  while (!stop && Clock::now() < end) dispatcher_->RunOnce(testing_support::HangGuardMs(10000));
  other.join();
  owner_->on_click = nullptr;
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(stop);
}

namespace {

// A borderless window that shows a finished picture instead of its controls, as the main window
// shows a session's, from memory the test fills, and says which rectangles changed since the
// picture it gave before.
class PictureWindow : public ui::WindowImplBase {
 public:
  static constexpr int kWidth = 240, kHeight = 160;
  std::string_view GetWindowClassName() const override { return "PictureWindow"; }
  std::string GetSkinFile() const override { return std::string(); }
  ui::LRESULT OnCreate(uint32_t, ui::WPARAM, ui::LPARAM, bool& handled) override {
    handled = true;
    paint_manager_.Init(this);
    paint_manager_.AttachDialog(new ui::VerticalLayout);
    ResizeClient(kWidth, kHeight);
    MoveWindow(300, 200);
    return 0;
  }
  bool GetPicture(const uint32_t** p, int* width, int* height) override {
    if (!pixels) return false;
    if (before_put) std::exchange(before_put, nullptr)();
    *p = pixels;
    *width = kWidth;
    *height = kHeight;
    return true;
  }
  int GetPictureSegment() override { return segment; }
  uint64_t GetPictureSerial() override { return serial; }
  bool GetPictureDamage(uint64_t since, std::vector<ui::Rect>* rects,
                        std::vector<bool>* unkeyed) override {
    rects->clear();
    if (unkeyed) unkeyed->clear();
    for (uint64_t s = since + 1; s <= serial; ++s) {
      auto it = history.find(s);
      if (since == 0 || it == history.end() || !it->second) return false;
      rects->insert(rects->end(), it->second->begin(), it->second->end());
      if (unkeyed) unkeyed->resize(rects->size(), unkeyed_serials.count(s) > 0);
    }
    return true;
  }
  uint32_t* pixels = nullptr;
  int segment = -1;
  uint64_t serial = 1;
  // Runs once, as the window is drawn next, before its picture is put on the display.
  std::function<void()> before_put;
  // What each picture changed from the one before (none: not known).
  std::map<uint64_t, std::optional<std::vector<ui::Rect>>> history;
  // The pictures whose changed rectangles are said to hold no pixel of the colour key.
  std::set<uint64_t> unkeyed_serials;
};

}  // namespace

// A picture in memory the display can read is put on the window from there, with no copy into the
// window's surface: only the rectangles that changed, or all of it when that is not known, when
// it lies in a new buffer, or when something else was shown in between (a picture in plain
// memory, which goes through the window surface).
TEST_F(ModalWindowManagerTest, APictureInSharedMemoryIsPutOnTheWindowWhereItChanged) {
  windows_test::LogCapture log(rtc::LS_INFO);
  PictureWindow w;
  ui::SharedPixels first(PictureWindow::kWidth, PictureWindow::kHeight);
  ui::SharedPixels second(PictureWindow::kWidth, PictureWindow::kHeight);
  ASSERT_GE(first.segment(), 0) << "no shared memory on this machine";
  std::vector<uint32_t> plain(PictureWindow::kWidth * PictureWindow::kHeight);
  w.pixels = first.data();
  w.segment = first.segment();
  ASSERT_NE(w.Create(0, "picture", ui::WS_POPUP | ui::WS_VISIBLE, 0), 0u);
  Window x_window = 0;
  ASSERT_TRUE(Pump([&] { return (x_window = screen_.Find("picture")) != 0; }));

  using Rects = std::vector<ui::Rect>;
  struct Case {
    const char* name;
    ui::SharedPixels* buffer;  // null: plain memory
    std::optional<Rects> damage;
    uint32_t colour;
    // The picture changes outside the damage too, unnamed: only the damage may reach the screen.
    bool unnamed_changes = false;
  };
  const Case cases[] = {
      {"first picture: whole", &first, std::nullopt, 0x204060},
      {"one rectangle", &first, Rects{{10, 20, 110, 70}}, 0xC08020, true},
      {"two rectangles", &first, Rects{{0, 0, 240, 1}, {200, 100, 240, 160}}, 0x30A0E0},
      {"nothing changed: painted again", &first, Rects{}, 0x30A0E0},
      {"a new buffer: whole", &second, Rects{{0, 0, 1, 1}}, 0x808000},
      {"plain memory, through the surface: whole", nullptr, Rects{{0, 0, 1, 1}}, 0x5000F0},
      {"the same shared buffer after the surface: whole", &second, Rects{{5, 5, 6, 6}}, 0x10E010},
  };
  std::vector<uint32_t> expected(PictureWindow::kWidth * PictureWindow::kHeight, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t* pixels = c.buffer ? c.buffer->data() : plain.data();
    const int segment = c.buffer ? c.buffer->segment() : -1;
    const bool whole = !c.damage || pixels != w.pixels || segment != w.segment;
    if (whole) {
      std::fill(expected.begin(), expected.end(), c.colour);
    } else {
      for (const ui::Rect& r : *c.damage) {
        for (int y = r.top; y < r.bottom; ++y) {
          std::fill_n(expected.begin() + y * PictureWindow::kWidth + r.left, r.Width(), c.colour);
        }
      }
    }
    for (size_t i = 0; i < expected.size(); ++i) {
      pixels[i] = 0xFF000000u | (c.unnamed_changes ? c.colour : expected[i]);
    }
    w.pixels = pixels;
    w.segment = segment;
    if (!c.damage || !c.damage->empty()) w.history[++w.serial] = c.damage;
    dispatcher_->InvalidateWindow(w.GetHWND());
    std::vector<uint32_t> seen;
    EXPECT_TRUE(Pump([&] { return (seen = screen_.Pixels(x_window)) == expected; }))
        << "first pixel " << std::hex << (seen.empty() ? 0 : seen[0]) << ", last "
        << (seen.empty() ? 0 : seen.back());
  }
  // Each shared memory buffer was attached once, and nothing was refused.
  EXPECT_EQ(2u, log.Count("picture is put on the window from shared memory"));
  EXPECT_EQ(0u, log.Count("pictures are copied to the window surface"));
}

// A keyed window showing a picture cuts its shape from the rectangles that changed; one said to
// hold no key pixel is only looked through where the shape had a hole in its rows. Here the
// last picture lies (a key pixel in a rectangle said to have none) to show that the saying is
// heard: the shape keeps the pixel.
TEST_F(ModalWindowManagerTest, AKeyedPicturesRectanglesSaidUnkeyedAreNotLookedThrough) {
  constexpr uint32_t kKey = 0x7ACCC8, kPlain = 0x204060;
  PictureWindow w;
  ui::SharedPixels buffer(PictureWindow::kWidth, PictureWindow::kHeight);
  ASSERT_GE(buffer.segment(), 0) << "no shared memory on this machine";
  std::fill_n(buffer.data(), PictureWindow::kWidth * PictureWindow::kHeight, 0xFF000000u | kPlain);
  w.pixels = buffer.data();
  w.segment = buffer.segment();
  ASSERT_NE(w.Create(0, "picture", ui::WS_POPUP | ui::WS_VISIBLE, 0), 0u);
  w.SetColorKey(kKey);
  Window x_window = 0;
  ASSERT_TRUE(Pump([&] { return (x_window = screen_.Find("picture")) != 0; }));
  ASSERT_TRUE(Pump([&] { return screen_.Share(x_window, kPlain) > 0.95; }));
  ASSERT_EQ(ShapeRectangles(display_, x_window), 1);

  const ui::Rect changed{10, 20, 30, 40};
  const struct {
    const char* name;
    uint32_t colour;  // of the changed rectangle
    bool said_unkeyed;
    int shape_rects;  // the whole window, or the window around a hole
  } cases[] = {
      {"a key hole appears", kKey, false, 4},
      {"the hole is filled, said unkeyed", kPlain, true, 1},
      {"a key hole said unkeyed: believed", kKey, true, 1},
  };
  uint32_t marker = 0x102030;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rectangle's first row in a colour of its own for each picture, to see it shown by; the
    // rest in the case's colour.
    ++marker;
    for (int y = changed.top; y < changed.bottom; ++y) {
      std::fill_n(buffer.data() + y * PictureWindow::kWidth + changed.left, changed.Width(),
                  0xFF000000u | (y == changed.top ? marker : c.colour));
    }
    w.history[++w.serial] = std::vector<ui::Rect>{changed};
    if (c.said_unkeyed) w.unkeyed_serials.insert(w.serial);
    dispatcher_->InvalidateWindow(w.GetHWND());
    // Shown: the window was keyed before its pixels were put.
    ASSERT_TRUE(Pump([&] {
      const std::vector<uint32_t> seen = screen_.Pixels(x_window);
      return !seen.empty() &&
             (seen[changed.top * PictureWindow::kWidth + changed.left] & 0xFFFFFFu) == marker;
    }));
    EXPECT_EQ(ShapeRectangles(display_, x_window), c.shape_rects);
  }
}

// The loop reads the display only when it may hold something: what came in while the toolkit
// waited for the display's answer to a put is in Xlib's queue, not on the socket the loop polls,
// and is read all the same, with no other input and no time passing to prompt a read.
TEST_F(ModalWindowManagerTest, InputTheDisplaySentDuringAPutIsReadWithoutMoreInput) {
  owner_->KillTimer(1);
  PictureWindow w;
  ui::SharedPixels buffer(PictureWindow::kWidth, PictureWindow::kHeight);
  ASSERT_GE(buffer.segment(), 0) << "no shared memory on this machine";
  std::fill_n(buffer.data(), PictureWindow::kWidth * PictureWindow::kHeight, 0xFF204060u);
  w.pixels = buffer.data();
  w.segment = buffer.segment();
  ASSERT_NE(w.Create(0, "picture", ui::WS_POPUP | ui::WS_VISIBLE, 0), 0u);
  Window x_window = 0;
  ASSERT_TRUE(Pump([&] { return (x_window = screen_.Find("picture")) != 0; }));
  ASSERT_TRUE(Pump([&] { return screen_.Share(x_window, 0x204060) > 0.95; }));
  Pump([] { return false; }, 200);  // what showing the window brought is read
  // From here the toolkit's clock stands still: nothing is read because time passed.
  rtc::ScopedFakeClock clock;
  const int clicks = owner_->clicks.load();
  bool clicked = false;
  w.before_put = [&] {
    // Done when xdotool returns: the press is on its way to us, ahead of the put's answer.
    ClickAt(130, 130);
    clicked = true;
  };
  ++w.serial;
  dispatcher_->InvalidateWindow(w.GetHWND());
  ASSERT_TRUE(Pump([&] { return clicked; }));
  EXPECT_TRUE(Pump([&] { return owner_->clicks.load() > clicks; }, 3000))
      << "the click waits unread in Xlib's queue";
}
