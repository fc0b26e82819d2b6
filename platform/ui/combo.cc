/*
 * Implements drop-down selection: list items, a plain list, the combo box and its drop-down
 * overlay. A combo keeps its items as container children and sets each one's owner and index, so a
 * click on an item calls that owner's SelectItem; cursel_ is shifted on every insert and removal.
 * Activate creates a ComboDrop whose overlay window, on WM_CREATE, fills a ComboDropList with the
 * combo's own item objects through AddItemClone. The drop-down closes through a posted WM_CLOSE
 * once focus leaves it, and OnFinalMessage then takes it from the combo and deletes it with
 * DeleteSoon.
 */
#include "platform/ui/combo.h"

#include <algorithm>

#include "platform/ui/paintmanager.h"
#include "platform/ui/painter.h"

namespace ui {
namespace {

// An item's text, used for removal by context and for the combo's caption, is that of its
// sub-control named "context"; nullptr when the item has none.
Control* ContextOf(Control* item) { return PaintManager::FindSubControlByName(item, "context"); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// ListContainerElement

Control* ListContainerElement::GetInterface(std::string_view name) {
  if (name == "ListItem" || name == "ListContainerElement") return this;
  return HorizontalLayout::GetInterface(name);
}

void ListContainerElement::SetSelected(bool on) {
  selected_ = on;
  Invalidate();
}

void ListContainerElement::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "selectedbkcolor") {
    if (auto c = ParseColor(value)) selectedbkcolor_ = *c;
  } else if (name == "hotbkcolor") {
    if (auto c = ParseColor(value)) hotbkcolor_ = *c;
  } else {
    HorizontalLayout::SetAttribute(name, value);
  }
}

bool ListContainerElement::DoEvent(Event& event) {
  if (TrackHot(event, hot_)) return false;
  switch (event.type) {
    case Event::kButtonDown: {
      if (!IsEnabled()) return false;
      // owner_ and index_ are copied before the notification because a handler may remove the
      // item; SendNotify returning false means it did, and nothing of this object is touched
      // afterwards.
      Control* owner = owner_;
      int index = index_;
      if (manager_ && !manager_->SendNotify(this, "itemclick")) return true;  // removed
      if (auto* combo = owner ? static_cast<Combo*>(owner->GetInterface("Combo")) : nullptr) {
        // force: a click on the item that is already selected still notifies, with old equal to
        // index.
        combo->SelectItem(index, true, true);
      } else if (auto* list = owner ? static_cast<List*>(owner->GetInterface("List")) : nullptr) {
        list->SelectItem(index);
      }
      return true;
    }
    case Event::kDoubleClick:
      if (!IsEnabled()) return false;
      if (manager_) manager_->SendNotify(this, "itemactivate");
      return true;
    case Event::kButtonUp:
    case Event::kMouseMove:
      return true;
    case Event::kKeyDown:
      if (event.key == VK_RETURN && IsEnabled() && manager_) {
        manager_->SendNotify(this, "itemactivate");
        return true;
      }
      return false;
    default:
      return HorizontalLayout::DoEvent(event);
  }
}

void ListContainerElement::Paint(Painter& painter, const Rect& clip) {
  if (!visible_) return;
  Rect r = pos_.Intersect(clip);
  if (r.IsEmpty()) return;
  // The highlight fills only the part of the item inside clip; the children then paint over it.
  if (selected_ || hot_) {
    painter.PushClip(r);
    painter.FillRect(pos_, selected_ ? selectedbkcolor_ : hotbkcolor_);
    painter.PopClip();
  }
  HorizontalLayout::Paint(painter, clip);
}

// ---------------------------------------------------------------------------------------------
// List

List::List() = default;

Control* List::GetInterface(std::string_view name) {
  if (name == "List") return this;
  return VerticalLayout::GetInterface(name);
}

// Only items this list owns take their position as their index; items it shows for a combo, added
// by AddItemClone, keep the combo's owner and index.
void List::Reindex() {
  for (int i = 0; i < GetCount(); ++i) {
    if (auto* item = static_cast<ListContainerElement*>(GetItemAt(i)->GetInterface("ListItem"))) {
      if (item->GetOwner() == this) item->SetIndex(i);
    }
  }
}

bool List::Add(Control* control) { return AddAt(control, GetCount()); }

bool List::AddAt(Control* control, int index) {
  if (!VerticalLayout::AddAt(control, index)) return false;
  if (auto* item = static_cast<ListContainerElement*>(control->GetInterface("ListItem"))) {
    item->SetOwner(this);
  }
  // A selection at or after the insertion point moves with its item: with 2 selected, inserting at
  // 1 makes it 3, and -1 stays -1.
  if (cursel_ >= index) ++cursel_;
  Reindex();
  return true;
}

bool List::Remove(Control* control) {
  int index = GetItemIndex(control);
  if (index < 0) return false;
  // Removing the selected item leaves nothing selected; removing an earlier one shifts the
  // selection down, so 3 becomes 2 when item 1 goes.
  if (index == cursel_) cursel_ = -1;
  else if (index < cursel_) --cursel_;
  VerticalLayout::Remove(control);
  Reindex();
  return true;
}

void List::RemoveAll() {
  cursel_ = -1;
  VerticalLayout::RemoveAll();
}

// -1 clears the selection. Choosing the current index again returns true without notifying; the
// notification carries the new index and the old one.
bool List::SelectItem(int index, bool notify) {
  if (index < -1 || index >= GetCount()) return false;
  if (index == cursel_) return true;
  int old = cursel_;
  if (auto* c = GetItemAt(old)) {
    if (auto* item = static_cast<ListContainerElement*>(c->GetInterface("ListItem"))) {
      item->SetSelected(false);
    }
  }
  cursel_ = index;
  if (auto* c = GetItemAt(index)) {
    if (auto* item = static_cast<ListContainerElement*>(c->GetInterface("ListItem"))) {
      item->SetSelected(true);
    }
  }
  if (notify && manager_) {
    manager_->SendNotify(this, "itemselect", static_cast<WPARAM>(index), old);
  }
  return true;
}

// Stores the very control, not a copy, and leaves its owner and index untouched; null, or an item
// already present, is refused.
bool List::AddItemClone(Control* item) {
  if (!item || GetItemIndex(item) >= 0) return false;
  items_.push_back(item);
  NeedUpdate();
  return true;
}

// Takes the control out of items_ only: it is not deleted, and whoever owns it keeps it.
bool List::RemoveShared(Control* item) {
  int index = GetItemIndex(item);
  if (index < 0) return false;
  items_.erase(items_.begin() + index);
  NeedUpdate();
  return true;
}

void List::Layout(const Rect& rect) { VerticalLayout::Layout(rect); }

ComboDropList::ComboDropList() { SetAutoDestroy(false); }

// A scroll bar, if the list has one, follows the list to the new manager, with the list as its
// parent.
void ComboDropList::SetManager(PaintManager* manager, Control* parent) {
  Control::SetManager(manager, parent);
  if (vscroll_) vscroll_->SetManager(manager, this);
}

// ---------------------------------------------------------------------------------------------
// ComboDrop

ComboDrop::ComboDrop(Combo* owner) : owner_(owner), manager_(std::make_unique<PaintManager>()) {}

// owner_ is cleared first, so that handlers running while the window is destroyed (WM_DESTROY
// checks it) leave the combo alone.
ComboDrop::~ComboDrop() {
  owner_ = nullptr;
  if (GetHWND() && GetDispatcher()) GetDispatcher()->DestroyWindow(GetHWND());
}

// Creates nothing when the combo's window has no native handle, since the drop-down is an overlay
// inside that window.
bool ComboDrop::Open() {
  PaintManager* om = owner_->GetManager();
  if (!om || !om->GetWindow() || !om->GetWindow()->GetHWND()) return false;
  Window* ow = om->GetWindow();
  // Brings the layout up to date, so that the combo position read below is current.
  om->UpdateLayout();
  Rect c = owner_->GetPos();
  // Height is 2 plus each item's fixed height, or 24 for an item without one, capped by the
  // dropboxsize height: three items without a fixed height give 74, and a cap of 50 makes it 50.
  int height = 2;
  for (int i = 0; i < owner_->GetCount(); ++i) {
    Control* item = owner_->GetItemAt(i);
    height += item->GetFixedHeight() > 0 ? item->GetFixedHeight() : 24;
  }
  height = std::min(height, std::max(2, owner_->GetDropBoxSize().cy));
  int width = owner_->GetDropBoxSize().cx > 0 ? owner_->GetDropBoxSize().cx : c.Width();
  Rect r{c.left, c.bottom, c.left + width, c.bottom + height};
  int client_w = ow->GetClientRect().Width();
  int client_h = ow->GetClientRect().Height();
  // Opens above the combo when it would pass the window's bottom and there is room above.
  if (r.bottom > client_h && c.top - height >= 0) r = {c.left, c.top - height, c.left + width, c.top};
  // The drop-down stays inside the window: one wider than the room right of the combo lines up
  // with the combo's right edge instead (a narrow combo at the end of its field thereby opens
  // under the whole field), and never starts left of the window.
  if (r.right > client_w) r = r.Offset(std::max(c.right, width) - r.right, 0);
  // Example of the shift above: in a window 400 wide, a combo spanning 300 to 380 with a width of
  // 200 gets 300 to 500, which is moved by 380 minus 500 to 180 to 380.
  if (r.left < 0) r = r.Offset(-r.left, 0);
  // Kept for Escape, which restores this selection.
  previous_sel_ = owner_->GetCurSel();
  return CreateOverlay(ow->GetHWND(), r) != 0;
}

LRESULT ComboDrop::HandleMessage(uint32_t msg, WPARAM wparam, LPARAM lparam) {
  LRESULT result = 0;
  switch (msg) {
    case WM_CREATE: {
      // The list takes the owner's VerticalLayout defaults, then a fixed white look with a border
      // and a scroll bar, then the combo's dropbox attributes, each overriding the one before.
      manager_->Init(this);
      list_ = new ComboDropList();
      PaintManager* om = owner_->GetManager();
      std::string defaults = om ? om->GetDefaultAttributeList("VerticalLayout") : std::string();
      if (!defaults.empty()) list_->ApplyAttributeList(defaults);
      list_->SetInset({1, 1, 1, 1});
      list_->SetBkColor(0xFFFFFFFF);
      list_->SetBorderColor(0xFFC6C7D2);
      list_->SetBorderSize(1);
      list_->EnableVScrollBar(true);
      list_->ApplyAttributeList(owner_->GetDropBoxAttributes());
      // The combo's own item objects go into the list, so the drop-down draws and hit-tests them
      // in its own layout.
      for (int i = 0; i < owner_->GetCount(); ++i) list_->AddItemClone(owner_->GetItemAt(i));
      manager_->AttachDialog(list_);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      Control* c = manager_->FindControl(PointFromLParam(lparam));
      // A press on the scroll bar is remembered, so that its release only scrolls and does not
      // close the drop-down.
      if (c && c->GetClass() == "ScrollBar") scrollbar_pressed_ = true;
      if (c && c->GetName() == "accountDel") {
        // The delete button of an item reports to the combo's own window. The press goes no
        // further, so the button cannot report the same click a second time on release.
        if (owner_ && owner_->GetManager()) owner_->GetManager()->SendNotify(c, "click");
        return 0;
      }
      manager_->MessageHandler(msg, wparam, lparam, result);
      return 0;
    }
    case WM_LBUTTONUP: {
      if (scrollbar_pressed_) {
        scrollbar_pressed_ = false;
        manager_->MessageHandler(msg, wparam, lparam, result);
        return 0;
      }
      // Whether to close is decided, and the handle kept, before the release is handled, because
      // an item's click may destroy this window; IsWindow then tells whether it still exists.
      Control* c = manager_->FindControl(PointFromLParam(lparam));
      bool close = c && c->GetClass() != "ScrollBar";
      WindowHandle self = GetHWND();
      manager_->MessageHandler(msg, wparam, lparam, result);
      if (close && IsWindow(self)) ui::PostMessage(self, WM_KILLFOCUS, 0, 0);
      return 0;
    }
    case WM_KILLFOCUS: {
      WindowHandle gaining = static_cast<WindowHandle>(wparam);
      // Focus moving to this window, or to a window whose parent chain reaches it, keeps the
      // drop-down open; any other loss of focus closes it.
      if (gaining == GetHWND()) return 0;
      for (Window* w = GetDispatcher()->FromHandle(gaining); w;
           w = GetDispatcher()->FromHandle(w->GetParent())) {
        if (w == this) return 0;
      }
      PostMessage(WM_CLOSE, 0, 0);
      return 0;
    }
    case WM_KEYDOWN:
      if (!owner_) return 0;
      switch (wparam) {
        case VK_RETURN:
          PostMessage(WM_CLOSE, 0, 0);
          return 0;
        case VK_ESCAPE:
          // Escape restores the selection from when the drop-down opened and notifies again.
          owner_->SelectItem(previous_sel_, true);
          PostMessage(WM_CLOSE, 0, 0);
          return 0;
        case VK_UP:
          // Up from -1 or 0 selects 0, and Down from the last item stays there.
          owner_->SelectItem(std::max(0, owner_->GetCurSel() - 1), true);
          return 0;
        case VK_DOWN:
          owner_->SelectItem(std::min(owner_->GetCount() - 1, owner_->GetCurSel() + 1), true);
          return 0;
        default: {
          // Other keys go to the combo.
          Event e;
          e.type = Event::kKeyDown;
          e.key = static_cast<uint32_t>(wparam);
          owner_->DoEvent(e);
          return 0;
        }
      }
    case WM_MOUSEWHEEL: {
      if (!owner_) return 0;
      // The wheel distance is the signed high word of wparam: a positive value moves one item up,
      // a negative one moves one item down, and nothing happens past either end.
      int delta = static_cast<int16_t>((wparam >> 16) & 0xFFFF);
      int sel = owner_->GetCurSel() + (delta > 0 ? -1 : 1);
      if (sel >= 0 && sel < owner_->GetCount()) owner_->SelectItem(sel, true);
      return 0;
    }
    case WM_MOUSEMOVE:
    case WM_MOUSELEAVE:
      manager_->MessageHandler(msg, wparam, lparam, result);
      return 0;
    case WM_DESTROY:
      // Redraws the combo, so that its pushed image, chosen while the drop-down is open, goes
      // away.
      if (owner_ && owner_->GetManager() && owner_->GetManager()->GetWindow()) {
        owner_->Invalidate();
      }
      return 0;
    default:
      return DefWindowProc(msg, wparam, lparam);
  }
}

// The combo gives up its drop_ pointer, so IsDropOpen turns false, and the object is deleted by
// DeleteSoon.
void ComboDrop::OnFinalMessage(WindowHandle) {
  list_ = nullptr;
  if (Combo* owner = owner_) {
    owner_ = nullptr;
    // A handler of this window may still be on the stack: the object goes once it has returned.
    GetDispatcher()->DeleteSoon(owner->drop_.release());
  }
}

// Follows the same rule as Combo::RemoveItemByContext: the search stops at the first item without
// a "context" sub-control.
void ComboDrop::RemoveDropItemByContext(std::string_view text) {
  if (!list_) return;
  for (int i = 0; i < list_->GetCount(); ++i) {
    Control* item = list_->GetItemAt(i);
    Control* ctx = ContextOf(item);
    if (!ctx) return;
    if (ctx->GetText() == text) {
      list_->RemoveShared(item);
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Combo

Combo::Combo() = default;

Combo::~Combo() {
  // The drop-down shows our items: it goes before they do. This may run inside one of its own
  // handlers (an item's click removes the combo), so its object is deleted later.
  if (ComboDrop* drop = drop_.release()) {
    // owner_ and list_ are cleared so that drop-down handlers still to run touch neither this
    // combo nor its items.
    drop->owner_ = nullptr;
    drop->list_ = nullptr;
    Dispatcher* d = drop->GetDispatcher();
    if (d && drop->GetHWND()) d->DestroyWindow(drop->GetHWND());
    if (d) d->DeleteSoon(drop);
    else delete drop;
  }
}

Control* Combo::GetInterface(std::string_view name) {
  if (name == "Combo") return this;
  return Container::GetInterface(name);
}

// Unlike List::Reindex, every item is claimed: its owner becomes this combo and its index its
// position.
void Combo::Reindex() {
  for (int i = 0; i < GetCount(); ++i) {
    if (auto* item = static_cast<ListContainerElement*>(GetItemAt(i)->GetInterface("ListItem"))) {
      item->SetOwner(this);
      item->SetIndex(i);
    }
  }
}

bool Combo::Add(Control* control) { return AddAt(control, GetCount()); }

bool Combo::AddAt(Control* control, int index) {
  if (!Container::AddAt(control, index)) return false;
  // Shifts the selection as List::AddAt does.
  if (cursel_ >= index) ++cursel_;
  Reindex();
  return true;
}

bool Combo::Remove(Control* control) {
  int index = GetItemIndex(control);
  if (index < 0) return false;
  // The open drop-down stops showing the item before the combo lets it go.
  if (drop_ && drop_->GetList()) drop_->GetList()->RemoveShared(control);
  if (index == cursel_) cursel_ = -1;
  else if (index < cursel_) --cursel_;
  Container::Remove(control);
  Reindex();
  return true;
}

void Combo::RemoveAll() {
  // The drop-down shows the items, so it is closed before they are removed.
  CloseDrop();
  cursel_ = -1;
  Container::RemoveAll();
}

bool Combo::SelectItem(int index, bool notify, bool force) {
  if (index < -1 || index >= GetCount()) return false;
  // With force, selecting the same index again still redraws and notifies, with old equal to
  // index.
  if (index == cursel_ && !force) return true;
  int old = cursel_;
  if (old != index) {
    if (auto* c = GetItemAt(old)) {
      if (auto* item = static_cast<ListContainerElement*>(c->GetInterface("ListItem"))) {
        item->SetSelected(false);
      }
    }
    if (auto* c = GetItemAt(index)) {
      if (auto* item = static_cast<ListContainerElement*>(c->GetInterface("ListItem"))) {
        item->SetSelected(true);
      }
    }
  }
  cursel_ = index;
  Invalidate();
  if (notify && manager_) {
    manager_->SendNotify(this, "itemselect", static_cast<WPARAM>(index), old);
  }
  return true;
}

bool Combo::Activate() {
  // Only one drop-down at a time, and only for a visible, enabled combo in a window.
  if (!IsVisible() || !IsEnabled() || IsDropOpen() || !manager_ || !manager_->GetWindow()) {
    return false;
  }
  drop_ = std::make_unique<ComboDrop>(this);
  // When the overlay cannot be made, the object goes as well, so IsDropOpen stays false and no
  // "dropdown" is sent.
  if (!drop_->Open()) {
    drop_.reset();
    return false;
  }
  manager_->SendNotify(this, "dropdown");
  return true;
}

// The object alone is not enough: the drop-down counts as open only while it has a window.
bool Combo::IsDropOpen() const { return drop_ && drop_->GetHWND(); }

void Combo::CloseDrop() {
  if (IsDropOpen()) drop_->GetDispatcher()->DestroyWindow(drop_->GetHWND());
  drop_.reset();
}

// Indexes the drop-down's list, which can differ from the combo's items once items are removed
// from it.
Control* Combo::GetDropItemAt(int index) const {
  if (!IsDropOpen() || !drop_->GetList()) return nullptr;
  return drop_->GetList()->GetItemAt(index);
}

Control* Combo::RemoveItemByContext(std::string_view text) {
  Control* found = nullptr;
  for (int i = 0; i < GetCount(); ++i) {
    Control* item = GetItemAt(i);
    Control* ctx = ContextOf(item);
    if (!ctx) return nullptr;  // an item without "context": no change at all
    if (ctx->GetText() == text) {
      found = item;
      if (i == cursel_) cursel_ = -1;
      else if (i < cursel_) --cursel_;
      // The item is detached, not deleted, and handed to the caller; the selection shifts as in
      // Remove.
      Detach(item);
      Reindex();
      break;
    }
  }
  if (drop_ && drop_->GetList()) {
    drop_->RemoveDropItemByContext(text);
    // The item is no longer ours: the drop-down must not keep showing it, whatever its list held.
    if (found) drop_->GetList()->RemoveShared(found);
  }
  // The returned item no longer points back at the combo: its owner is nullptr and its index -1.
  if (found) {
    if (auto* item = static_cast<ListContainerElement*>(found->GetInterface("ListItem"))) {
      item->SetOwner(nullptr);
      item->SetIndex(-1);
    }
  }
  return found;
}

// Values the parsers reject leave the setting unchanged; any other name goes to Container.
void Combo::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "dropbox") dropbox_ = std::string(value);
  else if (name == "dropboxsize") {
    if (auto s = ParseSize(value)) dropbox_size_ = *s;
  } else if (name == "normalimage") normalimage_ = std::string(value);
  else if (name == "hotimage") hotimage_ = std::string(value);
  else if (name == "pushedimage") pushedimage_ = std::string(value);
  else if (name == "disabledimage") disabledimage_ = std::string(value);
  else if (name == "showtext") {
    if (auto b = ParseBool(value)) showtext_ = *b;
  } else Container::SetAttribute(name, value);
}

bool Combo::DoEvent(Event& event) {
  if (TrackHot(event, hot_)) return false;
  switch (event.type) {
    case Event::kButtonDown:
    case Event::kDoubleClick:
      if (!IsEnabled()) return false;
      Activate();
      return true;
    case Event::kButtonUp:
    case Event::kMouseMove:
      return true;
    case Event::kKeyDown:
      switch (event.key) {
        case VK_UP:
          // Up does nothing at the first item or with no selection; Down does nothing at the last
          // item, and with no selection it selects item 0.
          if (cursel_ > 0) SelectItem(cursel_ - 1);
          return true;
        case VK_DOWN:
          if (cursel_ + 1 < GetCount()) SelectItem(cursel_ + 1);
          return true;
        case VK_SPACE:
          Activate();
          return true;
        default:
          return false;
      }
    case Event::kScrollWheel: {
      // One notch with wheel 1 from item 3 selects item 2; a result outside the items is ignored.
      int sel = cursel_ - event.wheel;
      if (sel >= 0 && sel < GetCount()) SelectItem(sel);
      return true;
    }
    default:
      return Control::DoEvent(event);
  }
}

void Combo::Layout(const Rect& rect) {
  // The items are shown by the drop-down, which lays them out itself.
  pos_ = rect;
}

Control* Combo::FindControlAt(Point pt) {
  // Hit-testing finds only the combo itself, never its items, which the drop-down shows; with
  // mouse_ off it finds nothing.
  return visible_ && mouse_ && pos_.Contains(pt) ? this : nullptr;
}

void Combo::PaintStatusImage(Painter& painter) {
  // Disabled wins over pushed (drop-down open), which wins over hot; a state without its image
  // falls through to the next, ending at normalimage_.
  const std::string* image = &normalimage_;
  if (!IsEnabled() && !disabledimage_.empty()) image = &disabledimage_;
  else if (IsDropOpen() && !pushedimage_.empty()) image = &pushedimage_;
  else if (hot_ && !hotimage_.empty()) image = &hotimage_;
  if (!image->empty()) DrawImage(painter, *image);
}

void Combo::PaintText(Painter& painter) {
  if (!showtext_) return;
  std::string shown = text_;
  // Without text of its own, the combo shows the selected item's context text, or the item's own
  // text when it has no context sub-control.
  if (shown.empty()) {
    if (Control* item = GetItemAt(cursel_)) {
      Control* ctx = ContextOf(item);
      shown = ctx ? ctx->GetText() : item->GetText();
    }
  }
  if (shown.empty()) return;
  // The text area is the combo's rectangle shrunk by textpadding_ on each side.
  Rect r{pos_.left + textpadding_.left, pos_.top + textpadding_.top,
         pos_.right - textpadding_.right, pos_.bottom - textpadding_.bottom};
  const FontInfo& font = manager_ ? manager_->GetFont(font_) : FontInfo{};
  painter.DrawText(shown, r, IsEnabled() ? textcolor_ : disabledtextcolor_, font, align_);
}

}  // namespace ui
