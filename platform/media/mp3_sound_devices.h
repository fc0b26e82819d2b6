// MP3 files decoded by mpg123 and played on PulseAudio, one playback thread per playing file.
// Any thread may call; the calls for one device come from one thread at a time. Closing a playing
// file interrupts its output's write instead of waiting for the server to take it, so the sound
// ends and the call returns at once, whatever the server does.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/media/sound_devices.h"
#include "platform/media/sound_output.h"

namespace platform {

class Mp3SoundDevices : public SoundDevices {
 public:
  // `server`: a PulseAudio server string; empty for the user's own server.
  explicit Mp3SoundDevices(const std::string& server = std::string());
  // Each play writes to an output that `open_output` opens for it.
  explicit Mp3SoundDevices(SoundOutputOpener open_output);
  ~Mp3SoundDevices() override;
  Mp3SoundDevices(const Mp3SoundDevices&) = delete;
  Mp3SoundDevices& operator=(const Mp3SoundDevices&) = delete;

  uint32_t OpenWaveform(uint32_t* device) override;
  uint32_t OpenFile(const std::string& path, uint32_t* device) override;
  uint32_t Play(uint32_t device, Completion done) override;
  uint32_t Close(uint32_t device) override;
  std::string ErrorText(uint32_t code) override;

  // How many devices are open now.
  size_t OpenCount();

  struct Device;

 private:
  SoundOutputOpener open_output_;
  std::mutex mutex_;
  uint32_t next_id_ = 1;
  std::map<uint32_t, std::shared_ptr<Device>> devices_;
};

}  // namespace platform
