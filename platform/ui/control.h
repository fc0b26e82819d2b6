// The retained control tree: the base control, containers and layouts, and the simple controls
// (label, text, button, option, progress, scroll bar). Edits are in edit.h, combos and lists in
// combo.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/types.h"

namespace ui {

class PaintManager;
class Painter;

// What happens to a control, delivered to Control::DoEvent. Input events bubble: when a control
// does not take a mouse event, its parent gets it.
struct Event {
  enum Type {
    kMouseEnter,
    kMouseLeave,
    kMouseMove,
    kButtonDown,
    kButtonUp,
    kDoubleClick,
    kScrollWheel,
    kKeyDown,
    kChar,
    kSetFocus,
    kKillFocus,
  };
  Type type = kMouseMove;
  Point pt;            // window client coordinates (mouse events)
  uint32_t key = 0;    // virtual key (kKeyDown) or code point (kChar)
  int wheel = 0;       // +1 up, -1 down
};

// One image reference as the skins write it: a bare file name, or "file='x.png'" with optional
// source='l,t,r,b' (part of the image), dest='l,t,r,b' (part of the control) and corner='l,t,r,b'
// (nine-grid borders that do not stretch).
struct ImageRef {
  std::string file;
  Rect source;
  bool has_source = false;
  Rect dest;
  bool has_dest = false;
  Rect corner;
  static ImageRef Parse(std::string_view text);
};

class Control {
 public:
  Control();
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // The class name that the caption hit test and the builder compare ("Control", "Button", ...).
  virtual std::string_view GetClass() const { return "Control"; }
  // Answers an interface name with this control, or nullptr.
  virtual Control* GetInterface(std::string_view name);

  const std::string& GetName() const { return name_; }
  void SetName(std::string_view name) { name_ = name; }
  Control* GetParent() const { return parent_; }
  PaintManager* GetManager() const { return manager_; }
  // Attaches this control (and its children) to a manager and a parent.
  virtual void SetManager(PaintManager* manager, Control* parent);

  virtual const std::string& GetText() const { return text_; }
  virtual void SetText(std::string_view text);
  const std::string& GetToolTip() const { return tooltip_; }
  const std::string& GetUserData() const { return userdata_; }
  void SetUserData(std::string_view data) { userdata_ = data; }
  uintptr_t GetTag() const { return tag_; }
  void SetTag(uintptr_t tag) { tag_ = tag; }

  const std::string& GetBkImage() const { return bkimage_; }
  void SetBkImage(std::string_view image);
  Color GetBkColor() const { return bkcolor_; }
  void SetBkColor(Color c);
  Color GetBorderColor() const { return bordercolor_; }
  void SetBorderColor(Color c);
  int GetBorderSize() const { return bordersize_; }
  void SetBorderSize(int s);
  Color GetTextColor() const { return textcolor_; }
  void SetTextColor(Color c);
  int GetFont() const { return font_; }
  void SetFont(int font);

  // Visibility counts the ancestors: a control inside a hidden container is not visible.
  bool IsVisible() const;
  bool IsOwnVisible() const { return visible_; }
  virtual void SetVisible(bool visible);
  bool IsEnabled() const;
  bool IsOwnEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);
  bool IsMouseEnabled() const { return mouse_; }
  void SetMouseEnabled(bool on) { mouse_ = on; }
  bool IsFocused() const;
  virtual bool IsFocusable() const { return false; }
  // Whether Tab stops at the control when it takes the focus (the skin's "tabstop", default
  // true); one left out is still focused by a click.
  bool IsTabStop() const { return tabstop_; }
  void SetFocus();

  // Geometry. GetPos is in window client coordinates, as the last layout placed the control.
  const Rect& GetPos() const { return pos_; }
  // Places the control at `rect` (client coordinates). A floating control keeps that place when
  // its parent is laid out again; a control in a layout keeps it until the next layout.
  virtual void SetPos(const Rect& rect);
  int GetFixedWidth() const { return fixed_.cx; }
  int GetFixedHeight() const { return fixed_.cy; }
  void SetFixedWidth(int cx);
  void SetFixedHeight(int cy);
  Size GetMinSize() const { return min_; }
  Size GetMaxSize() const { return max_; }
  // Outer margin inside the parent's layout ("padding" in the skins).
  const Rect& GetPadding() const { return padding_; }
  void SetPadding(const Rect& r);
  bool IsFloat() const { return float_; }
  void SetFloat(bool on);
  // Offset from the parent's top-left corner of a floating control.
  Point GetFloatOffset() const { return float_xy_; }

  // Skin attributes. Unknown names are ignored; values that do not parse are ignored and logged.
  virtual void SetAttribute(std::string_view name, std::string_view value);
  // A list of name="value" pairs, as <Default> and "dropbox" write them.
  void ApplyAttributeList(std::string_view list);

  // Finds a control by name in this subtree (this control included).
  virtual Control* FindControl(std::string_view name);
  // Finds the deepest visible, mouse-enabled control under a client point in this subtree.
  virtual Control* FindControlAt(Point pt);

  // Input. Returns true when the control took the event (it then does not bubble).
  virtual bool DoEvent(Event& event);

  // Lays the control (and its children) out in `rect`.
  virtual void Layout(const Rect& rect);
  // Asks for a new layout and a repaint.
  void NeedUpdate();
  void Invalidate();

  virtual void Paint(Painter& painter, const Rect& clip);

 protected:
  virtual void PaintBkColor(Painter& painter);
  virtual void PaintBkImage(Painter& painter);
  virtual void PaintStatusImage(Painter& painter);
  virtual void PaintText(Painter& painter);
  virtual void PaintBorder(Painter& painter);
  // Follows the pointer's enter and leave in `hot` (repainting); true when the event was one.
  bool TrackHot(const Event& event, bool& hot);
  // Draws an image reference over the control (its dest part when given).
  void DrawImage(Painter& painter, std::string_view image);

  std::string name_;
  Control* parent_ = nullptr;
  PaintManager* manager_ = nullptr;
  std::string text_;
  std::string tooltip_;
  std::string userdata_;
  uintptr_t tag_ = 0;
  std::string bkimage_;
  Color bkcolor_ = 0;
  Color bordercolor_ = 0;
  int bordersize_ = 0;
  Color textcolor_ = 0xFF000000;
  Color disabledtextcolor_ = 0xFF808080;
  int font_ = -1;
  int align_ = 0;  // 0 left, 1 centre, 2 right
  Rect textpadding_;
  bool visible_ = true;
  bool enabled_ = true;
  bool mouse_ = true;
  bool tabstop_ = true;
  Rect pos_;
  Size fixed_;
  Size min_;
  Size max_{9999, 9999};
  Rect padding_;
  bool float_ = false;
  Point float_xy_;
};

// A control that holds children and owns them. The plain container gives each child the whole
// inner rectangle (or its fixed size at the top-left corner).
class Container : public Control {
 public:
  ~Container() override;
  std::string_view GetClass() const override { return "Container"; }
  Control* GetInterface(std::string_view name) override;
  void SetManager(PaintManager* manager, Control* parent) override;

  int GetCount() const { return static_cast<int>(items_.size()); }
  Control* GetItemAt(int index) const;
  int GetItemIndex(Control* control) const;
  // Adds a child (owned unless the container does not destroy its children).
  virtual bool Add(Control* control);
  virtual bool AddAt(Control* control, int index);
  // Removes a child; it is destroyed when the container owns its children.
  virtual bool Remove(Control* control);
  // Takes a child out without destroying it; the caller owns it afterwards.
  bool Detach(Control* control);
  virtual void RemoveAll();
  bool IsAutoDestroy() const { return autodestroy_; }
  void SetAutoDestroy(bool on) { autodestroy_ = on; }

  const Rect& GetInset() const { return inset_; }
  void SetInset(const Rect& r);
  int GetChildPadding() const { return childpadding_; }
  void SetChildPadding(int p);
  bool IsMouseChildEnabled() const { return mousechild_; }
  void SetMouseChildEnabled(bool on) { mousechild_ = on; }

  // Vertical scrolling of the children (containers with "vscrollbar").
  bool HasVScrollBar() const { return vscroll_ != nullptr; }
  void EnableVScrollBar(bool on);
  class ScrollBar* GetVScrollBar() const { return vscroll_.get(); }
  int GetScrollPos() const { return scroll_pos_; }
  int GetScrollRange() const { return scroll_range_; }
  void SetScrollPos(int pos);

  void SetAttribute(std::string_view name, std::string_view value) override;
  Control* FindControl(std::string_view name) override;
  Control* FindControlAt(Point pt) override;
  // Finds a control by name among the descendants (not this control itself).
  Control* FindSubControl(std::string_view name);
  bool DoEvent(Event& event) override;
  void Layout(const Rect& rect) override;
  void Paint(Painter& painter, const Rect& clip) override;

 protected:
  Rect InnerRect() const;
  // Places the floating children; every layout calls it last.
  void LayoutFloats();
  // Updates the scroll range from the height the children need and places the scroll bar.
  void UpdateScroll(int needed_height);

  std::vector<Control*> items_;
  bool autodestroy_ = true;
  Rect inset_;
  int childpadding_ = 0;
  bool mousechild_ = true;
  std::unique_ptr<class ScrollBar> vscroll_;
  int scroll_pos_ = 0;
  int scroll_range_ = 0;
};

// Children stacked top to bottom: fixed heights first, the rest shared by the children without a
// fixed height.
class VerticalLayout : public Container {
 public:
  std::string_view GetClass() const override { return "VerticalLayout"; }
  Control* GetInterface(std::string_view name) override;
  void Layout(const Rect& rect) override;
};

// Children side by side, left to right, the same rule on widths.
class HorizontalLayout : public Container {
 public:
  std::string_view GetClass() const override { return "HorizontalLayout"; }
  Control* GetInterface(std::string_view name) override;
  void Layout(const Rect& rect) override;
};

// One line of text. With "autocalcwidth" it is drawn at least as wide as its text (and its text
// padding), growing to the right from the place it was given: a number whose box was measured for
// fewer digits shows whole.
class Label : public Control {
 public:
  std::string_view GetClass() const override { return "Label"; }
  Control* GetInterface(std::string_view name) override;
  void SetAttribute(std::string_view name, std::string_view value) override;
  void Paint(Painter& painter, const Rect& clip) override;

 private:
  bool autocalcwidth_ = false;
};

// Text that the caption hit test leaves to the client area.
class Text : public Label {
 public:
  std::string_view GetClass() const override { return "Text"; }
  Control* GetInterface(std::string_view name) override;
};

// A clickable control with an image per state; a click sends "click".
class Button : public Label {
 public:
  std::string_view GetClass() const override { return "Button"; }
  Control* GetInterface(std::string_view name) override;
  bool IsFocusable() const override { return true; }

  const std::string& GetNormalImage() const { return normalimage_; }
  void SetNormalImage(std::string_view image);
  const std::string& GetHotImage() const { return hotimage_; }
  void SetHotImage(std::string_view image);
  const std::string& GetPushedImage() const { return pushedimage_; }
  void SetPushedImage(std::string_view image);
  const std::string& GetDisabledImage() const { return disabledimage_; }
  void SetDisabledImage(std::string_view image);

  bool IsHot() const { return hot_; }
  bool IsPushed() const { return pushed_; }
  // Clicks the button as the pointer would: sends "click" when it is enabled and visible.
  virtual bool Activate();

  void SetAttribute(std::string_view name, std::string_view value) override;
  bool DoEvent(Event& event) override;
  void SetEnabled(bool enabled) override;
  // The image the button shows now: disabled, pushed, hot or normal, the first that is set.
  virtual const std::string& CurrentImage() const;

 protected:
  void PaintStatusImage(Painter& painter) override;

  std::string normalimage_, hotimage_, pushedimage_, disabledimage_;
  Color hottextcolor_ = 0;
  bool hot_ = false;
  bool pushed_ = false;
  bool captured_ = false;
};

// A check box, or a radio button when it belongs to a group: a click selects it (a check toggles),
// and selecting one of a group clears the others. A change sends "selectchanged".
class Option : public Button {
 public:
  std::string_view GetClass() const override { return "Option"; }
  Control* GetInterface(std::string_view name) override;
  bool IsSelected() const { return selected_; }
  void Selected(bool selected, bool notify = true);
  const std::string& GetGroup() const { return group_; }
  bool Activate() override;
  void SetAttribute(std::string_view name, std::string_view value) override;
  const std::string& CurrentImage() const override;

 private:
  std::string group_;
  std::string selectedimage_, selectedhotimage_;
  bool selected_ = false;
};

// A horizontal progress bar: the fore image covers value/(max-min) of the width.
class Progress : public Label {
 public:
  std::string_view GetClass() const override { return "Progress"; }
  Control* GetInterface(std::string_view name) override;
  int GetValue() const { return value_; }
  void SetValue(int value);
  int GetMinValue() const { return min_value_; }
  int GetMaxValue() const { return max_value_; }
  void SetMinValue(int v);
  void SetMaxValue(int v);
  const std::string& GetForeImage() const { return foreimage_; }
  // The part of the bar that the fore image covers now (client coordinates).
  Rect ForeRect() const;
  void SetAttribute(std::string_view name, std::string_view value) override;

 protected:
  void PaintStatusImage(Painter& painter) override;

 private:
  int min_value_ = 0;
  int max_value_ = 100;
  int value_ = 0;
  std::string foreimage_;
  Color forecolor_ = 0;
};

// The vertical scroll bar of a container: dragging its thumb or pressing its track scrolls the
// owner.
class ScrollBar : public Control {
 public:
  explicit ScrollBar(Container* owner) : owner_(owner) {}
  std::string_view GetClass() const override { return "ScrollBar"; }
  Container* GetOwner() const { return owner_; }
  Rect ThumbRect() const;
  bool DoEvent(Event& event) override;

 protected:
  void PaintStatusImage(Painter& painter) override;

 private:
  Container* owner_;
  bool dragging_ = false;
  int drag_start_y_ = 0;
  int drag_start_pos_ = 0;
};

// Compares two class or interface names without regard to ASCII case.
bool NameEqualsNoCase(std::string_view a, std::string_view b);

// Logs a skin attribute of a control whose value cannot be read; the attribute is ignored.
void WarnBadValue(std::string_view control, std::string_view name, std::string_view value);

}  // namespace ui
