// The toolkit's modal boxes on a real X display (a private Xvfb) with a window manager (openbox):
// a box is drawn on its first map without anything forcing an expose, tells the window manager
// whose it is and that it is modal, stays above its owner when the owner is clicked, and blocks
// the owner's input only while it is shown. The owner is borderless and repainted all the time,
// as the main window is in a session. Besides, keys typed with the click that focuses a text field
// reach it.

#include "ui/modal_wm_fixture.h"

using namespace wm_test;  // the fixture and its windows

#if defined(__SANITIZE_ADDRESS__)
// The display libraries keep process-long caches; the toolkit's own leaks are checked headless.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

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

// The owner hidden and shown again while its boxes stay open (the main window leaving the screen
// for the login window and coming back with the list after a new sign-in): the window manager
// maps the owner on top, but every box comes back above it, drawn, and still closes with its
// button, the last one first.
TEST_F(ModalWindowManagerTest, BoxesStayAboveTheirOwnerWhenItIsHiddenAndShownAgain) {
  for (int boxes : {1, 3}) {
    SCOPED_TRACE(boxes);
    struct Seen {
      std::vector<Window> found;
      bool hidden = false, shown = false;
      std::vector<bool> above, drawn;
    } seen;
    std::thread looker([&] {
      wm_test::Screen s;
      if (!s.Open(display_)) return;
      auto open_boxes = [&] {
        std::vector<Window> out;
        for (Window w : s.Stacking()) {
          if (s.Title(w) == "提示" && s.Viewable(w)) out.push_back(w);
        }
        return out;
      };
      if (!s.WaitFor([&] { return open_boxes().size() == static_cast<size_t>(boxes); }, 10000)) return;
      seen.found = open_boxes();
      dispatcher_->PostTask([&] { owner_->ShowWindow(false, false); });
      seen.hidden = s.WaitFor([&] { return !s.Viewable(owner_x_); }, 5000);
      dispatcher_->PostTask([&] { owner_->ShowWindow(true, true); });
      seen.shown = s.WaitFor([&] { return s.Viewable(owner_x_); }, 5000);
      // The newest box is on top, as before, and the one seen whole; each one closed shows the
      // one opened before it.
      for (int i = boxes - 1; i >= 0; --i) {
        const Window box = seen.found[static_cast<size_t>(i)];
        seen.above.push_back(s.WaitFor([&] {
          const std::vector<Window> open = open_boxes();
          for (Window b : open) {
            if (!s.IsAbove(b, owner_x_)) return false;
          }
          return !open.empty() && open.back() == box;
        }, 3000));
        seen.drawn.push_back(s.WaitFor([&] { return s.Share(box, kBoxFace) > 0.6; }, 3000));
        int x, y, w, h;
        if (s.Place(box, &x, &y, &w, &h)) ClickAt(x + w - 56, y + h - 24);
        s.WaitFor([&] { return !s.Viewable(box); }, 3000);
      }
    });
    owner_->SetTimer(Owner::kGiveUp, testing_support::HangGuardMs(30000));
    // Each box opens the next from inside its own loop, as a status report that comes while a box
    // is open does.
    std::function<int(int)> open = [&](int left) {
      if (left > 1) {
        dispatcher_->PostTask([&, left] { open(left - 1); });
      }
      return ui::MessageBox(owner_->GetHWND(), "连接ZS服务器...", "提示", ui::MB_ICONERROR);
    };
    const int result = open(boxes);
    // The inner loops may still be closing.
    ASSERT_TRUE(Pump([&] { return screen_.Find("提示") == 0; }));
    owner_->KillTimer(Owner::kGiveUp);
    looker.join();
    EXPECT_EQ(result, ui::IDOK);
    EXPECT_EQ(owner_->give_ups.exchange(0), 0) << "a box could not be closed";
    ASSERT_EQ(seen.found.size(), static_cast<size_t>(boxes));
    EXPECT_TRUE(seen.hidden && seen.shown);
    for (size_t i = 0; i < seen.above.size(); ++i) {
      EXPECT_TRUE(seen.above[i]) << "box " << i << " from the top is under its owner or another box";
      EXPECT_TRUE(seen.drawn[i]) << "box " << i << " from the top is not drawn";
    }
    EXPECT_EQ(seen.above.size(), static_cast<size_t>(boxes));
  }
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
      wm_test::Screen s;  // X11 has a Screen of its own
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
