// Shared set-up of the toolkit's headless tests: a fake clock, a dispatcher on the test's thread
// with the headless backend, a driver, the sample skin as resource folder, and a window of the
// program's window base that records what reaches it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/headless.h"
#include "platform/ui/paintmanager.h"
#include "platform/ui/window.h"
#include "rtc/base/timeutils.h"
#include "src/windows/windowbase.h"

namespace ui_test {

// A window built from a skin file of the sample folder.
class SkinWindow : public WindowBase {
 public:
  explicit SkinWindow(std::string skin = "sample.xml") : skin_(std::move(skin)) {}
  std::string_view GetWindowClassName() const override { return "SkinWindow"; }
  std::string GetSkinFolder() const override { return "\\skins\\ui\\"; }
  std::string GetSkinFile() const override { return skin_; }

  const Map* GetNotifyMap() const override {
    static const Map map{WindowImplBase::GetNotifyMap(),
                         {{"mouseenter", "", &Call<SkinWindow, &SkinWindow::OnEnter>},
                          {"mouseleave", "", &Call<SkinWindow, &SkinWindow::OnLeave>}}};
    return &map;
  }
  void OnEnter(ui::TNotifyUI& msg) { mapped.push_back("enter:" + msg.sender->GetName()); }
  void OnLeave(ui::TNotifyUI& msg) { mapped.push_back("leave:" + msg.sender->GetName()); }

  // Every notification is recorded as "type:sender", then goes on to the window base's map.
  void Notify(ui::TNotifyUI& msg) override {
    seen.push_back(msg.type + ":" + (msg.sender ? msg.sender->GetName() : std::string()));
    if (on_notify) on_notify(msg);
    WindowBase::Notify(msg);
  }
  ui::LRESULT OnTimer(uint32_t, ui::WPARAM wparam, ui::LPARAM, bool& handled) override {
    timers.push_back(static_cast<uint32_t>(wparam));
    handled = true;
    return 0;
  }
  ui::LRESULT OnKeyDown(uint32_t, ui::WPARAM wparam, ui::LPARAM, bool& handled) override {
    keys.push_back(static_cast<uint32_t>(wparam));
    handled = handle_keys;
    return 0;
  }
  ui::LRESULT HandleCustomMessage(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam,
                              bool& handled) override {
    if (msg >= ui::WM_APP) {
      app_messages.push_back({msg, wparam});
      if (on_app) on_app(msg, wparam, lparam);
      handled = true;
      return static_cast<ui::LRESULT>(wparam) + 1;
    }
    return WindowBase::HandleCustomMessage(msg, wparam, lparam, handled);
  }
  void OnInit() override { ++inits; }

  std::vector<std::string> seen;
  std::vector<std::string> mapped;
  std::vector<uint32_t> timers;
  std::vector<uint32_t> keys;
  std::vector<std::pair<uint32_t, ui::WPARAM>> app_messages;
  std::function<void(ui::TNotifyUI&)> on_notify;
  std::function<void(uint32_t, ui::WPARAM, ui::LPARAM)> on_app;
  bool handle_keys = false;
  int inits = 0;

 private:
  std::string skin_;
};

class UiTest : public ::testing::Test {
 protected:
  UiTest() {
    auto backend = std::make_unique<ui::HeadlessBackend>();
    headless = backend.get();
    dispatcher = std::make_unique<ui::Dispatcher>(std::move(backend));
    driver = std::make_unique<ui::HeadlessDriver>(dispatcher.get());
    ui::PaintManager::SetResourcePath(ORVALEN_UI_SAMPLE_SKIN);
  }

  // Creates and shows a sample window; fails the test when it cannot be made.
  std::unique_ptr<SkinWindow> Open(std::string skin = "sample.xml") {
    auto w = std::make_unique<SkinWindow>(std::move(skin));
    EXPECT_NE(w->Create(0, "test", ui::WS_POPUP | ui::WS_VISIBLE | ui::WS_CAPTION, 0), 0u);
    driver->Pump();
    return w;
  }

  template <class T = ui::Control>
  T* Find(ui::Window& w, std::string_view name) {
    return static_cast<T*>(driver->Find(w, name));
  }

  rtc::ScopedFakeClock clock;
  ui::HeadlessBackend* headless = nullptr;
  std::unique_ptr<ui::Dispatcher> dispatcher;
  std::unique_ptr<ui::HeadlessDriver> driver;
};

}  // namespace ui_test
