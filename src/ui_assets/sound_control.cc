#include "src/ui_assets/sound_control.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "rtc/base/logging.h"
#include "src/ui_assets/audioctrl.h"
#include "src/ui_assets/soundplayer.h"

namespace {

// What the audio control set at its start: both devices at 75 %, unmuted.
constexpr int kStartVolume = 75;

int Stepped(int percent, int steps) { return std::clamp((percent / 10 + steps) * 10, 0, 100); }

}  // namespace

bool SoundControl::State::operator!=(const State& o) const {
  return !std::equal(std::begin(value), std::end(value), std::begin(o.value));
}

SoundControl::SoundControl(AudioCtrl* audio, SoundPlayer* player, int retry_ms)
    : audio_(audio),
      player_(player),
      retry_ms_(retry_ms),
      controls_(audio && audio->HasVolumeControls()),
      ready_(audio && audio->IsReady()) {
  if (controls_) {
    server_[kSpeakerVolumeField] = kStartVolume;
    server_[kMicVolumeField] = kStartVolume;
  }
  told_ = ReadableState();
  // Before the thread that may connect again (and so replace what this is given to) starts.
  if (controls_) audio_->SetConnectionLost([this] { OnConnectionLost(); });
  thread_ = std::thread([this] { Run(); });
  // What the devices really hold, for the first reads.
  ReadNow();
}

SoundControl::~SoundControl() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  thread_.join();
  // Waits for a report of a loss under way; the members it touches are still here.
  if (controls_) audio_->SetConnectionLost(nullptr);
}

unsigned SoundControl::VolumeFields(int selector) {
  static constexpr unsigned kOf[] = {Bit(kSpeakerVolumeField), Bit(kMicVolumeField),
                                     Bit(kSpeakerVolumeField) | Bit(kMicVolumeField)};
  return kOf[selector];
}

unsigned SoundControl::MuteFields(int selector) {
  static constexpr unsigned kOf[] = {Bit(kSpeakerMuteField), Bit(kMicMuteField),
                                     Bit(kSpeakerMuteField) | Bit(kMicMuteField)};
  return kOf[selector];
}

int SoundControl::Readable(int field) const {
  // A change that could not reach a server that went away is not what the new one has.
  return pending_[field] > 0 && !gone_ ? wish_[field] : server_[field];
}

SoundControl::State SoundControl::ReadableState() const {
  State state;
  for (int f = 0; f < kFields; ++f) state.value[f] = Readable(f);
  return state;
}

void SoundControl::Post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    bool merged = false;
    if (!queue_.empty()) {
      Task& back = queue_.back();
      if (back.op == task.op && back.selector == task.selector) {
        if (task.op == Op::kSetVolume) {
          back.value = task.value;
          merged = true;
        } else if (task.op == Op::kStepVolume) {
          back.value += task.value;
          merged = true;
        }
      }
    }
    for (int f = 0; f < kFields; ++f) {
      if (!(task.fields & Bit(static_cast<Field>(f)))) continue;
      wish_[f] = task.op == Op::kStepVolume ? Stepped(Readable(f), task.value) : task.value;
      // One merged into a waiting change runs once for both.
      if (!merged) ++pending_[f];
    }
    // The window shows what it asked; where that is not what the reads give (the server is gone)
    // it is told so.
    for (int f = 0; f < kFields; ++f) {
      if (task.fields & Bit(static_cast<Field>(f))) told_.value[f] = wish_[f];
    }
    if (!merged) queue_.push_back(std::move(task));
  }
  wake_.notify_all();
}

void SoundControl::Run() {
  pthread_setname_np(pthread_self(), "sound_control");
  const auto retry = std::chrono::milliseconds(retry_ms_);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || gone_ || !queue_.empty(); });
    if (stopping_) return;
    if (gone_) {
      lock.unlock();
      Notify(false);  // the changes that could not reach it are no longer read
      const bool back = Reconnect();
      if (back) Notify(false);
      lock.lock();
      if (!back) wake_.wait_for(lock, retry, [this] { return stopping_; });
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    const Outcome outcome = Execute(task);
    lock.lock();
    bool settled = outcome == Outcome::kDone;
    if (!settled) {
      // In its turn again, unless a newer volume for the same device waits right behind it.
      Task* next = queue_.empty() ? nullptr : &queue_.front();
      if (next && next->op == task.op && next->selector == task.selector &&
          (task.op == Op::kSetVolume || task.op == Op::kStepVolume)) {
        if (task.op == Op::kStepVolume) next->value += task.value;
        settled = true;
      }
    }
    if (settled) {
      for (int f = 0; f < kFields; ++f) {
        if (task.fields & Bit(static_cast<Field>(f))) --pending_[f];
      }
    }
    const bool read = task.op == Op::kRead && outcome == Outcome::kDone;
    if (read) reads_done_ = task.read;
    if (!settled) queue_.push_front(std::move(task));
    lock.unlock();
    Notify(read);
    lock.lock();
    // Under way until the observer was told: a Flush waits for that too.
    running_ = false;
    wake_.notify_all();
    // A server that did not answer is given a moment before the change is tried again.
    if (outcome == Outcome::kRetry && !gone_) {
      wake_.wait_for(lock, retry, [this] { return stopping_ || gone_; });
    }
  }
}

SoundControl::Outcome SoundControl::Failed() {
  switch (audio_->ServerState()) {
    case platform::AudioServerState::kAnswering:
      return Outcome::kDone;  // refused: trying again would not change that
    case platform::AudioServerState::kSilent:
      return Outcome::kRetry;
    case platform::AudioServerState::kGone:
      OnConnectionLost();
      return Outcome::kRetry;
  }
  return Outcome::kDone;
}

SoundControl::Outcome SoundControl::Execute(Task& task) {
  const bool audio_op = task.op != Op::kPlay && task.op != Op::kStop;
  if (audio_op && !controls_) {
    // Without volume controls the control answers at once and nothing is known to change.
    if (task.op == Op::kSetVolume) audio_->SetVolume(task.selector, task.value);
    if (task.op == Op::kSetMute) audio_->SetMute(task.selector, task.value);
    return Outcome::kDone;
  }
  auto learn = [this, &task](int value) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int f = 0; f < kFields; ++f) {
      if (task.fields & Bit(static_cast<Field>(f))) server_[f] = value;
    }
  };
  switch (task.op) {
    case Op::kSetVolume:
      if (!audio_->SetVolume(task.selector, task.value)) return Failed();
      learn(task.value);
      return Outcome::kDone;
    case Op::kStepVolume: {
      int percent = 0;
      if (!audio_->ReadVolume(task.selector, &percent)) return Failed();
      const int target = Stepped(percent, task.value);
      if (!audio_->SetVolume(task.selector, target)) return Failed();
      learn(target);
      return Outcome::kDone;
    }
    case Op::kSetMute:
      if (!audio_->SetMute(task.selector, task.value)) return Failed();
      learn(task.value);
      return Outcome::kDone;
    case Op::kPlay:
      player_->Play(task.file.c_str(), task.window);
      return Outcome::kDone;
    case Op::kStop:
      player_->Stop();
      return Outcome::kDone;
    case Op::kRead: {
      int read[kFields] = {};
      int got = 0;  // the fields read, in order: one the server did not give ends the read
      bool muted = false;
      if (audio_->ReadVolume(kSpeaker, &read[kSpeakerVolumeField])) ++got;
      if (got == 1 && audio_->ReadVolume(kMicrophone, &read[kMicVolumeField])) ++got;
      if (got == 2 && audio_->ReadMute(kSpeaker, &muted)) {
        read[kSpeakerMuteField] = muted ? 1 : 0;
        ++got;
      }
      if (got == 3 && audio_->ReadMute(kMicrophone, &muted)) {
        read[kMicMuteField] = muted ? 1 : 0;
        ++got;
      }
      if (got < kFields) Failed();  // learns of a server that went away; nothing to try again
      std::lock_guard<std::mutex> lock(mutex_);
      std::copy(read, read + got, server_);
      return Outcome::kDone;
    }
  }
  return Outcome::kDone;
}

bool SoundControl::Reconnect() {
  if (!audio_->Reconnect()) return false;
  State last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::copy(std::begin(server_), std::end(server_), last.value);
  }
  // The new server starts from its own defaults: it is given what the program last knew, before
  // the changes that wait their turn.
  const int* v = last.value;
  if (!audio_->SetVolume(kSpeaker, v[kSpeakerVolumeField]) ||
      !audio_->SetVolume(kMicrophone, v[kMicVolumeField]) ||
      !audio_->SetMute(kSpeaker, v[kSpeakerMuteField]) ||
      !audio_->SetMute(kMicrophone, v[kMicMuteField])) {
    return false;
  }
  RTC_LOG(LS_INFO) << "The sound server is back: the speaker at " << v[kSpeakerVolumeField]
                   << " %" << (v[kSpeakerMuteField] ? " muted" : "") << ", the microphone "
                   << (v[kMicMuteField] ? "muted" : "on") << ", as before it went away";
  std::lock_guard<std::mutex> lock(mutex_);
  gone_ = false;
  return true;
}

void SoundControl::OnConnectionLost() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_) return;
    gone_ = true;
  }
  RTC_LOG(LS_WARNING) << "The sound server went away: the PC's volume and mutes wait for it to "
                         "come back";
  wake_.notify_all();
}

void SoundControl::Notify(bool force) {
  uint64_t read = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const State now = ReadableState();
    if (!force && !(now != told_)) return;
    told_ = now;
    read = reads_done_;
  }
  std::lock_guard<std::mutex> lock(observer_mutex_);
  if (observer_) observer_(read);
}

void SoundControl::SetObserver(std::function<void(uint64_t read)> changed) {
  std::lock_guard<std::mutex> lock(observer_mutex_);
  observer_ = std::move(changed);
}

void SoundControl::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return stopping_ || (queue_.empty() && !running_); });
}

uint64_t SoundControl::ReadNow() {
  Task task(Op::kRead);
  uint64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    number = task.read = ++reads_asked_;
  }
  Post(std::move(task));
  return number;
}

int SoundControl::GetVolume(int selector) {
  if (!controls_ || (selector != kSpeaker && selector != kMicrophone)) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return Readable(selector == kSpeaker ? kSpeakerVolumeField : kMicVolumeField);
}

int SoundControl::GetMute(int selector) {
  if (!controls_ || (selector != kSpeaker && selector != kMicrophone)) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return Readable(selector == kSpeaker ? kSpeakerMuteField : kMicMuteField);
}

void SoundControl::SetVolume(int selector, int percent) {
  if (selector < kSpeaker || selector > kBoth) return;
  Task task(Op::kSetVolume, selector, std::clamp(percent, 0, 100));
  task.fields = controls_ ? VolumeFields(selector) : 0;
  Post(std::move(task));
}

void SoundControl::StepVolume(int selector, int steps) {
  if (selector != kSpeaker && selector != kMicrophone) return;
  Task task(Op::kStepVolume, selector, steps);
  task.fields = controls_ ? VolumeFields(selector) : 0;
  Post(std::move(task));
}

void SoundControl::SetMute(int selector, int mute) {
  if (selector < kSpeaker || selector > kBoth) return;
  Task task(Op::kSetMute, selector, mute != 0 ? 1 : 0);
  task.fields = controls_ ? MuteFields(selector) : 0;
  Post(std::move(task));
}

void SoundControl::Play(const char* name, ui::WindowHandle window) {
  Task task(Op::kPlay);
  task.file = name ? name : "";
  task.window = window;
  Post(std::move(task));
}

void SoundControl::Stop() { Post(Task(Op::kStop)); }
