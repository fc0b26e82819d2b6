// The video render module: the compositor behind a render window. It keeps the window's video
// streams (each a frame queue with its own delivery thread) and hands streams and bitmaps to its
// platform renderer, which draws them by z-order and fractional rectangle.
//
// Stream ids and bitmap ids share one id space per module; a live id names one stream or one
// bitmap, never both, so no layer's sink can be replaced or deleted under another layer.
//
// Module operations run under the module lock, on the user-interface thread. Sinks are called
// without it: a stream's RenderFrame on the library's video threads, a bitmap's operations on the
// user-interface thread. Lock order: module lock, renderer lock, compositor lock; a stream's own
// locks are taken under the module lock and never the other way round.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "rtc/base/criticalsection.h"
#include "src/render/incoming_video_stream.h"
#include "src/render/render_target.h"
#include "src/render/video_render_compositor.h"
#include "src/render/video_render_module.h"

namespace Vxwebrtc {

enum RendererKind : int32_t {
  kRenderExternal = 0,
  kRenderWindows = 1,
  kRenderDefault = 7,  // taken as kRenderWindows
};

// The platform renderer behind a module.
class PlatformVideoRenderer {
 public:
  virtual ~PlatformVideoRenderer() = default;
  virtual int32_t Init() = 0;
  virtual int32_t SetId(int32_t id) = 0;
  virtual int32_t ChangeWindow(RenderTarget* window) = 0;
  virtual VideoRenderSink* AddIncomingRenderStream(uint32_t id, uint32_t z_order, float left,
                                                   float top, float right, float bottom) = 0;
  virtual int32_t DeleteIncomingRenderStream(uint32_t id) = 0;
  virtual int32_t GetIncomingRenderStreamProperties(uint32_t id, uint32_t* z_order, float* left,
                                                    float* top, float* right, float* bottom) = 0;
  virtual int32_t StartRender() = 0;
  virtual int32_t StopRender() = 0;
  virtual RendererKind Kind() const = 0;
  virtual bool IsFullScreen() = 0;
  virtual int32_t GetScreenResolution(uint32_t* width, uint32_t* height) = 0;
  virtual uint32_t RenderFrameRate(uint32_t stream_id) = 0;
  virtual int32_t SetStreamCropping(uint32_t id, float left, float top, float right,
                                    float bottom) = 0;
  virtual int32_t ConfigureRenderer(uint32_t id, uint32_t z_order, float left, float top,
                                    float right, float bottom) = 0;
  virtual int32_t SetTransparentBackground(bool enable) = 0;
  virtual int32_t SetBitmap(const RenderBitmap* bitmap, uint8_t picture_id, const ColorKey* key,
                            float left, float top, float right, float bottom) = 0;
};

// The renderer that draws on the module's window through the compositor.
class WindowsVideoRenderer : public PlatformVideoRenderer {
 public:
  // `paced`: whether the compositor runs its own screen-update thread.
  WindowsVideoRenderer(int32_t id, RenderTarget* window, bool full_screen, bool paced = true);
  ~WindowsVideoRenderer() override;

  int32_t Init() override;
  int32_t SetId(int32_t id) override;
  int32_t ChangeWindow(RenderTarget* window) override;
  VideoRenderSink* AddIncomingRenderStream(uint32_t id, uint32_t z_order, float left, float top,
                                           float right, float bottom) override;
  int32_t DeleteIncomingRenderStream(uint32_t id) override;
  int32_t GetIncomingRenderStreamProperties(uint32_t id, uint32_t* z_order, float* left, float* top,
                                            float* right, float* bottom) override;
  int32_t StartRender() override;
  int32_t StopRender() override;
  RendererKind Kind() const override { return kRenderWindows; }
  bool IsFullScreen() override;
  int32_t GetScreenResolution(uint32_t* width, uint32_t* height) override;
  uint32_t RenderFrameRate(uint32_t stream_id) override;
  int32_t SetStreamCropping(uint32_t id, float left, float top, float right, float bottom) override;
  int32_t ConfigureRenderer(uint32_t id, uint32_t z_order, float left, float top, float right,
                            float bottom) override;
  int32_t SetTransparentBackground(bool enable) override;
  int32_t SetBitmap(const RenderBitmap* bitmap, uint8_t picture_id, const ColorKey* key, float left,
                    float top, float right, float bottom) override;

  // The compositor, for tests that draw by hand; null before Init.
  VideoRenderCompositor* compositor() { return backend_.get(); }

 private:
  int32_t id_;
  rtc::CriticalSection lock_;
  RenderTarget* window_;
  const bool full_screen_;
  const bool paced_;
  std::unique_ptr<VideoRenderCompositor> backend_;
};

// A renderer that takes everything and draws nothing; its sink discards frames and bitmaps.
class ExternalVideoRenderer : public PlatformVideoRenderer, public VideoRenderSink {
 public:
  ExternalVideoRenderer(int32_t id, bool full_screen) : id_(id), full_screen_(full_screen) {}

  int32_t Init() override { return 0; }
  int32_t SetId(int32_t id) override;
  int32_t ChangeWindow(RenderTarget*) override { return 0; }
  VideoRenderSink* AddIncomingRenderStream(uint32_t, uint32_t, float, float, float,
                                           float) override {
    return this;
  }
  int32_t DeleteIncomingRenderStream(uint32_t) override { return 0; }
  int32_t GetIncomingRenderStreamProperties(uint32_t id, uint32_t* z_order, float* left, float* top,
                                            float* right, float* bottom) override;
  int32_t StartRender() override { return 0; }
  int32_t StopRender() override { return 0; }
  RendererKind Kind() const override { return kRenderExternal; }
  bool IsFullScreen() override { return full_screen_; }
  int32_t GetScreenResolution(uint32_t* width, uint32_t* height) override;
  uint32_t RenderFrameRate(uint32_t) override { return 0; }
  int32_t SetStreamCropping(uint32_t, float, float, float, float) override { return 0; }
  int32_t ConfigureRenderer(uint32_t, uint32_t, float, float, float, float) override { return 0; }
  int32_t SetTransparentBackground(bool) override { return 0; }
  int32_t SetBitmap(const RenderBitmap*, uint8_t, const ColorKey*, float, float, float,
                    float) override {
    return 0;
  }
  using VideoRenderSink::SetBitmap;  // the sink's own, which this renderer also is

  int32_t RenderFrame(uint32_t, webrtc::I420VideoFrame&) override { return 0; }

 private:
  rtc::CriticalSection lock_;
  int32_t id_;
  const bool full_screen_;
};

class ModuleVideoRenderImpl : public VideoRenderModule {
 public:
  // Kind 7 is taken as 1; any kind but 0 and 1 leaves the module without a renderer. `paced` as for
  // WindowsVideoRenderer.
  ModuleVideoRenderImpl(int32_t id, RendererKind kind, RenderTarget* window, bool full_screen,
                        bool paced = true);
  // Stops and deletes every stream (joining its delivery thread), then the renderer.
  ~ModuleVideoRenderImpl() override;

  int32_t SetId(int32_t id);
  int64_t ProcessInterval() const { return 50; }
  int32_t ProcessTick() { return 0; }
  RenderTarget* Window();
  int32_t ChangeWindow(RenderTarget* window);

  VideoRenderSink* AddIncomingRenderStream(uint32_t stream_id, uint32_t z_order, float left,
                                           float top, float right, float bottom) override;
  VideoRenderSink* AddRenderBitmap(uint32_t id, uint32_t z_order, float left, float top,
                                   float right, float bottom) override;
  int32_t DeleteRenderBitmap(uint32_t id) override;
  int32_t ScreenUpdateDirect(int32_t arg1, int32_t arg2);
  int32_t DeleteIncomingRenderStream(uint32_t stream_id) override;
  int32_t AddExternalRenderCallback(uint32_t stream_id, VideoRenderSink* callback);
  int32_t GetIncomingRenderStreamProperties(uint32_t stream_id, uint32_t* z_order, float* left,
                                            float* top, float* right, float* bottom);
  uint32_t GetIncomingFrameRate(uint32_t stream_id);
  uint32_t StreamCount();
  bool HasStream(uint32_t stream_id);
  int32_t GetLastRenderedFrame(uint32_t stream_id, webrtc::I420VideoFrame* frame);
  int32_t StartRender(uint32_t stream_id) override;
  int32_t StopRender(uint32_t stream_id) override;
  int32_t ResetStreams();
  bool IsFullScreen();
  int32_t GetScreenResolution(uint32_t* width, uint32_t* height);
  uint32_t RenderFrameRate(uint32_t stream_id);
  int32_t SetStreamCropping(uint32_t stream_id, float left, float top, float right, float bottom);
  int32_t SetExpectedRenderDelay(uint32_t stream_id, int32_t delay_ms);
  int32_t ConfigureRenderer(uint32_t stream_id, uint32_t z_order, float left, float top,
                            float right, float bottom) override;
  int32_t SetTransparentBackground(bool enable);
  int32_t SetBitmap(const RenderBitmap* bitmap, uint8_t picture_id, const ColorKey* key, float left,
                    float top, float right, float bottom);
  // A text over the picture; no renderer draws one, so the arguments are not used.
  int32_t SetText(uint8_t text_id, const std::string& text, int32_t text_length,
                  uint32_t text_color, uint32_t background_color, float left, float top,
                  float right, float bottom);
  // The frame type the renderer wants: always 0 (I420).
  int32_t PreferredFrameType();
  // Slots kept for operations that were never defined; always -1.
  int32_t ReservedOperation1(int32_t a, int32_t b);
  int32_t ReservedOperation2(int32_t a, int32_t b);
  int32_t SetStartImage(uint32_t stream_id, const webrtc::I420VideoFrame& frame);
  int32_t SetTimeoutImage(uint32_t stream_id, const webrtc::I420VideoFrame& frame,
                          uint32_t timeout_ms);
  int32_t MirrorRenderStream(uint32_t stream_id, bool enable, bool mirror_x_axis,
                             bool mirror_y_axis);

  PlatformVideoRenderer* renderer() { return renderer_.get(); }

 private:
  IncomingVideoStream* FindStream(uint32_t stream_id);

  int32_t id_;
  rtc::CriticalSection lock_;
  RenderTarget* window_;
  [[maybe_unused]] const bool full_screen_;
  std::unique_ptr<PlatformVideoRenderer> renderer_;
  std::map<uint32_t, std::unique_ptr<IncomingVideoStream>> streams_;
  // Live bitmap ids: kept so that a bitmap never takes a live stream's or bitmap's channel.
  std::set<uint32_t> bitmaps_;
};

// The module for a render window; kind 7 is taken as 1. Null when it cannot be made.
std::unique_ptr<ModuleVideoRenderImpl> CreateVideoRenderModule(int32_t id, RenderTarget* window,
                                                               bool full_screen, RendererKind kind);

}  // namespace Vxwebrtc
