#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "platform/media/mp3_sound_devices.h"
#include "platform/pulse_server.h"
#include "platform/ui/headless.h"
#include "platform/ui/window.h"
#include "src/ui_assets/soundplayer.h"

namespace {

using platform::Mp3SoundDevices;

const std::string kFixtures = PLATFORM_TEST_FIXTURES;
const std::string kTone = kFixtures + "tone.mp3";

bool HaveTone() {
  FILE* f = std::fopen(kTone.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

TEST(Mp3SoundDevicesTest, FilesThatCannotBePlayedAreRefusedAtOpen) {
  Mp3SoundDevices devices("unix:/nonexistent/orvalen/native");
  uint32_t device = 0;
  EXPECT_EQ(devices.OpenFile(kFixtures + "missing.mp3", &device), platform::kSoundErrorFileNotFound);
  const std::string text_file = kFixtures + "not_a_sound.mp3";
  {
    FILE* f = std::fopen(text_file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("this is no sound\n", f);
    std::fclose(f);
  }
  EXPECT_EQ(devices.OpenFile(text_file, &device), platform::kSoundErrorInvalidFile);
  EXPECT_EQ(devices.OpenFile(kFixtures, &device), platform::kSoundErrorInvalidFile);  // a folder
  EXPECT_EQ(device, 0u);
  EXPECT_EQ(devices.OpenCount(), 0u);
  EXPECT_EQ(devices.Play(42, nullptr), platform::kSoundErrorInvalidDevice);
  EXPECT_EQ(devices.Close(42), platform::kSoundErrorInvalidDevice);
  EXPECT_FALSE(devices.ErrorText(platform::kSoundErrorFileNotFound).empty());
  EXPECT_TRUE(devices.ErrorText(1).empty());
}

TEST(Mp3SoundDevicesTest, WithoutSoundOutputPlayFailsAndCloseStillWorks) {
  if (!HaveTone()) GTEST_SKIP() << "no test tone (sox and lame make it)";
  Mp3SoundDevices devices("unix:/nonexistent/orvalen/native");
  uint32_t device = 0;
  ASSERT_EQ(devices.OpenFile(kTone, &device), 0u);
  EXPECT_EQ(devices.Play(device, nullptr), platform::kSoundErrorCannotLoadDriver);
  EXPECT_EQ(devices.Close(device), 0u);
  EXPECT_EQ(devices.OpenCount(), 0u);
}

class Mp3PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTone()) GTEST_SKIP() << "no test tone (sox and lame make it)";
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
  }
  platform_test::PulseServer server_;
};

TEST_F(Mp3PlaybackTest, PlaysToTheEndThenReportsOnceAndCanPlayAgain) {
  Mp3SoundDevices devices(server_.server());
  uint32_t device = 0;
  ASSERT_EQ(devices.OpenFile(kTone, &device), 0u);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::promise<uint32_t> ended;
    auto result = ended.get_future();
    ASSERT_EQ(devices.Play(device, [&ended](uint32_t d) { ended.set_value(d); }), 0u);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(result.get(), device);
  }
  EXPECT_EQ(devices.Close(device), 0u);
}

TEST_F(Mp3PlaybackTest, ClosingWhilePlayingStopsWithoutAReport) {
  Mp3SoundDevices devices(server_.server());
  uint32_t device = 0;
  ASSERT_EQ(devices.OpenFile(kTone, &device), 0u);
  bool reported = false;
  ASSERT_EQ(devices.Play(device, [&reported](uint32_t) { reported = true; }), 0u);
  EXPECT_EQ(devices.Close(device), 0u);  // joins the playback thread
  EXPECT_FALSE(reported);
  EXPECT_EQ(devices.OpenCount(), 0u);
}

class NoticeWindow : public ui::Window {
 public:
  std::string_view GetWindowClassName() const override { return "NoticeWindow"; }
  ui::LRESULT HandleMessage(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam) override {
    if (msg == MM_MCINOTIFY) {
      ++notices;
      last_device = lparam;
    }
    return Window::HandleMessage(msg, wparam, lparam);
  }
  int notices = 0;
  ui::LPARAM last_device = 0;
};

TEST_F(Mp3PlaybackTest, PlayerNotifiesItsWindowWhenTheRingHasPlayed) {
  ui::Dispatcher dispatcher(std::make_unique<ui::HeadlessBackend>());
  NoticeWindow window;
  ASSERT_NE(window.Create(0, "main", ui::WS_POPUP, 0), 0u);
  auto devices = std::make_unique<Mp3SoundDevices>(server_.server());
  Mp3SoundDevices* raw = devices.get();
  {
    SoundPlayer player(std::move(devices), kFixtures);
    ASSERT_EQ(player.Open(), 0u);
    ASSERT_EQ(player.Play("tone.mp3", window.GetHWND()), 0u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (window.notices == 0 && std::chrono::steady_clock::now() < deadline) {
      dispatcher.RunOnce(100);
    }
    EXPECT_EQ(window.notices, 1);
    EXPECT_EQ(static_cast<uint32_t>(window.last_device), player.playing_device());
    EXPECT_EQ(raw->OpenCount(), 2u);  // the output and the finished sound, until Stop
    EXPECT_EQ(player.Stop(), 0u);
    EXPECT_EQ(raw->OpenCount(), 1u);
  }
}

}  // namespace
