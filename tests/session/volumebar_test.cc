/*
 * Tests the volume bar as clicks reach it through DriveControl, against a fake scene, a fake PC
 * audio device and a faked rtc clock that drives the bar's closing timer. The fixture builds the
 * bar over the scene and audio, hands it to the drive and starts a session, so each Click goes
 * through OnElementClick. The tests check the bar's level and on/off state, the scene's images,
 * disabled buttons and timer flag, and what the fake device recorded. The level is the speaker
 * percent in tens, rounded down: 57 gives 5, 4 gives 0.
 */
#include "src/session/volumebar.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "rtc/base/timeutils.h"
#include "session/drive_fakes.h"

namespace windows_test {
namespace {


class FakePcAudio : public PcAudio {
 public:
  // Only the speaker has a volume; the microphone always reads 0.
  int GetVolume(int device) override { return device == kSpeaker ? speaker_volume : 0; }
  bool GetMute(int device) override { return muted[device]; }
  void SetMute(int device, bool mute) override {
    muted[device] = mute;
    ++mute_calls;
  }
  void SetVolume(int device, int percent) override {
    EXPECT_EQ(kSpeaker, device);
    speaker_volume = percent;
  }
  void StepVolume(int device, int steps) override {
    EXPECT_EQ(kSpeaker, device);
    // Rounds down to tens before stepping: 57 stepped +1 gives (5+1)*10 = 60, 100 stepped +1 stays
    // 100, and 10 stepped -1 gives 0.
    speaker_volume = std::clamp((speaker_volume / 10 + steps) * 10, 0, 100);
  }
  // Only counts the request; a test hands the bar the answer itself by calling bar.TakePc().
  void ReadAgain() override { ++reads; }

  int speaker_volume = 57;
  // Indexed by device, so this holds just the two devices numbered 0 and 1.
  bool muted[2] = {false, false};
  int mute_calls = 0;
  int reads = 0;
};

class VolumeBarTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the fake clock, scene, sink and audio already exist
  // when bar and drive take their addresses.
  VolumeBarTest() : bar(&scene, &audio), drive(&scene, &sink) {
    // Tests erase some of these to check that clicks on missing buttons do nothing.
    scene.elements.insert({ELEM_PILOT_MIC, ELEM_VOLUME_MUTE, ELEM_VOLUME_DOWN, ELEM_VOLUME_UP});
    drive.SetVolumeBar(&bar);
    drive.StartSession();
  }

  void Click(int id) { drive.OnElementClick(id); }

  rtc::ScopedFakeClock clock;
  FakeScene scene;
  FakeCommandSink sink;
  FakePcAudio audio;
  VolumeBar bar;
  DriveControl drive;
};

TEST_F(VolumeBarTest, OpeningReadsThePcOnceAndClosesTwoSecondsAfterLastUse) {
  audio.muted[PcAudio::kMicrophone] = true;
  Click(ELEM_PILOT_SPEAKER);
  EXPECT_TRUE(bar.shown());
  EXPECT_TRUE(scene.volume_bar_shown);
  EXPECT_TRUE(scene.volume_timer);
  // 57 percent read once on opening gives level 5.
  EXPECT_EQ(5, bar.level());
  EXPECT_FALSE(bar.mic_on());
  EXPECT_EQ("IMAGE_SIDE_PILOT_MIC_MUTE 1234", scene.images[ELEM_PILOT_MIC]);
  EXPECT_EQ("IMAGE_SIDE_PILOT_SPEAKER 1234", scene.images[ELEM_PILOT_SPEAKER]);
  EXPECT_EQ("IMAGE_SIDE_PILOT_SET_VOL 1222", scene.images[ELEM_VOLUME_MUTE]);
  EXPECT_EQ("IMAGE_SIDE_PILOT_SHOW_VOL5 1111", scene.images[ELEM_VOLUME_LEVEL]);

  // The timer runs from the last use: 1500 ms plus 1500 after the up click is 3000 ms but only
  // 1500 since use, so the bar stays; 501 ms more passes the 2000 ms bound.
  clock.AdvanceTimeMillis(1500);
  Click(ELEM_VOLUME_UP);  // a use pushes the closing back
  clock.AdvanceTimeMillis(1500);
  bar.OnTimer();
  EXPECT_TRUE(bar.shown());
  clock.AdvanceTimeMillis(501);
  bar.OnTimer();
  EXPECT_FALSE(bar.shown());
  EXPECT_FALSE(scene.volume_bar_shown);
  EXPECT_FALSE(scene.volume_timer);

  // Opened again: the bar shows what it knows at once and has the PC read again; its owner gives
  // it the answer (TakePc).
  audio.speaker_volume = 90;
  const int reads = audio.reads;
  Click(ELEM_PILOT_SPEAKER);
  // Level 6 is the 60 percent the earlier up click left, shown before the reread answers.
  EXPECT_EQ(6, bar.level());
  EXPECT_EQ(reads + 1, audio.reads);
  bar.TakePc();
  // TakePc takes in the 90 percent now on the device.
  EXPECT_EQ(9, bar.level());
  // A speaker click while the bar is open closes it and stops its timer.
  Click(ELEM_PILOT_SPEAKER);
  EXPECT_FALSE(bar.shown());
  EXPECT_FALSE(scene.volume_timer);
}

TEST_F(VolumeBarTest, MicrophoneAndSpeakerMute) {
  // Takes the device state without opening the bar.
  bar.LoadFromPc();
  Click(ELEM_PILOT_MIC);
  EXPECT_TRUE(audio.muted[PcAudio::kMicrophone]);
  EXPECT_FALSE(bar.mic_on());
  Click(ELEM_PILOT_MIC);
  EXPECT_FALSE(audio.muted[PcAudio::kMicrophone]);
  EXPECT_EQ("IMAGE_SIDE_PILOT_MIC 1234", scene.images[ELEM_PILOT_MIC]);

  Click(ELEM_VOLUME_MUTE);
  EXPECT_TRUE(audio.muted[PcAudio::kSpeaker]);
  EXPECT_EQ("IMAGE_SIDE_PILOT_SPEAKER_MUTE 1234", scene.images[ELEM_PILOT_SPEAKER]);
  EXPECT_EQ("IMAGE_SIDE_PILOT_SET_VOL_MUTE 1222", scene.images[ELEM_VOLUME_MUTE]);

  // Without their buttons the clicks do nothing.
  scene.elements.erase(ELEM_PILOT_MIC);
  scene.elements.erase(ELEM_VOLUME_MUTE);
  // The mute call count before the clicks shows that neither one reached the device.
  const int calls = audio.mute_calls;
  Click(ELEM_PILOT_MIC);
  Click(ELEM_VOLUME_MUTE);
  EXPECT_EQ(calls, audio.mute_calls);
  EXPECT_TRUE(sink.commands.empty());
}

TEST_F(VolumeBarTest, VolumeStepsToSilenceAndBack) {
  audio.speaker_volume = 10;
  audio.muted[PcAudio::kSpeaker] = true;
  bar.LoadFromPc();
  ASSERT_EQ(1, bar.level());

  // Stepping from 10 to 0 disables the down button and shows the speaker as off, yet leaves the
  // device's mute as it was.
  Click(ELEM_VOLUME_DOWN);
  EXPECT_EQ(0, bar.level());
  EXPECT_EQ(0, audio.speaker_volume);
  EXPECT_TRUE(scene.disabled.count(ELEM_VOLUME_DOWN));
  EXPECT_FALSE(bar.speaker_on());
  EXPECT_TRUE(audio.muted[PcAudio::kSpeaker]);  // the device's mute is left alone
  EXPECT_EQ("IMAGE_SIDE_PILOT_SPEAKER_MUTE 1234", scene.images[ELEM_PILOT_SPEAKER]);
  EXPECT_EQ("IMAGE_SIDE_PILOT_SHOW_VOL0 1111", scene.images[ELEM_VOLUME_LEVEL]);
  Click(ELEM_VOLUME_DOWN);  // nothing below 0
  EXPECT_EQ(0, bar.level());

  // A step up from silence also unmutes the device.
  Click(ELEM_VOLUME_UP);
  EXPECT_EQ(1, bar.level());
  EXPECT_EQ(10, audio.speaker_volume);
  EXPECT_FALSE(scene.disabled.count(ELEM_VOLUME_DOWN));
  EXPECT_TRUE(bar.speaker_on());
  EXPECT_FALSE(audio.muted[PcAudio::kSpeaker]);
  EXPECT_EQ("IMAGE_SIDE_PILOT_SPEAKER 1234", scene.images[ELEM_PILOT_SPEAKER]);
}

TEST_F(VolumeBarTest, VolumeTopAndStepDownUnmutes) {
  audio.speaker_volume = 90;
  bar.LoadFromPc();
  // 90 plus one step gives 100, level 10, which disables the up button; a further up click changes
  // nothing.
  Click(ELEM_VOLUME_UP);
  EXPECT_EQ(10, bar.level());
  EXPECT_EQ(100, audio.speaker_volume);
  EXPECT_TRUE(scene.disabled.count(ELEM_VOLUME_UP));
  Click(ELEM_VOLUME_UP);
  EXPECT_EQ(10, bar.level());

  Click(ELEM_VOLUME_MUTE);
  ASSERT_TRUE(audio.muted[PcAudio::kSpeaker]);
  // A step down from a muted speaker unmutes it, and 100 becomes 90.
  Click(ELEM_VOLUME_DOWN);
  EXPECT_EQ(9, bar.level());
  EXPECT_EQ(90, audio.speaker_volume);
  EXPECT_FALSE(scene.disabled.count(ELEM_VOLUME_UP));
  EXPECT_FALSE(audio.muted[PcAudio::kSpeaker]);
  EXPECT_TRUE(bar.speaker_on());
}

TEST_F(VolumeBarTest, ASessionStartsFromThePcWithTheBarClosed) {
  struct Case {
    int volume;
    bool muted;
    int level;
    bool speaker_on;
    bool down_disabled, up_disabled;
    const char* speaker_image;
  };
  const Case cases[] = {
      {57, false, 5, true, false, false, "IMAGE_SIDE_PILOT_SPEAKER 1234"},
      {57, true, 5, false, false, false, "IMAGE_SIDE_PILOT_SPEAKER_MUTE 1234"},
      // Silent but not muted: the speaker shows as off all the same.
      {4, false, 0, false, true, false, "IMAGE_SIDE_PILOT_SPEAKER_MUTE 1234"},
      {100, false, 10, true, false, true, "IMAGE_SIDE_PILOT_SPEAKER 1234"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.volume);
    // Cleared so that each case sees only what its own StartSession disabled.
    scene.disabled.clear();
    audio.speaker_volume = k.volume;
    audio.muted[PcAudio::kSpeaker] = k.muted;
    bar.StartSession();
    EXPECT_EQ(k.level, bar.level());
    EXPECT_EQ(k.speaker_on, bar.speaker_on());
    EXPECT_EQ(k.down_disabled, scene.disabled.count(ELEM_VOLUME_DOWN) == 1);
    EXPECT_EQ(k.up_disabled, scene.disabled.count(ELEM_VOLUME_UP) == 1);
    EXPECT_EQ(k.speaker_image, scene.images[ELEM_PILOT_SPEAKER]);
    EXPECT_EQ(k.muted, audio.muted[PcAudio::kSpeaker]);  // the device is only read
  }

  // The PC's state taken again in the session: the steps that lead somewhere are enabled again.
  audio.speaker_volume = 0;
  // At 0 percent TakePc disables down; at 50 it enables both steps again.
  bar.TakePc();
  EXPECT_TRUE(scene.disabled.count(ELEM_VOLUME_DOWN));
  audio.speaker_volume = 50;
  bar.TakePc();
  EXPECT_FALSE(scene.disabled.count(ELEM_VOLUME_DOWN));
  EXPECT_FALSE(scene.disabled.count(ELEM_VOLUME_UP));
  EXPECT_TRUE(bar.speaker_on());

  // A bar left open when a session ended: the next session's first click opens it again.
  Click(ELEM_PILOT_SPEAKER);
  ASSERT_TRUE(bar.shown());
  // Starting a session closes a bar left open, so the next speaker click opens it rather than
  // closing it.
  bar.StartSession();
  EXPECT_FALSE(bar.shown());
  Click(ELEM_PILOT_SPEAKER);
  EXPECT_TRUE(bar.shown());
  EXPECT_TRUE(scene.volume_bar_shown);
}

}  // namespace
}  // namespace windows_test
