// The library's own streams, tracks and sources.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/media/mediastreaminterface.h"
#include "rtc/media/videocapturer.h"

namespace webrtc {
inline namespace lite {

class MediaConstraintsInterface;

class MediaStream : public MediaStreamInterface {
 public:
  static rtc::scoped_refptr<MediaStream> Create(const std::string& label);

  std::string label() const override { return label_; }
  AudioTrackVector GetAudioTracks() override;
  VideoTrackVector GetVideoTracks() override;
  rtc::scoped_refptr<AudioTrackInterface> FindAudioTrack(const std::string& id) override;
  rtc::scoped_refptr<VideoTrackInterface> FindVideoTrack(const std::string& id) override;
  bool AddTrack(AudioTrackInterface* track) override;
  bool AddTrack(VideoTrackInterface* track) override;
  bool RemoveTrack(AudioTrackInterface* track) override;
  bool RemoveTrack(VideoTrackInterface* track) override;

 protected:
  explicit MediaStream(const std::string& label) : label_(label) {}

 private:
  const std::string label_;
  mutable std::mutex mutex_;
  AudioTrackVector audio_;
  VideoTrackVector video_;
};

class LocalAudioSource : public AudioSourceInterface {
 public:
  static rtc::scoped_refptr<LocalAudioSource> Create();
  SourceState state() const override { return kLive; }
};

// A video source fed by a capturer (local camera) or by the receiving side (remote track).
// It hands every frame to the tracks that use it.
class VideoSource : public VideoSourceInterface {
 public:
  // Takes ownership of the capturer (null for a remote source) and starts it in the format its
  // constraints choose (ChooseCaptureFormat) among those the camera offers. When none meets them,
  // or the camera refuses the one chosen, the source ends at once and captures nothing.
  static rtc::scoped_refptr<VideoSource> Create(cricket::VideoCapturer* capturer,
                                                const MediaConstraintsInterface* constraints = nullptr);

  SourceState state() const override;
  cricket::VideoCapturer* GetVideoCapturer() override { return capturer_.get(); }

  // A frame from the capturer or the decoder, on their thread.
  void DeliverFrame(const cricket::VideoFrame& frame);
  // The capturer's device went away: the source and its tracks end.
  void End();

  class FrameObserver {
   public:
    virtual ~FrameObserver() = default;
    virtual void OnSourceFrame(const cricket::VideoFrame& frame) = 0;
    // The capturer's device went away; no frame follows.
    virtual void OnSourceEnded() {}
  };
  void AddFrameObserver(FrameObserver* observer);
  void RemoveFrameObserver(FrameObserver* observer);

 protected:
  explicit VideoSource(cricket::VideoCapturer* capturer);
  ~VideoSource() override;
  void Start(const MediaConstraintsInterface* constraints);
  // The camera set to the format the constraints choose; false when it cannot be.
  bool ChooseFormat(const MediaConstraintsInterface* constraints);

 private:
  // The capturer calls this member, not the source: its type does not change while the source is
  // being destroyed, and the source stops the capturer (joining its thread) first.
  class Sink final : public cricket::VideoCapturer::FrameSink {
   public:
    explicit Sink(VideoSource* source) : source_(source) {}
    void OnFrame(const cricket::VideoFrame& frame) override { source_->DeliverFrame(frame); }
    void OnCaptureEnded() override { source_->End(); }

   private:
    VideoSource* source_;
  };

  Sink sink_{this};
  std::unique_ptr<cricket::VideoCapturer> capturer_;
  SourceState state_ = kInitializing;
  mutable std::mutex mutex_;  // held while frames are handed on, so removal waits for delivery
  std::vector<FrameObserver*> observers_;
};

class AudioTrack : public AudioTrackInterface {
 public:
  static rtc::scoped_refptr<AudioTrack> Create(const std::string& id, AudioSourceInterface* source);
  std::string kind() const override { return kAudioKind; }
  std::string id() const override { return id_; }
  bool enabled() const override { return enabled_; }
  TrackState state() const override { return state_; }
  bool set_enabled(bool enable) override;
  bool set_state(TrackState new_state) override;
  AudioSourceInterface* GetSource() const override { return source_.get(); }

 protected:
  AudioTrack(const std::string& id, AudioSourceInterface* source) : id_(id), source_(source) {}

 private:
  const std::string id_;
  rtc::scoped_refptr<AudioSourceInterface> source_;
  std::atomic<bool> enabled_{true};
  std::atomic<TrackState> state_{kLive};
};

class VideoTrack : public VideoTrackInterface {
 public:
  static rtc::scoped_refptr<VideoTrack> Create(const std::string& id, VideoSource* source);

  std::string kind() const override { return kVideoKind; }
  std::string id() const override { return id_; }
  bool enabled() const override { return enabled_; }
  TrackState state() const override { return state_; }
  bool set_enabled(bool enable) override;
  bool set_state(TrackState new_state) override;
  void AddRenderer(VideoRendererInterface* renderer) override;
  void RemoveRenderer(VideoRendererInterface* renderer) override;
  VideoSourceInterface* GetSource() const override { return source_.get(); }

  // A frame from the source, on the capturer's or decoder's thread.
  void DeliverFrame(const cricket::VideoFrame& frame);

 protected:
  VideoTrack(const std::string& id, VideoSource* source);
  ~VideoTrack() override;

 private:
  struct RendererEntry {
    VideoRendererInterface* renderer;
    int width = 0, height = 0;  // the size last told to this renderer
  };
  // The source calls this member, not the track: its type does not change while the track is
  // being destroyed, and the track unregisters it (waiting for a running delivery) first.
  class Relay final : public VideoSource::FrameObserver {
   public:
    explicit Relay(VideoTrack* track) : track_(track) {}
    void OnSourceFrame(const cricket::VideoFrame& frame) override { track_->DeliverFrame(frame); }
    void OnSourceEnded() override { track_->set_state(kEnded); }

   private:
    VideoTrack* track_;
  };
  friend class Relay;

  const std::string id_;
  rtc::scoped_refptr<VideoSource> source_;
  Relay relay_{this};
  std::atomic<bool> enabled_{true};
  std::atomic<TrackState> state_{kLive};
  std::mutex mutex_;  // held during delivery: RemoveRenderer waits for a running call
  std::vector<RendererEntry> renderers_;
};

}  // namespace lite
}  // namespace webrtc
