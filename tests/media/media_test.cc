/*
 * Exercises the local media objects: a capturer feeds a VideoSource, whose VideoTrack hands each
 * frame to its renderers, telling each the size before its first frame and on every change, and
 * removal must wait out a delivery running on the capturer's thread. Other tests check
 * MediaStream's per-kind track lists, a VideoFrame shown over planes it does not own until a copy
 * or a write gives it tight planes of its own, and I420VideoFrame copying planes at given strides
 * while refusing short or malformed ones. A fixture builds a throwaway sysfs tree so V4L2 listing
 * and the device manager run without hardware.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "rtc/base/criticalsection.h"
#include "rtc/media/mediastream.h"
#include "rtc/media/videocapturer.h"

namespace {

namespace fs = std::filesystem;

// A capturer the test drives by hand.
class ManualCapturer : public cricket::VideoCapturer {
 public:
  ManualCapturer() : VideoCapturer("manual") {}
  // Start only keeps the sink; IsRunning is true exactly while one is kept.
  bool Start(FrameSink* sink) override {
    sink_ = sink;
    return true;
  }
  void Stop() override { sink_ = nullptr; }
  bool IsRunning() const override { return sink_ != nullptr; }
  void Push(int w, int h) {
    cricket::VideoFrame f;
    ASSERT_TRUE(f.InitToBlack(w, h, 0));
    // Delivers on the calling thread, so every renderer has run when Push returns; Push needs
    // Start first, as sink_ is null until then.
    sink_->OnFrame(f);
  }

 private:
  FrameSink* sink_ = nullptr;
};

struct Renderer : public webrtc::VideoRendererInterface {
  std::vector<std::pair<int, int>> sizes;
  int frames = 0;
  // Records every size announcement, so a repeat of an unchanged size would show as a duplicate
  // entry.
  void SetSize(int w, int h) override { sizes.emplace_back(w, h); }
  void RenderFrame(const cricket::VideoFrame*) override { ++frames; }
};

TEST(VideoTrackTest, SizeIsToldBeforeTheFirstFrameAndOnEveryChange) {
  // The test never deletes capturer and keeps pushing frames through this raw pointer after
  // handing it to the source.
  auto* capturer = new ManualCapturer;
  auto source = webrtc::VideoSource::Create(capturer);
  auto track = webrtc::VideoTrack::Create("mardolex_main_video_track", source.get());
  Renderer r;
  track->AddRenderer(&r);
  capturer->Push(640, 480);
  capturer->Push(640, 480);
  capturer->Push(320, 240);
  // Three frames but two sizes: the second 640x480 frame announces nothing, the change to 320x240
  // announces once.
  EXPECT_EQ(r.sizes, (std::vector<std::pair<int, int>>{{640, 480}, {320, 240}}));
  EXPECT_EQ(r.frames, 3);

  // A renderer added later hears the size first too.
  Renderer late;
  track->AddRenderer(&late);
  capturer->Push(320, 240);
  // The size did not change, yet the new renderer is told it before its first frame.
  EXPECT_EQ(late.sizes, (std::vector<std::pair<int, int>>{{320, 240}}));

  EXPECT_EQ(r.frames, 4);
  track->RemoveRenderer(&r);
  track->set_enabled(false);
  capturer->Push(320, 240);
  // After removal r stays at 4, and with the track disabled late gets nothing either, staying at
  // its single frame.
  EXPECT_EQ(r.frames, 4);
  EXPECT_EQ(late.frames, 1);
}

TEST(VideoTrackTest, RemoveRendererWaitsForADeliveryInProgress) {
  // A real capturer thread delivers; removal must not return while a call into the renderer runs.
  struct Slow : public webrtc::VideoRendererInterface {
    // Atomic, since RenderFrame runs on the synthetic capturer's thread while the test thread
    // reads these.
    std::atomic<bool> inside{false}, removed{false}, overlap{false};
    rtc::Event entered{false, false};
    void SetSize(int, int) override {}
    void RenderFrame(const cricket::VideoFrame*) override {
      inside = true;
      entered.Set();
      // Checked before and after the yield: a call still running when RemoveRenderer returns can
      // see removed and set overlap.
      if (removed) overlap = true;
      std::this_thread::yield();
      if (removed) overlap = true;
      inside = false;
    }
  } slow;
  auto source = webrtc::VideoSource::Create(new cricket::SyntheticVideoCapturer("synthetic", 64, 48, 100));
  auto track = webrtc::VideoTrack::Create("t", source.get());
  track->AddRenderer(&slow);
  // Waits until a delivery has actually begun, so the removal races a capturer that is delivering.
  ASSERT_TRUE(slow.entered.Wait(5000));
  track->RemoveRenderer(&slow);
  slow.removed = true;
  EXPECT_FALSE(slow.inside);
  EXPECT_FALSE(slow.overlap);
}

TEST(MediaStreamTest, TracksAreFoundAddedOnceAndRemoved) {
  auto stream = webrtc::MediaStream::Create("mardolex_video_stream");
  auto video = webrtc::VideoTrack::Create("v", nullptr);
  // Passing nullptr as the video source shows a track needs no source for the stream's
  // bookkeeping.
  auto audio = webrtc::AudioTrack::Create("a", webrtc::LocalAudioSource::Create().get());
  EXPECT_TRUE(stream->AddTrack(video.get()));
  EXPECT_FALSE(stream->AddTrack(video.get()));
  EXPECT_TRUE(stream->AddTrack(audio.get()));
  EXPECT_EQ(stream->FindVideoTrack("v").get(), video.get());
  // Lookup is per kind: the video track's id finds nothing among the audio tracks.
  EXPECT_EQ(stream->FindAudioTrack("v").get(), nullptr);
  EXPECT_TRUE(stream->RemoveTrack(video.get()));
  EXPECT_FALSE(stream->RemoveTrack(video.get()));
  EXPECT_TRUE(stream->GetVideoTracks().empty());
}

// A frame over planes it does not own (pitches wider than the picture, as a decoder's): shown
// as they are, made the frame's own (tight) by a copy or by a write, never written through.
TEST(VideoFrameTest, ExternalPlanesAreShownUntilCopiedOrWritten) {
  // 5x3: Y pitch 8, chroma 3x2 at pitch 4 (5 for V).
  std::vector<uint8_t> y(8 * 3), u(4 * 2), v(5 * 2);
  // Each byte encodes its plane and offset (Y from 0, U from 100, V from 200), so a moved or
  // dropped byte shows in the values.
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(100 + i);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(200 + i);
  cricket::VideoFrame f;
  // Width 5, height 3, Y pitch 8, U pitch 4, V pitch 5, timestamp 42.
  ASSERT_TRUE(f.InitFromExternalI420(5, 3, y.data(), 8, u.data(), 4, v.data(), 5, 42));
  // Reads go through const references, kept apart from the non-const accessor used below for a
  // write.
  const cricket::VideoFrame& shown = f;
  EXPECT_TRUE(shown.is_external());
  EXPECT_EQ(shown.GetYPlane(), y.data());
  EXPECT_EQ(shown.GetVPitch(), 5);
  EXPECT_EQ(shown.GetTimeStamp(), 42);

  // The first 5 bytes of each 8-byte Y row: offsets 0-4, 8-12 and 16-20.
  const std::vector<uint8_t> tight_y = {0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 16, 17, 18, 19, 20};
  auto y_of = [](const cricket::VideoFrame& g) {
    // Reads pitch times 3 bytes, so for a tight frame this is exactly the 15 picture bytes.
    return std::vector<uint8_t>(g.GetYPlane(), g.GetYPlane() + g.GetYPitch() * 3);
  };
  cricket::VideoFrame copy = shown;
  EXPECT_FALSE(copy.is_external());
  EXPECT_EQ(copy.GetYPitch(), 5);
  // Chroma of a 5-wide picture is (5+1)/2 = 3 wide, so a tight chroma pitch is 3.
  EXPECT_EQ(copy.GetUPitch(), 3);
  EXPECT_EQ(y_of(copy), tight_y);
  EXPECT_EQ(std::as_const(copy).GetVPlane()[3], 205);  // row 1 of V begins at 5 in the source
  EXPECT_EQ(copy.GetTimeStamp(), 42);

  // The move keeps the frame over the external planes and leaves f empty.
  cricket::VideoFrame moved = std::move(f);
  EXPECT_TRUE(moved.is_external());
  EXPECT_EQ(f.GetWidth(), 0u);
  // A write makes the picture the frame's own first.
  moved.GetYPlane()[0] = 99;
  EXPECT_FALSE(moved.is_external());
  EXPECT_EQ(y[0], 0);
  EXPECT_EQ(moved.GetYPitch(), 5);
  // U row 1 starts at offset 4 in the source (value 104) and at offset 3 in the tight copy.
  EXPECT_EQ(std::as_const(moved).GetUPlane()[3], 104);

  // The source changing no longer reaches the copies.
  y[1] = 77;
  // copy was made before the change and holds its own bytes.
  EXPECT_EQ(y_of(copy)[1], 1);

  struct Bad {
    int w, h, y_pitch, u_pitch;
    bool null_plane;
  } bad[] = {
      {5, 3, 4, 4, false},  // Y pitch below the width
      {5, 3, 8, 2, false},  // chroma pitch below half the width, rounded up
      {0, 3, 8, 4, false},  // no width
      {5, 0, 8, 4, false},  // no height
      {5, 3, 8, 4, true},   // no plane
  };
  for (const auto& b : bad) {
    cricket::VideoFrame g;
    const uint8_t* vp = b.null_plane ? nullptr : v.data();
    // Both initialisers must refuse each malformed frame and leave g empty.
    EXPECT_FALSE(g.InitFromExternalI420(b.w, b.h, y.data(), b.y_pitch, u.data(), b.u_pitch, vp, 5, 0));
    EXPECT_FALSE(g.InitFromI420(b.w, b.h, y.data(), b.y_pitch, u.data(), b.u_pitch, vp, 5, 0));
    EXPECT_EQ(g.GetWidth(), 0u);
  }
}

TEST(I420VideoFrameTest, CreateFrameCopiesAndRefusesShortPlanes) {
  std::vector<uint8_t> y(64 * 4, 1), u(32 * 2, 2), v(32 * 2, 3);
  webrtc::I420VideoFrame f;
  // A 64x4 picture needs 256 Y bytes and 32x2 = 64 bytes per chroma plane; 0 means accepted, -1
  // refused.
  ASSERT_EQ(f.CreateFrame(y.size(), y.data(), u.size(), u.data(), v.size(), v.data(), 64, 4, 64, 32, 32), 0);
  EXPECT_EQ(f.width(), 64);
  EXPECT_EQ(f.buffer(webrtc::kVPlane)[0], 3);
  y[0] = 9;
  EXPECT_EQ(f.buffer(webrtc::kYPlane)[0], 1);  // a copy
  // Odd sizes round the chroma up: 5x3 needs 3x2 chroma planes.
  std::vector<uint8_t> y5(15), c(6);
  // Passing one buffer as both U and V is accepted.
  EXPECT_EQ(f.CreateFrame(15, y5.data(), 6, c.data(), 6, c.data(), 5, 3, 5, 3, 3), 0);
  // A decoder's planes: a border past the picture in every row. The picture is kept at the
  // strides given; what stands past its width is not copied.
  std::vector<uint8_t> by(8 * 3, 0xee), bc(4 * 2, 0xee);
  for (int row = 0; row < 3; ++row) {
    for (int x = 0; x < 5; ++x) by[row * 8 + x] = static_cast<uint8_t>(10 * row + x);
  }
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 3; ++x) bc[row * 4 + x] = static_cast<uint8_t>(50 + 10 * row + x);
  }
  ASSERT_EQ(f.CreateFrame(24, by.data(), 8, bc.data(), 8, bc.data(), 5, 3, 8, 4, 4), 0);
  ASSERT_EQ(f.stride(webrtc::kYPlane), 8);
  const std::vector<uint8_t> want_y = {0, 1, 2, 3, 4, 0, 0, 0, 10, 11, 12, 13, 14, 0, 0, 0,
                                       20, 21, 22, 23, 24, 0, 0, 0};
  // Border columns read as 0, not 0xee, while the stride stays 8.
  EXPECT_EQ(std::vector<uint8_t>(f.buffer(webrtc::kYPlane), f.buffer(webrtc::kYPlane) + 24), want_y);
  const std::vector<uint8_t> want_c = {50, 51, 52, 0, 60, 61, 62, 0};
  EXPECT_EQ(std::vector<uint8_t>(f.buffer(webrtc::kVPlane), f.buffer(webrtc::kVPlane) + 8), want_c);
  struct Bad {
    int size_y, size_u, w, h, sy, su;
  } bad[] = {
      {255, 64, 64, 4, 64, 32},  // Y plane one byte short
      {256, 63, 64, 4, 64, 32},  // U plane one byte short
      {256, 64, 0, 4, 64, 32},   // no width
      {256, 64, 64, 4, 63, 32},  // pitch below width
  };
  for (const auto& b : bad) {
    webrtc::I420VideoFrame g;
    EXPECT_EQ(g.CreateFrame(b.size_y, y.data(), b.size_u, u.data(), 64, v.data(), b.w, b.h, b.sy, b.su, 32), -1);
    // A refused CreateFrame leaves the fresh frame empty.
    EXPECT_TRUE(g.IsZeroSize());
  }
}

// A sysfs tree as the kernel shows a USB camera (two nodes, metadata at index 1), a capture card
// without USB ids, and junk.
class SysfsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named with the process id so concurrent runs do not share a tree; anything left from a
    // crashed run is removed first.
    root_ = fs::temp_directory_path() / ("orvalen_v4l2_" + std::to_string(getpid()));
    fs::remove_all(root_);
    MakeUsb("video0", "0", "HD Pro Webcam", "usb1/1-1", "046D", "0825");
    MakeUsb("video1", "1", "HD Pro Webcam", "usb1/1-1", "046D", "0825");
    MakeUsb("video10", "0", "Second Cam", "usb1/1-2", "1bcf", "2c99");
    // video2 has a name but no index and no device link; videoX and vbi0 have no files at all.
    fs::create_directories(root_ / "class" / "video2");
    Write(root_ / "class" / "video2" / "name", "Capture card");
    fs::create_directories(root_ / "class" / "videoX");
    fs::create_directories(root_ / "class" / "vbi0");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Each value ends in a newline as sysfs files do, so the reader must strip it for names and ids
  // to compare equal.
  void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text << "\n"; }
  void MakeUsb(const std::string& node, const std::string& index, const std::string& name,
               const std::string& usb, const std::string& vid, const std::string& pid) {
    fs::path dev = root_ / "devices" / usb;
    // For usb1/1-1 the interface is usb1/1-1/1-1:1.0; the class node links to it while the ids sit
    // in its parent, so the lister must climb one level to find them.
    fs::path intf = dev / (usb.substr(usb.rfind('/') + 1) + ":1.0");
    fs::create_directories(intf);
    Write(dev / "idVendor", vid);
    Write(dev / "idProduct", pid);
    fs::path cls = root_ / "class" / node;
    fs::create_directories(cls);
    Write(cls / "name", name);
    Write(cls / "index", index);
    fs::create_symlink(intf, cls / "device");
  }
  fs::path root_;
};

TEST_F(SysfsFixture, ListsPictureNodesWithTheirUsbIds) {
  auto devices = cricket::ListV4l2Devices((root_ / "class").string());
  // video1 (index 1, metadata) and the two junk nodes are dropped, leaving three.
  ASSERT_EQ(devices.size(), 3u);
  // The vendor id written as 046D comes back in lower case.
  EXPECT_EQ(devices[0].id, "/dev/video0#vid_046d&pid_0825");
  EXPECT_EQ(devices[0].name, "HD Pro Webcam");
  // Without a device link the node is listed with no ids, and video2 precedes video10: numeric
  // order, not string order.
  EXPECT_EQ(devices[1].id, "/dev/video2");
  EXPECT_EQ(devices[2].id, "/dev/video10#vid_1bcf&pid_2c99");
  EXPECT_TRUE(cricket::ListV4l2Devices((root_ / "missing").string()).empty());
}

TEST_F(SysfsFixture, DeviceManagerAddsSyntheticCamerasThatDeliverFrames) {
  // These factory settings are process-wide, which is why they are put back at the end.
  cricket::DeviceManagerFactory::SetSysfsRootForTesting((root_ / "class").string());
  cricket::DeviceManagerFactory::SetSyntheticCameraCount(2);
  std::unique_ptr<cricket::DeviceManagerInterface> dm(cricket::DeviceManagerFactory::Create());
  ASSERT_TRUE(dm->Init());
  std::vector<cricket::Device> devices;
  ASSERT_TRUE(dm->GetVideoCaptureDevices(&devices));
  // Three sysfs nodes come first, then the two synthetic cameras.
  ASSERT_EQ(devices.size(), 5u);
  EXPECT_EQ(devices[3].id, "synthetic#vid_feed&pid_0001");
  EXPECT_EQ(devices[4].id, "synthetic#vid_feed&pid_0002");

  struct Sink : public cricket::VideoCapturer::FrameSink {
    rtc::Event got{false, false};
    std::atomic<size_t> width{0};
    // Runs on the capturer's thread, hence the atomic width and the event.
    void OnFrame(const cricket::VideoFrame& f) override {
      width = f.GetWidth();
      got.Set();
    }
  } sink;
  std::unique_ptr<cricket::VideoCapturer> cap(dm->CreateVideoCapturer(devices[3]));
  ASSERT_TRUE(cap->Start(&sink));
  EXPECT_TRUE(sink.got.Wait(5000));
  EXPECT_EQ(sink.width, 640u);
  cap->Stop();

  cricket::DeviceManagerFactory::SetSyntheticCameraCount(0);
  cricket::DeviceManagerFactory::SetSysfsRootForTesting("/sys/class/video4linux");
}

}  // namespace
