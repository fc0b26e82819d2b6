// The render scene: a tree of elements placed in pixels relative to their parents, each with at
// most one layer that shows a video stream or a bitmap in (part of) its rectangle.
//
// The tree gives geometry (placing by fractions of the scene, following window resizes, converting
// between element, window and fractional coordinates), visibility in the engine, hit testing by the
// layers' z-orders, and mouse dispatch: window mouse messages become element handler calls, which
// report to the current render window by element id.
//
// The tree is built, changed, scaled and hit-tested on the user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rtc/base/criticalsection.h"
#include "src/render/render_bitmap.h"
#include "src/render/render_layer.h"
#include "src/render/render_window.h"

// Bit 0 of a mouse message's wParam: the left button is down.
constexpr uintptr_t kMouseLeftButton = 0x0001;

// Builds a mouse message's lParam from a window point, as the window system packs it.
constexpr intptr_t MousePointParam(int x, int y) {
  return static_cast<intptr_t>((static_cast<uint32_t>(y) & 0xFFFFu) << 16 |
                               (static_cast<uint32_t>(x) & 0xFFFFu));
}

// Rounds a pixel value derived from a float: v in single precision, trunc(v * 10 + 5) / 10 with
// integer division toward zero (half up for v >= 0). Values that are not finite or do not fit a
// pixel coordinate are refused (false, *out untouched).
bool RoundPixel(float v, int* out);

struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

class RenderElement {
 public:
  explicit RenderElement(uint16_t id);
  // Deletes the children and removes the layer; does not touch the parent.
  virtual ~RenderElement();
  RenderElement(const RenderElement&) = delete;
  RenderElement& operator=(const RenderElement&) = delete;

  // Mouse dispatch, called on the root with the window message's parameters; each returns true.
  virtual bool DispatchMouseMove(uintptr_t wparam, intptr_t lparam);
  // The pointer left the window (or the window went from under it): the element it was over
  // hears it leave, as if it had moved off.
  virtual bool DispatchMouseLeave();
  virtual bool DispatchLButtonDown(uintptr_t wparam, intptr_t lparam);
  virtual bool DispatchLButtonUp(uintptr_t wparam, intptr_t lparam);
  virtual bool DispatchLButtonDblClk(uintptr_t wparam, intptr_t lparam);
  virtual bool DispatchRButtonDown(uintptr_t wparam, intptr_t lparam);
  // Keys are offered to the children in order; no element kind takes them.
  virtual bool DispatchKeyDown(uintptr_t wparam, intptr_t lparam);
  virtual bool DispatchKeyUp(uintptr_t wparam, intptr_t lparam);
  virtual bool DispatchCaptureChanged(uintptr_t wparam, intptr_t lparam);

  // Follows a size change of the parent: a non-fixed element scales its size, a fixed-size one
  // keeps it and re-places its layer over its rectangle; then the children follow.
  virtual void Scale(float fx, float fy);
  virtual void Update();
  // Places the element (pixels relative to the parent) and appends it to the parent, which then
  // owns it.
  virtual void Create(RenderElement* parent, int x, int y, int width, int height, bool fixed_size);
  // Takes the element out of its parent and the engine, destroying and deleting its children. The
  // element itself stays allocated; the caller deletes it.
  virtual void Destroy();
  // Detaches the subtree's layers from the engine (stopping streams).
  virtual void Hide();
  // Re-attaches the subtree's layers and starts its streams.
  virtual void Show();
  virtual void SetRect(int x, int y, int width, int height);
  // Places the element by fractions of the scene and scales its children. Accepts only
  // 0 <= left < 1, 0 < right <= 1, 0 <= top < 1, 0 < bottom <= 1; equal edges collapse it.
  virtual void SetRelativeRect(float left, float top, float right, float bottom, LayerZOrder z);
  virtual void GetSize(int* width, int* height) const;
  // The layer's rectangle; zeros without a layer.
  virtual void GetLayerRect(float* left, float* top, float* right, float* bottom) const;
  virtual void GetRect(int* x, int* y, int* width, int* height) const;
  virtual void Enable();
  virtual void Disable();
  // False while input-locked, else the enabled flag.
  virtual bool IsEnabled() const;
  virtual RenderElement* FindById(uint16_t id);
  virtual uint16_t FindId(const RenderElement* element) const;
  // The element under a window point: among layered descendants the smaller z-order wins, then the
  // smaller area, then the earlier child. Edges are inclusive. The starting element is returned
  // when no descendant wins, without an enabled check.
  virtual RenderElement* HitTest(const ElementPoint& window_point, bool enabled_only);
  virtual void AddChild(RenderElement* child);
  virtual void RemoveChild(RenderElement* child);
  virtual bool SetHoverId(uint16_t id);
  virtual uint16_t GetHoverId() const;

  // Element handlers; the base reports to the current render window.
  virtual void OnLButtonDown(const ElementPoint& point);
  virtual void OnLButtonUp(const ElementPoint& point);
  virtual void OnMouseMove(uintptr_t wparam, const ElementPoint& point);
  virtual void OnMouseLeave(uintptr_t wparam);
  virtual void OnRButtonDown(const ElementPoint& point);
  virtual void OnLButtonDblClk(const ElementPoint& point);

  // Shows a bitmap in the layer, creating the layer on first use (see RenderLayer for ownership).
  // False when there is no layer and no bitmap, or when a stream layer refuses the bitmap.
  bool SetLayerBitmap(const RenderBitmap* bitmap, LayerZOrder z, float left, float top, float right,
                      float bottom, bool owned);
  // Shows a borrowed bitmap over the element-local pixel rectangle (x, y, width, height).
  void SetImage(const RenderBitmap* bitmap, LayerZOrder z, int x, int y, int width, int height);
  // A borrowed background at z-order 60; it shows once the element is placed over its rectangle.
  void SetBackground(const RenderBitmap* bitmap);
  // Asks the bitmap layer's engine object to re-create its surface at that size.
  void ResizeLayerSurface(int width, int height);
  // Input lock for the element and its subtree; a locked element counts as disabled.
  void SetLocked(bool locked);
  // Converts an element-local rectangle to window pixels (in place) and to fractions of the scene.
  // The fractions are refused (false, zeros) when the scene size has a zero side or there is no
  // current render window; the pixel conversion is always done.
  bool ToRelative(PixelRect* rect, float* left, float* top, float* right, float* bottom) const;
  // Converts a window point to element-local pixels, in place.
  void ToLocal(ElementPoint* point) const;

  uint16_t id() const { return id_; }
  RenderElement* parent() const { return parent_; }
  RenderLayer* layer() const { return layer_; }
  bool fixed_size() const { return fixed_size_; }
  bool input_locked() const { return input_lock_; }
  // The child list; removed children leave empty entries.
  const std::vector<std::unique_ptr<RenderElement>>& children() const { return children_; }

 protected:
  // Notifies the current render window, when there is one.
  static RenderWindow* Window() { return CurrentRenderWindow(); }
  // The element's rectangle in window pixels.
  PixelRect WindowRect() const;
  // The fractions of the element's whole rectangle; false when refused.
  bool WholeRectFractions(float* left, float* top, float* right, float* bottom) const;
  rtc::CriticalSection& element_lock() { return lock_; }
  // Makes a layer from the registry this element's layer (a stream layer of a video element); the
  // element removes it from the registry when it goes.
  void SetLayer(RenderLayer* layer) { layer_ = layer; }

 private:
  // Calls `f` on each child in order, skipping the empty entries of removed children.
  template <typename F>
  void ForEachChild(F f) {
    for (size_t i = 0; i < children_.size(); ++i) {
      if (RenderElement* child = children_[i].get()) f(child);
    }
  }
  // Sum of x, y of the ancestors, the root included.
  void AncestorOffset(int* x, int* y) const;
  template <typename Handler>
  void DispatchClick(intptr_t lparam, Handler handler);

  int width_ = 0;
  int height_ = 0;
  int x_ = 0;
  int y_ = 0;
  bool enabled_ = true;
  bool fixed_size_ = true;
  uint16_t id_;
  uint16_t hover_id_ = 0;
  rtc::CriticalSection lock_;
  RenderElement* parent_ = nullptr;
  std::vector<std::unique_ptr<RenderElement>> children_;
  RenderLayer* layer_ = nullptr;
  bool input_lock_ = false;
};
