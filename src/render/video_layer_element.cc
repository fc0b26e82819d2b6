/*
 * Binds a RenderElement to a video layer from LayerRegistry and gates its frames with started_.
 * CreateVideoLayer creates the element, takes a layer, attaches a stream when the layer has no
 * sink yet and starts rendering through the current render window. Show, Hide and Destroy flip
 * started_; PushFrame and PushTarget act only while it is set and a layer exists. started_ is
 * guarded by element_lock(), while the sink is read under the layer's own lock, taken inside the
 * element lock.
 */
#include "src/render/video_layer_element.h"

VideoLayerElement::VideoLayerElement(uint16_t id) : RenderElement(id) {
  LayerRegistry::Instance();
}

RenderLayer* VideoLayerElement::CreateVideoLayer(RenderElement* parent, int x, int y, int width,
                                                 int height, bool fixed_size, LayerZOrder z) {
  Create(parent, x, y, width, height, fixed_size);
  // The element's whole area in local pixels, turned into scene fractions for the layer.
  PixelRect rect{0, 0, width, height};
  float left = 0.f, top = 0.f, right = 0.f, bottom = 0.f;
  ToRelative(&rect, &left, &top, &right, &bottom);
  RenderLayer* layer = AddStreamLayer(z, left, top, right, bottom);
  return layer;
}

RenderLayer* VideoLayerElement::AddStreamLayer(LayerZOrder z, float left, float top, float right,
                                               float bottom) {
  RenderLayer* layer = LayerRegistry::Instance()->CreateLayer(z);
  {
    rtc::CritScope cs(&element_lock());
    SetLayer(layer);
  }
  bool has_sink;
  {
    rtc::CritScope layer_cs(&layer->lock());
    has_sink = layer->sink() != nullptr;
  }
  // A layer that already has a sink keeps it; the layer lock is released before attaching.
  if (!has_sink) layer->AttachStream(z, left, top, right, bottom);
  // Without a current render window nothing is started, yet started_ is still set.
  if (RenderWindow* window = Window()) window->StartRender(layer->id());
  rtc::CritScope cs(&element_lock());
  started_ = true;
  return layer;
}

void VideoLayerElement::SetVideoRect(float left, float top, float right, float bottom) {
  SetRelativeRect(left, top, right, bottom, 0);
}

void VideoLayerElement::Show() {
  rtc::CritScope cs(&element_lock());
  RenderElement::Show();
  started_ = true;
}

void VideoLayerElement::Hide() {
  rtc::CritScope cs(&element_lock());
  started_ = false;
  RenderElement::Hide();
}

void VideoLayerElement::Destroy() {
  if (RenderLayer* l = layer()) {
    rtc::CritScope cs(&element_lock());
    if (RenderWindow* window = Window()) window->StopRender(l->id());
    started_ = false;
  }
  RenderElement::Destroy();
}

void VideoLayerElement::PushFrame(webrtc::I420VideoFrame& frame) {
  rtc::CritScope cs(&element_lock());
  RenderLayer* l = layer();
  if (!started_ || !l) return;
  Vxwebrtc::VideoRenderSink* sink;
  {
    rtc::CritScope layer_cs(&l->lock());
    sink = l->sink();
  }
  // The sink is called while the element lock is still held.
  if (sink) sink->RenderFrame(static_cast<uint32_t>(l->id()), frame);
}

bool VideoLayerElement::PushTarget(int* width, int* height) {
  *width = 0;
  *height = 0;
  rtc::CritScope cs(&element_lock());
  RenderLayer* l = layer();
  if (!started_ || !l) return false;
  Vxwebrtc::VideoRenderSink* sink;
  {
    rtc::CritScope layer_cs(&l->lock());
    sink = l->sink();
  }
  if (!sink) return false;
  // A sink with no drawn size still answers true, with 0x0.
  if (!sink->DrawnSize(width, height)) *width = *height = 0;
  return true;
}

bool VideoLayerElement::started() {
  rtc::CritScope cs(&element_lock());
  return started_;
}
