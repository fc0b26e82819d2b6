// The frame queue of one incoming video stream: frames wait here, ordered by arrival, until their
// render time (less the render delay) comes, and their buffers are pooled for reuse.
//
// Not thread-safe: the stream guards it with its buffer lock.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "rtc/media/videoframe.h"

namespace Vxwebrtc {

class VideoRenderFrames {
 public:
  // A frame is too old once its render time plus this lies before now (unless the queue is empty).
  static constexpr int64_t kOldRenderTimestampMs = 500;
  // A frame more than this ahead of now is refused.
  static constexpr int64_t kFutureRenderTimestampMs = 10000;
  // New buffers are allocated only while the queue holds (queued plus pooled) this many or fewer.
  static constexpr int kMaxNumberOfFrames = 300;
  static constexpr uint32_t kMinRenderDelayMs = 10;
  static constexpr uint32_t kMaxRenderDelayMs = 500;
  // What NextReleaseDelay answers for an empty queue.
  static constexpr uint32_t kEmptyQueueReleaseDelayMs = 200;

  VideoRenderFrames();
  ~VideoRenderFrames();
  VideoRenderFrames(const VideoRenderFrames&) = delete;
  VideoRenderFrames& operator=(const VideoRenderFrames&) = delete;

  // Takes the frame's pixels by exchanging buffers with a pooled frame (the caller's frame is left
  // holding the pool frame's old buffers). Returns the number of queued frames, or -1 when the
  // frame is refused (too old, too far ahead, or the buffer limit is reached).
  int32_t AddFrame(webrtc::I420VideoFrame* frame);
  // The newest frame whose time has come; older due frames go back to the pool unseen. Null when
  // none is due. The caller hands the frame back with RecycleFrame.
  std::unique_ptr<webrtc::I420VideoFrame> TakeDueFrame();
  int32_t RecycleFrame(std::unique_ptr<webrtc::I420VideoFrame> frame);
  // Frees every queued and pooled frame.
  int32_t DropAllFrames();
  // Milliseconds until the front frame is due (0 when it already is), 200 for an empty queue.
  uint32_t NextReleaseDelay() const;
  // 10 to 500 ms; -1 (and the old delay kept) outside that range.
  int32_t SetRenderDelay(uint32_t render_delay_ms);

  size_t queued() const { return incoming_.size(); }
  size_t pooled() const { return pool_.size(); }
  uint32_t render_delay() const { return render_delay_ms_; }

 private:
  std::list<std::unique_ptr<webrtc::I420VideoFrame>> incoming_;
  std::list<std::unique_ptr<webrtc::I420VideoFrame>> pool_;
  uint32_t render_delay_ms_ = kMinRenderDelayMs;
};

}  // namespace Vxwebrtc
