// The operator's PC audio on a PulseAudio server: the server's default sink (speaker) and default
// source (microphone), their volume and mute.
//
// One connection with its own event thread serves every call; a call blocks the calling thread
// until the server has answered, so the object may be used from any thread, except that
// Reconnect, which replaces the connection, must not run beside other calls. A server that went
// away (it ended; a new one may start) breaks the connection for good: Reconnect makes a new one. PulseAudio itself
// offers no gain, loudness or boost controls: for a microphone on an ALSA card, FindPathControls
// finds them among that card's mixer switches; a speaker's path offers none.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/media/alsa_mixer.h"
#include "platform/media/audio_endpoints.h"

namespace platform {

class PulseAudioSystem : public AudioSystem {
 public:
  // `server`: a PulseAudio server string ("unix:/path"); empty for the user's own server. No
  // server is started when none runs. The connection is made here and waits at most
  // `connect_timeout_ms` for the server's answer. `open_mixer` opens the mixer of an ALSA card by
  // its number; empty: ALSA's own.
  using MixerOpener = std::function<std::shared_ptr<CardMixer>(int card)>;
  explicit PulseAudioSystem(const std::string& server = std::string(), int connect_timeout_ms = 3000,
                            MixerOpener open_mixer = MixerOpener());
  ~PulseAudioSystem() override;
  PulseAudioSystem(const PulseAudioSystem&) = delete;
  PulseAudioSystem& operator=(const PulseAudioSystem&) = delete;

  bool IsAvailable() override;
  std::unique_ptr<AudioDevice> GetDefaultDevice(AudioFlow flow) override;
  AudioServerState LastState() override;
  void SetConnectionLost(std::function<void()> lost) override;
  // A new connection, waited for as long as the first one; the broken one is let go.
  bool Reconnect() override;

  struct Connection;

 private:
  const std::string server_;
  const int connect_timeout_ms_;
  std::shared_ptr<Connection> connection_;
  MixerOpener open_mixer_;
  std::function<void()> lost_;
};

}  // namespace platform
