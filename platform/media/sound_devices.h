// Sound files played as devices, in the manner the program's sound player was written for: a
// device is opened (the waveform output, or one sound file), played with a completion callback,
// and closed. Calls answer an error code, 0 on success; the codes keep the numbers the player
// reports in its log lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

inline constexpr uint32_t kSoundErrorInvalidDevice = 257;   // no such device id
inline constexpr uint32_t kSoundErrorCannotLoadDriver = 266;  // no sound output to play on
inline constexpr uint32_t kSoundErrorFileNotFound = 275;
inline constexpr uint32_t kSoundErrorInvalidFile = 296;  // not a sound file we can decode

class SoundDevices {
 public:
  // Runs on a playback thread when a sound has played to its end (never after Close returned,
  // and not for a sound that was closed before its end).
  using Completion = std::function<void(uint32_t device)>;

  virtual ~SoundDevices() = default;
  // Opens the waveform output; `device` receives its id (never 0).
  virtual uint32_t OpenWaveform(uint32_t* device) = 0;
  // Opens a sound file; `device` receives its id (never 0) only on success.
  virtual uint32_t OpenFile(const std::string& path, uint32_t* device) = 0;
  // Plays an opened file from its start.
  virtual uint32_t Play(uint32_t device, Completion done) = 0;
  // Stops and closes a device; its id becomes unknown. Returns at once, without waiting for the
  // sound server to take what is being written (the caller may be a window's thread).
  virtual uint32_t Close(uint32_t device) = 0;
  // An English text for a code; empty for a code it does not know.
  virtual std::string ErrorText(uint32_t code) = 0;
};

}  // namespace platform
