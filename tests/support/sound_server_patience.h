// A private sound server that a test starts can answer more slowly on a busy machine than the
// program allows the user's own server (5 s to open a voice stream, 2 s for the array's capture to
// list sources), without being gone. While one of these lives, both wait the stretched test bound
// instead; the program's own bounds come back when it goes.
#pragma once

#include <chrono>

#include "rtc/media/array/pulsearraycapture.h"
#include "rtc/media/audio_device.h"
#include "support/hang_guard.h"

namespace testing_support {

class SoundServerPatience {
 public:
  SoundServerPatience() { Set(std::chrono::milliseconds(HangGuardMs(10000))); }
  ~SoundServerPatience() { Set(std::chrono::milliseconds(0)); }
  SoundServerPatience(const SoundServerPatience&) = delete;
  SoundServerPatience& operator=(const SoundServerPatience&) = delete;

 private:
  static void Set(std::chrono::milliseconds bound) {
    webrtc::PulseAudioDevice::SetOpenTimeoutForTesting(bound);
    webrtc::SetPulseAnswerTimeoutForTesting(bound);
  }
};

}  // namespace testing_support
