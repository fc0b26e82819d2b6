/*
 * Tests AudioCtrl against a fake sound system whose devices, volume endpoints and path switches
 * all write into one shared FakeState. Each set call on the fakes appends a readable entry to
 * FakeState::calls before it may fail, so a test can compare the exact order of AudioCtrl's
 * operations. Flags in FakeState remove one piece of the system at a time, and LogCapture counts
 * the lines AudioCtrl logs. Selector 0 is the speaker, 1 the microphone and 2 both.
 */
#include "src/ui_assets/audioctrl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "windows/log_capture.h"

namespace {

using windows_test::LogCapture;

// What the fake sound system holds and what was done to it, in order.
struct FakeState {
  // Each flag, when false, removes one piece: the whole system, a default device, a volume
  // endpoint, the topology or a single path control.
  bool available = true;
  bool has_render = true;
  bool has_capture = true;
  bool render_volume = true;
  bool capture_volume = true;
  bool topology = true;
  bool mic_agc = true;
  bool mic_loudness = true;
  bool mic_boost = true;
  bool speaker_agc = true;
  // Scalars in 0..1. The starting 0.2 and 0.9 differ from the 0.75 that AudioCtrl sets, so a test
  // can tell whether the starting state was applied.
  float level[2] = {0.2f, 0.9f};  // [render, capture]
  // Both start muted, so reading 0 after construction shows the unmutes ran.
  bool muted[2] = {true, true};
  // When set, that flow's set calls fail after they have been logged.
  bool fail_set[2] = {false, false};
  std::vector<std::string> calls;
};

const char* Name(platform::AudioFlow flow) {
  return flow == platform::AudioFlow::kRender ? "speaker" : "mic";
}

class FakeVolume : public platform::AudioEndpointVolume {
 public:
  FakeVolume(FakeState* s, platform::AudioFlow flow) : s_(s), flow_(flow) {}
  // Index into the per-flow arrays: 0 for render, 1 for capture.
  int i() const { return flow_ == platform::AudioFlow::kRender ? 0 : 1; }
  bool GetMute(bool* muted) override {
    *muted = s_->muted[i()];
    return true;
  }
  bool SetMute(bool muted) override {
    // Logged before the failure check, so a failed set still appears in calls.
    s_->calls.push_back(std::string(Name(flow_)) + (muted ? " mute" : " unmute"));
    if (s_->fail_set[i()]) return false;
    s_->muted[i()] = muted;
    return true;
  }
  bool GetMasterVolumeLevelScalar(float* level) override {
    *level = s_->level[i()];
    return true;
  }
  bool SetMasterVolumeLevelScalar(float level) override {
    // std::to_string prints six decimals, hence "0.750000" in the expected lists.
    s_->calls.push_back(std::string(Name(flow_)) + " volume " + std::to_string(level));
    if (s_->fail_set[i()]) return false;
    s_->level[i()] = level;
    return true;
  }

 private:
  FakeState* s_;
  platform::AudioFlow flow_;
};

class FakeSwitch : public platform::AudioSwitchControl {
 public:
  FakeSwitch(FakeState* s, std::string name) : s_(s), name_(std::move(name)) {}
  bool SetEnabled(bool on) override {
    s_->calls.push_back(name_ + (on ? " on" : " off"));
    return true;
  }

 private:
  FakeState* s_;
  std::string name_;
};

class FakeDevice : public platform::AudioDevice {
 public:
  FakeDevice(FakeState* s, platform::AudioFlow flow) : s_(s), flow_(flow) {}
  std::unique_ptr<platform::AudioEndpointVolume> ActivateEndpointVolume() override {
    bool has = flow_ == platform::AudioFlow::kRender ? s_->render_volume : s_->capture_volume;
    if (!has) return nullptr;
    return std::make_unique<FakeVolume>(s_, flow_);
  }
  bool ActivateTopology() override { return s_->topology; }
  bool FindPathControls(platform::AudioPathControls* found) override {
    if (flow_ == platform::AudioFlow::kCapture) {
      // A control is only filled in while its slot is still empty, so a repeated search keeps the
      // first one found.
      if (s_->mic_agc && !found->auto_gain) found->auto_gain = std::make_unique<FakeSwitch>(s_, "mic agc");
      if (s_->mic_loudness && !found->loudness) {
        found->loudness = std::make_unique<FakeSwitch>(s_, "loudness");
      }
      // The mic boost is a plain AudioLevelControl and so never appears in calls.
      if (s_->mic_boost && !found->level) found->level = std::make_unique<platform::AudioLevelControl>();
    } else if (s_->speaker_agc && !found->auto_gain) {
      found->auto_gain = std::make_unique<FakeSwitch>(s_, "speaker agc");
    }
    return true;
  }

 private:
  FakeState* s_;
  platform::AudioFlow flow_;
};

class FakeSystem : public platform::AudioSystem {
 public:
  explicit FakeSystem(FakeState* s) : s_(s) {}
  bool IsAvailable() override { return s_->available; }
  std::unique_ptr<platform::AudioDevice> GetDefaultDevice(platform::AudioFlow flow) override {
    bool has = flow == platform::AudioFlow::kRender ? s_->has_render : s_->has_capture;
    if (!has) return nullptr;
    return std::make_unique<FakeDevice>(s_, flow);
  }

 private:
  FakeState* s_;
};

// Tests read calls right after this, so AudioCtrl applies its starting state while it is being
// constructed.
std::unique_ptr<AudioCtrl> Make(FakeState* s) {
  return std::make_unique<AudioCtrl>(std::make_unique<FakeSystem>(s));
}

TEST(AudioCtrlTest, StartSetsTheFixedStartingStateInOrder) {
  FakeState s;
  LogCapture log;
  auto audio = Make(&s);
  EXPECT_TRUE(audio->IsReady());
  // Loudness first, then both volumes, then both unmutes (microphone before speaker each time),
  // then the gain switches.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"loudness on", "mic volume 0.750000",
                                               "speaker volume 0.750000", "mic unmute",
                                               "speaker unmute", "mic agc on", "speaker agc off"}));
  // The stored 0.75 reads back as 75 percent.
  EXPECT_EQ(audio->GetVolume(0), 75);
  EXPECT_EQ(audio->GetVolume(1), 75);
  EXPECT_EQ(audio->GetMute(0), 0);
  EXPECT_EQ(audio->GetMute(1), 0);
  EXPECT_EQ(log.Count("____________get MicAGC ctrl successful____________"), 1u);
  EXPECT_EQ(log.Count("____________get Loudness ctrl successful____________"), 1u);
  EXPECT_EQ(log.Count("____________get mic boost successful____________"), 1u);
}

TEST(AudioCtrlTest, MissingPathControlsAreOnlyLoggedAsWarnings) {
  FakeState s;
  s.mic_agc = s.mic_loudness = s.mic_boost = s.speaker_agc = false;
  LogCapture log;
  auto audio = Make(&s);
  EXPECT_EQ(s.calls, (std::vector<std::string>{"mic volume 0.750000", "speaker volume 0.750000",
                                               "mic unmute", "speaker unmute"}));
  for (const char* line : {"____________get MicAGC ctrl failed____________",
                           "____________get Loudness ctrl failed____________",
                           "____________get mic boost failed____________"}) {
    EXPECT_EQ(log.Count(line), 1u) << line;
  }
  // Three warnings, one per missing microphone control; the missing speaker gain adds none.
  EXPECT_EQ(log.Count("Warning("), 3u);
  // Setting still works because both volume endpoints exist.
  EXPECT_EQ(audio->SetVolume(0, 40), 1);
}

TEST(AudioCtrlTest, WithoutBothVolumeControlsEveryOperationAnswersZero) {
  struct Case {
    const char* name;
    // A captureless lambda converts to this plain function pointer.
    void (*breakit)(FakeState&);
    bool ready;
  };
  const Case cases[] = {
      {"no sound system", [](FakeState& s) { s.available = false; }, false},
      {"no default speaker", [](FakeState& s) { s.has_render = false; }, true},
      {"no default microphone", [](FakeState& s) { s.has_capture = false; }, true},
      {"speaker without volume", [](FakeState& s) { s.render_volume = false; }, true},
      {"microphone without volume", [](FakeState& s) { s.capture_volume = false; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeState s;
    c.breakit(s);
    auto audio = Make(&s);
    // Only a missing system makes IsReady false. Losing a single device or endpoint leaves it
    // ready, yet every operation still answers 0.
    EXPECT_EQ(audio->IsReady(), c.ready);
    EXPECT_EQ(audio->Init(), 0);
    EXPECT_EQ(audio->GetVolume(0), 0);
    EXPECT_EQ(audio->GetMute(0), 0);  // the fake's speaker is muted, yet "not muted" is answered
    EXPECT_EQ(audio->SetVolume(2, 50), 0);
    EXPECT_EQ(audio->SetMute(2, 0), 0);
    EXPECT_TRUE(s.calls.empty());  // nothing was changed, not even the starting state
  }
  // A null system answers not available and sets nothing.
  AudioCtrl none(nullptr);
  EXPECT_FALSE(none.IsAvailable());
  EXPECT_EQ(none.SetVolume(0, 10), 0);
}

TEST(AudioCtrlTest, MicrophonePathMissingSkipsTheStartingStateOnly) {
  FakeState s;
  // Without the topology, the starting state is skipped. The fake's own 0.2 then reads as 20 and
  // the capture side as muted.
  s.topology = false;
  auto audio = Make(&s);
  EXPECT_TRUE(audio->IsReady());
  EXPECT_TRUE(s.calls.empty());
  // Both volume controls were found, so the operations work on what the devices had.
  EXPECT_EQ(audio->GetVolume(0), 20);
  EXPECT_EQ(audio->GetMute(1), 1);
  EXPECT_EQ(audio->SetVolume(0, 60), 1);
  EXPECT_EQ(audio->GetVolume(0), 60);
}

TEST(AudioCtrlTest, VolumeIsClampedAndReadBackRounded) {
  FakeState s;
  auto audio = Make(&s);
  struct Case {
    int set;
    float stored;
    int read;
  };
  // 150 is clamped to 1.0 and -5 to 0.0; 33 stores 0.33 and reads back 33.
  for (const Case& c : {Case{150, 1.0f, 100}, Case{-5, 0.0f, 0}, Case{33, 0.33f, 33},
                        Case{100, 1.0f, 100}, Case{7, 0.07f, 7}}) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(audio->SetVolume(1, c.set), 1);
    EXPECT_FLOAT_EQ(s.level[1], c.stored);
    EXPECT_EQ(audio->GetVolume(1), c.read);
  }
  // A level the system reports between steps is rounded to the nearest percent.
  s.level[0] = 0.336f;
  EXPECT_EQ(audio->GetVolume(0), 34);
  s.level[0] = 0.334f;
  EXPECT_EQ(audio->GetVolume(0), 33);
}

// With either side failing the call answers 0, yet both sides are still tried, microphone first,
// so the calls list is the same in all three cases.
TEST(AudioCtrlTest, BothMeansMicrophoneThenSpeakerAndAnyFailureAnswersZero) {
  struct Case {
    bool fail_speaker;
    bool fail_mic;
    int result;
  };
  for (const Case& c : {Case{false, false, 1}, Case{true, false, 0}, Case{false, true, 0}}) {
    SCOPED_TRACE(testing::Message() << c.fail_speaker << c.fail_mic);
    FakeState s;
    auto audio = Make(&s);
    // Cleared so that only the calls made below are compared.
    s.calls.clear();
    s.fail_set[0] = c.fail_speaker;
    s.fail_set[1] = c.fail_mic;
    EXPECT_EQ(audio->SetMute(2, 1), c.result);
    EXPECT_EQ(audio->SetVolume(2, 20), c.result);
    EXPECT_EQ(s.calls, (std::vector<std::string>{"mic mute", "speaker mute", "mic volume 0.200000",
                                                 "speaker volume 0.200000"}));
  }
}

TEST(AudioCtrlTest, SelectorsOutsideTheirRangeAnswerZero) {
  FakeState s;
  auto audio = Make(&s);
  s.calls.clear();
  s.muted[0] = s.muted[1] = true;
  // Each selector lies outside 0..2.
  for (int selector : {-1, 3, 99}) {
    EXPECT_EQ(audio->SetMute(selector, 1), 0);
    EXPECT_EQ(audio->SetVolume(selector, 10), 0);
    EXPECT_EQ(audio->GetVolume(selector), 0);
    EXPECT_EQ(audio->GetMute(selector), 0);
  }
  // "Both" is for setting only.
  EXPECT_EQ(audio->GetMute(2), 0);
  EXPECT_EQ(audio->GetVolume(2), 0);
  EXPECT_TRUE(s.calls.empty());
  // The speaker still reads muted, so none of the rejected selectors changed it.
  EXPECT_EQ(audio->GetMute(0), 1);
  EXPECT_EQ(audio->SetMute(0, 0), 1);
  EXPECT_EQ(audio->GetMute(0), 0);
}

}  // namespace
