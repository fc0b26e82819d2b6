#include "src/session/video_stream_element.h"

#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"
#include "src/conductor/mainframe_interfaces.h"
#include "src/conductor/uimessages.h"

namespace {

// The picture's aspect ratio in hundredths (640 x 480 gives 133, 1280 x 720 gives 177).
int AspectHundredths(int width, int height) {
  const double aspect = (width * 10000.0 + 0.5) / (height * 100.0);
  return static_cast<int>(static_cast<float>(aspect));
}

}  // namespace

VideoStreamElement::VideoStreamElement(uint16_t id, MainFrameLink* owner,
                                       webrtc::VideoTrackInterface* track)
    : VideoLayerElement(id), owner_(owner), start_tick_(rtc::Time()) {
  SetTrack(track);
}

VideoStreamElement::~VideoStreamElement() {
  SetTrack(nullptr);
  rtc::CritScope cs(&element_lock());
  frame_times_ = FrameTimeRing();
}

void VideoStreamElement::SetTrack(webrtc::VideoTrackInterface* track) {
  if (track == track_) return;
  webrtc::VideoTrackInterface* old = track_;
  if (old) old->RemoveRenderer(this);
  if (track) track->AddRef();
  track_ = track;
  {
    // Before the track can call: its first frame reports its size.
    rtc::CritScope cs(&element_lock());
    size_from_track_ = false;
  }
  if (old) old->Release();
  if (track) track->AddRenderer(this);
}

void VideoStreamElement::Show() {
  VideoLayerElement::Show();
  if (track_) track_->AddRenderer(this);
}

void VideoStreamElement::Hide() {
  if (track_) track_->RemoveRenderer(this);
  VideoLayerElement::Hide();
}

void VideoStreamElement::SetSize(int width, int height) { TakeSize(width, height, true); }

void VideoStreamElement::SetStandInSize(int width, int height) { TakeSize(width, height, false); }

void VideoStreamElement::TakeSize(int width, int height, bool from_track) {
  bool relayout = false;
  {
    rtc::CritScope cs(&element_lock());
    LOG(LS_INFO) << "Stream " << id() << " Set Frame Size Width: " << width
                 << " Height: " << height;
    if (width <= 0 || height <= 0) return;
    // The track's own size stays: a stand-in set after it would show its picture at the window's
    // aspect for as long as its size does not change.
    if (!from_track && size_from_track_) return;
    if (from_track) size_from_track_ = true;
    relayout = frame_height_ == 0 ||
               AspectHundredths(frame_width_, frame_height_) != AspectHundredths(width, height);
    frame_width_ = width;
    frame_height_ = height;
  }
  // On the user-interface thread the link lays the scene out at once, so the new size must be
  // kept before it is asked for.
  if (relayout && owner_) owner_->PostUiMessage(UI_MESSAGE_RELAYOUT, 0);
}

void VideoStreamElement::RenderFrame(const cricket::VideoFrame* frame) {
  if (!frame) return;
  int drawn_width = 0, drawn_height = 0;
  // A frame that would reach no stream (the element hidden, or without an engine) is not copied.
  if (PushTarget(&drawn_width, &drawn_height)) {
    // The picture goes into the element's own frame, whose buffers the stream exchanges for those
    // of a frame it has finished with: once a few pictures have gone round, no picture allocates.
    std::lock_guard<std::mutex> lock(copy_mutex_);
    copy_.set_timestamp(0);
    copy_.set_render_time_ms(0);
    // A frame the copy refuses is not passed on: an empty frame would blank the picture, and the
    // last good one is what the operator should keep seeing. It still counts as delivered.
    if (MakeCopy(*frame, drawn_width, drawn_height)) PushFrame(copy_);
  }

  rtc::CritScope cs(&element_lock());
  frame_times_.times[frame_times_.next] = rtc::Time() - start_tick_;
  frame_times_.next = (frame_times_.next + 1) % FrameTimeRing::kSize;
  if (frame_times_.count < FrameTimeRing::kSize) ++frame_times_.count;
}

bool VideoStreamElement::MakeCopy(const cricket::VideoFrame& frame, int width, int height) {
  const int frame_width = static_cast<int>(frame.GetWidth());
  const int frame_height = static_cast<int>(frame.GetHeight());
  if (!frame.GetYPlane() || !frame.GetUPlane() || !frame.GetVPlane() || frame_width <= 0 ||
      frame_height <= 0) {
    return false;
  }
  // The picture is made at the size the stream draws it, straight from the track's planes (the
  // decoder's own image, good only until its next picture): the one pass it takes before it is
  // composed. Without a drawn size, at its own.
  if (width <= 0 || height <= 0) {
    width = frame_width;
    height = frame_height;
  }
  return copy_.ScaleFrom(frame.GetYPlane(), frame.GetYPitch(), frame.GetUPlane(), frame.GetUPitch(),
                         frame.GetVPlane(), frame.GetVPitch(), frame_width, frame_height, width,
                         height) == 0;
}

int VideoStreamElement::FrameRate() const {
  const FrameTimeRing& r = frame_times_;
  if (r.count < 2) return 0;
  const int newest_index = (r.next + FrameTimeRing::kSize - 1) % FrameTimeRing::kSize;
  const int oldest_index = r.count < FrameTimeRing::kSize ? 0 : r.next;
  const uint32_t newest = r.times[newest_index];
  const uint32_t oldest = r.times[oldest_index];
  if (newest <= oldest) return 0;
  // n frames span n - 1 intervals.
  return static_cast<int>((r.count - 1) * 1000.0 / (newest - oldest));
}

void VideoStreamElement::GetStats(int* width, int* height, int* fps) {
  rtc::CritScope cs(&element_lock());
  if (!track_) {
    *width = 0;
    *height = 0;
    *fps = 0;
    return;
  }
  *width = frame_width_;
  *height = frame_height_;
  *fps = FrameRate();
}
