// The window's picture on the display: put from the shared memory it lies in, copied into the
// window surface, or uploaded to a texture, each time only what changed where that is known; and
// the window's shape cut from its colour key.
#include <algorithm>
#include <cstring>

#include "rtc/base/logging.h"

// Last: it brings in Xlib, whose macros would rename names in the headers above.
#include "platform/ui/sdl_backend_internal.h"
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

}  // namespace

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

}  // namespace ui
