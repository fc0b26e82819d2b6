// The frame queue of a video stream and the stream's delivery thread.
#include <gtest/gtest.h>

#include <iterator>
#include <mutex>

#include "render/video_engine_fakes.h"
#include "rtc/base/timeutils.h"
#include "src/render/incoming_video_stream.h"
#include "src/render/video_render_frames.h"

namespace {

using video_test::GreyFrame;
using video_test::LogCapture;
using video_test::RecordingSink;
using Vxwebrtc::IncomingVideoStream;
using Vxwebrtc::VideoRenderFrames;

constexpr int64_t kNow = 100000;

TEST(VideoRenderFramesTest, AcceptsOrRefusesByRenderTime) {
  struct Case {
    const char* name;
    bool queue_empty;
    int64_t render_time;
    bool accepted;
    const char* warning;
  };
  const Case cases[] = {
      {"old frame into an empty queue", true, 0, true, nullptr},
      {"old frame behind another", false, 0, false, "too old frame"},
      {"just not too old", false, kNow - 500, true, nullptr},
      {"one ms too old", false, kNow - 501, false, "too old frame"},
      {"10000 ms ahead", true, kNow + 10000, true, nullptr},
      {"10001 ms ahead", true, kNow + 10001, false, "frame too long into the future"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::ScopedFakeClock clock(kNow);
    LogCapture log;
    VideoRenderFrames frames;
    if (!c.queue_empty) {
      auto first = GreyFrame(2, 2, 10, kNow);
      ASSERT_EQ(1, frames.AddFrame(&first));
    }
    auto frame = GreyFrame(2, 2, 20, c.render_time);
    const int32_t result = frames.AddFrame(&frame);
    if (c.accepted) {
      EXPECT_EQ(c.queue_empty ? 1 : 2, result);
    } else {
      EXPECT_EQ(-1, result);
      EXPECT_TRUE(log.Has(c.warning));
    }
  }
}

TEST(VideoRenderFramesTest, TakesNewestDueFrameAndPoolsTheOthers) {
  rtc::ScopedFakeClock clock(kNow);
  VideoRenderFrames frames;
  for (int i = 0; i < 3; ++i) {
    auto f = GreyFrame(2, 2, static_cast<uint8_t>(10 + i), kNow + i);
    ASSERT_EQ(i + 1, frames.AddFrame(&f));
  }
  auto later = GreyFrame(2, 2, 99, kNow + 1000);
  ASSERT_EQ(4, frames.AddFrame(&later));

  auto due = frames.TakeDueFrame();
  ASSERT_TRUE(due);
  EXPECT_EQ(12, video_test::YAt(*due, 0, 0));
  EXPECT_EQ(2u, frames.pooled());
  EXPECT_EQ(1u, frames.queued());
  // The later frame is released render delay (10 ms) before its render time.
  EXPECT_EQ(1000u - 10u, frames.NextReleaseDelay());
  EXPECT_FALSE(frames.TakeDueFrame());
  clock.AdvanceTimeMillis(990);
  EXPECT_EQ(0u, frames.NextReleaseDelay());
  auto next = frames.TakeDueFrame();
  ASSERT_TRUE(next);
  EXPECT_EQ(99, video_test::YAt(*next, 0, 0));
  EXPECT_EQ(VideoRenderFrames::kEmptyQueueReleaseDelayMs, frames.NextReleaseDelay());
}

TEST(VideoRenderFramesTest, FramesMoveInWithoutCopyAndBuffersAreReused) {
  rtc::ScopedFakeClock clock(kNow);
  VideoRenderFrames frames;
  auto frame = GreyFrame(4, 4, 50, kNow);
  const uint8_t* pixels = frame.buffer(webrtc::kYPlane);
  ASSERT_EQ(1, frames.AddFrame(&frame));
  // The caller's frame now holds the (empty) pool buffer.
  EXPECT_TRUE(frame.IsZeroSize());
  auto taken = frames.TakeDueFrame();
  ASSERT_TRUE(taken);
  EXPECT_EQ(pixels, taken->buffer(webrtc::kYPlane));
  frames.RecycleFrame(std::move(taken));
  EXPECT_EQ(1u, frames.pooled());
  auto again = GreyFrame(4, 4, 60, kNow);
  ASSERT_EQ(1, frames.AddFrame(&again));
  EXPECT_EQ(0u, frames.pooled());
  EXPECT_EQ(0, frames.DropAllFrames());
  EXPECT_EQ(0u, frames.queued());
}

TEST(VideoRenderFramesTest, StopsAllocatingPastTheLimit) {
  rtc::ScopedFakeClock clock(kNow);
  LogCapture log;
  VideoRenderFrames frames;
  const int limit = VideoRenderFrames::kMaxNumberOfFrames;
  for (int i = 0; i <= limit; ++i) {
    auto f = GreyFrame(2, 2, 1, kNow + 100 + i);
    ASSERT_EQ(i + 1, frames.AddFrame(&f)) << i;
  }
  auto one_more = GreyFrame(2, 2, 1, kNow + 5000);
  EXPECT_EQ(-1, frames.AddFrame(&one_more));
  EXPECT_TRUE(log.Has("too many frames"));
  EXPECT_TRUE(log.Has("limit=300"));
}

TEST(VideoRenderFramesTest, RenderDelayRange) {
  LogCapture log;
  VideoRenderFrames frames;
  const struct {
    uint32_t delay;
    int32_t result;
  } cases[] = {{9, -1}, {10, 0}, {500, 0}, {501, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, frames.SetRenderDelay(c.delay)) << c.delay;
  }
  EXPECT_EQ(500u, frames.render_delay());
  EXPECT_EQ(2, log.Count("Invalid argument."));
}

// Starts the stream with a timeout image (Y 222, after 1000 ms of silence), pushes `frame` (its
// Y 10) and lets the silence after it run into the image.
void FrameThenTimeoutImage(IncomingVideoStream& stream, RecordingSink& sink,
                           rtc::ScopedFakeClock& clock, webrtc::I420VideoFrame frame) {
  stream.SetTimeoutImage(GreyFrame(8, 2, 222), 1000);
  ASSERT_EQ(0, stream.Start());
  ASSERT_EQ(0, stream.RenderFrame(0, frame));
  // Before the first frame nothing was ever rendered, so the silence already counts and the
  // delivery thread may show the timeout image ahead of the frame; the frame ends that.
  size_t frame_at = 0;
  for (size_t n = 1; frame_at == 0; ++n) {
    ASSERT_TRUE(sink.WaitFor(n)) << "the frame was never delivered";
    if (sink.deliveries()[n - 1].y0 == 10) frame_at = n;
  }
  clock.AdvanceTimeMillis(1001);
  ASSERT_TRUE(sink.WaitFor(frame_at + 1));
  EXPECT_EQ(222, sink.deliveries()[frame_at].y0);
}

// A render callback that keeps the frames it takes as a compositor channel does: by exchanging
// buffers, so that the frame it was handed comes back holding its picture before. An image
// (RenderFrame) is copied and replaces the taken frame.
class TakingSink : public RecordingSink {
 public:
  int32_t TakeFrame(uint32_t stream_id, webrtc::I420VideoFrame& frame, bool* taken) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      picture_.SwapFrame(&frame);
      picture_taken_ = true;
      *taken = true;
    }
    // Recorded from the picture: the frame now holds the one before.
    webrtc::I420VideoFrame shown;
    CopyTakenFrame(&shown);
    return RecordingSink::RenderFrame(stream_id, shown);
  }
  int32_t RenderFrame(uint32_t stream_id, webrtc::I420VideoFrame& frame) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      picture_ = frame;
      picture_taken_ = false;
    }
    return RecordingSink::RenderFrame(stream_id, frame);
  }
  int32_t CopyTakenFrame(webrtc::I420VideoFrame* frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!picture_taken_) return -1;
    *frame = picture_;
    return 0;
  }
  bool DrawnSize(int* width, int* height) override {
    *width = 320;
    *height = 180;
    return true;
  }

 private:
  std::mutex mutex_;
  webrtc::I420VideoFrame picture_;
  bool picture_taken_ = false;
};

// The last rendered frame is the last one delivered, also when the render callback kept its
// pixels and gave the stream the buffers of an older picture.
TEST(IncomingVideoStreamTakingTest, LastRenderedFrameIsTheNewestWhenTheCallbackTakesItsPixels) {
  TakingSink sink;
  IncomingVideoStream stream(1, 7);
  stream.SetRenderCallback(&sink);
  ASSERT_EQ(0, stream.Start());
  const uint8_t levels[] = {40, 50, 60};
  for (size_t i = 0; i < std::size(levels); ++i) {
    auto frame = GreyFrame(4, 2, levels[i]);
    ASSERT_EQ(0, stream.RenderFrame(0, frame));
    ASSERT_TRUE(sink.WaitFor(i + 1));
  }
  stream.Stop();
  webrtc::I420VideoFrame last;
  ASSERT_EQ(0, stream.GetLastRenderedFrame(&last));
  ASSERT_EQ(4, last.width());
  EXPECT_EQ(60, video_test::YAt(last, 3, 1));
}

// A timeout image replaces the callback's picture: the frame it took before is the last rendered
// one still, and the image is shown until the next frame.
TEST(IncomingVideoStreamTakingTest, AnImageAfterATakenFrameKeepsThatFrameAsTheLastRendered) {
  rtc::ScopedFakeClock clock(kNow);
  TakingSink sink;
  IncomingVideoStream stream(1, 7);
  stream.SetRenderCallback(&sink);
  FrameThenTimeoutImage(stream, sink, clock, GreyFrame(6, 2, 10, kNow));
  stream.Stop();
  webrtc::I420VideoFrame last;
  ASSERT_EQ(0, stream.GetLastRenderedFrame(&last));
  ASSERT_EQ(6, last.width());
  EXPECT_EQ(10, video_test::YAt(last, 0, 0));
  EXPECT_EQ(kNow, last.render_time_ms());
}

TEST(IncomingVideoStreamTakingTest, DrawnSizeIsTheRenderCallbacksUnlessAnExternalOneTakesFrames) {
  TakingSink channel;
  RecordingSink external;
  IncomingVideoStream stream(1, 7);
  int w = 0, h = 0;
  EXPECT_FALSE(stream.DrawnSize(&w, &h)) << "no callback yet";
  stream.SetRenderCallback(&channel);
  ASSERT_TRUE(stream.DrawnSize(&w, &h));
  EXPECT_EQ(320, w);
  EXPECT_EQ(180, h);
  // Frames then reach another sink at the size they are pushed.
  stream.SetExternalCallback(&external);
  EXPECT_FALSE(stream.DrawnSize(&w, &h));
  stream.SetExternalCallback(nullptr);
  EXPECT_TRUE(stream.DrawnSize(&w, &h));
}

class IncomingVideoStreamTest : public ::testing::Test {
 protected:
  IncomingVideoStreamTest() : stream_(1, 7) { stream_.SetRenderCallback(&sink_); }
  RecordingSink sink_;
  IncomingVideoStream stream_;
};

TEST_F(IncomingVideoStreamTest, RefusesFramesWhileStoppedAndDeliversOnceStarted) {
  auto early = GreyFrame(4, 2, 30);
  EXPECT_EQ(-1, stream_.RenderFrame(0, early));

  ASSERT_EQ(0, stream_.Start());
  auto frame = GreyFrame(4, 2, 40);
  EXPECT_EQ(0, stream_.RenderFrame(99, frame));
  ASSERT_TRUE(sink_.WaitFor(1));
  const auto got = sink_.deliveries();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(7u, got[0].stream_id);  // the stream's own id, not the pusher's
  EXPECT_EQ(40, got[0].y0);
  EXPECT_EQ(4, got[0].width);

  // Stop joins the delivery thread, whose pass records the delivered frame as the last one.
  stream_.Stop();
  webrtc::I420VideoFrame last;
  stream_.GetLastRenderedFrame(&last);
  ASSERT_FALSE(last.IsZeroSize());
  EXPECT_EQ(40, video_test::YAt(last, 0, 0));
  auto after = GreyFrame(4, 2, 50);
  EXPECT_EQ(-1, stream_.RenderFrame(0, after));
}

TEST_F(IncomingVideoStreamTest, StartAndStopAreIdempotent) {
  LogCapture log;
  EXPECT_EQ(0, stream_.Stop());
  EXPECT_TRUE(log.Has("Stop: Not running"));
  EXPECT_EQ(0, stream_.Start());
  EXPECT_EQ(0, stream_.Start());
  EXPECT_TRUE(log.Has("Start: Already running"));
  EXPECT_EQ(0, stream_.Stop());
  EXPECT_EQ(0, stream_.Stop());
  EXPECT_EQ(2, log.Count("Stop: Not running"));
  // A stream can run again after a stop.
  EXPECT_EQ(0, stream_.Start());
  auto frame = GreyFrame(2, 2, 70);
  stream_.RenderFrame(0, frame);
  EXPECT_TRUE(sink_.WaitFor(1));
}

TEST_F(IncomingVideoStreamTest, FramesWaitingAtAStopAreNotShownAfterTheNextStart) {
  rtc::ScopedFakeClock clock(kNow);
  ASSERT_EQ(0, stream_.Start());
  auto later = GreyFrame(2, 2, 80, kNow + 1000);
  ASSERT_EQ(0, stream_.RenderFrame(0, later));
  EXPECT_EQ(1u, stream_.queued_frames());
  stream_.Stop();
  EXPECT_EQ(0u, stream_.queued_frames());
  ASSERT_EQ(0, stream_.Start());
  clock.AdvanceTimeMillis(2000);
  auto fresh = GreyFrame(2, 2, 90, kNow + 2000);
  ASSERT_EQ(0, stream_.RenderFrame(0, fresh));
  ASSERT_TRUE(sink_.WaitFor(1));
  EXPECT_EQ(90, sink_.deliveries()[0].y0);
  stream_.Stop();
}

TEST_F(IncomingVideoStreamTest, RenderDelayOnlyWhileStopped) {
  EXPECT_EQ(0, stream_.SetExpectedRenderDelay(10));
  EXPECT_EQ(-1, stream_.SetExpectedRenderDelay(9));
  EXPECT_EQ(-1, stream_.SetExpectedRenderDelay(-5));
  stream_.Start();
  EXPECT_EQ(-1, stream_.SetExpectedRenderDelay(100));
}

TEST_F(IncomingVideoStreamTest, StartImageRepeatsWhileNothingWasDelivered) {
  stream_.SetStartImage(GreyFrame(6, 4, 200));
  stream_.Start();
  ASSERT_TRUE(sink_.WaitFor(2));
  for (const auto& d : sink_.deliveries()) {
    EXPECT_EQ(6, d.width);
    EXPECT_EQ(200, d.y0);
  }
}

// With nothing queued and no image to show, the delivery thread sleeps until the next frame
// rather than every 100 ms; an image set meanwhile wakes it to its timed passes again.
TEST_F(IncomingVideoStreamTest, AnIdleStreamSleepsUntilAFrameOrAnImageComes) {
  ASSERT_EQ(0, stream_.Start());
  auto frame = GreyFrame(2, 2, 10);
  ASSERT_EQ(0, stream_.RenderFrame(0, frame));
  ASSERT_TRUE(sink_.WaitFor(1));
  // The pass that delivered the frame armed the next wait before it delivered.
  EXPECT_EQ(IncomingVideoStream::kWaitForever, stream_.next_wait_ms());
  auto next = GreyFrame(2, 2, 20);
  ASSERT_EQ(0, stream_.RenderFrame(0, next));
  ASSERT_TRUE(sink_.WaitFor(2)) << "a frame wakes the untimed wait";
  EXPECT_EQ(20, sink_.deliveries()[1].y0);
  EXPECT_EQ(IncomingVideoStream::kWaitForever, stream_.next_wait_ms());
  // Frames of render time 0 leave the start image due at every pass.
  stream_.SetStartImage(GreyFrame(6, 4, 200));
  ASSERT_TRUE(sink_.WaitFor(4)) << "the image wakes the thread and repeats";
  EXPECT_EQ(200, sink_.deliveries()[3].y0);
  EXPECT_EQ(IncomingVideoStream::kMaxWaitMs, stream_.next_wait_ms());
  stream_.Stop();
}

TEST_F(IncomingVideoStreamTest, TimeoutImageAfterSilence) {
  rtc::ScopedFakeClock clock(kNow);
  FrameThenTimeoutImage(stream_, sink_, clock, GreyFrame(2, 2, 10, kNow));
  // The delivery thread reads the clock: it ends before the clock does.
  stream_.Stop();
}

TEST_F(IncomingVideoStreamTest, MirrorsBeforeQueueing) {
  // Top-left 10, bottom-right 90: the flips move them.
  auto make = [] {
    auto f = GreyFrame(4, 2, 50);
    f.buffer(webrtc::kYPlane)[0] = 10;
    f.buffer(webrtc::kYPlane)[f.stride(webrtc::kYPlane) + 3] = 90;
    return f;
  };
  const struct {
    bool x, y;
    uint8_t top_left, bottom_right;
  } cases[] = {
      {false, false, 10, 90}, {true, false, 50, 50}, {false, true, 50, 50}, {true, true, 90, 10}};
  stream_.Start();
  size_t n = 0;
  for (const auto& c : cases) {
    stream_.SetMirroring(c.x || c.y, c.x, c.y);
    auto f = make();
    stream_.RenderFrame(0, f);
    ASSERT_TRUE(sink_.WaitFor(++n));
    const auto d = sink_.deliveries().back();
    EXPECT_EQ(c.top_left, d.y0) << c.x << c.y;
    EXPECT_EQ(c.bottom_right, d.y_end) << c.x << c.y;
  }
}

TEST_F(IncomingVideoStreamTest, IncomingFrameRateOverOneSecond) {
  rtc::ScopedFakeClock clock(kNow);
  stream_.Start();
  // The first frame opens the first period.
  auto first = GreyFrame(2, 2, 1);
  stream_.RenderFrame(0, first);
  for (int i = 0; i < 25; ++i) {
    clock.AdvanceTimeMillis(40);
    auto f = GreyFrame(2, 2, 1);
    stream_.RenderFrame(0, f);
  }
  EXPECT_EQ(25u, stream_.IncomingFrameRate());
  // The delivery thread reads the clock: it ends before the clock does.
  stream_.Stop();
}

}  // namespace
