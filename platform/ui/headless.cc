/*
 * Runs windows without a display. The backend makes no native windows, paints each window and its
 * visible overlays through a painter that draws nothing, and WaitForEvents sleeps until Wake or a
 * short timeout. The driver turns test actions into the dispatcher's mouse, key and text messages,
 * then pumps pending work, so each action's effects have landed before it returns. Points in an
 * overlay's client area are first shifted into its native ancestor. Clicks check between steps
 * that the window still exists.
 */
#include "platform/ui/headless.h"

#include <algorithm>
#include <chrono>

#include "platform/ui/paintmanager.h"
#include "platform/ui/painter.h"

namespace ui {
namespace {

// Draws nothing, so that painting runs its whole path without a display.
class NullPainter : public Painter {
 public:
  explicit NullPainter(PaintManager* m) : m_(m) {}
  void FillRect(const Rect&, Color) override {}
  void DrawBorder(const Rect&, Color, int) override {}
  void DrawImage(const std::string&, const ImageRef&, const Rect&) override {}
  void DrawText(std::string_view, const Rect&, Color, const FontInfo&, int) override {}
  // Measures through the manager with font id -1, which GetFont maps to the default font, so the
  // font passed in does not change the size.
  Size MeasureText(std::string_view utf8, const FontInfo&) override {
    return m_->MeasureText(utf8, -1);
  }
  void PushClip(const Rect&) override {}
  void PopClip() override {}

 private:
  PaintManager* m_;
};

}  // namespace

bool HeadlessBackend::CreateNativeWindow(Window*) { return true; }

void HeadlessBackend::DestroyNativeWindow(Window*) {}

void HeadlessBackend::Paint(Window* window) {
  ++paints_;
  // The window comes first and its visible overlay children after it, so overlays paint over their
  // parent.
  std::vector<Window*> layers{window};
  for (Window* w : window->GetDispatcher()->Windows()) {
    if (w->IsOverlay() && w->GetParent() == window->GetHWND() && w->IsVisible()) layers.push_back(w);
  }
  for (Window* w : layers) {
    if (PaintManager* pm = w->GetPaintManager()) {
      NullPainter painter(pm);
      pm->Paint(painter);
    }
  }
}

void HeadlessBackend::WaitForEvents(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A negative timeout waits with no limit until Wake sets woken_.
  if (timeout_ms < 0) {
    cv_.wait(lock, [this] { return woken_; });
  } else {
    // Timers run on the injectable clock: a test that moves a fake clock posts or wakes, so a
    // short real wait is enough to notice either.
    cv_.wait_for(lock, std::chrono::milliseconds(std::min(timeout_ms, 20)), [this] { return woken_; });
  }
  // Resetting woken_ here means one Wake releases one wait, and the next wait blocks again.
  woken_ = false;
}

void HeadlessBackend::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  woken_ = true;
  cv_.notify_all();
}

void HeadlessBackend::SetTextInput(Window*, bool on, const Rect& caret) {
  text_input_on_ = on;
  caret_ = caret;
}

void HeadlessDriver::Pump() {
  for (int round = 0; round < 100; ++round) {
    // Stops when a round does nothing or leaves nothing pending, after at most 100 rounds.
    if (!d_->ProcessPending() || !d_->HasPending()) return;
  }
}

Control* HeadlessDriver::Find(Window& window, std::string_view name) {
  PaintManager* pm = window.GetPaintManager();
  if (!pm) return nullptr;
  // Layout runs first so that the returned control's position is current for the caller's clicks.
  pm->UpdateLayout();
  return pm->FindControl(name);
}

Window* HeadlessDriver::Native(Window& window, Point* pt) {
  Window* w = &window;
  // Each overlay level adds its window rect's origin: (10,20) in an overlay whose rect starts at
  // (100,50) becomes (110,70). A missing parent gives nullptr, and callers then deliver nothing.
  while (w && w->IsOverlay()) {
    *pt = {pt->x + w->GetWindowRect().left, pt->y + w->GetWindowRect().top};
    w = d_->FromHandle(w->GetParent());
  }
  return w;
}

void HeadlessDriver::MoveTo(Window& window, Point client) {
  Window* n = Native(window, &client);
  if (n) d_->DeliverMouse(n->GetHWND(), WM_MOUSEMOVE, client);
  Pump();
}

void HeadlessDriver::PressAt(Window& window, Point client) {
  Window* n = Native(window, &client);
  if (n) d_->DeliverMouse(n->GetHWND(), WM_LBUTTONDOWN, client, 1);
  Pump();
}

void HeadlessDriver::ReleaseAt(Window& window, Point client) {
  Window* n = Native(window, &client);
  if (n) d_->DeliverMouse(n->GetHWND(), WM_LBUTTONUP, client);
  Pump();
}

void HeadlessDriver::Leave(Window& window) {
  d_->DeliverMouseLeave(window.GetHWND());
  Pump();
}

bool HeadlessDriver::ClickControl(Window& window, Control* control) {
  if (PaintManager* pm = window.GetPaintManager()) pm->UpdateLayout();
  if (!control || !control->IsVisible() || control->GetPos().IsEmpty()) return false;
  WindowHandle h = window.GetHWND();
  Point c = control->GetPos().Center();
  MoveTo(window, c);
  // A handler may destroy the window. Later steps are skipped, but the click still counts as done.
  if (!d_->FromHandle(h)) return true;
  PressAt(window, c);
  if (!d_->FromHandle(h)) return true;
  ReleaseAt(window, c);
  return true;
}

bool HeadlessDriver::DoubleClickControl(Window& window, Control* control) {
  if (!ClickControl(window, control)) return false;
  Point c = control->GetPos().Center();
  Window* n = Native(window, &c);
  // After the full click this adds a double-click press and its release, like native input.
  if (n) d_->DeliverMouse(n->GetHWND(), WM_LBUTTONDBLCLK, c, 1);
  if (n) d_->DeliverMouse(n->GetHWND(), WM_LBUTTONUP, c);
  Pump();
  return true;
}

bool HeadlessDriver::Click(Window& window, std::string_view name) {
  return ClickControl(window, Find(window, name));
}

bool HeadlessDriver::Hover(Window& window, std::string_view name) {
  Control* c = Find(window, name);
  if (!c || !c->IsVisible()) return false;
  MoveTo(window, c->GetPos().Center());
  return true;
}

void HeadlessDriver::Drag(Window& window, Point from, Point to) {
  // The pointer moves over the screen; a window that follows it changes the client coordinates.
  WindowHandle h = window.GetHWND();
  // Steps are kept in screen coordinates and turned back into client ones at each step. From
  // screen (10,10) to (110,50), the middle move goes to (60,30).
  Point start = window.ClientToScreen(from);
  Point end = window.ClientToScreen(to);
  Point mid{(start.x + end.x) / 2, (start.y + end.y) / 2};
  const std::pair<uint32_t, Point> steps[] = {{WM_MOUSEMOVE, start}, {WM_LBUTTONDOWN, start},
                                              {WM_MOUSEMOVE, mid},   {WM_MOUSEMOVE, end},
                                              {WM_LBUTTONUP, end}};
  for (const auto& [msg, screen] : steps) {
    Window* w = d_->FromHandle(h);
    if (!w) return;
    Point client = w->ScreenToClient(screen);
    // The button-down flag 1 goes only with the press.
    d_->DeliverMouse(h, msg, client, msg == WM_LBUTTONDOWN ? 1 : 0, &screen);
    Pump();
  }
}

void HeadlessDriver::Key(WPARAM key, bool shift) {
  // Down and up carry the same Shift state, and a single pump follows both.
  d_->DeliverKey(WM_KEYDOWN, key, shift);
  d_->DeliverKey(WM_KEYUP, key, shift);
  Pump();
}

void HeadlessDriver::Type(std::string_view utf8) {
  d_->DeliverText(utf8);
  Pump();
}

}  // namespace ui
