/*
 * Implements the element tree: geometry is stored as integer pixels relative to the parent, and
 * fractions of the scene size are fetched from the current render window whenever a layer must be
 * placed. Parents own children through unique_ptr entries that removal empties rather than erases,
 * so every walk skips null entries. The hover id lives only at the root. Mouse dispatch on the
 * root hit-tests by layer z-order, converts the point to the target's local pixels and calls its
 * handler, which reports by id to the render window. Layers come from the LayerRegistry and are
 * removed from it by id on Destroy or deletion.
 */
#include "src/render/render_element.h"

#include <cmath>
#include <limits>

namespace {

// Example: lparam 0x00320064 gives x 100, y 50; an x of -1 packs to 0xFFFF and is read as 65535.
ElementPoint PointFromParam(intptr_t lparam) {
  // Both halves are unsigned: a position left of or above the window becomes a large value that
  // lies outside every element.
  const auto bits = static_cast<uint32_t>(static_cast<uintptr_t>(lparam));
  return ElementPoint{static_cast<int32_t>(bits & 0xFFFFu),
                      static_cast<int32_t>((bits >> 16) & 0xFFFFu)};
}

// The scene size, or false when it cannot measure fractions.
bool UsableSceneSize(int* width, int* height) {
  RenderWindow* window = CurrentRenderWindow();
  if (!window) return false;
  window->GetSceneSize(width, height);
  // ToRelative divides by both sides, so a zero side is refused here.
  return *width > 0 && *height > 0;
}

}  // namespace

bool RoundPixel(float v, int* out) {
  if (!std::isfinite(v)) return false;
  // Example: 12.34 gives trunc(128.4) = 128, then 128 / 10 = 12; 12.5 gives 130, then 13.
  const double scaled = std::trunc(static_cast<double>(v) * 10.0 + 5.0);
  constexpr double kLimit = 10.0 * std::numeric_limits<int32_t>::max();
  // Checked before the cast to int64_t, which is undefined for out-of-range doubles; the check
  // after the division keeps the result within int.
  if (scaled > kLimit || scaled < -kLimit) return false;
  const int64_t rounded = static_cast<int64_t>(scaled) / 10;
  if (rounded > std::numeric_limits<int32_t>::max() ||
      rounded < std::numeric_limits<int32_t>::min()) {
    return false;
  }
  *out = static_cast<int>(rounded);
  return true;
}

RenderElement::RenderElement(uint16_t id) : id_(id) {}

RenderElement::~RenderElement() {
  // The owned children are deleted first, so their layers leave the registry before this element's
  // layer does.
  children_.clear();
  if (layer_) {
    LayerRegistry::Instance()->RemoveLayer(layer_->id());
    layer_ = nullptr;
  }
}

// ---- Geometry -------------------------------------------------------------------------------

void RenderElement::AncestorOffset(int* x, int* y) const {
  *x = 0;
  *y = 0;
  for (const RenderElement* e = parent_; e; e = e->parent_) {
    *x += e->x_;
    *y += e->y_;
  }
}

PixelRect RenderElement::WindowRect() const {
  // The root's rectangle starts at the window origin whatever its own x_ and y_. Any other element
  // adds its ancestors' offsets, the root's included.
  PixelRect rect{0, 0, width_, height_};
  if (parent_) {
    int ax = 0;
    int ay = 0;
    AncestorOffset(&ax, &ay);
    const int wx = x_ + ax;
    const int wy = y_ + ay;
    rect = PixelRect{wx, wy, wx + width_, wy + height_};
  }
  return rect;
}

bool RenderElement::ToRelative(PixelRect* rect, float* left, float* top, float* right,
                               float* bottom) const {
  // Example: an element at window (100, 50), a local rect (10, 0, 30, 20) and a scene of 400 x 200
  // give the window rect 110, 50, 130, 70 and the fractions 0.275, 0.25, 0.325, 0.35. A root's
  // rect is left unshifted.
  if (parent_) {
    const PixelRect origin = WindowRect();
    rect->left += origin.left;
    rect->right += origin.left;
    rect->top += origin.top;
    rect->bottom += origin.top;
  }
  int w = 0;
  int h = 0;
  if (!UsableSceneSize(&w, &h)) {
    *left = *top = *right = *bottom = 0.f;
    return false;
  }
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  *left = static_cast<float>(rect->left) / fw;
  *top = static_cast<float>(rect->top) / fh;
  *right = static_cast<float>(rect->right) / fw;
  *bottom = static_cast<float>(rect->bottom) / fh;
  return true;
}

bool RenderElement::WholeRectFractions(float* left, float* top, float* right, float* bottom) const {
  PixelRect rect{0, 0, width_, height_};
  return ToRelative(&rect, left, top, right, bottom);
}

void RenderElement::ToLocal(ElementPoint* point) const {
  // Subtracts this element's offset and every ancestor's, the root's included.
  for (const RenderElement* e = this; e; e = e->parent_) {
    point->x -= e->x_;
    point->y -= e->y_;
  }
}

// Only stores the values: no layer is re-placed and no child is scaled.
void RenderElement::SetRect(int x, int y, int width, int height) {
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
}

void RenderElement::GetSize(int* width, int* height) const {
  *width = width_;
  *height = height_;
}

void RenderElement::GetRect(int* x, int* y, int* width, int* height) const {
  *x = x_;
  *y = y_;
  *width = width_;
  *height = height_;
}

void RenderElement::GetLayerRect(float* left, float* top, float* right, float* bottom) const {
  if (!layer_) {
    *left = *top = *right = *bottom = 0.f;
    return;
  }
  layer_->GetRect(left, top, right, bottom);
}

void RenderElement::SetRelativeRect(float left, float top, float right, float bottom,
                                    LayerZOrder z) {
  // Written so that NaN fails every test.
  if (!(left >= 0.f && left < 1.f && right > 0.f && right <= 1.f && top >= 0.f && top < 1.f &&
        bottom > 0.f && bottom <= 1.f)) {
    return;
  }
  int scene_w = 0;
  int scene_h = 0;
  // Without a usable scene size the element, its layer and its children are left unchanged.
  if (!UsableSceneSize(&scene_w, &scene_h)) return;
  const float fw = static_cast<float>(scene_w);
  const float fh = static_cast<float>(scene_h);

  int window_x = 0;
  int window_y = 0;
  int new_w = 0;
  int new_h = 0;
  const float dw = right - left;
  const float dh = bottom - top;
  // Example: a scene 1000 wide with left 0.1 and right 0.6 gives x 100 and width 500. A value that
  // does not fit leaves everything unchanged.
  if (!RoundPixel(fw * left, &window_x) || !RoundPixel(fh * top, &window_y) ||
      !RoundPixel(dw * fw, &new_w) || !RoundPixel(dh * fh, &new_h)) {
    return;
  }

  // The children follow the change of size. From a zero old size no factor can be derived: the
  // children then keep their size on that axis (fixed-size children still follow the position).
  const float fx =
      width_ != 0 ? static_cast<float>(static_cast<double>(dw) * scene_w / width_) : 1.f;
  const float fy =
      height_ != 0 ? static_cast<float>(static_cast<double>(dh) * scene_h / height_) : 1.f;

  width_ = new_w;
  height_ = new_h;
  int ax = 0;
  int ay = 0;
  AncestorOffset(&ax, &ay);
  // The ancestors' offset is subtracted so that x_ and y_ stay parent-relative, and a non-root
  // element's WindowRect gives back window_x and window_y.
  x_ = window_x - ax;
  y_ = window_y - ay;

  // The layer is configured with the fractions as given, not the rounded pixels.
  if (layer_) layer_->Configure(z, left, top, right, bottom);
  // Children are scaled after this element's size is stored; Scale changes only sizes, so their
  // offsets stay.
  ForEachChild([&](RenderElement* child) { child->Scale(fx, fy); });
}

void RenderElement::Scale(float fx, float fy) {
  if (!fixed_size_) {
    // A factor that gives no usable size (not finite, out of range) leaves that side as it is.
    int w = 0;
    int h = 0;
    if (RoundPixel(static_cast<float>(width_) * fx, &w)) width_ = w;
    if (RoundPixel(static_cast<float>(height_) * fy, &h)) height_ = h;
  } else if (layer_) {
    float l = 0.f;
    float t = 0.f;
    float r = 0.f;
    float b = 0.f;
    // z-order 0 keeps the layer's own.
    if (WholeRectFractions(&l, &t, &r, &b)) layer_->Configure(0, l, t, r, b);
  }
  // Children follow with the same factors even when this element kept its size.
  ForEachChild([&](RenderElement* child) { child->Scale(fx, fy); });
}

void RenderElement::Update() {
  ForEachChild([&](RenderElement* child) { child->Update(); });
}

// ---- Tree -----------------------------------------------------------------------------------

void RenderElement::Create(RenderElement* parent, int x, int y, int width, int height,
                           bool fixed_size) {
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
  fixed_size_ = fixed_size;
  parent_ = parent;
  // The parent takes ownership. An element already in its list is not added again, so no two
  // entries ever delete it.
  if (parent) parent->AddChild(this);
}

void RenderElement::AddChild(RenderElement* child) {
  if (!child) return;
  for (const auto& entry : children_) {
    if (entry.get() == child) return;
  }
  children_.emplace_back(child);
}

void RenderElement::RemoveChild(RenderElement* child) {
  // An element not in the list is ignored. The empty entry keeps the other children's indices
  // unchanged.
  if (!child) return;
  for (auto& entry : children_) {
    if (entry.get() == child) {
      // Ownership goes back to whoever removes the element; the entry stays, empty.
      (void)entry.release();
      return;
    }
  }
}

void RenderElement::Destroy() {
  // Only this element's lock is held; each child's Destroy takes its own.
  rtc::CritScope cs(&lock_);
  // The parent lets go first, so no entry deletes this element when the caller does.
  if (parent_) parent_->RemoveChild(this);
  for (size_t i = 0; i < children_.size(); ++i) {
    // Taken out of its entry first, so the child's own RemoveChild call finds nothing to release.
    std::unique_ptr<RenderElement> child = std::move(children_[i]);
    // The child is deleted when its unique_ptr leaves scope at the end of the iteration, after its
    // own subtree was destroyed.
    if (child) child->Destroy();
  }
  children_.clear();
  if (layer_) {
    LayerRegistry::Instance()->RemoveLayer(layer_->id());
    layer_ = nullptr;
  }
}

RenderElement* RenderElement::FindById(uint16_t id) {
  // Depth-first, this element before its children in list order; when ids repeat, the first match
  // wins.
  if (id_ == id) return this;
  for (size_t i = 0; i < children_.size(); ++i) {
    if (RenderElement* child = children_[i].get()) {
      if (RenderElement* found = child->FindById(id)) return found;
    }
  }
  return nullptr;
}

uint16_t RenderElement::FindId(const RenderElement* element) const {
  if (element == this) return id_;
  for (size_t i = 0; i < children_.size(); ++i) {
    if (const RenderElement* child = children_[i].get()) {
      // A found element whose id is 0 reads as not found, and the search goes on in the later
      // children.
      if (uint16_t found = child->FindId(element)) return found;
    }
  }
  return 0;
}

bool RenderElement::SetHoverId(uint16_t id) {
  // Only the root stores the hover id. Every other element forwards up, so all elements of one
  // tree share one value.
  if (parent_) return parent_->SetHoverId(id);
  hover_id_ = id;
  return true;
}

uint16_t RenderElement::GetHoverId() const {
  return parent_ ? parent_->GetHoverId() : hover_id_;
}

// ---- Visibility and enabling ----------------------------------------------------------------

void RenderElement::Show() {
  if (layer_) {
    layer_->Reattach();
    // A bitmap's id is refused here; that is expected.
    if (RenderWindow* window = Window()) window->StartRender(layer_->id());
  }
  ForEachChild([&](RenderElement* child) { child->Show(); });
}

void RenderElement::Hide() {
  if (layer_) {
    layer_->Detach();
    if (RenderWindow* window = Window()) window->StopRender(layer_->id());
  }
  ForEachChild([&](RenderElement* child) { child->Hide(); });
}

void RenderElement::Enable() {
  // Overwrites each descendant's own flag, so a child that was disabled on its own is enabled
  // again.
  enabled_ = true;
  ForEachChild([&](RenderElement* child) { child->Enable(); });
}

void RenderElement::Disable() {
  enabled_ = false;
  ForEachChild([&](RenderElement* child) { child->Disable(); });
}

bool RenderElement::IsEnabled() const {
  return input_lock_ ? false : enabled_;
}

void RenderElement::SetLocked(bool locked) {
  // An element already in that state returns at once without visiting its children, even if some
  // of them differ.
  if (input_lock_ == locked) return;
  input_lock_ = locked;
  ForEachChild([&](RenderElement* child) { child->SetLocked(locked); });
}

// ---- Hit testing and mouse dispatch ---------------------------------------------------------

RenderElement* RenderElement::HitTest(const ElementPoint& window_point, bool enabled_only) {
  const PixelRect rect = WindowRect();
  // Edges are inclusive: an element 100 wide at window x 0 takes x 0 through 100.
  if (window_point.x < rect.left || window_point.y < rect.top || window_point.x > rect.right ||
      window_point.y > rect.bottom) {
    return nullptr;
  }
  // Each child's HitTest result competes. A winner needs a layer with a nonzero z-order and, when
  // enabled_only is set, must be enabled. Without a layer this element's z counts as 0, so the
  // first qualifying hit replaces it.
  RenderElement* best = this;
  for (size_t i = 0; i < children_.size(); ++i) {
    RenderElement* child = children_[i].get();
    if (!child) continue;
    RenderElement* hit = child->HitTest(window_point, enabled_only);
    if (!hit || (enabled_only && !hit->IsEnabled()) || !hit->layer_) continue;
    const LayerZOrder z = hit->layer_->z_order();
    if (z == 0) continue;
    const LayerZOrder best_z = best->layer_ ? best->layer_->z_order() : 0;
    // Example: hits at z 30 and z 20 in either order leave the z 20 one; two at z 20 keep the
    // smaller area; equal areas keep the earlier child.
    if (best_z == 0 || z < best_z) {
      best = hit;
    } else if (z == best_z) {
      const int64_t hit_area = int64_t{hit->width_} * hit->height_;
      const int64_t best_area = int64_t{best->width_} * best->height_;
      if (hit_area < best_area) best = hit;
    }
  }
  return best;
}

template <typename Handler>
void RenderElement::DispatchClick(intptr_t lparam, Handler handler) {
  // This element's own enabled state gates every click; when disabled or locked, all clicks are
  // dropped.
  if (!IsEnabled()) return;
  ElementPoint point = PointFromParam(lparam);
  RenderElement* target = HitTest(point, true);
  // An element with id 0 gets no handler. This includes this element itself when HitTest finds
  // nothing better below it.
  if (!target || target->id_ == 0) return;
  // Handlers get the point in the target's own pixels.
  target->ToLocal(&point);
  handler(target, point);
}

bool RenderElement::DispatchLButtonDown(uintptr_t /*wparam*/, intptr_t lparam) {
  DispatchClick(lparam, [](RenderElement* t, const ElementPoint& p) { t->OnLButtonDown(p); });
  return true;
}

bool RenderElement::DispatchLButtonUp(uintptr_t /*wparam*/, intptr_t lparam) {
  DispatchClick(lparam, [](RenderElement* t, const ElementPoint& p) { t->OnLButtonUp(p); });
  return true;
}

bool RenderElement::DispatchLButtonDblClk(uintptr_t /*wparam*/, intptr_t lparam) {
  DispatchClick(lparam, [](RenderElement* t, const ElementPoint& p) { t->OnLButtonDblClk(p); });
  return true;
}

bool RenderElement::DispatchRButtonDown(uintptr_t /*wparam*/, intptr_t lparam) {
  DispatchClick(lparam, [](RenderElement* t, const ElementPoint& p) { t->OnRButtonDown(p); });
  return true;
}

bool RenderElement::DispatchMouseMove(uintptr_t wparam, intptr_t lparam) {
  // While disabled, the hover is left as it was and no leave is sent.
  if (!IsEnabled()) return true;
  ElementPoint point = PointFromParam(lparam);
  RenderElement* target = HitTest(point, true);
  // A hit with id 0 counts as no element: the previous element hears it leave and the hover
  // becomes 0.
  const uint16_t new_id = target ? target->id_ : 0;
  if (target) target->ToLocal(&point);
  const uint16_t old_id = GetHoverId();
  // Staying over the same element sends only a move. A change sends the leave to the old element
  // before the move to the new one, then records the new id.
  if (new_id == old_id && new_id != 0) {
    target->OnMouseMove(wparam, point);
    return true;
  }
  if (old_id != 0) {
    // The old element is looked up by id from this element down, so an element removed meanwhile
    // gets no leave.
    if (RenderElement* old = FindById(old_id)) old->OnMouseLeave(wparam);
  }
  if (new_id != 0) target->OnMouseMove(wparam, point);
  SetHoverId(new_id);
  return true;
}

bool RenderElement::DispatchMouseLeave() {
  const uint16_t old_id = GetHoverId();
  if (old_id == 0) return true;
  // The hover is cleared before the handler runs, so the handler already reads 0.
  SetHoverId(0);
  if (RenderElement* old = FindById(old_id)) old->OnMouseLeave(0);
  return true;
}

bool RenderElement::DispatchKeyDown(uintptr_t wparam, intptr_t lparam) {
  // The first child that returns true stops the walk. The base returns false at every leaf, so
  // only an overriding class can take a key.
  for (size_t i = 0; i < children_.size(); ++i) {
    RenderElement* child = children_[i].get();
    if (child && child->DispatchKeyDown(wparam, lparam)) return true;
  }
  return false;
}

bool RenderElement::DispatchKeyUp(uintptr_t wparam, intptr_t lparam) {
  for (size_t i = 0; i < children_.size(); ++i) {
    RenderElement* child = children_[i].get();
    if (child && child->DispatchKeyUp(wparam, lparam)) return true;
  }
  return false;
}

bool RenderElement::DispatchCaptureChanged(uintptr_t /*wparam*/, intptr_t /*lparam*/) {
  return false;
}

void RenderElement::OnLButtonDown(const ElementPoint& /*point*/) {}

// The click is reported on button up; the base handler for button down does nothing.
void RenderElement::OnLButtonUp(const ElementPoint& point) {
  if (RenderWindow* window = Window()) window->OnElementClick(id_, point);
}

void RenderElement::OnLButtonDblClk(const ElementPoint& point) {
  if (RenderWindow* window = Window()) window->OnElementDblClick(id_, point);
}

void RenderElement::OnRButtonDown(const ElementPoint& point) {
  if (RenderWindow* window = Window()) window->OnElementRButtonDown(id_, point);
}

void RenderElement::OnMouseMove(uintptr_t /*wparam*/, const ElementPoint& point) {
  if (RenderWindow* window = Window()) window->OnElementMouseMove(id_, point);
}

void RenderElement::OnMouseLeave(uintptr_t /*wparam*/) {
  if (RenderWindow* window = Window()) window->OnElementMouseLeave(id_);
}

// ---- Bitmaps --------------------------------------------------------------------------------

bool RenderElement::SetLayerBitmap(const RenderBitmap* bitmap, LayerZOrder z, float left, float top,
                                   float right, float bottom, bool owned) {
  if (layer_) {
    if (layer_->is_stream()) {
      // A stream layer shows video only; a bitmap handed over with ownership is not kept.
      if (owned) delete bitmap;
      return false;
    }
    // With an engine object in place, the bitmap goes into the existing channel, and the z-order
    // and rectangle passed in are not used.
    if (layer_->sink()) {
      const bool layer_owns = layer_->kind() == kLayerOwnedBitmap;
      if (bitmap && owned != layer_owns) {
        // The layer would delete a borrowed picture or keep an owned one forever: start the
        // channel over under the new ownership instead.
        float l = 0.f;
        float t = 0.f;
        float r = 0.f;
        float b = 0.f;
        // The rectangle is read before the reset so that the new attachment keeps the layer's
        // place; it is attached with z-order 0.
        layer_->GetRect(&l, &t, &r, &b);
        layer_->ReplaceBitmap(nullptr, nullptr);
        layer_->AttachBitmap(bitmap, 0, l, t, r, b, owned);
      } else {
        layer_->ReplaceBitmap(bitmap, nullptr);
      }
    } else {
      // A layer without an engine object takes the bitmap with the z-order and rectangle passed
      // in.
      layer_->AttachBitmap(bitmap, z, left, top, right, bottom, owned);
    }
    return true;
  }
  // Clearing a picture that was never shown creates no layer.
  if (!bitmap) return false;
  layer_ = LayerRegistry::Instance()->CreateLayer(z);
  if (!layer_) {
    // Without a layer, an owned bitmap has no owner, so it is deleted here; a borrowed one stays
    // with the caller.
    if (owned) delete bitmap;
    return false;
  }
  layer_->AttachBitmap(bitmap, z, left, top, right, bottom, owned);
  return true;
}

void RenderElement::SetImage(const RenderBitmap* bitmap, LayerZOrder z, int x, int y, int width,
                             int height) {
  if (!bitmap) return;
  PixelRect rect{x, y, x + width, y + height};
  float l = 0.f;
  float t = 0.f;
  float r = 0.f;
  float b = 0.f;
  // Refused fractions (no window or a zero scene side) leave the layer as it is.
  if (!ToRelative(&rect, &l, &t, &r, &b)) return;
  // SetImage always lends the bitmap; the caller keeps ownership.
  SetLayerBitmap(bitmap, z, l, t, r, b, false);
}

void RenderElement::SetBackground(const RenderBitmap* bitmap) {
  // The rectangle is empty at the element's origin; SetRelativeRect later configures the layer
  // with the element's fractions.
  SetImage(bitmap, kZOrderPanel, 0, 0, 0, 0);
}

void RenderElement::ResizeLayerSurface(int width, int height) {
  // A stream's surface follows its frames; only bitmap channels are re-sized by hand.
  if (!layer_ || layer_->is_stream()) return;
  // Nothing happens before the layer has an engine object.
  if (Vxwebrtc::VideoRenderSink* sink = layer_->sink()) sink->FrameSizeChange(width, height, 0);
}
