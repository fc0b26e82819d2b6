// The headless backend (no display) and a driver that works its windows as a user would: it finds
// controls by name and moves, presses and types through the same message path as real input.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string_view>

#include "platform/ui/backend.h"
#include "platform/ui/control.h"
#include "platform/ui/window.h"

namespace ui {

class HeadlessBackend : public Backend {
 public:
  explicit HeadlessBackend(Size screen = {1920, 1080}) : screen_(screen) {}
  bool CreateNativeWindow(Window* window) override;
  void DestroyNativeWindow(Window* window) override;
  void UpdateNativeWindow(Window*) override {}
  void Minimize(Window*) override {}
  void Paint(Window* window) override;
  void WaitForEvents(int timeout_ms) override;
  void PollEvents() override {}
  void Wake() override;
  void SetTextInput(Window* window, bool on, const Rect& caret) override;
  Size GetScreenSize() override { return screen_; }

  bool text_input_on() const { return text_input_on_; }
  const Rect& text_input_caret() const { return caret_; }
  int paint_count() const { return paints_; }

 private:
  Size screen_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
  bool text_input_on_ = false;
  Rect caret_;
  int paints_ = 0;
};

class HeadlessDriver {
 public:
  explicit HeadlessDriver(Dispatcher* dispatcher) : d_(dispatcher) {}

  // Handles everything pending (messages, timers, layout), including what handlers post while
  // it runs; a handler that posts for ever stops it after a bounded number of rounds.
  void Pump();
  // A control of the window's tree by name, with the layout brought up to date; nullptr if none.
  Control* Find(Window& window, std::string_view name);
  // Moves to the centre of the named control, presses and releases there. False when the control
  // is missing or not visible.
  bool Click(Window& window, std::string_view name);
  // The same for a control shown in `window` (for example an item of an open drop-down).
  bool ClickControl(Window& window, Control* control);
  bool DoubleClickControl(Window& window, Control* control);
  bool Hover(Window& window, std::string_view name);
  void MoveTo(Window& window, Point client);
  void PressAt(Window& window, Point client);
  void ReleaseAt(Window& window, Point client);
  // The pointer leaves the window.
  void Leave(Window& window);
  // Presses and releases from one point to another, moving in between.
  void Drag(Window& window, Point from, Point to);
  // Presses and releases a key, with Shift held when `shift`.
  void Key(WPARAM key, bool shift = false);
  void Type(std::string_view utf8);

 private:
  // A point of `window`'s client area in the client coordinates of its native window.
  Window* Native(Window& window, Point* pt);
  Dispatcher* d_;
};

}  // namespace ui
