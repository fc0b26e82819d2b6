// Text of the session scene drawn with SDL_ttf, in the font that fontconfig gives the face for
// Chinese text (as the toolkit draws its own text).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "src/render/render_bitmap.h"

typedef struct _TTF_Font TTF_Font;

class SdlTextRasterizer : public TextRasterizer {
 public:
  SdlTextRasterizer();
  ~SdlTextRasterizer() override;
  SdlTextRasterizer(const SdlTextRasterizer&) = delete;
  SdlTextRasterizer& operator=(const SdlTextRasterizer&) = delete;

  // False when SDL_ttf could not start: nothing is drawn then.
  bool ok() const { return ok_; }
  void DrawTextLine(RenderBitmap& target, std::string_view text, const TextStyle& style, int x,
                    int center_y) override;

 private:
  TTF_Font* Font(const TextStyle& style);

  bool ok_ = false;
  std::map<std::string, TTF_Font*> fonts_;
};
