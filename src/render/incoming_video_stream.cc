#include "src/render/incoming_video_stream.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "libyuv/convert.h"
#include "libyuv/planar_functions.h"
#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"

namespace Vxwebrtc {

namespace {

constexpr char kName[] = "Vxwebrtc::IncomingVideoStream::";

// Sizes `target` like `frame` (width, height and strides).
bool SizeLike(webrtc::I420VideoFrame* target, const webrtc::I420VideoFrame& frame) {
  return target->CreateEmptyFrame(frame.width(), frame.height(), frame.stride(webrtc::kYPlane),
                                  frame.stride(webrtc::kUPlane),
                                  frame.stride(webrtc::kVPlane)) == 0;
}

// Writes `frame` into `out`, flipped top to bottom (vertical) or left to right (horizontal).
bool MirrorInto(const webrtc::I420VideoFrame& frame, webrtc::I420VideoFrame* out, bool vertical) {
  if (!SizeLike(out, frame)) return false;
  const int w = frame.width();
  const int h = frame.height();
  const uint8_t* y = frame.buffer(webrtc::kYPlane);
  const uint8_t* u = frame.buffer(webrtc::kUPlane);
  const uint8_t* v = frame.buffer(webrtc::kVPlane);
  const int sy = frame.stride(webrtc::kYPlane);
  const int su = frame.stride(webrtc::kUPlane);
  const int sv = frame.stride(webrtc::kVPlane);
  uint8_t* oy = out->buffer(webrtc::kYPlane);
  uint8_t* ou = out->buffer(webrtc::kUPlane);
  uint8_t* ov = out->buffer(webrtc::kVPlane);
  // A negative height makes libyuv read the source bottom-up.
  if (vertical) {
    return libyuv::I420Copy(y, sy, u, su, v, sv, oy, out->stride(webrtc::kYPlane), ou,
                            out->stride(webrtc::kUPlane), ov, out->stride(webrtc::kVPlane), w,
                            -h) == 0;
  }
  return libyuv::I420Mirror(y, sy, u, su, v, sv, oy, out->stride(webrtc::kYPlane), ou,
                            out->stride(webrtc::kUPlane), ov, out->stride(webrtc::kVPlane), w,
                            h) == 0;
}

}  // namespace

IncomingVideoStream::IncomingVideoStream(int32_t module_id, uint32_t stream_id)
    : module_id_(module_id),
      stream_id_(stream_id),
      render_buffers_(std::make_unique<VideoRenderFrames>()) {
  LOG(LS_VERBOSE) << kName << "IncomingVideoStream created for stream " << stream_id_;
}

IncomingVideoStream::~IncomingVideoStream() {
  LOG(LS_VERBOSE) << kName << "~IncomingVideoStream deleted for stream " << stream_id_;
  Stop();
}

int32_t IncomingVideoStream::RenderFrame(uint32_t /*stream_id*/, webrtc::I420VideoFrame& frame) {
  rtc::CritScope cs(&stream_lock_);
  LOG(LS_VERBOSE) << kName << "RenderFrame for stream " << stream_id_
                  << ", render time: " << frame.render_time_ms();
  if (!running_) {
    LOG(LS_VERBOSE) << kName << "RenderFrame: Not running";
    return -1;
  }
  if (mirror_enabled_ && !frame.IsZeroSize()) {
    if (mirror_x_axis_ && MirrorInto(frame, &mirror_frame_, true)) frame.SwapFrame(&mirror_frame_);
    if (mirror_y_axis_ && MirrorInto(frame, &mirror_frame_, false)) {
      frame.SwapFrame(&mirror_frame_);
    }
  }
  const int64_t now = rtc::TimeMillis();
  ++num_frames_since_last_calculation_;
  if (now >= last_rate_calculation_ms_ + kFrameRatePeriodMs) {
    incoming_rate_ = static_cast<uint32_t>(num_frames_since_last_calculation_ * 1000 /
                                           (now - last_rate_calculation_ms_));
    num_frames_since_last_calculation_ = 0;
    last_rate_calculation_ms_ = now;
  }
  rtc::CritScope buffers(&buffer_lock_);
  if (render_buffers_->AddFrame(&frame) == 1) Wake();
  return 0;
}

int32_t IncomingVideoStream::Start() {
  rtc::CritScope cs(&stream_lock_);
  LOG(LS_INFO) << kName << "Start for stream " << stream_id_;
  if (running_) {
    LOG(LS_WARNING) << kName << "Start: Already running";
    return 0;
  }
  {
    rtc::CritScope thread_cs(&thread_lock_);
    {
      std::lock_guard<std::mutex> lock(wake_mutex_);
      wake_ = false;
      wait_ms_ = kStartupWaitMs;
    }
    thread_alive_ = true;
    try {
      thread_ = std::thread(&IncomingVideoStream::ThreadMain, this);
    } catch (const std::system_error&) {
      thread_alive_ = false;
      LOG(LS_ERROR) << kName << "Start: Could not start send thread";
      return -1;
    }
  }
  running_ = true;
  return 0;
}

int32_t IncomingVideoStream::Stop() {
  rtc::CritScope cs(&stream_lock_);
  LOG(LS_INFO) << kName << "Stop for stream " << stream_id_;
  if (!running_) {
    LOG(LS_WARNING) << kName << "Stop: Not running";
    return 0;
  }
  std::thread thread;
  {
    rtc::CritScope thread_cs(&thread_lock_);
    thread = std::move(thread_);
    thread_alive_ = false;
  }
  Wake();
  // The thread lock is free again, so the delivery thread can finish its pass and see the stop.
  if (thread.joinable()) thread.join();
  running_ = false;
  // Frames that waited at the stop are stale: the next start must not show them.
  rtc::CritScope buffers(&buffer_lock_);
  render_buffers_->DropAllFrames();
  return 0;
}

size_t IncomingVideoStream::queued_frames() {
  rtc::CritScope buffers(&buffer_lock_);
  return render_buffers_->queued();
}

int IncomingVideoStream::next_wait_ms() {
  std::lock_guard<std::mutex> lock(wake_mutex_);
  return wait_ms_;
}

bool IncomingVideoStream::running() {
  rtc::CritScope cs(&stream_lock_);
  return running_;
}

int32_t IncomingVideoStream::SetRenderCallback(VideoRenderSink* render_callback) {
  rtc::CritScope cs(&stream_lock_);
  LOG(LS_INFO) << kName << "SetRenderCallback(" << static_cast<const void*>(render_callback)
               << ") for stream " << stream_id_;
  rtc::CritScope thread_cs(&thread_lock_);
  render_callback_ = render_callback;
  size_source_ = external_callback_ ? nullptr : render_callback_;
  return 0;
}

int32_t IncomingVideoStream::SetExternalCallback(VideoRenderSink* external_callback) {
  rtc::CritScope cs(&stream_lock_);
  LOG(LS_INFO) << kName << "SetExternalCallback(" << static_cast<const void*>(external_callback)
               << ") for stream " << stream_id_;
  rtc::CritScope thread_cs(&thread_lock_);
  external_callback_ = external_callback;
  size_source_ = external_callback_ ? nullptr : render_callback_;
  return 0;
}

int32_t IncomingVideoStream::SetExpectedRenderDelay(int32_t delay_ms) {
  rtc::CritScope cs(&stream_lock_);
  if (running_) {
    LOG(LS_INFO) << kName << "SetExpectedRenderDelay(" << delay_ms << ") for stream " << stream_id_;
    return -1;
  }
  rtc::CritScope buffers(&buffer_lock_);
  // A negative delay becomes a huge unsigned one, which the queue refuses like any out of range.
  return render_buffers_->SetRenderDelay(static_cast<uint32_t>(delay_ms));
}

int32_t IncomingVideoStream::ClearQueue() {
  rtc::CritScope cs(&stream_lock_);
  rtc::CritScope buffers(&buffer_lock_);
  return render_buffers_->DropAllFrames();
}

int32_t IncomingVideoStream::SetMirroring(bool enable, bool mirror_x_axis, bool mirror_y_axis) {
  rtc::CritScope cs(&stream_lock_);
  mirror_enabled_ = enable;
  mirror_x_axis_ = mirror_x_axis;
  mirror_y_axis_ = mirror_y_axis;
  return 0;
}

int32_t IncomingVideoStream::GetLastRenderedFrame(webrtc::I420VideoFrame* frame) {
  // The thread lock keeps the delivery thread from handing the render callback another picture
  // meanwhile. The buffer lock is not held while the callback copies: a push must not wait for
  // the compositor.
  rtc::CritScope thread_cs(&thread_lock_);
  {
    rtc::CritScope buffers(&buffer_lock_);
    if (!last_taken_) {
      *frame = last_rendered_frame_;
      return 0;
    }
  }
  if (!render_callback_ || render_callback_->CopyTakenFrame(frame) != 0) {
    *frame = webrtc::I420VideoFrame();
  }
  return 0;
}

bool IncomingVideoStream::DrawnSize(int* width, int* height) {
  VideoRenderSink* source = size_source_.load();
  return source && source->DrawnSize(width, height);
}

void IncomingVideoStream::ReclaimTakenFrame() {
  bool taken;
  {
    rtc::CritScope buffers(&buffer_lock_);
    taken = last_taken_;
  }
  if (!taken) return;
  webrtc::I420VideoFrame copy;
  if (!render_callback_ || render_callback_->CopyTakenFrame(&copy) != 0) copy = {};
  rtc::CritScope buffers(&buffer_lock_);
  last_rendered_frame_.SwapFrame(&copy);
  last_rendered_frame_.set_render_time_ms(last_render_time_ms_);
  last_taken_ = false;
}

uint32_t IncomingVideoStream::IncomingFrameRate() {
  rtc::CritScope cs(&stream_lock_);
  return incoming_rate_;
}

int32_t IncomingVideoStream::SetStartImage(const webrtc::I420VideoFrame& frame) {
  rtc::CritScope thread_cs(&thread_lock_);
  start_image_ = frame;
  // A thread waiting untimed wakes to take up its timed passes.
  Wake();
  return 0;
}

int32_t IncomingVideoStream::SetTimeoutImage(const webrtc::I420VideoFrame& frame,
                                             uint32_t timeout_ms) {
  rtc::CritScope thread_cs(&thread_lock_);
  timeout_image_ = frame;
  timeout_ms_ = timeout_ms;
  Wake();
  return 0;
}

void IncomingVideoStream::Wake() {
  std::lock_guard<std::mutex> lock(wake_mutex_);
  wake_ = true;
  wake_cv_.notify_one();
}

VideoRenderSink* IncomingVideoStream::Sink() {
  rtc::CritScope cs(&stream_lock_);
  return this;
}

void IncomingVideoStream::ThreadMain() {
  // The name is cut to the system's 15 characters.
  pthread_setname_np(pthread_self(), "IncomingVideoSt");
  // Frames are delivered at real-time priority where the system allows it.
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_RR) - 1;
  if (const int error = pthread_setschedparam(pthread_self(), SCHED_RR, &param); error != 0) {
    LOG(LS_INFO) << kName << "IncomingVideoStreamThread: no real-time priority ("
                 << std::strerror(error) << ")";
  }
  LOG(LS_INFO) << kName << "Start: thread started: " << static_cast<long>(syscall(SYS_gettid));
  while (Process()) {
  }
}

bool IncomingVideoStream::WaitForWork() {
  std::unique_lock<std::mutex> lock(wake_mutex_);
  if (wait_ms_ == kWaitForever) {
    wake_cv_.wait(lock, [this] { return wake_; });
  } else {
    wake_cv_.wait_for(lock, std::chrono::milliseconds(wait_ms_), [this] { return wake_; });
  }
  wake_ = false;
  return true;
}

bool IncomingVideoStream::Process() {
  WaitForWork();
  rtc::CritScope thread_cs(&thread_lock_);
  if (!thread_alive_) return false;

  std::unique_ptr<webrtc::I420VideoFrame> frame;
  uint32_t wait;
  bool queued;
  {
    rtc::CritScope buffers(&buffer_lock_);
    frame = render_buffers_->TakeDueFrame();
    wait = render_buffers_->NextReleaseDelay();
    queued = render_buffers_->queued() > 0;
  }
  {
    // An empty queue with no image to show has nothing that can fall due: the next frame (its
    // push signals the event) or the stop wakes the thread. Otherwise the timed passes go on as
    // they always did: the images are shown (or checked for) at every one.
    const bool idle = !queued && start_image_.IsZeroSize() && timeout_image_.IsZeroSize();
    std::lock_guard<std::mutex> lock(wake_mutex_);
    wait_ms_ = idle ? kWaitForever : static_cast<int>(std::min<uint32_t>(wait, kMaxWaitMs));
  }

  if (frame) {
    const int64_t render_time = frame->render_time_ms();
    bool taken = false;
    if (external_callback_) {
      LOG(LS_VERBOSE) << kName
                      << "IncomingVideoStreamProcess: executing external renderer callback to "
                         "deliver frame";
      external_callback_->RenderFrame(stream_id_, *frame);
    } else if (render_callback_) {
      LOG(LS_VERBOSE) << kName << "IncomingVideoStreamProcess: Render frame, time: "
                      << render_time;
      // The channel keeps a frame made at its drawn size as it is, and gives back the buffers of
      // its picture before: they go round to the pusher through the pool.
      render_callback_->TakeFrame(stream_id_, *frame, &taken);
    }
    thread_lock_.Leave();
    {
      rtc::CritScope buffers(&buffer_lock_);
      if (!taken) last_rendered_frame_.SwapFrame(frame.get());
      last_taken_ = taken;
      last_render_time_ms_ = render_time;
      render_buffers_->RecycleFrame(std::move(frame));
    }
    thread_lock_.Enter();
    return true;
  }

  if (render_callback_) {
    int64_t last_render_time;
    {
      rtc::CritScope buffers(&buffer_lock_);
      last_render_time = last_render_time_ms_;
    }
    const webrtc::I420VideoFrame* image = nullptr;
    if (last_render_time == 0 && !start_image_.IsZeroSize()) {
      image = &start_image_;
    } else if (!timeout_image_.IsZeroSize() &&
               last_render_time + static_cast<int64_t>(timeout_ms_) < rtc::TimeMillis()) {
      image = &timeout_image_;
    }
    if (image) {
      // The image replaces the callback's picture, and with it a frame it took.
      ReclaimTakenFrame();
      scratch_frame_ = *image;
      render_callback_->RenderFrame(stream_id_, scratch_frame_);
    }
  }
  return true;
}

}  // namespace Vxwebrtc
