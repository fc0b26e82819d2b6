#include "platform/ui/edit.h"

#include <algorithm>

#include "platform/ui/paintmanager.h"
#include "platform/ui/painter.h"
#include "platform/ui/window.h"

namespace ui {

Control* Edit::GetInterface(std::string_view name) {
  return name == "Edit" ? this : Label::GetInterface(name);
}

void Edit::SetText(std::string_view text) {
  std::u32string cps = DecodeUtf8(text);
  if (maxchar_ > 0 && static_cast<int>(cps.size()) > maxchar_) cps.resize(static_cast<size_t>(maxchar_));
  std::string clean = EncodeUtf8(cps);
  caret_ = static_cast<int>(cps.size());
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
  if (n > 0) SetText(text_);
}

void Edit::SetCaret(int pos) {
  caret_ = std::clamp(pos, 0, static_cast<int>(DecodeUtf8(text_).size()));
  UpdateTextInput();
  Invalidate();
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
  std::u32string cps = DecodeUtf8(GetDisplayText());
  cps.resize(static_cast<size_t>(std::min<int>(caret_, static_cast<int>(cps.size()))));
  int x = pos_.left + textpadding_.left + manager_->MeasureText(EncodeUtf8(cps), font_).cx;
  // The caret's place in the native window, so an input method opens its window beside it.
  Rect caret{x, pos_.top, x + 1, pos_.bottom};
  Window* native = w;
  while (native && native->IsOverlay()) {
    caret = caret.Offset(native->GetWindowRect().left, native->GetWindowRect().top);
    native = w->GetDispatcher()->FromHandle(native->GetParent());
  }
  if (native) w->GetDispatcher()->backend().SetTextInput(native, true, caret);
}

bool Edit::DoEvent(Event& event) {
  if (TrackHot(event, hot_)) return false;
  switch (event.type) {
    case Event::kButtonDown:
    case Event::kDoubleClick: {
      if (!IsEnabled()) return false;
      // The caret goes to the character boundary nearest the pointer.
      std::u32string cps = DecodeUtf8(GetDisplayText());
      int x = event.pt.x - pos_.left - textpadding_.left;
      int best = static_cast<int>(cps.size());
      for (size_t i = 0; i <= cps.size(); ++i) {
        int w = manager_ ? manager_->MeasureText(EncodeUtf8(cps.substr(0, i)), font_).cx : 0;
        if (w >= x) {
          int prev = i ? (manager_ ? manager_->MeasureText(EncodeUtf8(cps.substr(0, i - 1)), font_).cx : 0) : 0;
          best = static_cast<int>(i) - ((i > 0 && x - prev < w - x) ? 1 : 0);
          break;
        }
      }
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
        case VK_LEFT:
          SetCaret(caret_ - 1);
          return true;
        case VK_RIGHT:
          SetCaret(caret_ + 1);
          return true;
        case VK_HOME:
          SetCaret(0);
          return true;
        case VK_END:
          SetCaret(len);
          return true;
        case VK_BACK:
          if (readonly_ || caret_ == 0) return true;
          cps.erase(static_cast<size_t>(caret_ - 1), 1);
          text_ = EncodeUtf8(cps);
          --caret_;
          Changed();
          return true;
        case VK_DELETE:
          if (readonly_ || caret_ >= len) return true;
          cps.erase(static_cast<size_t>(caret_), 1);
          text_ = EncodeUtf8(cps);
          Changed();
          return true;
        case VK_RETURN:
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
      // Control characters are keys, not text (Return and Tab arrive as key presses).
      if (cp < 0x20 || cp == 0x7F || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return true;
      if (readonly_ || !IsEnabled()) return true;
      std::u32string cps = DecodeUtf8(text_);
      if (maxchar_ > 0 && static_cast<int>(cps.size()) >= maxchar_) return true;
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
  if (!shown.empty()) {
    painter.DrawText(shown, r, IsEnabled() ? textcolor_ : disabledtextcolor_, font, 0);
  }
  if (IsFocused()) {
    std::u32string cps = DecodeUtf8(shown);
    cps.resize(static_cast<size_t>(std::min<int>(caret_, static_cast<int>(cps.size()))));
    int x = r.left + painter.MeasureText(EncodeUtf8(cps), font).cx;
    int h = font.size + 2;
    int top = r.top + (r.Height() - h) / 2;
    painter.FillRect({x, top, x + 1, top + h}, textcolor_);
  }
}

Control* RichEdit::GetInterface(std::string_view name) {
  return name == "RichEdit" ? this : Edit::GetInterface(name);
}

}  // namespace ui
