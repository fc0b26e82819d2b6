// A scene element whose layer is a video stream of the render engine: it makes a stream layer over
// its rectangle, starts and stops the stream with its visibility, and pushes I420 frames into the
// stream's sink.
//
// Frames arrive on the library's video threads; everything else happens on the user-interface
// thread. The element lock keeps the two apart: the sink is read and called only under it, and the
// stream leaves the engine (Hide, Destroy) only under it, so no frame reaches a deleted stream.
#pragma once

#include "rtc/media/videoframe.h"
#include "src/render/render_element.h"

class VideoLayerElement : public RenderElement {
 public:
  explicit VideoLayerElement(uint16_t id);

  void Destroy() override;
  void Hide() override;
  void Show() override;

  // Places the element and gives it a stream layer over its own rectangle, started.
  virtual RenderLayer* CreateVideoLayer(RenderElement* parent, int x, int y, int width, int height,
                                        bool fixed_size, LayerZOrder z);
  // Moves the element (and its layer, which keeps its z-order) to fractions of the scene.
  virtual void SetVideoRect(float left, float top, float right, float bottom);

  RenderLayer* AddStreamLayer(LayerZOrder z, float left, float top, float right, float bottom);
  // Video thread: hands the frame to the stream while the element is started.
  void PushFrame(webrtc::I420VideoFrame& frame);
  // Video thread: whether a frame pushed now would reach a stream, and, when it says, the size
  // in pixels at which the stream's frames are drawn (else *width and *height are 0). A frame
  // made at that size is shown without another pass; the size may change before the push.
  bool PushTarget(int* width, int* height);

  bool started();

 private:
  bool started_ = false;
};
