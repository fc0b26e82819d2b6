// Element kinds that add no behaviour of their own: they exist so that the scene can say what each
// element is. An image shows a picture through SetImage or SetBackground; a panel is a container
// with a background picture.
#pragma once

#include <cstdint>

#include "src/render/render_element.h"

class ImageElement : public RenderElement {
 public:
  explicit ImageElement(uint16_t id) : RenderElement(id) {}
  ~ImageElement() override = default;
};

class PanelElement : public ImageElement {
 public:
  explicit PanelElement(uint16_t id) : ImageElement(id) {}
  ~PanelElement() override = default;
};
