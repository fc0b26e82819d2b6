// The update dialog: asks the operator whether to install an offered version, and shows the
// release text on request.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/edit.h"
#include "src/windows/windowbase.h"

// The style of the update dialog and of the download window: a popup with a dialog frame.
inline constexpr uint32_t kUpdateWindowStyle = 0x96C80000;
inline constexpr uint32_t kUpdateWindowExStyleEdge = 0x00000100;  // the dialog's raised edge

class DialogWnd : public WindowBase {
 public:
  // Modal results.
  static constexpr int kAccepted = 0;
  static constexpr int kRefused = -3;

  explicit DialogWnd(ui::WindowHandle owner) : owner_(owner) {}

  std::string_view GetWindowClassName() const override { return "DialogWnd"; }
  std::string GetSkinFolder() const override { return "\\skins\\ui\\"; }
  std::string GetSkinFile() const override { return "dialog.xml"; }
  void OnInit() override;
  // Custom messages, timers and keys are not handled.
  ui::LRESULT HandleCustomMessage(uint32_t, ui::WPARAM, ui::LPARAM, bool& handled) override {
    handled = false;
    return 0;
  }
  void Notify(ui::TNotifyUI& msg) override { OnNotify(msg); }
  // "click" on "upgradtBtn" accepts, on "unupgradtBtn" refuses, on "detail" shows or hides the
  // release text; nothing else is acted on.
  void OnNotify(ui::TNotifyUI& msg);

  // The release text; an empty text leaves the shown one.
  void SetMessage(std::string_view text);

  ui::WindowHandle owner() const { return owner_; }

 private:
  ui::WindowHandle owner_;
  ui::Control* tip_ = nullptr;
  ui::Control* detail_ = nullptr;
  ui::RichEdit* upgrade_msg_ = nullptr;
  ui::Control* upgrade_btn_ = nullptr;
  ui::Control* no_upgrade_btn_ = nullptr;
};
