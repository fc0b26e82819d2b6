/*
 * Queues one stream's frames in arrival order and hands out the newest due one, reusing buffers
 * through a pool. AddFrame swaps the caller's pixels into a pooled or new buffer. TakeDueFrame
 * pops the front frames that are due and returns the last of them. The caller hands that frame
 * back through RecycleFrame, which puts it in the pool.
 */
#include "src/render/video_render_frames.h"

#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"

namespace Vxwebrtc {

namespace {
constexpr char kName[] = "Vxwebrtc::VideoRenderFrames::";
}  // namespace

VideoRenderFrames::VideoRenderFrames() = default;
VideoRenderFrames::~VideoRenderFrames() = default;

int32_t VideoRenderFrames::AddFrame(webrtc::I420VideoFrame* frame) {
  const int64_t now = rtc::TimeMillis();
  // An empty queue takes a late frame anyway; otherwise a frame due at 1000 is refused at now
  // 1600, since 1500 < 1600.
  if (!incoming_.empty() && frame->render_time_ms() + kOldRenderTimestampMs < now) {
    LOG(LS_WARNING) << kName << "AddFrame: too old frame, timestamp=" << frame->timestamp() << ".";
    return -1;
  }
  if (frame->render_time_ms() > now + kFutureRenderTimestampMs) {
    LOG(LS_WARNING) << kName
                    << "AddFrame: frame too long into the future, timestamp=" << frame->timestamp()
                    << ".";
    return -1;
  }
  std::unique_ptr<webrtc::I420VideoFrame> buffer;
  if (!pool_.empty()) {
    buffer = std::move(pool_.front());
    pool_.pop_front();
  }
  // Only reached with the pool empty, so `held` is the queue length; allocation goes on while it
  // is 300 or less, allowing up to 301 buffers.
  if (!buffer) {
    const size_t held = incoming_.size() + pool_.size();
    if (held > static_cast<size_t>(kMaxNumberOfFrames)) {
      LOG(LS_WARNING) << kName << "AddFrame: too many frames, timestamp=" << frame->timestamp()
                      << ", limit=" << kMaxNumberOfFrames;
      return -1;
    }
    LOG(LS_VERBOSE) << kName << "AddFrame: allocating buffer " << held;
    buffer = std::make_unique<webrtc::I420VideoFrame>();
  }
  // The queue keeps the caller's pixels; the caller gets the pooled buffers back to refill.
  buffer->SwapFrame(frame);
  incoming_.push_back(std::move(buffer));
  return static_cast<int32_t>(incoming_.size());
}

std::unique_ptr<webrtc::I420VideoFrame> VideoRenderFrames::TakeDueFrame() {
  // A frame counts as due up to the render delay ahead: with delay 10 and now 5000, one due at
  // 5010 is taken.
  const int64_t due_before = rtc::TimeMillis() + render_delay_ms_;
  std::unique_ptr<webrtc::I420VideoFrame> taken;
  while (!incoming_.empty() && incoming_.front()->render_time_ms() <= due_before) {
    // Each newer due frame replaces the one held, which goes back to the pool.
    if (taken) RecycleFrame(std::move(taken));
    taken = std::move(incoming_.front());
    incoming_.pop_front();
  }
  return taken;
}

int32_t VideoRenderFrames::RecycleFrame(std::unique_ptr<webrtc::I420VideoFrame> frame) {
  if (!frame) return 0;
  // Keeps the buffers' capacity for the next frame; size and times start afresh.
  frame->set_timestamp(0);
  frame->set_render_time_ms(0);
  pool_.push_back(std::move(frame));
  return 0;
}

int32_t VideoRenderFrames::DropAllFrames() {
  incoming_.clear();
  pool_.clear();
  return 0;
}

uint32_t VideoRenderFrames::NextReleaseDelay() const {
  if (incoming_.empty()) return kEmptyQueueReleaseDelayMs;
  // Front due at 2100, delay 10, now 2000: waits 90 ms; a past time gives 0.
  const int64_t wait = incoming_.front()->render_time_ms() -
                       static_cast<int64_t>(render_delay_ms_) - rtc::TimeMillis();
  return wait < 0 ? 0u : static_cast<uint32_t>(wait);
}

int32_t VideoRenderFrames::SetRenderDelay(uint32_t render_delay_ms) {
  if (render_delay_ms < kMinRenderDelayMs || render_delay_ms > kMaxRenderDelayMs) {
    LOG(LS_WARNING) << kName << "SetRenderDelay(" << render_delay_ms << "): Invalid argument.";
    return -1;
  }
  render_delay_ms_ = render_delay_ms;
  return 0;
}

}  // namespace Vxwebrtc
