// The event loop: waiting on the display and the wake counter, SDL's events translated into the
// toolkit's mouse, key, text and window messages, the pointer's picture, and text input.
#include <SDL_image.h>
#include <poll.h>
#include <unistd.h>

#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"

// Last: it brings in Xlib, whose macros would rename names in the headers above.
#include "platform/ui/sdl_backend_internal.h"

namespace ui {

namespace {

WPARAM KeyOf(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<WPARAM>('A' + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return static_cast<WPARAM>('0' + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return VK_F1 + static_cast<WPARAM>(k - SDLK_F1);
  switch (k) {
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_TAB: return VK_TAB;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_UP: return VK_UP;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_HOME: return VK_HOME;
    case SDLK_END: return VK_END;
    default: return 0;
  }
}

}  // namespace

void SdlBackend::UpdateCursor(WindowHandle handle) {
  Window* window = dispatcher_ ? dispatcher_->FromHandle(handle) : nullptr;
  const std::string image = window ? window->GetCursorImage() : std::string();
  if (image == cursor_image_) return;
  cursor_image_ = image;
  SDL_Cursor* cursor = nullptr;
  if (!image.empty()) {
    if (SDL_Surface* picture = IMG_Load(image.c_str())) {
      cursor = SDL_CreateColorCursor(picture, picture->w / 2, picture->h / 2);
      SDL_FreeSurface(picture);
    } else {
      LOG(LS_WARNING) << "cannot load cursor '" << image << "': " << IMG_GetError();
    }
  }
  SDL_SetCursor(cursor ? cursor : SDL_GetDefaultCursor());
  if (cursor_) SDL_FreeCursor(cursor_);
  cursor_ = cursor;
}

void SdlBackend::Translate(const SDL_Event& e) {
  // What a handler does about the event may ask things of the display.
  display_touched_ = true;
  Dispatcher* d = dispatcher_;
  if (!d) return;
  auto handle_of = [this](uint32_t id) -> WindowHandle {
    auto it = by_sdl_id_.find(id);
    return it == by_sdl_id_.end() ? 0 : it->second;
  };
  switch (e.type) {
    case SDL_MOUSEMOTION: {
      Point screen;
      SDL_GetGlobalMouseState(&screen.x, &screen.y);
      const WindowHandle target = handle_of(e.motion.windowID);
      d->DeliverMouse(target, WM_MOUSEMOVE, {e.motion.x, e.motion.y}, 0, &screen);
      UpdateCursor(target);
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (e.button.button != SDL_BUTTON_LEFT) break;
      Point screen;
      SDL_GetGlobalMouseState(&screen.x, &screen.y);
      uint32_t msg = e.type == SDL_MOUSEBUTTONUP ? WM_LBUTTONUP
                     : e.button.clicks == 2       ? WM_LBUTTONDBLCLK
                                                  : WM_LBUTTONDOWN;
      d->DeliverMouse(handle_of(e.button.windowID), msg, {e.button.x, e.button.y},
                      msg == WM_LBUTTONUP ? 0 : 1, &screen);
      break;
    }
    case SDL_MOUSEWHEEL: {
      Point pt;
      SDL_GetMouseState(&pt.x, &pt.y);
      WPARAM w = static_cast<WPARAM>(static_cast<uint16_t>(static_cast<int16_t>(e.wheel.y * 120)))
                 << 16;
      d->DeliverMouse(handle_of(e.wheel.windowID), WM_MOUSEWHEEL, pt, w);
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      WPARAM key = KeyOf(e.key.keysym.sym);
      if (key) {
        d->DeliverKey(e.type == SDL_KEYDOWN ? WM_KEYDOWN : WM_KEYUP, key,
                      (e.key.keysym.mod & KMOD_SHIFT) != 0);
      }
      // A letter held with Ctrl gives no text; it reaches text fields as its control character
      // (Ctrl+A as 0x01), as a keyboard layer reports it.
      if (e.type == SDL_KEYDOWN && (e.key.keysym.mod & KMOD_CTRL) && key >= 'A' && key <= 'Z') {
        d->DeliverKey(WM_CHAR, key - 'A' + 1);
      }
      break;
    }
    case SDL_TEXTINPUT:
      d->DeliverText(e.text.text);
      break;
    case SDL_WINDOWEVENT: {
      WindowHandle h = handle_of(e.window.windowID);
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          // The window manager's close, as the system menu's.
          PostMessage(h, WM_SYSCOMMAND, SC_CLOSE, 0);
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          d->DeliverFocus(h, true);
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          // When the keyboard goes from one of our windows to another, SDL reports the loss just
          // before the gain, and by now holds the window that gained it: only a loss that leaves
          // none of ours with the keyboard (another program's window has it, or no window) is
          // the program's own.
          if (!SDL_GetKeyboardFocus()) d->DeliverFocus(h, false);
          break;
        case SDL_WINDOWEVENT_MOVED:
          // Moved by the window manager (or the user through it), or SDL's answer to a move of
          // ours. Taken as the display has the place now, neither as the event says (an answer to
          // an earlier move may be read after a later move was asked for) nor as SDL holds it.
          if (Native* n = NativeOf(d->FromHandle(h))) d->DeliverMove(h, PlaceOf(n->window));
          break;
        case SDL_WINDOWEVENT_MINIMIZED:
          d->DeliverMinimize(h, true);
          break;
        case SDL_WINDOWEVENT_LEAVE:
          d->DeliverMouseLeave(h);
          break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
          // Mapped: no longer minimised, and where the window manager put it, which need not be
          // where it was asked to.
          d->DeliverMinimize(h, false);
          if (Native* n = NativeOf(d->FromHandle(h))) {
            n->map_pending = false;
            d->DeliverMove(h, PlaceOf(n->window));
          }
          [[fallthrough]];
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          // Mapped again, uncovered or of a new size (which makes the window's surface anew):
          // the window is drawn whole, however little changed since its last picture.
          if (Native* n = NativeOf(d->FromHandle(h))) n->ForgetShown();
          d->InvalidateWindow(h);
          break;
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
}

bool SdlBackend::PumpDue() {
  if (display_touched_ || XEventsQueued(display_, QueuedAlready) > 0) return true;
  return rtc::TimeMillis() - last_pump_ms_ >= kPumpAtLeastEveryMs;
}

bool SdlBackend::NextEvent(SDL_Event* e) {
  if (display_fd_.load() < 0) return SDL_PollEvent(e) != 0;
  if (!pumping_) {
    if (!PumpDue()) return SDL_PeepEvents(e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
    // One sweep: SDL reads the display once and hands out what it read, then says it is done.
    pumping_ = true;
    display_touched_ = false;
    last_pump_ms_ = rtc::TimeMillis();
  }
  if (SDL_PollEvent(e)) return true;
  pumping_ = false;
  return false;
}

void SdlBackend::PollEvents() {
  SDL_Event e;
  while (NextEvent(&e)) Translate(e);
}

void SdlBackend::WaitForEvents(int timeout_ms) {
  SDL_Event e;
  const int display_fd = display_fd_.load();
  if (display_fd < 0) {
    const int got = timeout_ms < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeout_ms);
    TakeWakes();
    if (got) Translate(e);
    return;
  }
  // SDL wakes its own wait by sending an event through the display server, on a connection of
  // its own, each time: a trip through the server per picture the compositor hands over. Here a
  // wake is a count on a descriptor, and the display is read only when it may have something
  // for us: its descriptor is readable, Xlib holds events it read while waiting for a reply, or
  // we asked something of it since the last read, which also flushes what we asked before the
  // poll. Each read of SDL's costs two reads of the socket even when nothing is there, and a
  // session's loop turns forty times a second for the compositor's pictures alone.
  if (NextEvent(&e)) {
    Translate(e);
    return;
  }
  pollfd fds[2] = {{display_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  const int ready = poll(fds, 2, timeout_ms);
  if (ready < 0) {
    display_touched_ = true;  // a signal: SDL turns some into events when it reads
    return;
  }
  if (ready == 0) return;  // the time is up: the caller looks again
  if (fds[1].revents & POLLIN) TakeWakes();
  if (fds[0].revents) display_touched_ = true;
  if (NextEvent(&e)) Translate(e);
}

void SdlBackend::TakeWakes() {
  // An eventfd: one read takes the whole count.
  if (wake_fd_ < 0) return;
  uint64_t count;
  [[maybe_unused]] const ssize_t n = read(wake_fd_, &count, sizeof count);
}

void SdlBackend::Wake() {
  if (!ok_) return;
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    // Full only after 2^64 - 2 wakes unread: a failed write still leaves the loop woken.
    [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
  }
  // Until the loop waits on the display (no window yet, or not X11), SDL's own wait needs an
  // event of SDL's to end it.
  if (display_fd_.load() >= 0) return;
  SDL_Event e{};
  e.type = wake_event_;
  SDL_PushEvent(&e);
}

void SdlBackend::SetTextInput(Window*, bool on, const Rect& caret) {
  display_touched_ = true;
  // Only tells an input method where the caret is: the text events themselves stay on (see the
  // constructor), so a field losing the focus turns nothing off.
  if (!on) return;
  SDL_Rect r = ToSdl(caret);
  SDL_SetTextInputRect(&r);
  if (!SDL_IsTextInputActive()) SDL_StartTextInput();
}

}  // namespace ui
