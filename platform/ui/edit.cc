/*
 * Implements the one-line text field. The text is kept as UTF-8 in text_, but every edit decodes
 * it to code points, changes that string and encodes it back, with caret_ and anchor_ counted in
 * code points. Edits made by keys and characters end in Changed, which repaints, moves the
 * input-method caret and sends "textchanged". Painting and UpdateTextInput both call ScrollToCaret
 * first, so scroll_ follows the caret. Pixel widths come from the manager measuring a prefix of
 * the shown text, so in password mode they are the widths of password characters.
 */
#include "platform/ui/edit.h"

#include <algorithm>
#include <climits>

#include "platform/ui/paintmanager.h"
#include "platform/ui/painter.h"
#include "platform/ui/window.h"

namespace ui {

namespace {
// Ctrl+A as WM_CHAR, the way the keyboard layer reports a control letter.
constexpr char32_t kSelectAllChar = 0x01;
// The selection's band behind the text: the focus colour, half transparent.
constexpr Color kSelectionColor = 0x802D8CFF;
}  // namespace

Control* Edit::GetInterface(std::string_view name) {
  return name == "Edit" ? this : Label::GetInterface(name);
}

// Cuts the text to maxchar_ code points when the limit is positive, puts the caret at the end and
// drops the selection even when the text is unchanged. Only a real change repaints, and no
// notification is sent.
void Edit::SetText(std::string_view text) {
  std::u32string cps = DecodeUtf8(text);
  if (maxchar_ > 0 && static_cast<int>(cps.size()) > maxchar_) cps.resize(static_cast<size_t>(maxchar_));
  std::string clean = EncodeUtf8(cps);
  caret_ = static_cast<int>(cps.size());
  anchor_ = -1;
  if (clean == text_) return;
  text_ = clean;
  Invalidate();
}

void Edit::SetPasswordMode(bool on) {
  password_ = on;
  Invalidate();
}

void Edit::SetMaxChar(int n) {
  maxchar_ = n;
  // Setting the text again trims a text longer than the new limit; zero or less means no limit and
  // leaves the text as it is.
  if (n > 0) SetText(text_);
}

void Edit::SetCaret(int pos) {
  // The caret is clamped to the code-point count, so Left at position 0 (asking for -1) stays at
  // 0.
  caret_ = std::clamp(pos, 0, static_cast<int>(DecodeUtf8(text_).size()));
  anchor_ = -1;
  UpdateTextInput();
  Invalidate();
}

std::pair<int, int> Edit::GetSelection() const {
  // Ordered ends: anchor 5 with caret 2 gives [2, 5).
  if (anchor_ < 0 || anchor_ == caret_) return {caret_, caret_};
  return {std::min(anchor_, caret_), std::max(anchor_, caret_)};
}

void Edit::SelectAll() {
  anchor_ = 0;
  caret_ = static_cast<int>(DecodeUtf8(text_).size());
  UpdateTextInput();
  Invalidate();
}

bool Edit::EraseSelection(std::u32string* cps) {
  auto [start, end] = GetSelection();
  // The anchor is cleared even when nothing was selected, so after any edit there is no selection.
  anchor_ = -1;
  const int len = static_cast<int>(cps->size());
  start = std::clamp(start, 0, len);
  end = std::clamp(end, 0, len);
  if (start == end) return false;
  cps->erase(static_cast<size_t>(start), static_cast<size_t>(end - start));
  caret_ = start;
  return true;
}

int Edit::TextWidth(int count) const {
  if (!manager_ || count <= 0) return 0;
  std::u32string cps = DecodeUtf8(GetDisplayText());
  // A count at or past the end, such as INT_MAX, measures the whole shown text.
  if (count < static_cast<int>(cps.size())) cps.resize(static_cast<size_t>(count));
  return manager_->MeasureText(EncodeUtf8(cps), font_).cx;
}

void Edit::ScrollToCaret(int width) {
  if (width <= 0) {
    scroll_ = 0;
    return;
  }
  // Example: width 100, scroll 0, caret at 250 px. 250 - 0 > 99 gives scroll 151, which puts the
  // caret on the last column. If the text is later cut so that the total and the caret are both
  // 200, 200 - 151 < 99 gives scroll max(0, 101) = 101.
  const int caret_x = TextWidth(caret_);
  const int total = TextWidth(INT_MAX);
  // The caret is one pixel wide: its column must lie in [scroll, scroll + width).
  if (caret_x - scroll_ > width - 1) scroll_ = caret_x - width + 1;
  if (caret_x < scroll_) scroll_ = caret_x;
  // A text narrower than the field makes total - width + 1 negative, so the scroll goes back to 0.
  if (total - scroll_ < width - 1) scroll_ = std::max(0, total - width + 1);
}

std::string Edit::GetDisplayText() const {
  if (!password_) return text_;
  return EncodeUtf8(std::u32string(DecodeUtf8(text_).size(), password_char_));
}

void Edit::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "password") {
    if (auto b = ParseBool(value)) SetPasswordMode(*b);
  } else if (name == "passwordchar") {
    std::u32string cps = DecodeUtf8(value);
    if (!cps.empty()) password_char_ = cps[0];
  } else if (name == "readonly") {
    if (auto b = ParseBool(value)) readonly_ = *b;
  } else if (name == "maxchar") {
    if (auto v = ParseInt(value)) SetMaxChar(*v);
  } else if (name == "wantreturn") {
    if (auto b = ParseBool(value)) want_return_ = *b;
  } else if (name == "wanttab") {
    if (auto b = ParseBool(value)) want_tab_ = *b;
  } else if (name == "normalimage") {
    normalimage_ = std::string(value);
  } else if (name == "hotimage") {
    hotimage_ = std::string(value);
  } else if (name == "focusedimage") {
    focusedimage_ = std::string(value);
  } else if (name == "disabledimage") {
    disabledimage_ = std::string(value);
  } else {
    Label::SetAttribute(name, value);
  }
}

void Edit::Changed() {
  Invalidate();
  UpdateTextInput();
  if (manager_) manager_->SendNotify(this, "textchanged");
}

void Edit::UpdateTextInput() {
  if (!manager_ || !manager_->GetWindow() || !IsFocused()) return;
  Window* w = manager_->GetWindow();
  if (!w->GetDispatcher()) return;
  // The field's width without its text padding is what the caret must stay inside.
  ScrollToCaret(pos_.Width() - textpadding_.left - textpadding_.right);
  int x = pos_.left + textpadding_.left + TextWidth(caret_) - scroll_;
  // The caret's place in the native window, so an input method opens its window beside it.
  Rect caret{x, pos_.top, x + 1, pos_.bottom};
  // Overlay windows are walked up to the first native one, and each overlay's window origin is
  // added, so the rectangle ends up in that native window's coordinates. If no native window is
  // found, nothing is set.
  Window* native = w;
  while (native && native->IsOverlay()) {
    caret = caret.Offset(native->GetWindowRect().left, native->GetWindowRect().top);
    native = w->GetDispatcher()->FromHandle(native->GetParent());
  }
  if (native) w->GetDispatcher()->backend().SetTextInput(native, true, caret);
}

bool Edit::DoEvent(Event& event) {
  // Enter and leave are not taken, so they still reach the parent.
  if (TrackHot(event, hot_)) return false;
  switch (event.type) {
    case Event::kButtonDown:
    case Event::kDoubleClick: {
      if (!IsEnabled()) return false;
      // The caret goes to the character boundary nearest the pointer, in the scrolled text.
      const int count = static_cast<int>(DecodeUtf8(GetDisplayText()).size());
      // The pointer's x, measured from the start of the text, including the part scrolled out of
      // view.
      int x = event.pt.x - pos_.left - textpadding_.left + scroll_;
      int best = count;
      // The loop takes the first boundary whose width reaches x, then steps back one if the
      // previous boundary is closer. With widths 0, 8, 16 and x = 11, i = 2 is found; 11 - 8 = 3 <
      // 16 - 11 = 5, so the caret goes to 1. An x past the end keeps count, and an x at or before
      // 0 gives 0.
      for (int i = 0; i <= count; ++i) {
        int w = TextWidth(i);
        if (w >= x) {
          int prev = i ? TextWidth(i - 1) : 0;
          best = i - ((i > 0 && x - prev < w - x) ? 1 : 0);
          break;
        }
      }
      // SetCaret also drops the selection, so a click (or a double click) never selects anything.
      SetCaret(best);
      return true;
    }
    case Event::kButtonUp:
    case Event::kMouseMove:
      return true;
    case Event::kSetFocus:
      UpdateTextInput();
      Invalidate();
      return false;
    case Event::kKillFocus:
      // Losing the focus turns text input off on the native window under any overlays.
      if (manager_ && manager_->GetWindow() && manager_->GetWindow()->GetDispatcher()) {
        Window* native = manager_->GetWindow();
        while (native && native->IsOverlay()) {
          native = native->GetDispatcher()->FromHandle(native->GetParent());
        }
        if (native) native->GetDispatcher()->backend().SetTextInput(native, false, {});
      }
      Invalidate();
      return false;
    case Event::kKeyDown: {
      std::u32string cps = DecodeUtf8(text_);
      int len = static_cast<int>(cps.size());
      switch (event.key) {
        case VK_LEFT: {
          // With a selection the caret lands at its start, as in any text field.
          auto [start, end] = GetSelection();
          SetCaret(start != end ? start : caret_ - 1);
          return true;
        }
        case VK_RIGHT: {
          auto [start, end] = GetSelection();
          SetCaret(start != end ? end : caret_ + 1);
          return true;
        }
        case VK_HOME:
          SetCaret(0);
          return true;
        case VK_END:
          SetCaret(len);
          return true;
        case VK_BACK:
          // Read-only fields still take the key, so it does not reach the parent.
          if (readonly_) return true;
          // Without a selection, the code point before the caret is removed.
          if (!EraseSelection(&cps)) {
            if (caret_ == 0) return true;
            cps.erase(static_cast<size_t>(caret_ - 1), 1);
            --caret_;
          }
          text_ = EncodeUtf8(cps);
          Changed();
          return true;
        case VK_DELETE:
          if (readonly_) return true;
          if (!EraseSelection(&cps)) {
            if (caret_ >= len) return true;
            cps.erase(static_cast<size_t>(caret_), 1);
          }
          text_ = EncodeUtf8(cps);
          Changed();
          return true;
        case VK_RETURN:
          // A field that does not want Return leaves the key untaken.
          if (!want_return_) return false;
          if (manager_) manager_->SendNotify(this, "return");
          return true;
        case VK_TAB:
          return want_tab_;
        default:
          return false;
      }
    }
    case Event::kChar: {
      char32_t cp = event.key;
      // Select-all works in read-only and disabled fields too.
      if (cp == kSelectAllChar) {
        SelectAll();
        return true;
      }
      // Control characters are keys, not text (Return and Tab arrive as key presses).
      if (cp < 0x20 || cp == 0x7F || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return true;
      if (readonly_ || !IsEnabled()) return true;
      std::u32string cps = DecodeUtf8(text_);
      // Typing over a selection replaces it, even in a field that is full.
      bool replaced = EraseSelection(&cps);
      // A field at its limit with no selection takes no character: with maxchar 3 and "abc",
      // typing leaves the text as it is.
      if (maxchar_ > 0 && static_cast<int>(cps.size()) >= maxchar_) {
        if (replaced) {
          text_ = EncodeUtf8(cps);
          Changed();
        }
        return true;
      }
      // The caret is clamped to the shortened string before the insert.
      caret_ = std::clamp(caret_, 0, static_cast<int>(cps.size()));
      cps.insert(cps.begin() + caret_, cp);
      text_ = EncodeUtf8(cps);
      ++caret_;
      Changed();
      return true;
    }
    default:
      return Label::DoEvent(event);
  }
}

void Edit::PaintStatusImage(Painter& painter) {
  const std::string* image = &normalimage_;
  // Precedence is disabled, then focused, then hot; each is used only when its image is set, and
  // otherwise the normal image is drawn.
  if (!IsEnabled() && !disabledimage_.empty()) image = &disabledimage_;
  else if (IsFocused() && !focusedimage_.empty()) image = &focusedimage_;
  else if (hot_ && !hotimage_.empty()) image = &hotimage_;
  if (!image->empty()) DrawImage(painter, *image);
}

void Edit::PaintText(Painter& painter) {
  Rect r{pos_.left + textpadding_.left, pos_.top + textpadding_.top,
         pos_.right - textpadding_.right, pos_.bottom - textpadding_.bottom};
  const FontInfo& font = manager_ ? manager_->GetFont(font_) : FontInfo{};
  std::string shown = GetDisplayText();
  ScrollToCaret(r.Width());
  const int origin = r.left - scroll_;
  // The line's height is the font size plus 2 pixels, centred vertically; the selection band and
  // the caret share this box.
  const int h = font.size + 2;
  const int top = r.top + (r.Height() - h) / 2;
  painter.PushClip(r);
  auto [start, end] = GetSelection();
  // The selection band is drawn only while the field has the focus, under the text.
  if (IsFocused() && start != end) {
    painter.FillRect({origin + TextWidth(start), top, origin + TextWidth(end), top + h},
                     kSelectionColor);
  }
  if (!shown.empty()) {
    // Laid out from the scrolled origin and cut at the field's edges.
    Rect line{origin, r.top, std::max(r.right, origin + TextWidth(INT_MAX) + 1), r.bottom};
    painter.DrawText(shown, line, IsEnabled() ? textcolor_ : disabledtextcolor_, font, 0);
  }
  if (IsFocused()) {
    int x = origin + TextWidth(caret_);
    painter.FillRect({x, top, x + 1, top + h}, textcolor_);
  }
  painter.PopClip();
}

// Answers "RichEdit" itself and leaves every other name to Edit.
Control* RichEdit::GetInterface(std::string_view name) {
  return name == "RichEdit" ? this : Edit::GetInterface(name);
}

}  // namespace ui
