// A line of text drawn into a bitmap of the element's size, which the element's layer owns.
#pragma once

#include <cstdint>
#include <string>

#include "src/render/render_element.h"

class TextElement : public RenderElement {
 public:
  static constexpr int kDefaultFontSize = 18;
  // The face the text is drawn in, and one kept beside it that plays no part in drawing.
  static constexpr const char* kDefaultPrimaryFace = "宋体";
  static constexpr const char* kDefaultSecondaryFace = "Arial";

  // A text element created locked never takes part in hit testing.
  TextElement(uint16_t id, bool locked);
  ~TextElement() override = default;

  // Scales, then draws the text again at the element's current size.
  void Scale(float fx, float fy) override;

  // These store their arguments; nothing is redrawn until the next SetText.
  virtual void SetTextColor(uint32_t argb);
  virtual void SetFont(int size, const std::string& secondary_face,
                       const std::string& primary_face);
  virtual void SetTextPos(int x, int y);
  // Draws `text` (UTF-8, up to its first NUL) with its line's vertical centre at y + font size; an
  // empty text removes the picture.
  virtual void RenderText(int x, int y, const std::string& text);
  // Stores the text and draws it at the stored origin.
  virtual void SetText(const std::string& text);
  virtual void ReservedOperation(int32_t /*a*/, int32_t /*b*/) {}

  const std::string& text() const { return text_; }
  uint32_t text_color() const { return color_; }
  const std::string& primary_face() const { return primary_face_; }
  const std::string& secondary_face() const { return secondary_face_; }
  int font_size() const { return font_size_; }
  int text_x() const { return text_x_; }
  int text_y() const { return text_y_; }

 private:
  void DropPicture();

  std::string text_;
  uint32_t color_ = 0;
  std::string primary_face_ = kDefaultPrimaryFace;
  std::string secondary_face_ = kDefaultSecondaryFace;
  int font_size_ = kDefaultFontSize;
  int text_x_ = 0;
  int text_y_ = 0;
};
