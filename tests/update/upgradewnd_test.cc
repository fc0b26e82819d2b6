// The download window: progress drawing, the end of a download as the main window hears it, the
// failure texts, and downloads that are started again or stopped.
#include "src/windows/upgradewnd.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <sys/wait.h>

#include "rtc/base/criticalsection.h"
#include "rtc/base/messagedigest.h"
#include "src/windows/dialogwnd.h"
#include "src/windows/sha1digest.h"
#include "tests/update/http_server.h"
#include "tests/update/window_fixture.h"

namespace update_test {
namespace {

struct Owner : UpdateResultReceiver {
  void OnUpdateResult(int result) override { results.push_back(result); }
  std::vector<int> results;
};

// A transfer the test steers: it makes its progress reports, then waits until released, calling
// in every few milliseconds as a real transfer does (so that a cancel reaches it), and returns its
// result.
class FakeTransfer {
 public:
  std::vector<std::pair<uint64_t, uint64_t>> reports;
  uint32_t result = 0;

  UpgradeWnd::Downloader Fn() {
    return [this](const std::string& url, const std::string&, platform::DownloadProgress* p) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        urls_.push_back(url);
      }
      for (auto [done, total] : reports) p->OnProgress(done, total);
      started_.Set();
      std::unique_lock<std::mutex> lock(mutex_);
      auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!released_ && std::chrono::steady_clock::now() < give_up) {
        if (!p->OnProgress(0, 0)) {
          cancelled_ = true;
          lock.unlock();
          finished_.Set();
          return platform::kDownloadOtherFailure;
        }
        cv_.wait_for(lock, std::chrono::milliseconds(5));
      }
      released_ = false;
      lock.unlock();
      finished_.Set();
      return result;
    };
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  bool WaitStarted() { return started_.Wait(10000); }
  bool WaitFinished() { return finished_.Wait(10000); }
  bool cancelled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  bool cancelled_ = false;
  std::vector<std::string> urls_;
  rtc::Event started_{false, false};
  rtc::Event finished_{false, false};
};

class UpgradeWndTest : public WindowTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/upgradewnd_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override {
    wnd.reset();
    std::filesystem::remove_all(dir_);
  }
  void Open(UpgradeWnd::Downloader downloader = {}) {
    wnd = std::make_unique<UpgradeWnd>(&owner, dir_, std::move(downloader));
    ASSERT_NE(wnd->Create(0, "软件升级", kUpdateWindowStyle, 0), 0u);
    driver->Pump();
    ASSERT_TRUE(wnd->GetBuildError().empty()) << wnd->GetBuildError();
  }
  UpdateRequest Offer(const std::string& url) {
    UpdateRequest offer;
    offer.httpurl = url;
    return offer;
  }
  // The window with the real transfer, which sets done_event when it returns.
  void OpenWithRealDownloads() {
    rtc::Event& done = done_event;
    Open([&done](const std::string& url, const std::string& path, platform::DownloadProgress* p) {
      uint32_t rc = platform::DownloadToFile(url, path, p);
      done.Set();
      return rc;
    });
  }
  // One poll of the download timer.
  void Tick() {
    clock.AdvanceTimeMillis(UpgradeWnd::kTimerDownloadMs);
    driver->Pump();
  }
  bool TimerRunning() { return dispatcher->HasTimer(wnd->GetHWND(), UpgradeWnd::kTimerDownload); }

  // The download thread stores its result after the transfer has returned: wait for that store,
  // bounded in real time, before the next tick reads it.
  bool WaitForResult() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (wnd->progress_value() < 100) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::yield();
    }
    return true;
  }

  Owner owner;
  // Set by transfers that run on the window's download thread: it must outlive the window.
  rtc::Event done_event{false, false};
  std::unique_ptr<UpgradeWnd> wnd;
  std::string dir_;
};

TEST_F(UpgradeWndTest, TheBarTheLightPointAndTheNumberTravelTogether) {
  Open();
  // The number's box is 20 pixels wide and grows to its text where that is wider (7 pixels a digit
  // or sign when measured without a display): "100%" shows whole.
  struct Case {
    int p;
    int bar;  // trunc(p * 3.5)
    int number_width;
  } cases[] = {{0, 0, 20}, {1, 3, 20}, {37, 129, 21}, {99, 346, 21}, {100, 350, 28}, {5, 17, 20}};
  for (const Case& c : cases) {
    wnd->DrawProgress(c.p);
    driver->Pump();
    auto* num = Find(*wnd, "progress_num");
    auto* grid = Find(*wnd, "progress_grid");
    auto* light = Find(*wnd, "lightPoint");
    EXPECT_EQ(num->GetText(), std::to_string(c.p) + "%") << c.p;
    EXPECT_EQ(num->GetPos(), (ui::Rect{134 + c.bar, 140, 134 + c.bar + c.number_width, 154}))
        << c.p;
    EXPECT_EQ(grid->GetFixedWidth(), c.bar) << c.p;
    EXPECT_EQ(grid->GetPos(), (ui::Rect{144, 170, 144 + c.bar, 182})) << c.p;
    EXPECT_NE(grid->GetBkImage().find("progress_grid.png"), std::string::npos) << c.p;
    EXPECT_EQ(light->GetPos(), (ui::Rect{135 + c.bar, 166, 153 + c.bar, 186})) << c.p;
  }
}

TEST_F(UpgradeWndTest, AnInstallerFromTheServerArrivesWholeBeforeTheWindowSaysSo) {
  HttpServer server;
  std::string body(300000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13 % 256);
  server.Set("/PilotSetup.exe", HttpReply::Body(200, body));
  OpenWithRealDownloads();
  wnd->StartDownload(Offer(server.Url("/PilotSetup.exe")));
  EXPECT_TRUE(TimerRunning());
  ASSERT_TRUE(done_event.Wait(10000));
  ASSERT_TRUE(WaitForResult());
  Tick();
  EXPECT_EQ(owner.results, std::vector<int>{0});
  EXPECT_FALSE(TimerRunning());
  EXPECT_EQ(Find(*wnd, "progress_num")->GetText(), "100%");
  EXPECT_EQ(Find<ui::Progress>(*wnd, "progress")->GetValue(), 100);
  // What the main window checks next.
  std::string expected = rtc::Sha1Hex(body);
  for (char& ch : expected) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(Sha1OfFile(dir_ + "PilotSetup.exe"), expected);
}

TEST_F(UpgradeWndTest, AMissingInstallerIsReportedAndShownAsABadAddress) {
  HttpServer server;
  OpenWithRealDownloads();
  wnd->StartDownload(Offer(server.Url("/gone.exe")));
  ASSERT_TRUE(done_event.Wait(10000));
  ASSERT_TRUE(WaitForResult());
  Tick();
  ASSERT_EQ(owner.results.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(owner.results[0]), 0x800C0008u);
  EXPECT_FALSE(TimerRunning());
  wnd->ShowError(owner.results[0]);
  auto* tip = Find(*wnd, "tip");
  EXPECT_TRUE(tip->IsVisible());
  EXPECT_EQ(tip->GetText(), "升级失败，资源文件地址无效");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "PilotSetup.exe"));
  // The close button is not acted on, nor is a close through the window manager.
  ASSERT_TRUE(driver->Click(*wnd, "closebtn"));
  driver->Pump();
  EXPECT_TRUE(ui::IsWindow(wnd->GetHWND()));
  ui::PostMessage(wnd->GetHWND(), ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0);
  driver->Pump();
  EXPECT_TRUE(ui::IsWindow(wnd->GetHWND()));
  // The next download hides the old failure.
  wnd->StartDownload(Offer(server.Url("/gone.exe")));
  EXPECT_FALSE(tip->IsVisible());
}

TEST_F(UpgradeWndTest, FailuresReachTheMainWindowAsTheirCodesAndTexts) {
  struct Case {
    uint32_t transfer;  // what the transfer returns
    uint32_t reported;
    const char* text;
  } cases[] = {
      {platform::kDownloadOutOfMemory, 0x8007000Eu, "升级失败，磁盘空间不足"},
      {platform::kDownloadFailure, 0x800C0008u, "升级失败，资源文件地址无效"},
      {platform::kDownloadOtherFailure, 0x2001u, "升级失败，下载文件未知网页错误"},
  };
  FakeTransfer transfer;
  Open(transfer.Fn());
  for (const Case& c : cases) {
    owner.results.clear();
    transfer.result = c.transfer;
    wnd->StartDownload(Offer("http://127.0.0.1/x"));
    transfer.Release();
    ASSERT_TRUE(transfer.WaitFinished());
  ASSERT_TRUE(WaitForResult());
    // A new start drops whatever the one before left behind.
    wnd->StartDownload(Offer("http://127.0.0.1/x"));
    transfer.Release();
    ASSERT_TRUE(transfer.WaitFinished());
  ASSERT_TRUE(WaitForResult());
    Tick();
    ASSERT_EQ(owner.results.size(), 1u) << c.transfer;
    EXPECT_EQ(static_cast<uint32_t>(owner.results[0]), c.reported);
    wnd->ShowError(owner.results[0]);
    EXPECT_EQ(Find(*wnd, "tip")->GetText(), c.text);
  }
  // The storage-path failure and codes nobody knows have texts too.
  EXPECT_STREQ(UpgradeWnd::ErrorText(0x2000), "升级失败，获取存储路径失败");
  EXPECT_STREQ(UpgradeWnd::ErrorText(12345), "升级失败，下载文件未知网页错误");
}

TEST_F(UpgradeWndTest, AllBytesInIsNotYetAWholeFile) {
  FakeTransfer transfer;
  transfer.reports = {{1000, 4000}, {4000, 4000}};
  Open(transfer.Fn());
  wnd->StartDownload(Offer("http://127.0.0.1/x"));
  ASSERT_TRUE(transfer.WaitStarted());
  Tick();
  Tick();
  EXPECT_TRUE(owner.results.empty());
  EXPECT_EQ(Find(*wnd, "progress_num")->GetText(), "99%");
  EXPECT_TRUE(TimerRunning());
  transfer.Release();
  ASSERT_TRUE(transfer.WaitFinished());
  ASSERT_TRUE(WaitForResult());
  Tick();
  EXPECT_EQ(owner.results, std::vector<int>{0});
}

TEST_F(UpgradeWndTest, ADownloadWithoutASizeStillEnds) {
  FakeTransfer transfer;
  transfer.reports = {{1000, 0}, {5000, 0}};
  Open(transfer.Fn());
  wnd->StartDownload(Offer("http://127.0.0.1/x"));
  ASSERT_TRUE(transfer.WaitStarted());
  Tick();
  EXPECT_EQ(Find(*wnd, "progress_num")->GetText(), "0%");
  transfer.Release();
  ASSERT_TRUE(transfer.WaitFinished());
  ASSERT_TRUE(WaitForResult());
  Tick();
  EXPECT_EQ(owner.results, std::vector<int>{0});
}

TEST_F(UpgradeWndTest, ASecondDownloadIsNotEndedByTheFirstOnesResult) {
  FakeTransfer transfer;
  Open(transfer.Fn());
  wnd->StartDownload(Offer("http://127.0.0.1/first"));
  ASSERT_TRUE(transfer.WaitStarted());
  transfer.Release();
  ASSERT_TRUE(transfer.WaitFinished());
  ASSERT_TRUE(WaitForResult());
  Tick();
  ASSERT_EQ(owner.results, std::vector<int>{0});

  wnd->StartDownload(Offer("http://127.0.0.1/second"));
  ASSERT_TRUE(transfer.WaitStarted());
  EXPECT_EQ(Find<ui::Progress>(*wnd, "progress")->GetValue(), 0);
  Tick();
  EXPECT_EQ(owner.results, std::vector<int>{0});  // nothing new yet
  transfer.Release();
  ASSERT_TRUE(transfer.WaitFinished());
  ASSERT_TRUE(WaitForResult());
  Tick();
  EXPECT_EQ(owner.results, (std::vector<int>{0, 0}));
}

TEST_F(UpgradeWndTest, ClosingTheWindowStopsARunningDownload) {
  FakeTransfer transfer;
  Open(transfer.Fn());
  wnd->StartDownload(Offer("http://127.0.0.1/x"));
  ASSERT_TRUE(transfer.WaitStarted());
  wnd.reset();  // returns only once the transfer has given up
  EXPECT_TRUE(transfer.cancelled());
  EXPECT_TRUE(owner.results.empty());
}

// The installer that runs is the file whose digest was checked: a file moved over its name after
// the check, or a new download started since, never runs in its place.
TEST_F(UpgradeWndTest, OnlyTheCheckedInstallerEverStarts) {
  HttpServer server;
  const std::string installer = "#!/bin/sh\necho checked >> ran\n";
  server.Set("/PilotSetup.exe", HttpReply::Body(200, installer));
  OpenWithRealDownloads();
  wnd->StartDownload(Offer(server.Url("/PilotSetup.exe")));
  ASSERT_TRUE(done_event.Wait(10000));
  ASSERT_TRUE(WaitForResult());
  Tick();
  ASSERT_EQ(owner.results, std::vector<int>{0});
  const std::string path = dir_ + "PilotSetup.exe";
  auto mode = [&] { return std::filesystem::status(path).permissions(); };
  // Not runnable before its digest is known.
  EXPECT_EQ(mode(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string digest = rtc::Sha1Hex(installer);
  std::string lower = digest;
  for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  std::string error;
  EXPECT_FALSE(wnd->VerifyInstaller(lower));
  EXPECT_EQ(wnd->StartInstaller({}, dir_, &error), -1);
  EXPECT_EQ(mode(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(wnd->VerifyInstaller(digest));
  EXPECT_EQ(mode(), std::filesystem::perms::owner_all);

  // Swapped between the check and the start.
  {
    std::ofstream(dir_ + "other") << "#!/bin/sh\necho swapped >> ran\n";
  }
  std::filesystem::permissions(dir_ + "other", std::filesystem::perms::owner_all);
  std::filesystem::rename(dir_ + "other", path);
  pid_t pid = wnd->StartInstaller({"-update", "yes"}, dir_, &error);
  ASSERT_GT(pid, 0) << error;
  int status = platform::ReapProcess(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(dir_ + "ran");
  std::stringstream ran;
  ran << in.rdbuf();
  EXPECT_EQ(ran.str(), "checked\n");

  // A new download forgets the checked file.
  wnd->StartDownload(Offer(server.Url("/PilotSetup.exe")));
  EXPECT_EQ(wnd->StartInstaller({}, dir_, &error), -1);
}

}  // namespace
}  // namespace update_test
