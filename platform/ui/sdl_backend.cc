#include "platform/ui/sdl_backend.h"

#include <SDL_image.h>
#include <fontconfig/fontconfig.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>

#include "platform/present/sdl_present.h"
#include "platform/ui/x11_errors.h"
#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"

// Last: it brings in Xlib, whose macros would rename names in the headers above.
#include "platform/ui/sdl_backend_internal.h"
#include <X11/Xatom.h>

namespace ui {

bool X11Of(SDL_Window* window, Display** display, ::Window* xwindow) {
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (!SDL_GetWindowWMInfo(window, &wm) || wm.subsystem != SDL_SYSWM_X11) return false;
  *display = wm.info.x11.display;
  *xwindow = wm.info.x11.window;
  return true;
}

namespace {

// Asks the window manager, by a message to the root window, to do `what` to the window (the
// message's four numbers as the window manager's conventions give them for `what`).
void AskWindowManager(Display* display, ::Window xwindow, const char* what,
                      std::initializer_list<long> data) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xwindow;
  e.xclient.message_type = XInternAtom(display, what, False);
  e.xclient.format = 32;
  int i = 0;
  for (long d : data) e.xclient.data.l[i++] = d;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

}  // namespace

Point PlaceOf(SDL_Window* window) {
  Point at;
  Display* display = nullptr;
  ::Window xwindow = 0;
  ::Window child = 0;
  if (X11Of(window, &display, &xwindow) &&
      XTranslateCoordinates(display, xwindow, DefaultRootWindow(display), 0, 0, &at.x, &at.y,
                            &child)) {
    return at;
  }
  SDL_GetWindowPosition(window, &at.x, &at.y);
  return at;
}

SdlBackend::SdlBackend() : fonts_(std::make_unique<Fonts>()) {
  // SDL would turn SIGINT and SIGTERM into a quit event that no window acts on, leaving a program
  // that a terminate signal cannot stop. Leave the signals their default: the process ends.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A click that gives a window the focus is a click on it too, as the toolkit's windows expect.
  // SDL's X11 driver otherwise drops a press read within 10 ms of the window's FocusIn, and with
  // it its release: the first click on a window the window manager focuses on that click, or one
  // that came in while a modal box was closing, is lost without a trace.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  auto env = [](const char* name) {
    const char* value = SDL_getenv(name);
    return std::string(value ? value : "");
  };
  // Said plainly, before SDL goes looking for a display and leaves its own messages about it.
  if (env("SDL_VIDEODRIVER").empty() && env("DISPLAY").empty() && env("WAYLAND_DISPLAY").empty()) {
    error_ = "no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    return;
  }
  // The display that is named is the one to open: SDL would otherwise try the other kind too
  // when it fails, and leave that one's complaint beside ours.
  const bool x11 = !env("DISPLAY").empty();
  const bool wayland = !env("WAYLAND_DISPLAY").empty();
  if (env("SDL_VIDEODRIVER").empty() && x11 != wayland) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, x11 ? "x11" : "wayland");
  }
  x11_errors_ = std::make_unique<X11ErrorGuard>();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    const std::string display = env("DISPLAY").empty() ? env("WAYLAND_DISPLAY") : env("DISPLAY");
    error_ = display.empty() ? std::string("cannot start the window system: ") + SDL_GetError()
                             : "cannot open the display \"" + display + "\": " + SDL_GetError();
    return;
  }
  // Without a display SDL falls back on a window nobody can see. A desktop program must not run
  // on invisibly: unless a driver was asked for by name (tests ask for "offscreen"), that is no
  // display at all.
  if (const char* driver = SDL_GetCurrentVideoDriver();
      driver && (std::string(driver) == "offscreen" || std::string(driver) == "dummy") &&
      !SDL_getenv("SDL_VIDEODRIVER")) {
    error_ = "no display to open a window on";
    return;
  }
  if (const char* driver = SDL_GetCurrentVideoDriver(); driver && std::string(driver) == "x11") {
    x11_errors_->OnTop();
  }
  if ((IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG) == 0) {
    error_ = std::string("SDL_image: ") + IMG_GetError();
    return;
  }
  if (TTF_Init() != 0) {
    error_ = std::string("SDL_ttf: ") + TTF_GetError();
    return;
  }
  wake_event_ = SDL_RegisterEvents(1);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // SDL's text events stay on for the backend's whole life, whichever control has the focus. SDL
  // drops the text of a key it reads while they are off, and throws away the text already queued
  // when they are turned off; and it reads everything waiting on the display at once. A click on a
  // field and the keys typed right after it come in one such batch when the program is busy or the
  // typist quick, and are read before the click has moved the focus: had the events followed the
  // focus, those keys would be lost. Text for a focus that takes none goes nowhere in the toolkit.
  if (!SDL_IsTextInputActive()) SDL_StartTextInput();
  ok_ = wake_event_ != static_cast<uint32_t>(-1);
  if (!ok_) error_ = "SDL: no user event left";
}

SdlBackend::~SdlBackend() {
  if (wake_fd_ >= 0) close(wake_fd_);
  if (cursor_) SDL_FreeCursor(cursor_);
  fonts_.reset();
  if (TTF_WasInit()) TTF_Quit();
  IMG_Quit();
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  // Only now: SDL reads what is left on its connections as it closes them.
  x11_errors_.reset();
  // SDL keeps an error text per thread (start-up leaves one whenever an optional part is missing)
  // and frees it only for threads it started itself; this one is ours, and may end after this.
  SDL_TLSCleanup();
}

std::string SdlBackend::FindFontFile(std::string_view family, int* face_index) {
  std::string result;
  *face_index = 0;
  FcPattern* pattern = FcPatternCreate();
  std::string fam(family);
  if (!fam.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(fam.c_str()));
  FcLangSet* langs = FcLangSetCreate();
  FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>("zh-cn"));
  FcPatternAddLangSet(pattern, FC_LANG, langs);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult res;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &res)) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
      result = reinterpret_cast<const char*>(file);
    }
    int index = 0;
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) *face_index = index;
    FcPatternDestroy(match);
  }
  FcLangSetDestroy(langs);
  FcPatternDestroy(pattern);
  return result;
}

SdlBackend::Native* SdlBackend::NativeOf(Window* window) const {
  return window ? static_cast<Native*>(window->GetNativeData()) : nullptr;
}

SDL_Window* SdlBackend::GetSdlWindow(Window* window) const {
  Native* n = NativeOf(window);
  return n ? n->window : nullptr;
}

SDL_Renderer* SdlBackend::GetSdlRenderer(Window* window) const {
  Native* n = NativeOf(window);
  return n ? n->renderer : nullptr;
}

bool SdlBackend::CreateNativeWindow(Window* window) {
  if (!ok_) return false;
  display_touched_ = true;
  dispatcher_ = window->GetDispatcher();
  const Rect& r = window->GetWindowRect();
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (!(window->GetStyle() & WS_CAPTION)) flags |= SDL_WINDOW_BORDERLESS;
  auto native = std::make_unique<Native>();
  std::string title = window->GetTitle();
  native->window = SDL_CreateWindow(title.c_str(), r.left, r.top, std::max(1, r.Width()),
                                    std::max(1, r.Height()), flags);
  if (!native->window) {
    LOG(LS_ERROR) << "SDL_CreateWindow: " << SDL_GetError();
    return false;
  }
  native->renderer = present::CreateRenderer(native->window);
  if (!native->renderer) return false;
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(native->renderer, &info) == 0) {
    LOG(LS_INFO) << "SDL renderer of " << window->GetWindowClassName() << ": " << info.name;
    native->software = (info.flags & SDL_RENDERER_SOFTWARE) != 0;
  }
  by_sdl_id_[SDL_GetWindowID(native->window)] = window->GetHWND();
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (display_fd_.load() < 0 && wake_fd_ >= 0 && X11Of(native->window, &display, &xwindow)) {
    display_ = display;
    display_fd_.store(ConnectionNumber(display));
  }
  // An owned window belongs to its owner for the window manager too (transient for it): kept
  // above it, never behind it when the owner is clicked. Only X11 knows the hint; elsewhere the
  // call fails and nothing changes.
  if (Dispatcher* d = window->GetDispatcher()) {
    Window* owner = d->FromHandle(window->GetParent());
    while (owner && owner->IsOverlay()) owner = d->FromHandle(owner->GetParent());
    if (Native* o = NativeOf(owner)) SDL_SetWindowModalFor(native->window, o->window);
  }
  window->SetNativeData(native.release());
  return true;
}

void SdlBackend::DestroyNativeWindow(Window* window) {
  Native* n = NativeOf(window);
  if (!n) return;
  display_touched_ = true;
  by_sdl_id_.erase(SDL_GetWindowID(n->window));
  delete n;
  window->SetNativeData(nullptr);
}

void SdlBackend::UpdateNativeWindow(Window* window) {
  Native* n = NativeOf(window);
  if (!n) return;
  display_touched_ = true;
  const Rect& r = window->GetWindowRect();
  SDL_SetWindowTitle(n->window, window->GetTitle().c_str());
  if (window->GetIcon() != n->icon) {
    n->icon = window->GetIcon();
    if (SDL_Surface* icon = n->icon.empty() ? nullptr : IMG_Load(n->icon.c_str())) {
      SDL_SetWindowIcon(n->window, icon);
      SDL_FreeSurface(icon);
    } else if (!n->icon.empty()) {
      LOG(LS_WARNING) << "cannot load window icon '" << n->icon << "': " << IMG_GetError();
    }
  }
  SDL_SetWindowBordered(n->window, (window->GetStyle() & WS_CAPTION) ? SDL_TRUE : SDL_FALSE);
  int w = 0, h = 0, x = 0, y = 0;
  SDL_GetWindowSize(n->window, &w, &h);
  const Point at = PlaceOf(n->window);
  const Size screen = GetScreenSize();
  // The window manager tells a full screen by a frameless window's size alone.
  const bool filled = w == screen.cx && h == screen.cy;
  if (w != std::max(1, r.Width()) || h != std::max(1, r.Height())) {
    SDL_SetWindowSize(n->window, std::max(1, r.Width()), std::max(1, r.Height()));
  }
  // Against the place the display has, not SDL's: SDL may hold the window where it is not, and
  // would then leave it where it is, or move it nowhere.
  SDL_GetWindowPosition(n->window, &x, &y);
  if (at.x != r.left || at.y != r.top || x != r.left || y != r.top) {
    SDL_SetWindowPosition(n->window, r.left, r.top);
  }
  if (filled && !(r.Width() == screen.cx && r.Height() == screen.cy) && !SDL_GetKeyboardFocus()) {
    GiveWay(n);
  }
  bool shown = (SDL_GetWindowFlags(n->window) & SDL_WINDOW_SHOWN) != 0;
  // A window the user minimised stays so until it is shown again (a move or a new size does not
  // bring it back).
  if (window->IsVisible() && !window->IsIconic() && !shown) ShowNative(n);
  if (!window->IsVisible() && shown) SDL_HideWindow(n->window);
  if (!window->IsVisible() && n->map_pending) {
    // Not to be mapped after all, should the window manager still map it.
    n->map_pending = false;
    Display* display = nullptr;
    ::Window xwindow = 0;
    if (X11Of(n->window, &display, &xwindow)) {
      XWithdrawWindow(display, xwindow, DefaultScreen(display));
    }
  }
}

void SdlBackend::GiveWay(Native* n) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!X11Of(n->window, &display, &xwindow)) return;
  display_touched_ = true;
  // A window manager keeps a window without a frame that fills the screen above all others, as
  // a full screen, and one that then takes a smaller size stays above the window the user turned
  // to: it is put below that one (the window that has the keyboard), or below every other.
  ::Window active = 0;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display),
                         XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                         False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count == 1) {
    active = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  if (active == 0 || active == xwindow) {
    XLowerWindow(display, xwindow);
  } else {
    // As a pager asks it (the user's own choice): below the active window.
    AskWindowManager(display, xwindow, "_NET_RESTACK_WINDOW",
                     {2, static_cast<long>(active), Below});
  }
  XFlush(display);
}

void SdlBackend::ShowNative(Native* n) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!X11Of(n->window, &display, &xwindow)) {
    SDL_ShowWindow(n->window);
    return;
  }
  // SDL maps the window and then waits for the map without a bound, and a window manager need
  // not map it: one keeps a minimised window minimised while a modal box of its shows, and the
  // program would wait for ever, its box answering nothing. The map is asked for here and waited
  // for a short while; a window still unmapped then is shown when the window manager maps it
  // (SDL hears of it), and asked for again, without a wait, at the next showing (when the box
  // that held it closes).
  if (n->map_pending) {
    XMapRaised(display, xwindow);
    return;
  }
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, xwindow, &attributes)) return;
  if (attributes.map_state == IsUnmapped) {
    XMapRaised(display, xwindow);
    const int64_t end = rtc::TimeMillis() + kMapWaitMs;
    for (;;) {
      if (!XGetWindowAttributes(display, xwindow, &attributes)) return;
      if (attributes.map_state != IsUnmapped) break;
      const int64_t left = end - rtc::TimeMillis();
      if (left <= 0) {
        LOG(LS_INFO) << "The window manager has not shown the window yet";
        n->map_pending = true;
        return;
      }
      pollfd fd = {ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(std::min<int64_t>(left, 10)));
    }
  }
  // Mapped. Its news is taken off the queue, as SDL's own wait would: read later, after the
  // window was hidden again, it would have SDL hold a hidden window as shown, and never show it.
  XEvent mapped;
  XCheckIfEvent(
      display, &mapped,
      [](Display*, XEvent* e, XPointer w) {
        return e->type == MapNotify && e->xmap.window == *reinterpret_cast<::Window*>(w) ? True : False;
      },
      reinterpret_cast<XPointer>(&xwindow));
  // SDL only takes note of it.
  SDL_ShowWindow(n->window);
}

void SdlBackend::SetModal(Window* window, bool modal) {
  Native* n = NativeOf(window);
  if (!n) return;
  display_touched_ = true;
  ::Display* display = nullptr;
  ::Window xwindow = 0;
  if (!X11Of(n->window, &display, &xwindow)) return;
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom modal_atom = XInternAtom(display, "_NET_WM_STATE_MODAL", False);
  if (!(SDL_GetWindowFlags(n->window) & SDL_WINDOW_SHOWN)) {
    // Not mapped yet: the window manager reads the state when the window is mapped.
    Atom* atoms = nullptr;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    std::vector<Atom> kept;
    if (XGetWindowProperty(display, xwindow, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, reinterpret_cast<unsigned char**>(&atoms)) == Success &&
        atoms && format == 32) {
      for (unsigned long i = 0; i < count; ++i) {
        if (atoms[i] != modal_atom) kept.push_back(atoms[i]);
      }
    }
    if (atoms) XFree(atoms);
    if (modal) kept.push_back(modal_atom);
    XChangeProperty(display, xwindow, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(kept.data()), static_cast<int>(kept.size()));
  } else {
    // Mapped: the window manager owns the property and is asked to change it: added or removed,
    // from an application.
    AskWindowManager(display, xwindow, "_NET_WM_STATE",
                     {modal ? 1 : 0, static_cast<long>(modal_atom), 0, 1});
  }
  XFlush(display);
}

void SdlBackend::Raise(Window* window) {
  display_touched_ = true;
  if (Native* n = NativeOf(window)) SDL_RaiseWindow(n->window);
}

void SdlBackend::Reown(Window* window) {
  Native* n = NativeOf(window);
  Dispatcher* d = window->GetDispatcher();
  if (!n || !d) return;
  display_touched_ = true;
  Window* owner = d->FromHandle(window->GetParent());
  while (owner && owner->IsOverlay()) owner = d->FromHandle(owner->GetParent());
  // Written again, the hint is read again: the window manager lets go of it while the owner is
  // unmapped and does not look for it when the owner is mapped anew.
  if (Native* o = NativeOf(owner)) SDL_SetWindowModalFor(n->window, o->window);
  // Covered meanwhile: drawn whole again.
  n->ForgetShown();
}

void SdlBackend::Minimize(Window* window) {
  display_touched_ = true;
  if (Native* n = NativeOf(window)) SDL_MinimizeWindow(n->window);
}

int SdlBackend::GetRefreshRate() {
  SDL_DisplayMode mode;
  if (SDL_GetCurrentDisplayMode(0, &mode) != 0) return 0;
  return mode.refresh_rate;
}

Size SdlBackend::GetScreenSize() {
  SDL_DisplayMode mode;
  if (SDL_GetCurrentDisplayMode(0, &mode) != 0) return {1280, 720};
  return {mode.w, mode.h};
}

}  // namespace ui
