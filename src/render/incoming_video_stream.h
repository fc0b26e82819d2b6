// One video stream layer of the video render module: the sink that the library's video threads
// push frames into. Frames wait in a queue (VideoRenderFrames) and a delivery thread of the
// stream's own hands each due frame to the render callback (the stream's compositor channel), so a
// push never waits for drawing.
//
// Threads: video threads call RenderFrame; the user-interface thread (through the module) creates,
// starts, stops and deletes the stream; the delivery thread runs Process. Lock order: stream lock,
// then thread lock, then buffer lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "rtc/base/criticalsection.h"
#include "rtc/media/videoframe.h"
#include "src/render/video_render_frames.h"
#include "src/render/video_render_module.h"

namespace Vxwebrtc {

class IncomingVideoStream : public VideoRenderSink {
 public:
  // The delivery thread's first wake-up after a start, and its longest timed wait. With nothing
  // queued and no start or timeout image to show it waits untimed, for a frame or the stop.
  static constexpr int kStartupWaitMs = 10;
  static constexpr int kMaxWaitMs = 100;
  static constexpr int kWaitForever = -1;
  static constexpr int64_t kFrameRatePeriodMs = 1000;

  IncomingVideoStream(int32_t module_id, uint32_t stream_id);
  // Stops (joins) the delivery thread first.
  ~IncomingVideoStream() override;

  // Queues a frame (its pixels are taken by exchanging buffers); -1 while stopped, 0 otherwise,
  // also when the queue refused the frame. The stream id argument is ignored.
  int32_t RenderFrame(uint32_t stream_id, webrtc::I420VideoFrame& frame) override;

  int32_t Start();
  int32_t Stop();
  int32_t SetRenderCallback(VideoRenderSink* render_callback);
  int32_t SetExternalCallback(VideoRenderSink* external_callback);
  // 10..500 ms, only while stopped.
  int32_t SetExpectedRenderDelay(int32_t delay_ms);
  int32_t ClearQueue();
  int32_t SetMirroring(bool enable, bool mirror_x_axis, bool mirror_y_axis);
  // The last frame handed to a callback, as it was pushed (at the size it is drawn, when the
  // pusher made it so). The render callback may have kept that frame's pixels (TakeFrame): they
  // are then copied out of it.
  int32_t GetLastRenderedFrame(webrtc::I420VideoFrame* frame);
  // The render callback's drawn size, read without any of the stream's locks; none while an
  // external callback takes the frames.
  bool DrawnSize(int* width, int* height) override;
  // Frames per second pushed while running, measured over periods of about a second.
  uint32_t IncomingFrameRate();
  // Shown while nothing was delivered yet (last delivered render time 0).
  int32_t SetStartImage(const webrtc::I420VideoFrame& frame);
  // Shown once the last delivered frame is older than timeout_ms.
  int32_t SetTimeoutImage(const webrtc::I420VideoFrame& frame, uint32_t timeout_ms);
  VideoRenderSink* Sink();

  uint32_t stream_id() const { return stream_id_; }
  // Frames waiting for their render time.
  size_t queued_frames();
  // What the delivery thread's next wait is armed with, in ms (kWaitForever: untimed).
  int next_wait_ms();
  bool running();

 private:
  void ThreadMain();
  // Signals the delivery event.
  void Wake();
  // One pass of the delivery thread; false once the stream is stopping.
  bool Process();
  // Waits for a frame or the armed timeout (the thread's one-shot timer).
  bool WaitForWork();
  // Called before an image replaces the render callback's picture: a frame it took comes back
  // into the last rendered frame. Under the thread lock.
  void ReclaimTakenFrame();

  [[maybe_unused]] const int32_t module_id_;  // given by the module; nothing reads it yet
  const uint32_t stream_id_;
  rtc::CriticalSection stream_lock_;
  rtc::CriticalSection thread_lock_;
  rtc::CriticalSection buffer_lock_;

  // Guarded by thread_lock_.
  std::thread thread_;
  bool thread_alive_ = false;
  VideoRenderSink* external_callback_ = nullptr;
  VideoRenderSink* render_callback_ = nullptr;
  webrtc::I420VideoFrame start_image_;
  webrtc::I420VideoFrame timeout_image_;
  webrtc::I420VideoFrame scratch_frame_;
  uint32_t timeout_ms_ = 0;

  // The delivery event and its one-shot timer: signalled when the queue goes from empty to one
  // frame (and when a start or timeout image is set), and re-armed by each pass with the time
  // until the next frame is due, or left unarmed when nothing can fall due.
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  bool wake_ = false;
  int wait_ms_ = kStartupWaitMs;

  // Guarded by stream_lock_.
  bool running_ = false;
  bool mirror_enabled_ = false;
  bool mirror_x_axis_ = false;
  bool mirror_y_axis_ = false;
  webrtc::I420VideoFrame mirror_frame_;
  uint32_t incoming_rate_ = 0;
  int64_t last_rate_calculation_ms_ = 0;
  uint16_t num_frames_since_last_calculation_ = 0;

  // Where DrawnSize asks: the render callback while no external callback is set. Stored under
  // the stream and thread locks; the render callback outlives the stream.
  std::atomic<VideoRenderSink*> size_source_{nullptr};

  // Guarded by buffer_lock_.
  std::unique_ptr<VideoRenderFrames> render_buffers_;
  // The last delivered frame's pixels, unless the render callback took them (last_taken_).
  webrtc::I420VideoFrame last_rendered_frame_;
  int64_t last_render_time_ms_ = 0;
  bool last_taken_ = false;
};

}  // namespace Vxwebrtc
