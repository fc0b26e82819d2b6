/*
 * Opens the mixer of ALSA card "hw:N", lists its active simple elements as MixerElement values and
 * sets their switches. FindCaptureMixerControls matches those elements by name and wraps the
 * matches in switch and level objects. Each of these objects shares ownership of the card's mixer,
 * so the ALSA handle stays open while any of them lives. A mutex serialises listing and switching
 * on one card.
 */
#include "platform/media/alsa_mixer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "rtc/base/logging.h"

namespace platform {
namespace {

std::string Lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 out of tolower's undefined negative range.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool HasSwitch(const MixerElement& e) { return e.playback_switch || e.capture_switch; }

// Drivers name these controls in their own words: USB audio "Auto Gain Control" and "Loudness",
// others "AGC" or "Mic AGC"; HD-audio codecs "Mic Boost", "Front Mic Boost", "Internal Mic Boost".
bool IsAutoGain(const MixerElement& e) {
  const std::string n = Lower(e.name);
  // "Mic AGC" lowers to "mic agc" and matches on " agc", and a bare "AGC" matches exactly. A name
  // such as "magc" matches neither form. Without a playback or capture switch the element never
  // counts.
  return HasSwitch(e) && (Has(n, "auto gain") || n == "agc" || Has(n, " agc") || Has(n, "agc "));
}
bool IsLoudness(const MixerElement& e) { return HasSwitch(e) && Has(Lower(e.name), "loudness"); }
bool IsMicBoost(const MixerElement& e) {
  const std::string n = Lower(e.name);
  // Unlike the switch tests, no switch is required: "Front Mic Boost" and "Capture Boost" both
  // match.
  return Has(n, "boost") && (Has(n, "mic") || Has(n, "capture"));
}

// A switch of the card, kept with the mixer it belongs to.
class MixerSwitch : public AudioSwitchControl {
 public:
  MixerSwitch(std::shared_ptr<CardMixer> mixer, MixerElement element)
      : mixer_(std::move(mixer)), element_(std::move(element)) {}
  bool SetEnabled(bool enabled) override {
    const bool ok = mixer_->SetSwitch(element_, enabled);
    if (!ok) {
      LOG(LS_WARNING) << mixer_->name() << ": cannot turn '" << element_.name << "' "
                      << (enabled ? "on" : "off");
    }
    return ok;
  }

 private:
  // Shared with the mixer's other controls; the card's handle closes only when the last holder
  // lets go.
  std::shared_ptr<CardMixer> mixer_;
  MixerElement element_;
};

// The boost level is only looked up; holding the element is all there is to it.
class MixerLevel : public AudioLevelControl {
 public:
  MixerLevel(std::shared_ptr<CardMixer> mixer, MixerElement element)
      : mixer_(std::move(mixer)), element_(std::move(element)) {}
  const MixerElement& element() const { return element_; }

 private:
  std::shared_ptr<CardMixer> mixer_;
  MixerElement element_;
};

class AlsaCardMixer : public CardMixer {
 public:
  AlsaCardMixer(snd_mixer_t* mixer, std::string name) : mixer_(mixer), name_(std::move(name)) {}
  // Only reached for a mixer that was fully attached and loaded, since OpenAlsaCardMixer
  // constructs this object only after every step succeeds.
  ~AlsaCardMixer() override { snd_mixer_close(mixer_); }

  std::string name() const override { return name_; }

  std::vector<MixerElement> Elements() override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<MixerElement> out;
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e; e = snd_mixer_elem_next(e)) {
      // Inactive elements are left out, so no control is ever built on one.
      if (!snd_mixer_selem_is_active(e)) continue;
      MixerElement m;
      m.name = snd_mixer_selem_get_name(e);
      m.index = snd_mixer_selem_get_index(e);
      m.playback_switch = snd_mixer_selem_has_playback_switch(e) != 0;
      m.capture_switch = snd_mixer_selem_has_capture_switch(e) != 0;
      // True when either direction has a volume, unlike the switches, which are reported per
      // direction.
      m.volume = snd_mixer_selem_has_playback_volume(e) || snd_mixer_selem_has_capture_volume(e);
      out.push_back(std::move(m));
    }
    return out;
  }

  bool SetSwitch(const MixerElement& element, bool on) override {
    std::lock_guard<std::mutex> lock(mutex_);
    snd_mixer_selem_id_t* id = nullptr;
    // The element is found again by name and index on every call rather than kept as a pointer;
    // the id is freed straight after the lookup. A failed allocation reads as a failed switch.
    if (snd_mixer_selem_id_malloc(&id) != 0) return false;
    snd_mixer_selem_id_set_name(id, element.name.c_str());
    snd_mixer_selem_id_set_index(id, element.index);
    snd_mixer_elem_t* e = snd_mixer_find_selem(mixer_, id);
    snd_mixer_selem_id_free(id);
    if (!e) return false;
    const int value = on ? 1 : 0;
    // When an element has both switches, only the capture switch is set.
    if (snd_mixer_selem_has_capture_switch(e)) {
      return snd_mixer_selem_set_capture_switch_all(e, value) == 0;
    }
    if (snd_mixer_selem_has_playback_switch(e)) {
      return snd_mixer_selem_set_playback_switch_all(e, value) == 0;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  snd_mixer_t* mixer_;
  std::string name_;
};

}  // namespace

std::shared_ptr<CardMixer> OpenAlsaCardMixer(int card) {
  const std::string name = "hw:" + std::to_string(card);
  snd_mixer_t* mixer = nullptr;
  int rc = snd_mixer_open(&mixer, 0);
  // Each step runs only if the one before succeeded, so rc holds the first failure. The handle is
  // closed if it was opened at all.
  if (rc == 0) rc = snd_mixer_attach(mixer, name.c_str());
  if (rc == 0) rc = snd_mixer_selem_register(mixer, nullptr, nullptr);
  if (rc == 0) rc = snd_mixer_load(mixer);
  if (rc != 0) {
    LOG(LS_WARNING) << "cannot open the mixer of sound card " << name << ": " << snd_strerror(rc);
    if (mixer) snd_mixer_close(mixer);
    return nullptr;
  }
  return std::make_shared<AlsaCardMixer>(mixer, name);
}

void FindCaptureMixerControls(const std::shared_ptr<CardMixer>& mixer, AudioPathControls* found) {
  if (!mixer || !found) return;
  const std::vector<MixerElement> elements = mixer->Elements();
  // The first match in the card's element order wins; later matches are ignored.
  auto first = [&](bool (*is)(const MixerElement&)) {
    return std::find_if(elements.begin(), elements.end(), is);
  };
  auto report = [&](bool has, const char* what) {
    if (!has) LOG(LS_INFO) << "sound card " << mixer->name() << " has no " << what;
  };
  // Slots already filled are left untouched. Calling this for several cards therefore keeps the
  // controls found first, and logs a missing control only for cards that were actually searched
  // for it.
  if (!found->auto_gain) {
    auto it = first(&IsAutoGain);
    if (it != elements.end()) found->auto_gain = std::make_unique<MixerSwitch>(mixer, *it);
    report(it != elements.end(), "automatic gain control switch");
  }
  if (!found->loudness) {
    auto it = first(&IsLoudness);
    if (it != elements.end()) found->loudness = std::make_unique<MixerSwitch>(mixer, *it);
    report(it != elements.end(), "loudness switch");
  }
  if (!found->level) {
    auto it = first(&IsMicBoost);
    if (it != elements.end()) found->level = std::make_unique<MixerLevel>(mixer, *it);
    report(it != elements.end(), "microphone boost");
  }
}

}  // namespace platform
