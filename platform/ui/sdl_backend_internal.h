// What the SDL backend's files share: a window's native state (its SDL window and renderer, the
// texture and window surface its picture is drawn through, the shape cut from its colour key and
// the put from shared memory), the open fonts, and a few helpers. Include it last: it brings in
// Xlib, whose macros would rename names in the headers after it.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/color_key_shape.h"
#include "platform/ui/painter.h"
#include "platform/ui/sdl_backend.h"
#include "platform/ui/types.h"
#include "platform/ui/window.h"
#include "rtc/base/logging.h"

// Xlib last: its macros would rename names in the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace ui {

// The X display and window of an SDL window; false when SDL is not on X11.
bool X11Of(SDL_Window* window, Display** display, ::Window* xwindow);

// Where the window's client area is on the screen as the display shows it now. SDL's own idea of
// it can be wrong: SDL reads a place the window was given before the window manager took it into
// its frame as relative to that frame, and so holds the window at twice its place.
Point PlaceOf(SDL_Window* window);

// The rectangles of the window's picture (`width` x `height`, serial `serial`) that changed since
// the picture of serial `since`, clipped to it; false when that is not known: all of it.
bool PictureDamage(Window* window, uint64_t since, uint64_t serial, int width, int height,
                   std::vector<ShapeRect>* damage);

inline SDL_Color ToSdl(Color c) {
  return {static_cast<Uint8>((c >> 16) & 0xFF), static_cast<Uint8>((c >> 8) & 0xFF),
          static_cast<Uint8>(c & 0xFF), static_cast<Uint8>(c >> 24)};
}

inline SDL_Rect ToSdl(const Rect& r) { return {r.left, r.top, r.Width(), r.Height()}; }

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
  // Asked to be mapped, and the window manager has not yet: it is asked again without a wait.
  bool map_pending = false;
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

}  // namespace ui
