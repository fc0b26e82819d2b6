#include "src/render/text_element.h"

#include <memory>
#include <string_view>

namespace {

// Beyond this a surface cannot be made; the text is then handed on as no picture at all.
constexpr int64_t kMaxTextPixels = int64_t{16384} * 16384;

}  // namespace

TextElement::TextElement(uint16_t id, bool locked) : RenderElement(id) {
  SetLocked(locked);
}

void TextElement::SetTextColor(uint32_t argb) {
  color_ = argb;
}

void TextElement::SetFont(int size, const std::string& secondary_face,
                          const std::string& primary_face) {
  font_size_ = size;
  secondary_face_ = secondary_face;
  primary_face_ = primary_face;
}

void TextElement::SetTextPos(int x, int y) {
  text_x_ = x;
  text_y_ = y;
}

void TextElement::SetText(const std::string& text) {
  text_ = text;
  RenderText(text_x_, text_y_, text_);
}

void TextElement::DropPicture() {
  // Removes the picture from an attached layer and deletes it; without a layer nothing happens.
  SetLayerBitmap(nullptr, 0, 0.f, 0.f, 0.f, 0.f, true);
}

void TextElement::RenderText(int x, int y, const std::string& text) {
  text_x_ = x;
  text_y_ = y;
  if (text.empty()) {
    DropPicture();
    return;
  }

  int width = 0;
  int height = 0;
  GetSize(&width, &height);
  std::unique_ptr<RenderBitmap> bitmap;
  if (width > 0 && height > 0 && int64_t{width} * height <= kMaxTextPixels) {
    bitmap = std::make_unique<RenderBitmap>(width, height);
    RenderWindow* window = Window();
    if (TextRasterizer* rasterizer = window ? window->text_rasterizer() : nullptr) {
      std::string_view line(text);
      line = line.substr(0, line.find('\0'));
      const TextStyle style{primary_face_, font_size_, /*bold=*/true, color_};
      rasterizer->DrawTextLine(*bitmap, line, style, x, y + font_size_);
    }
  }

  float l = 0.f;
  float t = 0.f;
  float r = 0.f;
  float b = 0.f;
  if (!WholeRectFractions(&l, &t, &r, &b)) return;  // the bitmap goes with `bitmap`
  SetLayerBitmap(bitmap.release(), kZOrderText, l, t, r, b, true);
}

void TextElement::Scale(float fx, float fy) {
  RenderElement::Scale(fx, fy);
  DropPicture();
  if (!text_.empty()) SetText(text_);
}
