// Headless set-up for the update windows: a fake clock, a dispatcher on the test's thread and the
// program's own skins.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/headless.h"
#include "platform/ui/paintmanager.h"
#include "platform/ui/window.h"
#include "rtc/base/timeutils.h"

namespace update_test {

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    dispatcher = std::make_unique<ui::Dispatcher>(std::make_unique<ui::HeadlessBackend>());
    driver = std::make_unique<ui::HeadlessDriver>(dispatcher.get());
    ui::PaintManager::SetResourcePath(ORVALEN_UPDATE_SKINS);
  }
  template <class T = ui::Control>
  T* Find(ui::Window& w, std::string_view name) {
    return dynamic_cast<T*>(driver->Find(w, name));
  }

  rtc::ScopedFakeClock clock;
  std::unique_ptr<ui::Dispatcher> dispatcher;
  std::unique_ptr<ui::HeadlessDriver> driver;
};

}  // namespace update_test
