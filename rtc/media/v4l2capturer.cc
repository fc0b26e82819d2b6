/*
 * Captures camera pictures from a V4L2 device through a replaceable device-call layer, with
 * libv4l2 behind it by default. Open builds the capturer, and Setup asks for planar YUV at the
 * wanted size and rate, records what the device settled on in format_, and maps the driver's
 * buffers; ListFormats then walks every pixel format, size and interval the device reports into
 * listed_. Start queues every mapped buffer, turns streaming on and runs Loop on its own thread,
 * which dequeues each filled buffer, converts it with ConvertCapturedBuffer, hands it to the sink
 * and queues it again. The destructor stops before it unmaps, and SetCaptureFormat refuses to
 * remap while the thread exists.
 */
#include "rtc/media/v4l2capturer.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "libyuv/convert.h"
#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"

namespace cricket {
inline namespace lite {
namespace {

// Forwards each call to libv4l2; the descriptor is opened non-blocking, so Loop waits in Poll, and
// a dequeue with nothing ready fails with EAGAIN instead of blocking.
class LibV4l2 : public V4l2Api {
 public:
  int Open(const std::string& path) override { return v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK); }
  int Close(int fd) override { return v4l2_close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    int r;
    // Retries an ioctl that a signal interrupted, so callers never see EINTR from here; errno on
    // return is that of the last attempt.
    do {
      r = v4l2_ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
  }
  void* Mmap(size_t length, int fd, int64_t offset) override {
    return v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  }
  int Munmap(void* address, size_t length) override { return v4l2_munmap(address, length); }
  int Poll(int fd, int timeout_ms) override {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    // Gives the revents of the one descriptor when poll reports it ready, so the caller can test
    // POLLERR or POLLHUP directly; 0 for a time-out and -1 for an error pass through unchanged.
    return r <= 0 ? r : p.revents;
  }
};

// Nanoseconds from the millisecond clock, so a frame without the driver's time stamp has only
// millisecond resolution: 1234 ms becomes 1234000000 ns.
int64_t NowNs() { return rtc::TimeMillis() * 1000000; }

}  // namespace

V4l2Api* LibV4l2Api() {
  // A function-local static, built on the first call and shared by every capturer; LibV4l2 has no
  // fields, so the sharing carries no state.
  static LibV4l2 api;
  return &api;
}

bool ConvertCapturedBuffer(const V4l2Format& f, const uint8_t* data, size_t used, int64_t ts,
                           VideoFrame* out) {
  const int w = f.width, h = f.height;
  // Null data and sizes outside 1..16384 are refused before any size arithmetic.
  if (!data || w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
  switch (f.pixel_format) {
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420: {
      // Planes follow each other, chroma lines at half the luma line.
      const int y_pitch = std::max(f.bytes_per_line, w);
      // The chroma pitch is half the luma pitch, padding included: with bytes_per_line 0 and w
      // 640, y_pitch is 640 and c_pitch 320.
      const int c_pitch = y_pitch / 2;
      const size_t y_size = static_cast<size_t>(y_pitch) * h;
      // For 640x480, y_size is 307200 and each chroma plane 320 * 240 = 76800, so used must reach
      // 460800; an odd height rounds the chroma rows up, 481 giving 241.
      const size_t c_size = static_cast<size_t>(c_pitch) * ((h + 1) / 2);
      // An odd pitch can leave the chroma line too short: w 641 with y_pitch 641 gives c_pitch 320
      // against the 321 needed, and the buffer is refused.
      if (c_pitch < (w + 1) / 2 || used < y_size + 2 * c_size) return false;
      const uint8_t* first = data + y_size;
      const uint8_t* second = first + c_size;
      // YVU420 stores V before U, so the two chroma pointers are swapped before they go to
      // InitFromI420 in its U, V order.
      const bool yv12 = f.pixel_format == V4L2_PIX_FMT_YVU420;
      return out->InitFromI420(w, h, data, y_pitch, yv12 ? second : first, c_pitch,
                               yv12 ? first : second, c_pitch, ts);
    }
    case V4L2_PIX_FMT_YUYV: {
      // Packed YUYV takes two bytes per pixel; InitToBlack allocates the frame, then libyuv writes
      // its three planes and returns 0 on success.
      const int pitch = std::max(f.bytes_per_line, 2 * w);
      if (used < static_cast<size_t>(pitch) * h) return false;
      if (!out->InitToBlack(w, h, ts)) return false;
      return libyuv::YUY2ToI420(data, pitch, out->GetYPlane(), out->GetYPitch(), out->GetUPlane(),
                                out->GetUPitch(), out->GetVPlane(), out->GetVPitch(), w, h) == 0;
    }
    // Any other pixel format gives no frame.
    default:
      return false;
  }
}

std::unique_ptr<V4l2Capturer> V4l2Capturer::Open(const std::string& id, const std::string& path,
                                                 V4l2Api* api, int width, int height, int fps) {
  const int fd = api->Open(path);
  if (fd < 0) {
    LOG(LS_WARNING) << "V4l2Capturer: cannot open " << path << ": " << std::strerror(errno);
    return nullptr;
  }
  // The capturer owns fd from here on, so each later failure only drops the capturer, and its
  // destructor closes the descriptor.
  std::unique_ptr<V4l2Capturer> c(new V4l2Capturer(id, api, fd));
  if (!c->Setup(width, height, fps)) return nullptr;  // the destructor closes it
  // Formats are listed only after a successful Setup; a device that lists nothing still reports
  // its set-up format through GetSupportedFormats.
  c->ListFormats();
  return c;
}

V4l2Capturer::V4l2Capturer(const std::string& id, V4l2Api* api, int fd)
    : VideoCapturer(id), api_(api), fd_(fd) {}

// The order matters: the thread is joined and streaming turned off before the buffers are unmapped
// and released, and the descriptor is closed last.
V4l2Capturer::~V4l2Capturer() {
  Stop();
  Unmap();
  if (fd_ >= 0) api_->Close(fd_);
}

// Sets the format, then the rate, then maps buffers; it expects nothing mapped, which Open and
// SetCaptureFormat (after Unmap) both ensure.
bool V4l2Capturer::Setup(int width, int height, int fps) {
  v4l2_capability cap = {};
  if (api_->Ioctl(fd_, VIDIOC_QUERYCAP, &cap) != 0) {
    LOG(LS_WARNING) << "V4l2Capturer: " << GetId() << " is not a V4L2 device";
    return false;
  }
  // When the driver fills device_caps, those describe this node alone rather than the whole
  // device, so they are preferred.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
    LOG(LS_WARNING) << "V4l2Capturer: " << GetId() << " does not stream pictures";
    return false;
  }
  v4l2_format fmt = {};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.width = static_cast<uint32_t>(width);
  fmt.fmt.pix.height = static_cast<uint32_t>(height);
  // The driver may answer with another format or size, which is why the reply is read back into
  // format_ below.
  fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
  fmt.fmt.pix.field = V4L2_FIELD_NONE;
  if (api_->Ioctl(fd_, VIDIOC_S_FMT, &fmt) != 0) {
    LOG(LS_WARNING) << "V4l2Capturer: " << GetId() << " refused its format: " << std::strerror(errno);
    return false;
  }
  // What the device (or libv4l2's conversion) settled on.
  format_.width = static_cast<int>(fmt.fmt.pix.width);
  format_.height = static_cast<int>(fmt.fmt.pix.height);
  format_.pixel_format = fmt.fmt.pix.pixelformat;
  format_.bytes_per_line = static_cast<int>(fmt.fmt.pix.bytesperline);
  format_.size_image = fmt.fmt.pix.sizeimage;
  // Only the three formats ConvertCapturedBuffer reads are kept; any other leaves nothing to
  // deliver, so Setup fails.
  if (format_.pixel_format != V4L2_PIX_FMT_YUV420 && format_.pixel_format != V4L2_PIX_FMT_YVU420 &&
      format_.pixel_format != V4L2_PIX_FMT_YUYV) {
    LOG(LS_WARNING) << "V4l2Capturer: " << GetId() << " offers no format we can read";
    return false;
  }
  // fps_ records the request even when the device does not take it.
  fps_ = fps;
  v4l2_streamparm parm = {};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // A rate is set only when the driver says it takes a time per frame (1/15 s for fps 15); a
  // refusal is only logged, since capture still works at the device's own rate.
  if (api_->Ioctl(fd_, VIDIOC_G_PARM, &parm) == 0 && (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
    parm.parm.capture.timeperframe.numerator = 1;
    parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(fps);
    if (api_->Ioctl(fd_, VIDIOC_S_PARM, &parm) != 0) {
      LOG(LS_INFO) << "V4l2Capturer: " << GetId() << " keeps its own frame rate";
    }
  }
  return MapBuffers();
}

void V4l2Capturer::ListFormats() {
  // Sizes and rates of every pixel format: libv4l2 turns each into planar YUV.
  auto add = [this](int w, int h, int fps) {
    const VideoFormat f{w, h, fps};
    if (w > 0 && h > 0 && fps > 0 && listed_.size() < kMaxListedFormats &&
        std::find(listed_.begin(), listed_.end(), f) == listed_.end()) {
      listed_.push_back(f);
    }
  };
  // The sizes a camera with a range of sizes is asked for: the usual ones within its range.
  static constexpr int kUsualSizes[][2] = {{1920, 1080}, {1280, 720}, {960, 720}, {640, 480},
                                           {640, 360}, {320, 240}, {320, 180}};
  static constexpr int kUsualRates[] = {30, 25, 20, 15, 10, 5};
  // Each enumeration is bounded, at 64 formats, 64 sizes and 32 intervals, and ends at the first
  // index the driver rejects.
  for (uint32_t fi = 0; fi < 64; ++fi) {
    v4l2_fmtdesc desc = {};
    desc.index = fi;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (api_->Ioctl(fd_, VIDIOC_ENUM_FMT, &desc) != 0) break;
    std::vector<std::pair<int, int>> sizes;
    for (uint32_t si = 0; si < 64; ++si) {
      v4l2_frmsizeenum size = {};
      size.index = si;
      size.pixel_format = desc.pixelformat;
      if (api_->Ioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height));
        continue;
      }
      // A stepwise or continuous size comes as one entry with bounds and steps; of the usual
      // sizes, those that fit are kept. With min 160x120, max 1280x720 and steps 16x8, 1280x720
      // fits since (1280 - 160) % 16 and (720 - 120) % 8 are 0, while 1920x1080 is over the
      // maximum.
      const auto& sw = size.stepwise;
      for (const auto& u : kUsualSizes) {
        const auto w = static_cast<uint32_t>(u[0]), h = static_cast<uint32_t>(u[1]);
        // A step of 0 is taken as any size within the bounds.
        if (w >= sw.min_width && w <= sw.max_width && h >= sw.min_height && h <= sw.max_height &&
            (sw.step_width == 0 || (w - sw.min_width) % sw.step_width == 0) &&
            (sw.step_height == 0 || (h - sw.min_height) % sw.step_height == 0)) {
          sizes.emplace_back(u[0], u[1]);
        }
      }
      break;  // a range is the only entry
    }
    for (const auto& [w, h] : sizes) {
      bool rated = false;
      for (uint32_t ii = 0; ii < 32; ++ii) {
        v4l2_frmivalenum ival = {};
        ival.index = ii;
        ival.pixel_format = desc.pixelformat;
        ival.width = static_cast<uint32_t>(w);
        ival.height = static_cast<uint32_t>(h);
        if (api_->Ioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &ival) != 0) break;
        // Intervals are seconds per frame, so the rate is denominator over numerator rounded: 1/30
        // gives 30, 1001/30000 gives 29.97 and rounds to 30; a zero numerator is skipped to avoid
        // dividing by zero.
        if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
          if (ival.discrete.numerator == 0) continue;
          add(w, h, static_cast<int>(std::lround(static_cast<double>(ival.discrete.denominator) /
                                                 ival.discrete.numerator)));
          rated = true;
          continue;
        }
        // A range of intervals: the usual rates within it.
        const auto& sw = ival.stepwise;
        // The shortest interval (min) gives the fastest rate; a zero numerator would divide by
        // zero, so such a range adds no rate.
        if (sw.min.numerator == 0 || sw.max.numerator == 0) break;
        const double fastest = static_cast<double>(sw.min.denominator) / sw.min.numerator;
        const double slowest = static_cast<double>(sw.max.denominator) / sw.max.numerator;
        for (int r : kUsualRates) {
          // Half a frame a second of slack: a range from 1/30 to 1/5 s admits all six usual rates,
          // and a fastest of 29.97 still admits 30.
          if (r <= fastest + 0.5 && r >= slowest - 0.5) {
            add(w, h, r);
            rated = true;
          }
        }
        break;
      }
      if (!rated) add(w, h, 30);  // rates not listed: the camera's usual
    }
  }
}

std::vector<VideoFormat> V4l2Capturer::GetSupportedFormats() const {
  // Copies listed_; the fallback pairs the size the device settled on with the rate asked for,
  // which the device may not have kept.
  if (!listed_.empty()) return listed_;
  return {{format_.width, format_.height, fps_}};
}

bool V4l2Capturer::SetCaptureFormat(const VideoFormat& f) {
  // Refused while the thread exists, even after the device vanished and running_ went false, until
  // Stop joins it.
  if (running_ || thread_.joinable() || f.width <= 0 || f.height <= 0 || f.fps <= 0) return false;
  // Asking again for the current size and rate keeps the mapped buffers; empty buffers_ means an
  // earlier setup failed, so it runs again.
  if (f.width == format_.width && f.height == format_.height && f.fps == fps_ && !buffers_.empty()) {
    return true;
  }
  // The format cannot change while buffers are mapped.
  Unmap();
  if (!Setup(f.width, f.height, f.fps)) return false;
  // Only the size is checked, so a device keeping its own rate is accepted; on a size mismatch the
  // buffers are released, so the refused size is never streamed.
  if (format_.width != f.width || format_.height != f.height) {
    LOG(LS_WARNING) << "V4l2Capturer: " << GetId() << " gave " << format_.width << "x" << format_.height
                    << " for " << f.width << "x" << f.height;
    Unmap();
    return false;
  }
  return true;
}

// The driver may grant a count other than kBufferCount; req.count after the call is what it
// allocated, and each buffer is queried for its length and offset and mapped. Buffers mapped
// before a failure stay in buffers_ for Unmap.
bool V4l2Capturer::MapBuffers() {
  v4l2_requestbuffers req = {};
  req.count = kBufferCount;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (api_->Ioctl(fd_, VIDIOC_REQBUFS, &req) != 0 || req.count == 0) {
    LOG(LS_WARNING) << "V4l2Capturer: " << GetId() << " gave no buffers";
    return false;
  }
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b = {};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (api_->Ioctl(fd_, VIDIOC_QUERYBUF, &b) != 0) return false;
    void* p = api_->Mmap(b.length, fd_, b.m.offset);
    if (p == MAP_FAILED || !p) {
      LOG(LS_WARNING) << "V4l2Capturer: " << GetId() << " buffer " << i << " cannot be mapped";
      return false;
    }
    buffers_.push_back({p, b.length});
  }
  return true;
}

// Unmaps first, then asks for zero buffers so the driver frees its own, only when something was
// mapped; a second call does nothing because buffers_ is cleared.
void V4l2Capturer::Unmap() {
  for (const Buffer& b : buffers_) api_->Munmap(b.address, b.length);
  if (!buffers_.empty()) {
    v4l2_requestbuffers req = {};
    req.count = 0;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    api_->Ioctl(fd_, VIDIOC_REQBUFS, &req);
  }
  buffers_.clear();
}

bool V4l2Capturer::Start(FrameSink* sink) {
  if (running_ || !sink || thread_.joinable()) return false;
  // Every buffer is queued before STREAMON so the driver has somewhere to write.
  for (size_t i = 0; i < buffers_.size(); ++i) {
    v4l2_buffer b = {};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = static_cast<uint32_t>(i);
    if (api_->Ioctl(fd_, VIDIOC_QBUF, &b) != 0) return false;
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (api_->Ioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
    LOG(LS_WARNING) << "V4l2Capturer: " << GetId() << " does not start: " << std::strerror(errno);
    return false;
  }
  // streaming_ lets Stop turn streaming off even after the thread ended by itself; stop_ is
  // cleared before the thread starts, so an earlier Stop does not end the new loop at once.
  streaming_ = true;
  sink_ = sink;
  stop_ = false;
  running_ = true;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void V4l2Capturer::Stop() {
  // Joining first means Loop never touches the device or the sink after STREAMOFF; the request is
  // seen within kPollSliceMs plus one frame's conversion and delivery.
  if (thread_.joinable()) {
    stop_ = true;
    thread_.join();
  }
  if (streaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    api_->Ioctl(fd_, VIDIOC_STREAMOFF, &type);
    streaming_ = false;
  }
  running_ = false;
}

// Each pass waits up to kPollSliceMs for a filled buffer, dequeues it, delivers it and queues it
// again; a dropped picture's buffer is requeued too, so the driver keeps all of them.
void V4l2Capturer::Loop() {
  // Named, so that the camera's share of the processor shows apart from the window's threads.
  pthread_setname_np(pthread_self(), "camera_capture");
  int transient = 0;
  bool vanished = false;
  while (!stop_) {
    const int ready = api_->Poll(fd_, kPollSliceMs);
    // A time-out or a signal only sends the loop back to check stop_.
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    // An error or hang-up from poll is taken as the device being gone, as after unplugging.
    if (ready < 0 || (ready & (POLLERR | POLLHUP | POLLNVAL))) {
      vanished = true;
      break;
    }
    v4l2_buffer b = {};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (api_->Ioctl(fd_, VIDIOC_DQBUF, &b) != 0) {
      // On a non-blocking descriptor, EAGAIN means no picture was ready after all.
      if (errno == EAGAIN) continue;
      // libv4l2 reports a few undecodable pictures in a row as EIO: passing, unless it goes on.
      if (errno == EIO && ++transient < kMaxTransientErrors) continue;
      vanished = true;
      break;
    }
    // A good dequeue resets the count, so only consecutive EIO results end capture: 49 in a row
    // are passed over and the 50th ends it.
    transient = 0;
    // A buffer with an index out of range or one the driver marked broken is not converted, but it
    // is still requeued below.
    if (b.index < buffers_.size() && !(b.flags & V4L2_BUF_FLAG_ERROR)) {
      int64_t ts = NowNs();
      // The driver's time stamp is used only when its flags mark it monotonic and it is not zero;
      // 12 s and 500000 us become 12500000000 ns. Otherwise the frame gets its dequeue time.
      if ((b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC &&
          (b.timestamp.tv_sec || b.timestamp.tv_usec)) {
        // Capture time on the monotonic clock, the one the rest of the pipeline reads.
        ts = (static_cast<int64_t>(b.timestamp.tv_sec) * 1000000 + b.timestamp.tv_usec) * 1000;
      }
      VideoFrame frame;
      const Buffer& buf = buffers_[b.index];
      if (ConvertCapturedBuffer(format_, static_cast<const uint8_t*>(buf.address),
                                std::min<size_t>(b.bytesused, buf.length), ts, &frame)) {
        sink_->OnFrame(frame);
      }
    }
    // Of the requeue failures, only ENODEV ends capture.
    if (api_->Ioctl(fd_, VIDIOC_QBUF, &b) != 0 && errno == ENODEV) {
      vanished = true;
      break;
    }
  }
  // running_ falls before the sink is told, so IsRunning is false by the time OnCaptureEnded runs;
  // a stop request does neither. The thread stays joinable and streaming_ set until Stop.
  if (vanished) {
    LOG(LS_WARNING) << "V4l2Capturer: " << GetId() << " went away: " << std::strerror(errno);
    running_ = false;
    sink_->OnCaptureEnded();
  }
}

}  // namespace lite
}  // namespace cricket
