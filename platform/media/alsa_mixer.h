// The switches on a microphone's path as Linux has them: the simple mixer elements of the ALSA
// sound card that the microphone is on. Automatic gain control and loudness are switches that the
// card's driver names ("Auto Gain Control", "Loudness"); the microphone boost is a level element
// ("Mic Boost"). Cards differ in which of these they have; many have none.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/media/audio_endpoints.h"

namespace platform {

// One simple element of a card's mixer, as far as the lookup needs it.
struct MixerElement {
  std::string name;
  unsigned index = 0;
  bool playback_switch = false;
  bool capture_switch = false;
  bool volume = false;  // a playback or capture level
};

// A sound card's mixer. The program's is ALSA's; tests use a fake.
class CardMixer {
 public:
  virtual ~CardMixer() = default;
  // How the card is named in logs ("hw:1").
  virtual std::string name() const = 0;
  // The card's simple elements in the card's own order.
  virtual std::vector<MixerElement> Elements() = 0;
  // Turns every channel of the element's switch on or off: its capture switch when it has one,
  // else its playback switch. False when the card refused or the element is gone.
  virtual bool SetSwitch(const MixerElement& element, bool on) = 0;
};

// The mixer of ALSA card number `card`; nullptr (logged) when it cannot be opened.
std::shared_ptr<CardMixer> OpenAlsaCardMixer(int card);

// Fills the capture path's controls that `found` still lacks from the card's elements: the first
// automatic gain control switch, the first loudness switch and the first microphone boost level.
// Logs what the card does not have.
void FindCaptureMixerControls(const std::shared_ptr<CardMixer>& mixer, AudioPathControls* found);

}  // namespace platform
