// The main window's test fixture: a window on the headless toolkit whose update question,
// installer start and downloads are recorded, and the users of a robot list.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/headless.h"
#include "platform/ui/paintmanager.h"
#include "windows/mainframe_fakes.h"

namespace mainframe_test {

inline UserInfo User(int id, const std::string& name, int status, int role = UserInfo::ROLE_ROBOT,
              int flags = 0, int energy = 80) {
  UserInfo u;
  u.userid = static_cast<uint16_t>(id);
  u.user = name;
  u.location = "hall " + std::to_string(id);
  u.status = static_cast<uint8_t>(status);
  u.role = static_cast<uint8_t>(role);
  u.flags = static_cast<uint8_t>(flags);
  u.energy = static_cast<uint8_t>(energy);
  return u;
}

class MainFrameTest : public mainframe_test::FrameHarness {
 protected:
  void Open(ui::Size screen = {1280, 720}, bool register_observer = true) {
    MainFrameOptions options = Prepare(screen);
    if (real_error_box_) options.error_box = nullptr;
    // The update question answers ask_result_; the installer's start is recorded.
    options.update_hooks.ask = [this](const std::string&) {
      ++asked_;
      // What arrives while the question is open.
      if (during_ask_) during_ask_();
      return ask_result_;
    };
    options.update_hooks.launch = [this](const std::string& folder) {
      launched_.push_back(folder);
      return launch_ok_;
    };
    options.update_hooks.wait_before_launch = [] {};
    options.downloader = [this](const std::string& url, const std::string& path,
                                platform::DownloadProgress*) {
      std::lock_guard<std::mutex> lock(download_mutex_);
      downloads_.push_back(url + " -> " + path);
      download_cv_.notify_all();
      return uint32_t{1};
    };
    frame_ = std::make_unique<MainFrame>(std::move(options));
    if (register_observer) frame_->SetObserver(&controller_);
    created_ = frame_->CreateMainWindow();
    if (created_) frame_->OnCreated();
    driver_->Pump();
  }

  // The plate `n` (1-based) of row `row`.
  ui::Control* Plate(int row, int n) {
    auto* list = dynamic_cast<ui::Container*>(frame_->Find("btnContainer"));
    if (!list || row >= list->GetCount()) return nullptr;
    return ui::PaintManager::FindSubControlByName(list->GetItemAt(row),
                                                  "ItemPlate" + std::to_string(n));
  }
  ui::Control* In(ui::Control* plate, const char* name) {
    return plate ? ui::PaintManager::FindSubControlByName(plate, name) : nullptr;
  }
  void ShowList(std::vector<UserInfo> users) {
    for (auto& u : users) controller_.users[u.userid] = u;
    Message(UI_MESSAGE_SHOW_ROBOT_LIST);
    ASSERT_EQ(frame_->ui_state(), UI_ROBOT_LIST);
  }

  SessionScene& scene() { return *frame_->scene(); }
  UpdateFlow& flow() { return *frame_->update_flow(); }

  bool created_ = false;
  // The toolkit's own modal box for level-0 reports instead of a recorded text.
  bool real_error_box_ = false;
  int ask_result_ = 0;
  int asked_ = 0;
  std::function<void()> during_ask_;
  std::vector<std::string> launched_;
  bool launch_ok_ = true;
  std::mutex download_mutex_;
  std::condition_variable download_cv_;
  std::vector<std::string> downloads_;
};

}  // namespace mainframe_test
