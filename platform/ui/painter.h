// What a backend gives the controls to draw with. Coordinates are window client pixels.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/control.h"
#include "platform/ui/types.h"

namespace ui {

struct FontInfo {
  std::string family;  // a name written in the skin; the backend maps it through fontconfig
  int size = 12;       // pixels
  bool bold = false;
};

class Painter {
 public:
  virtual ~Painter() = default;
  virtual void FillRect(const Rect& rect, Color color) = 0;
  virtual void DrawBorder(const Rect& rect, Color color, int width) = 0;
  // `path` is already resolved against the resource folder.
  virtual void DrawImage(const std::string& path, const ImageRef& image, const Rect& dest) = 0;
  // align: 0 left, 1 centre, 2 right; the text is centred vertically and clipped to `rect`.
  virtual void DrawText(std::string_view utf8, const Rect& rect, Color color, const FontInfo& font,
                        int align) = 0;
  // Width and height in pixels of a text in a font (for the caret and for fitting).
  virtual Size MeasureText(std::string_view utf8, const FontInfo& font) = 0;
  virtual void PushClip(const Rect& rect) = 0;
  virtual void PopClip() = 0;
};

}  // namespace ui
