#include "platform/ui/window.h"

#include <algorithm>
#include <climits>

#include "platform/ui/paintmanager.h"
#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"

namespace ui {
namespace {

// Which dispatcher each live window belongs to, for the calls that may come from any thread.
std::mutex g_registry_mutex;
std::map<WindowHandle, Dispatcher*> g_registry;
WindowHandle g_next_handle = 1;
thread_local Dispatcher* t_current = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Window

Window::Window() = default;

Window::~Window() {
  if (handle_ && dispatcher_) dispatcher_->DestroyWindow(handle_);
}

WindowHandle Window::Create(WindowHandle parent, std::string_view title, uint32_t style,
                            uint32_t exstyle, int x, int y, int cx, int cy) {
  Dispatcher* d = Dispatcher::Current();
  if (!d || handle_) return 0;
  parent_ = parent;
  title_ = std::string(title);
  style_ = style;
  exstyle_ = exstyle;
  rect_ = {x, y, x + std::max(0, cx), y + std::max(0, cy)};
  visible_ = false;
  dispatcher_ = d;
  WindowHandle h = d->Register(this);
  if (!d->backend().CreateNativeWindow(this)) {
    LOG(LS_ERROR) << "cannot create the native window of " << GetWindowClassName();
    d->Unregister(this);
    return 0;
  }
  if (HandleMessage(WM_CREATE, 0, 0) == -1) {
    d->DestroyWindow(h);
    return 0;
  }
  if (!d->FromHandle(h)) return 0;
  if (style & WS_VISIBLE) ShowWindow(true, true);
  return h;
}

WindowHandle Window::CreateOverlay(WindowHandle parent, const Rect& rect_in_parent) {
  Dispatcher* d = Dispatcher::Current();
  if (!d || handle_ || !d->FromHandle(parent)) return 0;
  overlay_ = true;
  parent_ = parent;
  rect_ = rect_in_parent;
  dispatcher_ = d;
  WindowHandle h = d->Register(this);
  if (HandleMessage(WM_CREATE, 0, 0) == -1) {
    d->DestroyWindow(h);
    return 0;
  }
  if (!d->FromHandle(h)) return 0;
  ShowWindow(true, true);
  return h;
}

void Window::ShowWindow(bool show, bool take_focus) {
  if (!handle_) return;
  const bool appears = show && !visible_;
  visible_ = show;
  // A modal window blocks its owner only while it can be seen (and answered).
  if (modal_running_) {
    if (Window* owner = dispatcher_->FromHandle(parent_)) owner->EnableWindow(!show);
  }
  if (show) iconic_ = false;
  if (!overlay_) dispatcher_->backend().UpdateNativeWindow(this);
  dispatcher_->InvalidateWindow(handle_);
  // A modal box stays above its owner, as on the desktop, also when the owner was hidden under it
  // and comes back (a screen change while the box is open): else the owner would cover the box
  // that blocks it, and nothing could be answered.
  // Every box is owned again before any is raised, and they are raised oldest first, so that
  // the newest box, whose loop runs, is on top again, as it was.
  if (appears && !overlay_) {
    std::vector<Window*> boxes;
    for (const auto& [h, w] : dispatcher_->windows_) {
      if (w->parent_ == handle_ && w->modal_running_ && w->visible_ && !w->overlay_) {
        boxes.push_back(w);
      }
    }
    for (Window* w : boxes) dispatcher_->backend().Reown(w);
    for (Window* w : boxes) {
      dispatcher_->backend().Raise(w);
      dispatcher_->InvalidateWindow(w->handle_);
    }
  }
  if (show && take_focus && enabled_) dispatcher_->SetFocusWindow(handle_);
  // A hidden window keeps no keyboard: it goes to the owner, or to no window at all.
  if (!show && dispatcher_->GetFocusWindow() == handle_) {
    Window* owner = dispatcher_->FromHandle(parent_);
    dispatcher_->SetFocusWindow(owner && owner->IsVisible() ? parent_ : 0);
  }
}

int Window::ShowModal() {
  if (!handle_) return -1;
  Dispatcher* d = dispatcher_;
  WindowHandle h = handle_;
  // The owner is the top-level window under this one's parent chain.
  WindowHandle owner = parent_;
  if (Window* p = d->FromHandle(owner)) p->EnableWindow(false);
  modal_running_ = true;
  if (!overlay_) d->backend().SetModal(this, true);
  ShowWindow(true, true);
  // Drawn before the loop waits for anything: the first picture must not wait for an expose
  // that a window manager may have sent before the window could draw.
  d->PaintDirty();
  while (d->FromHandle(h)) {
    if (!d->RunOnce(-1)) {
      // WM_QUIT ends this loop and is handed on to the outer one.
      int code = d->quit_code_;
      d->quit_ = false;
      d->PostQuit(code);
      break;
    }
  }
  int result = 0;
  auto it = d->modal_results_.find(h);
  if (it != d->modal_results_.end()) {
    result = it->second;
    d->modal_results_.erase(it);
  }
  if (d->FromHandle(h)) {
    modal_running_ = false;
    d->DestroyWindow(h);
  }
  if (Window* p = d->FromHandle(owner)) {
    p->EnableWindow(true);
    if (p->IsVisible()) d->SetFocusWindow(owner);
    // An owner shown while the box was up may not have been mapped: a window manager keeps a
    // minimised window so while its modal box shows. Now that the box is gone it is asked again.
    Window* top = p;
    while (top && top->IsOverlay()) top = d->FromHandle(top->GetParent());
    if (top && top->IsVisible()) d->backend().UpdateNativeWindow(top);
  }
  return result;
}

void Window::Close(int result) {
  if (handle_) PostMessage(WM_CLOSE, static_cast<WPARAM>(static_cast<intptr_t>(result)), 0);
}

void Window::CenterWindow() {
  if (!handle_ || overlay_) return;
  Rect area;
  Window* p = dispatcher_->FromHandle(parent_);
  while (p && p->IsOverlay()) p = dispatcher_->FromHandle(p->GetParent());
  if (p && p->IsVisible() && !p->IsIconic()) {
    area = p->GetWindowRect();
  } else {
    Size s = dispatcher_->backend().GetScreenSize();
    area = {0, 0, s.cx, s.cy};
  }
  MoveWindow(area.left + (area.Width() - rect_.Width()) / 2,
             area.top + (area.Height() - rect_.Height()) / 2);
}

void Window::ResizeClient(int cx, int cy) {
  if (cx < 0 || cy < 0) return;
  rect_.right = rect_.left + cx;
  rect_.bottom = rect_.top + cy;
  if (!handle_) return;
  if (!overlay_) dispatcher_->backend().UpdateNativeWindow(this);
  dispatcher_->InvalidateWindow(handle_);
  HandleMessage(WM_SIZE, 0, MakeLParam(cx, cy));
}

void Window::MoveWindow(int x, int y) {
  int w = rect_.Width(), h = rect_.Height();
  rect_ = {x, y, x + w, y + h};
  if (!handle_) return;
  if (!overlay_) dispatcher_->backend().UpdateNativeWindow(this);
  dispatcher_->InvalidateWindow(handle_);
}

void Window::SetStyle(uint32_t style) {
  style_ = style;
  if (handle_ && !overlay_) dispatcher_->backend().UpdateNativeWindow(this);
}

void Window::SetIcon(const std::string& path) {
  icon_ = path;
  if (handle_ && !overlay_) dispatcher_->backend().UpdateNativeWindow(this);
}

LRESULT Window::SendMessage(uint32_t msg, WPARAM wparam, LPARAM lparam) {
  return ui::SendMessage(handle_, msg, wparam, lparam);
}

bool Window::PostMessage(uint32_t msg, WPARAM wparam, LPARAM lparam) {
  return ui::PostMessage(handle_, msg, wparam, lparam);
}

bool Window::SetTimer(uint32_t id, int period_ms) {
  return handle_ && dispatcher_->SetTimer(handle_, id, period_ms);
}

bool Window::KillTimer(uint32_t id) { return handle_ && dispatcher_->KillTimer(handle_, id); }

LRESULT Window::HandleMessage(uint32_t msg, WPARAM wparam, LPARAM lparam) {
  return DefWindowProc(msg, wparam, lparam);
}

void Window::OnFinalMessage(WindowHandle) {}

LRESULT Window::DefWindowProc(uint32_t msg, WPARAM wparam, LPARAM) {
  switch (msg) {
    case WM_CLOSE:
      if (handle_) {
        dispatcher_->modal_results_[handle_] = static_cast<int>(static_cast<intptr_t>(wparam));
        dispatcher_->DestroyWindow(handle_);
      }
      return 0;
    case WM_SYSCOMMAND:
      switch (wparam & 0xFFF0) {
        case SC_MINIMIZE:
          iconic_ = true;
          if (handle_ && !overlay_) dispatcher_->backend().Minimize(this);
          break;
        case SC_MAXIMIZE:
          zoomed_ = true;
          break;
        case SC_RESTORE:
          iconic_ = zoomed_ = false;
          if (handle_) ShowWindow(true, true);
          break;
        case SC_CLOSE:
          // Closed from outside the window's own buttons: a modal loop reads "cancel", never
          // the 0 that dialogs use for "accepted".
          if (handle_) ui::SendMessage(handle_, WM_CLOSE, IDCANCEL, 0);
          break;
        default:
          break;
      }
      return 0;
    case WM_NCHITTEST:
      return HTCLIENT;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Dispatcher

Dispatcher::Dispatcher(std::unique_ptr<Backend> backend)
    : backend_(std::move(backend)), thread_(std::this_thread::get_id()) {
  t_current = this;
}

Dispatcher::~Dispatcher() {
  // Windows still open go now, so that nothing can reach them through the registry.
  while (!windows_.empty()) {
    WindowHandle h = windows_.begin()->first;
    if (!DestroyWindow(h) && FromHandle(h)) Unregister(FromHandle(h));
  }
  std::deque<Item> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    left.swap(queue_);
  }
  // A thread still waiting in Send gets 0 instead of waiting for ever.
  for (Item& item : left) {
    if (item.send) {
      std::lock_guard<std::mutex> lock(item.send->mutex);
      item.send->done = true;
      item.send->cv.notify_all();
    }
  }
  graveyard_.clear();
  if (t_current == this) t_current = nullptr;
}

Dispatcher* Dispatcher::Current() { return t_current; }

WindowHandle Dispatcher::Register(Window* window) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  WindowHandle h = g_next_handle++;
  g_registry[h] = this;
  windows_[h] = window;
  window->handle_ = h;
  return h;
}

void Dispatcher::Unregister(Window* window) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  g_registry.erase(window->handle_);
  windows_.erase(window->handle_);
  window->handle_ = 0;
}

Window* Dispatcher::FromHandle(WindowHandle handle) const {
  auto it = windows_.find(handle);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<Window*> Dispatcher::Windows() const {
  std::vector<Window*> out;
  for (const auto& [h, w] : windows_) out.push_back(w);
  return out;
}

bool Dispatcher::Enqueue(Item item) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    if (item.send) {
      // Sent messages go before posted ones, as the desktop handles them.
      auto pos = std::find_if(queue_.begin(), queue_.end(), [](const Item& i) { return !i.send; });
      queue_.insert(pos, std::move(item));
    } else {
      queue_.push_back(std::move(item));
    }
  }
  backend_->Wake();
  return true;
}

void Dispatcher::PostTask(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    Item item;
    item.task = std::move(task);
    queue_.push_back(std::move(item));
  }
  backend_->Wake();
}

void Dispatcher::Wake() { backend_->Wake(); }

bool Dispatcher::HasPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !queue_.empty();
}

void Dispatcher::PostQuit(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  Item item;
  item.msg = WM_QUIT;
  item.wparam = static_cast<WPARAM>(static_cast<intptr_t>(code));
  queue_.push_back(std::move(item));
}

LRESULT Dispatcher::Deliver(WindowHandle target, uint32_t msg, WPARAM wparam, LPARAM lparam) {
  Window* w = FromHandle(target);
  if (!w) return 0;
  ++depth_;
  LRESULT r = w->HandleMessage(msg, wparam, lparam);
  --depth_;
  return r;
}

void Dispatcher::DeleteSoon(Window* window) {
  if (window) graveyard_.emplace_back(window);
}

bool Dispatcher::TakeOne(Item* item) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) return false;
  *item = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

bool Dispatcher::ProcessPending() {
  if (depth_ == 0) graveyard_.clear();
  if (quit_) return false;
  size_t count;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    count = queue_.size();
  }
  // Only what was queued when we started: a handler that posts again does not starve input.
  for (size_t i = 0; i < count; ++i) {
    Item item;
    if (!TakeOne(&item)) break;
    if (item.task) {
      item.task();
    } else if (item.msg == WM_QUIT && item.target == 0) {
      quit_ = true;
      quit_code_ = static_cast<int>(static_cast<intptr_t>(item.wparam));
      return false;
    } else {
      LRESULT r = Deliver(item.target, item.msg, item.wparam, item.lparam);
      if (item.send) {
        std::lock_guard<std::mutex> lock(item.send->mutex);
        item.send->result = r;
        item.send->done = true;
        item.send->cv.notify_all();
      }
    }
    if (quit_) return false;
  }
  backend_->PollEvents();
  if (quit_) return false;
  FireTimers();
  PaintDirty();
  return !quit_;
}

bool Dispatcher::RunOnce(int timeout_ms) {
  if (!ProcessPending()) return false;
  bool empty;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    empty = queue_.empty();
  }
  if (empty) {
    int t = NextTimerTimeout();
    int wait = timeout_ms < 0 ? t : (t < 0 ? timeout_ms : std::min(t, timeout_ms));
    backend_->WaitForEvents(wait);
  }
  return ProcessPending();
}

int Dispatcher::Run() {
  while (RunOnce(-1)) {
  }
  quit_ = false;
  return quit_code_;
}

bool Dispatcher::SetTimer(WindowHandle window, uint32_t id, int period_ms) {
  if (!FromHandle(window) || period_ms < 0) return false;
  int period = std::max(1, period_ms);
  timers_[{window, id}] = Timer{period, rtc::TimeMillis() + period};
  return true;
}

bool Dispatcher::KillTimer(WindowHandle window, uint32_t id) {
  return timers_.erase({window, id}) > 0;
}

bool Dispatcher::HasTimer(WindowHandle window, uint32_t id) const {
  return timers_.count({window, id}) > 0;
}

bool Dispatcher::FireTimers() {
  int64_t now = rtc::TimeMillis();
  std::vector<std::pair<WindowHandle, uint32_t>> due;
  for (const auto& [key, t] : timers_) {
    if (t.due <= now) due.push_back(key);
  }
  // One WM_TIMER per due timer and pass, however many periods went by: a timer never floods.
  for (const auto& key : due) {
    auto it = timers_.find(key);
    if (it == timers_.end()) continue;  // killed by an earlier handler
    it->second.due = now + it->second.period;
    Deliver(key.first, WM_TIMER, key.second, 0);
  }
  return !due.empty();
}

int Dispatcher::NextTimerTimeout() const {
  if (timers_.empty()) return -1;
  int64_t now = rtc::TimeMillis();
  int64_t best = INT64_MAX;
  for (const auto& [key, t] : timers_) best = std::min(best, t.due - now);
  return static_cast<int>(std::clamp<int64_t>(best, 0, INT_MAX));
}

void Dispatcher::InvalidateWindow(WindowHandle handle) {
  Window* w = FromHandle(handle);
  while (w && w->IsOverlay()) w = FromHandle(w->GetParent());
  if (!w) return;
  if (std::find(dirty_.begin(), dirty_.end(), w->GetHWND()) == dirty_.end()) {
    dirty_.push_back(w->GetHWND());
  }
}

void Dispatcher::PaintDirty() {
  std::vector<WindowHandle> dirty;
  dirty.swap(dirty_);
  for (WindowHandle h : dirty) {
    if (Window* w = FromHandle(h)) backend_->Paint(w);
  }
}

bool Dispatcher::DestroyWindow(WindowHandle handle) {
  Window* w = FromHandle(handle);
  if (!w) return false;
  // Owned windows go first, as on the desktop.
  std::vector<WindowHandle> owned;
  for (const auto& [h, other] : windows_) {
    if (other->GetParent() == handle) owned.push_back(h);
  }
  for (WindowHandle h : owned) DestroyWindow(h);
  w = FromHandle(handle);
  if (!w) return false;
  w->HandleMessage(WM_DESTROY, 0, 0);
  w = FromHandle(handle);
  if (!w) return true;
  for (auto it = timers_.begin(); it != timers_.end();) {
    it = it->first.first == handle ? timers_.erase(it) : std::next(it);
  }
  WindowHandle parent = w->GetParent();
  bool overlay = w->IsOverlay();
  if (capture_ == handle) capture_ = 0, dragging_ = false;
  if (hover_ == handle) hover_ = 0;
  if (!overlay) backend_->DestroyNativeWindow(w);
  Unregister(w);
  w->modal_running_ = false;
  if (focus_ == handle) {
    focus_ = 0;
    if (Window* p = FromHandle(parent); p && p->IsVisible() && p->IsWindowEnabled()) {
      SetFocusWindow(parent);
    }
  }
  if (overlay) InvalidateWindow(parent);
  w->OnFinalMessage(handle);
  return true;
}

void Dispatcher::SetFocusWindow(WindowHandle handle) {
  if (handle == focus_) return;
  WindowHandle old = focus_;
  focus_ = handle;
  Window* ow = FromHandle(old);
  Window* nw = FromHandle(handle);
  if (ow) Deliver(old, WM_KILLFOCUS, handle, 0);
  if (focus_ != handle) return;
  // Activation follows the top-level window that holds the focus.
  auto top = [this](Window* w) {
    while (w && w->IsOverlay()) w = FromHandle(w->GetParent());
    return w;
  };
  Window* otop = top(FromHandle(old));
  Window* ntop = top(nw);
  if (otop && otop != ntop) Deliver(otop->GetHWND(), WM_ACTIVATE, WA_INACTIVE, 0);
  if (ntop && otop != ntop) Deliver(ntop->GetHWND(), WM_ACTIVATE, WA_ACTIVE, 0);
  if (FromHandle(handle)) Deliver(handle, WM_SETFOCUS, old, 0);
}

Window* Dispatcher::OverlayAt(Window* native, Point client, Point* local) {
  // The topmost (last created) visible overlay of this native window under the point.
  Window* found = nullptr;
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    Window* w = it->second;
    if (!w->IsOverlay() || !w->IsVisible() || w->GetParent() != native->GetHWND()) continue;
    if (w->GetWindowRect().Contains(client)) {
      found = w;
      break;
    }
  }
  if (found) *local = {client.x - found->GetWindowRect().left, client.y - found->GetWindowRect().top};
  return found;
}

void Dispatcher::DeliverMouse(WindowHandle target, uint32_t msg, Point client, WPARAM wparam,
                              const Point* screen_pt) {
  Window* native = FromHandle(target);
  if (!native) return;
  Point screen = screen_pt ? *screen_pt : native->ClientToScreen(client);
  if (capture_ && (msg == WM_MOUSEMOVE || msg == WM_LBUTTONUP)) {
    WindowHandle ch = capture_;
    Window* cw = FromHandle(ch);
    if (cw) {
      if (msg == WM_LBUTTONUP) capture_ = 0;
      if (dragging_) {
        // From the grip, not by the step since the last move: the window system may report a
        // place it had a move or two ago (its answer to an earlier move), and a step added to
        // that would leave the window behind the pointer.
        const Point to{screen.x - drag_grip_.x, screen.y - drag_grip_.y};
        const Rect& r = cw->GetWindowRect();
        if (to.x != r.left || to.y != r.top) cw->MoveWindow(to.x, to.y);
        if (msg == WM_LBUTTONUP) dragging_ = false;
        return;
      }
      Point pt = client;
      if (cw->IsOverlay()) {
        pt = {client.x - cw->GetWindowRect().left, client.y - cw->GetWindowRect().top};
      }
      Deliver(ch, msg, wparam, MakeLParam(pt.x, pt.y));
      return;
    }
    capture_ = 0;
  }
  Window* w = native;
  Point pt = client;
  Point local;
  if (Window* ov = OverlayAt(native, client, &local)) {
    w = ov;
    pt = local;
  }
  WindowHandle h = w->GetHWND();
  if (msg == WM_MOUSEMOVE && hover_ != h) {
    if (hover_) Deliver(hover_, WM_MOUSELEAVE, 0, 0);
    hover_ = h;
  }
  if (!w->IsVisible()) return;
  if (!w->IsWindowEnabled()) {
    // A click on a window that a modal box blocks brings the box to the top, where it can be
    // answered, whatever the desktop did with the click. On the release: raised while the
    // button is down, the box would take the pointer from the window the press went to, whose
    // release would then never come and leave the button held for the next click.
    if (msg == WM_LBUTTONUP) {
      for (const auto& [oh, other] : windows_) {
        if (other->GetParent() == h && other->IsModalRunning() && other->IsVisible() &&
            !other->IsOverlay()) {
          backend_->Raise(other);
        }
      }
    }
    return;
  }
  if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK) {
    SetFocusWindow(h);
    if (!FromHandle(h) || !w->IsWindowEnabled()) return;
    if (!w->IsOverlay()) {
      LRESULT hit = w->HandleMessage(WM_NCHITTEST, 0, MakeLParam(screen.x, screen.y));
      if (!FromHandle(h)) return;
      if (hit == HTCAPTION) {
        if (msg == WM_LBUTTONDBLCLK) {
          Deliver(h, WM_NCLBUTTONDBLCLK, HTCAPTION, MakeLParam(screen.x, screen.y));
        } else {
          dragging_ = true;
          capture_ = h;
          drag_grip_ = w->ScreenToClient(screen);
        }
        return;
      }
    }
    capture_ = h;
  }
  Deliver(h, msg, wparam, MakeLParam(pt.x, pt.y));
}

void Dispatcher::DeliverMouseLeave(WindowHandle target) {
  if (hover_ && (hover_ == target || !FromHandle(target))) {
    WindowHandle h = hover_;
    hover_ = 0;
    Deliver(h, WM_MOUSELEAVE, 0, 0);
  } else if (hover_) {
    // The pointer left the native window while over one of its overlays.
    Window* hw = FromHandle(hover_);
    if (hw && hw->IsOverlay() && hw->GetParent() == target) {
      WindowHandle h = hover_;
      hover_ = 0;
      Deliver(h, WM_MOUSELEAVE, 0, 0);
    }
  }
}

void Dispatcher::DeliverFocus(WindowHandle target, bool gained) {
  Window* w = FromHandle(target);
  if (!w || w->IsOverlay()) return;
  if (gained) {
    if (w->IsWindowEnabled()) {
      SetFocusWindow(target);
      return;
    }
    // A window blocked by a modal one hands the keyboard on to it, as a click on it raises it.
    for (const auto& [h, other] : windows_) {
      if (other->GetParent() == target && other->IsModalRunning() && other->IsVisible() &&
          !other->IsOverlay() && other->IsWindowEnabled()) {
        SetFocusWindow(h);
        return;
      }
    }
    return;
  }
  Window* focused = FromHandle(focus_);
  while (focused && focused->IsOverlay()) focused = FromHandle(focused->GetParent());
  // The focus may already have moved on to another of our windows (the toolkit moves it first,
  // and the window system follows).
  if (focused == w) SetFocusWindow(0);
}

void Dispatcher::DeliverMove(WindowHandle target, Point top_left) {
  Window* w = FromHandle(target);
  if (!w || w->IsOverlay()) return;
  const Rect& r = w->rect_;
  w->rect_ = {top_left.x, top_left.y, top_left.x + r.Width(), top_left.y + r.Height()};
}

void Dispatcher::DeliverMinimize(WindowHandle target, bool minimized) {
  Window* w = FromHandle(target);
  // A window the program hid is unmapped too, which the window system reports the same way.
  if (!w || w->IsOverlay() || (minimized && !w->IsVisible())) return;
  w->iconic_ = minimized;
}

void Dispatcher::DeliverKey(uint32_t msg, WPARAM wparam, bool shift) {
  shift_down_ = shift;
  Window* w = FromHandle(focus_);
  if (!w || !w->IsWindowEnabled()) return;
  Deliver(focus_, msg, wparam, 0);
}

void Dispatcher::DeliverText(std::string_view utf8) {
  for (char32_t cp : DecodeUtf8(utf8)) DeliverKey(WM_CHAR, cp);
}

// ---------------------------------------------------------------------------------------------
// Free functions

// The registry's lock is held while a message is queued, so a dispatcher cannot go away between
// being found and being given the message: it unregisters its windows under the same lock first.
bool PostMessage(WindowHandle window, uint32_t msg, WPARAM wparam, LPARAM lparam) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  auto it = g_registry.find(window);
  if (it == g_registry.end()) return false;
  Dispatcher::Item item;
  item.target = window;
  item.msg = msg;
  item.wparam = wparam;
  item.lparam = lparam;
  return it->second->Enqueue(std::move(item));
}

LRESULT SendMessage(WindowHandle window, uint32_t msg, WPARAM wparam, LPARAM lparam) {
  auto state = std::make_shared<Dispatcher::SendState>();
  {
    std::unique_lock<std::mutex> lock(g_registry_mutex);
    auto it = g_registry.find(window);
    if (it == g_registry.end()) return 0;
    Dispatcher* d = it->second;
    if (d->IsCurrent()) {
      // On the window's own thread the handler runs now, as a direct call.
      lock.unlock();
      return d->Deliver(window, msg, wparam, lparam);
    }
    Dispatcher::Item item;
    item.target = window;
    item.msg = msg;
    item.wparam = wparam;
    item.lparam = lparam;
    item.send = state;
    if (!d->Enqueue(std::move(item))) return 0;
  }
  std::unique_lock<std::mutex> lock(state->mutex);
  state->cv.wait(lock, [&] { return state->done; });
  return state->result;
}

bool IsWindow(WindowHandle window) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  return window && g_registry.count(window) > 0;
}

void PostQuitMessage(int code) {
  if (Dispatcher* d = Dispatcher::Current()) d->PostQuit(code);
}

bool DestroyWindow(WindowHandle window) {
  Dispatcher* d = Dispatcher::Current();
  return d && d->DestroyWindow(window);
}

bool SetTimer(WindowHandle window, uint32_t id, int period_ms) {
  Dispatcher* d = Dispatcher::Current();
  return d && d->SetTimer(window, id, period_ms);
}

bool KillTimer(WindowHandle window, uint32_t id) {
  Dispatcher* d = Dispatcher::Current();
  return d && d->KillTimer(window, id);
}

}  // namespace ui
