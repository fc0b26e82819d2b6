// What the window system tells the toolkit about its windows beyond input: the keyboard taken
// away to another program's window (the window that held it becomes inactive), and a place the
// window manager gave a window (kept by every later move or resize the toolkit makes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

// A sample window that also records its activation and the focus it loses, as "active",
// "inactive" and "killfocus".
class Recorder : public SkinWindow {
 public:
  ui::LRESULT HandleCustomMessage(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam,
                                  bool& handled) override {
    if (msg == ui::WM_ACTIVATE) events.push_back((wparam & 0xFFFF) == ui::WA_INACTIVE ? "inactive" : "active");
    if (msg == ui::WM_KILLFOCUS) events.push_back("killfocus");
    return SkinWindow::HandleCustomMessage(msg, wparam, lparam, handled);
  }
  std::vector<std::string> events;
};

// A plain window drawn inside another (as a drop-down list is), recording the focus it loses.
class Overlay : public ui::Window {
 public:
  std::string_view GetWindowClassName() const override { return "Overlay"; }
  ui::LRESULT HandleMessage(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam) override {
    if (msg == ui::WM_KILLFOCUS) lost_to.push_back(static_cast<ui::WindowHandle>(wparam));
    return DefWindowProc(msg, wparam, lparam);
  }
  std::vector<ui::WindowHandle> lost_to;
};

class WindowSystemEventsTest : public UiTest {
 protected:
  void Create(Recorder& w, ui::WindowHandle owner = 0) {
    ASSERT_NE(w.Create(owner, "test", ui::WS_POPUP | ui::WS_VISIBLE | ui::WS_CAPTION, 0), 0u);
    driver->Pump();
    w.events.clear();
  }
};

TEST_F(WindowSystemEventsTest, TheKeyboardTakenByAnotherProgramDeactivatesTheWindowThatHeldIt) {
  Recorder a, b;
  Create(a);
  Create(b);
  ASSERT_EQ(dispatcher->GetFocusWindow(), b.GetHWND());

  // Taken from the window that holds the focus: it loses the focus and becomes inactive; given
  // back, it is active again.
  dispatcher->DeliverFocus(b.GetHWND(), false);
  EXPECT_EQ(dispatcher->GetFocusWindow(), 0u);
  EXPECT_EQ(b.events, (std::vector<std::string>{"killfocus", "inactive"}));
  dispatcher->DeliverFocus(b.GetHWND(), true);
  EXPECT_EQ(dispatcher->GetFocusWindow(), b.GetHWND());
  EXPECT_EQ(b.events.back(), "active");

  // The toolkit moved the focus to another window of ours before the window system reported the
  // first one's loss: the report changes nothing.
  dispatcher->SetFocusWindow(a.GetHWND());
  a.events.clear();
  b.events.clear();
  dispatcher->DeliverFocus(b.GetHWND(), false);
  EXPECT_EQ(dispatcher->GetFocusWindow(), a.GetHWND());
  EXPECT_TRUE(a.events.empty());
  EXPECT_TRUE(b.events.empty());

  // The focus in a window drawn inside the one that loses the keyboard (an open drop-down list)
  // goes too, and that window becomes inactive.
  Overlay list;
  ASSERT_NE(list.CreateOverlay(a.GetHWND(), {10, 10, 110, 60}), 0u);
  ASSERT_EQ(dispatcher->GetFocusWindow(), list.GetHWND());
  a.events.clear();
  dispatcher->DeliverFocus(a.GetHWND(), false);
  EXPECT_EQ(dispatcher->GetFocusWindow(), 0u);
  EXPECT_EQ(list.lost_to, (std::vector<ui::WindowHandle>{0}));
  EXPECT_EQ(a.events, (std::vector<std::string>{"inactive"}));
}

TEST_F(WindowSystemEventsTest, TheKeyboardGivenToAWindowAModalDialogBlocksGoesToTheDialog) {
  Recorder owner;
  Create(owner);
  SkinWindow dialog;
  const ui::WindowHandle box = dialog.Create(owner.GetHWND(), "dialog", ui::WS_POPUP, 0);
  ASSERT_NE(box, 0u);
  std::vector<ui::WindowHandle> focus;
  dispatcher->PostTask([&] {
    // The user turned to another program and comes back with a click on the blocked owner.
    dispatcher->DeliverFocus(box, false);
    focus.push_back(dispatcher->GetFocusWindow());
    dispatcher->DeliverFocus(owner.GetHWND(), true);
    focus.push_back(dispatcher->GetFocusWindow());
    dialog.Close(ui::IDOK);
  });
  EXPECT_EQ(dialog.ShowModal(), ui::IDOK);
  EXPECT_EQ(focus, (std::vector<ui::WindowHandle>{0, box}));
  EXPECT_EQ(dispatcher->GetFocusWindow(), owner.GetHWND());
}

TEST_F(WindowSystemEventsTest, APlaceGivenByTheWindowManagerIsKeptByLaterResizesAndDrags) {
  Recorder w;
  Create(w);
  w.MoveWindow(100, 100);
  w.ResizeClient(800, 600);
  driver->Pump();

  // Moved by the window manager: a resize or a showing leaves the window where it is.
  dispatcher->DeliverMove(w.GetHWND(), {640, 30});
  w.ResizeClient(960, 540);
  w.ShowWindow(true);
  driver->Pump();
  EXPECT_EQ(w.GetWindowRect(), (ui::Rect{640, 30, 1600, 570}));

  // Dragged by its caption from there, with the window system reporting an earlier place of the
  // window between two of the drag's moves (its answer to a move already overtaken): the window
  // stays under the pointer.
  const ui::Point grip = w.ClientToScreen({300, 20});
  auto deliver = [&](uint32_t msg, ui::Point screen) {
    dispatcher->DeliverMouse(w.GetHWND(), msg, w.ScreenToClient(screen), msg == ui::WM_LBUTTONDOWN,
                             &screen);
    driver->Pump();
  };
  deliver(ui::WM_MOUSEMOVE, grip);
  deliver(ui::WM_LBUTTONDOWN, grip);
  deliver(ui::WM_MOUSEMOVE, {grip.x + 40, grip.y + 30});
  EXPECT_EQ(w.GetWindowRect().left, 680);
  dispatcher->DeliverMove(w.GetHWND(), {640, 30});
  deliver(ui::WM_MOUSEMOVE, {grip.x + 50, grip.y + 45});
  deliver(ui::WM_LBUTTONUP, {grip.x + 50, grip.y + 45});
  EXPECT_EQ(w.GetWindowRect(), (ui::Rect{690, 75, 1650, 615}));
}

}  // namespace
}  // namespace ui_test
