/*
 * Adds the program's two custom controls and the shared creation, hit-testing and message routing
 * of its windows. The toolkit's builder calls CreateControl, which asks CreateCustomControl for
 * the two extended classes. Creation builds the skin through it and then runs the subclass's
 * OnInit, and HandleCustomMessage forwards keys and timers to virtuals that subclasses override.
 */
#include "src/windows/windowbase.h"

#include <new>

#include "platform/ui/builder.h"
#include "rtc/base/logging.h"

using ui::Control;
using ui::Event;
using ui::LPARAM;
using ui::WPARAM;

Control* VerticalLayoutEx::GetInterface(std::string_view name) {
  // Answers only its own name and defers every other name to the base layout, so lookups of the
  // layout's interfaces keep working.
  if (name == "VerticalLayoutEx") return this;
  return ui::VerticalLayout::GetInterface(name);
}

bool VerticalLayoutEx::DoEvent(Event& event) {
  // The base does nothing of its own on enter and leave, so it runs first: a handler of the
  // notification may then remove this control without the base touching it afterwards.
  bool taken = ui::VerticalLayout::DoEvent(event);
  // manager_ is null until the control is attached to a paint manager, and events before that send
  // no notification.
  if (manager_ && event.type == Event::kMouseEnter) manager_->SendNotify(this, "mouseenter");
  else if (manager_ && event.type == Event::kMouseLeave) manager_->SendNotify(this, "mouseleave");
  return taken;
}

Control* RichEditEx::GetInterface(std::string_view name) {
  if (name == "RichEditEx") return this;
  // Still a rich edit: code that asks for the rich edit's interface finds it.
  return ui::RichEdit::GetInterface(name);
}

bool RichEditEx::DoEvent(Event& event) {
  // Same order as VerticalLayoutEx: the base handles the event first, then the notification goes
  // out.
  bool taken = ui::RichEdit::DoEvent(event);
  if (manager_ && event.type == Event::kMouseEnter) manager_->SendNotify(this, "mouseenter");
  else if (manager_ && event.type == Event::kMouseLeave) manager_->SendNotify(this, "mouseleave");
  return taken;
}

Control* CreateCustomControl(std::string_view class_name) {
  // The nothrow form returns nullptr on allocation failure, as an unmatched name does, instead of
  // throwing.
  if (ui::NameEqualsNoCase(class_name, "VerticalLayoutEx")) return new (std::nothrow) VerticalLayoutEx;
  if (ui::NameEqualsNoCase(class_name, "RichEditEx")) return new (std::nothrow) RichEditEx;
  return nullptr;
}

ui::LRESULT WindowBase::OnCreateWindow(uint32_t, WPARAM, LPARAM, bool& handled) {
  handled = true;
  // Clearing WS_CAPTION removes the system title bar; dragging comes from HitTestCaption instead.
  SetStyle((GetStyle() & ~ui::WS_CAPTION) | ui::WS_CLIPSIBLINGS | ui::WS_CLIPCHILDREN);
  paint_manager_.Init(this);
  ui::DialogBuilder builder;
  Control* root = builder.Create(GetSkinFile(), this, &paint_manager_, nullptr);
  if (root) {
    build_error_.clear();
    paint_manager_.AttachDialog(root);
    paint_manager_.AddNotifier(this);
    ui::Size init = paint_manager_.GetInitSize();
    // A skin without a positive initial size keeps the size given at Create.
    if (init.cx > 0 && init.cy > 0) ResizeClient(init.cx, init.cy);
  } else {
    build_error_ = builder.GetError();
    LOG(LS_ERROR) << GetWindowClassName() << ": " << build_error_;
  }
  // Not a pre-message filter of its paint manager: Return and Escape reach OnKeyDown instead.
  CenterWindow();
  // OnInit runs even when the build failed, so each FindControl in it may return nullptr.
  OnInit();
  return 0;
}

ui::LRESULT WindowBase::HitTestCaption(uint32_t, WPARAM, LPARAM lparam, bool& handled) {
  handled = true;
  ui::Point pt = ScreenToClient(ui::PointFromLParam(lparam));
  ui::Rect client = GetClientRect();
  const ui::Rect& caption = paint_manager_.GetCaptionRect();
  // The caption rect's left and right are insets from the client edges, while its top and bottom
  // are client coordinates; e.g. {0,0,0,32} makes the top 32 pixels of the full width draggable.
  if (pt.x < client.left + caption.left || pt.x >= client.right - caption.right ||
      pt.y < caption.top || pt.y >= caption.bottom) {
    return ui::HTCLIENT;
  }
  Control* c = paint_manager_.FindControl(pt);
  if (!c) return ui::HTCLIENT;
  std::string_view cls = c->GetClass();
  // These classes stay clickable inside the caption; any other control there, layouts included,
  // gives HTCAPTION so the system drags the window.
  if (cls == "Button" || cls == "Option" || cls == "Text") return ui::HTCLIENT;
  return ui::HTCAPTION;
}

ui::LRESULT WindowBase::RouteKeyAndTimer(uint32_t msg, WPARAM wparam, LPARAM lparam, bool& handled) {
  handled = false;
  ui::LRESULT r = 0;
  if (msg == ui::WM_KEYDOWN) r = OnKeyDown(msg, wparam, lparam, handled);
  else if (msg == ui::WM_TIMER) r = OnTimer(msg, wparam, lparam, handled);
  else return 0;
  // A handler that left handled false has its return value discarded.
  return handled ? r : 0;
}

ui::LRESULT WindowBase::OnTimer(uint32_t, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

ui::LRESULT WindowBase::OnKeyDown(uint32_t, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}
