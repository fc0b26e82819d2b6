// Lists and the combo box with its drop-down.
//
// A combo's items are list elements (usually built from a small skin, with sub-controls). When the
// combo opens, a drop-down overlay shows the combo's own items in a list that does not own them:
// the shown items are the combo's items themselves, so their sub-controls, texts and names are
// shared, and an item removed by its text goes from both at once. A click on an item selects it in
// the combo, which sends "itemselect" while the drop-down is still open.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/control.h"
#include "platform/ui/window.h"

namespace ui {

class PaintManager;
class Combo;
class ComboDrop;

// An item of a list or combo: a container that can be selected and clicked. A click sends
// "itemclick" and selects it in its owner; a double click (or Return) sends "itemactivate".
class ListContainerElement : public HorizontalLayout {
 public:
  std::string_view GetClass() const override { return "ListContainerElement"; }
  Control* GetInterface(std::string_view name) override;
  Control* GetOwner() const { return owner_; }
  void SetOwner(Control* owner) { owner_ = owner; }
  int GetIndex() const { return index_; }
  void SetIndex(int index) { index_ = index; }
  bool IsSelected() const { return selected_; }
  void SetSelected(bool on);
  bool DoEvent(Event& event) override;
  void Paint(Painter& painter, const Rect& clip) override;
  void SetAttribute(std::string_view name, std::string_view value) override;

 private:
  Control* owner_ = nullptr;
  int index_ = -1;
  bool selected_ = false;
  bool hot_ = false;
  Color selectedbkcolor_ = 0xFFD6E9FF;
  Color hotbkcolor_ = 0xFFEEF5FF;
};

// A text-only item.
class ListLabelElement : public ListContainerElement {
 public:
  std::string_view GetClass() const override { return "ListLabelElement"; }
};

// A vertical list of items with a scroll bar; selecting sends "itemselect" with the list as
// sender.
class List : public VerticalLayout {
 public:
  List();
  std::string_view GetClass() const override { return "List"; }
  Control* GetInterface(std::string_view name) override;
  bool Add(Control* control) override;
  bool AddAt(Control* control, int index) override;
  bool Remove(Control* control) override;
  void RemoveAll() override;
  int GetCurSel() const { return cursel_; }
  bool SelectItem(int index, bool notify = true);
  // Adds an item that stays owned and parented where it is: the list shows it and routes its
  // clicks, but never destroys or re-parents it.
  bool AddItemClone(Control* item);
  // Takes an item out without destroying it.
  bool RemoveShared(Control* item);
  void Layout(const Rect& rect) override;

 private:
  void Reindex();
  int cursel_ = -1;
};

// The drop-down's list. It shows the combo's items without owning them.
class ComboDropList : public List {
 public:
  ComboDropList();
  std::string_view GetClass() const override { return "ComboDropList"; }
  // Attaching the list never re-parents the items it shows.
  void SetManager(PaintManager* manager, Control* parent) override;
};

// The drop-down of a combo: an overlay window below the combo holding a ComboDropList.
class ComboDrop : public Window {
 public:
  explicit ComboDrop(Combo* owner);
  ~ComboDrop() override;
  std::string_view GetWindowClassName() const override { return "ComboWnd"; }
  bool Open();
  ComboDropList* GetList() const { return list_; }
  // Takes the first item whose "context" sub-control shows `text` out of the drop-down list (it is
  // not destroyed). An item without "context" ends the search without a change.
  void RemoveDropItemByContext(std::string_view text);
  bool IsScrollBarPressed() const { return scrollbar_pressed_; }
  LRESULT HandleMessage(uint32_t msg, WPARAM wparam, LPARAM lparam) override;
  PaintManager* GetPaintManager() override { return manager_.get(); }
  void OnFinalMessage(WindowHandle handle) override;

 private:
  friend class Combo;
  Combo* owner_;
  std::unique_ptr<PaintManager> manager_;
  ComboDropList* list_ = nullptr;
  int previous_sel_ = -1;
  bool scrollbar_pressed_ = false;
};

class Combo : public Container {
 public:
  Combo();
  ~Combo() override;
  std::string_view GetClass() const override { return "Combo"; }
  Control* GetInterface(std::string_view name) override;
  bool IsFocusable() const override { return true; }

  // Items are owned by the combo; they are not laid out in it (the drop-down shows them).
  bool Add(Control* control) override;
  bool AddAt(Control* control, int index) override;
  bool Remove(Control* control) override;
  void RemoveAll() override;
  int GetCurSel() const { return cursel_; }
  // Selects an item and sends "itemselect" (with the combo as sender) when the selection changed
  // or `force` is set.
  bool SelectItem(int index, bool notify = true, bool force = false);

  // Opens the drop-down. False when it is open already, disabled or has no window.
  bool Activate();
  bool IsDropOpen() const;
  void CloseDrop();
  ComboDrop* GetDrop() const { return drop_.get(); }
  // The item at `index` of the open drop-down's list, or nullptr.
  Control* GetDropItemAt(int index) const;
  // Takes the first item whose "context" sub-control shows `text` out of the combo (it is not
  // destroyed; the caller owns it), then out of the open drop-down. An item without "context"
  // ends the search before any change.
  Control* RemoveItemByContext(std::string_view text);
  const std::string& GetDropBoxAttributes() const { return dropbox_; }
  Size GetDropBoxSize() const { return dropbox_size_; }

  void SetAttribute(std::string_view name, std::string_view value) override;
  bool DoEvent(Event& event) override;
  void Layout(const Rect& rect) override;
  Control* FindControlAt(Point pt) override;

 protected:
  void PaintStatusImage(Painter& painter) override;
  void PaintText(Painter& painter) override;

 private:
  friend class ComboDrop;
  void Reindex();
  int cursel_ = -1;
  std::string dropbox_;
  Size dropbox_size_{0, 150};
  std::string normalimage_, hotimage_, pushedimage_, disabledimage_;
  bool hot_ = false;
  // "showtext": false for a combo that is only a button opening its list (its own text and the
  // selected item's are then never drawn into it).
  bool showtext_ = true;
  std::unique_ptr<ComboDrop> drop_;
};

}  // namespace ui
