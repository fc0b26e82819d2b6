#include "src/ui_assets/operator_sound.h"

#include "src/ui_assets/audioctrl.h"
#include "src/ui_assets/soundplayer.h"

namespace {
constexpr int kSpeaker = 0;
}  // namespace

void PcOperatorSound::SetSpeakerVolume(int percent) {
  audio_->SetVolume(kSpeaker, percent);
}

void PcOperatorSound::Play(const char* name) {
  player_->Play(name, window_);
}

void PcOperatorSound::Stop() {
  player_->Stop();
}
