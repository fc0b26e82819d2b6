/*
 * Gives every control its shared base: setters for text, colours, size and visibility, parsing of
 * skin attributes, hit testing and a fixed painting sequence. Setters that change size or
 * placement call NeedUpdate for a new layout, while setters that change only looks call Invalidate
 * for a repaint; both do nothing until SetManager has given the control a manager.
 * ApplyAttributeList splits a quoted attribute list and feeds each pair to SetAttribute, which
 * subclasses override and fall back to for names they do not handle. Image strings are parsed into
 * an ImageRef each time they are painted and drawn relative to the control's position.
 */
#include "platform/ui/control.h"

#include <algorithm>

#include "platform/ui/paintmanager.h"
#include "platform/ui/painter.h"
#include "rtc/base/logging.h"

namespace ui {

// Only logs; callers then keep the value they had before.
void WarnBadValue(std::string_view control, std::string_view name, std::string_view value) {
  LOG(LS_WARNING) << "skin attribute " << name << "=\"" << value << "\" of control '" << control
                  << "' is not valid; ignored";
}

namespace {

std::string_view Unquote(std::string_view v) {
  // Strips one pair of matching quotes; 'abc" and a lone quote character are returned as they are.
  if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

}  // namespace

// Case is folded for ASCII letters only, and other bytes are compared as they are; a different
// length fails at once.
bool NameEqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

ImageRef ImageRef::Parse(std::string_view text) {
  ImageRef ref;
  // A string without '=' is taken whole as a file name.
  if (text.find('=') == std::string_view::npos) {
    ref.file = std::string(text);
    return ref;
  }
  // key='value' pairs separated by blanks.
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string_view key = text.substr(i, eq - i);
    size_t vstart = eq + 1;
    // An '=' at the very end stops parsing, keeping what was read before it.
    if (vstart >= text.size()) break;
    char quote = text[vstart];
    size_t vend;
    std::string_view value;
    if (quote == '\'' || quote == '"') {
      vend = text.find(quote, vstart + 1);
      // An unclosed quote takes the value to the end of the text.
      if (vend == std::string_view::npos) vend = text.size();
      value = text.substr(vstart + 1, vend - vstart - 1);
      i = vend + 1;
    } else {
      vend = text.find(' ', vstart);
      if (vend == std::string_view::npos) vend = text.size();
      value = text.substr(vstart, vend - vstart);
      i = vend;
    }
    // Unknown keys are skipped; an unparsable source or dest leaves its has_ flag false, so the
    // image is drawn without it.
    if (key == "file") {
      ref.file = std::string(value);
    } else if (key == "source") {
      if (auto r = ParseRect(value)) ref.source = *r, ref.has_source = true;
    } else if (key == "dest") {
      if (auto r = ParseRect(value)) ref.dest = *r, ref.has_dest = true;
    } else if (key == "corner") {
      if (auto r = ParseRect(value)) ref.corner = *r;
    }
  }
  return ref;
}

// ---------------------------------------------------------------------------------------------
// Control

Control::Control() = default;

// Makes the paint manager forget this control as it is destroyed.
Control::~Control() { PaintManager::ForgetControl(this); }

Control* Control::GetInterface(std::string_view name) {
  return name == "Control" ? this : nullptr;
}

void Control::SetManager(PaintManager* manager, Control* parent) {
  manager_ = manager;
  parent_ = parent;
}

void Control::SetText(std::string_view text) {
  // Setting the same text skips the repaint.
  if (text_ == text) return;
  text_ = std::string(text);
  Invalidate();
}

void Control::SetBkImage(std::string_view image) {
  bkimage_ = std::string(image);
  Invalidate();
}
void Control::SetBkColor(Color c) { bkcolor_ = c, Invalidate(); }
void Control::SetBorderColor(Color c) { bordercolor_ = c, Invalidate(); }
void Control::SetBorderSize(int s) { bordersize_ = s, Invalidate(); }
void Control::SetTextColor(Color c) { textcolor_ = c, Invalidate(); }
void Control::SetFont(int font) { font_ = font, Invalidate(); }

bool Control::IsVisible() const {
  // Visible only when this control and every ancestor has visible_ set.
  for (const Control* c = this; c; c = c->parent_) {
    if (!c->visible_) return false;
  }
  return true;
}

void Control::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // Walking up from the focused control finds focus held by this control or anything inside it,
  // and that focus is cleared before the control is forgotten; showing a control only asks for a
  // new layout.
  if (!visible && manager_) {
    // A hidden field gives up the keyboard properly (its input method closes).
    for (Control* c = manager_->GetFocus(); c; c = c->GetParent()) {
      if (c == this) {
        manager_->SetFocus(nullptr);
        break;
      }
    }
    PaintManager::ForgetControl(this);
  }
  NeedUpdate();
}

bool Control::IsEnabled() const {
  // Enabled only when this control and every ancestor has enabled_ set.
  for (const Control* c = this; c; c = c->parent_) {
    if (!c->enabled_) return false;
  }
  return true;
}

void Control::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Invalidate();
}

bool Control::IsFocused() const { return manager_ && manager_->GetFocus() == this; }

void Control::SetFocus() {
  if (manager_) manager_->SetFocus(this);
}

void Control::SetPos(const Rect& rect) {
  // For a floating child, the position is stored relative to the parent and the size as its fixed
  // size, so later float layouts place it there again: parent left 100 and rect left 130 give an
  // offset of 30.
  if (float_ && parent_) {
    float_xy_ = {rect.left - parent_->GetPos().left, rect.top - parent_->GetPos().top};
    fixed_ = {rect.Width(), rect.Height()};
  }
  Layout(rect);
  Invalidate();
}

void Control::SetFixedWidth(int cx) {
  // Negative sizes are ignored; 0 means no fixed size, since the layouts treat only values above 0
  // as fixed.
  if (cx < 0) return;
  fixed_.cx = cx;
  NeedUpdate();
}

void Control::SetFixedHeight(int cy) {
  if (cy < 0) return;
  fixed_.cy = cy;
  NeedUpdate();
}

void Control::SetPadding(const Rect& r) {
  padding_ = r;
  NeedUpdate();
}

void Control::SetFloat(bool on) {
  float_ = on;
  NeedUpdate();
}

void Control::SetAttribute(std::string_view name, std::string_view value) {
  // Each helper parses the value, logs a failure and returns the empty optional, so a bad value
  // leaves the attribute unchanged.
  auto rect = [&]() { auto r = ParseRect(value); if (!r) WarnBadValue(name_, name, value); return r; };
  auto integer = [&]() { auto v = ParseInt(value); if (!v) WarnBadValue(name_, name, value); return v; };
  auto color = [&]() { auto v = ParseColor(value); if (!v) WarnBadValue(name_, name, value); return v; };
  auto boolean = [&]() { auto v = ParseBool(value); if (!v) WarnBadValue(name_, name, value); return v; };
  // Names not listed here are ignored without a warning.
  if (name == "name") {
    name_ = std::string(value);
  } else if (name == "pos") {
    // "pos" is relative to the parent: a rect from 10,20 to 110,60 stores offset 10,20 and fixed
    // size 100 by 40, and an attached float is laid out at once, moved by the parent's top-left.
    if (auto r = rect()) {
      float_xy_ = {r->left, r->top};
      fixed_ = {r->Width(), r->Height()};
      if (float_ && parent_) {
        Layout(r->Offset(parent_->GetPos().left, parent_->GetPos().top));
      }
      NeedUpdate();
    }
  } else if (name == "float") {
    if (auto b = boolean()) SetFloat(*b);
  } else if (name == "width") {
    if (auto v = integer()) SetFixedWidth(*v);
  } else if (name == "height") {
    if (auto v = integer()) SetFixedHeight(*v);
  } else if (name == "minwidth") {
    if (auto v = integer()) min_.cx = *v;
  } else if (name == "minheight") {
    if (auto v = integer()) min_.cy = *v;
  } else if (name == "maxwidth") {
    if (auto v = integer()) max_.cx = *v;
  } else if (name == "maxheight") {
    if (auto v = integer()) max_.cy = *v;
  } else if (name == "padding") {
    if (auto r = rect()) SetPadding(*r);
  } else if (name == "text") {
    SetText(value);
  } else if (name == "tooltip") {
    tooltip_ = std::string(value);
  } else if (name == "userdata") {
    userdata_ = std::string(value);
  } else if (name == "bkimage") {
    SetBkImage(value);
  } else if (name == "bkcolor") {
    if (auto c = color()) SetBkColor(*c);
  } else if (name == "bordercolor") {
    if (auto c = color()) SetBorderColor(*c);
  } else if (name == "bordersize") {
    if (auto v = integer()) SetBorderSize(*v);
  } else if (name == "textcolor") {
    if (auto c = color()) SetTextColor(*c);
  } else if (name == "disabledtextcolor") {
    if (auto c = color()) disabledtextcolor_ = *c;
  } else if (name == "font") {
    if (auto v = integer()) SetFont(*v);
  } else if (name == "align") {
    // Any value other than center or right, including an unknown one, gives left alignment (0).
    align_ = value == "center" ? 1 : value == "right" ? 2 : 0;
  } else if (name == "textpadding") {
    if (auto r = rect()) textpadding_ = *r;
  } else if (name == "visible") {
    if (auto b = boolean()) SetVisible(*b);
  } else if (name == "enabled") {
    if (auto b = boolean()) SetEnabled(*b);
  } else if (name == "mouse") {
    if (auto b = boolean()) mouse_ = *b;
  } else if (name == "tabstop") {
    if (auto b = boolean()) tabstop_ = *b;
  }
}

// Only quoted values are accepted: a missing '=', an unquoted value or an unclosed quote stops
// parsing, and the pairs already read stay applied, so width="10" height=20 text="a" applies only
// width.
void Control::ApplyAttributeList(std::string_view list) {
  // name="value" pairs; values may be quoted with " or '.
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == '\n')) ++i;
    size_t eq = list.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string_view key = list.substr(i, eq - i);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    size_t vstart = eq + 1;
    while (vstart < list.size() && list[vstart] == ' ') ++vstart;
    if (vstart >= list.size()) break;
    char quote = list[vstart];
    if (quote != '"' && quote != '\'') break;
    size_t vend = list.find(quote, vstart + 1);
    if (vend == std::string_view::npos) break;
    SetAttribute(key, list.substr(vstart + 1, vend - vstart - 1));
    i = vend + 1;
  }
}

Control* Control::FindControl(std::string_view name) { return name_ == name ? this : nullptr; }

Control* Control::FindControlAt(Point pt) {
  // Hit only by its own visible_ flag, not its ancestors', and only with mouse_ set.
  return visible_ && mouse_ && pos_.Contains(pt) ? this : nullptr;
}

bool Control::DoEvent(Event& event) {
  // Repaints on a focus change so focus drawing updates, but never consumes the event.
  if (event.type == Event::kSetFocus || event.type == Event::kKillFocus) Invalidate();
  return false;
}

void Control::Layout(const Rect& rect) { pos_ = rect; }

void Control::NeedUpdate() {
  if (manager_) manager_->NeedUpdate();
}

void Control::Invalidate() {
  if (manager_) manager_->Invalidate();
}

void Control::Paint(Painter& painter, const Rect& clip) {
  if (!visible_) return;
  Rect r = pos_.Intersect(clip);
  if (r.IsEmpty()) return;
  // Drawing is clipped to the visible part, and subclasses change the look by overriding single
  // steps, which run in this order from background to border.
  painter.PushClip(r);
  PaintBkColor(painter);
  PaintBkImage(painter);
  PaintStatusImage(painter);
  PaintText(painter);
  PaintBorder(painter);
  painter.PopClip();
}

void Control::PaintBkColor(Painter& painter) {
  // A colour is filled only when its top byte is non-zero.
  if (bkcolor_ >> 24) painter.FillRect(pos_, bkcolor_);
}

void Control::PaintBkImage(Painter& painter) {
  if (!bkimage_.empty()) DrawImage(painter, bkimage_);
}

void Control::PaintStatusImage(Painter&) {}

void Control::PaintText(Painter& painter) {
  if (text_.empty()) return;
  Rect r{pos_.left + textpadding_.left, pos_.top + textpadding_.top,
         pos_.right - textpadding_.right, pos_.bottom - textpadding_.bottom};
  // Without a manager a default FontInfo is used, and a disabled control, itself or through an
  // ancestor, draws in disabledtextcolor_.
  const FontInfo& font = manager_ ? manager_->GetFont(font_) : FontInfo{};
  painter.DrawText(text_, r, IsEnabled() ? textcolor_ : disabledtextcolor_, font, align_);
}

void Control::PaintBorder(Painter& painter) {
  if (bordersize_ > 0 && (bordercolor_ >> 24)) painter.DrawBorder(pos_, bordercolor_, bordersize_);
}

bool Control::TrackHot(const Event& event, bool& hot) {
  // True only for enter and leave, which set the hot flag and repaint; callers can treat true as
  // handled.
  if (event.type != Event::kMouseEnter && event.type != Event::kMouseLeave) return false;
  hot = event.type == Event::kMouseEnter;
  Invalidate();
  return true;
}

void Control::DrawImage(Painter& painter, std::string_view image) {
  // The image string may be quoted; without a file nothing is drawn, and a dest rect is taken
  // relative to the control's top-left, otherwise the whole control is filled.
  ImageRef ref = ImageRef::Parse(Unquote(image));
  if (ref.file.empty()) return;
  Rect dest = pos_;
  if (ref.has_dest) dest = ref.dest.Offset(pos_.left, pos_.top);
  painter.DrawImage(PaintManager::ResolvePath(ref.file), ref, dest);
}

}  // namespace ui
