// Camera capture from V4L2 through libv4l2, whose conversion turns YUYV and MJPEG cameras into
// planar YUV: the device is opened and set up when the capturer is made (so that a camera that
// cannot be opened yields no capturer at all) and lists the sizes and rates it offers, so that
// its source can set another before capture starts; mapped buffers are streamed on a thread of
// its own, and each picture leaves as a tight I420 frame with its capture time. A device that
// vanishes mid-stream ends the capture and tells the sink.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtc/media/videocapturer.h"

namespace cricket {
inline namespace lite {

// The device calls capture makes: libv4l2's in production, a fake in tests. Results and errno as
// the system calls give them.
class V4l2Api {
 public:
  virtual ~V4l2Api() = default;
  virtual int Open(const std::string& path) = 0;
  virtual int Close(int fd) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* Mmap(size_t length, int fd, int64_t offset) = 0;
  virtual int Munmap(void* address, size_t length) = 0;
  // poll() for one descriptor and POLLIN: its revents, 0 on time-out, -1 on error.
  virtual int Poll(int fd, int timeout_ms) = 0;
};

// libv4l2 (v4l2_open, v4l2_ioctl, v4l2_mmap, ...). One shared instance.
V4l2Api* LibV4l2Api();

struct V4l2Format {
  int width = 0, height = 0;
  uint32_t pixel_format = 0;  // V4L2_PIX_FMT_*
  int bytes_per_line = 0;
  size_t size_image = 0;
};

// Turns one captured buffer into a tight I420 frame: planar YU12 and YV12 (with any line padding)
// and packed YUYV. False for another format or a buffer shorter than the format needs.
bool ConvertCapturedBuffer(const V4l2Format& format, const uint8_t* data, size_t bytes_used,
                           int64_t time_stamp_ns, VideoFrame* out);

class V4l2Capturer : public VideoCapturer {
 public:
  // Opens and sets up `path` for about `width` x `height` at `fps`; null (and a warning) when the
  // device cannot be opened or refuses every step that matters.
  static std::unique_ptr<V4l2Capturer> Open(const std::string& id, const std::string& path,
                                            V4l2Api* api, int width = 640, int height = 480,
                                            int fps = 15);
  ~V4l2Capturer() override;

  bool Start(FrameSink* sink) override;
  void Stop() override;
  bool IsRunning() const override { return running_; }
  // What the device lists (every pixel format's sizes, each with its rates; a size whose rates are
  // not listed counts at 30 frames a second); when it lists nothing, the format it was set up in.
  std::vector<VideoFormat> GetSupportedFormats() const override;
  // Sets the device up again for `format`; false while capturing, or when the device refuses the
  // size (the capturer then captures nothing).
  bool SetCaptureFormat(const VideoFormat& format) override;
  const V4l2Format& format() const { return format_; }
  int fps() const { return fps_; }

  static constexpr int kBufferCount = 4;
  static constexpr size_t kMaxListedFormats = 256;  // a device that lists more is cut short
  static constexpr int kPollSliceMs = 50;  // how soon a stop request is seen
  static constexpr int kMaxTransientErrors = 50;

 private:
  V4l2Capturer(const std::string& id, V4l2Api* api, int fd);
  bool Setup(int width, int height, int fps);
  void ListFormats();
  bool MapBuffers();
  void Unmap();
  void Loop();

  struct Buffer {
    void* address = nullptr;
    size_t length = 0;
  };
  V4l2Api* const api_;
  int fd_;
  V4l2Format format_;
  int fps_ = 0;  // asked for; the device may keep its own
  std::vector<VideoFormat> listed_;
  std::vector<Buffer> buffers_;
  FrameSink* sink_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  bool streaming_ = false;
  std::thread thread_;
};

}  // namespace lite
}  // namespace cricket
