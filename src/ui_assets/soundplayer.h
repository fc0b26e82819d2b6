// The client's sounds (the ring while a call is made, the obstacle sound): a file under the
// program's folder is opened and played, and the given window receives MM_MCINOTIFY when it has
// played to its end. At most one playing sound is tracked, from Play to Stop.
//
// Opened with the main window; Play and Stop on the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/sound_devices.h"
#include "platform/ui/types.h"

// The completion notice: wparam MCI_NOTIFY_SUCCESSFUL, lparam the playing device's id.
inline constexpr uint32_t MM_MCINOTIFY = 0x03B9;
inline constexpr ui::WPARAM MCI_NOTIFY_SUCCESSFUL = 0x0001;

class SoundPlayer {
 public:
  // MP3 playback on the PC's sound system; the base folder is the program's folder.
  SoundPlayer();
  // `base_folder` is put before every name as it stands (give it its trailing slash).
  SoundPlayer(std::unique_ptr<platform::SoundDevices> devices, std::string base_folder);
  // Closes the playing sound, then the waveform output.
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Opens the waveform output once; 0 or the error code.
  uint32_t Open();
  // Plays base folder + `name`, notifying `window` at the end. An empty name does nothing and
  // answers 0. A sound still tracked is closed first. 0 or the error code.
  uint32_t Play(const char* name, ui::WindowHandle window);
  // Closes the tracked sound; 0 when there is none.
  uint32_t Stop();
  // "PlayVoiceError--" and the code's text (or "UnknownError"), logged as a warning; empty for 0.
  std::string ReportError(uint32_t code);

  uint32_t waveform_device() const { return waveform_device_; }
  uint32_t playing_device() const { return playing_device_; }

 private:
  std::unique_ptr<platform::SoundDevices> devices_;
  std::string base_folder_;
  uint32_t waveform_device_ = 0;
  uint32_t playing_device_ = 0;
};
