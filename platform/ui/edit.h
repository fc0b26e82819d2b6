// A one-line text field: caret, password mode, a character limit, read-only mode. Characters come
// as WM_CHAR code points (the SDL backend turns committed input-method text into them), so text
// composed by an input method arrives whole; Ctrl+A arrives as the control character 0x01 and
// selects the whole text, which the next character, Backspace or Delete replaces. A text wider
// than the field scrolls so that the caret stays in view.
#pragma once

#include <string>
#include <utility>

#include "platform/ui/control.h"

namespace ui {

class Edit : public Label {
 public:
  std::string_view GetClass() const override { return "Edit"; }
  Control* GetInterface(std::string_view name) override;
  bool IsFocusable() const override { return true; }

  void SetText(std::string_view text) override;
  bool IsPasswordMode() const { return password_; }
  void SetPasswordMode(bool on);
  bool IsReadOnly() const { return readonly_; }
  void SetReadOnly(bool on) { readonly_ = on; }
  int GetMaxChar() const { return maxchar_; }
  void SetMaxChar(int n);
  bool WantsReturn() const { return want_return_; }
  void SetWantReturn(bool on) { want_return_ = on; }
  bool WantsTab() const { return want_tab_; }
  void SetWantTab(bool on) { want_tab_ = on; }
  // Caret position in characters (code points).
  int GetCaret() const { return caret_; }
  void SetCaret(int pos);
  // The text as it is drawn: the password character for every character in password mode.
  std::string GetDisplayText() const;
  // The selection as [start, end) in characters; empty (start == end) when nothing is selected.
  std::pair<int, int> GetSelection() const;
  void SelectAll();
  // How many pixels of the text lie scrolled out to the left of the field.
  int GetScrollOffset() const { return scroll_; }

  void SetAttribute(std::string_view name, std::string_view value) override;
  bool DoEvent(Event& event) override;

 protected:
  void PaintText(Painter& painter) override;
  void PaintStatusImage(Painter& painter) override;

 private:
  void Changed();
  void UpdateTextInput();
  // Removes the selected characters from `cps` and puts the caret where they were; false when
  // nothing was selected.
  bool EraseSelection(std::u32string* cps);
  // Pixel width of the first `count` characters of the shown text.
  int TextWidth(int count) const;
  // Moves the scroll offset just enough for the caret to lie inside a field `width` pixels wide,
  // and never leaves blank room after the text's end while text lies scrolled out on the left.
  void ScrollToCaret(int width);

  bool password_ = false;
  char32_t password_char_ = U'*';
  bool readonly_ = false;
  int maxchar_ = 255;
  bool want_return_ = false;
  bool want_tab_ = false;
  int caret_ = 0;
  int anchor_ = -1;  // the selection's other end, -1 for none
  int scroll_ = 0;
  std::string normalimage_, hotimage_, focusedimage_, disabledimage_;
  bool hot_ = false;
};

// The rich edit of the skins: the same field under the rich edit's names.
class RichEdit : public Edit {
 public:
  std::string_view GetClass() const override { return "RichEdit"; }
  Control* GetInterface(std::string_view name) override;
};

}  // namespace ui
