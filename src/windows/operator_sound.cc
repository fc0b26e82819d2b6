/*
 * Routes the operator's sound requests: speaker volume to audio device 0, and playback and
 * stopping to the player bound to the window.
 */
#include "src/windows/operator_sound.h"

#include "src/windows/audioctrl.h"
#include "src/windows/soundplayer.h"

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
