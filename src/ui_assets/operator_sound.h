// The operator's speaker and sound player as the ringing and the session scene use them: the
// speaker's volume, a sound from the skins played once, and its stop. Called on the user-interface
// thread, and returns at once whatever the sound server does.
#pragma once

#include <cstdint>

#include "platform/ui/types.h"

class SoundControl;

class OperatorSound {
 public:
  virtual ~OperatorSound() = default;
  // Percent 0 to 100.
  virtual void SetSpeakerVolume(int percent) = 0;
  // A path under the program's folder, such as "/skins/ringbell.mp3".
  virtual void Play(const char* name) = 0;
  virtual void Stop() = 0;
};

// The PC's own: the speaker's volume and the sounds on the sound control's thread, each sound's
// end reported to the main window.
class PcOperatorSound : public OperatorSound {
 public:
  PcOperatorSound(SoundControl* control, ui::WindowHandle window)
      : control_(control), window_(window) {}
  void SetSpeakerVolume(int percent) override;
  void Play(const char* name) override;
  void Stop() override;

 private:
  SoundControl* control_;
  ui::WindowHandle window_;
};
