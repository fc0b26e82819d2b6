/*
 * Wraps a platform sound system, PulseAudio by default, around the default output and input
 * devices. The constructor records whether a system exists and, if one does, runs Init. Init finds
 * both devices, their volume controls and the microphone's path controls, then applies the
 * starting state. Get and Set calls go through only while Usable holds, and the selector picks the
 * speaker or microphone volume control. Reconnect replaces the devices and volume controls after
 * the server is lost, and keeps the path controls found at Init.
 */
#include "src/ui_assets/audioctrl.h"

#include <algorithm>

#include "platform/media/pulse_audio_system.h"
#include "rtc/base/logging.h"

namespace {

constexpr int kSpeaker = 0;
constexpr int kMicrophone = 1;
constexpr int kBoth = 2;
// A scalar on the 0.0 to 1.0 scale that ReadVolume multiplies by 100, so this is 75 %.
constexpr float kStartVolume = 0.75f;

void LogFound(bool found, const char* what) {
  if (found) {
    LOG(LS_INFO) << "____________get " << what << " successful____________";
  } else {
    LOG(LS_WARNING) << "____________get " << what << " failed____________";
  }
}

}  // namespace

AudioCtrl::AudioCtrl() : AudioCtrl(std::make_unique<platform::PulseAudioSystem>()) {}

AudioCtrl::AudioCtrl(std::unique_ptr<platform::AudioSystem> system) : system_(std::move(system)) {
  available_ = system_ && system_->IsAvailable();
  if (available_) Init();
}

AudioCtrl::~AudioCtrl() = default;

int AudioCtrl::Init() {
  // Cleared first, so a failed repeat of Init leaves Usable false instead of keeping controls from
  // an earlier run.
  speaker_volume_.reset();
  mic_volume_.reset();
  ready_ = false;
  if (!system_ || !system_->IsAvailable()) return 0;

  render_device_ = system_->GetDefaultDevice(platform::AudioFlow::kRender);
  capture_device_ = system_->GetDefaultDevice(platform::AudioFlow::kCapture);
  // Set before the null checks, so ready_ is true even when a default device is missing.
  ready_ = true;
  if (!render_device_ || !capture_device_) return 0;

  speaker_volume_ = render_device_->ActivateEndpointVolume();
  if (!speaker_volume_) return 0;
  mic_volume_ = capture_device_->ActivateEndpointVolume();
  if (!mic_volume_) return 0;
  // A failure here still leaves both volume controls in place, so Get and Set work even though no
  // path controls or starting state were applied.
  if (!capture_device_->ActivateTopology()) return 0;

  FindTopologyControls(1, capture_device_.get());
  FindTopologyControls(0, render_device_.get());

  LogFound(mic_controls_.auto_gain != nullptr, "MicAGC ctrl");
  LogFound(mic_controls_.loudness != nullptr, "Loudness ctrl");
  LogFound(mic_controls_.level != nullptr, "mic boost");

  ApplyDefaults();
  return 1;
}

int AudioCtrl::ApplyDefaults() {
  // Each path control is changed only when it was found, and the volumes and mutes only while
  // Usable holds. Their results are ignored, hence the constant 1.
  if (mic_controls_.loudness) mic_controls_.loudness->SetEnabled(true);
  if (Usable()) {
    mic_volume_->SetMasterVolumeLevelScalar(kStartVolume);
    speaker_volume_->SetMasterVolumeLevelScalar(kStartVolume);
    mic_volume_->SetMute(false);
    speaker_volume_->SetMute(false);
  }
  if (mic_controls_.auto_gain) mic_controls_.auto_gain->SetEnabled(true);
  if (speaker_auto_gain_) speaker_auto_gain_->SetEnabled(false);
  return 1;
}

bool AudioCtrl::FindTopologyControls(int kind, platform::AudioDevice* device) {
  if (!device) return false;
  if (kind == 1) return device->FindPathControls(&mic_controls_);
  // A scratch set seeded with the current speaker gain control. After the walk only its auto_gain
  // is moved back into speaker_auto_gain_, and the other controls it holds are dropped.
  platform::AudioPathControls found;
  found.auto_gain = std::move(speaker_auto_gain_);
  bool walked = device->FindPathControls(&found);
  speaker_auto_gain_ = std::move(found.auto_gain);
  return walked;
}

platform::AudioServerState AudioCtrl::ServerState() {
  // With no system the state reads as answering, which SoundControl::Failed treats as a refusal
  // that is not retried.
  return system_ ? system_->LastState() : platform::AudioServerState::kAnswering;
}

void AudioCtrl::SetConnectionLost(std::function<void()> lost) {
  if (system_) system_->SetConnectionLost(std::move(lost));
}

bool AudioCtrl::Reconnect() {
  // Without a system at construction this never reconnects. All four objects are gathered in
  // locals first, so any failure leaves the previous devices and controls untouched.
  if (!available_ || !system_->Reconnect()) return false;
  auto render = system_->GetDefaultDevice(platform::AudioFlow::kRender);
  auto capture = system_->GetDefaultDevice(platform::AudioFlow::kCapture);
  if (!render || !capture) return false;
  auto speaker = render->ActivateEndpointVolume();
  auto mic = capture->ActivateEndpointVolume();
  if (!speaker || !mic) return false;
  render_device_ = std::move(render);
  capture_device_ = std::move(capture);
  speaker_volume_ = std::move(speaker);
  mic_volume_ = std::move(mic);
  return true;
}

bool AudioCtrl::Usable() const { return available_ && speaker_volume_ && mic_volume_; }

int AudioCtrl::GetMute(int selector) {
  bool muted = false;
  // && binds tighter than ?:, so a failed read answers 0, the same as unmuted.
  return ReadMute(selector, &muted) && muted ? 1 : 0;
}

int AudioCtrl::GetVolume(int selector) {
  int percent = 0;
  return ReadVolume(selector, &percent) ? percent : 0;
}

bool AudioCtrl::ReadMute(int selector, bool* muted) {
  if (!Usable() || (selector != kSpeaker && selector != kMicrophone)) return false;
  auto* volume = selector == kSpeaker ? speaker_volume_.get() : mic_volume_.get();
  return volume->GetMute(muted);
}

bool AudioCtrl::ReadVolume(int selector, int* percent) {
  if (!Usable() || (selector != kSpeaker && selector != kMicrophone)) return false;
  auto* volume = selector == kSpeaker ? speaker_volume_.get() : mic_volume_.get();
  float level = 0.0f;
  if (!volume->GetMasterVolumeLevelScalar(&level)) return false;
  const float scaled = level * 100.0f;
  *percent = static_cast<int>(static_cast<double>(scaled) + 0.5);
  return true;
}

int AudioCtrl::SetMute(int selector, int mute) {
  if (!Usable() || selector < kSpeaker || selector > kBoth) return 0;
  const bool on = mute != 0;
  bool ok = true;
  // The call comes before "&& ok", so for selector 2 the speaker is still set after the microphone
  // fails; any failure makes the answer 0.
  if (selector == kMicrophone || selector == kBoth) ok = mic_volume_->SetMute(on) && ok;
  if (selector == kSpeaker || selector == kBoth) ok = speaker_volume_->SetMute(on) && ok;
  return ok ? 1 : 0;
}

int AudioCtrl::SetVolume(int selector, int percent) {
  if (!Usable() || selector < kSpeaker || selector > kBoth) return 0;
  // Clamped before scaling: 150 becomes 100 and a level of 1.0, while 37 becomes 0.37.
  const float level = static_cast<float>(std::clamp(percent, 0, 100)) / 100.0f;
  bool ok = true;
  if (selector == kMicrophone || selector == kBoth) {
    ok = mic_volume_->SetMasterVolumeLevelScalar(level) && ok;
  }
  if (selector == kSpeaker || selector == kBoth) {
    ok = speaker_volume_->SetMasterVolumeLevelScalar(level) && ok;
  }
  return ok ? 1 : 0;
}
