// Video capture devices: the device list (V4L2 devices from sysfs, with "vid_xxxx" and "pid_xxxx"
// in their ids for USB cameras, so that the configuration can pick a camera by its USB ids) and
// capturers that deliver I420 frames on a thread of their own. A synthetic capturer draws a moving
// test pattern, for machines without a camera.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc/base/criticalsection.h"
#include "rtc/media/videoframe.h"

namespace cricket {
inline namespace lite {

// A picture size and frame rate a capture device can deliver.
struct VideoFormat {
  int width = 0, height = 0;
  int fps = 0;
  bool operator==(const VideoFormat&) const = default;
};

struct Device {
  Device() = default;
  Device(const std::string& n, const std::string& i) : name(n), id(i) {}
  std::string name;
  std::string id;
};

class VideoCapturer {
 public:
  class FrameSink {
   public:
    virtual ~FrameSink() = default;
    virtual void OnFrame(const VideoFrame& frame) = 0;
    // The device went away (unplugged): no frame follows. On the capture thread.
    virtual void OnCaptureEnded() {}
  };

  explicit VideoCapturer(const std::string& id) : id_(id) {}
  virtual ~VideoCapturer() = default;
  const std::string& GetId() const { return id_; }

  // Starts delivering frames to `sink` (not owned); false when the device cannot start.
  virtual bool Start(FrameSink* sink) = 0;
  virtual void Stop() = 0;
  virtual bool IsRunning() const = 0;

  // The formats the device offers, each size with each frame rate; empty when it does not say.
  virtual std::vector<VideoFormat> GetSupportedFormats() const { return {}; }
  // Before Start: capture in `format` (one of the supported); false when the device refuses it.
  virtual bool SetCaptureFormat(const VideoFormat& /*format*/) { return false; }

 private:
  std::string id_;
};

// Draws a test pattern (colour bars with a moving block, or what `draw` paints) at a fixed size and
// rate.
class SyntheticVideoCapturer : public VideoCapturer {
 public:
  using DrawFunction = std::function<void(int n, VideoFrame* frame)>;
  SyntheticVideoCapturer(const std::string& id, int width = 640, int height = 480, int fps = 15,
                         DrawFunction draw = nullptr);
  ~SyntheticVideoCapturer() override;
  bool Start(FrameSink* sink) override;
  void Stop() override;
  bool IsRunning() const override { return running_; }
  // Its one size and rate.
  std::vector<VideoFormat> GetSupportedFormats() const override { return {{width_, height_, fps_}}; }
  bool SetCaptureFormat(const VideoFormat& format) override {
    return format == VideoFormat{width_, height_, fps_};
  }

  // Draws frame number `n` of the pattern (also used by tests to know what to expect).
  static void DrawPattern(int n, VideoFrame* frame);

 private:
  void Loop();
  const int width_, height_, fps_;
  const DrawFunction draw_;
  FrameSink* sink_ = nullptr;
  std::atomic<bool> running_{false};
  rtc::Event stop_{true, false};
  std::thread thread_;
};

class DeviceManagerInterface {
 public:
  virtual ~DeviceManagerInterface() = default;
  virtual bool Init() = 0;
  virtual void Terminate() = 0;
  virtual bool GetVideoCaptureDevices(std::vector<Device>* devices) = 0;
  // A capturer for the device (owned by the caller), or null.
  virtual VideoCapturer* CreateVideoCapturer(const Device& device) = 0;
};

class DeviceManagerFactory {
 public:
  static DeviceManagerInterface* Create();

  // Extra synthetic cameras listed after the real ones, with ids "synthetic#vid_feed&pid_000N"
  // (N from 1). Set by tools and tests through this call or the ORVALEN_SYNTHETIC_CAMERAS
  // environment variable (a count); 0 by default.
  static void SetSyntheticCameraCount(int count);
  static int SyntheticCameraCount();

  // Where the V4L2 device list is read from (default "/sys/class/video4linux"); tests point it at
  // a fixture tree.
  static void SetSysfsRootForTesting(const std::string& root);
  // The device calls V4L2 capturers make (null: libv4l2's); tests put a fake device layer here.
  static void SetV4l2ApiForTesting(class V4l2Api* api);
};

// The V4L2 device list under `sysfs_root`: one Device per videoN whose capture interface is the
// first of its USB device (index 0), id "/dev/videoN#vid_xxxx&pid_xxxx" (lower-case hex) for USB
// cameras and "/dev/videoN" otherwise; name from the "name" file. Sorted by node number.
std::vector<Device> ListV4l2Devices(const std::string& sysfs_root);

}  // namespace lite
}  // namespace cricket
