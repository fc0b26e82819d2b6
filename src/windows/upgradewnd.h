// The download window: fetches the offered installer beside the program on a thread of its own,
// shows the progress, and tells the main window when the download has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net/download.h"
#include "platform/process.h"
#include "src/common/appversion.h"
#include "src/windows/windowbase.h"

// The main window's side: the end of a download, 0 when the installer file is complete, else
// one of UpgradeWnd's failure codes.
class UpdateResultReceiver {
 public:
  virtual void OnUpdateResult(int result) = 0;

 protected:
  ~UpdateResultReceiver() = default;
};

class UpgradeWnd : public WindowBase, private platform::DownloadProgress {
 public:
  // Failure codes (the progress value outside 0..100).
  static constexpr uint32_t kOutOfMemory = platform::kDownloadOutOfMemory;
  static constexpr uint32_t kDownloadFailure = platform::kDownloadFailure;
  static constexpr uint32_t kNoStoragePath = 0x2000;
  static constexpr uint32_t kUnknownFailure = 0x2001;
  static constexpr uint32_t kTimerDownload = 4096;
  static constexpr int kTimerDownloadMs = 40;
  static constexpr const char kInstallerName[] = "PilotSetup.exe";

  // The transfer: (address, target file, progress) -> 0 or a platform download code.
  using Downloader =
      std::function<uint32_t(const std::string&, const std::string&, platform::DownloadProgress*)>;

  // `folder`: where the installer goes, with its trailing slash; empty: the program's own folder.
  // `downloader`: empty for the real one.
  explicit UpgradeWnd(UpdateResultReceiver* owner, std::string folder = std::string(),
                      Downloader downloader = Downloader());
  // Stops a running download and waits for its thread.
  ~UpgradeWnd() override;

  std::string_view GetWindowClassName() const override { return "UpgradeWnd"; }
  std::string GetSkinFolder() const override { return "\\skins\\ui\\"; }
  std::string GetSkinFile() const override { return "upgrade.xml"; }
  void OnInit() override;
  // Only timers are handled here.
  ui::LRESULT HandleCustomMessage(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam,
                                  bool& handled) override;
  ui::LRESULT OnTimer(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled) override;
  // No notification is acted on (the close button does nothing while a download runs).
  void Notify(ui::TNotifyUI&) override {}
  // Nor does a close from outside (the window manager's): the window is the only one shown while
  // the download runs, and the download reports through its timer.
  ui::LRESULT OnSysCommand(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam,
                           bool& handled) override;

  // Starts downloading the offer's installer; a download still running is stopped first.
  void StartDownload(const UpdateRequest& offer);
  // Shows the text of a failure code in "tip".
  void ShowError(int code);
  // Places the bar, the light point and the number for p percent.
  void DrawProgress(int p);

  // The text "tip" shows for a failure code.
  static const char* ErrorText(uint32_t code);
  // The program's own folder with a trailing slash, or empty when it cannot be found.
  static std::string ProgramFolder();
  // The installer's full path for this window.
  std::string InstallerPath() const;
  // Opens the downloaded installer and checks its SHA-1 against `sha1` (compared whole and
  // case-sensitive with the 40 upper-case digits). On a match the very file that was read is kept
  // open and made runnable for StartInstaller; otherwise nothing is kept. False on a mismatch and
  // on a file that cannot be read or is not the user's own.
  bool VerifyInstaller(const std::string& sha1);
  // Starts the installer that VerifyInstaller passed, from the file it read, whatever lies under
  // its name by now; -1 (with the reason in `error`) when none passed or it could not start.
  pid_t StartInstaller(const std::vector<std::string>& args, const std::string& work_dir,
                       std::string* error = nullptr);
  // The shared progress value (tests and diagnostics).
  uint32_t progress_value();

 private:
  bool OnProgress(uint64_t done, uint64_t total) override;
  void DownloadThread(std::string url, std::string path);
  void StopThread();

  UpdateResultReceiver* owner_;
  std::string folder_;
  Downloader downloader_;
  std::string url_;
  platform::ProgramFile installer_;  // the installer whose digest matched, held open

  ui::Control* close_btn_ = nullptr;
  ui::Control* progress_ = nullptr;
  ui::Control* light_point_ = nullptr;
  ui::Control* progress_num_ = nullptr;
  ui::Control* progress_grid_ = nullptr;
  ui::Control* tip_ = nullptr;

  std::mutex progress_mutex_;
  uint32_t progress_value_ = 0;  // 0..100 a percentage, else a failure code
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};
