// The text field: typing (input-method text included), editing keys, password mode, limits.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "platform/ui/edit.h"
#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

class EditTest : public UiTest {};

TEST_F(EditTest, TypedTextAndEditingKeys) {
  auto w = Open();
  auto* edit = Find<ui::Edit>(*w, "pwdEdit");
  edit->SetPasswordMode(false);
  ASSERT_TRUE(driver->Click(*w, "pwdEdit"));
  EXPECT_TRUE(edit->IsFocused());
  struct Step {
    const char* what;
    std::string type;
    std::vector<ui::WPARAM> keys;
    const char* text;
    int caret;
  } steps[] = {
      {"plain text", "ab", {}, "ab", 2},
      {"text an input method commits", "中文", {}, "ab中文", 4},
      {"left twice, then type", "x", {ui::VK_LEFT, ui::VK_LEFT}, "abx中文", 3},
      {"backspace", "", {ui::VK_BACK}, "ab中文", 2},
      {"delete", "", {ui::VK_DELETE}, "ab文", 2},
      {"home, delete", "", {ui::VK_HOME, ui::VK_DELETE}, "b文", 0},
      {"backspace at the start does nothing", "", {ui::VK_BACK}, "b文", 0},
      {"end, delete at the end does nothing", "", {ui::VK_END, ui::VK_DELETE}, "b文", 2},
      {"control characters are not text", "\t\r\x7f", {}, "b文", 2},
      {"right past the end stays at the end", "", {ui::VK_RIGHT}, "b文", 2},
  };
  for (const Step& s : steps) {
    for (ui::WPARAM k : s.keys) driver->Key(k);
    driver->Type(s.type);
    EXPECT_EQ(edit->GetText(), s.text) << s.what;
    EXPECT_EQ(edit->GetCaret(), s.caret) << s.what;
  }
  // Every change, and only a change, was announced.
  EXPECT_EQ(std::count(w->seen.begin(), w->seen.end(), "textchanged:pwdEdit"), 8);
}

TEST_F(EditTest, PasswordModeShowsOneMaskPerCharacterAndKeepsTheText) {
  auto w = Open();
  auto* edit = Find<ui::Edit>(*w, "pwdEdit");
  ASSERT_TRUE(edit->IsPasswordMode());
  driver->Click(*w, "pwdEdit");
  driver->Type("pä中😀");
  EXPECT_EQ(edit->GetText(), "pä中😀");
  EXPECT_EQ(edit->GetDisplayText(), "****");
}

TEST_F(EditTest, LimitsReadOnlyAndDisabledFields) {
  auto w = Open();
  auto* edit = Find<ui::Edit>(*w, "pwdEdit");
  driver->Click(*w, "pwdEdit");
  driver->Type(std::string(40, 'a'));
  EXPECT_EQ(edit->GetText(), std::string(32, 'a'));  // maxchar="32"
  edit->SetText("");
  edit->SetMaxChar(3);
  driver->Type("中文字符");
  EXPECT_EQ(edit->GetText(), "中文字");  // the limit counts characters, not bytes
  edit->SetText("toolong");
  EXPECT_EQ(edit->GetText(), "too");
  edit->SetReadOnly(true);
  driver->Key(ui::VK_BACK);
  driver->Type("x");
  EXPECT_EQ(edit->GetText(), "too");
  edit->SetReadOnly(false);
  edit->SetEnabled(false);
  driver->Type("x");
  EXPECT_EQ(edit->GetText(), "too");
  // Text from outside with broken bytes is cleaned, never kept half.
  edit->SetMaxChar(0);
  edit->SetText("a\xFF" "b");
  EXPECT_EQ(edit->GetText(), "a\xEF\xBF\xBD" "b");
}

TEST_F(EditTest, TextInputFollowsTheFocusAndReturnStaysWithTheWindow) {
  auto w = Open();
  EXPECT_FALSE(headless->text_input_on());
  driver->Click(*w, "pwdEdit");
  EXPECT_TRUE(headless->text_input_on());
  // The input method's window opens at the caret, inside the field.
  EXPECT_TRUE(Find(*w, "pwdEdit")->GetPos().Contains(
      {headless->text_input_caret().left, headless->text_input_caret().top}));
  driver->Type("abc");
  driver->Key(ui::VK_RETURN);
  EXPECT_EQ(Find(*w, "pwdEdit")->GetText(), "abc");
  EXPECT_EQ(w->keys.back(), ui::VK_RETURN);
  EXPECT_EQ(std::count(w->seen.begin(), w->seen.end(), "return:pwdEdit"), 0);
  Find<ui::Edit>(*w, "pwdEdit")->SetWantReturn(true);
  driver->Key(ui::VK_RETURN);
  EXPECT_EQ(std::count(w->seen.begin(), w->seen.end(), "return:pwdEdit"), 1);
  // Tab is not taken by the field: the focus moves on.
  driver->Key(ui::VK_TAB);
  EXPECT_FALSE(Find(*w, "pwdEdit")->IsFocused());
  EXPECT_FALSE(headless->text_input_on());
  driver->Click(*w, "pwdEdit");
  driver->Click(*w, "hello");  // a label takes no focus: the field loses it
  EXPECT_FALSE(headless->text_input_on());
  // A field hidden while it has the keyboard gives it up, and its input method closes.
  driver->Click(*w, "pwdEdit");
  ASSERT_TRUE(headless->text_input_on());
  Find(*w, "fields")->SetVisible(false);
  EXPECT_FALSE(headless->text_input_on());
  EXPECT_EQ(w->GetPaintManager()->GetFocus(), nullptr);
  // Keys typed while the window is hidden reach none of its fields.
  Find(*w, "fields")->SetVisible(true);
  driver->Click(*w, "pwdEdit");
  w->ShowWindow(false);
  driver->Type("zz");
  EXPECT_EQ(Find(*w, "pwdEdit")->GetText(), "abc");
}

// Tab moves the keyboard to the next control that takes it, Shift+Tab to the one before, round
// the window in both directions: hidden and disabled controls and those the skin leaves out of
// the order are passed over. The fields never take Tab as text, and what is typed after it goes
// where the focus went.
TEST_F(EditTest, TabAndShiftTabMoveTheFocusRoundTheWindow) {
  auto w = Open();
  auto focused = [&] {
    ui::Control* c = w->GetPaintManager()->GetFocus();
    return c ? c->GetName() : std::string("none");
  };
  // With nothing focused, Tab begins at the first and Shift+Tab at the last.
  driver->Key(ui::VK_TAB);
  EXPECT_EQ(focused(), "minbtn");
  w->GetPaintManager()->SetFocus(nullptr);
  driver->Key(ui::VK_TAB, true);
  EXPECT_EQ(focused(), "loginBtn");

  // The order as the skin gives it: caption buttons, field, combo, option, the plate's button,
  // the login button.
  struct Step {
    bool shift;
    const char* to;
  };
  auto walk = [&](const char* from, std::initializer_list<Step> steps) {
    SCOPED_TRACE(std::string("from ") + from);
    Find(*w, from)->SetFocus();
    for (const Step& s : steps) {
      driver->Key(ui::VK_TAB, s.shift);
      EXPECT_EQ(focused(), s.to) << (s.shift ? "Shift+Tab" : "Tab");
    }
  };
  walk("pwdEdit", {{false, "accountCombo"}, {false, "savePwdChk"}, {false, "plateCall"},
                   {false, "loginBtn"}, {false, "minbtn"}, {true, "loginBtn"},
                   {true, "plateCall"}});
  Find(*w, "accountCombo")->SetAttribute("tabstop", "false");
  Find(*w, "savePwdChk")->SetEnabled(false);
  Find(*w, "plate")->SetVisible(false);
  walk("pwdEdit", {{false, "loginBtn"}, {false, "minbtn"}, {false, "closebtn"}, {false, "pwdEdit"},
                   {true, "closebtn"}});
  walk("loginBtn", {{true, "pwdEdit"}, {true, "closebtn"}});
  // A control left out of the order still takes the focus from a click.
  driver->Click(*w, "accountCombo");
  EXPECT_EQ(focused(), "accountCombo");
  driver->Key(ui::VK_ESCAPE);  // the list the click opened

  // Tab is no text, and the keys after it reach the field it moved to.
  Find(*w, "closebtn")->SetFocus();
  driver->Type("ab");
  driver->Key(ui::VK_TAB);
  driver->Type("cd");
  driver->Key(ui::VK_TAB);
  driver->Key(ui::VK_TAB, true);
  driver->Type("e");
  EXPECT_EQ(Find(*w, "pwdEdit")->GetText(), "cde");
  EXPECT_TRUE(headless->text_input_on());
}

TEST_F(EditTest, ALongTextScrollsWithTheCaretAlwaysInsideTheField) {
  auto w = Open();
  auto* edit = Find<ui::Edit>(*w, "pwdEdit");
  edit->SetPasswordMode(false);
  edit->SetMaxChar(200);
  ASSERT_TRUE(driver->Click(*w, "pwdEdit"));
  // Without a display a narrow character is half the font's size: 7 pixels at 14.
  const ui::Rect field = edit->GetPos();
  const int left = field.left + 8;  // the field's text padding is 8 on both sides
  const int width = field.Width() - 16;
  auto caret_in_view = [&](const char* what) {
    const int x = headless->text_input_caret().left;
    EXPECT_GE(x, left) << what;
    EXPECT_LT(x, left + width) << what;
    EXPECT_EQ(x, left + edit->GetCaret() * 7 - edit->GetScrollOffset()) << what;
  };
  driver->Type(std::string(60, 'a'));  // 420 pixels of text
  ASSERT_GT(420, width);
  EXPECT_EQ(edit->GetScrollOffset(), 420 - width + 1) << "the end, and the caret after it, show";
  caret_in_view("typed past the edge");
  driver->Key(ui::VK_HOME);
  EXPECT_EQ(edit->GetScrollOffset(), 0);
  caret_in_view("home");
  for (int i = 0; i < 40; ++i) driver->Key(ui::VK_RIGHT);
  caret_in_view("moved right past the edge");
  EXPECT_GT(edit->GetScrollOffset(), 0);
  // A press lands on the character shown under the pointer, in the scrolled text.
  const int scroll = edit->GetScrollOffset();
  driver->PressAt(*w, {left + 70, field.top + field.Height() / 2});
  driver->ReleaseAt(*w, {left + 70, field.top + field.Height() / 2});
  EXPECT_EQ(edit->GetCaret(), (70 + scroll + 3) / 7);
  // Deleting from the end pulls the text back: no blank room while text lies hidden on the left.
  driver->Key(ui::VK_END);
  for (int i = 0; i < 40; ++i) driver->Key(ui::VK_BACK);
  EXPECT_EQ(edit->GetScrollOffset(), 0);
  caret_in_view("after deleting");
  // A new text starts from the left again.
  edit->SetText(std::string(50, 'b'));
  edit->SetText("c");
  driver->Key(ui::VK_END);
  EXPECT_EQ(edit->GetScrollOffset(), 0);
}

TEST_F(EditTest, CtrlASelectsAllAndTheNextKeyActsOnTheWholeText) {
  auto w = Open();
  auto* edit = Find<ui::Edit>(*w, "pwdEdit");
  edit->SetPasswordMode(false);
  struct Case {
    const char* what;
    std::string type;
    ui::WPARAM key;
    const char* text;
    int caret;
  } cases[] = {
      {"typing replaces it", "x", 0, "x", 1},
      {"an input method's text replaces it", "中文", 0, "中文", 2},
      {"backspace empties the field", "", ui::VK_BACK, "", 0},
      {"delete empties the field", "", ui::VK_DELETE, "", 0},
      {"left ends it at its start", "", ui::VK_LEFT, "ab中c", 0},
      {"right ends it at its end", "", ui::VK_RIGHT, "ab中c", 4},
      {"home ends it", "", ui::VK_HOME, "ab中c", 0},
  };
  for (const Case& c : cases) {
    edit->SetText("ab中c");
    ASSERT_TRUE(driver->Click(*w, "pwdEdit"));
    driver->Type("\x01");  // Ctrl+A, as the keyboard layer delivers it
    EXPECT_EQ(edit->GetSelection(), (std::pair<int, int>{0, 4})) << c.what;
    EXPECT_EQ(edit->GetText(), "ab中c") << c.what << ": selecting changes nothing";
    if (c.key) driver->Key(c.key);
    driver->Type(c.type);
    EXPECT_EQ(edit->GetText(), c.text) << c.what;
    EXPECT_EQ(edit->GetCaret(), c.caret) << c.what;
    EXPECT_EQ(edit->GetSelection().first, edit->GetSelection().second) << c.what;
  }
  // A full field still takes a character over its whole selection.
  edit->SetMaxChar(3);
  edit->SetText("abc");
  driver->Type("\x01");
  driver->Type("z");
  EXPECT_EQ(edit->GetText(), "z");
  // A read-only field can be selected but not changed.
  edit->SetText("abc");
  edit->SetReadOnly(true);
  driver->Type("\x01");
  driver->Key(ui::VK_BACK);
  driver->Type("q");
  EXPECT_EQ(edit->GetText(), "abc");
}

}  // namespace
}  // namespace ui_test
