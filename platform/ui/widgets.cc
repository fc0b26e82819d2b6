// The stock controls: labels, texts, buttons, options, progress bars and the scroll bar.
#include "platform/ui/control.h"

#include <algorithm>

#include "platform/ui/paintmanager.h"
#include "platform/ui/painter.h"

namespace ui {

// ---------------------------------------------------------------------------------------------
// Label, Text, Button, Option

Control* Label::GetInterface(std::string_view name) {
  // Each class answers its own name and hands other names to its base, so a Button asked for
  // "Label" returns itself.
  return name == "Label" ? this : Control::GetInterface(name);
}

void Label::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "autocalcwidth") {
    // Only the exact text "true" turns it on; anything else, "1" included, turns it off.
    autocalcwidth_ = value == "true";
    NeedUpdate();
  } else {
    Control::SetAttribute(name, value);
  }
}

void Label::Paint(Painter& painter, const Rect& clip) {
  // Measured here, where the painter knows the font the text is drawn in.
  if (autocalcwidth_ && visible_ && !text_.empty() && manager_) {
    const int needed = textpadding_.left +
                       painter.MeasureText(text_, manager_->GetFont(font_)).cx +
                       textpadding_.right;
    if (pos_.Width() < needed) {
      pos_.right = pos_.left + needed;
      // A floating label keeps the width when its parent is laid out again.
      if (float_) fixed_.cx = needed;
    }
  }
  Control::Paint(painter, clip);
}

Control* Text::GetInterface(std::string_view name) {
  return name == "Text" ? this : Label::GetInterface(name);
}

Control* Button::GetInterface(std::string_view name) {
  return name == "Button" ? this : Label::GetInterface(name);
}

// Each setter stores the image and then invalidates, so the next paint shows it.
void Button::SetNormalImage(std::string_view image) { normalimage_ = image, Invalidate(); }
void Button::SetHotImage(std::string_view image) { hotimage_ = image, Invalidate(); }
void Button::SetPushedImage(std::string_view image) { pushedimage_ = image, Invalidate(); }
void Button::SetDisabledImage(std::string_view image) { disabledimage_ = image, Invalidate(); }

bool Button::Activate() {
  // A hidden, disabled or detached button neither notifies nor reports success; clicks and the
  // space key both come through here.
  if (!IsVisible() || !IsEnabled() || !manager_) return false;
  manager_->SendNotify(this, "click");
  return true;
}

void Button::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "normalimage") SetNormalImage(value);
  else if (name == "hotimage") SetHotImage(value);
  else if (name == "pushedimage") SetPushedImage(value);
  else if (name == "disabledimage") SetDisabledImage(value);
  else if (name == "hottextcolor") {
    if (auto c = ParseColor(value)) hottextcolor_ = *c;
  } else Label::SetAttribute(name, value);
}

void Button::SetEnabled(bool enabled) {
  // Disabling drops hover, press and capture, so the button does not stay drawn as pushed or click
  // on a later release.
  if (!enabled) hot_ = pushed_ = captured_ = false;
  Label::SetEnabled(enabled);
}

bool Button::DoEvent(Event& event) {
  switch (event.type) {
    case Event::kMouseEnter:
      // Only an enabled button lights up on entry, but leaving always clears the hover.
      if (IsEnabled()) hot_ = true, Invalidate();
      return false;
    case Event::kMouseLeave:
      hot_ = false;
      Invalidate();
      return false;
    case Event::kButtonDown:
    case Event::kDoubleClick:
      if (!IsEnabled()) return false;
      // The press captures the button, so its later moves and release come back here even outside
      // it.
      pushed_ = captured_ = true;
      Invalidate();
      return true;
    case Event::kMouseMove:
      if (!captured_) return false;
      // While captured, the pushed look follows the pointer, so dragging out and releasing outside
      // gives no click.
      pushed_ = pos_.Contains(event.pt);
      Invalidate();
      return true;
    case Event::kButtonUp: {
      if (!captured_) return false;
      captured_ = pushed_ = false;
      Invalidate();
      // The click handler may destroy this button: nothing touches it afterwards.
      if (pos_.Contains(event.pt)) Activate();
      return true;
    }
    case Event::kKeyDown:
      // Space is the only key that clicks a button here.
      if (event.key == VK_SPACE) {
        Activate();
        return true;
      }
      return false;
    default:
      return Label::DoEvent(event);
  }
}

// Disabled comes before pushed, then hot, then normal; a state whose image is empty falls through
// to the next.
const std::string& Button::CurrentImage() const {
  if (!IsEnabled() && !disabledimage_.empty()) return disabledimage_;
  if (pushed_ && !pushedimage_.empty()) return pushedimage_;
  if (hot_ && !hotimage_.empty()) return hotimage_;
  return normalimage_;
}

void Button::PaintStatusImage(Painter& painter) {
  const std::string& image = CurrentImage();
  if (!image.empty()) DrawImage(painter, image);
}

Control* Option::GetInterface(std::string_view name) {
  return name == "Option" ? this : Button::GetInterface(name);
}

// Setting the state it already has returns at once, with no notification; this also ends the group
// clearing below for options already unselected.
void Option::Selected(bool selected, bool notify) {
  if (selected_ == selected) return;
  selected_ = selected;
  if (selected_ && !group_.empty() && manager_ && manager_->GetRoot()) {
    // Clear the other options of the group, wherever they are in the window.
    std::vector<Control*> stack{manager_->GetRoot()};
    while (!stack.empty()) {
      Control* c = stack.back();
      stack.pop_back();
      if (auto* o = static_cast<Option*>(c->GetInterface("Option")); o && o != this &&
                                                                         o->group_ == group_) {
        o->Selected(false, notify);
      }
      if (auto* k = static_cast<Container*>(c->GetInterface("Container"))) {
        for (int i = 0; i < k->GetCount(); ++i) stack.push_back(k->GetItemAt(i));
      }
    }
  }
  Invalidate();
  if (notify && manager_) manager_->SendNotify(this, "selectchanged");
}

bool Option::Activate() {
  if (!IsVisible() || !IsEnabled()) return false;
  // An option without a group toggles; one in a group only selects, so clicking the selected
  // member keeps it. "selectchanged" is sent before the "click" of Button::Activate.
  Selected(group_.empty() ? !selected_ : true);
  return Button::Activate();
}

void Option::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "group") group_ = std::string(value);
  else if (name == "selected") {
    // Set from markup without notifying.
    if (auto b = ParseBool(value)) Selected(*b, false);
  } else if (name == "selectedimage") selectedimage_ = std::string(value);
  else if (name == "selectedhotimage") selectedhotimage_ = std::string(value);
  else Button::SetAttribute(name, value);
}

const std::string& Option::CurrentImage() const {
  // The selected images are only used while enabled; a disabled selected option shows Button's
  // disabled image.
  if (selected_ && IsEnabled()) {
    if (hot_ && !selectedhotimage_.empty()) return selectedhotimage_;
    if (!selectedimage_.empty()) return selectedimage_;
  }
  return Button::CurrentImage();
}

// ---------------------------------------------------------------------------------------------
// Progress, ScrollBar

Control* Progress::GetInterface(std::string_view name) {
  return name == "Progress" ? this : Label::GetInterface(name);
}

void Progress::SetValue(int value) {
  // Clamped to [min, max], or to min alone when max is below min: with 0..100, 150 becomes 100.
  value = std::clamp(value, min_value_, std::max(min_value_, max_value_));
  if (value == value_) return;
  value_ = value;
  Invalidate();
}

void Progress::SetMinValue(int v) {
  // The current value is clamped again against the new bound.
  min_value_ = v;
  SetValue(value_);
}

void Progress::SetMaxValue(int v) {
  max_value_ = v;
  SetValue(value_);
}

Rect Progress::ForeRect() const {
  Rect r = pos_;
  int span = max_value_ - min_value_;
  // The filled width is proportional: value 30 in 0..100 on a 200-wide bar gives 60; the 64-bit
  // product keeps value times width from overflowing. A span of zero or less leaves it empty.
  r.right = span > 0 ? r.left + static_cast<int>(static_cast<int64_t>(value_ - min_value_) *
                                                 pos_.Width() / span)
                     : r.left;
  return r;
}

void Progress::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "min") {
    if (auto v = ParseInt(value)) SetMinValue(*v);
  } else if (name == "max") {
    if (auto v = ParseInt(value)) SetMaxValue(*v);
  } else if (name == "value") {
    if (auto v = ParseInt(value)) SetValue(*v);
  } else if (name == "foreimage") {
    foreimage_ = std::string(value);
  } else if (name == "forecolor") {
    if (auto c = ParseColor(value)) forecolor_ = *c;
  } else {
    Label::SetAttribute(name, value);
  }
}

void Progress::PaintStatusImage(Painter& painter) {
  Rect fore = ForeRect();
  if (fore.IsEmpty()) return;
  // The clip keeps the colour and the fore image to the filled part.
  painter.PushClip(fore);
  // A colour whose alpha byte is zero is not filled.
  if (forecolor_ >> 24) painter.FillRect(fore, forecolor_);
  if (!foreimage_.empty()) DrawImage(painter, foreimage_);
  painter.PopClip();
}

Rect ScrollBar::ThumbRect() const {
  int range = owner_->GetScrollRange();
  // With nothing to scroll the thumb fills the whole bar.
  if (range <= 0) return pos_;
  int view = pos_.Height();
  // Thumb length is view*view/(view+range), at least 16 and at most the bar: view 200, range 600
  // gives 50. It then moves along the remaining 150 in proportion to the position: position 300
  // puts it 75 below the top.
  int thumb = std::max(16, static_cast<int>(static_cast<int64_t>(view) * view / (view + range)));
  thumb = std::min(thumb, view);
  int top = pos_.top + static_cast<int>(static_cast<int64_t>(view - thumb) *
                                        owner_->GetScrollPos() / range);
  return {pos_.left, top, pos_.right, top + thumb};
}

bool ScrollBar::DoEvent(Event& event) {
  switch (event.type) {
    case Event::kButtonDown:
    case Event::kDoubleClick: {
      Rect thumb = ThumbRect();
      if (thumb.Contains(event.pt)) {
        dragging_ = true;
        drag_start_y_ = event.pt.y;
        drag_start_pos_ = owner_->GetScrollPos();
      } else {
        // A click off the thumb pages by one bar height, up above the thumb and down below it.
        int page = std::max(1, pos_.Height());
        owner_->SetScrollPos(owner_->GetScrollPos() + (event.pt.y < thumb.top ? -page : page));
      }
      return true;
    }
    case Event::kMouseMove:
      if (dragging_) {
        Rect thumb = ThumbRect();
        int track = pos_.Height() - thumb.Height();
        if (track > 0) {
          // Position comes from the drag's start, not from step to step: track 150, range 600,
          // pointer 30 down gives start + 120.
          owner_->SetScrollPos(drag_start_pos_ + (event.pt.y - drag_start_y_) *
                                                     owner_->GetScrollRange() / track);
        }
      }
      return true;
    case Event::kButtonUp:
      // Every pointer event returns true, so the bar keeps all of them while dragging.
      dragging_ = false;
      return true;
    default:
      return Control::DoEvent(event);
  }
}

void ScrollBar::PaintStatusImage(Painter& painter) {
  painter.FillRect(pos_, 0x20000000);
  painter.FillRect(ThumbRect(), 0x80404040);
}

}  // namespace ui
