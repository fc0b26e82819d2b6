#include "platform/ui/sdl_backend.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/present/sdl_present.h"
#include "platform/ui/color_key_shape.h"
#include "platform/ui/paintmanager.h"
#include "platform/ui/painter.h"
#include "platform/ui/x11_errors.h"
#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"

// Xlib last: its macros would rename names in the headers above.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>

namespace ui {

namespace {

// The error a request of the shared memory extension drew while TrapShmError was the handler.
int g_shm_opcode = 0;
int g_shm_error = 0;
XErrorHandler g_shm_previous = nullptr;

int TrapShmError(Display* display, XErrorEvent* error) {
  if (error->request_code == g_shm_opcode) {
    g_shm_error = error->error_code;
    return 0;
  }
  return g_shm_previous ? g_shm_previous(display, error) : 0;
}

// The X display and window of an SDL window; false when SDL is not on X11.
bool X11Of(SDL_Window* window, Display** display, ::Window* xwindow) {
  SDL_SysWMinfo wm;
  SDL_VERSION(&wm.version);
  if (!SDL_GetWindowWMInfo(window, &wm) || wm.subsystem != SDL_SYSWM_X11) return false;
  *display = wm.info.x11.display;
  *xwindow = wm.info.x11.window;
  return true;
}

}  // namespace

// A window's picture put on it by the display straight from the shared memory the picture lies
// in: the segment attached on the display, the image that names it, and the serial of the
// picture the window shows whole from it (0: none known).
struct SharedPut {
  Display* display = nullptr;
  ::Window xwindow = 0;
  GC gc = nullptr;
  XShmSegmentInfo info{};
  XImage* image = nullptr;  // null: no segment attached
  // The display cannot take shared memory from us (another machine's, or no extension): asked once.
  bool refused = false;
  uint64_t serial = 0;
  void Detach() {
    if (image) {
      // The pixels are the picture's, not the image's.
      image->data = nullptr;
      XDestroyImage(image);
      image = nullptr;
      // The server lets the segment go in order, after every put that named it.
      XShmDetach(display, &info);
    }
    info = {};
    serial = 0;
  }
  // Before the window goes: the display is still open then.
  void Release() {
    Detach();
    if (gc) XFreeGC(display, gc);
    gc = nullptr;
  }
  ~SharedPut() { Release(); }
};

struct SdlBackend::Native {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  std::map<std::string, SDL_Texture*> textures;
  std::vector<std::string> missing;  // images already reported as missing
  int generation = 0;
  // The window's own picture, when it shows one.
  SDL_Texture* picture = nullptr;
  int picture_width = 0;
  int picture_height = 0;
  uint64_t picture_serial = 0;  // of the pixels in `picture`; 0: none known
  // The software renderer draws into the window's own surface, which keeps its pixels from one
  // present to the next: there only what changed is copied from the picture. The serial of the
  // picture the surface holds whole, at the picture's own size (0: none known).
  bool software = false;
  uint64_t surface_serial = 0;
  SDL_Surface* surface = nullptr;  // the window surface drawn on last (a new one holds nothing)
  bool shaped = false;  // a colour key has cut the window's shape
  ColorKeyShape shape;  // the shape of the picture keyed last
  uint64_t shape_serial = 0;  // of that picture; 0: none known
  std::string icon;  // the icon file last given to the window
  SharedPut put;
  // The display holds nothing of the window's pictures any more (it was mapped again or exposed:
  // a window without backing store loses its pixels while unmapped or covered): the next paint
  // puts, copies and keys the whole picture, and cuts the shape again, rather than only what
  // changed since the picture shown last.
  void ForgetShown() {
    surface_serial = 0;
    put.serial = 0;
    shape.Reset();
    shape_serial = 0;
  }
  ~Native() {
    put.Release();
    if (picture) SDL_DestroyTexture(picture);
    for (auto& [path, t] : textures) {
      if (t) SDL_DestroyTexture(t);
    }
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
  }
};

// Open fonts by family, size and weight.
class SdlBackend::Fonts {
 public:
  ~Fonts() {
    for (auto& [key, f] : fonts_) {
      if (f) TTF_CloseFont(f);
    }
  }
  TTF_Font* Get(const FontInfo& info) {
    std::string key = info.family + "/" + std::to_string(info.size) + (info.bold ? "b" : "");
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    int index = 0;
    std::string file = FindFontFile(info.family, &index);
    TTF_Font* font = file.empty() ? nullptr : TTF_OpenFontIndex(file.c_str(), info.size, index);
    if (!font) {
      LOG(LS_WARNING) << "no font for '" << info.family << "': " << TTF_GetError();
    } else if (info.bold) {
      TTF_SetFontStyle(font, TTF_STYLE_BOLD);
    }
    fonts_[key] = font;
    return font;
  }

 private:
  std::map<std::string, TTF_Font*> fonts_;
};

namespace {

// The rectangles of the window's picture (`width` x `height`, serial `serial`) that changed since
// the picture of serial `since`, clipped to it; false when that is not known: all of it.
bool PictureDamage(Window* window, uint64_t since, uint64_t serial, int width, int height,
                   std::vector<ShapeRect>* damage) {
  damage->clear();
  if (since == 0 || serial == 0) return false;
  std::vector<Rect> rects;
  std::vector<bool> unkeyed;
  if (!window->GetPictureDamage(since, &rects, &unkeyed)) return false;
  for (size_t i = 0; i < rects.size(); ++i) {
    const Rect& r = rects[i];
    const int x0 = std::max(r.left, 0), x1 = std::min(r.right, width);
    const int y0 = std::max(r.top, 0), y1 = std::min(r.bottom, height);
    const bool none_keyed = unkeyed.size() == rects.size() && unkeyed[i];
    if (x1 > x0 && y1 > y0) damage->push_back({x0, y0, x1 - x0, y1 - y0, none_keyed});
  }
  return true;
}

SDL_Color ToSdl(Color c) {
  return {static_cast<Uint8>((c >> 16) & 0xFF), static_cast<Uint8>((c >> 8) & 0xFF),
          static_cast<Uint8>(c & 0xFF), static_cast<Uint8>(c >> 24)};
}

SDL_Rect ToSdl(const Rect& r) { return {r.left, r.top, r.Width(), r.Height()}; }

class SdlPainter : public Painter {
 public:
  SdlPainter(SDL_Renderer* r, SdlBackend::Fonts* fonts,
             std::map<std::string, SDL_Texture*>* textures, std::vector<std::string>* missing,
             Rect bounds)
      : r_(r), fonts_(fonts), textures_(textures), missing_(missing) {
    clips_.push_back(bounds);
    Apply();
  }

  void FillRect(const Rect& rect, Color color) override {
    if (!(color >> 24)) return;
    SDL_Color c = ToSdl(color);
    SDL_SetRenderDrawBlendMode(r_, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(r_, c.r, c.g, c.b, c.a);
    SDL_Rect s = ToSdl(rect);
    SDL_RenderFillRect(r_, &s);
  }

  void DrawBorder(const Rect& rect, Color color, int width) override {
    for (int i = 0; i < width; ++i) {
      FillRect({rect.left, rect.top + i, rect.right, rect.top + i + 1}, color);
      FillRect({rect.left, rect.bottom - i - 1, rect.right, rect.bottom - i}, color);
      FillRect({rect.left + i, rect.top, rect.left + i + 1, rect.bottom}, color);
      FillRect({rect.right - i - 1, rect.top, rect.right - i, rect.bottom}, color);
    }
  }

  void DrawImage(const std::string& path, const ImageRef& image, const Rect& dest) override {
    SDL_Texture* t = Texture(path);
    if (!t) return;
    int tw = 0, th = 0;
    SDL_QueryTexture(t, nullptr, nullptr, &tw, &th);
    Rect src = image.has_source ? image.source : Rect{0, 0, tw, th};
    const Rect& k = image.corner;
    if (k.left || k.top || k.right || k.bottom) {
      // Nine parts: corners keep their size, edges stretch one way, the middle both.
      int sx[4] = {src.left, src.left + k.left, src.right - k.right, src.right};
      int sy[4] = {src.top, src.top + k.top, src.bottom - k.bottom, src.bottom};
      int dx[4] = {dest.left, dest.left + k.left, dest.right - k.right, dest.right};
      int dy[4] = {dest.top, dest.top + k.top, dest.bottom - k.bottom, dest.bottom};
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          SDL_Rect s{sx[i], sy[j], sx[i + 1] - sx[i], sy[j + 1] - sy[j]};
          SDL_Rect d{dx[i], dy[j], dx[i + 1] - dx[i], dy[j + 1] - dy[j]};
          if (s.w > 0 && s.h > 0 && d.w > 0 && d.h > 0) SDL_RenderCopy(r_, t, &s, &d);
        }
      }
      return;
    }
    SDL_Rect s = ToSdl(src);
    SDL_Rect d = ToSdl(dest);
    SDL_RenderCopy(r_, t, &s, &d);
  }

  void DrawText(std::string_view utf8, const Rect& rect, Color color, const FontInfo& font,
                int align) override {
    TTF_Font* f = fonts_->Get(font);
    if (!f || utf8.empty()) return;
    std::string text(utf8);
    SDL_Surface* s = TTF_RenderUTF8_Blended(f, text.c_str(), ToSdl(color));
    if (!s) return;
    SDL_Texture* t = SDL_CreateTextureFromSurface(r_, s);
    if (t) {
      int x = align == 1 ? rect.left + (rect.Width() - s->w) / 2
              : align == 2 ? rect.right - s->w
                           : rect.left;
      int y = rect.top + (rect.Height() - s->h) / 2;
      SDL_Rect d{x, y, s->w, s->h};
      PushClip(rect);
      SDL_RenderCopy(r_, t, nullptr, &d);
      PopClip();
      SDL_DestroyTexture(t);
    }
    SDL_FreeSurface(s);
  }

  Size MeasureText(std::string_view utf8, const FontInfo& font) override {
    TTF_Font* f = fonts_->Get(font);
    int w = 0, h = font.size;
    if (f && !utf8.empty()) TTF_SizeUTF8(f, std::string(utf8).c_str(), &w, &h);
    return {w, h};
  }

  void PushClip(const Rect& rect) override {
    clips_.push_back(clips_.back().Intersect(rect));
    Apply();
  }

  void PopClip() override {
    if (clips_.size() > 1) clips_.pop_back();
    Apply();
  }

 private:
  void Apply() {
    SDL_Rect c = ToSdl(clips_.back());
    SDL_RenderSetClipRect(r_, &c);
  }

  SDL_Texture* Texture(const std::string& path) {
    auto it = textures_->find(path);
    if (it != textures_->end()) return it->second;
    SDL_Texture* t = IMG_LoadTexture(r_, path.c_str());
    if (!t && std::find(missing_->begin(), missing_->end(), path) == missing_->end()) {
      missing_->push_back(path);
      LOG(LS_WARNING) << "cannot load image '" << path << "': " << IMG_GetError();
    }
    if (t) SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    (*textures_)[path] = t;
    return t;
  }

  SDL_Renderer* r_;
  SdlBackend::Fonts* fonts_;
  std::map<std::string, SDL_Texture*>* textures_;
  std::vector<std::string>* missing_;
  std::vector<Rect> clips_;
};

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
  if (w != std::max(1, r.Width()) || h != std::max(1, r.Height())) {
    SDL_SetWindowSize(n->window, std::max(1, r.Width()), std::max(1, r.Height()));
  }
  SDL_GetWindowPosition(n->window, &x, &y);
  if (x != r.left || y != r.top) SDL_SetWindowPosition(n->window, r.left, r.top);
  bool shown = (SDL_GetWindowFlags(n->window) & SDL_WINDOW_SHOWN) != 0;
  if (window->IsVisible() && !shown) SDL_ShowWindow(n->window);
  if (!window->IsVisible() && shown) SDL_HideWindow(n->window);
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
    // Mapped: the window manager owns the property and is asked to change it.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xwindow;
    e.xclient.message_type = state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = modal ? 1 : 0;  // add or remove
    e.xclient.data.l[1] = static_cast<long>(modal_atom);
    e.xclient.data.l[3] = 1;  // from an application
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
  }
  XFlush(display);
}

void SdlBackend::Raise(Window* window) {
  display_touched_ = true;
  if (Native* n = NativeOf(window)) SDL_RaiseWindow(n->window);
}

void SdlBackend::Minimize(Window* window) {
  display_touched_ = true;
  if (Native* n = NativeOf(window)) SDL_MinimizeWindow(n->window);
}

void SdlBackend::Render(Window* window, bool present) {
  Native* n = NativeOf(window);
  if (!n) return;
  display_touched_ = true;
  if (n->generation != PaintManager::ImageGeneration()) {
    for (auto& [path, t] : n->textures) {
      if (t) SDL_DestroyTexture(t);
    }
    n->textures.clear();
    n->missing.clear();
    n->generation = PaintManager::ImageGeneration();
  }
  SDL_SetRenderDrawColor(n->renderer, 0, 0, 0, 255);
  SDL_RenderSetClipRect(n->renderer, nullptr);
  const uint32_t* picture = nullptr;
  int picture_width = 0, picture_height = 0;
  const bool held = window->GetPicture(&picture, &picture_width, &picture_height);
  // The picture goes back as soon as it is drawn and keyed.
  const auto release = [&] {
    if (held) window->ReleasePicture();
  };
  if (held && picture && picture_width > 0 && picture_height > 0) {
    // The picture is opaque: it needs no cleared background when it covers the window.
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(n->renderer, &out_w, &out_h);
    if (out_w != picture_width || out_h != picture_height) {
      SDL_RenderClear(n->renderer);
      n->surface_serial = 0;
    }
    // Usually only a stream's rectangle changed since the last picture: only that is uploaded
    // and scanned for the colour key.
    const uint64_t serial = window->GetPictureSerial();
    std::vector<ShapeRect> damage;
    std::vector<ShapeRect> shown;
    // Best, the display reads the picture where it lies; else the window surface takes a copy.
    const bool shared =
        present && n->software &&
        AttachShared(n, window->GetPictureSegment(), picture, picture_width, picture_height);
    const bool direct = !shared && n->software && DrawOnSurface(n, window, picture, picture_width,
                                                                picture_height, serial, &shown);
    // Whatever shows next after a put or a present starts from a whole picture.
    if (shared) {
      n->surface_serial = 0;
    } else if (present) {
      n->put.serial = 0;
    }
    if (!shared && !direct) {
      const bool partial = PictureDamage(window, n->picture_serial, serial, picture_width,
                                         picture_height, &damage);
      DrawPicture(n, window, picture, picture_width, picture_height, serial,
                  partial ? &damage : nullptr);
    }
    if (present && window->GetColorKey() && (serial == 0 || serial != n->shape_serial)) {
      const bool keyed_partial = PictureDamage(window, n->shape_serial, serial, picture_width,
                                               picture_height, &damage);
      ApplyColorKey(n, picture, picture_width, picture_height, *window->GetColorKey(),
                    keyed_partial ? &damage : nullptr);
      n->shape_serial = serial;
    }
    // Put while held: the server has read the pixels before the compositor draws in them again.
    if (shared) PutShared(n, window, picture_width, picture_height, serial);
    release();
    if (present && direct) {
      std::vector<SDL_Rect> rects;
      for (const ShapeRect& r : shown) rects.push_back({r.x, r.y, r.w, r.h});
      SDL_UpdateWindowSurfaceRects(n->window, rects.data(), static_cast<int>(rects.size()));
    } else if (present && !shared) {
      SDL_RenderPresent(n->renderer);
    }
    return;
  }
  release();
  SDL_RenderClear(n->renderer);
  n->surface_serial = 0;
  if (present) n->put.serial = 0;
  std::vector<Window*> layers{window};
  for (Window* w : window->GetDispatcher()->Windows()) {
    if (w->IsOverlay() && w->GetParent() == window->GetHWND() && w->IsVisible()) layers.push_back(w);
  }
  for (Window* w : layers) {
    PaintManager* pm = w->GetPaintManager();
    if (!pm) continue;
    Rect bounds = w->IsOverlay() ? w->GetWindowRect() : window->GetClientRect();
    // Overlays draw in their own coordinates: move the renderer's origin with a viewport.
    SDL_Rect vp = ToSdl(bounds);
    SDL_RenderSetViewport(n->renderer, w->IsOverlay() ? &vp : nullptr);
    SdlPainter painter(n->renderer, fonts_.get(), &n->textures, &n->missing,
                       {0, 0, bounds.Width(), bounds.Height()});
    pm->SetMeasurer(&painter);
    pm->Paint(painter);
    pm->SetMeasurer(nullptr);
  }
  SDL_RenderSetViewport(n->renderer, nullptr);
  if (present && window->GetColorKey()) {
    // The toolkit's own painting is read back only for a keyed window, and only when painted.
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(n->renderer, &w, &h);
    std::vector<uint32_t> pixels(static_cast<size_t>(std::max(w, 0)) *
                                 static_cast<size_t>(std::max(h, 0)));
    if (!pixels.empty() && SDL_RenderReadPixels(n->renderer, nullptr, SDL_PIXELFORMAT_ARGB8888,
                                                pixels.data(), w * 4) == 0) {
      // The toolkit's painting is keyed whole, and the window cut again each time, as it may
      // have been drawn over by anything.
      n->shape.Reset();
      n->shape_serial = 0;
      ApplyColorKey(n, pixels.data(), w, h, *window->GetColorKey(), nullptr);
    }
  }
  if (present) SDL_RenderPresent(n->renderer);
}

void SdlBackend::ApplyColorKey(Native* n, const uint32_t* pixels, int width, int height,
                               uint32_t key, const std::vector<ShapeRect>* damage) {
  // The same shape as the window has: nothing to cut again.
  if (!n->shape.Update(pixels, width, height, width, key, damage)) return;
  const bool keyed = n->shape.keyed();
  const std::vector<ShapeRect>& rects = n->shape.rects();
  if (!keyed && !n->shaped) return;  // nothing to cut, nothing to restore
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!X11Of(n->window, &display, &xwindow)) return;
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(display, &event_base, &error_base)) return;
  if (!keyed) {
    XShapeCombineMask(display, xwindow, ShapeBounding, 0, 0, None, ShapeSet);
    n->shaped = false;
    return;
  }
  std::vector<XRectangle> xr;
  xr.reserve(rects.size());
  for (const ShapeRect& r : rects) {
    xr.push_back({static_cast<short>(r.x), static_cast<short>(r.y),
                  static_cast<unsigned short>(r.w), static_cast<unsigned short>(r.h)});
  }
  XShapeCombineRectangles(display, xwindow, ShapeBounding, 0, 0, xr.data(),
                          static_cast<int>(xr.size()), ShapeSet, Unsorted);
  n->shaped = true;
}

bool SdlBackend::AttachShared(Native* n, int segment, const uint32_t* pixels, int width,
                              int height) {
  SharedPut& put = n->put;
  if (segment < 0 || put.refused) return false;
  int window_width = 0, window_height = 0;
  SDL_GetWindowSize(n->window, &window_width, &window_height);
  if (window_width != width || window_height != height) return false;  // scaled by the renderer
  if (put.image && put.info.shmid == segment &&
      put.info.shmaddr == reinterpret_cast<const char*>(pixels) && put.image->width == width &&
      put.image->height == height) {
    return true;
  }
  // Another picture: the display lets the last one go.
  put.Detach();
  const auto refuse = [&](const char* why) {
    LOG(LS_INFO) << "SdlBackend: pictures are copied to the window surface (" << why << ")";
    put.refused = true;
    return false;
  };
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!X11Of(n->window, &display, &xwindow)) return refuse("not on X11");
  int event_base = 0, error_base = 0;
  if (!XQueryExtension(display, "MIT-SHM", &g_shm_opcode, &event_base, &error_base) ||
      !XShmQueryExtension(display)) {
    return refuse("the display has no shared memory extension");
  }
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, xwindow, &attributes)) {
    return false;  // the window is going; asked again at its next picture
  }
  // The picture's pixels (0xAARRGGBB in memory's order, alpha unused) go as they are: only into
  // a window of that layout.
  const Visual* visual = attributes.visual;
  if (attributes.depth != 24 || visual->red_mask != 0xFF0000u || visual->green_mask != 0xFF00u ||
      visual->blue_mask != 0xFFu) {
    return refuse("another pixel layout");
  }
  put.info.shmid = segment;
  put.info.shmaddr = const_cast<char*>(reinterpret_cast<const char*>(pixels));
  put.info.readOnly = True;
  XImage* image = XShmCreateImage(display, attributes.visual, 24, ZPixmap, put.info.shmaddr,
                                  &put.info, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height));
  // An image not attached (yet): its pixels are the picture's.
  const auto drop = [&] {
    if (image) {
      image->data = nullptr;
      XDestroyImage(image);
    }
    put.info = {};
  };
  if (!image || image->bits_per_pixel != 32 || image->bytes_per_line != width * 4 ||
      image->byte_order != LSBFirst) {
    drop();
    return refuse("another image layout");
  }
  // A display that cannot reach our memory (another machine's) answers with an error, which is
  // read here rather than ending the program.
  XSync(display, False);
  g_shm_error = 0;
  g_shm_previous = XSetErrorHandler(&TrapShmError);
  XShmAttach(display, &put.info);
  XSync(display, False);
  XSetErrorHandler(g_shm_previous);
  g_shm_previous = nullptr;
  if (g_shm_error != 0) {
    drop();
    return refuse("the display cannot read our memory");
  }
  if (!put.gc) {
    put.display = display;
    put.xwindow = xwindow;
    put.gc = XCreateGC(display, put.xwindow, 0, nullptr);
  }
  put.image = image;
  LOG(LS_INFO) << "SdlBackend: a " << width << "x" << height
               << " picture is put on the window from shared memory";
  return true;
}

void SdlBackend::PutShared(Native* n, Window* window, int width, int height, uint64_t serial) {
  SharedPut& put = n->put;
  std::vector<ShapeRect> changed;
  // Whole when what changed is not known, and when nothing did: the window is painted again.
  if (put.serial == 0 || serial == 0 ||
      !PictureDamage(window, put.serial, serial, width, height, &changed) || changed.empty()) {
    changed.assign(1, ShapeRect{0, 0, width, height});
  }
  for (const ShapeRect& r : changed) {
    XShmPutImage(put.display, put.xwindow, put.gc, put.image, r.x, r.y, r.x, r.y,
                 static_cast<unsigned>(r.w), static_cast<unsigned>(r.h), False);
  }
  // Read by the server before the picture is let go.
  XSync(put.display, False);
  put.serial = serial;
  // The sync sent all we had asked, and what the display sent before its answer waits in Xlib's
  // queue, where PumpDue looks: nothing calls for SDL to read the display.
  if (put.display == display_) display_touched_ = false;
}

bool SdlBackend::DrawOnSurface(Native* n, Window* window, const uint32_t* pixels, int width,
                               int height, uint64_t serial, std::vector<ShapeRect>* shown) {
  shown->clear();
  if (serial == 0) return false;
  SDL_Surface* surface = SDL_GetWindowSurface(n->window);
  // The picture's pixels (0xAARRGGBB, alpha unused) go as they are into a surface of the same
  // layout, the one X11 gives at depth 24.
  if (!surface || surface->w != width || surface->h != height ||
      surface->format->BytesPerPixel != 4 || surface->format->Rmask != 0xFF0000u ||
      surface->format->Gmask != 0xFF00u || surface->format->Bmask != 0xFFu) {
    n->surface = nullptr;
    return false;
  }
  if (surface == n->surface && serial == n->surface_serial) {
    // Nothing new: the window is painted again from what its surface holds.
    shown->push_back(ShapeRect{0, 0, width, height});
    return true;
  }
  std::vector<ShapeRect> changed;
  if (surface != n->surface || n->surface_serial == 0 ||
      !PictureDamage(window, n->surface_serial, serial, width, height, &changed)) {
    changed.assign(1, ShapeRect{0, 0, width, height});
  }
  // What the renderer still has queued is drawn first.
  SDL_RenderFlush(n->renderer);
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
  for (const ShapeRect& r : changed) {
    for (int y = r.y; y < r.y + r.h; ++y) {
      std::memcpy(static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch +
                      static_cast<size_t>(r.x) * 4,
                  pixels + static_cast<size_t>(y) * static_cast<size_t>(width) +
                      static_cast<size_t>(r.x),
                  static_cast<size_t>(r.w) * 4);
    }
    shown->push_back(r);
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  n->surface = surface;
  n->surface_serial = serial;
  return true;
}

void SdlBackend::DrawPicture(Native* n, Window* window, const uint32_t* pixels, int width,
                             int height, uint64_t serial, const std::vector<ShapeRect>* damage) {
  if (!n->picture || n->picture_width != width || n->picture_height != height) {
    damage = nullptr;
    if (n->picture) SDL_DestroyTexture(n->picture);
    // Scaled pictures are sampled linearly.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    // The picture is opaque: a format without alpha is copied to the window as it is, where one
    // with alpha would be blended pixel by pixel.
    n->picture = SDL_CreateTexture(n->renderer, SDL_PIXELFORMAT_RGB888,
                                   SDL_TEXTUREACCESS_STREAMING, width, height);
    n->picture_width = n->picture ? width : 0;
    n->picture_height = n->picture ? height : 0;
    n->picture_serial = 0;
    if (!n->picture) {
      LOG(LS_ERROR) << "SDL_CreateTexture: " << SDL_GetError();
      return;
    }
    SDL_SetTextureBlendMode(n->picture, SDL_BLENDMODE_NONE);
  }
  // A picture is uploaded once, however often the window is painted.
  const uint64_t on_surface = n->surface_serial;
  if (serial == 0 || serial != n->picture_serial) {
    if (damage) {
      for (const ShapeRect& r : *damage) {
        const SDL_Rect rect{r.x, r.y, r.w, r.h};
        SDL_UpdateTexture(n->picture, &rect,
                          pixels + static_cast<size_t>(r.y) * static_cast<size_t>(width) +
                              static_cast<size_t>(r.x),
                          width * 4);
      }
    } else {
      SDL_UpdateTexture(n->picture, nullptr, pixels, width * 4);
    }
    n->picture_serial = serial;
  }
  // A window surface that holds an earlier picture whole takes only what changed since; else, or
  // where the renderer's back buffer holds nothing from one present to the next, all of it.
  std::vector<ShapeRect> changed;
  int out_w = 0, out_h = 0;
  SDL_GetRendererOutputSize(n->renderer, &out_w, &out_h);
  const bool in_place = n->software && serial != 0 && out_w == width && out_h == height;
  if (in_place && on_surface != 0 && window &&
      PictureDamage(window, on_surface, serial, width, height, &changed)) {
    for (const ShapeRect& r : changed) {
      const SDL_Rect rect{r.x, r.y, r.w, r.h};
      SDL_RenderCopy(n->renderer, n->picture, &rect, &rect);
    }
  } else {
    SDL_RenderCopy(n->renderer, n->picture, nullptr, nullptr);
  }
  n->surface_serial = in_place ? serial : 0;
}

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

void SdlBackend::Paint(Window* window) { Render(window, true); }

bool SdlBackend::Capture(Window* window, std::vector<uint32_t>* pixels, Size* size) {
  Native* n = NativeOf(window);
  if (!n) return false;
  Render(window, false);
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(n->renderer, &w, &h);
  pixels->assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  if (SDL_RenderReadPixels(n->renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels->data(),
                           w * 4) != 0) {
    LOG(LS_ERROR) << "SDL_RenderReadPixels: " << SDL_GetError();
    return false;
  }
  *size = {w, h};
  SDL_RenderPresent(n->renderer);
  return true;
}

bool SdlBackend::SavePng(const std::vector<uint32_t>& pixels, Size size, const std::string& path) {
  if (pixels.size() != static_cast<size_t>(size.cx) * static_cast<size_t>(size.cy)) return false;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<uint32_t*>(pixels.data()), size.cx, size.cy, 32, size.cx * 4,
      SDL_PIXELFORMAT_ARGB8888);
  if (!s) return false;
  bool ok = IMG_SavePNG(s, path.c_str()) == 0;
  SDL_FreeSurface(s);
  return ok;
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
          if (Window* w = d->FromHandle(h); w && w->IsWindowEnabled()) d->SetFocusWindow(h);
          break;
        case SDL_WINDOWEVENT_LEAVE:
          d->DeliverMouseLeave(h);
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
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
