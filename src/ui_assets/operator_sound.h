// The operator's speaker and sound player as the ringing and the session scene use them: the
// speaker's volume, a sound from the skins played once, and its stop. Runs on the user-interface
// thread.
#pragma once

#include <cstdint>

#include "platform/ui/types.h"

class AudioCtrl;
class SoundPlayer;

class OperatorSound {
 public:
  virtual ~OperatorSound() = default;
  // Percent 0 to 100.
  virtual void SetSpeakerVolume(int percent) = 0;
  // A path under the program's folder, such as "/skins/ringbell.mp3".
  virtual void Play(const char* name) = 0;
  virtual void Stop() = 0;
};

// The PC's own: the speaker through the audio control, sounds through the player, whose end is
// reported to the main window. Runs on the user-interface thread.
class PcOperatorSound : public OperatorSound {
 public:
  PcOperatorSound(AudioCtrl* audio, SoundPlayer* player, ui::WindowHandle window)
      : audio_(audio), player_(player), window_(window) {}
  void SetSpeakerVolume(int percent) override;
  void Play(const char* name) override;
  void Stop() override;

 private:
  AudioCtrl* audio_;
  SoundPlayer* player_;
  ui::WindowHandle window_;
};
