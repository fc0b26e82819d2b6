#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "platform/media/mp3_sound_devices.h"
#include "platform/pulse_server.h"
#include "platform/ui/headless.h"
#include "platform/ui/window.h"
#include "src/ui_assets/soundplayer.h"
#include "support/hang_guard.h"
#include "support/sound_server_patience.h"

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
  testing_support::SoundServerPatience patience_;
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

constexpr std::chrono::milliseconds kBound{testing_support::HangGuardMs(10000)};

// Runs `call` on a thread of its own; whether it returned while the sound server took nothing.
// When it did not, `let_go` makes the server take samples again, so that the call can end.
template <typename Call, typename LetGo>
bool ReturnsWhileStalled(Call call, LetGo let_go) {
  auto returned = std::async(std::launch::async, call);
  if (returned.wait_for(kBound) == std::future_status::ready) return true;
  let_go();
  returned.wait();
  return false;
}

// A sound server that has stopped taking samples: every write and drain waits until its output
// is interrupted (or the server is let go, which only a failing test does, so that it can end).
class StalledServer {
 public:
  platform::SoundOutputOpener Opener() {
    return [this](const platform::SoundFormat&, std::string*) {
      return std::make_unique<Output>(this);
    };
  }
  // Waits (bounded) until `n` writes in all have started waiting.
  bool WaitForWrites(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return writes_ >= n; });
  }
  // Outputs not yet destroyed.
  int live() {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
  }
  // Lets every write and drain through, so that a call that waits for them can end.
  void LetGo() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      let_go_ = true;
    }
    changed_.notify_all();
  }

 private:
  class Output : public platform::SoundOutput {
   public:
    explicit Output(StalledServer* server) : server_(server) {
      std::lock_guard<std::mutex> lock(server_->mutex_);
      ++server_->live_;
    }
    ~Output() override {
      std::lock_guard<std::mutex> lock(server_->mutex_);
      --server_->live_;
    }
    bool Write(const void*, size_t) override {
      std::unique_lock<std::mutex> lock(server_->mutex_);
      ++server_->writes_;
      server_->changed_.notify_all();
      return Wait(lock);
    }
    bool Drain() override {
      std::unique_lock<std::mutex> lock(server_->mutex_);
      return Wait(lock);
    }
    void Interrupt() override {
      {
        std::lock_guard<std::mutex> lock(server_->mutex_);
        interrupted_ = true;
      }
      server_->changed_.notify_all();
    }

   private:
    bool Wait(std::unique_lock<std::mutex>& lock) {
      server_->changed_.wait(lock, [&] { return interrupted_ || server_->let_go_; });
      return !interrupted_;
    }
    StalledServer* server_;
    bool interrupted_ = false;  // under the server's mutex
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  int live_ = 0;
  int writes_ = 0;
  bool let_go_ = false;
};

class Mp3StalledServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTone()) GTEST_SKIP() << "no test tone (sox and lame make it)";
  }
  StalledServer server_;
};

// Stopping the ring must not wait for a server that takes nothing: the window's thread would
// stand still until it did. The output goes with the stop, and the next sound plays.
TEST_F(Mp3StalledServerTest, StopReturnsWhileAWriteWaitsAndTheNextSoundPlays) {
  SoundPlayer player(std::make_unique<Mp3SoundDevices>(server_.Opener()), kFixtures);
  ASSERT_EQ(player.Open(), 0u);
  ASSERT_EQ(player.Play("tone.mp3", 0), 0u);
  ASSERT_TRUE(server_.WaitForWrites(1));
  uint32_t stopped = 1;
  EXPECT_TRUE(ReturnsWhileStalled([&] { stopped = player.Stop(); }, [&] { server_.LetGo(); }));
  EXPECT_EQ(stopped, 0u);
  EXPECT_EQ(player.playing_device(), 0u);
  EXPECT_EQ(server_.live(), 0);  // nothing more is heard

  ASSERT_EQ(player.Play("tone.mp3", 0), 0u);
  EXPECT_TRUE(server_.WaitForWrites(2));
  EXPECT_EQ(server_.live(), 1);
  EXPECT_TRUE(ReturnsWhileStalled([&] { stopped = player.Stop(); }, [&] { server_.LetGo(); }));
  EXPECT_EQ(server_.live(), 0);
}

// The window going away with a sound whose write waits: every playback thread has ended by the
// time the player is gone.
TEST_F(Mp3StalledServerTest, DestructionWhileAWriteWaitsEndsThePlayback) {
  auto player = std::make_unique<SoundPlayer>(std::make_unique<Mp3SoundDevices>(server_.Opener()),
                                              kFixtures);
  ASSERT_EQ(player->Open(), 0u);
  ASSERT_EQ(player->Play("tone.mp3", 0), 0u);
  ASSERT_TRUE(server_.WaitForWrites(1));
  EXPECT_TRUE(ReturnsWhileStalled([&] { player.reset(); }, [&] { server_.LetGo(); }));
  EXPECT_EQ(server_.live(), 0);
}

// A server that stops answering while the sound plays (stopped in its tracks here) takes nothing
// more: closing the sound must not wait for it.
TEST_F(Mp3PlaybackTest, ClosingReturnsWhileTheServerTakesNothing) {
  Mp3SoundDevices devices(server_.server());
  uint32_t device = 0;
  ASSERT_EQ(devices.OpenFile(kTone, &device), 0u);
  bool reported = false;
  ASSERT_EQ(devices.Play(device, [&reported](uint32_t) { reported = true; }), 0u);
  // The tone lasts 0.3 s and is taken as it plays: the player is still writing or draining.
  ASSERT_EQ(kill(server_.pid(), SIGSTOP), 0);
  uint32_t closed = 1;
  EXPECT_TRUE(ReturnsWhileStalled([&] { closed = devices.Close(device); },
                                  [&] { kill(server_.pid(), SIGCONT); }));
  kill(server_.pid(), SIGCONT);
  EXPECT_EQ(closed, 0u);
  EXPECT_FALSE(reported);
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
