#include "src/windows/update_flow.h"

#include <chrono>
#include <thread>
#include <utility>

#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"
#include "src/common/appversion.h"
#include "src/windows/dialogwnd.h"
#include "src/windows/loginwnd.h"

namespace {
constexpr int kAnimPeriodMs = 50;
}  // namespace

UpdateFlow::UpdateFlow(ui::WindowHandle window, MainFrameObserver* controller,
                       std::string program_folder, UpgradeWnd::Downloader downloader,
                       Screens screens, Hooks hooks)
    : window_(window),
      controller_(controller),
      program_folder_(std::move(program_folder)),
      screens_(std::move(screens)),
      hooks_(std::move(hooks)) {
  upgrade_ = std::make_unique<UpgradeWnd>(this, program_folder_, std::move(downloader));
  upgrade_->Create(0, "软件升级", kLoginWndStyle, 0);
}

UpdateFlow::~UpdateFlow() = default;

void UpdateFlow::OnUpdateAvailable(const UpdateContext& offer) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  // An offer that arrives while the question about another is open opens no second question,
  // and leaves the record alone that the answer to the first one downloads and checks.
  if (update_offer_shown_) {
    LOG(LS_INFO) << "update offer ignored while another is being asked";
    return;
  }
  update_offer_ = offer;
  if (!(GetFileVersion() < offer.request.new_version)) return;
  // The offer as it stood when asked, whatever the controller's record holds by the answer.
  const UpdateContext asked = offer;
  update_offer_shown_ = true;
  const int result = AskUpdate(asked.request.description);
  update_offer_shown_ = false;
  update_offer_ = asked;
  if (result == 0) {
    screens_.hide_for_download();
    upgrade_->StartDownload(update_offer_.request);
  } else if (asked.request.mandatory != 0) {
    screens_.close_program();
  }
}

int UpdateFlow::AskUpdate(const std::string& description) {
  if (hooks_.ask) return hooks_.ask(description);
  auto dialog = std::make_unique<DialogWnd>(window_);
  if (!dialog->Create(window_, "升级确定", kUpdateWindowStyle, kUpdateWindowExStyleEdge, 380, 245,
                      520, 280)) {
    return DialogWnd::kRefused;
  }
  dialog->SetMessage(description);
  return dialog->ShowModal();
}

void UpdateFlow::OnUpdateResult(int result) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  SoftwareUpdateRecord& record = update_offer_.record;
  if (result != 0) {
    record.errorid = result;
    record.errorinfo = "Error ID : -1. 下载文件失败";
  } else {
    if (upgrade_->VerifyInstaller(update_offer_.request.SHA1)) {
      record.errorid = 0;
      record.errorinfo = "Error ID : 0. 升级成功";
    } else {
      // A file that cannot be read is no verified installer either.
      record.errorid = -2;
      record.errorinfo = "Error ID : -2. 软件包校验错";
    }
  }
  if (controller_) controller_->ReportUpdateResult(update_offer_.request, record);
}

void UpdateFlow::OnUpdateLaunch(int value) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  if (value != 0) {
    upgrade_->ShowError(value);
    update_error_tick_ = rtc::TimeMillis();
    ui::SetTimer(window_, kErrorTimer, kAnimPeriodMs);
    return;
  }
  // Only an installer whose digest matched the offer is ever started.
  if (update_offer_.record.errorid != 0) return;
  if (hooks_.wait_before_launch) {
    hooks_.wait_before_launch();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  if (LaunchInstaller(program_folder_)) screens_.close_program();
}

void UpdateFlow::OnErrorTimer() {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  if (rtc::TimeMillis() - update_error_tick_ < kUpdateErrorMs) return;
  ui::KillTimer(window_, kErrorTimer);
  screens_.show_robot_list();
}

bool UpdateFlow::LaunchInstaller(const std::string& folder) {
  if (hooks_.launch) return hooks_.launch(folder);
  std::string error;
  // The file whose digest matched, not whatever lies under its name by now.
  const pid_t pid = upgrade_->StartInstaller({"-update", "yes"}, folder, &error);
  if (pid < 0) LOG(LS_ERROR) << "installer not started: " << error;
  return pid >= 0;
}
