// The toolkit's windows and the window manager (openbox on a private Xvfb): the keyboard taken by
// another program's window makes ours inactive while it moving between our own windows does not,
// a window the window manager moved stays where it was put when the program resizes it, the
// toolkit holds a window where the screen shows it, and a minimised window shown while its modal
// box is up holds nothing up.

#include "ui/modal_wm_fixture.h"

#include <chrono>
#include <thread>

using namespace wm_test;  // the fixture and its windows

namespace {

TEST_F(ModalWindowManagerTest, TheKeyboardLeavesTheWindowForAnotherProgramNotForADialogOfOurs) {
  auto xdotool = [&](const std::string& args) {
    const std::string cmd = "DISPLAY=" + display_ + " " + xdotool_ + " " + args;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  };
  auto focus_is = [&](ui::WindowHandle h) { return dispatcher_->GetFocusWindow() == h; };
  // What the window system reports about a focus change comes in a little after it: read for a
  // while before the toolkit's focus is looked at for good.
  auto settle = [&] { Pump([] { return false; }, 300); };
  const ui::WindowHandle owner = owner_->GetHWND();
  ClickAt(130, 130);
  ASSERT_TRUE(Pump([&] { return screen_.Focus() == owner_x_ && focus_is(owner); }));

  // Another program's window takes the keyboard: no window of ours holds the focus.
  const Window other = screen_.MapOther(1000, 150, "other");
  ASSERT_TRUE(Pump([&] { return screen_.Find("other") != 0; }));
  xdotool("windowactivate --sync " + std::to_string(other));
  EXPECT_TRUE(Pump([&] { return focus_is(0); })) << "the owner kept the focus";

  // A click gives it back.
  ClickAt(130, 130);
  EXPECT_TRUE(Pump([&] { return screen_.Focus() == owner_x_ && focus_is(owner); }));

  // A dialog of ours takes it, and a click on the owner takes it back: each time the window that
  // has it on the screen has it in the toolkit too, once the reports of the move are read.
  Dialog dialog;
  ASSERT_NE(dialog.Create(owner, "dialog", ui::WS_POPUP | ui::WS_VISIBLE, 0), 0u);
  Window dialog_x = 0;
  ASSERT_TRUE(Pump([&] { return (dialog_x = screen_.Find("dialog")) != 0; }));
  ASSERT_TRUE(Pump([&] { return screen_.Focus() == dialog_x; })) << "the dialog never had the keyboard";
  settle();
  EXPECT_TRUE(focus_is(dialog.GetHWND()));
  ClickAt(130, 130);
  ASSERT_TRUE(Pump([&] { return screen_.Focus() == owner_x_; }));
  settle();
  EXPECT_TRUE(focus_is(owner));
}

TEST_F(ModalWindowManagerTest, AWindowTheWindowManagerMovedStaysThereWhenTheProgramResizesIt) {
  auto xdotool = [&](const std::string& args) {
    const std::string cmd = "DISPLAY=" + display_ + " " + xdotool_ + " " + args;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  };
  auto point = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
  auto placed_at = [&](int px, int py, int ms) {
    int x, y, w, h;
    return Pump([&] { return screen_.Place(owner_x_, &x, &y, &w, &h) && x == px && y == py; }, ms);
  };
  // Each way moves the owner 200 pixels right and 50 down from (x0, y0), its place before.
  struct Way {
    const char* name;
    std::function<void(int x0, int y0)> move;
  } ways[] = {
      {"the window manager's move",
       [&](int x0, int y0) {
         xdotool("windowmove " + std::to_string(owner_x_) + " " + point(x0 + 200, y0 + 50));
       }},
      {"Alt and a drag",
       [&](int x0, int y0) {
         // The window manager begins the move on a step of the pointer and moves the window on
         // the steps after it has begun, which a busy one does a while later: the pointer steps
         // onto the place until the window follows it there, and only then lets go.
         xdotool("mousemove " + point(x0 + 300, y0 + 300) + " keydown alt mousedown 1 mousemove " +
                 point(x0 + 320, y0 + 305));
         for (int i = 0; i < 100 && !placed_at(x0 + 200, y0 + 50, 50); ++i) {
           xdotool("mousemove " + point(x0 + 501, y0 + 350) + " mousemove " + point(x0 + 500, y0 + 350));
         }
         xdotool("mouseup 1 keyup alt");
       }},
  };
  int size = 600;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    int x0, y0, x, y, w, h;
    ASSERT_TRUE(screen_.Place(owner_x_, &x0, &y0, &w, &h));
    way.move(x0, y0);
    ASSERT_TRUE(Pump([&] {
      return screen_.Place(owner_x_, &x, &y, &w, &h) && x == x0 + 200 && y == y0 + 50;
    })) << "the window manager put the window at " << x << "," << y;
    EXPECT_TRUE(Pump([&] {
      return owner_->GetWindowRect().left == x && owner_->GetWindowRect().top == y;
    })) << "the toolkit has the window at " << owner_->GetWindowRect().left << ","
        << owner_->GetWindowRect().top << ", the screen at " << x << "," << y;

    // The program resizes and shows it (as the main window's screens and full screen do); it is
    // watched a while for a move back.
    size -= 40;
    owner_->ResizeClient(size + 200, size);
    owner_->ShowWindow(true);
    int x2, y2;
    ASSERT_TRUE(Pump([&] { return screen_.Place(owner_x_, &x2, &y2, &w, &h) && h == size; }));
    Pump([] { return false; }, 300);
    ASSERT_TRUE(screen_.Place(owner_x_, &x2, &y2, &w, &h));
    EXPECT_EQ(x2, x);
    EXPECT_EQ(y2, y);
  }
}

TEST_F(ModalWindowManagerTest, TheToolkitHoldsAWindowWhereTheScreenShowsIt) {
  // Both windows were given their place before their first map (the owner put at 100, 100, the
  // dialog centred on it), as the program's windows are, and the window manager then took each
  // into its frame.
  Dialog dialog;
  ASSERT_NE(dialog.Create(owner_->GetHWND(), "dialog", ui::WS_POPUP | ui::WS_VISIBLE, 0), 0u);
  int dx = 0, dy = 0;
  ASSERT_TRUE(OnScreen("dialog", 360, &dx, &dy));
  const Window dialog_x = screen_.Find("dialog");
  // What the window system reports about the maps is read meanwhile.
  Pump([] { return false; }, 300);
  struct Case {
    const char* name;
    ui::Window* window;
    Window x_window;
  } cases[] = {{"owner", owner_.get(), owner_x_}, {"dialog", &dialog, dialog_x}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int x, y, w, h;
    ASSERT_TRUE(screen_.Place(c.x_window, &x, &y, &w, &h));
    EXPECT_EQ(c.window->GetWindowRect().left, x);
    EXPECT_EQ(c.window->GetWindowRect().top, y);
  }
}

TEST_F(ModalWindowManagerTest, AMinimisedWindowShownWhileItsBoxIsUpHoldsNothingUp) {
  auto xdotool = [&](const std::string& args) {
    const std::string cmd = "DISPLAY=" + display_ + " " + xdotool_ + " " + args;
    return std::system(cmd.c_str()) == 0;
  };
  // The user minimises the window through the window manager; the program moving and resizing it
  // meanwhile does not bring it back.
  ASSERT_TRUE(xdotool("windowminimize --sync " + std::to_string(owner_x_)));
  ASSERT_TRUE(Pump([&] { return !screen_.Viewable(owner_x_) && owner_->IsIconic(); }));
  owner_->MoveWindow(120, 110);
  owner_->ResizeClient(780, 580);
  Pump([] { return false; }, 300);
  EXPECT_FALSE(screen_.Viewable(owner_x_)) << "a move brought the minimised window back";

  // A box comes, and while it is up the program shows its owner (as a session that ends shows the
  // robot list): the window manager keeps the owner minimised while its box is up.
  std::atomic<bool> shown{false};
  std::atomic<int64_t> show_ms{-1};
  bool box_seen = false, box_closed = false;
  std::thread looker([&] {
    wm_test::Screen s;
    if (!s.Open(display_)) return;
    Window box = 0;
    if (!(box_seen = s.WaitFor([&] { return (box = s.Find("提示")) != 0 && s.Viewable(box); }, 10000))) return;
    dispatcher_->PostTask([&] {
      const auto start = Clock::now();
      owner_->ShowWindow(true, true);
      show_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      shown = true;
    });
    if (!s.WaitFor([&] { return shown.load(); }, 10000)) return;
    // The box answers its key.
    xdotool("windowfocus --sync " + std::to_string(box) + " key Return");
    box_closed = s.WaitFor([&] { return !s.Viewable(box); }, 5000);
  });
  owner_->SetTimer(Owner::kGiveUp, testing_support::HangGuardMs(30000));
  const int result = ui::MessageBox(owner_->GetHWND(), "与机器人的连接断开", "提示", ui::MB_ICONERROR);
  owner_->KillTimer(Owner::kGiveUp);
  looker.join();
  ASSERT_TRUE(box_seen) << "the box never showed";
  EXPECT_TRUE(shown) << "showing the owner did not return";
  EXPECT_LT(show_ms.load(), 2000) << "showing the owner waited on the window manager";
  EXPECT_TRUE(box_closed) << "the box did not answer Return";
  EXPECT_EQ(result, ui::IDOK);
  EXPECT_EQ(owner_->give_ups.exchange(0), 0);

  // The box gone, the window the program showed comes back and answers.
  ASSERT_TRUE(Pump([&] { return screen_.Viewable(owner_x_); }, 5000)) << "the owner did not come back";
  EXPECT_FALSE(owner_->IsIconic());
  int x, y, w, h;
  ASSERT_TRUE(screen_.Place(owner_x_, &x, &y, &w, &h));
  const int clicks = owner_->clicks.load();
  ClickAt(x + w / 2, y + h / 2);
  EXPECT_TRUE(Pump([&] { return owner_->clicks.load() > clicks; }, 3000));
}

TEST_F(ModalWindowManagerTest, AWindowThatFilledTheScreenGivesWayToTheProgramTurnedTo) {
  // The owner fills the screen without a frame, as the main window's full screen does, which the
  // window manager keeps above every other window; losing the keyboard to another program, it
  // takes its own size back, as the main window leaves full screen. Either way the user turns to
  // the other program, its window is then seen above the owner, which it overlaps.
  owner_->on_activate = [&](bool active) {
    if (active) return;
    owner_->MoveWindow(100, 100);
    owner_->ResizeClient(800, 600);
  };
  const Window existing = screen_.MapOther(600, 150, "existing");
  ASSERT_TRUE(Pump([&] { return screen_.Find("existing") != 0; }));
  struct Way {
    const char* name;
    std::function<Window()> turn;
  } ways[] = {
      {"a window of another program opens", [&] { return screen_.MapOther(600, 200, "opened"); }},
      {"a window of another program is activated",
       [&] {
         const std::string cmd = "DISPLAY=" + display_ + " " + xdotool_ + " windowactivate --sync " +
                                 std::to_string(existing);
         EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
         return existing;
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ClickAt(300, 300);
    ASSERT_TRUE(Pump([&] { return dispatcher_->GetFocusWindow() == owner_->GetHWND(); }));
    owner_->MoveWindow(0, 0);
    owner_->ResizeClient(1280, 800);
    int x, y, w, h;
    ASSERT_TRUE(Pump([&] { return screen_.Place(owner_x_, &x, &y, &w, &h) && w == 1280 && h == 800; }));
    ASSERT_TRUE(Pump([&] { return screen_.IsAbove(owner_x_, existing); }));
    const Window other = way.turn();
    ASSERT_TRUE(Pump([&] { return screen_.Place(owner_x_, &x, &y, &w, &h) && w == 800 && h == 600; }))
        << "the owner did not take its size back";
    EXPECT_TRUE(Pump([&] { return screen_.IsAbove(other, owner_x_); }, 3000))
        << "the owner stays above the program that has the keyboard";
    Pump([] { return false; }, 300);
    EXPECT_TRUE(screen_.IsAbove(other, owner_x_));
    EXPECT_EQ(screen_.Focus(), other);
  }
}

}  // namespace
