/*
 * Downloads the installer on a worker thread and reports back through a timer on the window's own
 * thread. DownloadThread and OnProgress write one shared value under progress_mutex_: 0..99 while
 * bytes arrive, 100 once the downloader returns success, or a failure code. OnTimer polls that
 * value every kTimerDownloadMs, redraws the bar, and on 100 or a failure code kills the timer and
 * calls the owner's OnUpdateResult. The owner then calls VerifyInstaller and, if it passed,
 * StartInstaller, which launches from the file handle the check kept open.
 */
#include "src/windows/upgradewnd.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/ui/control.h"
#include "rtc/base/logging.h"
#include "src/windows/sha1digest.h"

UpgradeWnd::UpgradeWnd(UpdateResultReceiver* owner, std::string folder, Downloader downloader)
    : owner_(owner), folder_(std::move(folder)), downloader_(std::move(downloader)) {
  // An empty downloader is replaced here, so DownloadThread can call downloader_ without checking
  // it.
  if (!downloader_) {
    downloader_ = [](const std::string& url, const std::string& path,
                     platform::DownloadProgress* progress) {
      return platform::DownloadToFile(url, path, progress);
    };
  }
}

UpgradeWnd::~UpgradeWnd() { StopThread(); }

void UpgradeWnd::OnInit() {
  ui::PaintManager* pm = GetPaintManager();
  close_btn_ = pm->FindControl("closebtn");
  progress_ = pm->FindControl("progress");
  light_point_ = pm->FindControl("lightPoint");
  progress_num_ = pm->FindControl("progress_num");
  progress_grid_ = pm->FindControl("progress_grid");
  tip_ = pm->FindControl("tip");
}

ui::LRESULT UpgradeWnd::HandleCustomMessage(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam,
                                            bool& handled) {
  if (msg == ui::WM_TIMER) return OnTimer(msg, wparam, lparam, handled);
  handled = false;
  return 0;
}

ui::LRESULT UpgradeWnd::OnSysCommand(uint32_t, ui::WPARAM wparam, ui::LPARAM, bool& handled) {
  // The low four bits of a system command's wparam are masked off before comparing with SC_CLOSE;
  // a close is marked handled and so swallowed, while every other command passes on to the default
  // handling.
  handled = (wparam & 0xFFF0) == ui::SC_CLOSE;
  return 0;
}

std::string UpgradeWnd::ProgramFolder() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink neither terminates the buffer nor reports truncation, so a result that fills the
  // whole buffer may be cut short and is treated as a failure.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::string();
  std::string path(buf.data(), static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  // Keeps the trailing slash: "/opt/app/bin" gives "/opt/app/", so kInstallerName can be appended
  // directly.
  return path.substr(0, slash + 1);
}

std::string UpgradeWnd::InstallerPath() const {
  std::string folder = folder_.empty() ? ProgramFolder() : folder_;
  if (folder.empty()) return std::string();
  return folder + kInstallerName;
}

bool UpgradeWnd::VerifyInstaller(const std::string& sha1) {
  // Any installer kept from an earlier check is dropped first, so every failure below leaves none
  // for StartInstaller.
  installer_.Close();
  const std::string path = InstallerPath();
  if (path.empty()) return false;
  platform::ProgramFile file = platform::ProgramFile::OpenPrivate(path);
  if (!file.is_open()) return false;
  // The bytes hashed are those of the open file, and that file is the one that will be started.
  std::optional<std::string> digest = Sha1OfDescriptor(file.fd());
  // The comparison is exact: a lower-case digest in the offer never matches the upper-case text.
  if (!digest || *digest != sha1) {
    LOG(LS_WARNING) << "UpgradeWnd: the installer's digest does not match the offer";
    return false;
  }
  // Runnable only now that it is known to be the offered installer.
  if (!file.MakeRunnable()) {
    LOG(LS_WARNING) << "UpgradeWnd: the installer cannot be made runnable";
    return false;
  }
  installer_ = std::move(file);
  return true;
}

pid_t UpgradeWnd::StartInstaller(const std::vector<std::string>& args,
                                 const std::string& work_dir, std::string* error) {
  return platform::LaunchProcess(installer_, kInstallerName, args, work_dir, error);
}

uint32_t UpgradeWnd::progress_value() {
  std::lock_guard<std::mutex> lock(progress_mutex_);
  return progress_value_;
}

void UpgradeWnd::StartDownload(const UpdateRequest& offer) {
  if (tip_) tip_->SetVisible(false);
  url_ = offer.httpurl;
  // The earlier download's thread is joined before the shared state is reset; otherwise it could
  // still write progress_value_ after the value is zeroed.
  StopThread();
  // The new download replaces the installer: one checked before is no longer the one offered.
  installer_.Close();
  // A value left at 100 or at a failure by an earlier download would end this one at the first
  // tick, before anything was fetched.
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    progress_value_ = 0;
  }
  // Cleared only after the join, because StopThread sets it to stop the old thread and the new one
  // would otherwise stop at once.
  cancel_ = false;
  // An empty path is still handed to the thread, which turns it into kNoStoragePath, so this
  // failure also arrives through the timer.
  std::string path = InstallerPath();
  SetTimer(kTimerDownload, kTimerDownloadMs);
  thread_ = std::thread(&UpgradeWnd::DownloadThread, this, url_, std::move(path));
  if (auto* bar = progress_ ? static_cast<ui::Progress*>(progress_->GetInterface("Progress"))
                            : nullptr) {
    bar->SetValue(0);
  }
}

void UpgradeWnd::StopThread() {
  if (!thread_.joinable()) return;
  cancel_ = true;
  thread_.join();
}

void UpgradeWnd::DownloadThread(std::string url, std::string path) {
  uint32_t code;
  if (path.empty()) {
    code = kNoStoragePath;
  } else {
    uint32_t rc = downloader_(url, path, this);
    // A cancelled transfer's code is discarded even when rc is 0, so a stopped download never
    // reports 100.
    if (cancel_) return;  // stopped by the window: nobody waits for the result
    if (rc == 0) {
      code = 100;
    } else if (rc == kOutOfMemory || rc == kDownloadFailure) {
      code = rc;
    } else {
      code = kUnknownFailure;
    }
  }
  LOG(LS_INFO) << "UpgradeWnd::DownloadThread ends with " << code;
  std::lock_guard<std::mutex> lock(progress_mutex_);
  progress_value_ = code;
}

bool UpgradeWnd::OnProgress(uint64_t done, uint64_t total) {
  if (cancel_) return false;
  // An unknown total of 0 leaves the value unchanged; returning true keeps the transfer going.
  if (total == 0) return true;
  // 100 means "the installer file is complete", which only the download's end can say: the bytes
  // may all be in while the file is still being written out.
  uint64_t percent =
      static_cast<uint64_t>(static_cast<unsigned __int128>(done) * 100 / total);
  // The 128-bit product keeps done * 100 from overflowing: done 3 of total 4 gives 75, and done
  // equal to total gives 100, clipped here to 99.
  if (percent > 99) percent = 99;
  std::lock_guard<std::mutex> lock(progress_mutex_);
  progress_value_ = static_cast<uint32_t>(percent);
  return true;
}

ui::LRESULT UpgradeWnd::OnTimer(uint32_t, ui::WPARAM, ui::LPARAM, bool& handled) {
  handled = true;
  uint32_t value;
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    value = progress_value_;
  }
  // The report goes out with the lock released, so the main window may start another download
  // from inside it.
  if (value == kNoStoragePath || value == kUnknownFailure || value == kOutOfMemory ||
      value == kDownloadFailure) {
    // The timer is killed before the owner is told, so a report that starts a new download sets a
    // fresh timer that this kill cannot cancel.
    KillTimer(kTimerDownload);
    if (owner_) owner_->OnUpdateResult(static_cast<int>(value));
    return 0;
  }
  if (auto* bar = progress_ ? static_cast<ui::Progress*>(progress_->GetInterface("Progress"))
                            : nullptr) {
    bar->SetValue(static_cast<int>(value));
  }
  if (value == 100) {
    DrawProgress(100);
    // Same order as for a failure: timer off first, then the report of success.
    KillTimer(kTimerDownload);
    if (owner_) owner_->OnUpdateResult(0);
  } else if (value <= 100) {
    DrawProgress(static_cast<int>(value));
  }
  return 0;
}

void UpgradeWnd::DrawProgress(int p) {
  // The bar spans 350 pixels from x 144; p = 40 gives x = 140, the number at 274..294, the grid's
  // right edge at 284 and the light point at 275..293.
  const float x = static_cast<float>(p * 350.0 / 100);
  const int num_left = static_cast<int>(x + 134);
  const int width = static_cast<int>(x);
  const int grid_right = static_cast<int>(x + 144);
  const int light_left = static_cast<int>(x + 135);
  if (progress_num_) progress_num_->SetPos({num_left, 140, num_left + 20, 154});
  if (progress_grid_) {
    progress_grid_->SetAttribute("bkimage", "file='progress_grid.png'");
    progress_grid_->SetFixedWidth(width);
    progress_grid_->SetPos({144, 170, grid_right, 182});
  }
  if (light_point_) light_point_->SetPos({light_left, 166, light_left + 18, 186});
  if (progress_num_) {
    char text[16];
    // Sixteen bytes hold any int with its percent sign and terminator.
    std::snprintf(text, sizeof(text), "%d%%", p);
    progress_num_->SetText(text);
  }
}

const char* UpgradeWnd::ErrorText(uint32_t code) {
  switch (code) {
    case kOutOfMemory:
      return "升级失败，磁盘空间不足";
    case kDownloadFailure:
      return "升级失败，资源文件地址无效";
    case kNoStoragePath:
      return "升级失败，获取存储路径失败";
    // Every other code, kUnknownFailure included, gets the generic text.
    default:
      return "升级失败，下载文件未知网页错误";
  }
}

void UpgradeWnd::ShowError(int code) {
  if (!tip_) return;
  tip_->SetVisible(true);
  // The cast lets the switch in ErrorText match the unsigned constants.
  tip_->SetText(ErrorText(static_cast<uint32_t>(code)));
}
