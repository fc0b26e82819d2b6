// The window's picture on a real X display (a private Xvfb with openbox): a colour key cuts its
// pixels out of the window's shape, a picture drawn in shared memory is put on the window straight
// from there where it changed, and the loop's wait ends for other threads and for input.

#include "ui/modal_wm_fixture.h"

using namespace wm_test;  // the fixture and its windows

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
// first picture lies (a key pixel in a rectangle said to have none) to show that the saying is
// heard: the shape keeps the pixel. The lie comes first, while the window's shape has never
// changed: a shape that grows back (a hole filled) makes the display expose what it uncovers,
// and after an exposure the toolkit rightly keys the whole picture again, which sees through the
// lie. Read in the same turn of the loop as the lying picture (seen under load), that exposure
// made the lie's case fail.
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
      {"a key hole said unkeyed: believed", kKey, true, 1},
      {"a key hole appears", kKey, false, 4},
      {"the hole is filled, said unkeyed", kPlain, true, 1},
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
