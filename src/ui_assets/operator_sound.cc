/*
 * Forwards the speaker volume and sound playback to SoundControl's queue, giving each sound the
 * stored window.
 */
#include "src/ui_assets/operator_sound.h"

#include "src/ui_assets/sound_control.h"

void PcOperatorSound::SetSpeakerVolume(int percent) {
  control_->SetVolume(SoundControl::kSpeaker, percent);
}

void PcOperatorSound::Play(const char* name) { control_->Play(name, window_); }

void PcOperatorSound::Stop() { control_->Stop(); }
