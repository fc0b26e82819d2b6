// The robot list of the main window: the rows of robot plates built from the zone's users, each
// plate's state, battery and texts, the hover look, and the waiting animation over the list.
//
// Runs on the user-interface thread: the main window makes it once its toolkit window exists and
// routes the list's notifications and the waiting timer to it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/builder.h"
#include "platform/ui/notify.h"
#include "platform/ui/paintmanager.h"
#include "platform/ui/window.h"
#include "rtc/base/sequence_checker.h"
#include "src/conductor/mainframe_interfaces.h"
#include "src/serverlink/serverlink_records.h"

// Looks of a robot item in the list.
enum RobotItemState { ITEM_NORMAL = 0, ITEM_LIMITED = 1, ITEM_UNUSEABLE = 2, ITEM_FORBID = 3 };

// The list item's state for a user: working, offline, a robot on the charger, else normal.
RobotItemState RobotItemStateOf(const UserInfo& user);
// The list's battery picture for a percent, "" outside 0..100.
std::string ItemBatteryImage(bool charging, int percent);
// Columns a text takes, wide (CJK) characters counting two.
int TextColumns(std::u16string_view text);
// Where a text breaks into two lines of `line_width` columns: the length of the first line, or
// nothing when the text fits without a break.
std::optional<size_t> SplitLinePosition(std::u16string_view text, int line_width);
// Robots first online then offline, each group by ascending user id.
std::vector<UserInfo> OrderUsers(const std::map<int, UserInfo>& users);

class RobotListView {
 public:
  // The waiting animation's timer on the main window.
  static constexpr uint32_t kWaitingTimer = 256;
  static constexpr int kWaitingPeriodMs = 50;

  // `window` and `paint` are the main window's, `builder` makes the rows' custom controls,
  // `controller` (may be null) gives the zone's users; `tier` is the screen layout's tier (3
  // puts three plates in a row, else two).
  RobotListView(ui::WindowHandle window, ui::PaintManager* paint, ui::Dispatcher* dispatcher,
                ui::IDialogBuilderCallback* builder, MainFrameObserver* controller, int tier);

  // The list shown (its pictures loaded again from the skin folder) or hidden.
  void ReloadListSkin(bool show);
  void Hide();
  // The rows again from the controller's users.
  void BuildRobotList();
  // The list takes no clicks while a call is being made.
  void SetEnabled(bool enabled);
  // The zone's robots in list order; their count.
  int CollectRobots(std::vector<UserInfo>* list);

  void SetItemLabels(ui::Control* label, const std::u16string& text);
  void SetItemState(int row, int column, RobotItemState state);
  void SetItemBattery(int row, int column, bool charging, int percent);
  // "mouseenter" and "mouseleave" of a plate.
  void OnItemHover(ui::TNotifyUI& msg);
  void OnItemLeave(ui::TNotifyUI& msg);

  void StartWaiting();
  void StopWaiting();
  // The waiting timer's tick.
  void OnWaitingTimer();

 private:
  ui::Control* Find(std::string_view name) const { return paint_->FindControl(name); }

  rtc::SequenceChecker ui_thread_;
  ui::WindowHandle window_;
  ui::PaintManager* paint_;
  ui::Dispatcher* dispatcher_;
  ui::IDialogBuilderCallback* builder_;
  MainFrameObserver* controller_;
  int tier_;
  ui::Control* btn_container_;
  ui::Control* wait_bkg_;
  ui::Control* wait_;
  int wait_frame_ = 0;
};
