/*
 * Tests VolumeBar as DriveControl's clicks drive it, against a fake PC audio device and a fake
 * scene that records images, disabled elements, the bar's visibility and its timer. Level is the
 * speaker volume in tenths, truncated: 57 gives 5, 90 gives 9, 4 gives 0 and 100 gives 10. Each
 * step then writes level × 10 back to the device. The fake clock lets tests step the bar's
 * two-second close through OnTimer. StartSession re-reads the PC and closes the bar; reopening the
 * bar within a session keeps its level.
 */
#include "src/windows/volumebar.h"

#include <gtest/gtest.h>

#include "rtc/base/timeutils.h"
#include "windows/drive_fakes.h"

namespace windows_test {
namespace {

using E = DriveElements;

// Only the speaker has a volume; any other device reads 0, and SetVolume fails the test for any
// device but the speaker. mute_calls counts mute writes, so a test can prove a click had no
// effect.
class FakePcAudio : public PcAudio {
 public:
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

  int speaker_volume = 57;
  // Indexed by device id; the tests use only PcAudio::kMicrophone and PcAudio::kSpeaker.
  bool muted[2] = {false, false};
  int mute_calls = 0;
};

class VolumeBarTest : public ::testing::Test {
 protected:
  VolumeBarTest() : bar(&scene, &audio), drive(&scene, &sink) {
    // The session starts with the microphone, mute and both volume buttons present.
    // MicrophoneAndSpeakerMute removes two of them to check clicks without their buttons.
    scene.elements.insert({E::kMicrophone, E::kSpeakerMute, E::kVolumeDown, E::kVolumeUp});
    drive.SetVolumeBar(&bar);
    drive.StartSession();
  }

  void Click(int id) { drive.OnElementClick(id); }

  // Declared first, so the fake clock is in place before every other member is built and is
  // destroyed after them all. bar precedes drive for the same reason, since drive keeps a pointer
  // to it.
  rtc::ScopedFakeClock clock;
  FakeScene scene;
  FakeCommandSink sink;
  FakePcAudio audio;
  VolumeBar bar;
  DriveControl drive;
};

TEST_F(VolumeBarTest, OpeningReadsThePcOnceAndClosesTwoSecondsAfterLastUse) {
  audio.muted[PcAudio::kMicrophone] = true;
  Click(E::kSpeaker);
  EXPECT_TRUE(bar.shown());
  EXPECT_TRUE(scene.volume_bar_shown);
  EXPECT_TRUE(scene.volume_timer);
  // 57 read from the PC gives level 5. The muted microphone shows its muted image.
  EXPECT_EQ(5, bar.level());
  EXPECT_FALSE(bar.mic_on());
  EXPECT_EQ("IMAGE_SIDE_PILOT_MIC_MUTE 1234", scene.images[E::kMicrophone]);
  EXPECT_EQ("IMAGE_SIDE_PILOT_SPEAKER 1234", scene.images[E::kSpeaker]);
  EXPECT_EQ("IMAGE_SIDE_PILOT_SET_VOL 1222", scene.images[E::kSpeakerMute]);
  EXPECT_EQ("IMAGE_SIDE_PILOT_SHOW_VOL5 1111", scene.images[E::kVolumeShow]);

  clock.AdvanceTimeMillis(1500);
  // Opening at 0 ms and using the bar at 1500 ms moves the close to 3500 ms. At 3000 ms the bar is
  // still open, and at 3501 ms OnTimer closes it and stops the timer.
  Click(E::kVolumeUp);  // a use pushes the closing back
  clock.AdvanceTimeMillis(1500);
  bar.OnTimer();
  EXPECT_TRUE(bar.shown());
  clock.AdvanceTimeMillis(501);
  bar.OnTimer();
  EXPECT_FALSE(bar.shown());
  EXPECT_FALSE(scene.volume_bar_shown);
  EXPECT_FALSE(scene.volume_timer);

  // Opened again: the PC is not read a second time.
  audio.speaker_volume = 90;
  Click(E::kSpeaker);
  // The device now reads 90, but the level is 6: the 5 read at first plus the one step up, so
  // reopening did not read the PC.
  EXPECT_EQ(6, bar.level());
  Click(E::kSpeaker);
  EXPECT_FALSE(bar.shown());
  EXPECT_FALSE(scene.volume_timer);
}

TEST_F(VolumeBarTest, MicrophoneAndSpeakerMute) {
  // LoadFromPc reads the device without opening the bar. Each microphone click flips the device's
  // mute.
  bar.LoadFromPc();
  Click(E::kMicrophone);
  EXPECT_TRUE(audio.muted[PcAudio::kMicrophone]);
  EXPECT_FALSE(bar.mic_on());
  Click(E::kMicrophone);
  EXPECT_FALSE(audio.muted[PcAudio::kMicrophone]);
  EXPECT_EQ("IMAGE_SIDE_PILOT_MIC 1234", scene.images[E::kMicrophone]);

  Click(E::kSpeakerMute);
  EXPECT_TRUE(audio.muted[PcAudio::kSpeaker]);
  EXPECT_EQ("IMAGE_SIDE_PILOT_SPEAKER_MUTE 1234", scene.images[E::kSpeaker]);
  EXPECT_EQ("IMAGE_SIDE_PILOT_SET_VOL_MUTE 1222", scene.images[E::kSpeakerMute]);

  // Without their buttons the clicks do nothing.
  scene.elements.erase(E::kMicrophone);
  scene.elements.erase(E::kSpeakerMute);
  const int calls = audio.mute_calls;
  Click(E::kMicrophone);
  Click(E::kSpeakerMute);
  // With the buttons gone, neither click writes a mute nor sends a command.
  EXPECT_EQ(calls, audio.mute_calls);
  EXPECT_TRUE(sink.commands.empty());
}

TEST_F(VolumeBarTest, VolumeStepsToSilenceAndBack) {
  audio.speaker_volume = 10;
  audio.muted[PcAudio::kSpeaker] = true;
  bar.LoadFromPc();
  ASSERT_EQ(1, bar.level());

  // Stepping from 1 to 0 writes volume 0, disables the down button and shows the speaker as off,
  // but never writes the device's mute.
  Click(E::kVolumeDown);
  EXPECT_EQ(0, bar.level());
  EXPECT_EQ(0, audio.speaker_volume);
  EXPECT_TRUE(scene.disabled.count(E::kVolumeDown));
  EXPECT_FALSE(bar.speaker_on());
  EXPECT_TRUE(audio.muted[PcAudio::kSpeaker]);  // the device's mute is left alone
  EXPECT_EQ("IMAGE_SIDE_PILOT_SPEAKER_MUTE 1234", scene.images[E::kSpeaker]);
  EXPECT_EQ("IMAGE_SIDE_PILOT_SHOW_VOL0 1111", scene.images[E::kVolumeShow]);
  Click(E::kVolumeDown);  // nothing below 0
  EXPECT_EQ(0, bar.level());

  // Stepping up from 0 writes 10, re-enables the down button and unmutes the device.
  Click(E::kVolumeUp);
  EXPECT_EQ(1, bar.level());
  EXPECT_EQ(10, audio.speaker_volume);
  EXPECT_FALSE(scene.disabled.count(E::kVolumeDown));
  EXPECT_TRUE(bar.speaker_on());
  EXPECT_FALSE(audio.muted[PcAudio::kSpeaker]);
  EXPECT_EQ("IMAGE_SIDE_PILOT_SPEAKER 1234", scene.images[E::kSpeaker]);
}

TEST_F(VolumeBarTest, VolumeTopAndStepDownUnmutes) {
  audio.speaker_volume = 90;
  bar.LoadFromPc();
  // 90 steps to level 10, writes 100 and disables the up button; a further step stays at 10.
  Click(E::kVolumeUp);
  EXPECT_EQ(10, bar.level());
  EXPECT_EQ(100, audio.speaker_volume);
  EXPECT_TRUE(scene.disabled.count(E::kVolumeUp));
  Click(E::kVolumeUp);
  EXPECT_EQ(10, bar.level());

  Click(E::kSpeakerMute);
  ASSERT_TRUE(audio.muted[PcAudio::kSpeaker]);
  // Stepping down from a muted speaker writes 90 and also unmutes the device.
  Click(E::kVolumeDown);
  EXPECT_EQ(9, bar.level());
  EXPECT_EQ(90, audio.speaker_volume);
  EXPECT_FALSE(scene.disabled.count(E::kVolumeUp));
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
    scene.disabled.clear();
    audio.speaker_volume = k.volume;
    audio.muted[PcAudio::kSpeaker] = k.muted;
    bar.StartSession();
    EXPECT_EQ(k.level, bar.level());
    EXPECT_EQ(k.speaker_on, bar.speaker_on());
    EXPECT_EQ(k.down_disabled, scene.disabled.count(E::kVolumeDown) == 1);
    EXPECT_EQ(k.up_disabled, scene.disabled.count(E::kVolumeUp) == 1);
    EXPECT_EQ(k.speaker_image, scene.images[E::kSpeaker]);
    // Each session start reads the device's mute and never writes it.
    EXPECT_EQ(k.muted, audio.muted[PcAudio::kSpeaker]);  // the device is only read
  }

  // A bar left open when a session ended: the next session's first click opens it again.
  Click(E::kSpeaker);
  ASSERT_TRUE(bar.shown());
  // A bar still open when a session starts is closed by it, so the next click opens it again
  // instead of closing it.
  bar.StartSession();
  EXPECT_FALSE(bar.shown());
  Click(E::kSpeaker);
  EXPECT_TRUE(bar.shown());
  EXPECT_TRUE(scene.volume_bar_shown);
}

}  // namespace
}  // namespace windows_test
