/*
 * Implements the video render module and the two platform renderers behind it.
 * ModuleVideoRenderImpl picks its renderer by kind when it is built. It keeps an
 * IncomingVideoStream for each stream in streams_ and the id of each bitmap in bitmaps_, and
 * passes layout, cropping and drawing calls to the renderer under lock_. WindowsVideoRenderer
 * creates a VideoRenderCompositor in Init and forwards each call to it under its own lock.
 * ExternalVideoRenderer accepts every call and hands itself out as every channel's sink. Adding a
 * stream creates the renderer channel first and then points the stream's render callback at it;
 * deleting goes the other way, the stream before its channel.
 */
#include "src/render/video_render_impl.h"

#include <new>
#include <utility>

#include "rtc/base/logging.h"

namespace Vxwebrtc {

namespace {
// Prefix of every log line written by the module's methods; each message appends the method name
// after it.
constexpr char kName[] = "Vxwebrtc::ModuleVideoRenderImpl::";
}  // namespace

// ---------------------------------------------------------------------------------------------
// WindowsVideoRenderer

WindowsVideoRenderer::WindowsVideoRenderer(int32_t id, RenderTarget* window, bool full_screen,
                                           bool paced)
    : id_(id), window_(window), full_screen_(full_screen), paced_(paced) {}

WindowsVideoRenderer::~WindowsVideoRenderer() = default;

int32_t WindowsVideoRenderer::Init() {
  // The compositor is built from the values kept by the constructor. Until this runs, each
  // forwarding method below finds backend_ null and returns -1, null or false.
  backend_ = std::make_unique<VideoRenderCompositor>(window_, full_screen_, paced_);
  return backend_->Init();
}

// Only the stored id changes; the compositor is never given an id.
int32_t WindowsVideoRenderer::SetId(int32_t id) {
  rtc::CritScope cs(&lock_);
  id_ = id;
  return 0;
}

int32_t WindowsVideoRenderer::ChangeWindow(RenderTarget* window) {
  rtc::CritScope cs(&lock_);
  // window_ keeps the window given at construction; only the compositor is told of the new one.
  return backend_ ? backend_->ChangeWindow(window) : -1;
}

VideoRenderSink* WindowsVideoRenderer::AddIncomingRenderStream(uint32_t id, uint32_t z_order,
                                                               float left, float top, float right,
                                                               float bottom) {
  rtc::CritScope cs(&lock_);
  // The compositor makes the channel and owns it; the returned sink lives only as long as that
  // channel.
  return backend_ ? backend_->CreateChannel(id, z_order, left, top, right, bottom) : nullptr;
}

int32_t WindowsVideoRenderer::DeleteIncomingRenderStream(uint32_t id) {
  rtc::CritScope cs(&lock_);
  return backend_ ? backend_->DeleteChannel(id) : -1;
}

int32_t WindowsVideoRenderer::GetIncomingRenderStreamProperties(uint32_t id, uint32_t* z_order,
                                                                float* left, float* top,
                                                                float* right, float* bottom) {
  // The outputs are zeroed first, so a caller that reads them after a -1 finds zeros and not stale
  // values.
  rtc::CritScope cs(&lock_);
  *z_order = 0;
  *left = *top = *right = *bottom = 0.f;
  // The layer id fills both of the compositor's id arguments, here and in SetCropping and
  // ConfigureChannel.
  return backend_ ? backend_->GetChannelSettings(id, id, z_order, left, top, right, bottom) : -1;
}

int32_t WindowsVideoRenderer::StartRender() {
  rtc::CritScope cs(&lock_);
  return backend_ ? backend_->StartRender() : -1;
}

int32_t WindowsVideoRenderer::StopRender() {
  rtc::CritScope cs(&lock_);
  return backend_ ? backend_->StopRender() : -1;
}

bool WindowsVideoRenderer::IsFullScreen() {
  rtc::CritScope cs(&lock_);
  return backend_ ? backend_->IsFullScreen() : false;
}

// Reports 0 by 0 and success without asking the compositor.
int32_t WindowsVideoRenderer::GetScreenResolution(uint32_t* width, uint32_t* height) {
  *width = 0;
  *height = 0;
  return 0;
}

// Reports 0 for every stream, started or not.
uint32_t WindowsVideoRenderer::RenderFrameRate(uint32_t) {
  return 0;
}

int32_t WindowsVideoRenderer::SetStreamCropping(uint32_t id, float left, float top, float right,
                                                float bottom) {
  rtc::CritScope cs(&lock_);
  return backend_ ? backend_->SetCropping(id, id, left, top, right, bottom) : -1;
}

int32_t WindowsVideoRenderer::ConfigureRenderer(uint32_t id, uint32_t z_order, float left,
                                                float top, float right, float bottom) {
  rtc::CritScope cs(&lock_);
  return backend_ ? backend_->ConfigureChannel(id, id, z_order, left, top, right, bottom) : -1;
}

int32_t WindowsVideoRenderer::SetTransparentBackground(bool enable) {
  rtc::CritScope cs(&lock_);
  return backend_ ? backend_->SetTransparentBackground(enable) : -1;
}

// A whole-window picture passed straight to the compositor, separate from the bitmap channels that
// the module adds.
int32_t WindowsVideoRenderer::SetBitmap(const RenderBitmap* bitmap, uint8_t picture_id,
                                        const ColorKey* key, float left, float top, float right,
                                        float bottom) {
  rtc::CritScope cs(&lock_);
  return backend_ ? backend_->SetBitmap(bitmap, picture_id, key, left, top, right, bottom) : -1;
}

// ---------------------------------------------------------------------------------------------
// ExternalVideoRenderer

int32_t ExternalVideoRenderer::SetId(int32_t id) {
  // Only the stored id changes; nothing else in this renderer reads it.
  rtc::CritScope cs(&lock_);
  id_ = id;
  return 0;
}

// This renderer keeps no layout, so any id, known or not, reads as z-order 0 with an empty
// rectangle and success.
int32_t ExternalVideoRenderer::GetIncomingRenderStreamProperties(uint32_t, uint32_t* z_order,
                                                                 float* left, float* top,
                                                                 float* right, float* bottom) {
  *z_order = 0;
  *left = *top = *right = *bottom = 0.f;
  return 0;
}

int32_t ExternalVideoRenderer::GetScreenResolution(uint32_t* width, uint32_t* height) {
  *width = 0;
  *height = 0;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// ModuleVideoRenderImpl

ModuleVideoRenderImpl::ModuleVideoRenderImpl(int32_t id, RendererKind kind, RenderTarget* window,
                                             bool full_screen, bool paced)
    : id_(id), window_(window), full_screen_(full_screen) {
  // Kind 7 becomes the window renderer. Any kind other than 0, 1 or 7 leaves renderer_ null, and
  // most methods then log "No renderer" and fail.
  if (kind == kRenderDefault) kind = kRenderWindows;
  if (kind == kRenderExternal) {
    // The external renderer needs neither the window nor the paced flag.
    renderer_ = std::make_unique<ExternalVideoRenderer>(id, full_screen);
  } else if (kind == kRenderWindows) {
    renderer_ = std::make_unique<WindowsVideoRenderer>(id, window, full_screen, paced);
  }
  // A renderer that could not start still takes streams and bitmaps; it only shows nothing.
  if (renderer_) renderer_->Init();
}

ModuleVideoRenderImpl::~ModuleVideoRenderImpl() {
  // Every delivery thread ends before the channels it writes into go with the renderer.
  streams_.clear();
  // Runs only after every stream is gone. The ids in bitmaps_ need no work of their own, because
  // their channels are destroyed with the renderer.
  renderer_.reset();
}

// Takes no lock; every caller already holds lock_. Bitmap ids are never in streams_, so they come
// back as null here.
IncomingVideoStream* ModuleVideoRenderImpl::FindStream(uint32_t stream_id) {
  auto it = streams_.find(stream_id);
  return it == streams_.end() ? nullptr : it->second.get();
}

int32_t ModuleVideoRenderImpl::SetId(int32_t id) {
  rtc::CritScope cs(&lock_);
  id_ = id;
  return 0;
}

// window_ is set only by the constructor, so this returns that window even after ChangeWindow.
RenderTarget* ModuleVideoRenderImpl::Window() {
  rtc::CritScope cs(&lock_);
  return window_;
}

int32_t ModuleVideoRenderImpl::ChangeWindow(RenderTarget* window) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "ChangeWindow: No renderer";
    return -1;
  }
  return renderer_->ChangeWindow(window);
}

VideoRenderSink* ModuleVideoRenderImpl::AddIncomingRenderStream(uint32_t stream_id,
                                                                uint32_t z_order, float left,
                                                                float top, float right,
                                                                float bottom) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "AddIncomingRenderStream: No renderer";
    return nullptr;
  }
  // Streams and bitmaps share one id space. For example, with bitmap 5 live, adding stream 5
  // returns null before the renderer is touched.
  if (streams_.count(stream_id) || bitmaps_.count(stream_id)) {
    LOG(LS_ERROR) << kName << "AddIncomingRenderStream: stream already exists";
    return nullptr;
  }
  // The channel comes first because the new stream needs it as its render callback.
  VideoRenderSink* channel =
      renderer_->AddIncomingRenderStream(stream_id, z_order, left, top, right, bottom);
  if (!channel) {
    LOG(LS_ERROR) << kName << "AddIncomingRenderStream: Can't create incoming stream in renderer";
    return nullptr;
  }
  // The stream takes the module id current at this call; a later SetId does not reach it.
  auto stream = std::make_unique<IncomingVideoStream>(id_, stream_id);
  // On failure the stream is destroyed before its channel is deleted, the same order
  // DeleteIncomingRenderStream keeps.
  if (stream->SetRenderCallback(channel) == -1) {
    LOG(LS_ERROR) << kName << "AddIncomingRenderStream: Can't set render callback";
    stream.reset();
    renderer_->DeleteIncomingRenderStream(stream_id);
    return nullptr;
  }
  // The caller gets the stream's own sink, not the channel: frames pass through the stream's queue
  // and delivery thread and only then reach the channel.
  VideoRenderSink* sink = stream->Sink();
  streams_[stream_id] = std::move(stream);
  return sink;
}

// A bitmap gets the renderer's channel directly, with no IncomingVideoStream and so no delivery
// thread; the caller's SetBitmap and UpdateBitmap go straight to that channel.
VideoRenderSink* ModuleVideoRenderImpl::AddRenderBitmap(uint32_t id, uint32_t z_order, float left,
                                                        float top, float right, float bottom) {
  if (!renderer_) return nullptr;
  rtc::CritScope cs(&lock_);
  // The renderer would replace a channel of the same id, leaving its holder a deleted sink.
  if (streams_.count(id) || bitmaps_.count(id)) {
    LOG(LS_ERROR) << kName << "AddRenderBitmap: stream already exists";
    return nullptr;
  }
  VideoRenderSink* channel =
      renderer_->AddIncomingRenderStream(id, z_order, left, top, right, bottom);
  if (!channel) {
    LOG(LS_ERROR) << kName << "AddRenderBitmap: Can't create incoming stream in renderer";
    return nullptr;
  }
  // Recorded so that later adds of this id, as a stream or a bitmap, are refused.
  bitmaps_.insert(id);
  return channel;
}

// Without a renderer this reports 0.
int32_t ModuleVideoRenderImpl::DeleteRenderBitmap(uint32_t id) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "DeleteRenderBitmap: No renderer";
    return 0;
  }
  // A stream's channel goes only with its stream, after its delivery thread has ended.
  if (streams_.count(id)) {
    LOG(LS_ERROR) << kName << "DeleteRenderBitmap: not a bitmap";
    return -1;
  }
  // Erasing an id that is not present does nothing. For example, for an id 9 that was never added,
  // bitmaps_ is unchanged and the renderer's answer for 9 becomes the result.
  bitmaps_.erase(id);
  return renderer_->DeleteIncomingRenderStream(id);
}

// Both arguments are ignored: the result is -1 whenever a renderer exists and 0 when none does.
int32_t ModuleVideoRenderImpl::ScreenUpdateDirect(int32_t, int32_t) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "ScreenUpdateDirect: No renderer";
    return 0;
  }
  return -1;
}

int32_t ModuleVideoRenderImpl::DeleteIncomingRenderStream(uint32_t stream_id) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "DeleteIncomingRenderStream: No renderer";
    return -1;
  }
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) {
    LOG(LS_ERROR) << kName << "DeleteIncomingRenderStream: stream doesn't exist";
    return -1;
  }
  // The stream (and its delivery thread) goes before the channel it writes into.
  it->second.reset();
  // The renderer's result is not checked; once the stream is gone, the call reports 0.
  renderer_->DeleteIncomingRenderStream(stream_id);
  streams_.erase(it);
  return 0;
}

int32_t ModuleVideoRenderImpl::AddExternalRenderCallback(uint32_t stream_id,
                                                         VideoRenderSink* callback) {
  rtc::CritScope cs(&lock_);
  // No renderer check is needed: a stream cannot be added without a renderer, so the lookup then
  // fails and gives -1. A bitmap id also gives -1.
  IncomingVideoStream* stream = FindStream(stream_id);
  if (!stream) {
    LOG(LS_ERROR) << kName << "AddExternalRenderCallback: stream doesn't exist";
    return -1;
  }
  return stream->SetExternalCallback(callback);
}

int32_t ModuleVideoRenderImpl::GetIncomingRenderStreamProperties(uint32_t stream_id,
                                                                 uint32_t* z_order, float* left,
                                                                 float* top, float* right,
                                                                 float* bottom) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "GetIncomingRenderStreamProperties: No renderer";
    return -1;
  }
  // Answered by the renderer, so a bitmap id works here too; the external renderer gives zeros for
  // every id.
  return renderer_->GetIncomingRenderStreamProperties(stream_id, z_order, left, top, right, bottom);
}

uint32_t ModuleVideoRenderImpl::GetIncomingFrameRate(uint32_t stream_id) {
  rtc::CritScope cs(&lock_);
  IncomingVideoStream* stream = FindStream(stream_id);
  if (!stream) {
    LOG(LS_ERROR) << kName << "GetIncomingFrameRate: stream doesn't exist";
    // A missing stream and a stream that receives nothing both read as 0.
    return 0;
  }
  return stream->IncomingFrameRate();
}

uint32_t ModuleVideoRenderImpl::StreamCount() {
  rtc::CritScope cs(&lock_);
  // Counts streams only; bitmap channels are not included.
  return static_cast<uint32_t>(streams_.size());
}

bool ModuleVideoRenderImpl::HasStream(uint32_t stream_id) {
  rtc::CritScope cs(&lock_);
  return streams_.count(stream_id) != 0;
}

int32_t ModuleVideoRenderImpl::GetLastRenderedFrame(uint32_t stream_id,
                                                    webrtc::I420VideoFrame* frame) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "GetLastRenderedFrame: No renderer";
    return -1;
  }
  IncomingVideoStream* stream = FindStream(stream_id);
  if (!stream) {
    LOG(LS_ERROR) << kName << "GetLastRenderedFrame: stream doesn't exist";
    // A missing stream reports 0 here, not -1.
    return 0;
  }
  return stream->GetLastRenderedFrame(frame);
}

int32_t ModuleVideoRenderImpl::StartRender(uint32_t stream_id) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "StartRender: No renderer";
    return -1;
  }
  IncomingVideoStream* stream = FindStream(stream_id);
  if (!stream) return -1;
  // The stream starts first and then the renderer as a whole, again for every stream started. If
  // the renderer fails, the stream stays started and -1 is returned.
  if (stream->Start() == -1) return -1;
  return renderer_->StartRender() == -1 ? -1 : 0;
}

int32_t ModuleVideoRenderImpl::StopRender(uint32_t stream_id) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "StopRender(" << stream_id << "): No renderer";
    return -1;
  }
  IncomingVideoStream* stream = FindStream(stream_id);
  if (!stream) return -1;
  // Only this stream's delivery stops. The renderer is never stopped from here, since other
  // streams may still be drawing.
  stream->Stop();
  return 0;
}

int32_t ModuleVideoRenderImpl::ResetStreams() {
  rtc::CritScope cs(&lock_);
  int32_t result = 0;
  for (auto& [id, stream] : streams_) {
    // The loop carries on past a failure. For example, with three streams where the second fails,
    // all three are cleared and the result is -1.
    if (stream->ClearQueue() == -1) result = -1;
  }
  return result;
}

bool ModuleVideoRenderImpl::IsFullScreen() {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "IsFullScreen: No renderer";
    return false;
  }
  return renderer_->IsFullScreen();
}

int32_t ModuleVideoRenderImpl::GetScreenResolution(uint32_t* width, uint32_t* height) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "GetScreenResolution: No renderer";
    return 0;
  }
  // The window renderer always answers 0 by 0.
  return renderer_->GetScreenResolution(width, height);
}

uint32_t ModuleVideoRenderImpl::RenderFrameRate(uint32_t stream_id) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "RenderFrameRate: No renderer";
    return 0;
  }
  return renderer_->RenderFrameRate(stream_id);
}

int32_t ModuleVideoRenderImpl::SetStreamCropping(uint32_t stream_id, float left, float top,
                                                 float right, float bottom) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "SetStreamCropping: No renderer";
    return 0;
  }
  return renderer_->SetStreamCropping(stream_id, left, top, right, bottom);
}

int32_t ModuleVideoRenderImpl::SetExpectedRenderDelay(uint32_t stream_id, int32_t delay_ms) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "SetExpectedRenderDelay: No renderer";
    return 0;
  }
  // The delay is kept by the stream and not by the renderer, so a bitmap id gives -1.
  IncomingVideoStream* stream = FindStream(stream_id);
  if (!stream) {
    LOG(LS_ERROR) << kName << "SetExpectedRenderDelay(" << stream_id << ", " << delay_ms
                  << "): stream doesn't exist";
    return -1;
  }
  return stream->SetExpectedRenderDelay(delay_ms);
}

int32_t ModuleVideoRenderImpl::ConfigureRenderer(uint32_t stream_id, uint32_t z_order, float left,
                                                 float top, float right, float bottom) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "ConfigureRenderer: No renderer";
    return 0;
  }
  // Handled by the renderer's channel, so it moves bitmaps as well as streams.
  return renderer_->ConfigureRenderer(stream_id, z_order, left, top, right, bottom);
}

int32_t ModuleVideoRenderImpl::SetTransparentBackground(bool enable) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "SetTransparentBackground: No renderer";
    return 0;
  }
  return renderer_->SetTransparentBackground(enable);
}

int32_t ModuleVideoRenderImpl::SetText(uint8_t /*text_id*/, const std::string& /*text*/,
                                       int32_t /*text_length*/, uint32_t /*text_color*/,
                                       uint32_t /*background_color*/, float /*left*/,
                                       float /*top*/, float /*right*/, float /*bottom*/) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "SetText: No renderer";
    return -1;
  }
  // With a renderer the text is dropped and the call still reports 0; without one it reports -1.
  LOG(LS_INFO) << kName << "SetText: Not supported.";
  return 0;
}

int32_t ModuleVideoRenderImpl::PreferredFrameType() {
  // Needs no lock and no renderer.
  return 0;
}

int32_t ModuleVideoRenderImpl::ReservedOperation1(int32_t /*a*/, int32_t /*b*/) {
  // Both arguments are ignored.
  return -1;
}

int32_t ModuleVideoRenderImpl::ReservedOperation2(int32_t /*a*/, int32_t /*b*/) {
  return -1;
}

int32_t ModuleVideoRenderImpl::SetBitmap(const RenderBitmap* bitmap, uint8_t picture_id,
                                         const ColorKey* key, float left, float top, float right,
                                         float bottom) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "SetBitmap: No renderer";
    return -1;
  }
  // Goes to the renderer's own SetBitmap with picture_id, not through any channel in bitmaps_; the
  // external renderer discards it.
  return renderer_->SetBitmap(bitmap, picture_id, key, left, top, right, bottom);
}

int32_t ModuleVideoRenderImpl::SetStartImage(uint32_t stream_id,
                                             const webrtc::I420VideoFrame& frame) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "SetStartImage: No renderer";
    return -1;
  }
  IncomingVideoStream* stream = FindStream(stream_id);
  if (!stream) {
    LOG(LS_ERROR) << kName << "SetStartImage: stream doesn't exist";
    return -1;
  }
  // The stream keeps the frame itself, so this needs a stream id; a bitmap id gives -1.
  return stream->SetStartImage(frame);
}

int32_t ModuleVideoRenderImpl::SetTimeoutImage(uint32_t stream_id,
                                               const webrtc::I420VideoFrame& frame,
                                               uint32_t timeout_ms) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "SetTimeoutImage: No renderer";
    return -1;
  }
  IncomingVideoStream* stream = FindStream(stream_id);
  if (!stream) {
    LOG(LS_ERROR) << kName << "SetTimeoutImage: stream doesn't exist";
    return -1;
  }
  // The stream keeps the frame and timeout_ms together.
  return stream->SetTimeoutImage(frame, timeout_ms);
}

int32_t ModuleVideoRenderImpl::MirrorRenderStream(uint32_t stream_id, bool enable,
                                                  bool mirror_x_axis, bool mirror_y_axis) {
  rtc::CritScope cs(&lock_);
  if (!renderer_) {
    LOG(LS_ERROR) << kName << "MirrorRenderStream: No renderer";
    return -1;
  }
  IncomingVideoStream* stream = FindStream(stream_id);
  if (!stream) {
    LOG(LS_ERROR) << kName << "MirrorRenderStream: stream doesn't exist";
    // A missing stream reports 0 here, where the image setters above report -1.
    return 0;
  }
  return stream->SetMirroring(enable, mirror_x_axis, mirror_y_axis);
}

std::unique_ptr<ModuleVideoRenderImpl> CreateVideoRenderModule(int32_t id, RenderTarget* window,
                                                               bool full_screen,
                                                               RendererKind kind) {
  // nothrow covers only the allocation, which gives null when memory runs out. A module whose kind
  // left it without a renderer is still returned non-null, and paced takes its default of true.
  return std::unique_ptr<ModuleVideoRenderImpl>(
      new (std::nothrow) ModuleVideoRenderImpl(id, kind, window, full_screen));
}

}  // namespace Vxwebrtc
