// The compositor's face towards the scene: the video render module's operations that layers use,
// and the sink through which frames and bitmaps reach one layer's engine object.
//
// The module composes video streams and bitmaps on the render window by z-order and fractional
// rectangle. Every stream or bitmap is named by a layer id handed out by the LayerRegistry; ids are
// full 32-bit values and name at most one live stream or bitmap in a module, so two live layers can
// never share a channel.
#pragma once

#include <cstdint>

#include "src/render/render_bitmap.h"

namespace webrtc {
inline namespace lite {
class I420VideoFrame;
}  // namespace lite
}  // namespace webrtc

namespace Vxwebrtc {

// A colour in 0x00RRGGBB; pixels whose low 24 bits equal it become transparent. Passed by pointer,
// null meaning no key. The scene never passes one.
using ColorKey = uint32_t;

// The engine object of one layer, returned by the module when a stream or bitmap is added. It is
// valid until the module deletes that stream or bitmap.
class VideoRenderSink {
 public:
  virtual ~VideoRenderSink() = default;

  // Delivers one decoded frame of a video stream; called on the library's video threads.
  virtual int32_t RenderFrame(uint32_t stream_id, webrtc::I420VideoFrame& frame) = 0;
  // First picture of a bitmap channel: sizes the surface to the bitmap and fills it.
  virtual int32_t SetBitmap(const RenderBitmap* /*bitmap*/, const ColorKey* /*key*/) { return 0; }
  // Replaces the picture; the bitmap must have the surface's size, else -1 and the old stays.
  virtual int32_t UpdateBitmap(const RenderBitmap* /*bitmap*/, const ColorKey* /*key*/) {
    return 0;
  }
  // Re-creates the surface at a new size (empty until the next picture).
  virtual int32_t FrameSizeChange(int /*width*/, int /*height*/, int /*streams*/) { return 0; }

  // The size in pixels at which the sink's frames are drawn now, so that a pusher can make each
  // picture at that size in one pass; false when it has none (no area on the window, or frames
  // are not drawn by this sink). It may change at any time (a layout change, a resized window):
  // a frame of another size is still taken, at a cost. Any thread; it never waits for drawing.
  virtual bool DrawnSize(int* /*width*/, int* /*height*/) { return false; }
  // As RenderFrame, but the sink may keep the frame's pixels by exchanging buffers with it rather
  // than copying them: *taken says whether it did, and the frame then holds buffers of the sink's
  // (their content unset) for the caller to reuse.
  virtual int32_t TakeFrame(uint32_t stream_id, webrtc::I420VideoFrame& frame, bool* taken) {
    *taken = false;
    return RenderFrame(stream_id, frame);
  }
  // A copy of the pixels of the frame it took last (TakeFrame); -1 when it holds none.
  virtual int32_t CopyTakenFrame(webrtc::I420VideoFrame* /*frame*/) { return -1; }
};

// The operations of the video render module that the scene reaches through the render window.
// They return 0 on success and -1 on failure, or the new sink (null on failure).
class VideoRenderModule {
 public:
  virtual ~VideoRenderModule() = default;

  // Adds a video stream (a frame queue with its own delivery thread, stopped) at z-order and
  // rectangle (fractions of the window, 0,0 top-left, 1,1 bottom-right). Null when the id already
  // names a live stream or bitmap of this module, or without a renderer.
  virtual VideoRenderSink* AddIncomingRenderStream(uint32_t stream_id, uint32_t z_order, float left,
                                                   float top, float right, float bottom) = 0;
  // Adds a bitmap channel, to be filled through the sink's SetBitmap. Null as above.
  virtual VideoRenderSink* AddRenderBitmap(uint32_t id, uint32_t z_order, float left, float top,
                                           float right, float bottom) = 0;
  // Removes a bitmap channel; its sink is invalid afterwards.
  virtual int32_t DeleteRenderBitmap(uint32_t id) = 0;
  // Removes a stream, joining its delivery thread first; its sink is invalid afterwards.
  virtual int32_t DeleteIncomingRenderStream(uint32_t stream_id) = 0;
  // Starts or stops a stream's delivery; -1 for an id that is not a stream (a bitmap's id).
  virtual int32_t StartRender(uint32_t stream_id) = 0;
  virtual int32_t StopRender(uint32_t stream_id) = 0;
  // Moves a stream or bitmap to a new z-order and rectangle.
  virtual int32_t ConfigureRenderer(uint32_t stream_id, uint32_t z_order, float left, float top,
                                    float right, float bottom) = 0;
};

}  // namespace Vxwebrtc
