#include "src/ui_assets/sound_control.h"

#include <pthread.h>

#include <algorithm>

#include "src/ui_assets/audioctrl.h"
#include "src/ui_assets/soundplayer.h"

namespace {

// What the audio control set at its start: both devices at 75 %, unmuted.
constexpr int kStartVolume = 75;

}  // namespace

SoundControl::SoundControl(AudioCtrl* audio, SoundPlayer* player)
    : audio_(audio),
      player_(player),
      controls_(audio && audio->HasVolumeControls()),
      ready_(audio && audio->IsReady()) {
  if (controls_) {
    known_[kSpeakerVolumeField] = kStartVolume;
    known_[kMicVolumeField] = kStartVolume;
  }
  thread_ = std::thread([this] { Run(); });
  // What the devices really hold, for the first read.
  AskRefresh();
}

SoundControl::~SoundControl() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void SoundControl::Post(Kind kind, std::function<void()> run, unsigned fields, int value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    const bool replaced = kind != Kind::kOther && !queue_.empty() && queue_.back().kind == kind;
    if (replaced) {
      queue_.back().run = std::move(run);
    } else {
      queue_.push_back({kind, std::move(run)});
    }
    for (int f = 0; f < kFields; ++f) {
      if (!(fields & Bit(static_cast<Field>(f)))) continue;
      known_[f] = value;
      ++changes_[f];
      // One that took a waiting change's place runs once for both.
      if (!replaced) ++pending_[f];
    }
  }
  wake_.notify_all();
}

void SoundControl::Changed(unsigned fields) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int f = 0; f < kFields; ++f) {
    if (fields & Bit(static_cast<Field>(f))) --pending_[f];
  }
}

void SoundControl::Run() {
  pthread_setname_np(pthread_self(), "sound_control");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    task.run();
    lock.lock();
    running_ = false;
    wake_.notify_all();  // a Flush may wait for this
  }
}

void SoundControl::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return stopping_ || (queue_.empty() && !running_); });
}

void SoundControl::AskRefresh() {
  if (!controls_) return;
  Post(Kind::kRefresh, [this] { Refresh(); });
}

void SoundControl::Refresh() {
  uint64_t before[kFields];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::copy(std::begin(changes_), std::end(changes_), before);
  }
  int read[kFields] = {};
  bool got[kFields] = {};
  got[kSpeakerVolumeField] = audio_->ReadVolume(kSpeaker, &read[kSpeakerVolumeField]);
  got[kMicVolumeField] = audio_->ReadVolume(kMicrophone, &read[kMicVolumeField]);
  bool muted = false;
  got[kSpeakerMuteField] = audio_->ReadMute(kSpeaker, &muted);
  read[kSpeakerMuteField] = muted ? 1 : 0;
  got[kMicMuteField] = audio_->ReadMute(kMicrophone, &muted);
  read[kMicMuteField] = muted ? 1 : 0;
  std::lock_guard<std::mutex> lock(mutex_);
  for (int f = 0; f < kFields; ++f) {
    // A change asked while the server was read, or one still to run, is newer than what it said.
    if (got[f] && pending_[f] == 0 && changes_[f] == before[f]) known_[f] = read[f];
  }
}

int SoundControl::Read(int selector, Field speaker, Field microphone) {
  if (!controls_ || (selector != kSpeaker && selector != kMicrophone)) return 0;
  int known = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    known = known_[selector == kSpeaker ? speaker : microphone];
  }
  AskRefresh();  // for the next read
  return known;
}

int SoundControl::GetVolume(int selector) {
  return Read(selector, kSpeakerVolumeField, kMicVolumeField);
}

int SoundControl::GetMute(int selector) { return Read(selector, kSpeakerMuteField, kMicMuteField); }

void SoundControl::SetVolume(int selector, int percent) {
  if (selector < kSpeaker || selector > kBoth) return;
  const int clamped = std::clamp(percent, 0, 100);
  static constexpr Kind kKinds[] = {Kind::kSpeakerVolume, Kind::kMicVolume, Kind::kBothVolumes};
  static constexpr unsigned kFieldsOf[] = {Bit(kSpeakerVolumeField), Bit(kMicVolumeField),
                                           Bit(kSpeakerVolumeField) | Bit(kMicVolumeField)};
  // Without volume controls the control answers at once and nothing is known to change.
  const unsigned fields = controls_ ? kFieldsOf[selector] : 0;
  Post(
      kKinds[selector],
      [this, selector, clamped, fields] {
        audio_->SetVolume(selector, clamped);
        Changed(fields);
      },
      fields, clamped);
}

void SoundControl::SetMute(int selector, int mute) {
  if (selector < kSpeaker || selector > kBoth) return;
  const int value = mute != 0 ? 1 : 0;
  static constexpr unsigned kFieldsOf[] = {Bit(kSpeakerMuteField), Bit(kMicMuteField),
                                           Bit(kSpeakerMuteField) | Bit(kMicMuteField)};
  const unsigned fields = controls_ ? kFieldsOf[selector] : 0;
  Post(
      Kind::kOther,
      [this, selector, value, fields] {
        audio_->SetMute(selector, value);
        Changed(fields);
      },
      fields, value);
}

void SoundControl::Play(const char* name, ui::WindowHandle window) {
  Post(Kind::kOther, [this, file = std::string(name ? name : ""), window] {
    player_->Play(file.c_str(), window);
  });
  // A call is starting or a sound tells the operator something: the devices are read again for
  // the reads that follow (the session's volume bar), in case the desktop changed them.
  AskRefresh();
}

void SoundControl::Stop() {
  Post(Kind::kOther, [this] { player_->Stop(); });
}
