/*
 * Tests SoundPlayer against a fake device layer that records each call as a string in a shared
 * FakeDevicesState, hands out ids from 10 upward and fails opening, playing or closing on demand.
 * The fixture owns that state and builds the player with a base folder that is prefixed to each
 * relative sound name, so expectations compare full paths and the exact order of calls. The tests
 * cover the waveform output being opened only once, how errors are returned and logged, and
 * closing a file whose playback could not start. They also cover keeping a sound tracked when its
 * close fails, closing an older sound before a new one, the order of closes on destruction, and a
 * completion made on another thread reaching a window as a notice.
 */
#include "src/ui_assets/soundplayer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/headless.h"
#include "platform/ui/window.h"
#include "windows/log_capture.h"

namespace {

using windows_test::LogCapture;

// Devices as the player sees them: what is open, every call in order, and errors on demand.
struct FakeDevicesState {
  // Each successful open takes the next id, so the first device in a test is 10 and the second is
  // 11; zero is never handed out, which lets the tests read 0 from waveform_device() or
  // playing_device() as nothing held.
  uint32_t next_id = 10;
  std::map<uint32_t, std::string> open;  // id -> path ("wave" for the waveform output)
  std::vector<std::string> calls;
  // A path listed here makes OpenFile return its code before an id is taken, so the failed open
  // neither uses up an id nor appears in open.
  std::map<std::string, uint32_t> open_errors;  // path -> code
  uint32_t waveform_error = 0;
  uint32_t play_error = 0;
  uint32_t close_error = 0;
  // Play keeps the callback the player passes, so a test can call it later, from any thread, as
  // the device reporting that a sound ended.
  platform::SoundDevices::Completion completion;
};

class FakeDevices : public platform::SoundDevices {
 public:
  explicit FakeDevices(FakeDevicesState* s) : s_(s) {}
  uint32_t OpenWaveform(uint32_t* device) override {
    s_->calls.push_back("open wave");
    // On failure *device is not written and nothing is added to open.
    if (s_->waveform_error) return s_->waveform_error;
    *device = s_->next_id++;
    s_->open[*device] = "wave";
    return 0;
  }
  uint32_t OpenFile(const std::string& path, uint32_t* device) override {
    s_->calls.push_back("open " + path);
    auto err = s_->open_errors.find(path);
    if (err != s_->open_errors.end()) return err->second;
    *device = s_->next_id++;
    s_->open[*device] = path;
    return 0;
  }
  uint32_t Play(uint32_t device, Completion done) override {
    s_->calls.push_back("play " + std::to_string(device));
    // A failing Play does not store the callback, so completion stays empty.
    if (s_->play_error) return s_->play_error;
    s_->completion = std::move(done);
    return 0;
  }
  uint32_t Close(uint32_t device) override {
    s_->calls.push_back("close " + std::to_string(device));
    // A failing close leaves the id in open, so the device still counts as alive.
    if (s_->close_error) return s_->close_error;
    s_->open.erase(device);
    return 0;
  }
  std::string ErrorText(uint32_t code) override {
    // Only code 275 has a text; any other code gives an empty string, and the test at 90 expects
    // code 266 to be logged as UnknownError.
    return code == 275 ? "The sound file was not found." : std::string();
  }

 private:
  FakeDevicesState* s_;
};

class SoundPlayerTest : public ::testing::Test {
 protected:
  SoundPlayerTest()
      : player(std::make_unique<FakeDevices>(&s), "/opt/orvalen/") {}
  // Declared before player, so the state is built first and destroyed last; the player's
  // destructor still writes its closes into it.
  FakeDevicesState s;
  SoundPlayer player;
};

TEST_F(SoundPlayerTest, OpensTheWaveformOutputOnce) {
  EXPECT_EQ(player.Open(), 0u);
  // The second Open returns 0 without another device call, because the waveform id is already
  // held.
  EXPECT_EQ(player.Open(), 0u);
  EXPECT_EQ(s.calls, std::vector<std::string>{"open wave"});
  EXPECT_EQ(player.waveform_device(), 10u);
}

TEST_F(SoundPlayerTest, WaveformErrorIsReturnedAndReported) {
  s.waveform_error = 266;
  LogCapture log;
  EXPECT_EQ(player.Open(), 266u);
  EXPECT_EQ(player.waveform_device(), 0u);
  EXPECT_EQ(log.Count("PlayVoiceError--UnknownError"), 1u);
  // Not open, so the next call tries again.
  s.waveform_error = 0;
  EXPECT_EQ(player.Open(), 0u);
  // Two "open wave" calls: the one that failed and the retry.
  EXPECT_EQ(s.calls.size(), 2u);
}

TEST_F(SoundPlayerTest, EmptyNameDoesNothing) {
  // Both an empty name and a null name return 0 before any device is touched.
  EXPECT_EQ(player.Play("", 1), 0u);
  EXPECT_EQ(player.Play(nullptr, 1), 0u);
  EXPECT_TRUE(s.calls.empty());
}

TEST_F(SoundPlayerTest, MissingFileLeavesNothingOpen) {
  // The player opens base folder plus name, here "/opt/orvalen/" + "skins/du.mp3".
  s.open_errors["/opt/orvalen/skins/du.mp3"] = 275;
  LogCapture log;
  EXPECT_EQ(player.Play("skins/du.mp3", 1), 275u);
  EXPECT_EQ(player.playing_device(), 0u);
  EXPECT_TRUE(s.open.empty());
  EXPECT_EQ(log.Count("PlayVoiceError--The sound file was not found."), 1u);
  EXPECT_EQ(player.Stop(), 0u);  // nothing to stop
}

TEST_F(SoundPlayerTest, PlayThenStopClosesTheFile) {
  EXPECT_EQ(player.Play("skins/ringbell.mp3", 1), 0u);
  EXPECT_EQ(player.playing_device(), 10u);
  EXPECT_EQ(player.Stop(), 0u);
  EXPECT_EQ(player.playing_device(), 0u);
  // The file is opened, then played on the id it got, then closed on that id.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"open /opt/orvalen/skins/ringbell.mp3", "play 10",
                                               "close 10"}));
  EXPECT_EQ(player.Stop(), 0u);
  // The second Stop finds nothing tracked and issues no close.
  EXPECT_EQ(s.calls.size(), 3u);
}

TEST_F(SoundPlayerTest, PlayThatCannotStartClosesItsFile) {
  s.play_error = 266;
  LogCapture log;
  EXPECT_EQ(player.Play("skins/ringbell.mp3", 1), 266u);
  EXPECT_EQ(player.playing_device(), 0u);
  EXPECT_TRUE(s.open.empty());
  EXPECT_EQ(log.Count("PlayVoiceError--"), 1u);
}

TEST_F(SoundPlayerTest, CloseErrorKeepsTheSoundTracked) {
  ASSERT_EQ(player.Play("skins/du.mp3", 1), 0u);
  s.close_error = 257;
  // Stop returns the close error and keeps id 10, so the later Stop tries the close again and
  // succeeds.
  EXPECT_EQ(player.Stop(), 257u);
  EXPECT_EQ(player.playing_device(), 10u);
  s.close_error = 0;
  EXPECT_EQ(player.Stop(), 0u);
  EXPECT_TRUE(s.open.empty());
}

// A second Play without Stop must not lose the first sound: it would play on with nothing left
// that could close it.
TEST_F(SoundPlayerTest, PlayClosesASoundStillTracked) {
  ASSERT_EQ(player.Play("skins/ringbell.mp3", 1), 0u);
  ASSERT_EQ(player.Play("skins/du.mp3", 1), 0u);
  // Only id 11 is still open, so id 10 was closed by the second Play.
  EXPECT_EQ(s.open, (std::map<uint32_t, std::string>{{11, "/opt/orvalen/skins/du.mp3"}}));
  EXPECT_EQ(player.Stop(), 0u);
  EXPECT_TRUE(s.open.empty());

  // When the old one cannot be closed, the new one is not opened over it.
  ASSERT_EQ(player.Play("skins/ringbell.mp3", 1), 0u);
  s.close_error = 257;
  // The ringbell file took id 12; its close fails with 257, Play returns that code, 12 stays
  // tracked and du is never opened, which leaves one device open.
  EXPECT_EQ(player.Play("skins/du.mp3", 1), 257u);
  EXPECT_EQ(player.playing_device(), 12u);
  EXPECT_EQ(s.open.size(), 1u);
}

TEST(SoundPlayerLifetimeTest, DestructionClosesTheSoundThenTheOutput) {
  FakeDevicesState s;
  {
    SoundPlayer player(std::make_unique<FakeDevices>(&s), "/x/");
    ASSERT_EQ(player.Open(), 0u);
    ASSERT_EQ(player.Play("a.mp3", 1), 0u);
    s.calls.clear();
  }
  // Open took 10 for the waveform output and Play took 11; the destructor closes the sound first,
  // then the output.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"close 11", "close 10"}));
  EXPECT_TRUE(s.open.empty());
}

// Records the completion notices that reach it.
class NoticeWindow : public ui::Window {
 public:
  std::string_view GetWindowClassName() const override { return "NoticeWindow"; }
  ui::LRESULT HandleMessage(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam) override {
    if (msg == MM_MCINOTIFY) notices.push_back({wparam, lparam});
    return Window::HandleMessage(msg, wparam, lparam);
  }
  std::vector<std::pair<ui::WPARAM, ui::LPARAM>> notices;
};

TEST(SoundPlayerNoticeTest, TheEndOfASoundReachesTheWindowFromThePlaybackThread) {
  ui::Dispatcher dispatcher(std::make_unique<ui::HeadlessBackend>());
  NoticeWindow window;
  ASSERT_NE(window.Create(0, "notice", ui::WS_POPUP, 0), 0u);

  FakeDevicesState s;
  SoundPlayer player(std::make_unique<FakeDevices>(&s), "/x/");
  ASSERT_EQ(player.Play("ring.mp3", window.GetHWND()), 0u);
  ASSERT_TRUE(s.completion);
  // The device's end notice is called with id 10 on another thread; join makes sure that call has
  // finished before the pumping starts.
  std::thread playback([&] { s.completion(10); });
  playback.join();
  // The notice only arrives once the dispatcher runs, so it is pumped for up to 100 rounds until
  // one is recorded.
  for (int i = 0; i < 100 && window.notices.empty(); ++i) dispatcher.RunOnce(50);
  ASSERT_EQ(window.notices.size(), 1u);
  EXPECT_EQ(window.notices[0].first, MCI_NOTIFY_SUCCESSFUL);
  // The notice carries MCI_NOTIFY_SUCCESSFUL in wparam and the device id in lparam.
  EXPECT_EQ(window.notices[0].second, 10);
  // The sound stays open after its end until Stop.
  EXPECT_EQ(player.playing_device(), 10u);
}

}  // namespace
