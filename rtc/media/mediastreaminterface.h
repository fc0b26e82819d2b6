// Media streams, tracks and sources as the program sees them through the real-time library.
#pragma once

#include <string>
#include <vector>

#include "rtc/base/refcount.h"
#include "rtc/media/videoframe.h"

namespace cricket {
inline namespace lite {
class VideoCapturer;
}
}  // namespace cricket

namespace webrtc {
inline namespace lite {

// Something a track or source tells when its state changes.
class ObserverInterface {
 public:
  virtual void OnChanged() = 0;

 protected:
  virtual ~ObserverInterface() = default;
};

class MediaSourceInterface : public rtc::RefCountInterface {
 public:
  enum SourceState { kInitializing, kLive, kEnded, kMuted };
  virtual SourceState state() const = 0;
};

class AudioSourceInterface : public MediaSourceInterface {};

class VideoSourceInterface : public MediaSourceInterface {
 public:
  virtual cricket::VideoCapturer* GetVideoCapturer() = 0;
};

// Receives the frames of a video track, on the track's video thread.
class VideoRendererInterface {
 public:
  // Called before the first frame and whenever the size changes.
  virtual void SetSize(int width, int height) = 0;
  virtual void RenderFrame(const cricket::VideoFrame* frame) = 0;

 protected:
  virtual ~VideoRendererInterface() = default;
};

class MediaStreamTrackInterface : public rtc::RefCountInterface {
 public:
  enum TrackState { kInitializing, kLive, kEnded, kFailed };
  static constexpr const char kAudioKind[] = "audio";
  static constexpr const char kVideoKind[] = "video";

  virtual std::string kind() const = 0;
  virtual std::string id() const = 0;
  virtual bool enabled() const = 0;
  virtual TrackState state() const = 0;
  virtual bool set_enabled(bool enable) = 0;
  virtual bool set_state(TrackState new_state) = 0;
};

class AudioTrackInterface : public MediaStreamTrackInterface {
 public:
  virtual AudioSourceInterface* GetSource() const = 0;
};

class VideoTrackInterface : public MediaStreamTrackInterface {
 public:
  // After AddRenderer the track calls SetSize before the first frame and RenderFrame for every
  // frame, on its video thread. RemoveRenderer returns only when no call into the renderer runs,
  // and none follows.
  virtual void AddRenderer(VideoRendererInterface* renderer) = 0;
  virtual void RemoveRenderer(VideoRendererInterface* renderer) = 0;
  virtual VideoSourceInterface* GetSource() const = 0;
};

using AudioTrackVector = std::vector<rtc::scoped_refptr<AudioTrackInterface>>;
using VideoTrackVector = std::vector<rtc::scoped_refptr<VideoTrackInterface>>;

class MediaStreamInterface : public rtc::RefCountInterface {
 public:
  virtual std::string label() const = 0;
  virtual AudioTrackVector GetAudioTracks() = 0;
  virtual VideoTrackVector GetVideoTracks() = 0;
  virtual rtc::scoped_refptr<AudioTrackInterface> FindAudioTrack(const std::string& id) = 0;
  virtual rtc::scoped_refptr<VideoTrackInterface> FindVideoTrack(const std::string& id) = 0;
  virtual bool AddTrack(AudioTrackInterface* track) = 0;
  virtual bool AddTrack(VideoTrackInterface* track) = 0;
  virtual bool RemoveTrack(AudioTrackInterface* track) = 0;
  virtual bool RemoveTrack(VideoTrackInterface* track) = 0;
};

}  // namespace lite
}  // namespace webrtc
