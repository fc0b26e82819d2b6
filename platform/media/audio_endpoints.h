// The operator's own PC audio as the program sees it: the default speaker and microphone, their
// volume and mute, and the controls that may sit on a device's signal path (automatic gain
// control, loudness, level boost). `AudioCtrl` works only through these interfaces, so that the
// sound system behind them can be PulseAudio in the program and a recording fake in tests.
#pragma once

#include <functional>
#include <memory>

namespace platform {

enum class AudioFlow { kRender, kCapture };

// How the sound system took the last call made to it: it answered (a refusal is an answer too),
// it did not answer in time (a server that hangs), or there is no connection to it (the server
// went away).
enum class AudioServerState { kAnswering, kSilent, kGone };

// Volume and mute of one device. Every call answers false when the sound system refused it or
// could not be reached.
class AudioEndpointVolume {
 public:
  virtual ~AudioEndpointVolume() = default;
  virtual bool GetMute(bool* muted) = 0;
  virtual bool SetMute(bool muted) = 0;
  // The master volume as a scalar 0.0 (silent) to 1.0 (the device's normal full level).
  virtual bool GetMasterVolumeLevelScalar(float* level) = 0;
  virtual bool SetMasterVolumeLevelScalar(float level) = 0;
};

// A control on a device's path that is switched on or off.
class AudioSwitchControl {
 public:
  virtual ~AudioSwitchControl() = default;
  virtual bool SetEnabled(bool enabled) = 0;
};

// A level (boost) control on a device's path. Found and reported, never set by the program.
class AudioLevelControl {
 public:
  virtual ~AudioLevelControl() = default;
};

// The controls a device's path offers; each may be missing.
struct AudioPathControls {
  std::unique_ptr<AudioLevelControl> level;       // capture only
  std::unique_ptr<AudioSwitchControl> loudness;   // capture only
  std::unique_ptr<AudioSwitchControl> auto_gain;  // either flow
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // The device's volume control; nullptr when the device does not offer one.
  virtual std::unique_ptr<AudioEndpointVolume> ActivateEndpointVolume() = 0;
  // True when the device's signal path can be inspected at all.
  virtual bool ActivateTopology() = 0;
  // Walks the device's path and fills the members of `found` that are still empty: for a capture
  // device the level, loudness and gain controls, for a render device its gain control. True when
  // the walk itself went through, whatever it found.
  virtual bool FindPathControls(AudioPathControls* found) = 0;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // False when there is no sound system to talk to; the program then runs without PC volume
  // control.
  virtual bool IsAvailable() = 0;
  // The default device of the flow at the time of the call; nullptr when there is none.
  virtual std::unique_ptr<AudioDevice> GetDefaultDevice(AudioFlow flow) = 0;

  // How the last call through this system or the devices it gave went.
  virtual AudioServerState LastState() { return AudioServerState::kAnswering; }
  // `lost` (empty: none) learns, on a thread of the system's, that the connection to the server
  // broke. Once this returns, the one it replaced is no longer called.
  virtual void SetConnectionLost(std::function<void()> lost) { (void)lost; }
  // After the connection broke: connects to the server that runs now (one started again); true
  // once connected. The devices given before stay with the broken connection: ask again.
  virtual bool Reconnect() { return false; }
};

}  // namespace platform
