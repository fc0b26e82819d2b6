// V4L2 capture without a camera: a fake device layer stands in for libv4l2 and serves pictures in
// the formats a camera (or libv4l2's conversion) gives, fails to open, or vanishes mid-stream.
#include "rtc/media/v4l2capturer.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "rtc/api/mediaconstraintsinterface.h"
#include "rtc/base/criticalsection.h"
#include "rtc/media/mediastream.h"

namespace cricket {
namespace {

// A camera behind the V4l2Api: `frames` are served in order, one per DQBUF.
class FakeCamera : public V4l2Api {
 public:
  // When set, Open still records the path, then sets errno to ENOENT and returns -1 in place of
  // the descriptor 42.
  bool open_fails = false;
  bool streaming = true;              // advertises V4L2_CAP_STREAMING
  // This is the format S_FMT reports back. width, height and bytes_per_line change only when a
  // requested size fits `listed`; bytes_per_line then becomes the width for planar formats and
  // twice the width for YUYV.
  uint32_t pixel_format = V4L2_PIX_FMT_YUV420;
  int width = 64, height = 48, bytes_per_line = 64;
  int vanish_after = -1;              // frames served before the device goes (-1: never)
  // What the device lists (sizes with their rates, rate 0: a size without listed rates); empty:
  // it lists nothing and keeps its one size whatever is asked.
  std::vector<VideoFormat> listed;
  bool stepwise = false;  // the sizes as one range from the first to the last listed
  int eio_before_frames = 0;          // DQBUF failures with EIO before the first frame
  // Holds the path passed to the last Open, recorded before open_fails is checked, so a test sees
  // which node was tried even when opening fails.
  std::string opened;

  // The frame is queued under the lock and the condition is signalled after the lock is released,
  // waking a Poll that waits for a frame and a free buffer.
  void Push(std::vector<uint8_t> frame) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      frames_.push_back(std::move(frame));
    }
    cv_.notify_all();
  }
  bool closed() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }
  // Gives the bytes of one picture in the current format. YUYV is one plane of bytes_per_line per
  // row; planar formats add two chroma planes of half the stride and half the rows rounded up. For
  // 64x48 at 64 bytes a line that is 3072 + 2 * 32 * 24 = 4608; at 96 bytes a line it is 4608 + 2
  // * 48 * 24 = 6912.
  size_t SizeImage() const {
    if (pixel_format == V4L2_PIX_FMT_YUYV) return static_cast<size_t>(bytes_per_line) * height;
    return static_cast<size_t>(bytes_per_line) * height + 2 * static_cast<size_t>(bytes_per_line / 2) * ((height + 1) / 2);
  }

  // Every other call ignores the descriptor, so 42 only has to be non-negative to read as success.
  int Open(const std::string& path) override {
    opened = path;
    if (open_fails) {
      errno = ENOENT;
      return -1;
    }
    return 42;
  }
  // Close only marks the camera closed; tests read that through closed() to see that a refused
  // camera gave its descriptor back.
  int Close(int) override {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    return 0;
  }
  // Every request runs under mu_, the lock Push and Poll also take. A request the switch does not
  // answer, and a `break` out of an enumeration past its end, both fall through to EINVAL, which
  // is how the enumerations end.
  int Ioctl(int, unsigned long request, void* arg) override {
    std::lock_guard<std::mutex> lock(mu_);
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* c = static_cast<v4l2_capability*>(arg);
        // The overall capabilities claim streaming and V4L2_CAP_DEVICE_CAPS, so only device_caps,
        // which follow `streaming`, reveal a node that cannot stream.
        c->capabilities = V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        c->device_caps = V4L2_CAP_VIDEO_CAPTURE | (streaming ? V4L2_CAP_STREAMING : 0);
        return 0;
      }
      case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        // Once buffers were requested with a non-zero count, a new format is refused with EBUSY;
        // REQBUFS with count 0 clears mapped_ and lets S_FMT through again.
        if (!buffers_.empty() && mapped_) {
          errno = EBUSY;
          return -1;
        }
        const int w = static_cast<int>(f->fmt.pix.width), h = static_cast<int>(f->fmt.pix.height);
        // Each fitting entry overwrites the size, and a size that fits none leaves the current
        // one, so the first test's cameras keep their own size though 640x480 is asked. With a
        // range, `fits` does not depend on `l`, so every pass gives the same answer.
        for (const VideoFormat& l : listed) {
          // A listed size, or with a range any size between the first and the last listed.
          const bool fits = stepwise ? w <= listed.front().width && w >= listed.back().width &&
                                           h <= listed.front().height && h >= listed.back().height
                                     : w == l.width && h == l.height;
          if (fits) {
            width = w;
            height = h;
            bytes_per_line = pixel_format == V4L2_PIX_FMT_YUYV ? 2 * width : width;
          }
        }
        // The reply carries the device's size whether or not the request fitted, so a caller must
        // read back width, height and bytesperline.
        f->fmt.pix.width = static_cast<uint32_t>(width);
        f->fmt.pix.height = static_cast<uint32_t>(height);
        f->fmt.pix.pixelformat = pixel_format;
        f->fmt.pix.bytesperline = static_cast<uint32_t>(bytes_per_line);
        f->fmt.pix.sizeimage = static_cast<uint32_t>(SizeImage());
        return 0;
      }
      // Advertising V4L2_CAP_TIMEPERFRAME tells the caller a rate may be set with S_PARM.
      case VIDIOC_G_PARM:
        static_cast<v4l2_streamparm*>(arg)->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        return 0;
      case VIDIOC_S_PARM:
        // Only the denominator is kept, which is the rate for an interval with numerator 1: 1/15
        // reads as 15.
        fps_ = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe.denominator;
        return 0;
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        // Each buffer is sized by the format current at request time, and mapped_ then blocks
        // S_FMT.
        buffers_.assign(r->count, std::vector<uint8_t>(SizeImage()));
        mapped_ = r->count > 0;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(arg);
        // With nothing listed, index 0 already fails, so the device lists no format. Otherwise
        // index 0 is MJPEG and index 1 YUV420, and both get the same sizes because the size
        // enumeration never looks at the format asked.
        if (listed.empty() || d->index > 1) break;
        // The camera's own format and libv4l2's converted one list the same sizes.
        d->pixelformat = d->index == 0 ? V4L2_PIX_FMT_MJPEG : V4L2_PIX_FMT_YUV420;
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* z = static_cast<v4l2_frmsizeenum*>(arg);
        // These are the distinct sizes in listed order; entries differing only in rate count once,
        // so {640, 480, 30} and {640, 480, 15} give one 640x480.
        std::vector<std::pair<int, int>> sizes;
        for (const VideoFormat& l : listed) {
          if (std::find(sizes.begin(), sizes.end(), std::make_pair(l.width, l.height)) == sizes.end())
            sizes.emplace_back(l.width, l.height);
        }
        if (stepwise) {
          if (z->index > 0 || sizes.empty()) break;
          z->type = V4L2_FRMSIZE_TYPE_STEPWISE;
          // The minimum comes from the last listed size and the maximum from the first, with step
          // 8: {1280, 720} then {160, 120} spans 160..1280 wide and 120..720 high.
          z->stepwise = {static_cast<uint32_t>(sizes.back().first), static_cast<uint32_t>(sizes.front().first), 8,
                         static_cast<uint32_t>(sizes.back().second), static_cast<uint32_t>(sizes.front().second), 8};
          return 0;
        }
        if (z->index >= sizes.size()) break;
        z->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        z->discrete.width = static_cast<uint32_t>(sizes[z->index].first);
        z->discrete.height = static_cast<uint32_t>(sizes[z->index].second);
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* iv = static_cast<v4l2_frmivalenum*>(arg);
        // n counts the entries of the asked size that have a rate, so index i names the i-th of
        // them. In the first constraints case 640x480 answers 1/30, 1/15 and 1/5 at indices 0, 1
        // and 2; a size listed with rate 0 answers none.
        uint32_t n = 0;
        for (const VideoFormat& l : listed) {
          if (l.fps == 0 || l.width != static_cast<int>(iv->width) || l.height != static_cast<int>(iv->height)) continue;
          if (n++ == iv->index) {
            iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            iv->discrete = {1, static_cast<uint32_t>(l.fps)};
            return 0;
          }
        }
        // Range entries carry rate 0 and match nothing above, so every size of a range answers
        // this continuous interval at index 0.
        if (stepwise && iv->index == 0 && !listed.empty()) {
          // Sizes from a range: rates from 5 to 30 a second.
          iv->type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
          iv->stepwise = {{1, 30}, {1, 5}, {1, 1}};
          return 0;
        }
        break;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        b->length = static_cast<uint32_t>(SizeImage());
        // Offsets 4096 apart let Mmap turn an offset back into the buffer index by division.
        b->m.offset = b->index * 4096;
        return 0;
      }
      case VIDIOC_QBUF:
        queued_.push_back(static_cast<v4l2_buffer*>(arg)->index);
        return 0;
      case VIDIOC_DQBUF: {
        // The order matters: a vanished device fails every dequeue with ENODEV even with frames
        // waiting, EIO failures are spent before any frame, and EAGAIN answers when a frame or a
        // queued buffer is missing.
        if (Vanished()) {
          errno = ENODEV;
          return -1;
        }
        if (eio_before_frames > 0) {
          --eio_before_frames;
          errno = EIO;
          return -1;
        }
        if (frames_.empty() || queued_.empty()) {
          errno = EAGAIN;
          return -1;
        }
        auto* b = static_cast<v4l2_buffer*>(arg);
        b->index = queued_.front();
        queued_.pop_front();
        std::vector<uint8_t>& mem = buffers_[b->index];
        const std::vector<uint8_t>& f = frames_.front();
        // A frame longer than the buffer is cut to fit, while bytesused still gives its full
        // length.
        std::memcpy(mem.data(), f.data(), std::min(f.size(), mem.size()));
        b->bytesused = static_cast<uint32_t>(f.size());
        b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        // The n-th frame served is stamped 100 + n seconds on the monotonic clock.
        b->timestamp.tv_sec = 100 + served_;
        b->timestamp.tv_usec = 0;
        frames_.pop_front();
        ++served_;
        return 0;
      }
      case VIDIOC_STREAMON:
      case VIDIOC_STREAMOFF:
        return 0;
      default:
        break;
    }
    errno = EINVAL;
    return -1;
  }
  void* Mmap(size_t, int, int64_t offset) override {
    std::lock_guard<std::mutex> lock(mu_);
    // The mapping is the buffer vector's own storage, so the bytes DQBUF copies are what the
    // caller reads. at() throws for an offset past the requested buffers.
    return buffers_.at(static_cast<size_t>(offset / 4096)).data();
  }
  int Munmap(void*, size_t) override { return 0; }
  int Poll(int, int timeout_ms) override {
    std::unique_lock<std::mutex> lock(mu_);
    // The wait ends on the same conditions DQBUF acts on, so a pending EIO also reads as POLLIN. 0
    // means the timeout passed.
    const bool ready = cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      return Vanished() || eio_before_frames > 0 || (!frames_.empty() && !queued_.empty());
    });
    if (!ready) return 0;
    return Vanished() ? POLLERR : POLLIN;
  }
  uint32_t fps() {
    std::lock_guard<std::mutex> lock(mu_);
    return fps_;
  }

 private:
  // With vanish_after 2, the device is gone once two frames were served and stays gone.
  bool Vanished() const { return vanish_after >= 0 && served_ >= vanish_after; }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> frames_;
  std::vector<std::vector<uint8_t>> buffers_;
  std::deque<uint32_t> queued_;
  // Counts successful dequeues, which drive both the time stamps and vanishing.
  int served_ = 0;
  uint32_t fps_ = 0;
  bool closed_ = false;
  bool mapped_ = false;
};

// A picture whose every sample says where it sits: Y = x + y, U = 100 + x, V = 200 - y (chroma
// coordinates), written in the fake camera's format with its line padding.
std::vector<uint8_t> Picture(const FakeCamera& cam) {
  const int w = cam.width, h = cam.height, bpl = cam.bytes_per_line;
  // 0xEE fills line padding and unused chroma columns, so reading padding gives values the checks
  // reject.
  std::vector<uint8_t> out(cam.SizeImage(), 0xEE);
  if (cam.pixel_format == V4L2_PIX_FMT_YUYV) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; x += 2) {
        // Each 4 bytes hold two pixels: Y at x, U of chroma column x / 2, Y at x + 1, V of row y /
        // 2. Rows 2k and 2k + 1 both carry V = 200 - k.
        uint8_t* p = out.data() + y * bpl + x * 2;
        p[0] = static_cast<uint8_t>(x + y);
        p[1] = static_cast<uint8_t>(100 + x / 2);
        p[2] = static_cast<uint8_t>(x + 1 + y);
        p[3] = static_cast<uint8_t>(200 - y / 2);
      }
    }
    return out;
  }
  // Chroma pitch is half the stride and chroma rows are half the rows rounded up; U follows the
  // luma and V follows U. YV12 stores V first, so swapping the pointers puts the same values in
  // the other plane order. At 60x48 and 96 bytes a line, U starts at 4608 and V at 5760.
  const int cp = bpl / 2, ch = (h + 1) / 2;
  uint8_t* u = out.data() + bpl * h;
  uint8_t* v = u + cp * ch;
  if (cam.pixel_format == V4L2_PIX_FMT_YVU420) std::swap(u, v);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) out[y * bpl + x] = static_cast<uint8_t>(x + y);
  }
  for (int y = 0; y < ch; ++y) {
    // Only (w + 1) / 2 chroma columns are written, 30 for width 60, leaving the rest of each
    // 48-byte chroma line as padding.
    for (int x = 0; x < (w + 1) / 2; ++x) {
      u[y * cp + x] = static_cast<uint8_t>(100 + x);
      v[y * cp + x] = static_cast<uint8_t>(200 - y);
    }
  }
  return out;
}

// Samples are read through the frame's own pitches, so any pitch passes. Luma and U must match
// exactly; V may be off by one only for pictures that came from YUYV.
void ExpectPicture(const VideoFrame& f, int w, int h, bool yuyv) {
  ASSERT_EQ(f.GetWidth(), static_cast<size_t>(w));
  ASSERT_EQ(f.GetHeight(), static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) ASSERT_EQ(f.GetYPlane()[y * f.GetYPitch() + x], x + y) << x << "," << y;
  }
  // YUYV carries chroma for every line: an I420 row is the average of two (200 - y rounded).
  for (int y = 0; y < (h + 1) / 2; ++y) {
    for (int x = 0; x < (w + 1) / 2; ++x) {
      ASSERT_EQ(f.GetUPlane()[y * f.GetUPitch() + x], 100 + x);
      ASSERT_NEAR(f.GetVPlane()[y * f.GetVPitch() + x], 200 - y, yuyv ? 1 : 0);
    }
  }
}

struct Sink : public VideoCapturer::FrameSink {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<VideoFrame> frames;
  bool ended = false;
  // Runs on the capture thread. Wait's predicate runs with mu held, so it can read frames and
  // ended directly; Wait gives up after 10 seconds.
  void OnFrame(const VideoFrame& f) override {
    std::lock_guard<std::mutex> lock(mu);
    frames.push_back(f);
    cv.notify_all();
  }
  void OnCaptureEnded() override {
    std::lock_guard<std::mutex> lock(mu);
    ended = true;
    cv.notify_all();
  }
  template <class P>
  bool Wait(P p) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), p);
  }
};

TEST(V4l2Capture, FormatsTheDeviceGivesBecomeTightI420) {
  struct Case {
    const char* name;
    uint32_t format;
    int width, height, bytes_per_line;
  } cases[] = {
      {"YU12, tight", V4L2_PIX_FMT_YUV420, 64, 48, 64},
      {"YU12, padded lines", V4L2_PIX_FMT_YUV420, 60, 48, 96},
      {"YV12 (chroma swapped)", V4L2_PIX_FMT_YVU420, 64, 48, 64},
      {"YUYV", V4L2_PIX_FMT_YUYV, 64, 48, 128},
      {"YUYV, padded lines", V4L2_PIX_FMT_YUYV, 64, 48, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCamera cam;
    cam.pixel_format = c.format;
    cam.width = c.width;
    cam.height = c.height;
    cam.bytes_per_line = c.bytes_per_line;
    // Nothing is listed, so S_FMT keeps each case's size and layout despite the 640x480 asked, and
    // Picture draws in that same layout.
    auto cap = V4l2Capturer::Open("id", "/dev/video7", &cam, 640, 480, 15);
    ASSERT_TRUE(cap);
    EXPECT_EQ(cam.opened, "/dev/video7");
    EXPECT_EQ(cam.fps(), 15u) << "the rate asked for";
    Sink sink;
    ASSERT_TRUE(cap->Start(&sink));
    cam.Push(Picture(cam));
    cam.Push(Picture(cam));
    ASSERT_TRUE(sink.Wait([&] { return sink.frames.size() == 2; }));
    // Stopping first leaves the test as the only reader of sink.frames, which it reads without the
    // lock.
    cap->Stop();
    ExpectPicture(sink.frames[0], c.width, c.height, c.format == V4L2_PIX_FMT_YUYV);
    // The capture time is the buffer's (monotonic) time stamp.
    EXPECT_EQ(sink.frames[0].GetTimeStamp(), 100LL * 1000000000);
    EXPECT_EQ(sink.frames[1].GetTimeStamp(), 101LL * 1000000000);
  }
  // Buffers shorter than the format needs, and formats we cannot read, give no frame.
  V4l2Format f{64, 48, V4L2_PIX_FMT_YUV420, 64, 0};
  std::vector<uint8_t> small(64 * 48);
  VideoFrame out;
  EXPECT_FALSE(ConvertCapturedBuffer(f, small.data(), small.size(), 0, &out));
  f.pixel_format = V4L2_PIX_FMT_MJPEG;
  std::vector<uint8_t> big(64 * 48 * 2);
  EXPECT_FALSE(ConvertCapturedBuffer(f, big.data(), big.size(), 0, &out));
}

TEST(V4l2Capture, ACameraThatCannotBeOpenedGivesNoCapturer) {
  struct Case {
    const char* name;
    bool open_fails, streaming;
    uint32_t format;
  } cases[] = {
      {"open fails", true, true, V4L2_PIX_FMT_YUV420},
      {"no streaming (a metadata node)", false, false, V4L2_PIX_FMT_YUV420},
      {"no format we read", false, true, V4L2_PIX_FMT_MJPEG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCamera cam;
    cam.open_fails = c.open_fails;
    cam.streaming = c.streaming;
    cam.pixel_format = c.format;
    EXPECT_FALSE(V4l2Capturer::Open("id", "/dev/video0", &cam));
    // A camera that never opened has no descriptor to close, so only the other two cases check it.
    if (!c.open_fails) {
      EXPECT_TRUE(cam.closed()) << "the descriptor is not leaked";
    }
  }
  // Through the device manager, as the controller opens the chosen camera.
  FakeCamera gone;
  gone.open_fails = true;
  DeviceManagerFactory::SetV4l2ApiForTesting(&gone);
  std::unique_ptr<DeviceManagerInterface> dm(DeviceManagerFactory::Create());
  // Only the node path before '#' reaches Open.
  EXPECT_EQ(dm->CreateVideoCapturer(Device("cam", "/dev/video3#vid_046d&pid_0825")), nullptr);
  EXPECT_EQ(gone.opened, "/dev/video3");
  FakeCamera ok;
  DeviceManagerFactory::SetV4l2ApiForTesting(&ok);
  std::unique_ptr<VideoCapturer> cap(dm->CreateVideoCapturer(Device("cam", "/dev/video3#vid_046d&pid_0825")));
  EXPECT_TRUE(cap);
  // The capturer goes before its camera and the hook is cleared, since `gone` and `ok` live on
  // this test's stack.
  cap.reset();
  DeviceManagerFactory::SetV4l2ApiForTesting(nullptr);
}

TEST(V4l2Capture, ACameraThatVanishesEndsItsTrack) {
  FakeCamera cam;
  // DQBUF gives three EIO failures first, then two frames, then ENODEV on every call.
  cam.vanish_after = 2;
  cam.eio_before_frames = 3;  // a few undecodable pictures first: passing
  auto* cap = V4l2Capturer::Open("id", "/dev/video0", &cam).release();
  ASSERT_TRUE(cap);
  // Told of the end on the capture thread.
  struct Ended : public webrtc::VideoSource::FrameObserver {
    rtc::Event event{true, false};
    void OnSourceFrame(const VideoFrame&) override {}
    void OnSourceEnded() override { event.Set(); }
  } ended;
  auto source = webrtc::VideoSource::Create(cap);  // owns and starts it
  auto track = webrtc::VideoTrack::Create("mardolex_main_video_track", source.get());
  source->AddFrameObserver(&ended);
  EXPECT_EQ(source->state(), webrtc::MediaSourceInterface::kLive);
  struct Count : public webrtc::VideoRendererInterface {
    std::atomic<int> frames{0};
    void SetSize(int, int) override {}
    void RenderFrame(const VideoFrame*) override { ++frames; }
  } renderer;
  track->AddRenderer(&renderer);
  cam.Push(Picture(cam));
  cam.Push(Picture(cam));
  cam.Push(Picture(cam));  // never served: the device is gone by then
  ASSERT_TRUE(ended.event.Wait(10000));
  EXPECT_EQ(track->state(), webrtc::MediaStreamTrackInterface::kEnded);
  EXPECT_EQ(source->state(), webrtc::MediaSourceInterface::kEnded);
  // Only the first two pushed pictures are served, so the count must be exactly two.
  EXPECT_EQ(renderer.frames, 2);
  track->RemoveRenderer(&renderer);
  source->RemoveFrameObserver(&ended);
}

// The camera's format as its source's constraints choose it: the sizes and rates the device lists
// (its range of sizes read as the usual sizes within it), narrowed by the session's own
// constraints (at least 15 frames a second, at least 4:3), the size nearest to 640x480 at the
// rate nearest to 15. The device is set up again for it before capture starts; a camera with
// nothing that meets the constraints ends its source without capturing.
TEST(V4l2Capture, TheSourceSetsTheFormatItsConstraintsChoose) {
  struct Case {
    const char* name;
    std::vector<VideoFormat> listed;
    bool stepwise;
    VideoFormat expected;  // width 0: the source ends
  } cases[] = {
      {"4:3 at 15 among others",
       {{1280, 720, 30}, {1280, 720, 10}, {640, 480, 30}, {640, 480, 15}, {640, 480, 5}, {352, 288, 30},
        {320, 240, 30}},
       false, {640, 480, 15}},
      {"the 4:3 size too slow: the nearest wide one", {{640, 480, 10}, {1280, 720, 30}, {640, 360, 30}},
       false, {640, 360, 30}},
      {"a size without listed rates counts at 30", {{800, 600, 0}, {1280, 720, 7}}, false, {800, 600, 30}},
      {"a range of sizes and rates", {{1280, 720, 0}, {160, 120, 0}}, true, {640, 480, 15}},
      {"narrower than 4:3 only (5:4, 11:9)", {{1280, 1024, 30}, {352, 288, 30}}, false, {0, 0, 0}},
      {"too slow everywhere", {{640, 480, 10}, {1280, 720, 7}}, false, {0, 0, 0}},
  };
  webrtc::FakeConstraints constraints;  // as the session controller asks
  constraints.AddMandatory(webrtc::MediaConstraintsInterface::kMinFrameRate, 15);
  constraints.AddMandatory(webrtc::MediaConstraintsInterface::kMinAspectRatio, 4.0 / 3.0);
  // In the second case 640x480 reaches only 10, and 640x360 is nearer 640x480 than 1280x720. In
  // the fifth, 5:4 is 1.25 and 11:9 about 1.22, both below 4:3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCamera cam;
    // The camera starts at 160x120, so any other size seen later shows the format was set again.
    cam.width = 160;
    cam.height = 120;
    cam.bytes_per_line = 160;
    cam.listed = c.listed;
    cam.stepwise = c.stepwise;
    auto cap = V4l2Capturer::Open("id", "/dev/video5", &cam);
    ASSERT_TRUE(cap);
    V4l2Capturer* raw = cap.get();
    auto source = webrtc::VideoSource::Create(cap.release(), &constraints);
    if (c.expected.width == 0) {
      EXPECT_EQ(source->state(), webrtc::MediaSourceInterface::kEnded);
      // An ended source never started its capturer.
      EXPECT_FALSE(raw->IsRunning());
      continue;
    }
    ASSERT_EQ(source->state(), webrtc::MediaSourceInterface::kLive);
    EXPECT_EQ(raw->format().width, c.expected.width);
    EXPECT_EQ(raw->format().height, c.expected.height);
    EXPECT_EQ(cam.fps(), static_cast<uint32_t>(c.expected.fps)) << "the rate asked of the device";
    // Pictures come in the size chosen.
    struct Sizes : public webrtc::VideoSource::FrameObserver {
      std::mutex mu;
      std::condition_variable cv;
      std::vector<std::pair<size_t, size_t>> seen;
      void OnSourceFrame(const VideoFrame& f) override {
        std::lock_guard<std::mutex> lock(mu);
        seen.emplace_back(f.GetWidth(), f.GetHeight());
        cv.notify_all();
      }
    } sizes;
    source->AddFrameObserver(&sizes);
    // Picture reads the camera's fields after S_FMT changed them, so it is drawn at the chosen
    // size.
    cam.Push(Picture(cam));
    {
      std::unique_lock<std::mutex> lock(sizes.mu);
      ASSERT_TRUE(sizes.cv.wait_for(lock, std::chrono::seconds(10), [&] { return !sizes.seen.empty(); }));
      EXPECT_EQ(sizes.seen[0], std::make_pair(static_cast<size_t>(c.expected.width),
                                              static_cast<size_t>(c.expected.height)));
    }
    source->RemoveFrameObserver(&sizes);
  }
}

}  // namespace
}  // namespace cricket
