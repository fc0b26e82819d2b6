/*
 * Implements the stream, track and source objects. MediaStream keeps its audio and video track
 * lists under one mutex and hands out copies. VideoSource owns a capturer, picks its format when
 * started, and passes each frame to its observers while holding its mutex. Each VideoTrack
 * registers a Relay with its source at construction and forwards frames to its renderers, telling
 * a renderer the frame size whenever it changes. Removing an observer or renderer takes the lock
 * that delivery holds, so removal returns only after any running delivery has finished.
 */
#include "rtc/media/mediastream.h"

#include <algorithm>

#include "rtc/base/logging.h"
#include "rtc/media/videoformatchoice.h"

namespace webrtc {
inline namespace lite {
namespace {

// Linear scan returning the first track whose id matches, or null when none does.
template <class V, class T>
rtc::scoped_refptr<T> FindById(const V& tracks, const std::string& id) {
  for (const auto& t : tracks) {
    if (t->id() == id) return t;
  }
  return nullptr;
}

// Refuses null, the same object twice, and a different object with an id already present. For
// example, a second track with id "a" is rejected even though it is a distinct object.
template <class V, class T>
bool AddUnique(V* tracks, T* track) {
  if (!track) return false;
  for (const auto& t : *tracks) {
    if (t.get() == track || t->id() == track->id()) return false;
  }
  tracks->emplace_back(track);
  return true;
}

// Matches by pointer only, not by id, and removes at most one entry. False when the track is not
// in the list.
template <class V, class T>
bool RemoveOne(V* tracks, T* track) {
  auto it = std::find_if(tracks->begin(), tracks->end(),
                         [track](const auto& t) { return t.get() == track; });
  if (it == tracks->end()) return false;
  tracks->erase(it);
  return true;
}

}  // namespace

rtc::scoped_refptr<MediaStream> MediaStream::Create(const std::string& label) {
  return new rtc::RefCountedObject<MediaStream>(label);
}

// Returns a copy, so the caller can iterate it without holding the stream's lock.
AudioTrackVector MediaStream::GetAudioTracks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return audio_;
}
VideoTrackVector MediaStream::GetVideoTracks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return video_;
}
rtc::scoped_refptr<AudioTrackInterface> MediaStream::FindAudioTrack(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindById<AudioTrackVector, AudioTrackInterface>(audio_, id);
}
rtc::scoped_refptr<VideoTrackInterface> MediaStream::FindVideoTrack(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindById<VideoTrackVector, VideoTrackInterface>(video_, id);
}
bool MediaStream::AddTrack(AudioTrackInterface* track) {
  std::lock_guard<std::mutex> lock(mutex_);
  return AddUnique(&audio_, track);
}
bool MediaStream::AddTrack(VideoTrackInterface* track) {
  std::lock_guard<std::mutex> lock(mutex_);
  return AddUnique(&video_, track);
}
bool MediaStream::RemoveTrack(AudioTrackInterface* track) {
  std::lock_guard<std::mutex> lock(mutex_);
  return RemoveOne(&audio_, track);
}
bool MediaStream::RemoveTrack(VideoTrackInterface* track) {
  std::lock_guard<std::mutex> lock(mutex_);
  return RemoveOne(&video_, track);
}

rtc::scoped_refptr<LocalAudioSource> LocalAudioSource::Create() {
  return new rtc::RefCountedObject<LocalAudioSource>();
}

rtc::scoped_refptr<VideoSource> VideoSource::Create(cricket::VideoCapturer* capturer,
                                                    const MediaConstraintsInterface* constraints) {
  rtc::scoped_refptr<VideoSource> source = new rtc::RefCountedObject<VideoSource>(capturer);
  // The capturer's thread calls back into the source: start it only once the object is whole.
  source->Start(constraints);
  return source;
}

VideoSource::VideoSource(cricket::VideoCapturer* capturer) : capturer_(capturer) {}

// With no offered formats the capturer runs as it is already set up, and this counts as success.
// Null constraints are treated as empty mandatory and optional sets. `why` receives
// ChooseCaptureFormat's reason for a failure.
bool VideoSource::ChooseFormat(const MediaConstraintsInterface* constraints) {
  const std::vector<cricket::VideoFormat> offered = capturer_->GetSupportedFormats();
  if (offered.empty()) {
    LOG(LS_INFO) << "VideoSource: capturer " << capturer_->GetId() << " lists no formats; it captures as set up";
    return true;
  }
  const MediaConstraintsInterface::Constraints none;
  std::string why;
  const auto chosen = ChooseCaptureFormat(offered, constraints ? constraints->GetMandatory() : none,
                                          constraints ? constraints->GetOptional() : none, &why);
  if (!chosen) {
    LOG(LS_WARNING) << "VideoSource: capturer " << capturer_->GetId() << ": " << why;
    return false;
  }
  if (!capturer_->SetCaptureFormat(*chosen)) {
    LOG(LS_WARNING) << "VideoSource: capturer " << capturer_->GetId() << " refused " << chosen->width << "x"
                    << chosen->height << " at " << chosen->fps << " fps";
    return false;
  }
  LOG(LS_INFO) << "VideoSource: capturer " << capturer_->GetId() << " captures " << chosen->width << "x"
               << chosen->height << " at " << chosen->fps << " fps";
  return true;
}

// A source without a capturer is live at once. A failed format choice or a refused start ends the
// source. Runs under the mutex, so ChooseFormat does too.
void VideoSource::Start(const MediaConstraintsInterface* constraints) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!capturer_) {
    state_ = kLive;  // a remote source: frames come from the receiving side
  } else if (!ChooseFormat(constraints)) {
    state_ = kEnded;
  } else if (capturer_->Start(&sink_)) {
    state_ = kLive;
  } else {
    LOG(LS_WARNING) << "VideoSource: capturer " << capturer_->GetId() << " did not start";
    state_ = kEnded;
  }
}

VideoSource::~VideoSource() {
  // The capturer's thread must be gone before the observers' list is.
  if (capturer_) capturer_->Stop();
}

MediaSourceInterface::SourceState VideoSource::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

// Observers are called with the mutex held. An observer that calls End, AddFrameObserver or
// RemoveFrameObserver on this source from inside OnSourceFrame would lock a std::mutex the thread
// already holds.
void VideoSource::DeliverFrame(const cricket::VideoFrame& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (FrameObserver* o : observers_) o->OnSourceFrame(frame);
}

// Ends the source only once: a repeat call returns early, so observers hear OnSourceEnded at most
// one time. A remote source logs an empty id.
void VideoSource::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == kEnded) return;
  LOG(LS_WARNING) << "VideoSource: capturer " << (capturer_ ? capturer_->GetId() : "") << " ended";
  state_ = kEnded;
  for (FrameObserver* o : observers_) o->OnSourceEnded();
}

// Adding an observer that is already registered does nothing.
void VideoSource::AddFrameObserver(FrameObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void VideoSource::RemoveFrameObserver(FrameObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

rtc::scoped_refptr<AudioTrack> AudioTrack::Create(const std::string& id,
                                                  AudioSourceInterface* source) {
  return new rtc::RefCountedObject<AudioTrack>(id, source);
}

bool AudioTrack::set_enabled(bool enable) {
  enabled_ = enable;
  return true;
}
bool AudioTrack::set_state(TrackState new_state) {
  state_ = new_state;
  return true;
}

rtc::scoped_refptr<VideoTrack> VideoTrack::Create(const std::string& id, VideoSource* source) {
  return new rtc::RefCountedObject<VideoTrack>(id, source);
}

// The track keeps its source alive through the scoped_refptr and registers its relay here. The
// destructor unregisters it, waiting for any frame in flight.
VideoTrack::VideoTrack(const std::string& id, VideoSource* source) : id_(id), source_(source) {
  if (source_) source_->AddFrameObserver(&relay_);
}

VideoTrack::~VideoTrack() {
  if (source_) source_->RemoveFrameObserver(&relay_);
}

bool VideoTrack::set_enabled(bool enable) {
  enabled_ = enable;
  return true;
}
bool VideoTrack::set_state(TrackState new_state) {
  state_ = new_state;
  return true;
}

void VideoTrack::AddRenderer(VideoRendererInterface* renderer) {
  // Null and already-registered renderers are ignored. A new entry starts at 0x0, so its first
  // frame always triggers SetSize.
  if (!renderer) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& e : renderers_) {
    if (e.renderer == renderer) return;
  }
  renderers_.push_back(RendererEntry{renderer});
}

void VideoTrack::RemoveRenderer(VideoRendererInterface* renderer) {
  // Taking the lock waits for a frame being delivered; after this no call reaches the renderer.
  std::lock_guard<std::mutex> lock(mutex_);
  renderers_.erase(std::remove_if(renderers_.begin(), renderers_.end(),
                                  [renderer](const RendererEntry& e) { return e.renderer == renderer; }),
                   renderers_.end());
}

// A disabled track drops frames before taking the lock. SetSize is called per renderer whenever
// the frame size differs from what it was last told: a 640x480 frame then a 1280x720 one calls
// SetSize twice, and further 1280x720 frames do not.
void VideoTrack::DeliverFrame(const cricket::VideoFrame& frame) {
  if (!enabled_) return;
  const int w = static_cast<int>(frame.GetWidth()), h = static_cast<int>(frame.GetHeight());
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& e : renderers_) {
    if (e.width != w || e.height != h) {
      e.width = w;
      e.height = h;
      e.renderer->SetSize(w, h);
    }
    e.renderer->RenderFrame(&frame);
  }
}

}  // namespace lite
}  // namespace webrtc
