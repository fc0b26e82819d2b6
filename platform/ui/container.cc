// Containers and the layouts that place their children.
#include "platform/ui/control.h"

#include <algorithm>

#include "platform/ui/paintmanager.h"
#include "platform/ui/painter.h"

namespace ui {

// ---------------------------------------------------------------------------------------------
// Container

Container::~Container() {
  // With autodestroy_ the container owns its children and deletes them; without it the children
  // are left to whoever owns them.
  if (autodestroy_) {
    for (Control* c : items_) delete c;
  }
  items_.clear();
}

Control* Container::GetInterface(std::string_view name) {
  if (name == "Container" || name == "IContainer") return this;
  return Control::GetInterface(name);
}

// Pushes the manager down the tree so every child and the scroll bar report to the same manager,
// each child getting this container as its parent.
void Container::SetManager(PaintManager* manager, Control* parent) {
  Control::SetManager(manager, parent);
  for (Control* c : items_) c->SetManager(manager, this);
  if (vscroll_) vscroll_->SetManager(manager, this);
}

// Any index outside 0..count-1, negative ones included, gives nullptr.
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
  // Rejects null, an index outside 0..count and a control that is already a child, so a control
  // never appears twice; with 3 items, index 3 appends and index 4 fails.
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

// Unlike Remove, never deletes: the control leaves the list and the manager is told to forget it,
// so the caller owns it from then on.
bool Container::Detach(Control* control) {
  int index = GetItemIndex(control);
  if (index < 0) return false;
  items_.erase(items_.begin() + index);
  PaintManager::ForgetControl(control);
  NeedUpdate();
  return true;
}

void Container::RemoveAll() {
  // Swapping into a local list empties items_ before any child is deleted or forgotten, and the
  // loop then runs over the local copy.
  std::vector<Control*> items;
  items.swap(items_);
  if (autodestroy_) {
    for (Control* c : items) delete c;
  } else {
    for (Control* c : items) PaintManager::ForgetControl(c);
  }
  // The scroll position goes back to the top because there is no content left to scroll.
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
  // Enabling a bar that already exists keeps it; disabling drops it and scrolls back to the top.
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
  // Clamps to 0..scroll_range_, and the max guards against a negative range; with range 120,
  // asking for 200 gives 120. An unchanged position returns without a new layout.
  pos = std::clamp(pos, 0, std::max(0, scroll_range_));
  if (pos == scroll_pos_) return;
  scroll_pos_ = pos;
  Layout(pos_);
  Invalidate();
}

void Container::SetAttribute(std::string_view name, std::string_view value) {
  // Bad inset or childpadding values are logged and ignored; unparsable booleans are ignored
  // without a warning; unknown names go on to Control.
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
  // The scroll bar is hit first, but only while it is shown; children are searched only with
  // mousechild_, and the container answers for itself only with mouse_.
  if (vscroll_ && scroll_range_ > 0 && vscroll_->GetPos().Contains(pt)) return vscroll_.get();
  if (mousechild_) {
    // Floating children lie above the laid-out ones; later children above earlier ones.
    for (int pass = 0; pass < 2; ++pass) {
      for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
        // Pass 0 takes the floating children, pass 1 the laid-out ones, each from last to first.
        if ((*it)->IsFloat() != (pass == 0)) continue;
        if (Control* hit = (*it)->FindControlAt(pt)) return hit;
      }
    }
  }
  return mouse_ ? this : nullptr;
}

bool Container::DoEvent(Event& event) {
  if (event.type == Event::kScrollWheel && vscroll_ && scroll_range_ > 0) {
    // Each wheel unit scrolls 30 pixels, and a positive wheel moves the content up: wheel 2 at
    // position 50 asks for -10, which is clamped to 0.
    SetScrollPos(scroll_pos_ - event.wheel * 30);
    return true;
  }
  return Control::DoEvent(event);
}

Rect Container::InnerRect() const {
  Rect r{pos_.left + inset_.left, pos_.top + inset_.top, pos_.right - inset_.right,
         pos_.bottom - inset_.bottom};
  // A 10-pixel strip on the right is kept for the scroll bar only while there is something to
  // scroll.
  if (vscroll_ && scroll_range_ > 0) r.right -= 10;
  return r;
}

void Container::LayoutFloats() {
  for (Control* c : items_) {
    if (!c->IsFloat() || !c->IsOwnVisible()) continue;
    Point xy = c->GetFloatOffset();
    // Floats are placed from the outer top-left, not from the inset or the scrolled origin, and
    // they take their fixed width and height as their size.
    Rect r{pos_.left + xy.x, pos_.top + xy.y, pos_.left + xy.x + c->GetFixedWidth(),
           pos_.top + xy.y + c->GetFixedHeight()};
    c->Layout(r);
  }
}

void Container::UpdateScroll(int needed_height) {
  if (!vscroll_) return;
  Rect inner{pos_.left + inset_.left, pos_.top + inset_.top, pos_.right - inset_.right,
             pos_.bottom - inset_.bottom};
  // The range is the content height beyond the inset area: 500 needed in 300 gives 200. The scroll
  // bar's width is not taken off this area.
  int range = std::max(0, needed_height - inner.Height());
  // Only a change between no range and some range counts; the second Layout then finds the same
  // state, so the recursion stops after one extra pass.
  bool changed = (range > 0) != (scroll_range_ > 0);
  scroll_range_ = range;
  scroll_pos_ = std::clamp(scroll_pos_, 0, range);
  vscroll_->Layout({inner.right - 10, inner.top, inner.right, inner.bottom});
  // The scroll bar takes width from the children: lay them out again when it came or went.
  if (changed) Layout(pos_);
}

// The base layout does not stack children: each laid-out child fills the whole inner area less its
// padding, shifted up by the scroll position, and a fixed width or height cuts it from its left or
// top.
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
    // Adding back scroll_pos_ keeps the measured content height the same whatever the current
    // scroll.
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
    // Laid-out children are clipped to the inner area, floats to the whole control so they can
    // cover the inset, and the scroll bar is painted last, above both.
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
  // n children have n-1 gaps between them.
  int used = flow.empty() ? 0 : gap * static_cast<int>(flow.size() - 1);
  int stretch = 0;
  for (Control* c : flow) {
    used += before(c) + after(c);
    if (fixed(c) > 0) used += fixed(c);
    else ++stretch;
  }
  // When fixed sizes, paddings and gaps overflow the extent, the stretching children share zero,
  // not a negative amount.
  int remaining = std::max(0, extent - used);
  std::vector<Span> spans;
  int pos = start;
  int seen = 0;
  for (Control* c : flow) {
    int size = fixed(c);
    if (size <= 0) {
      ++seen;
      // With 100 left for 3 stretching children, the first two get 33 each and the last gets 100 -
      // 66 = 34.
      size = seen == stretch ? remaining - (remaining / stretch) * (stretch - 1) : remaining / stretch;
      // The upper bound is raised to the minimum, so std::clamp never gets a maximum below its
      // minimum.
      size = std::clamp(size, min(c), std::max(min(c), max(c)));
    }
    pos += before(c);
    spans.push_back({pos, size});
    pos += size + after(c) + gap;
  }
  return spans;
}

// Keeps, in order, the children that take part in the flow: not floating and visible by their own
// flag.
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
  // Spans start at the scrolled top, so scrolling shifts every child; a child without a fixed
  // width fills the inner width less its side padding.
  std::vector<Span> spans =
      Distribute(flow, inner.top - scroll_pos_, inner.Height(), childpadding_, true);
  int needed = 0;
  for (size_t i = 0; i < flow.size(); ++i) {
    Control* c = flow[i];
    const Rect& pad = c->GetPadding();
    int w = c->GetFixedWidth() > 0 ? c->GetFixedWidth() : inner.Width() - pad.left - pad.right;
    c->Layout({inner.left + pad.left, spans[i].start, inner.left + pad.left + w,
               spans[i].start + spans[i].size});
    // Measured from the last child, so the content height runs from the unscrolled top to that
    // child's bottom padding.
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
    // A child without a fixed height fills the inner height less its top and bottom padding.
    int h = c->GetFixedHeight() > 0 ? c->GetFixedHeight() : inner.Height() - pad.top - pad.bottom;
    int top = inner.top + pad.top - scroll_pos_;
    c->Layout({spans[i].start, top, spans[i].start + spans[i].size, top + h});
  }
  LayoutFloats();
  // The content height passed is 0, so a horizontal layout's own children never give it a scroll
  // range.
  UpdateScroll(0);
}

}  // namespace ui
