// The base of every window of the program and its additions to the window toolkit: the two
// control types that report the pointer entering and leaving them, and the builder callback that
// creates them from the skins.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/edit.h"
#include "platform/ui/windowimpl.h"

// A vertical layout that sends "mouseenter" and "mouseleave" when the pointer enters or leaves it
// (or any control inside it).
class VerticalLayoutEx : public ui::VerticalLayout {
 public:
  std::string_view GetClass() const override { return "VerticalLayoutExUI"; }
  ui::Control* GetInterface(std::string_view name) override;
  bool DoEvent(ui::Event& event) override;
};

// A rich edit that sends "mouseenter" and "mouseleave".
class RichEditEx : public ui::RichEdit {
 public:
  std::string_view GetClass() const override { return "RichEditExUI"; }
  ui::Control* GetInterface(std::string_view name) override;
  bool DoEvent(ui::Event& event) override;
};

// The builder callback of every window: "VerticalLayoutEx" and "RichEditEx" (in any letter case)
// make the program's controls; any other name gives nullptr and is left to the toolkit.
ui::Control* CreateCustomControl(std::string_view class_name);

class WindowBase : public ui::WindowImplBase {
 public:
  ~WindowBase() override = default;

  // The folder of the skins, "\skins\ui\" for every window (creation does not consult it).
  std::string GetSkinFolder() const override = 0;
  // After the skin is built.
  virtual void OnInit() {}

  ui::Control* CreateControl(std::string_view class_name) override {
    return CreateCustomControl(class_name);
  }
  ui::LRESULT OnCreate(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled) override {
    return OnCreateWindow(msg, wparam, lparam, handled);
  }
  ui::LRESULT OnNcHitTest(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled) override {
    return HitTestCaption(msg, wparam, lparam, handled);
  }
  ui::LRESULT HandleCustomMessage(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam,
                              bool& handled) override {
    return RouteKeyAndTimer(msg, wparam, lparam, handled);
  }

  // Creation: drops the caption bits, builds the skin file with CreateCustomControl, attaches it
  // and listens to its notifications, centres the window and calls OnInit. A skin that fails to
  // build leaves an empty window (the reason is logged and kept in GetBuildError).
  ui::LRESULT OnCreateWindow(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled);
  // lparam: a screen point. Inside the skin's caption strip, controls other than "Button",
  // "Option" and "Text" drag the window; everything else is client area.
  ui::LRESULT HitTestCaption(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled);
  // Key presses go to OnKeyDown and timers to OnTimer; the result is the handler's when it set
  // `handled`, else 0.
  ui::LRESULT RouteKeyAndTimer(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled);
  virtual ui::LRESULT OnTimer(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled);
  virtual ui::LRESULT OnKeyDown(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled);

  const std::string& GetBuildError() const { return build_error_; }
};
