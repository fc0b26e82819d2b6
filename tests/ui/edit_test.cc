// The text field: typing (input-method text included), editing keys, password mode, limits.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ui_test
