#include "platform/ui/control.h"

#include <algorithm>

#include "platform/ui/paintmanager.h"
#include "platform/ui/painter.h"
#include "rtc/base/logging.h"

namespace ui {
namespace {

void WarnBadValue(std::string_view control, std::string_view name, std::string_view value) {
  LOG(LS_WARNING) << "skin attribute " << name << "=\"" << value << "\" of control '" << control
                  << "' is not valid; ignored";
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

}  // namespace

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
    if (vstart >= text.size()) break;
    char quote = text[vstart];
    size_t vend;
    std::string_view value;
    if (quote == '\'' || quote == '"') {
      vend = text.find(quote, vstart + 1);
      if (vend == std::string_view::npos) vend = text.size();
      value = text.substr(vstart + 1, vend - vstart - 1);
      i = vend + 1;
    } else {
      vend = text.find(' ', vstart);
      if (vend == std::string_view::npos) vend = text.size();
      value = text.substr(vstart, vend - vstart);
      i = vend;
    }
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

Control::~Control() { PaintManager::ForgetControl(this); }

Control* Control::GetInterface(std::string_view name) {
  return name == "Control" ? this : nullptr;
}

void Control::SetManager(PaintManager* manager, Control* parent) {
  manager_ = manager;
  parent_ = parent;
}

void Control::SetText(std::string_view text) {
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
  for (const Control* c = this; c; c = c->parent_) {
    if (!c->visible_) return false;
  }
  return true;
}

void Control::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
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
  if (float_ && parent_) {
    float_xy_ = {rect.left - parent_->GetPos().left, rect.top - parent_->GetPos().top};
    fixed_ = {rect.Width(), rect.Height()};
  }
  Layout(rect);
  Invalidate();
}

void Control::SetFixedWidth(int cx) {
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
  auto rect = [&]() { auto r = ParseRect(value); if (!r) WarnBadValue(name_, name, value); return r; };
  auto integer = [&]() { auto v = ParseInt(value); if (!v) WarnBadValue(name_, name, value); return v; };
  auto color = [&]() { auto v = ParseColor(value); if (!v) WarnBadValue(name_, name, value); return v; };
  auto boolean = [&]() { auto v = ParseBool(value); if (!v) WarnBadValue(name_, name, value); return v; };
  if (name == "name") {
    name_ = std::string(value);
  } else if (name == "pos") {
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
    align_ = value == "center" ? 1 : value == "right" ? 2 : 0;
  } else if (name == "textpadding") {
    if (auto r = rect()) textpadding_ = *r;
  } else if (name == "visible") {
    if (auto b = boolean()) SetVisible(*b);
  } else if (name == "enabled") {
    if (auto b = boolean()) SetEnabled(*b);
  } else if (name == "mouse") {
    if (auto b = boolean()) mouse_ = *b;
  }
}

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
  return visible_ && mouse_ && pos_.Contains(pt) ? this : nullptr;
}

bool Control::DoEvent(Event& event) {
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
  painter.PushClip(r);
  PaintBkColor(painter);
  PaintBkImage(painter);
  PaintStatusImage(painter);
  PaintText(painter);
  PaintBorder(painter);
  painter.PopClip();
}

void Control::PaintBkColor(Painter& painter) {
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
  const FontInfo& font = manager_ ? manager_->GetFont(font_) : FontInfo{};
  painter.DrawText(text_, r, IsEnabled() ? textcolor_ : disabledtextcolor_, font, align_);
}

void Control::PaintBorder(Painter& painter) {
  if (bordersize_ > 0 && (bordercolor_ >> 24)) painter.DrawBorder(pos_, bordercolor_, bordersize_);
}

bool Control::TrackHot(const Event& event, bool& hot) {
  if (event.type != Event::kMouseEnter && event.type != Event::kMouseLeave) return false;
  hot = event.type == Event::kMouseEnter;
  Invalidate();
  return true;
}

void Control::DrawImage(Painter& painter, std::string_view image) {
  ImageRef ref = ImageRef::Parse(Unquote(image));
  if (ref.file.empty()) return;
  Rect dest = pos_;
  if (ref.has_dest) dest = ref.dest.Offset(pos_.left, pos_.top);
  painter.DrawImage(PaintManager::ResolvePath(ref.file), ref, dest);
}

// ---------------------------------------------------------------------------------------------
// Container

Container::~Container() {
  if (autodestroy_) {
    for (Control* c : items_) delete c;
  }
  items_.clear();
}

Control* Container::GetInterface(std::string_view name) {
  if (name == "Container" || name == "IContainer") return this;
  return Control::GetInterface(name);
}

void Container::SetManager(PaintManager* manager, Control* parent) {
  Control::SetManager(manager, parent);
  for (Control* c : items_) c->SetManager(manager, this);
  if (vscroll_) vscroll_->SetManager(manager, this);
}

Control* Container::GetItemAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return items_[static_cast<size_t>(index)];
}

int Container::GetItemIndex(Control* control) const {
  auto it = std::find(items_.begin(), items_.end(), control);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

bool Container::Add(Control* control) { return AddAt(control, GetCount()); }

bool Container::AddAt(Control* control, int index) {
  if (!control || index < 0 || index > GetCount() || GetItemIndex(control) >= 0) return false;
  control->SetManager(manager_, this);
  items_.insert(items_.begin() + index, control);
  NeedUpdate();
  return true;
}

bool Container::Remove(Control* control) {
  int index = GetItemIndex(control);
  if (index < 0) return false;
  items_.erase(items_.begin() + index);
  NeedUpdate();
  if (autodestroy_) delete control;
  return true;
}

bool Container::Detach(Control* control) {
  int index = GetItemIndex(control);
  if (index < 0) return false;
  items_.erase(items_.begin() + index);
  PaintManager::ForgetControl(control);
  NeedUpdate();
  return true;
}

void Container::RemoveAll() {
  std::vector<Control*> items;
  items.swap(items_);
  if (autodestroy_) {
    for (Control* c : items) delete c;
  } else {
    for (Control* c : items) PaintManager::ForgetControl(c);
  }
  scroll_pos_ = 0;
  NeedUpdate();
}

void Container::SetInset(const Rect& r) {
  inset_ = r;
  NeedUpdate();
}

void Container::SetChildPadding(int p) {
  childpadding_ = p;
  NeedUpdate();
}

void Container::EnableVScrollBar(bool on) {
  if (on && !vscroll_) {
    vscroll_ = std::make_unique<ScrollBar>(this);
    vscroll_->SetManager(manager_, this);
  } else if (!on) {
    vscroll_.reset();
    scroll_pos_ = 0;
  }
  NeedUpdate();
}

void Container::SetScrollPos(int pos) {
  pos = std::clamp(pos, 0, std::max(0, scroll_range_));
  if (pos == scroll_pos_) return;
  scroll_pos_ = pos;
  Layout(pos_);
  Invalidate();
}

void Container::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "inset") {
    if (auto r = ParseRect(value)) SetInset(*r);
    else WarnBadValue(name_, name, value);
  } else if (name == "childpadding") {
    if (auto v = ParseInt(value)) SetChildPadding(*v);
    else WarnBadValue(name_, name, value);
  } else if (name == "mousechild") {
    if (auto b = ParseBool(value)) mousechild_ = *b;
  } else if (name == "vscrollbar") {
    if (auto b = ParseBool(value)) EnableVScrollBar(*b);
  } else if (name == "autodestroy") {
    if (auto b = ParseBool(value)) autodestroy_ = *b;
  } else {
    Control::SetAttribute(name, value);
  }
}

Control* Container::FindControl(std::string_view name) {
  if (name_ == name) return this;
  return FindSubControl(name);
}

Control* Container::FindSubControl(std::string_view name) {
  for (Control* c : items_) {
    if (Control* found = c->FindControl(name)) return found;
  }
  return nullptr;
}

Control* Container::FindControlAt(Point pt) {
  if (!visible_ || !pos_.Contains(pt)) return nullptr;
  if (vscroll_ && scroll_range_ > 0 && vscroll_->GetPos().Contains(pt)) return vscroll_.get();
  if (mousechild_) {
    // Floating children lie above the laid-out ones; later children above earlier ones.
    for (int pass = 0; pass < 2; ++pass) {
      for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        if ((*it)->IsFloat() != (pass == 0)) continue;
        if (Control* hit = (*it)->FindControlAt(pt)) return hit;
      }
    }
  }
  return mouse_ ? this : nullptr;
}

bool Container::DoEvent(Event& event) {
  if (event.type == Event::kScrollWheel && vscroll_ && scroll_range_ > 0) {
    SetScrollPos(scroll_pos_ - event.wheel * 30);
    return true;
  }
  return Control::DoEvent(event);
}

Rect Container::InnerRect() const {
  Rect r{pos_.left + inset_.left, pos_.top + inset_.top, pos_.right - inset_.right,
         pos_.bottom - inset_.bottom};
  if (vscroll_ && scroll_range_ > 0) r.right -= 10;
  return r;
}

void Container::LayoutFloats() {
  for (Control* c : items_) {
    if (!c->IsFloat() || !c->IsOwnVisible()) continue;
    Point xy = c->GetFloatOffset();
    Rect r{pos_.left + xy.x, pos_.top + xy.y, pos_.left + xy.x + c->GetFixedWidth(),
           pos_.top + xy.y + c->GetFixedHeight()};
    c->Layout(r);
  }
}

void Container::UpdateScroll(int needed_height) {
  if (!vscroll_) return;
  Rect inner{pos_.left + inset_.left, pos_.top + inset_.top, pos_.right - inset_.right,
             pos_.bottom - inset_.bottom};
  int range = std::max(0, needed_height - inner.Height());
  bool changed = (range > 0) != (scroll_range_ > 0);
  scroll_range_ = range;
  scroll_pos_ = std::clamp(scroll_pos_, 0, range);
  vscroll_->Layout({inner.right - 10, inner.top, inner.right, inner.bottom});
  // The scroll bar takes width from the children: lay them out again when it came or went.
  if (changed) Layout(pos_);
}

void Container::Layout(const Rect& rect) {
  pos_ = rect;
  Rect inner = InnerRect();
  int needed = 0;
  for (Control* c : items_) {
    if (c->IsFloat() || !c->IsOwnVisible()) continue;
    const Rect& pad = c->GetPadding();
    Rect r{inner.left + pad.left, inner.top + pad.top - scroll_pos_, inner.right - pad.right,
           inner.bottom - pad.bottom - scroll_pos_};
    if (c->GetFixedWidth() > 0) r.right = r.left + c->GetFixedWidth();
    if (c->GetFixedHeight() > 0) r.bottom = r.top + c->GetFixedHeight();
    c->Layout(r);
    needed = std::max(needed, r.bottom + scroll_pos_ + pad.bottom - inner.top);
  }
  LayoutFloats();
  UpdateScroll(needed);
}

void Container::Paint(Painter& painter, const Rect& clip) {
  if (!visible_) return;
  Rect r = pos_.Intersect(clip);
  if (r.IsEmpty()) return;
  Control::Paint(painter, clip);
  Rect inner = InnerRect().Intersect(r);
  for (Control* c : items_) {
    if (c->IsFloat() || !c->IsOwnVisible()) continue;
    c->Paint(painter, inner);
  }
  for (Control* c : items_) {
    if (c->IsFloat() && c->IsOwnVisible()) c->Paint(painter, r);
  }
  if (vscroll_ && scroll_range_ > 0) vscroll_->Paint(painter, r);
}

// ---------------------------------------------------------------------------------------------
// Layouts

namespace {

struct Span {
  int start;
  int size;
};

// Places the laid-out children along one axis from `start`: fixed sizes first, then what is left
// shared equally by the children without one (the last takes the odd pixels), each within its
// minimum and maximum; margins and the gap between children count as used room.
std::vector<Span> Distribute(const std::vector<Control*>& flow, int start, int extent, int gap,
                             bool vertical) {
  auto fixed = [vertical](Control* c) { return vertical ? c->GetFixedHeight() : c->GetFixedWidth(); };
  auto before = [vertical](Control* c) { return vertical ? c->GetPadding().top : c->GetPadding().left; };
  auto after = [vertical](Control* c) { return vertical ? c->GetPadding().bottom : c->GetPadding().right; };
  auto min = [vertical](Control* c) { return vertical ? c->GetMinSize().cy : c->GetMinSize().cx; };
  auto max = [vertical](Control* c) { return vertical ? c->GetMaxSize().cy : c->GetMaxSize().cx; };
  int used = flow.empty() ? 0 : gap * static_cast<int>(flow.size() - 1);
  int stretch = 0;
  for (Control* c : flow) {
    used += before(c) + after(c);
    if (fixed(c) > 0) used += fixed(c);
    else ++stretch;
  }
  int remaining = std::max(0, extent - used);
  std::vector<Span> spans;
  int pos = start;
  int seen = 0;
  for (Control* c : flow) {
    int size = fixed(c);
    if (size <= 0) {
      ++seen;
      size = seen == stretch ? remaining - (remaining / stretch) * (stretch - 1) : remaining / stretch;
      size = std::clamp(size, min(c), std::max(min(c), max(c)));
    }
    pos += before(c);
    spans.push_back({pos, size});
    pos += size + after(c) + gap;
  }
  return spans;
}

std::vector<Control*> Flow(const std::vector<Control*>& items) {
  std::vector<Control*> flow;
  for (Control* c : items) {
    if (!c->IsFloat() && c->IsOwnVisible()) flow.push_back(c);
  }
  return flow;
}

}  // namespace

Control* VerticalLayout::GetInterface(std::string_view name) {
  if (name == "VerticalLayout") return this;
  return Container::GetInterface(name);
}

void VerticalLayout::Layout(const Rect& rect) {
  pos_ = rect;
  Rect inner = InnerRect();
  std::vector<Control*> flow = Flow(items_);
  std::vector<Span> spans =
      Distribute(flow, inner.top - scroll_pos_, inner.Height(), childpadding_, true);
  int needed = 0;
  for (size_t i = 0; i < flow.size(); ++i) {
    Control* c = flow[i];
    const Rect& pad = c->GetPadding();
    int w = c->GetFixedWidth() > 0 ? c->GetFixedWidth() : inner.Width() - pad.left - pad.right;
    c->Layout({inner.left + pad.left, spans[i].start, inner.left + pad.left + w,
               spans[i].start + spans[i].size});
    needed = spans[i].start + spans[i].size + pad.bottom - (inner.top - scroll_pos_);
  }
  LayoutFloats();
  UpdateScroll(needed);
}

Control* HorizontalLayout::GetInterface(std::string_view name) {
  if (name == "HorizontalLayout") return this;
  return Container::GetInterface(name);
}

void HorizontalLayout::Layout(const Rect& rect) {
  pos_ = rect;
  Rect inner = InnerRect();
  std::vector<Control*> flow = Flow(items_);
  std::vector<Span> spans = Distribute(flow, inner.left, inner.Width(), childpadding_, false);
  for (size_t i = 0; i < flow.size(); ++i) {
    Control* c = flow[i];
    const Rect& pad = c->GetPadding();
    int h = c->GetFixedHeight() > 0 ? c->GetFixedHeight() : inner.Height() - pad.top - pad.bottom;
    int top = inner.top + pad.top - scroll_pos_;
    c->Layout({spans[i].start, top, spans[i].start + spans[i].size, top + h});
  }
  LayoutFloats();
  UpdateScroll(0);
}

// ---------------------------------------------------------------------------------------------
// Label, Text, Button, Option

Control* Label::GetInterface(std::string_view name) {
  return name == "Label" ? this : Control::GetInterface(name);
}

Control* Text::GetInterface(std::string_view name) {
  return name == "Text" ? this : Label::GetInterface(name);
}

Control* Button::GetInterface(std::string_view name) {
  return name == "Button" ? this : Label::GetInterface(name);
}

void Button::SetNormalImage(std::string_view image) { normalimage_ = image, Invalidate(); }
void Button::SetHotImage(std::string_view image) { hotimage_ = image, Invalidate(); }
void Button::SetPushedImage(std::string_view image) { pushedimage_ = image, Invalidate(); }
void Button::SetDisabledImage(std::string_view image) { disabledimage_ = image, Invalidate(); }

bool Button::Activate() {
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
  if (!enabled) hot_ = pushed_ = captured_ = false;
  Label::SetEnabled(enabled);
}

bool Button::DoEvent(Event& event) {
  switch (event.type) {
    case Event::kMouseEnter:
      if (IsEnabled()) hot_ = true, Invalidate();
      return false;
    case Event::kMouseLeave:
      hot_ = false;
      Invalidate();
      return false;
    case Event::kButtonDown:
    case Event::kDoubleClick:
      if (!IsEnabled()) return false;
      pushed_ = captured_ = true;
      Invalidate();
      return true;
    case Event::kMouseMove:
      if (!captured_) return false;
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
      if (event.key == VK_SPACE) {
        Activate();
        return true;
      }
      return false;
    default:
      return Label::DoEvent(event);
  }
}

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
  Selected(group_.empty() ? !selected_ : true);
  return Button::Activate();
}

void Option::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "group") group_ = std::string(value);
  else if (name == "selected") {
    if (auto b = ParseBool(value)) Selected(*b, false);
  } else if (name == "selectedimage") selectedimage_ = std::string(value);
  else if (name == "selectedhotimage") selectedhotimage_ = std::string(value);
  else Button::SetAttribute(name, value);
}

const std::string& Option::CurrentImage() const {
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
  value = std::clamp(value, min_value_, std::max(min_value_, max_value_));
  if (value == value_) return;
  value_ = value;
  Invalidate();
}

void Progress::SetMinValue(int v) {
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
  painter.PushClip(fore);
  if (forecolor_ >> 24) painter.FillRect(fore, forecolor_);
  if (!foreimage_.empty()) DrawImage(painter, foreimage_);
  painter.PopClip();
}

Rect ScrollBar::ThumbRect() const {
  int range = owner_->GetScrollRange();
  if (range <= 0) return pos_;
  int view = pos_.Height();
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
          owner_->SetScrollPos(drag_start_pos_ + (event.pt.y - drag_start_y_) *
                                                     owner_->GetScrollRange() / track);
        }
      }
      return true;
    case Event::kButtonUp:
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
