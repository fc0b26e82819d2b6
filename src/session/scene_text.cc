/*
 * Draws one line of UTF-8 text into a straight-alpha ARGB bitmap. SDL_ttf renders the line in
 * white, the result is converted to ARGB8888, and each pixel's coverage is scaled by the style
 * colour's alpha. That coverage is then blended source-over onto the target in the style's colour.
 * Fonts are opened once per face, size and weight, and kept in fonts_ until destruction.
 */
#include "src/session/scene_text.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <algorithm>

#include "platform/ui/sdl_backend.h"
#include "rtc/base/logging.h"

SdlTextRasterizer::SdlTextRasterizer() {
  // SDL_ttf is started only if it is not running already. On failure ok_ stays false and
  // DrawTextLine draws nothing.
  ok_ = TTF_WasInit() > 0 || TTF_Init() == 0;
  if (!ok_) LOG(LS_ERROR) << "TTF_Init: " << TTF_GetError();
}

SdlTextRasterizer::~SdlTextRasterizer() {
  for (auto& [key, font] : fonts_) {
    if (font) TTF_CloseFont(font);
  }
}

TTF_Font* SdlTextRasterizer::Font(const TextStyle& style) {
  const std::string key =
      style.face + "/" + std::to_string(style.pixel_size) + (style.bold ? "b" : "");
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  int index = 0;
  const std::string file = ui::SdlBackend::FindFontFile(style.face, &index);
  TTF_Font* font = file.empty() ? nullptr
                                : TTF_OpenFontIndex(file.c_str(), std::max(1, style.pixel_size), index);
  if (!font) {
    LOG(LS_WARNING) << "no font for '" << style.face << "'";
  } else if (style.bold) {
    TTF_SetFontStyle(font, TTF_STYLE_BOLD);
  }
  // A face that could not be opened is cached as null too, so it is not searched for again and
  // every later call for that style gets null.
  fonts_[key] = font;
  return font;
}

void SdlTextRasterizer::DrawTextLine(RenderBitmap& target, std::string_view text,
                                     const TextStyle& style, int x, int center_y) {
  if (!ok_ || text.empty() || target.width <= 0 || target.height <= 0) return;
  TTF_Font* font = Font(style);
  if (!font) return;
  const std::string line(text);
  const SDL_Color white{255, 255, 255, 255};
  // The glyphs' coverage comes from a white rendering; the colour is applied here.
  SDL_Surface* rendered = TTF_RenderUTF8_Blended(font, line.c_str(), white);
  if (!rendered) return;
  SDL_Surface* glyphs = SDL_ConvertSurfaceFormat(rendered, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(rendered);
  if (!glyphs) return;
  const uint32_t color_alpha = style.argb >> 24;
  const uint32_t cr = (style.argb >> 16) & 0xFF, cg = (style.argb >> 8) & 0xFF,
                 cb = style.argb & 0xFF;
  // The line is centred vertically on center_y: a 25-pixel-high line at center_y 40 starts at row
  // 28. Rows and columns outside the target are skipped.
  const int top = center_y - glyphs->h / 2;
  for (int gy = 0; gy < glyphs->h; ++gy) {
    const int ty = top + gy;
    if (ty < 0 || ty >= target.height) continue;
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(glyphs->pixels) +
                                                        static_cast<size_t>(gy) * glyphs->pitch);
    for (int gx = 0; gx < glyphs->w; ++gx) {
      const int tx = x + gx;
      if (tx < 0 || tx >= target.width) continue;
      const uint32_t a = ((row[gx] >> 24) * color_alpha) / 255;
      if (a == 0) continue;
      uint32_t& dst = target.pixels[static_cast<size_t>(ty) * target.width + tx];
      // Source over, on a straight-alpha target.
      const uint32_t da = dst >> 24;
      // With coverage 255 and colour alpha 128, a is 128. Over an opaque pixel (da 255), out_a =
      // 128 + 255*127/255 = 255, and each channel mixes the source and the old colour in the ratio
      // 128 to 127.
      const uint32_t out_a = a + da * (255 - a) / 255;
      auto mix = [&](uint32_t src, uint32_t shift) {
        const uint32_t d = (dst >> shift) & 0xFF;
        return out_a ? (src * a + d * da * (255 - a) / 255) / out_a : 0;
      };
      dst = out_a << 24 | mix(cr, 16) << 16 | mix(cg, 8) << 8 | mix(cb, 0);
    }
  }
  SDL_FreeSurface(glyphs);
}
