// Volume and mute of the operator's own speaker and microphone (the sound system's default
// devices as they were at start, or once connected again to a new server), and the fixed starting
// state the program sets: both at 75 %, both unmuted, the microphone's gain control and loudness
// on.
//
// Made with the main window on the main thread, then used from the sound control's thread only.
// Device selectors: 0 speaker, 1 microphone, 2 both (setting only).
#pragma once

#include <functional>
#include <memory>

#include "platform/media/audio_endpoints.h"

class AudioCtrl {
 public:
  // The PC's own sound system (PulseAudio).
  AudioCtrl();
  // `system` may be nullptr: no sound system, and every operation answers 0.
  explicit AudioCtrl(std::unique_ptr<platform::AudioSystem> system);
  ~AudioCtrl();
  AudioCtrl(const AudioCtrl&) = delete;
  AudioCtrl& operator=(const AudioCtrl&) = delete;

  // Finds the default devices, their volume controls and the microphone's path controls, then
  // applies the starting state. 1 when everything needed was found, else 0.
  int Init();
  // The starting state; always 1.
  int ApplyDefaults();
  // kind 1: the microphone's level, loudness and gain controls; kind 0: the speaker's gain
  // control. True when the device's path could be walked.
  bool FindTopologyControls(int kind, platform::AudioDevice* device);

  // 1 muted; 0 not muted, unavailable, or a selector other than 0 and 1.
  int GetMute(int selector);
  // Percent, rounded; 0 when unavailable or for a selector other than 0 and 1.
  int GetVolume(int selector);
  // 1 when every change of the selection succeeded, else 0.
  int SetMute(int selector, int mute);
  // `percent` is clamped to 0..100.
  int SetVolume(int selector, int percent);
  // As GetVolume and GetMute, but false when the answer could not be had (no such device, or the
  // sound system refused or did not answer), so that a caller tells that from a real 0.
  bool ReadVolume(int selector, int* percent);
  bool ReadMute(int selector, bool* muted);

  // How the sound system took the last call: answered, silent, or gone (the server went away).
  platform::AudioServerState ServerState();
  // `lost` learns, on a thread of the sound system's, that its server went away; empty: nobody.
  void SetConnectionLost(std::function<void()> lost);
  // After the server went away: connects to the one that runs now and takes its default devices'
  // volume controls (the starting state is not set again). True once both were found.
  bool Reconnect();

  // Set once both default devices have been asked for, whatever the answers.
  bool IsReady() const { return ready_; }
  // True when a sound system was there at construction.
  bool IsAvailable() const { return available_; }
  // True when both default devices' volume controls were found at start.
  bool HasVolumeControls() const { return Usable(); }

 private:
  bool Usable() const;

  std::unique_ptr<platform::AudioSystem> system_;
  bool available_ = false;
  bool ready_ = false;
  std::unique_ptr<platform::AudioDevice> render_device_;
  std::unique_ptr<platform::AudioDevice> capture_device_;
  std::unique_ptr<platform::AudioEndpointVolume> speaker_volume_;
  std::unique_ptr<platform::AudioEndpointVolume> mic_volume_;
  platform::AudioPathControls mic_controls_;
  std::unique_ptr<platform::AudioSwitchControl> speaker_auto_gain_;
};
