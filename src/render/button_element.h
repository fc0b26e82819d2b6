// A picture button: four borrowed images for its states (normal, hover, pressed, disabled) shown in
// its layer at z-order 40 over its whole rectangle, and a checked state that swaps the normal and
// pressed pictures.
#pragma once

#include <cstdint>

#include "src/render/image_element.h"

class ButtonElement : public ImageElement {
 public:
  explicit ButtonElement(uint16_t id) : ImageElement(id) {}
  ~ButtonElement() override = default;

  // Re-places the picture over the button's rectangle, then shows the subtree.
  void Show() override;
  // Shows the normal image, only when the button is not enabled yet.
  void Enable() override;
  // Shows the disabled image; a button without one ignores Disable and stays clickable.
  void Disable() override;
  // Pointer handlers act only while the button is enabled.
  void OnLButtonDown(const ElementPoint& point) override;
  void OnLButtonUp(const ElementPoint& point) override;
  void OnMouseMove(uintptr_t wparam, const ElementPoint& point) override;
  void OnMouseLeave(uintptr_t wparam) override;

  // Both swap the normal and pressed images and show the new normal one, without looking at the
  // checked flag first.
  virtual void Check();
  virtual void Uncheck();
  virtual bool IsChecked() const { return checked_; }
  virtual const RenderBitmap* GetNormalImage() const { return normal_; }
  virtual const RenderBitmap* GetHoverImage() const { return hover_; }
  virtual const RenderBitmap* GetPressedImage() const { return pressed_; }
  virtual const RenderBitmap* GetDisabledImage() const { return disabled_; }

  // Store the four images and show the normal one when there is one.
  void SetImages(const RenderBitmap* normal, const RenderBitmap* hover, const RenderBitmap* pressed,
                 const RenderBitmap* disabled);
  void UpdateImages(const RenderBitmap* normal, const RenderBitmap* hover,
                    const RenderBitmap* pressed, const RenderBitmap* disabled);

  // The image the layer shows now.
  const RenderBitmap* shown_image() const { return shown_; }

 private:
  // Shows `image` (none takes the picture out of the engine).
  void ShowImage(const RenderBitmap* image);
  void ShowIfChanged(const RenderBitmap* image);
  void SwapNormalAndPressed(bool checked);

  const RenderBitmap* normal_ = nullptr;
  const RenderBitmap* hover_ = nullptr;
  const RenderBitmap* pressed_ = nullptr;
  const RenderBitmap* disabled_ = nullptr;
  const RenderBitmap* shown_ = nullptr;
  bool checked_ = false;
};
