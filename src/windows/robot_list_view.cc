/*
 * Builds and runs the main window's robot list. The zone's users, offline ones last, are laid out
 * in rows of two or three plates. Each plate gets its name and location labels, a battery picture,
 * a state look and a call button id. Labels too wide for one line are split, with wide characters
 * counting as two columns. Hover and leave notifications show or hide a plate's overlay according
 * to its state, which is read back from the status label's user data. A timer steps the waiting
 * animation through twelve frames.
 */
#include "src/windows/robot_list_view.h"

#include <cstdio>
#include <cstdlib>

#include "platform/ui/control.h"
#include "rtc/base/logging.h"
#include "src/common/utilities.h"

namespace {

// Plate names by column, three at most per row. PlateAt and the hover handlers accept only these
// names.
constexpr const char* kPlates[] = {"ItemPlate1", "ItemPlate2", "ItemPlate3"};

// The look of each item state: status image, call button normal and hot image, tip icon, plate
// background, status user data, tip text.
struct ItemLook {
  const char* status;
  const char* connect;
  const char* connect_hot;
  const char* tip_icon;
  const char* plate;
  const char* data;
  const char* tip;
};
// Indexed by RobotItemState, so the rows must stay in the enum's order. The data strings are what
// OnItemHover compares against.
constexpr ItemLook kLooks[] = {
    {"state_nor.png", "connect_nor.png", "connect_nor_hot.png", nullptr, nullptr, "normal", ""},
    {"state_limit.png", "connect_limit.png", "connect_limit_hot.png", "limitTip.png",
     "block_bk_limit.png", "limited", "充电设备连接中，禁止移动！"},
    {"state_working.png", "connect_forbid_nor.png", "connect_forbid_hot.png", "unuseableTip.png",
     "block_bk_working.png", "unuseable", "工作中"},
    {"state_forbid.png", "connect_forbid_nor.png", "connect_forbid_hot.png", "unuseableTip.png",
     "block_bk_forbid.png", "unuseable", "离线"},
};

// True for code points in the listed ranges; TextColumns and SplitLinePosition count these as two
// columns.
bool IsWide(char16_t c) {
  return (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF);
}

}  // namespace

RobotItemState RobotItemStateOf(const UserInfo& user) {
  // Working is checked first, so a working robot that is on the charger is unuseable, not limited.
  if (user.status == UserInfo::STATUS_WORK) return ITEM_UNUSEABLE;
  if (user.status == UserInfo::STATUS_OFFLINE) return ITEM_FORBID;
  // Limited needs all three conditions: idle status, the robot role and the charging flag.
  // Anything else falls through to normal.
  if (user.status == UserInfo::STATUS_IDLE && user.role == UserInfo::ROLE_ROBOT &&
      (user.flags & UserInfo::FLAG_CHARGING)) {
    return ITEM_LIMITED;
  }
  return ITEM_NORMAL;
}

std::string ItemBatteryImage(bool charging, int percent) {
  // Values out of range give an empty name, which SetItemBattery passes on as an empty image.
  if (percent < 0 || percent > 100) return std::string();
  static constexpr const char* kBands[] = {"0", "20", "40", "60", "80", "100"};
  // Rounds to the nearest band of 20. For example, 14 gives 19 / 20 = 0 and "battery0.png", 15
  // gives band 1 and "20", and 100 gives 105 / 20 = 5 and "100".
  return std::string(charging ? "bat_charge" : "battery") + kBands[(percent + 5) / 20] + ".png";
}

int TextColumns(std::u16string_view text) {
  int columns = 0;
  for (char16_t c : text) columns += IsWide(c) ? 2 : 1;
  return columns;
}

std::optional<size_t> SplitLinePosition(std::u16string_view text, int line_width) {
  int c = 0;
  // c counts the columns used before character i. A wide character that would straddle the width
  // goes wholly to the second line.
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsWide(text[i])) {
      // With width 42, twenty wide characters reach c = 40, so the twenty-first ends the first
      // line at exactly 42 columns and 21 is returned.
      if (c == line_width - 2) return i + 1;
      // At c = width - 1 a wide character does not fit, so the break falls before it.
      if (c == line_width - 1) return i;
      c += 2;
    } else {
      // A narrow character in the last column fills the line, so the break falls after it.
      if (c == line_width - 1) return i + 1;
      c += 1;
    }
  }
  return std::nullopt;
}

std::vector<UserInfo> OrderUsers(const std::map<int, UserInfo>& users) {
  std::vector<UserInfo> list;
  // Two passes over the map keep each group in ascending user-id order, which is the order
  // std::map iterates in.
  for (const auto& [id, user] : users) {
    if (user.status != UserInfo::STATUS_OFFLINE) list.push_back(user);
  }
  for (const auto& [id, user] : users) {
    if (user.status == UserInfo::STATUS_OFFLINE) list.push_back(user);
  }
  return list;
}

// paint_ is declared before the three controls, so Find can use it while they are initialized. The
// controls are looked up only once, and any not in the skin stay null; later calls check for that.
RobotListView::RobotListView(ui::WindowHandle window, ui::PaintManager* paint,
                             ui::Dispatcher* dispatcher, ui::IDialogBuilderCallback* builder,
                             MainFrameObserver* controller, int tier)
    : window_(window),
      paint_(paint),
      dispatcher_(dispatcher),
      builder_(builder),
      controller_(controller),
      tier_(tier),
      btn_container_(Find("btnContainer")),
      wait_bkg_(Find("waitBkg")),
      wait_(Find("wait")) {}

void RobotListView::Hide() {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  if (ui::Control* list = Find("peerlist")) list->SetVisible(false);
}

void RobotListView::SetEnabled(bool enabled) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  if (ui::Control* list = Find("peerlist")) list->SetEnabled(enabled);
}

void RobotListView::ReloadListSkin(bool show) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  ui::Control* list = Find("peerlist");
  if (!show) {
    if (list) list->SetVisible(false);
    return;
  }
  LOG(LS_INFO) << "Reload ListSkin";
  // The list's pictures are loaded again from the skin folder, for every window.
  ui::PaintManager::ReloadImages();
  if (list) {
    list->SetVisible(true);
    list->SetEnabled(true);
  }
  // Invalidating the window repaints it with the reloaded pictures. This is skipped without a
  // dispatcher or a window.
  if (dispatcher_ && window_) dispatcher_->InvalidateWindow(window_);
}

int RobotListView::CollectRobots(std::vector<UserInfo>* list) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  list->clear();
  // With no controller, or a non-positive result from GetUserList, the list stays empty and 0 is
  // returned.
  if (!controller_) return 0;
  std::map<int, UserInfo> users;
  if (controller_->GetUserList(&users) <= 0) return 0;
  *list = OrderUsers(users);
  return static_cast<int>(list->size());
}

void RobotListView::BuildRobotList() {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  // If the container found at construction is missing or is not a container, nothing is built.
  auto* container = dynamic_cast<ui::Container*>(btn_container_);
  if (!container) return;
  std::vector<UserInfo> users;
  CollectRobots(&users);
  // The operator's own card is listed like any other, but is no one to call.
  const int own_id = controller_ ? controller_->GetOwnUserId() : 0;
  // Old rows are removed before the empty check, so an empty user list clears the list.
  container->RemoveAll();
  if (users.empty()) return;
  // Tier 3 puts three plates in a row, otherwise two. Rows round up: 5 users at width 2 give (5 +
  // 1) / 2 = 3 rows, with one plate in the last row.
  const int width = tier_ == 3 ? 3 : 2;
  const int rows = (static_cast<int>(users.size()) + width - 1) / width;
  const char* row_skin = tier_ == 3 ? "single_btn_line.1280.xml" : "single_btn_line.960.xml";
  size_t next = 0;
  for (int r = 0; r < rows; ++r) {
    ui::DialogBuilder builder;
    // Each row is built from the row skin inside the container, so its index there is the row
    // number PlateAt uses.
    ui::Control* row = builder.Create(row_skin, builder_, paint_, container);
    if (!row) {
      LOG(LS_WARNING) << "row skin: " << builder.GetError();
      // A row that fails to build stops the whole list, and earlier rows stay in place.
      return;
    }
    for (int c = 0; c < width && next < users.size(); ++c) {
      const UserInfo& u = users[next++];
      ui::Control* plate = ui::PaintManager::FindSubControlByName(row, kPlates[c]);
      if (plate) {
        // Only plates that get a user are made visible; the other plates of a short last row keep
        // the skin's own visibility.
        plate->SetVisible(true);
        SetItemLabels(ui::PaintManager::FindSubControlByName(plate, "nameLab1"),
                      Utf8ToUtf16(u.user));
        SetItemLabels(ui::PaintManager::FindSubControlByName(plate, "addr1"),
                      Utf8ToUtf16(u.location));
      }
      const bool charging =
          u.role == UserInfo::ROLE_ROBOT && (u.flags & UserInfo::FLAG_CHARGING) != 0;
      // Battery and state are set through PlateAt by row and column, which finds the plate in the
      // row just added.
      SetItemBattery(r, c, charging, u.energy);
      SetItemState(r, c, RobotItemStateOf(u));
      // A call button with no user id calls no one, and never shows (OnItemHover).
      if (plate) {
        if (ui::Control* btn = ui::PaintManager::FindSubControlByName(plate, "connectBtn")) {
          // The operator's own card gets empty user data, so OnItemHover never shows its call
          // button. The own_id != 0 check keeps a user with id 0 callable when no own id is known.
          btn->SetUserData(own_id != 0 && u.userid == own_id ? std::string()
                                                              : std::to_string(u.userid));
        }
      }
    }
  }
}

void RobotListView::SetItemLabels(ui::Control* label, const std::u16string& text) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  if (!label) return;
  // The columns are counted once and decide between one line and two_lines.
  const int t = TextColumns(text);
  auto two_lines = [&](ui::Control* first, ui::Control* second, int width) {
    // Two-line labels use 19-pixel fixed heights and make the second label visible.
    first->SetFixedHeight(19);
    second->SetFixedHeight(19);
    second->SetVisible(true);
    std::optional<size_t> split = SplitLinePosition(text, width);
    if (!split) return;
    first->SetText(Utf16ToUtf8(text.substr(0, *split)));
    second->SetText(Utf16ToUtf8(text.substr(*split)));
  };
  const std::string& name = label->GetName();
  // Names fit on one line up to 45 columns and otherwise break at 46. The second label is found
  // from the grandparent.
  if (name == "nameLab1") {
    ui::Control* up = label->GetParent();
    ui::Control* top = up ? up->GetParent() : nullptr;
    ui::Control* second = top ? ui::PaintManager::FindSubControlByName(top, "nameLab2") : nullptr;
    if (!second) return;
    // A one-line name grows its parent to 38 pixels and shrinks the second label's parent to 10.
    if (t < 46) {
      up->SetFixedHeight(38);
      if (second->GetParent()) second->GetParent()->SetFixedHeight(10);
      label->SetText(Utf16ToUtf8(text));
    } else {
      two_lines(label, second, 46);
    }
  } else if (name == "addr1") {
    ui::Control* up = label->GetParent();
    ui::Control* up2 = up ? up->GetParent() : nullptr;
    ui::Control* top = up2 ? up2->GetParent() : nullptr;
    ui::Control* second = top ? ui::PaintManager::FindSubControlByName(top, "addr2") : nullptr;
    if (!second) return;
    if (t < 42) {
      up2->SetFixedHeight(38);
      if (second->GetParent()) second->GetParent()->SetFixedHeight(10);
      label->SetText(Utf16ToUtf8(text));
    } else {
      two_lines(label, second, 42);
    }
  } else if (name == "tipText") {
    ui::Control* p = label->GetParent();
    ui::Control* g = p ? p->GetParent() : nullptr;
    if (!g) return;
    if (t < 42) {
      // Short tips scale the label at 338 pixels per 42 columns. For example, 21 columns give a
      // label of 169, a parent of 171 and an outer box of 189.
      const int w = t * 338 / 42;
      g->SetFixedWidth(w + 20);
      p->SetFixedWidth(w + 2);
      label->SetFixedWidth(w);
    } else {
      // Tips of 42 columns or more take the full 338-pixel width.
      g->SetFixedWidth(358);
      p->SetFixedWidth(340);
      label->SetFixedWidth(338);
    }
    label->SetText(Utf16ToUtf8(text));
  }
}

namespace {
ui::Control* PlateAt(ui::Control* container, int row, int column) {
  auto* list = dynamic_cast<ui::Container*>(container);
  // The bounds keep the kPlates index and the container's item index in range. Anything outside
  // gives null, which callers treat as no plate.
  if (!list || column < 0 || column > 2 || row < 0 || row >= list->GetCount()) return nullptr;
  return ui::PaintManager::FindSubControlByName(list->GetItemAt(row), kPlates[column]);
}
}  // namespace

void RobotListView::SetItemState(int row, int column, RobotItemState state) {
  ui::Control* plate = PlateAt(btn_container_, row, column);
  // The range check keeps the kLooks index valid even for a value cast from outside the enum.
  if (!plate || state < ITEM_NORMAL || state > ITEM_FORBID) return;
  auto sub = [plate](const char* name) {
    return ui::PaintManager::FindSubControlByName(plate, name);
  };
  ui::Control* status = sub("statusLab");
  auto* connect = dynamic_cast<ui::Button*>(sub("connectBtn"));
  ui::Control* tip_icon = sub("tipIcon");
  ui::Control* tip_text = sub("tipText");
  // All four parts must exist; otherwise the plate is left untouched.
  if (!status || !connect || !tip_icon || !tip_text) return;
  const ItemLook& look = kLooks[state];
  const std::string folder = ui::PaintManager::GetResourcePath();
  status->SetBkImage(folder + look.status);
  connect->SetNormalImage(folder + look.connect);
  connect->SetHotImage(folder + look.connect_hot);
  // The user data records the look for OnItemHover, which has only the plate to go by.
  status->SetUserData(look.data);
  // Offline plates swap the battery for a placeholder.
  if (ui::Control* battery = sub("battery")) battery->SetVisible(state != ITEM_FORBID);
  if (ui::Control* holder = sub("placeHolder")) holder->SetVisible(state == ITEM_FORBID);
  // Normal plates take no background, tip icon or tip text, because their kLooks row holds null
  // pictures.
  if (state != ITEM_NORMAL) {
    plate->SetBkImage(folder + look.plate);
    tip_icon->SetBkImage(folder + look.tip_icon);
    SetItemLabels(tip_text, Utf8ToUtf16(look.tip));
  }
}

void RobotListView::SetItemBattery(int row, int column, bool charging, int percent) {
  ui::Control* plate = PlateAt(btn_container_, row, column);
  ui::Control* battery = plate ? ui::PaintManager::FindSubControlByName(plate, "battery") : nullptr;
  if (!battery) return;
  const std::string image = ItemBatteryImage(charging, percent);
  // An empty name is passed on as is, rather than being joined to the resource folder.
  battery->SetBkImage(image.empty() ? image : ui::PaintManager::GetResourcePath() + image);
}

void RobotListView::OnItemHover(ui::TNotifyUI& msg) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  // Only plate notifications are handled; mouse events from other controls are ignored.
  if (!msg.sender || (msg.sender_name != kPlates[0] && msg.sender_name != kPlates[1] &&
                      msg.sender_name != kPlates[2])) {
    return;
  }
  auto sub = [&](const char* name) {
    return ui::PaintManager::FindSubControlByName(msg.sender, name);
  };
  ui::Control *shadow = sub("shadow"), *connect = sub("connectBtn"), *tip_hl = sub("tipHL"),
              *tip_icon = sub("tipIcon"), *tip_text = sub("tipText"), *status = sub("statusLab");
  // Every part must be present, or the hover shows nothing.
  if (!shadow || !connect || !tip_hl || !tip_icon || !tip_text || !status) return;
  shadow->SetVisible(true);
  tip_icon->SetVisible(true);
  tip_text->SetVisible(true);
  const std::string& state = status->GetUserData();
  // Every state other than normal, including an unset one, shows the tip highlight.
  if (state != "normal") tip_hl->SetVisible(true);
  // The call button shows except on unuseable plates, and only when it holds a user id, so the
  // operator's own card never offers a call.
  if (state != "unuseable" && !connect->GetUserData().empty()) connect->SetVisible(true);
  // Normal plates also move the button to a fixed position inside the plate.
  if (state == "normal") connect->SetAttribute("pos", "130,50,230,150");
}

void RobotListView::OnItemLeave(ui::TNotifyUI& msg) {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  if (!msg.sender || (msg.sender_name != kPlates[0] && msg.sender_name != kPlates[1] &&
                      msg.sender_name != kPlates[2])) {
    return;
  }
  for (const char* name : {"shadow", "connectBtn", "tipHL", "tipIcon", "tipText"}) {
    // Leaving hides nothing unless all five parts exist.
    if (!ui::PaintManager::FindSubControlByName(msg.sender, name)) return;
  }
  for (const char* name : {"shadow", "connectBtn", "tipHL", "tipIcon", "tipText"}) {
    ui::PaintManager::FindSubControlByName(msg.sender, name)->SetVisible(false);
  }
}

void RobotListView::StartWaiting() {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  if (wait_bkg_) wait_bkg_->SetVisible(true);
  if (wait_) wait_->SetVisible(true);
  // Restarting resets the frame counter, so each wait begins at the first picture.
  wait_frame_ = 0;
  ui::SetTimer(window_, kWaitingTimer, kWaitingPeriodMs);
}

void RobotListView::StopWaiting() {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  // The timer is killed before the controls are hidden, so no further tick loads a frame.
  ui::KillTimer(window_, kWaitingTimer);
  if (wait_bkg_) wait_bkg_->SetVisible(false);
  if (wait_) wait_->SetVisible(false);
}

void RobotListView::OnWaitingTimer() {
  RTC_DCHECK_RUN_ON(&ui_thread_);
  char name[64];
  // Frame names run from waitting0.png to waitting11.png.
  std::snprintf(name, sizeof(name), "waitting%d.png", wait_frame_);
  if (wait_) wait_->SetBkImage(ui::PaintManager::GetResourcePath() + name);
  // After frame 11 the counter wraps to 0, so twelve frames at the 50 ms period give a 600 ms
  // cycle.
  wait_frame_ = wait_frame_ >= 11 ? 0 : wait_frame_ + 1;
}

