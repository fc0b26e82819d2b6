/*
 * Switches a picture button's shown image as the pointer acts on it: a press shows the pressed
 * picture, and hovering or releasing shows the hover one. Each change goes through ShowImage,
 * which places the bitmap over the element's whole rectangle and records it, so ShowIfChanged
 * skips an image that is already shown. Check and Uncheck swap the normal and pressed pictures, so
 * a checked button rests on what was its pressed picture.
 */
#include "src/render/button_element.h"

#include <utility>

void ButtonElement::ShowImage(const RenderBitmap* image) {
  float l = 0.f;
  float t = 0.f;
  float r = 0.f;
  float b = 0.f;
  // Without the rectangle's fractions nothing is placed and shown_ keeps the old image, so a later
  // ShowIfChanged tries again.
  if (!WholeRectFractions(&l, &t, &r, &b)) return;
  SetLayerBitmap(image, kZOrderImage, l, t, r, b, false);
  shown_ = image;
}

void ButtonElement::ShowIfChanged(const RenderBitmap* image) {
  if (image != shown_) ShowImage(image);
}

void ButtonElement::SetImages(const RenderBitmap* normal, const RenderBitmap* hover,
                              const RenderBitmap* pressed, const RenderBitmap* disabled) {
  normal_ = normal;
  hover_ = hover;
  pressed_ = pressed;
  disabled_ = disabled;
  if (normal_) ShowImage(normal_);
}

void ButtonElement::UpdateImages(const RenderBitmap* normal, const RenderBitmap* hover,
                                 const RenderBitmap* pressed, const RenderBitmap* disabled) {
  SetImages(normal, hover, pressed, disabled);
}

void ButtonElement::SwapNormalAndPressed(bool checked) {
  std::swap(normal_, pressed_);
  ShowImage(normal_);
  checked_ = checked;
}

void ButtonElement::Check() {
  SwapNormalAndPressed(true);
}

void ButtonElement::Uncheck() {
  SwapNormalAndPressed(false);
}

void ButtonElement::Enable() {
  if (IsEnabled()) return;
  // Enabling restores the normal picture even when the pointer is over the button; the next move
  // shows the hover one.
  ShowImage(normal_);
  RenderElement::Enable();
}

void ButtonElement::Disable() {
  if (!IsEnabled() || !disabled_) return;
  ShowImage(disabled_);
  RenderElement::Disable();
}

void ButtonElement::Show() {
  if (RenderLayer* button_layer = layer()) {
    float l = 0.f;
    float t = 0.f;
    float r = 0.f;
    float b = 0.f;
    if (WholeRectFractions(&l, &t, &r, &b)) button_layer->Configure(0, l, t, r, b);
  }
  RenderElement::Show();
}

void ButtonElement::OnLButtonDown(const ElementPoint& /*point*/) {
  if (!IsEnabled()) return;
  ShowIfChanged(pressed_);
}

void ButtonElement::OnLButtonUp(const ElementPoint& point) {
  if (!IsEnabled()) return;
  ShowIfChanged(hover_);
  RenderElement::OnLButtonUp(point);
}

void ButtonElement::OnMouseMove(uintptr_t wparam, const ElementPoint& point) {
  if (!IsEnabled()) return;
  // While the left button is held during a move, the pressed picture stays, so dragging over the
  // button keeps it looking pressed.
  ShowIfChanged((wparam & kMouseLeftButton) ? pressed_ : hover_);
  RenderElement::OnMouseMove(wparam, point);
}

void ButtonElement::OnMouseLeave(uintptr_t wparam) {
  if (!IsEnabled()) return;
  ShowIfChanged(normal_);
  RenderElement::OnMouseLeave(wparam);
}
