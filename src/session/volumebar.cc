/*
 * Keeps a local copy of the PC's speaker level in tenths and the speaker and microphone on-states,
 * and drives the side bar's buttons from that copy. ReadPc fills the copy from PcAudio; LoadFromPc
 * and TakePc then redraw the images, and TakePc also enables or disables the step buttons. Clicks
 * reach the toggles and steps through OnElementClick, and each changes the device first, then the
 * copy, then the images. Each use stamps last_use_ms_ under a mutex, and OnTimer compares that
 * stamp with kCloseAfterMs to close the bar.
 */
#include "src/session/volumebar.h"

#include <string>

#include "rtc/base/timeutils.h"


VolumeBar::VolumeBar(DriveScene* scene, PcAudio* audio) : scene_(scene), audio_(audio) {}

void VolumeBar::LoadFromPc() {
  ReadPc();
  UpdateMicImages();
  UpdateSpeakerImages();
}

void VolumeBar::ReadPc() {
  // Percent truncates to tenths: 75 % gives level 7, and 9 % gives level 0.
  level_ = audio_->GetVolume(PcAudio::kSpeaker) / 10;
  speaker_on_ = !audio_->GetMute(PcAudio::kSpeaker);
  mic_on_ = !audio_->GetMute(PcAudio::kMicrophone);
  // Marks the copy as loaded, so ToggleBar does not load it again.
  ready_ = true;
}

void VolumeBar::StartSession() {
  shown_ = false;
  TakePc();
}

void VolumeBar::TakePc() {
  ReadPc();
  // Silent: the speaker shows as off whatever the device's own mute says.
  if (level_ == 0) speaker_on_ = false;
  scene_->SetElementEnabled(ELEM_VOLUME_DOWN, level_ > 0);
  scene_->SetElementEnabled(ELEM_VOLUME_UP, level_ < 10);
  UpdateMicImages();
  UpdateSpeakerImages();
}

bool VolumeBar::OnElementClick(int id) {
  // Every handled id answers true even when its element is absent or the step is at its limit, so
  // the click is consumed without effect.
  switch (id) {
    case ELEM_PILOT_MIC:
      if (scene_->HasElement(id)) ToggleMic();
      return true;
    case ELEM_PILOT_SPEAKER:
      ToggleBar();
      return true;
    case ELEM_VOLUME_MUTE:
      if (scene_->HasElement(id)) ToggleSpeakerMute();
      return true;
    case ELEM_VOLUME_DOWN:
      if (level_ > 0 && scene_->HasElement(id)) VolumeDown();
      return true;
    case ELEM_VOLUME_UP:
      if (level_ < 10 && scene_->HasElement(id)) VolumeUp();
      return true;
    default:
      return false;
  }
}

void VolumeBar::OnTimer() {
  std::lock_guard<std::mutex> lock(last_use_mutex_);
  // The bar stays open at exactly 2000 ms after the last use and closes from 2001 ms on.
  if (rtc::TimeMillis() - last_use_ms_ <= kCloseAfterMs) return;
  scene_->StopVolumeBarTimer();
  shown_ = false;
  scene_->ShowVolumeBar(false);
}

void VolumeBar::ToggleBar() {
  shown_ = !shown_;
  if (!shown_) {
    scene_->StopVolumeBarTimer();
    scene_->ShowVolumeBar(false);
    return;
  }
  // Only an opening before any StartSession or LoadFromPc loads the copy here.
  if (!ready_) LoadFromPc();
  // The level may have been changed elsewhere on the desktop since the bar last read it.
  audio_->ReadAgain();
  TouchLastUse();
  scene_->StartVolumeBarTimer();
  scene_->ShowVolumeBar(true);
}

void VolumeBar::ToggleMic() {
  // The current on-state is passed as the mute flag, so the call mutes when the microphone is on
  // and unmutes when it is off.
  audio_->SetMute(PcAudio::kMicrophone, mic_on_);
  mic_on_ = !mic_on_;
  UpdateMicImages();
}

void VolumeBar::ToggleSpeakerMute() {
  audio_->SetMute(PcAudio::kSpeaker, speaker_on_);
  speaker_on_ = !speaker_on_;
  UpdateSpeakerImages();
  TouchLastUse();
}

void VolumeBar::VolumeDown() {
  audio_->StepVolume(PcAudio::kSpeaker, -1);
  --level_;
  // Going from 1 to 0 disables the down step. Any other level unmutes a device shown off, and
  // coming down from 10 enables the up step again.
  if (level_ == 0) {
    // Silent at level 0; the device's own mute is left as it is.
    scene_->SetElementEnabled(ELEM_VOLUME_DOWN, false);
    speaker_on_ = false;
  } else {
    if (!speaker_on_) {
      audio_->SetMute(PcAudio::kSpeaker, false);
      speaker_on_ = true;
    }
    if (level_ == 9) scene_->SetElementEnabled(ELEM_VOLUME_UP, true);
  }
  UpdateSpeakerImages();
  TouchLastUse();
}

void VolumeBar::VolumeUp() {
  audio_->StepVolume(PcAudio::kSpeaker, 1);
  ++level_;
  // The limits mirror VolumeDown: reaching 10 disables the up step, and leaving 0 enables the down
  // step.
  if (level_ == 10)
    scene_->SetElementEnabled(ELEM_VOLUME_UP, false);
  else if (level_ == 1)
    scene_->SetElementEnabled(ELEM_VOLUME_DOWN, true);
  if (!speaker_on_) audio_->SetMute(PcAudio::kSpeaker, false);
  speaker_on_ = true;
  UpdateSpeakerImages();
  TouchLastUse();
}

void VolumeBar::UpdateMicImages() {
  scene_->SetButtonImages(
      ELEM_PILOT_MIC, mic_on_ ? "IMAGE_SIDE_PILOT_MIC" : "IMAGE_SIDE_PILOT_MIC_MUTE", 1, 2, 3, 4);
}

void VolumeBar::UpdateSpeakerImages() {
  scene_->SetButtonImages(
      ELEM_VOLUME_MUTE, speaker_on_ ? "IMAGE_SIDE_PILOT_SET_VOL" : "IMAGE_SIDE_PILOT_SET_VOL_MUTE",
      1, 2, 2, 2);
  scene_->SetButtonImages(
      ELEM_PILOT_SPEAKER, speaker_on_ ? "IMAGE_SIDE_PILOT_SPEAKER" : "IMAGE_SIDE_PILOT_SPEAKER_MUTE", 1, 2,
      3, 4);
  // The level picks the level image by name; for example, level 7 gives
  // "IMAGE_SIDE_PILOT_SHOW_VOL7".
  scene_->SetButtonImages(ELEM_VOLUME_LEVEL, "IMAGE_SIDE_PILOT_SHOW_VOL" + std::to_string(level_), 1,
                          1, 1, 1);
}

void VolumeBar::TouchLastUse() {
  std::lock_guard<std::mutex> lock(last_use_mutex_);
  last_use_ms_ = rtc::TimeMillis();
}
