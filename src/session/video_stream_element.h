// The video stream element: the scene element that shows one video track of the library. It is
// the track's renderer, copies each frame into the render engine through its stream layer (made
// at the size the engine draws it, so that no other pass comes before composing), tells
// the main window when the picture's aspect changes, and measures the rate at which the track
// delivers frames for the statistics overlay.
//
// The user-interface thread makes, places, shows, hides and destroys it and calls SetTrack and
// GetStats; the track's video thread calls SetSize and RenderFrame.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "rtc/media/mediastreaminterface.h"
#include "src/render/video_layer_element.h"

class MainFrameLink;

// Arrival times of the last 64 frames, in ms since the element was made.
struct FrameTimeRing {
  static constexpr int kSize = 64;
  std::array<uint32_t, kSize> times{};
  int next = 0;
  // How many entries hold a time (up to kSize).
  int count = 0;
};

class VideoStreamElement : public VideoLayerElement, public webrtc::VideoRendererInterface {
 public:
  VideoStreamElement(uint16_t id, MainFrameLink* owner, webrtc::VideoTrackInterface* track);
  // Leaves the track first, so that no frame arrives while the element goes.
  ~VideoStreamElement() override;

  void Hide() override;
  void Show() override;

  // webrtc::VideoRendererInterface, on the track's video thread.
  void SetSize(int width, int height) override;
  void RenderFrame(const cricket::VideoFrame* frame) override;

  // Switches to another track (or none); the layer and its last picture stay.
  void SetTrack(webrtc::VideoTrackInterface* track);
  // A size that stands in for the frame size until the track reports its own (as SetSize takes
  // it); ignored once the track has, which its first frame can do before the stand-in is set.
  void SetStandInSize(int width, int height);
  // The last size the track reported and the frames per second it delivers; zeros without a track.
  void GetStats(int* width, int* height, int* fps);
  webrtc::VideoTrackInterface* track() const { return track_; }

 private:
  // Frames per second over the frames in the ring; 0 with fewer than two. Under the element lock.
  int FrameRate() const;
  // Fills copy_ with the frame's picture at width x height (its own size when they are 0),
  // scaled or copied; false when the frame cannot be read. Under copy_mutex_.
  bool MakeCopy(const cricket::VideoFrame& frame, int width, int height);

  webrtc::VideoTrackInterface* track_ = nullptr;
  MainFrameLink* owner_;
  int frame_width_ = 0;
  int frame_height_ = 0;
  // The track held now has reported its frame size (under the element lock).
  bool size_from_track_ = false;
  // Takes a frame size, asking for a relayout when the aspect changes.
  void TakeSize(int width, int height, bool from_track);
  FrameTimeRing frame_times_;
  uint32_t start_tick_;
  // The frame each picture is copied or scaled into (video thread); the stream hands back spare
  // buffers in exchange for the copy, so it is reused rather than made anew per picture.
  std::mutex copy_mutex_;
  webrtc::I420VideoFrame copy_;
};
