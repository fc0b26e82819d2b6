#include "platform/ui/paintmanager.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/ui/combo.h"
#include "platform/ui/window.h"
#include "rtc/base/timeutils.h"

namespace ui {
namespace {

std::mutex g_resource_mutex;
std::string g_resource_path;
std::atomic<int> g_image_generation{0};
// Every manager of the process; each is changed only on its owner thread.
std::mutex g_managers_mutex;
std::vector<PaintManager*> g_managers;

std::string Slashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

const NotifyPump::Map* NotifyPump::GetNotifyMap() const {
  static const Map empty{nullptr, {}};
  return &empty;
}

bool NotifyPump::LoopDispatch(TNotifyUI& msg) {
  // A notification whose sender went away while it was delivered goes no further.
  if (!msg.sender && !msg.sender_name.empty()) return false;
  std::string_view sender = msg.sender_name;
  for (const Map* map = GetNotifyMap(); map; map = map->base) {
    for (const MapEntry& e : map->entries) {
      if (e.type == msg.type && (e.control.empty() || e.control == sender) && e.handler) {
        e.handler(this, msg);
        return true;
      }
    }
  }
  return false;
}

PaintManager::PaintManager() {
  std::lock_guard<std::mutex> lock(g_managers_mutex);
  g_managers.push_back(this);
}

PaintManager::~PaintManager() {
  // The tree goes first, while this manager can still forget its controls.
  root_.reset();
  std::lock_guard<std::mutex> lock(g_managers_mutex);
  g_managers.erase(std::remove(g_managers.begin(), g_managers.end(), this), g_managers.end());
}

void PaintManager::SetResourcePath(std::string_view path) {
  std::lock_guard<std::mutex> lock(g_resource_mutex);
  g_resource_path = Slashes(path);
  if (!g_resource_path.empty() && g_resource_path.back() != '/') g_resource_path += '/';
}

std::string PaintManager::GetResourcePath() {
  std::lock_guard<std::mutex> lock(g_resource_mutex);
  return g_resource_path;
}

std::string PaintManager::ResolvePath(std::string_view file) {
  std::string f = Slashes(file);
  if (!f.empty() && f.front() == '/') {
    // An absolute name, or one that already begins with the resource folder.
    return f;
  }
  std::string base = GetResourcePath();
  // Names written as "\pwd_hot.png" after an empty folder come out as "/pwd_hot.png" above.
  return base + f;
}

void PaintManager::ReloadImages() { g_image_generation.fetch_add(1); }
int PaintManager::ImageGeneration() { return g_image_generation.load(); }

void PaintManager::Init(Window* window) {
  window_ = window;
  // The window's thread holds the controls from now on, wherever the object was made.
  std::lock_guard<std::mutex> lock(g_managers_mutex);
  owner_thread_ = std::this_thread::get_id();
}

bool PaintManager::AttachDialog(Control* root) {
  if (!root) return false;
  root_.reset(root);
  root->SetManager(this, nullptr);
  NeedUpdate();
  return true;
}

Control* PaintManager::FindControl(std::string_view name) const {
  return root_ ? root_->FindControl(name) : nullptr;
}

Control* PaintManager::FindControl(Point pt) const {
  const_cast<PaintManager*>(this)->UpdateLayout();
  return root_ ? root_->FindControlAt(pt) : nullptr;
}

Control* PaintManager::FindSubControlByName(Control* parent, std::string_view name) {
  if (!parent) return nullptr;
  if (auto* c = static_cast<Container*>(parent->GetInterface("Container"))) {
    return c->FindSubControl(name);
  }
  return nullptr;
}

void PaintManager::AddNotifier(INotifyUI* notifier) {
  if (std::find(notifiers_.begin(), notifiers_.end(), notifier) == notifiers_.end()) {
    notifiers_.push_back(notifier);
  }
}

void PaintManager::RemoveNotifier(INotifyUI* notifier) {
  notifiers_.erase(std::remove(notifiers_.begin(), notifiers_.end(), notifier), notifiers_.end());
}

void PaintManager::AddPreMessageFilter(IMessageFilterUI* filter) { pre_filters_.push_back(filter); }

void PaintManager::RemovePreMessageFilter(IMessageFilterUI* filter) {
  pre_filters_.erase(std::remove(pre_filters_.begin(), pre_filters_.end(), filter),
                     pre_filters_.end());
}

bool PaintManager::SendNotify(Control* sender, std::string_view type, WPARAM wparam,
                              LPARAM lparam, bool async) {
  TNotifyUI msg;
  msg.type = std::string(type);
  msg.sender = sender;
  msg.wparam = wparam;
  msg.lparam = lparam;
  return SendNotify(msg, async);
}

bool PaintManager::SendNotify(TNotifyUI& msg, bool async) {
  msg.timestamp = rtc::TimeMillis();
  if (msg.sender && msg.sender_name.empty()) msg.sender_name = msg.sender->GetName();
  if (async) {
    async_.push_back(msg);
    if (window_ && window_->GetDispatcher()) {
      WindowHandle h = window_->GetHWND();
      window_->GetDispatcher()->PostTask([this, h] {
        if (IsWindow(h)) DeliverAsync();
      });
    }
    return true;
  }
  bool had_sender = msg.sender != nullptr;
  // A notifier may remove itself or others while handling: walk a copy. The message is watched
  // meanwhile, so that a handler removing the sender clears it for everyone after.
  delivering_.push_back(&msg);
  std::vector<INotifyUI*> notifiers = notifiers_;
  for (INotifyUI* n : notifiers) {
    if (had_sender && !msg.sender) break;
    if (std::find(notifiers_.begin(), notifiers_.end(), n) != notifiers_.end()) n->Notify(msg);
  }
  delivering_.erase(std::find(delivering_.begin(), delivering_.end(), &msg));
  return !had_sender || msg.sender != nullptr;
}

void PaintManager::DeliverAsync() {
  while (!async_.empty()) {
    TNotifyUI msg = async_.front();
    async_.erase(async_.begin());
    if (msg.type.empty()) continue;  // its sender went away
    SendNotify(msg, false);
  }
}

void PaintManager::SetFocus(Control* control) {
  if (control == focus_) return;
  Control* old = focus_;
  focus_ = control;
  if (old) {
    Event e;
    e.type = Event::kKillFocus;
    old->DoEvent(e);
    if (focus_ == control && old->GetManager() == this) SendNotify(old, "killfocus");
  }
  if (control && focus_ == control) {
    Event e;
    e.type = Event::kSetFocus;
    control->DoEvent(e);
    if (focus_ == control) SendNotify(control, "setfocus");
  }
}

void PaintManager::AddDefaultAttributeList(std::string_view control_class, std::string_view list) {
  defaults_[std::string(control_class)] = std::string(list);
}

std::string PaintManager::GetDefaultAttributeList(std::string_view control_class) const {
  for (const auto& [name, list] : defaults_) {
    if (NameEqualsNoCase(name, control_class)) return list;
  }
  return std::string();
}

void PaintManager::AddFont(int id, const FontInfo& font, bool is_default) {
  fonts_[id] = font;
  if (is_default) default_font_ = font;
}

const FontInfo& PaintManager::GetFont(int id) const {
  auto it = fonts_.find(id);
  return it == fonts_.end() ? default_font_ : it->second;
}

void PaintManager::NeedUpdate() {
  need_layout_ = true;
  Invalidate();
}

void PaintManager::Invalidate() {
  dirty_ = true;
  if (window_ && window_->GetDispatcher() && window_->GetHWND()) {
    window_->GetDispatcher()->InvalidateWindow(window_->GetHWND());
  }
}

void PaintManager::UpdateLayout() {
  if (!root_ || !window_) return;
  Rect client = window_->GetClientRect();
  if (need_layout_ || !(client == laid_out_in_)) {
    need_layout_ = false;
    laid_out_in_ = client;
    root_->Layout(client);
  }
}

void PaintManager::Paint(Painter& painter) {
  UpdateLayout();
  dirty_ = false;
  if (root_) root_->Paint(painter, window_ ? window_->GetClientRect() : root_->GetPos());
}

Size PaintManager::MeasureText(std::string_view text, int font) const {
  const FontInfo& f = GetFont(font);
  if (measurer_) return measurer_->MeasureText(text, f);
  // Without a display: half the font size for narrow characters, the full size for wide ones.
  int w = 0;
  for (char32_t cp : DecodeUtf8(text)) w += cp >= 0x2E80 ? f.size : f.size / 2;
  return {w, f.size};
}

void PaintManager::ForgetControl(Control* control) {
  auto inside = [control](Control* c) {
    for (; c; c = c->GetParent()) {
      if (c == control) return true;
    }
    return false;
  };
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(g_managers_mutex);
  for (PaintManager* m : g_managers) {
    if (m->owner_thread_ != self) continue;
    if (inside(m->focus_)) m->focus_ = nullptr;
    if (inside(m->capture_)) m->capture_ = nullptr;
    for (Control*& c : m->hot_path_) {
      if (inside(c)) c = nullptr;
    }
    m->hot_path_.erase(std::remove(m->hot_path_.begin(), m->hot_path_.end(), nullptr),
                       m->hot_path_.end());
    for (TNotifyUI* n : m->delivering_) {
      if (inside(n->sender)) n->sender = nullptr;
    }
    for (Control*& c : m->watched_) {
      if (inside(c)) c = nullptr;
    }
    for (Control*& c : m->leaving_) {
      if (inside(c)) c = nullptr;
    }
    for (Control*& c : m->entering_) {
      if (inside(c)) c = nullptr;
    }
    for (TNotifyUI& n : m->async_) {
      if (inside(n.sender)) n.type.clear(), n.sender = nullptr;
    }
  }
}

namespace {

// The chain from a hit control up to the root of the window it was found in. Items that a
// drop-down shows belong to their combo, so their chain ends at the drop-down's own root.
std::vector<Control*> ChainOf(Control* hit, Control* root) {
  std::vector<Control*> chain;
  for (Control* c = hit; c; c = c->GetParent()) {
    chain.push_back(c);
    if (c == root) break;
    auto* item = static_cast<ListContainerElement*>(c->GetInterface("ListItem"));
    if (item && item->GetOwner() && item->GetOwner()->GetInterface("Combo") &&
        c->GetManager() != (root ? root->GetManager() : nullptr)) {
      if (root) chain.push_back(root);
      break;
    }
  }
  return chain;
}

}  // namespace

void PaintManager::SetHotPath(std::vector<Control*> path) {
  std::vector<Control*> old = hot_path_;
  hot_path_ = path;
  // Leaves innermost first, then enters outermost first. A handler may destroy controls: the
  // pending lists are members, which ForgetControl scrubs, so no event reaches a dead control.
  leaving_.clear();
  for (Control* c : old) {
    if (std::find(path.begin(), path.end(), c) == path.end()) leaving_.push_back(c);
  }
  entering_.clear();
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (std::find(old.begin(), old.end(), *it) == old.end()) entering_.push_back(*it);
  }
  while (!leaving_.empty()) {
    Control* c = leaving_.front();
    leaving_.erase(leaving_.begin());
    if (!c) continue;
    Event e;
    e.type = Event::kMouseLeave;
    c->DoEvent(e);
  }
  while (!entering_.empty()) {
    Control* c = entering_.front();
    entering_.erase(entering_.begin());
    if (!c) continue;
    Event e;
    e.type = Event::kMouseEnter;
    c->DoEvent(e);
  }
}

bool PaintManager::DispatchUp(Control* from, Event& event, Control** taker) {
  if (taker) *taker = nullptr;
  std::vector<Control*> chain = ChainOf(from, root_.get());
  for (size_t i = 0; i < chain.size(); ++i) {
    Control* c = chain[i];
    // The control is watched while it handles the event: a handler that removes it (or the
    // rest of the chain) clears the watch, and nothing touches it afterwards.
    watched_ = chain;
    watched_.erase(watched_.begin(), watched_.begin() + static_cast<long>(i));
    bool took = c->DoEvent(event);
    bool alive = !watched_.empty() && watched_.front() == c;
    std::vector<Control*> rest(watched_.begin() + (watched_.empty() ? 0 : 1), watched_.end());
    watched_.clear();
    if (took) {
      if (taker && alive) *taker = c;
      return true;
    }
    if (!alive) return false;
    // Go on only with the part of the chain that is still there.
    chain.resize(i + 1);
    for (Control* r : rest) {
      if (!r) break;
      chain.push_back(r);
    }
  }
  return false;
}

void PaintManager::MoveFocus(bool forward) {
  if (!root_) return;
  std::vector<Control*> order;
  std::vector<Control*> stack{root_.get()};
  while (!stack.empty()) {
    Control* c = stack.back();
    stack.pop_back();
    if (!c->IsOwnVisible()) continue;
    if (c->IsFocusable() && c->IsEnabled() && c->IsTabStop()) order.push_back(c);
    if (auto* k = static_cast<Container*>(c->GetInterface("Container"))) {
      if (c->GetInterface("Combo")) continue;
      for (int i = k->GetCount() - 1; i >= 0; --i) stack.push_back(k->GetItemAt(i));
    }
  }
  if (order.empty()) return;
  auto it = std::find(order.begin(), order.end(), focus_);
  // From no stop (nothing focused, or a control out of the order) to the first or the last.
  size_t index = forward ? 0 : order.size() - 1;
  if (it != order.end()) {
    size_t cur = static_cast<size_t>(it - order.begin());
    index = forward ? (cur + 1) % order.size() : (cur + order.size() - 1) % order.size();
  }
  SetFocus(order[index]);
}

bool PaintManager::PreMessageHandler(uint32_t msg, WPARAM wparam, LPARAM lparam,
                                     LRESULT& result) {
  for (IMessageFilterUI* f : std::vector<IMessageFilterUI*>(pre_filters_)) {
    bool handled = false;
    LRESULT r = f->MessageHandler(msg, wparam, lparam, handled);
    if (handled) {
      result = r;
      return true;
    }
  }
  return false;
}

bool PaintManager::MessageHandler(uint32_t msg, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  result = 0;
  if (!root_) return false;
  switch (msg) {
    case WM_SIZE:
      NeedUpdate();
      break;
    case WM_MOUSEMOVE: {
      Point pt = PointFromLParam(lparam);
      Control* hit = FindControl(pt);
      SetHotPath(hit ? ChainOf(hit, root_.get()) : std::vector<Control*>());
      Event e;
      e.type = Event::kMouseMove;
      e.pt = pt;
      if (capture_) capture_->DoEvent(e);
      else if (hit && std::find(hot_path_.begin(), hot_path_.end(), hit) != hot_path_.end())
        DispatchUp(hit, e, nullptr);
      break;
    }
    case WM_MOUSELEAVE:
      if (!capture_) SetHotPath({});
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      Point pt = PointFromLParam(lparam);
      Control* hit = FindControl(pt);
      SetHotPath(hit ? ChainOf(hit, root_.get()) : std::vector<Control*>());
      // A press where the pointer came to rest without moving (the controls under it were made
      // anew) enters those controls first, and entering may show what the press is meant for (a
      // card's button that shows on hover): the press goes to what is under the point once the
      // entering has shown it. Bounded, for controls that keep changing what they show.
      for (int pass = 0; pass < 4; ++pass) {
        Control* now = FindControl(pt);
        if (now == hit) break;
        hit = now;
        SetHotPath(hit ? ChainOf(hit, root_.get()) : std::vector<Control*>());
      }
      if (!hit || std::find(hot_path_.begin(), hot_path_.end(), hit) == hot_path_.end()) break;
      Control* focusable = nullptr;
      for (Control* c : ChainOf(hit, root_.get())) {
        if (c->IsFocusable() && c->IsEnabled()) {
          focusable = c;
          break;
        }
      }
      SetFocus(focusable);
      if (!hit || std::find(hot_path_.begin(), hot_path_.end(), hit) == hot_path_.end()) break;
      Event e;
      e.type = msg == WM_LBUTTONDOWN ? Event::kButtonDown : Event::kDoubleClick;
      e.pt = pt;
      Control* taker = nullptr;
      DispatchUp(hit, e, &taker);
      capture_ = taker;
      break;
    }
    case WM_LBUTTONUP: {
      Point pt = PointFromLParam(lparam);
      Event e;
      e.type = Event::kButtonUp;
      e.pt = pt;
      if (Control* c = capture_) {
        capture_ = nullptr;
        c->DoEvent(e);
      }
      break;
    }
    case WM_MOUSEWHEEL: {
      Point pt = PointFromLParam(lparam);
      Control* hit = FindControl(pt);
      if (!hit) break;
      Event e;
      e.type = Event::kScrollWheel;
      e.pt = pt;
      e.wheel = static_cast<int16_t>((wparam >> 16) & 0xFFFF) > 0 ? 1 : -1;
      DispatchUp(hit, e, nullptr);
      break;
    }
    case WM_KEYDOWN: {
      bool taken = false;
      if (focus_) {
        Event e;
        e.type = Event::kKeyDown;
        e.key = static_cast<uint32_t>(wparam);
        taken = focus_->DoEvent(e);
      }
      // Tab to the next control that takes the focus, Shift+Tab back.
      if (!taken && wparam == VK_TAB) {
        Dispatcher* d = window_ ? window_->GetDispatcher() : nullptr;
        MoveFocus(!(d && d->IsShiftDown()));
      }
      break;
    }
    case WM_CHAR:
      if (focus_) {
        Event e;
        e.type = Event::kChar;
        e.key = static_cast<uint32_t>(wparam);
        focus_->DoEvent(e);
      }
      break;
    default:
      break;
  }
  DeliverAsync();
  return false;
}

}  // namespace ui
