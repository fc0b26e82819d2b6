// The user-interface thread's loop: posted and sent messages, timers on the injectable clock,
// modal loops and message boxes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

constexpr uint32_t kPing = ui::WM_APP + 0x401;

class LoopTest : public UiTest {};

TEST_F(LoopTest, TimersFireOncePerPeriodOnTheInjectedClockAndNeverFlood) {
  auto w = Open();
  ASSERT_TRUE(w->SetTimer(256, 50));
  ASSERT_TRUE(w->SetTimer(3101, 120));
  struct Step {
    int advance;
    std::vector<uint32_t> fired;
  } steps[] = {
      {49, {}},
      {1, {256}},
      {50, {256}},
      {20, {3101}},
      // A long stall gives one tick of each timer, not one per missed period.
      {5000, {256, 3101}},
      {49, {}},
  };
  for (const Step& s : steps) {
    w->timers.clear();
    clock.AdvanceTimeMillis(s.advance);
    driver->Pump();
    EXPECT_EQ(w->timers, s.fired) << "after +" << s.advance;
  }
  EXPECT_TRUE(w->KillTimer(256));
  EXPECT_FALSE(w->KillTimer(256));
  w->timers.clear();
  clock.AdvanceTimeMillis(200);
  driver->Pump();
  EXPECT_EQ(w->timers, (std::vector<uint32_t>{3101}));
  // Setting a running timer again restarts its period.
  ASSERT_TRUE(w->SetTimer(3101, 120));
  w->timers.clear();
  clock.AdvanceTimeMillis(100);
  driver->Pump();
  EXPECT_TRUE(w->timers.empty());
  // A window's timers go with it.
  ui::WindowHandle h = w->GetHWND();
  w.reset();
  EXPECT_FALSE(dispatcher->HasTimer(h, 3101));
  EXPECT_FALSE(ui::SetTimer(h, 1, 10));
}

TEST_F(LoopTest, PostedMessagesKeepTheirOrderAndSentOnesWaitForTheirResult) {
  auto w = Open();
  ui::WindowHandle h = w->GetHWND();
  // From the user-interface thread itself a send runs at once; posts wait for the loop.
  EXPECT_TRUE(ui::PostMessage(h, kPing, 1));
  EXPECT_EQ(ui::SendMessage(h, kPing, 2), 3);
  EXPECT_TRUE(ui::PostMessage(h, kPing, 3));
  driver->Pump();
  ASSERT_EQ(w->app_messages.size(), 3u);
  EXPECT_EQ(w->app_messages[0].second, 2u);
  EXPECT_EQ(w->app_messages[1].second, 1u);
  EXPECT_EQ(w->app_messages[2].second, 3u);

  // From another thread: posts arrive in order, a send returns the handler's result (as on the
  // desktop, a sent message may overtake messages posted before it).
  w->app_messages.clear();
  std::atomic<ui::LRESULT> sent{0};
  std::thread other([&] {
    for (ui::WPARAM i = 10; i < 20; ++i) ui::PostMessage(h, kPing, i);
    sent = ui::SendMessage(h, kPing, 41);
  });
  while (sent.load() == 0) dispatcher->RunOnce(1000);
  other.join();
  driver->Pump();  // posts that the send overtook
  EXPECT_EQ(sent.load(), 42);
  std::vector<ui::WPARAM> posts;
  for (const auto& m : w->app_messages) {
    if (m.second != 41) posts.push_back(m.second);
  }
  EXPECT_EQ(posts, (std::vector<ui::WPARAM>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  EXPECT_EQ(w->app_messages.size(), 11u);

  // A window that is gone takes nothing: posts fail, sends give 0 at once.
  w.reset();
  EXPECT_FALSE(ui::IsWindow(h));
  EXPECT_FALSE(ui::PostMessage(h, kPing, 1));
  std::thread late([&] { sent = ui::SendMessage(h, kPing, 1); });
  late.join();
  EXPECT_EQ(sent.load(), 0);
}

TEST_F(LoopTest, MessageBoxKeepsAnsweringSentMessagesFromAnotherThread) {
  auto w = Open();
  ui::WindowHandle h = w->GetHWND();
  std::atomic<bool> box_was_open{false};
  w->on_app = [&](uint32_t, ui::WPARAM, ui::LPARAM) {
    // The handler runs inside the box's own loop.
    for (ui::Window* other : dispatcher->Windows()) {
      if (other->GetWindowClassName() == "MessageBox") box_was_open = true;
    }
  };
  std::atomic<ui::LRESULT> answer{0};
  std::thread sender([&] {
    answer = ui::SendMessage(h, kPing, 7);  // would never return if the box blocked the loop
    // Then press the box's OK button, on the user-interface thread.
    dispatcher->PostTask([&] {
      for (ui::Window* other : dispatcher->Windows()) {
        if (other->GetWindowClassName() == "MessageBox") driver->Click(*other, "okbtn");
      }
    });
  });
  // Meanwhile a press on the owner is ignored: it is disabled while the box is open.
  dispatcher->PostTask([&] { driver->Click(*w, "loginBtn"); });
  int result = ui::MessageBox(h, "连接失败", "错误", ui::MB_OK | ui::MB_ICONERROR);
  sender.join();
  EXPECT_EQ(result, ui::IDOK);
  EXPECT_EQ(answer.load(), 8);
  EXPECT_TRUE(box_was_open.load());
  EXPECT_TRUE(w->IsWindowEnabled());
  EXPECT_EQ(std::count(w->seen.begin(), w->seen.end(), "click:loginBtn"), 0);
  driver->Click(*w, "loginBtn");
  EXPECT_EQ(std::count(w->seen.begin(), w->seen.end(), "click:loginBtn"), 1);
}

// The box takes the keys as it shows, its OK button focused: Return presses the focused button
// (Tab and Shift+Tab move between the two), Escape answers as the box's close does.
TEST_F(LoopTest, MessageBoxKeys) {
  auto w = Open();
  struct Key {
    ui::WPARAM key;
    bool shift;
  };
  const Key kTab{ui::VK_TAB, false}, kBackTab{ui::VK_TAB, true}, kReturn{ui::VK_RETURN, false},
      kEscape{ui::VK_ESCAPE, false};
  struct Case {
    uint32_t type;
    std::vector<Key> keys;
    int result;
  } cases[] = {{ui::MB_OK | ui::MB_ICONERROR, {kReturn}, ui::IDOK},
               {ui::MB_OK, {kEscape}, ui::IDOK},
               {ui::MB_OKCANCEL, {kReturn}, ui::IDOK},
               {ui::MB_OKCANCEL, {kEscape}, ui::IDCANCEL},
               {ui::MB_OKCANCEL, {kTab, kReturn}, ui::IDCANCEL},
               {ui::MB_OKCANCEL, {kBackTab, kReturn}, ui::IDCANCEL},
               {ui::MB_OKCANCEL, {kTab, kTab, kReturn}, ui::IDOK}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n++));
    bool open_after_keys = true;
    dispatcher->PostTask([&] {
      ui::WindowHandle box = 0;
      for (ui::Window* other : dispatcher->Windows()) {
        if (other->GetWindowClassName() == "MessageBox") box = other->GetHWND();
      }
      ASSERT_NE(box, 0u);
      for (const Key& k : c.keys) driver->Key(k.key, k.shift);
      open_after_keys = ui::IsWindow(box);
      // A box the keys left open goes, so that the test ends and says so.
      if (open_after_keys) ui::PostMessage(box, ui::WM_CLOSE, 99, 0);
    });
    const int result = ui::MessageBox(w->GetHWND(), "连接失败", "错误", c.type);
    EXPECT_FALSE(open_after_keys);
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(w->keys.empty()) << "a key reached the owner";
  }
}

TEST_F(LoopTest, ModalDialogReturnsItsCloseValueAndRunsTimersMeanwhile) {
  auto owner = Open();
  SkinWindow dialog;
  ASSERT_NE(dialog.Create(owner->GetHWND(), "dialog", ui::WS_POPUP | ui::WS_VISIBLE, 0), 0u);
  ASSERT_TRUE(owner->SetTimer(3102, 50));
  dispatcher->PostTask([&] { clock.AdvanceTimeMillis(50); });
  dispatcher->PostTask([&] {
    EXPECT_FALSE(owner->IsWindowEnabled());
    dialog.Close(-3);
  });
  EXPECT_EQ(dialog.ShowModal(), -3);
  EXPECT_EQ(owner->timers, (std::vector<uint32_t>{3102}));
  EXPECT_TRUE(owner->IsWindowEnabled());
  EXPECT_FALSE(ui::IsWindow(dialog.GetHWND()));
}

TEST_F(LoopTest, AModalDialogBlocksItsOwnerOnlyWhileItIsShown) {
  // Hidden, it could not be answered: the owner must not stay blocked behind it.
  auto owner = Open();
  SkinWindow dialog;
  ASSERT_NE(dialog.Create(owner->GetHWND(), "dialog", ui::WS_POPUP, 0), 0u);
  std::vector<bool> enabled;
  dispatcher->PostTask([&] {
    enabled.push_back(owner->IsWindowEnabled());
    dialog.ShowWindow(false);
    enabled.push_back(owner->IsWindowEnabled());
    dialog.ShowWindow(true);
    enabled.push_back(owner->IsWindowEnabled());
    dialog.Close(ui::IDOK);
  });
  EXPECT_EQ(dialog.ShowModal(), ui::IDOK);
  EXPECT_EQ(enabled, (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(owner->IsWindowEnabled());
}

TEST_F(LoopTest, ADialogClosedFromOutsideItsButtonsReturnsCancel) {
  // Dialogs read 0 as "accepted": a close by the window manager must not look like that.
  auto owner = Open();
  SkinWindow dialog;
  ASSERT_NE(dialog.Create(owner->GetHWND(), "dialog", ui::WS_POPUP | ui::WS_VISIBLE, 0), 0u);
  dispatcher->PostTask([&] { ui::PostMessage(dialog.GetHWND(), ui::WM_SYSCOMMAND, ui::SC_CLOSE); });
  EXPECT_EQ(dialog.ShowModal(), ui::IDCANCEL);
}

TEST_F(LoopTest, QuitInsideAModalLoopEndsItAndTheOuterLoop) {
  auto owner = Open();
  SkinWindow dialog;
  ASSERT_NE(dialog.Create(owner->GetHWND(), "dialog", ui::WS_POPUP | ui::WS_VISIBLE, 0), 0u);
  dispatcher->PostTask([] { ui::PostQuitMessage(5); });
  dialog.ShowModal();
  EXPECT_EQ(dispatcher->Run(), 5);
}

TEST_F(LoopTest, AThreadWaitingInSendIsReleasedWhenTheLoopGoesAway) {
  auto w = Open();
  ui::WindowHandle h = w->GetHWND();
  std::atomic<bool> done{false};
  std::atomic<bool> queued{false};
  std::thread sender([&] {
    queued = true;
    ui::SendMessage(h, kPing, 1);
    done = true;
  });
  while (!queued.load()) std::this_thread::yield();
  // Whether or not the send was queued before the loop went, the sender must come back.
  w.reset();
  dispatcher.reset();
  sender.join();
  EXPECT_TRUE(done.load());
}

}  // namespace
}  // namespace ui_test
