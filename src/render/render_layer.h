// Render layers and the registry that owns them.
//
// A layer is a scene element's face in the video render module: a video stream or a bitmap. It
// keeps its own id, rectangle, z-order, bitmap and kind so that it can leave the module and come
// back (when its element is hidden and shown, and around an engine restart) without the element's
// help. Layers never hold the module: every call goes through the current render window, which
// answers as if refused while no engine runs, so a layer simply stays detached then.
//
// Everything here runs on the user-interface thread, except that video threads read a stream
// layer's sink under the layer lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "rtc/base/criticalsection.h"
#include "src/render/render_bitmap.h"
#include "src/render/video_render_module.h"

// 1 to 100; a smaller value is drawn in front and wins the hit test.
using LayerZOrder = int32_t;
constexpr LayerZOrder kMinLayerZOrder = 1;
constexpr LayerZOrder kMaxLayerZOrder = 100;
// The z-orders the scene uses.
constexpr LayerZOrder kZOrderText = 10;
constexpr LayerZOrder kZOrderExploreGrid = 20;
constexpr LayerZOrder kZOrderImage = 40;
constexpr LayerZOrder kZOrderSmallVideo = 50;
constexpr LayerZOrder kZOrderPanel = 60;
constexpr LayerZOrder kZOrderMainVideo = 80;
constexpr LayerZOrder kZOrderCaption = 100;

enum LayerKind : int32_t {
  kLayerVideoStream = 0,
  kLayerBorrowedBitmap = 1,  // the caller's bitmap; never deleted by the layer
  kLayerOwnedBitmap = 2,     // deleted when replaced, detached or destroyed
};

class LayerRegistry;

class RenderLayer {
 public:
  RenderLayer(const RenderLayer&) = delete;
  RenderLayer& operator=(const RenderLayer&) = delete;

  // Ownership of bitmaps: with `owned` (and for every later bitmap of an owned-bitmap layer) the
  // layer takes the bitmap, which must come from `new`; a bitmap the layer does not keep is deleted
  // at once, so an owned bitmap is never lost. Borrowed bitmaps stay the caller's and must outlive
  // their use by the layer.

  // First attachment as a bitmap layer. Ignored on an attached layer and on a stream layer. A null
  // bitmap stores geometry and kind and leaves the layer detached.
  void AttachBitmap(const RenderBitmap* bitmap, LayerZOrder z, float left, float top, float right,
                    float bottom, bool owned);
  // First attachment as a video stream layer; ignored while the layer holds a bitmap or is
  // attached. The stream is not started here.
  void AttachStream(LayerZOrder z, float left, float top, float right, float bottom);
  // Swaps the picture of a bitmap layer; a null bitmap takes the layer out of the engine. Ignored
  // on a stream layer.
  void ReplaceBitmap(const RenderBitmap* bitmap, const Vxwebrtc::ColorKey* key);
  // Moves the layer. The stored values change even when the engine refuses.
  void Configure(LayerZOrder z, float left, float top, float right, float bottom);
  // Puts a detached layer back into the engine with its stored settings.
  void Reattach();
  // Takes the layer out of the engine, keeping its settings; an owned bitmap is deleted.
  void Detach();

  int32_t id() const { return id_; }
  LayerZOrder z_order() const;
  void GetRect(float* left, float* top, float* right, float* bottom) const;
  LayerKind kind() const { return kind_; }
  // True once the layer was attached as a video stream: bitmap operations no longer apply to it.
  bool is_stream() const { return stream_; }
  const RenderBitmap* bitmap() const { return bitmap_; }
  // The engine object, read under the layer lock; null while detached.
  Vxwebrtc::VideoRenderSink* sink() const;
  // Taken by video threads while they read the sink; never held while waiting for an element lock.
  rtc::CriticalSection& lock() const { return lock_; }

 private:
  friend class LayerRegistry;
  friend struct std::default_delete<RenderLayer>;

  RenderLayer(int32_t id, LayerZOrder z);
  ~RenderLayer();

  // The z-order rule: 1 to 100 is stored, anything else keeps the stored value.
  void ApplyZOrder(LayerZOrder z);
  // Deletes a bitmap that was handed over with ownership and is not the recorded one.
  void DisposeGiven(const RenderBitmap* bitmap, bool owned) const;
  void DeleteOwnedBitmap();

  mutable rtc::CriticalSection lock_;
  Vxwebrtc::VideoRenderSink* sink_ = nullptr;
  int32_t id_;
  float left_ = 0.f;
  float top_ = 0.f;
  float right_ = 1.f;
  float bottom_ = 1.f;
  LayerZOrder z_order_;
  const RenderBitmap* bitmap_ = nullptr;
  LayerKind kind_ = kLayerVideoStream;
  bool stream_ = false;
};

// The process-wide owner of all layers. It hands out ids from 2147483647 down to 1 and starts over
// at the top, skipping ids that are still live, so an id names one live layer only.
class LayerRegistry {
 public:
  static constexpr int32_t kFirstId = 2147483647;

  // The process's registry, created on the first call and never destroyed.
  static LayerRegistry* Instance();

  // A registry of its own; the program uses Instance().
  LayerRegistry() = default;
  ~LayerRegistry() = default;
  LayerRegistry(const LayerRegistry&) = delete;
  LayerRegistry& operator=(const LayerRegistry&) = delete;

  // A new detached layer with the given z-order (stored unchecked), owned by the registry.
  RenderLayer* CreateLayer(LayerZOrder z);
  // Removes and destroys the layer with that id; its engine object goes with it.
  void RemoveLayer(int32_t id);

  RenderLayer* Find(int32_t id) const;
  size_t size() const { return layers_.size(); }
  int32_t next_id() const { return next_id_; }
  // Lets a test reach the end of the id range without handing out two billion ids.
  void SetNextIdForTesting(int32_t next_id) { next_id_ = next_id; }

 private:
  std::map<int32_t, std::unique_ptr<RenderLayer>> layers_;
  int32_t next_id_ = kFirstId;
};
