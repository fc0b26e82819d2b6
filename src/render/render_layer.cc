#include "src/render/render_layer.h"

#include <cmath>

#include "src/render/render_window.h"

namespace {

bool FiniteRect(float left, float top, float right, float bottom) {
  return std::isfinite(left) && std::isfinite(top) && std::isfinite(right) && std::isfinite(bottom);
}

}  // namespace

RenderLayer::RenderLayer(int32_t id, LayerZOrder z) : id_(id), z_order_(z) {}

RenderLayer::~RenderLayer() {
  if (sink_) {
    if (RenderWindow* window = CurrentRenderWindow()) {
      if (kind_ == kLayerVideoStream) {
        window->DeleteIncomingRenderStream(id_);
      } else {
        window->DeleteRenderBitmap(id_);
      }
    }
    sink_ = nullptr;
  }
  DeleteOwnedBitmap();
  id_ = -1;
}

void RenderLayer::ApplyZOrder(LayerZOrder z) {
  if (z >= kMinLayerZOrder && z <= kMaxLayerZOrder) z_order_ = z;
}

void RenderLayer::DisposeGiven(const RenderBitmap* bitmap, bool owned) const {
  if (owned && bitmap && bitmap != bitmap_) delete bitmap;
}

void RenderLayer::DeleteOwnedBitmap() {
  if (bitmap_ && kind_ == kLayerOwnedBitmap) delete bitmap_;
  bitmap_ = nullptr;
}

void RenderLayer::AttachBitmap(const RenderBitmap* bitmap, LayerZOrder z, float left, float top,
                               float right, float bottom, bool owned) {
  rtc::CritScope cs(&lock_);
  // A stream layer keeps its stream: turning it into a bitmap would leave the stream running in
  // the engine under an id the layer then deletes as a bitmap.
  if (sink_ || stream_ || !FiniteRect(left, top, right, bottom)) {
    DisposeGiven(bitmap, owned);
    return;
  }
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  ApplyZOrder(z);
  kind_ = owned ? kLayerOwnedBitmap : kLayerBorrowedBitmap;
  if (!bitmap) return;

  RenderWindow* window = CurrentRenderWindow();
  sink_ = window ? window->AddRenderBitmap(id_, z_order_, left_, top_, right_, bottom_) : nullptr;
  if (!sink_) {
    // Nothing records the bitmap while detached; one the layer was given must not be lost.
    DisposeGiven(bitmap, owned);
    return;
  }
  sink_->SetBitmap(bitmap, nullptr);
  bitmap_ = bitmap;
}

void RenderLayer::AttachStream(LayerZOrder z, float left, float top, float right, float bottom) {
  rtc::CritScope cs(&lock_);
  // An attached layer already has its engine object; adding its id again would be refused and
  // leave the running stream without an owner.
  if (bitmap_ || sink_ || !FiniteRect(left, top, right, bottom)) return;
  ApplyZOrder(z);
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  kind_ = kLayerVideoStream;
  stream_ = true;
  RenderWindow* window = CurrentRenderWindow();
  sink_ = window ? window->AddIncomingRenderStream(id_, z_order_, left_, top_, right_, bottom_)
                 : nullptr;
}

void RenderLayer::ReplaceBitmap(const RenderBitmap* bitmap, const Vxwebrtc::ColorKey* key) {
  rtc::CritScope cs(&lock_);
  // Deleting a stream's channel as a bitmap, or recording a picture in a stream layer, would break
  // the stream's removal later.
  if (stream_) return;
  if (bitmap_) {
    if (kind_ == kLayerOwnedBitmap && bitmap_ != bitmap) delete bitmap_;
    bitmap_ = nullptr;
  }
  RenderWindow* window = CurrentRenderWindow();
  if (!bitmap) {
    if (window) window->DeleteRenderBitmap(id_);
    sink_ = nullptr;
    return;
  }
  if (sink_) {
    sink_->UpdateBitmap(bitmap, key);
    bitmap_ = bitmap;
  } else if (kind_ == kLayerOwnedBitmap) {
    // The layer owns every bitmap it is given; without a channel there is nothing to show it in.
    delete bitmap;
  }
}

void RenderLayer::Configure(LayerZOrder z, float left, float top, float right, float bottom) {
  rtc::CritScope cs(&lock_);
  if (!FiniteRect(left, top, right, bottom)) return;
  ApplyZOrder(z);
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  if (RenderWindow* window = CurrentRenderWindow()) {
    window->ConfigureRenderer(id_, z_order_, left_, top_, right_, bottom_);
  }
}

void RenderLayer::Reattach() {
  rtc::CritScope cs(&lock_);
  if (sink_) return;
  RenderWindow* window = CurrentRenderWindow();
  if (!window) return;
  if (kind_ == kLayerVideoStream) {
    sink_ = window->AddIncomingRenderStream(id_, z_order_, left_, top_, right_, bottom_);
  } else if (bitmap_) {
    sink_ = window->AddRenderBitmap(id_, z_order_, left_, top_, right_, bottom_);
    if (sink_) sink_->SetBitmap(bitmap_, nullptr);
  }
}

void RenderLayer::Detach() {
  rtc::CritScope cs(&lock_);
  if (!sink_) return;
  if (RenderWindow* window = CurrentRenderWindow()) {
    if (bitmap_) {
      window->DeleteRenderBitmap(id_);
    } else {
      window->DeleteIncomingRenderStream(id_);
    }
  }
  sink_ = nullptr;
  if (kind_ == kLayerOwnedBitmap) DeleteOwnedBitmap();
}

LayerZOrder RenderLayer::z_order() const {
  rtc::CritScope cs(&lock_);
  return z_order_;
}

void RenderLayer::GetRect(float* left, float* top, float* right, float* bottom) const {
  rtc::CritScope cs(&lock_);
  *left = left_;
  *top = top_;
  *right = right_;
  *bottom = bottom_;
}

Vxwebrtc::VideoRenderSink* RenderLayer::sink() const {
  rtc::CritScope cs(&lock_);
  return sink_;
}

LayerRegistry* LayerRegistry::Instance() {
  // Never destroyed: layers may still be removed by elements torn down at exit.
  static LayerRegistry* const registry = new LayerRegistry();
  return registry;
}

RenderLayer* LayerRegistry::CreateLayer(LayerZOrder z) {
  // After the count wraps, an id still held by a live layer is skipped: two layers under one id
  // would share one engine channel, and the map could hold only one of them.
  for (size_t tries = 0; tries <= layers_.size(); ++tries) {
    if (next_id_ <= 0) next_id_ = kFirstId;
    const int32_t id = next_id_--;
    if (layers_.count(id)) continue;
    auto layer = std::unique_ptr<RenderLayer>(new RenderLayer(id, z));
    RenderLayer* raw = layer.get();
    layers_.emplace(id, std::move(layer));
    return raw;
  }
  return nullptr;  // every id is live
}

void LayerRegistry::RemoveLayer(int32_t id) {
  auto it = layers_.find(id);
  if (it != layers_.end()) {
    // Out of the map first, so the layer's teardown never sees itself registered.
    std::unique_ptr<RenderLayer> layer = std::move(it->second);
    layers_.erase(it);
    layer.reset();
  }
  if (layers_.empty()) next_id_ = kFirstId;
}

RenderLayer* LayerRegistry::Find(int32_t id) const {
  auto it = layers_.find(id);
  return it == layers_.end() ? nullptr : it->second.get();
}
