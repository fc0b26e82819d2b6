// The microphone's gain control, loudness and boost as the switches of its ALSA card: which
// elements of a card count as which control, switching them, what is logged when a card lacks
// them, and the way from PulseAudio's default source to its card.
#include "platform/media/alsa_mixer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/pulse_audio_system.h"
#include "platform/pulse_server.h"
#include "src/ui_assets/audioctrl.h"
#include "support/hang_guard.h"
#include "tests/windows/log_capture.h"

namespace {

using platform::MixerElement;

MixerElement Switch(const std::string& name, bool capture = false, unsigned index = 0) {
  MixerElement e;
  e.name = name;
  e.index = index;
  e.playback_switch = !capture;
  e.capture_switch = capture;
  return e;
}

MixerElement Level(const std::string& name) {
  MixerElement e;
  e.name = name;
  e.volume = true;
  return e;
}

// A card whose elements the test lists; records every switch set on it.
class FakeMixer : public platform::CardMixer {
 public:
  explicit FakeMixer(std::vector<MixerElement> elements) : elements_(std::move(elements)) {}
  std::string name() const override { return "hw:7"; }
  std::vector<MixerElement> Elements() override { return elements_; }
  bool SetSwitch(const MixerElement& element, bool on) override {
    sets.push_back(element.name + "," + std::to_string(element.index) + (on ? " on" : " off"));
    return !refuse;
  }
  std::vector<std::string> sets;
  bool refuse = false;

 private:
  std::vector<MixerElement> elements_;
};

struct Found {
  std::string auto_gain, loudness, level;  // "" for none, else the element's name
};

TEST(AlsaMixerTest, EachControlIsTheFirstElementOfItsKind) {
  struct Case {
    const char* card;
    std::vector<MixerElement> elements;
    Found found;
  } cases[] = {
      {"USB headset",
       {Level("Mic"), Switch("Auto Gain Control"), Switch("Loudness", true)},
       {"Auto Gain Control", "Loudness", ""}},
      {"HD audio codec",
       {Switch("Master"), Switch("Capture", true), Switch("Bass Boost"), Level("Front Mic Boost"),
        Level("Internal Mic Boost")},
       {"", "", "Front Mic Boost"}},
      {"AGC by its short name, two of them",
       {Switch("Mic AGC", true, 1), Switch("AGC", true, 0)},
       {"Mic AGC", "", ""}},
      // A gain or loudness element without a switch cannot be turned on.
      {"levels only", {Level("Auto Gain Control"), Level("Loudness")}, {"", "", ""}},
      {"no elements", {}, {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    auto mixer = std::make_shared<FakeMixer>(c.elements);
    windows_test::LogCapture log;
    platform::AudioPathControls controls;
    platform::FindCaptureMixerControls(mixer, &controls);
    EXPECT_EQ(controls.auto_gain != nullptr, !c.found.auto_gain.empty());
    EXPECT_EQ(controls.loudness != nullptr, !c.found.loudness.empty());
    EXPECT_EQ(controls.level != nullptr, !c.found.level.empty());
    // Where the card lacks a control, the log says so.
    EXPECT_EQ(log.Count("hw:7 has no automatic gain control"), c.found.auto_gain.empty() ? 1u : 0u);
    EXPECT_EQ(log.Count("hw:7 has no loudness"), c.found.loudness.empty() ? 1u : 0u);
    EXPECT_EQ(log.Count("hw:7 has no microphone boost"), c.found.level.empty() ? 1u : 0u);
    // Switching reaches the element found, with its index.
    std::vector<std::string> expected;
    if (controls.auto_gain) {
      EXPECT_TRUE(controls.auto_gain->SetEnabled(true));
      expected.push_back(c.found.auto_gain + (c.found.auto_gain == "Mic AGC" ? ",1 on" : ",0 on"));
    }
    if (controls.loudness) {
      EXPECT_TRUE(controls.loudness->SetEnabled(false));
      expected.push_back(c.found.loudness + ",0 off");
    }
    EXPECT_EQ(mixer->sets, expected);
  }
}

TEST(AlsaMixerTest, ControlsAlreadyFoundStayAndARefusalIsReported) {
  auto first = std::make_shared<FakeMixer>(std::vector<MixerElement>{Switch("Auto Gain Control")});
  auto second = std::make_shared<FakeMixer>(
      std::vector<MixerElement>{Switch("AGC", true), Switch("Loudness", true)});
  platform::AudioPathControls controls;
  platform::FindCaptureMixerControls(first, &controls);
  platform::FindCaptureMixerControls(second, &controls);
  ASSERT_NE(controls.auto_gain, nullptr);
  ASSERT_NE(controls.loudness, nullptr);
  first->refuse = true;
  windows_test::LogCapture log;
  EXPECT_FALSE(controls.auto_gain->SetEnabled(true));
  EXPECT_EQ(first->sets, std::vector<std::string>{"Auto Gain Control,0 on"});
  EXPECT_TRUE(second->sets.empty());
  EXPECT_EQ(log.Count("cannot turn 'Auto Gain Control' on"), 1u);
}

TEST(AlsaMixerTest, ACardThatIsNotThereOpensNoMixer) {
  EXPECT_EQ(platform::OpenAlsaCardMixer(999), nullptr);
}

class AlsaMicrophoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
  }
  // The system, with every mixer opened recorded and served by the fake. The private server
  // answers here; its time to answer only guards against a hang (a loaded sanitizer run took
  // longer than 3 s).
  std::unique_ptr<platform::PulseAudioSystem> System() {
    return std::make_unique<platform::PulseAudioSystem>(
        server_.server(), testing_support::HangGuardMs(3000),
        [this](int card) -> std::shared_ptr<platform::CardMixer> {
          opened_.push_back(card);
          return mixer_;
        });
  }
  platform_test::PulseServer server_;
  std::shared_ptr<FakeMixer> mixer_ = std::make_shared<FakeMixer>(std::vector<MixerElement>{
      Switch("Auto Gain Control"), Switch("Loudness", true), Level("Mic Boost")});
  std::vector<int> opened_;
};

// At start the microphone's card gets gain control and loudness on; its boost is found but left
// as it is, and the speaker's card is not touched.
TEST_F(AlsaMicrophoneTest, TheDefaultMicrophonesCardGetsItsSwitchesAtStart) {
  // A source over the null one that says it is on card 7, as ALSA sources do.
  ASSERT_TRUE(server_.Pactl({"load-module", "module-remap-source", "source_name=usbmic",
                             "master=mic", "source_properties=alsa.card=7"}));
  ASSERT_TRUE(server_.Pactl({"set-default-source", "usbmic"}));
  windows_test::LogCapture log;
  AudioCtrl audio(System());
  EXPECT_TRUE(audio.IsReady());
  EXPECT_EQ(opened_, std::vector<int>{7});
  EXPECT_EQ(mixer_->sets, (std::vector<std::string>{"Loudness,0 on", "Auto Gain Control,0 on"}));
  EXPECT_EQ(log.Count("get MicAGC ctrl successful"), 1u);
  EXPECT_EQ(log.Count("get Loudness ctrl successful"), 1u);
  EXPECT_EQ(log.Count("get mic boost successful"), 1u);
}

TEST_F(AlsaMicrophoneTest, AMicrophoneOnNoCardHasNoSwitches) {
  windows_test::LogCapture log;
  AudioCtrl audio(System());
  EXPECT_TRUE(audio.IsReady());
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(log.Count("microphone mic is on no ALSA card"), 1u);
  EXPECT_EQ(log.Count("get MicAGC ctrl failed"), 1u);
  EXPECT_EQ(audio.GetVolume(1), 75);
}

}  // namespace
