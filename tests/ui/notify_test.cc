// Notifications: what a user's actions send, in which order, and how notification maps route them.
#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/builder.h"
#include "platform/ui/paintmanager.h"
#include "platform/ui/combo.h"
#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

using Seen = std::vector<std::string>;

class NotifyTest : public UiTest {
 protected:
  // What the window saw, without the focus notifications.
  static Seen Without(const Seen& seen, std::initializer_list<std::string_view> prefixes) {
    Seen out;
    for (const auto& s : seen) {
      bool drop = false;
      for (auto p : prefixes) drop = drop || s.rfind(p, 0) == 0;
      if (!drop) out.push_back(s);
    }
    return out;
  }
};

TEST_F(NotifyTest, AClickNeedsPressAndReleaseOverAnEnabledVisibleButton) {
  auto w = Open();
  auto* login = Find<ui::Button>(*w, "loginBtn");
  ui::Point in = login->GetPos().Center();
  ui::Point out{10, 100};
  struct Case {
    const char* what;
    bool enabled;
    ui::Point press, release;
    bool clicked;
  } cases[] = {
      {"press and release on it", true, in, in, true},
      {"released elsewhere", true, in, out, false},
      {"pressed elsewhere, released on it", true, out, in, false},
      {"disabled", false, in, in, false},
  };
  for (const Case& c : cases) {
    w->seen.clear();
    login->SetEnabled(c.enabled);
    driver->MoveTo(*w, c.press);
    driver->PressAt(*w, c.press);
    driver->MoveTo(*w, c.release);
    driver->ReleaseAt(*w, c.release);
    Seen clicks = Without(w->seen, {"setfocus", "killfocus", "mouse"});
    EXPECT_EQ(clicks, c.clicked ? Seen{"click:loginBtn"} : Seen{}) << c.what;
    EXPECT_FALSE(login->IsPushed()) << c.what;
  }
  login->SetEnabled(true);
  login->SetVisible(false);
  EXPECT_FALSE(driver->Click(*w, "loginBtn"));
}

TEST_F(NotifyTest, ExControlsReportEnterAndLeaveOnceForTheirWholeArea) {
  auto w = Open();
  driver->Hover(*w, "plateName");  // a label inside the plate
  driver->Hover(*w, "plateCall");  // still inside the plate
  driver->Click(*w, "plateCall");
  driver->Hover(*w, "loginBtn");   // out of the plate
  driver->Hover(*w, "pwdEdit");
  driver->Leave(*w);
  EXPECT_EQ(w->seen, (Seen{"mouseenter:plate", "setfocus:plateCall", "click:plateCall",
                           "mouseleave:plate", "mouseenter:pwdEdit", "mouseleave:pwdEdit"}));
  // The map sent the two kinds to the window's handlers.
  EXPECT_EQ(w->mapped, (Seen{"enter:plate", "leave:plate", "enter:pwdEdit", "leave:pwdEdit"}));
}

TEST_F(NotifyTest, HiddenOrRemovedControlsSendNothingMore) {
  auto w = Open();
  driver->Hover(*w, "plateCall");
  // A handler that removes what the pointer is over must not leave a dangling hover.
  Find(*w, "plate")->SetVisible(false);
  driver->MoveTo(*w, {30, 230});
  Find<ui::Container>(*w, "spacer")->RemoveAll();
  driver->MoveTo(*w, {31, 231});
  driver->Leave(*w);
  EXPECT_EQ(w->seen, (Seen{"mouseenter:plate"}));
}

// A window whose map takes "click" from "closebtn" itself, in front of the window base's map.
class MappedWindow : public SkinWindow {
 public:
  const Map* GetNotifyMap() const override {
    static const Map map{SkinWindow::GetNotifyMap(),
                         {{"click", "closebtn", &Call<MappedWindow, &MappedWindow::OnClose>},
                          {"click", "closebtn", &Call<MappedWindow, &MappedWindow::OnSecond>}}};
    return &map;
  }
  using SkinWindow::OnClose;
  void OnClose(ui::TNotifyUI&) { ++closes; }
  void OnSecond(ui::TNotifyUI&) { ++seconds; }
  int closes = 0;
  int seconds = 0;
};

TEST_F(NotifyTest, MapsRouteByTypeAndNameAndStopAtTheFirstMatch) {
  MappedWindow w;
  ASSERT_NE(w.Create(0, "mapped", ui::WS_POPUP | ui::WS_VISIBLE, 0), 0u);
  driver->Pump();
  driver->Click(w, "closebtn");
  EXPECT_EQ(w.closes, 1);
  EXPECT_EQ(w.seconds, 0);
  EXPECT_TRUE(ui::IsWindow(w.GetHWND()));  // the base's close never ran
  // Another sender goes on down the chain to the window base: "minbtn" minimises.
  driver->Click(w, "minbtn");
  EXPECT_TRUE(w.IsIconic());

  // Without the override, the window base closes the window on "closebtn".
  auto plain = Open();
  ui::WindowHandle h = plain->GetHWND();
  driver->Click(*plain, "closebtn");
  EXPECT_FALSE(ui::IsWindow(h));
}

TEST_F(NotifyTest, OptionsToggleAloneAndExcludeEachOtherInAGroup) {
  auto w = Open();
  auto* check = Find<ui::Option>(*w, "savePwdChk");
  driver->Click(*w, "savePwdChk");
  EXPECT_TRUE(check->IsSelected());
  driver->Click(*w, "savePwdChk");
  EXPECT_FALSE(check->IsSelected());
  EXPECT_EQ(Without(w->seen, {"setfocus", "killfocus", "mouse"}),
            (Seen{"selectchanged:savePwdChk", "click:savePwdChk", "selectchanged:savePwdChk",
                  "click:savePwdChk"}));

  ui::DialogBuilder builder;
  ASSERT_NE(builder.CreateFromString(
                R"(<HorizontalLayout height="20"><Option name="o1" group="g" width="20"/>)"
                R"(<Option name="o2" group="g" width="20"/></HorizontalLayout>)",
                nullptr, nullptr, Find(*w, "body")),
            nullptr);
  auto* o1 = Find<ui::Option>(*w, "o1");
  auto* o2 = Find<ui::Option>(*w, "o2");
  driver->Click(*w, "o1");
  driver->Click(*w, "o2");
  EXPECT_FALSE(o1->IsSelected());
  EXPECT_TRUE(o2->IsSelected());
  driver->Click(*w, "o2");  // a grouped option stays selected
  EXPECT_TRUE(o2->IsSelected());
}

TEST_F(NotifyTest, QueuedNotificationsArriveAfterTheMessageAndNeverFromAGoneSender) {
  auto w = Open();
  ui::PaintManager* pm = w->GetPaintManager();
  ui::Control* hello = Find(*w, "hello");
  pm->SendNotify(hello, "later", 0, 0, true);
  pm->SendNotify(Find(*w, "title"), "now");
  EXPECT_EQ(w->seen, (Seen{"now:title"}));
  driver->Pump();
  EXPECT_EQ(w->seen, (Seen{"now:title", "later:hello"}));

  pm->SendNotify(Find(*w, "plateName"), "later", 0, 0, true);
  Find<ui::Container>(*w, "spacer")->RemoveAll();  // the sender goes away first
  driver->Pump();
  EXPECT_EQ(w->seen.size(), 2u);
}

}  // namespace
}  // namespace ui_test

namespace ui_test {
namespace {

// A window object is made on one thread and its window on another (the main window's object is
// made before its user-interface thread starts): controls removed on the window's thread must not
// stay its focus.
TEST(PaintManagerThreadTest, AManagerMadeOnAnotherThreadForgetsControlsRemovedOnItsWindowsThread) {
  ui::PaintManager manager;
  std::thread window_thread([&] {
    manager.Init(nullptr);
    auto* root = new ui::Container;
    manager.AttachDialog(root);
    auto* row = new ui::Container;
    root->Add(row);
    auto* button = new ui::Control;
    row->Add(button);
    manager.SetFocus(button);
    ASSERT_EQ(manager.GetFocus(), button);
    root->RemoveAll();
    EXPECT_EQ(manager.GetFocus(), nullptr);
    // Focus moves on without touching the removed control.
    auto* next = new ui::Control;
    root->Add(next);
    manager.SetFocus(next);
    EXPECT_EQ(manager.GetFocus(), next);
  });
  window_thread.join();
}

}  // namespace
}  // namespace ui_test
