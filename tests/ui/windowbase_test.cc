// The program's window base and its toolkit additions.
#include <gtest/gtest.h>

#include "platform/ui/builder.h"
#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

TEST(CustomControls, BuilderCallbackMakesTheProgramsTypesOnly) {
  struct Case {
    const char* name;
    const char* cls;  // nullptr: left to the toolkit
  } cases[] = {{"VerticalLayoutEx", "VerticalLayoutExUI"}, {"verticallayoutex", "VerticalLayoutExUI"},
               {"RichEditEx", "RichEditExUI"},             {"RICHEDITEX", "RichEditExUI"},
               {"VerticalLayout", nullptr},                {"RichEdit", nullptr},
               {"", nullptr},                              {"VerticalLayoutExtra", nullptr}};
  for (const Case& c : cases) {
    std::unique_ptr<ui::Control> made(CreateCustomControl(c.name));
    if (!c.cls) {
      EXPECT_EQ(made, nullptr) << c.name;
    } else {
      ASSERT_NE(made, nullptr) << c.name;
      EXPECT_EQ(made->GetClass(), c.cls) << c.name;
    }
  }
}

TEST(CustomControls, AnswerTheirOwnAndTheirBasesInterfaces) {
  VerticalLayoutEx layout;
  RichEditEx edit;
  struct Case {
    ui::Control* control;
    const char* name;
    bool answers;
  } cases[] = {
      {&layout, "VerticalLayoutEx", true}, {&layout, "VerticalLayout", true},
      {&layout, "Container", true},        {&layout, "RichEditEx", false},
      {&edit, "RichEditEx", true},         {&edit, "RichEdit", true},
      {&edit, "Edit", true},               {&edit, "VerticalLayoutEx", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.control->GetInterface(c.name) == c.control, c.answers)
        << c.control->GetClass() << " asked for " << c.name;
  }
}

class WindowBaseTest : public UiTest {};

TEST_F(WindowBaseTest, CreationBuildsTheSkinDropsTheCaptionAndInitialisesOnce) {
  auto w = Open();
  // The window's style must have the caption bit cleared while keeping both clip bits set.
  EXPECT_EQ(w->GetStyle() & ui::WS_CAPTION, 0u);
  EXPECT_NE(w->GetStyle() & ui::WS_CLIPCHILDREN, 0u);
  EXPECT_NE(w->GetStyle() & ui::WS_CLIPSIBLINGS, 0u);
  // inits counts how often the window's initialisation ran, so 1 means creation ran it once and
  // not again while building the skin.
  EXPECT_EQ(w->inits, 1);
  EXPECT_TRUE(w->GetBuildError().empty());
  EXPECT_EQ(Find(*w, "pwdEdit")->GetClass(), "RichEditExUI");
  EXPECT_TRUE(w->IsVisible());
}

// Even when the skin fails to build, the window handle exists and initialisation still runs once.
// The build error names the file and the root stays null, and clicks, presses and a key then reach
// no handler, so seen stays empty.
TEST_F(WindowBaseTest, ASkinThatFailsToBuildLeavesAnEmptyWindow) {
  auto w = Open("missing_skin.xml");
  EXPECT_TRUE(ui::IsWindow(w->GetHWND()));
  EXPECT_EQ(w->inits, 1);
  EXPECT_NE(w->GetBuildError().find("missing_skin.xml"), std::string::npos);
  EXPECT_EQ(w->GetPaintManager()->GetRoot(), nullptr);
  // A null control is passed because the empty window has no control to find.
  driver->ClickControl(*w, nullptr);
  driver->PressAt(*w, {5, 5});
  driver->ReleaseAt(*w, {5, 5});
  driver->Key(ui::VK_RETURN);
  EXPECT_TRUE(w->seen.empty());
}

// Each point is given in client coordinates and turned into screen ones, because WM_NCHITTEST
// takes screen coordinates packed into lParam. Row 39 answers HTCAPTION and row 40 HTCLIENT, so
// the strip ends at row 39. x = -1 lies outside the client area and is not treated as caption.
TEST_F(WindowBaseTest, CaptionStripDragsExceptOverButtonsOptionsAndText) {
  auto w = Open();
  struct Case {
    const char* what;
    ui::Point client;
    ui::LRESULT hit;
  } cases[] = {
      {"empty part of the caption layout", {300, 20}, ui::HTCAPTION},
      {"caption layout's inset", {5, 20}, ui::HTCAPTION},
      {"title text", {50, 20}, ui::HTCLIENT},
      {"close button", {460, 20}, ui::HTCLIENT},
      {"below the caption strip", {300, 40}, ui::HTCLIENT},
      {"last row of the strip", {300, 39}, ui::HTCAPTION},
      {"left of the window", {-1, 20}, ui::HTCLIENT},
  };
  for (const Case& c : cases) {
    ui::Point screen = w->ClientToScreen(c.client);
    EXPECT_EQ(w->SendMessage(ui::WM_NCHITTEST, 0, ui::MakeLParam(screen.x, screen.y)), c.hit)
        << c.what;
  }

  ui::Rect before = w->GetWindowRect();
  // Dragging from (300,20) to (340,50) moves by (40,30), so the window rect must equal the earlier
  // one offset by that much.
  driver->Drag(*w, {300, 20}, {340, 50});
  EXPECT_EQ(w->GetWindowRect(), before.Offset(40, 30));
  // Dragging on the title does not move the window.
  driver->Drag(*w, {50, 20}, {90, 60});
  // The rect is still the once-moved one, because the title answers HTCLIENT.
  EXPECT_EQ(w->GetWindowRect(), before.Offset(40, 30));
}

TEST_F(WindowBaseTest, KeysAndTimersGoToTheAddedOperationsFirst) {
  auto w = Open();
  driver->Click(*w, "pwdEdit");
  driver->Type("abc");
  // Not handled by the window: the key goes on to the focused edit.
  driver->Key(ui::VK_BACK);
  // "abc" less one backspace gives "ab".
  EXPECT_EQ(Find(*w, "pwdEdit")->GetText(), "ab");
  // Handled by the window: the edit never sees it.
  w->handle_keys = true;
  // With handle_keys set, the window keeps the key, so the text stays "ab". keys records both
  // backspaces, so the window was asked first even for the one it passed on.
  driver->Key(ui::VK_BACK);
  EXPECT_EQ(Find(*w, "pwdEdit")->GetText(), "ab");
  EXPECT_EQ(w->keys, (std::vector<uint32_t>{ui::VK_BACK, ui::VK_BACK}));

  // Timers arrive at OnTimer with their id; other messages are not the router's.
  EXPECT_TRUE(w->SetTimer(1001, 20));
  // Advancing the fake clock by the timer's 20 ms period and pumping delivers one tick with id
  // 1001.
  clock.AdvanceTimeMillis(20);
  driver->Pump();
  EXPECT_EQ(w->timers, (std::vector<uint32_t>{1001}));
  // handled starts true so the check proves RouteKeyAndTimer clears it for WM_CHAR while answering
  // 0.
  bool handled = true;
  EXPECT_EQ(w->RouteKeyAndTimer(ui::WM_CHAR, 'x', 0, handled), 0);
  EXPECT_FALSE(handled);
}

}  // namespace
}  // namespace ui_test
