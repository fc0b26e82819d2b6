// Painting a window: its own picture when it shows one, else the toolkit's controls (and the
// overlays drawn inside it) through SDL's renderer; reading the window back for tests.
#include <SDL_image.h>

#include <algorithm>

#include "platform/ui/paintmanager.h"
#include "platform/ui/painter.h"
#include "rtc/base/logging.h"

// Last: it brings in Xlib, whose macros would rename names in the headers above.
#include "platform/ui/sdl_backend_internal.h"

namespace ui {

namespace {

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

}  // namespace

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

}  // namespace ui
