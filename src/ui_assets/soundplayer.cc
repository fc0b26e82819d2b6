/*
 * Plays the client's named sound files through a SoundDevices backend, tracking one playing device
 * and one waveform output by their nonzero ids, where 0 means none. Play closes any tracked sound
 * first, opens base folder + name and starts it with a callback that posts MM_MCINOTIFY to the
 * given window. Every failing device call is passed to ReportError, which logs it.
 */
#include "src/ui_assets/soundplayer.h"

#include "platform/media/mp3_sound_devices.h"
#include "platform/ui/window.h"
#include "rtc/base/logging.h"
#include "src/common/utilities.h"

SoundPlayer::SoundPlayer()
    : SoundPlayer(std::make_unique<platform::Mp3SoundDevices>(), GetExeDir()) {}

SoundPlayer::SoundPlayer(std::unique_ptr<platform::SoundDevices> devices, std::string base_folder)
    : devices_(std::move(devices)), base_folder_(std::move(base_folder)) {}

SoundPlayer::~SoundPlayer() {
  // Each id is cleared only when Close answers 0. The playing sound is closed before the waveform
  // output.
  if (playing_device_ != 0 && devices_->Close(playing_device_) == 0) playing_device_ = 0;
  if (waveform_device_ != 0 && devices_->Close(waveform_device_) == 0) waveform_device_ = 0;
}

uint32_t SoundPlayer::Open() {
  if (waveform_device_ != 0) return 0;
  uint32_t device = 0;
  uint32_t code = devices_->OpenWaveform(&device);
  if (code != 0) {
    ReportError(code);
    return code;
  }
  waveform_device_ = device;
  return 0;
}

uint32_t SoundPlayer::Play(const char* name, ui::WindowHandle window) {
  if (!name || !*name) return 0;
  // A sound left open here would play on with nothing able to stop it.
  if (playing_device_ != 0) {
    uint32_t code = Stop();
    if (code != 0) return code;
  }
  const std::string path = base_folder_ + name;
  uint32_t device = 0;
  uint32_t code = devices_->OpenFile(path, &device);
  if (code != 0) {
    ReportError(code);
    return code;
  }
  playing_device_ = device;
  // The callback captures only the window handle, by value. Its lparam carries the id the device
  // layer passes in.
  code = devices_->Play(device, [window](uint32_t played) {
    ui::PostMessage(window, MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL, static_cast<ui::LPARAM>(played));
  });
  if (code != 0) {
    ReportError(code);
    // The file was already opened and tracked, so Stop closes it again. The play error is
    // returned, not Stop's.
    Stop();
    return code;
  }
  return 0;
}

uint32_t SoundPlayer::Stop() {
  if (playing_device_ == 0) return 0;
  uint32_t code = devices_->Close(playing_device_);
  if (code == 0) {
    playing_device_ = 0;
  } else {
    ReportError(code);
  }
  return code;
}

std::string SoundPlayer::ReportError(uint32_t code) {
  if (code == 0) return std::string();
  std::string text = devices_->ErrorText(code);
  if (text.empty()) text = "UnknownError";
  std::string line = "PlayVoiceError--" + text;
  LOG(LS_WARNING) << line;
  return line;
}
