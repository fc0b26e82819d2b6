/*
 * Runs the sign-in window. OnInit loads the saved accounts, lists them in the combo, fills the
 * fields with the first one and starts the panels' animation. Return or the sign-in button runs
 * CheckInput, which posts WM_APP_LOGIN to the owner and starts the wait timer. GetLoginData then
 * produces the user, zone and password digest to send and remembers the account and password, and
 * OnLoginResult ends the wait. On success with the save box ticked, that account moves to the
 * front of the saved list, written with the key text built at construction.
 */
#include "src/windows/loginwnd.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "platform/ui/builder.h"
#include "platform/ui/paintmanager.h"
#include "rtc/base/logging.h"
#include "src/common/appversion.h"
#include "src/common/statuscodes.h"
#include "src/common/utilities.h"

namespace {

constexpr char kItemSkin[] = "listItem.xml";
constexpr char kWrongAccountTip[] = "请输入正确的用户名";
constexpr char kWrongPasswordTip[] = "请输入正确的密码";
constexpr char kWaitingText[] = "正在登录…";
constexpr int kMinPasswordUnits = 6;
constexpr int kWrongPasswordCode = 23;

// One animation step is π/200 in single precision; the right panel's quarter turn ends it.
constexpr float kAnimStep = 0.015707964f;
// Compared with the float right angle widened to double. One hundred steps nominally reach π/2, so
// the animation runs about a hundred ticks.
constexpr double kAnimEnd = 1.570796325;

// The control as the toolkit type that answers `interface`, or nullptr.
template <class T>
T* As(ui::Control* control, std::string_view interface) {
  return control ? static_cast<T*>(control->GetInterface(interface)) : nullptr;
}

std::string ContextText(ui::Control* item) {
  ui::Control* context = item ? ui::PaintManager::FindSubControlByName(item, "context") : nullptr;
  return context ? context->GetText() : std::string();
}

bool HasContext(ui::Control* item) {
  return item && ui::PaintManager::FindSubControlByName(item, "context") != nullptr;
}

// Where "@" splits an account into user and zone, when both are non-empty.
std::optional<size_t> AccountSplit(const std::string& account) {
  // Only the first "@" counts. Example: "a@b" splits at 1, "a@b@c" gives zone "b@c", and "@b",
  // "a@" and "ab" give nothing.
  size_t at = account.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == account.size()) return std::nullopt;
  return at;
}

void PlacePanel(ui::Control* panel, int x, int y) {
  if (!panel) return;
  // The panel is placed as a 100 by 60 box whose position is given as x, y, x + 100, y + 60.
  panel->SetAttribute("pos", std::to_string(x) + "," + std::to_string(y) + "," +
                                 std::to_string(x + 100) + "," + std::to_string(y + 60));
}

}  // namespace

LoginWnd::LoginWnd(ui::WindowHandle owner, std::string password_suffix)
    : owner_(owner),
      password_suffix_(std::move(password_suffix)),
      left_angle_(std::numbers::pi_v<float>),
      right_angle_(0.0f) {
  // Built once here; every load and save of the account list in this window uses this key text.
  BuildAccountKey(&key_text_);
}

LoginWnd::~LoginWnd() = default;

const ui::NotifyPump::Map* LoginWnd::GetNotifyMap() const {
  // The base window's map is extended with the hover handlers, which act only when the sender is
  // the password field.
  static const Map map{WindowImplBase::GetNotifyMap(),
                       {{"mouseenter", "", &Call<LoginWnd, &LoginWnd::OnPasswordHover>},
                        {"mouseleave", "", &Call<LoginWnd, &LoginWnd::OnPasswordLeave>}}};
  return &map;
}

void LoginWnd::OnInit() {
  // Cleared first, so a second OnInit does not list the saved accounts twice.
  accounts_.clear();
  LoadAccounts(key_text_, &accounts_);
  SetTimer(TIMER_LOGIN_ANIM, kLoginAnimPeriodMs);
  SetIcon(ui::PaintManager::GetResourcePath() + "icon.png");

  ui::PaintManager& pm = paint_manager_;
  auto find = [&pm](const char* name) { return pm.FindControl(name); };
  login_btn_ = As<ui::Button>(find("loginBtn"), "Button");
  if (login_btn_) login_btn_text_ = login_btn_->GetText();
  account_combo_ = As<ui::Combo>(find("accountCombo"), "Combo");
  account_edit_ = As<ui::Edit>(find("accountEdit"), "Edit");
  pwd_edit_ = As<ui::Edit>(find("pwdEdit"), "Edit");
  pwd_bkg_ = find("pwdBkg");
  tip_lab_ = find("tipLab");
  tip_ = find("tip");
  ver_ = find("ver");
  save_pwd_chk_ = As<ui::Option>(find("savePwdChk"), "Option");
  left_plane_ = find("leftPlane");
  right_plane_ = find("rightPlane");

  if (account_edit_) {
    // Tab and Return stay with the window: Tab moves on, Return asks to sign in.
    account_edit_->SetWantTab(false);
    account_edit_->SetWantReturn(false);
  }
  // The caret starts where the operator types first (the combo only opens the saved accounts).
  if (account_edit_) account_edit_->SetFocus();
  else if (account_combo_) account_combo_->SetFocus();
  // Saving the password starts ticked.
  if (save_pwd_chk_) save_pwd_chk_->Selected(true);

  bool first = true;
  for (const AccountEntry& entry : accounts_) {
    // An item that cannot be built stops the filling and also skips setting the version label.
    if (!AddComboItem(entry.name)) return;
    // The front entry, the latest one saved, fills both fields.
    if (first) {
      if (account_edit_) account_edit_->SetText(entry.name);
      if (pwd_edit_) pwd_edit_->SetText(entry.passwd);
      first = false;
    }
  }
  if (ver_) ver_->SetText("当前版本： " + GetFileVersion().ToString());
}

bool LoginWnd::AddComboItem(const std::string& text) {
  if (!account_combo_) return false;
  ui::DialogBuilder builder;
  // Each item comes from its own skin; its "context" child carries the account text, which
  // deletion and selection read back.
  ui::Control* item = builder.Create(kItemSkin);
  if (!item) {
    LOG(LS_WARNING) << "Login window: account item not built: " << builder.GetError();
    return false;
  }
  account_combo_->Add(item);
  if (ui::Control* context = ui::PaintManager::FindSubControlByName(item, "context")) {
    context->SetText(text);
  }
  return true;
}

void LoginWnd::ShowTip(const std::string& text) {
  if (tip_lab_) tip_lab_->SetVisible(true);
  if (tip_) {
    tip_->SetVisible(true);
    tip_->SetText(text);
  }
}

void LoginWnd::ClearTip() {
  if (tip_lab_) tip_lab_->SetVisible(false);
  if (tip_) {
    tip_->SetVisible(false);
    tip_->SetText("");
  }
}

void LoginWnd::BeginWait() {
  if (login_btn_) {
    login_btn_->SetEnabled(false);
    login_btn_->SetText(kWaitingText);
  }
  SetTimer(TIMER_LOGIN_WAIT, kLoginWaitMs);
}

void LoginWnd::EndWait() {
  KillTimer(TIMER_LOGIN_WAIT);
  if (login_btn_) {
    login_btn_->SetEnabled(true);
    login_btn_->SetText(login_btn_text_);
  }
}

void LoginWnd::CheckInput() {
  if (!account_edit_ || !pwd_edit_) return;
  // The account must be user@zone with both parts non-empty.
  if (!AccountSplit(account_edit_->GetText())) {
    ShowTip(kWrongAccountTip);
    return;
  }
  // The length is counted in UTF-16 units, so six characters outside ASCII count as six rather
  // than as their UTF-8 bytes.
  const std::string& password = pwd_edit_->GetText();
  std::string trimmed = password;
  TrimText(trimmed);
  // A password of spaces only has no digest, so it could never be sent.
  if (static_cast<int>(Utf8ToUtf16(password).size()) < kMinPasswordUnits || trimmed.empty()) {
    ShowTip(kWrongPasswordTip);
    return;
  }
  // The last try's error no longer holds.
  ClearTip();
  // The owner is asked to sign in. The button then stays disabled until EndWait runs, which
  // happens on a result, a failed GetLoginData, the wait timer or Restart.
  ui::PostMessage(owner_, WM_APP_LOGIN, 0, 0);
  BeginWait();
}

ui::LRESULT LoginWnd::OnSysCommand(uint32_t, ui::WPARAM wparam, ui::LPARAM, bool& handled) {
  // The owner decides what closing means (on the login screen: the program ends), as for the
  // close button; the window itself then closes as the default has it.
  if ((wparam & 0xFFF0) == ui::SC_CLOSE) ui::PostMessage(owner_, ui::WM_CLOSE, 0, 0);
  handled = false;
  return 0;
}

ui::LRESULT LoginWnd::OnKeyDown(uint32_t, ui::WPARAM wparam, ui::LPARAM, bool& handled) {
  handled = false;
  if (wparam == ui::VK_RETURN) {
    handled = true;
    // Return is consumed even when a control is missing; in that case nothing else happens.
    if (account_edit_ && pwd_edit_ && tip_lab_ && tip_) CheckInput();
  }
  return 0;
}

bool LoginWnd::GetLoginData(std::string* user, std::string* zone, std::string* digest) {
  if (!account_edit_ || !pwd_edit_) return false;
  const std::string password = pwd_edit_->GetText();
  std::string account = account_edit_->GetText();
  std::string made;
  // Success means the digest has exactly kSha1HexLength characters; any other return counts as
  // failure and leaves *digest untouched.
  bool ok = hash_password(password, password_suffix_, &made) == kSha1HexLength;
  if (ok) *digest = made;
  std::string lowered = account;
  // User and zone are sent lower-cased, but pending_ keeps the account as typed; AddAccount trims
  // and lower-cases it when saving.
  ToLowerInPlace(lowered);
  std::optional<size_t> at = AccountSplit(lowered);
  if (ok && at) {
    *user = lowered.substr(0, *at);
    *zone = lowered.substr(*at + 1);
    // Kept until OnLoginResult, so the account saved is the one sent even if the fields change
    // meanwhile.
    pending_.emplace(std::move(account), password);
    return true;
  }
  // Nothing will be sent: let the operator correct the input and ask again.
  EndWait();
  // The account tip is shown when the account does not split; otherwise the digest is what failed.
  ShowTip(at ? kWrongPasswordTip : kWrongAccountTip);
  return false;
}

void LoginWnd::OnLoginResult(int code) {
  EndWait();
  std::optional<std::pair<std::string, std::string>> sent = std::move(pending_);
  // A moved-from optional still holds a value (with moved-from strings), hence the explicit reset.
  pending_.reset();
  if (code != 0) {
    std::u16string text;
    StatusText(code, &text);
    ShowTip(Utf16ToUtf8(text));
    if (code == kWrongPasswordCode && pwd_edit_) pwd_edit_->SetText("");
    return;
  }
  ClearTip();
  // Nothing is saved when the box is unticked or missing.
  if (!save_pwd_chk_ || !save_pwd_chk_->IsSelected()) return;
  // Save what was signed in with, not what the fields hold now.
  if (sent) {
    AddAccount(sent->first, sent->second);
  } else if (account_edit_ && pwd_edit_) {
    AddAccount(account_edit_->GetText(), pwd_edit_->GetText());
  }
}

std::deque<AccountEntry>::iterator LoginWnd::FindAccount(const std::string& name) {
  for (auto it = accounts_.begin(); it != accounts_.end(); ++it) {
    if (it->name == name) return it;
  }
  // A second pass uses the trimmed, lower-cased form that AddAccount stores, so " A@B " finds the
  // entry "a@b".
  std::string normal = name;
  TrimText(normal);
  ToLowerInPlace(normal);
  for (auto it = accounts_.begin(); it != accounts_.end(); ++it) {
    if (it->name == normal) return it;
  }
  return accounts_.end();
}

void LoginWnd::AddAccount(const std::string& account, const std::string& password) {
  if (account.empty() || password.empty()) return;
  std::string name = account;
  TrimText(name);
  ToLowerInPlace(name);
  // Already first: only a changed password is written, and the file is left alone otherwise.
  if (!accounts_.empty() && accounts_.front().name == name) {
    if (accounts_.front().passwd != password) {
      LOG(LS_INFO) << "Change Account Password of user [" << name << "]";
      accounts_.front().passwd = password;
      SaveAccounts(key_text_, accounts_);
    }
    return;
  }
  auto it = accounts_.begin();
  while (it != accounts_.end() && it->name != name) ++it;
  if (it != accounts_.end()) {
    accounts_.erase(it);  // its combo item stays where it is
  } else if (!AddComboItem(account)) {
    return;
  }
  accounts_.push_front({name, password});
  SaveAccounts(key_text_, accounts_);
  LOG(LS_INFO) << "Add Account User [" << name << "] to first";
}

void LoginWnd::Notify(ui::TNotifyUI& msg) {
  bool pass_on = true;
  OnNotify(msg, &pass_on);
  // OnNotify clears pass_on for events it handles in full; every other event also reaches the base
  // window.
  if (pass_on) WindowBase::Notify(msg);
}

void LoginWnd::OnNotify(ui::TNotifyUI& msg, bool* pass_on) {
  const std::string& name = msg.sender_name;
  if (msg.type == "click") {
    if (name == "minbtn") {
      SendMessage(ui::WM_SYSCOMMAND, ui::SC_MINIMIZE, 0);
    } else if (name == "closebtn") {
      // Closing is left to the owner, as in OnSysCommand.
      ui::PostMessage(owner_, ui::WM_CLOSE, 0, 0);
    } else if (name == "loginBtn") {
      if (!account_edit_ || !pwd_edit_ || !tip_lab_ || !tip_) {
        *pass_on = false;
        return;
      }
      CheckInput();
    } else if (name == "accountDel") {
      ui::Control* item = nullptr;
      // The delete button sits two levels below its list item, whose "context" child names the
      // account.
      if (msg.sender && msg.sender->GetParent()) item = msg.sender->GetParent()->GetParent();
      if (!HasContext(item)) {
        *pass_on = false;
        return;
      }
      std::string account = ContextText(item);
      auto it = FindAccount(account);
      if (it != accounts_.end()) {
        accounts_.erase(it);
        SaveAccounts(key_text_, accounts_);
      }
      if (account_combo_) {
        // Removed items are kept in removed_items_ rather than dropped here.
        if (ui::Control* removed = account_combo_->RemoveItemByContext(account)) {
          removed_items_.emplace_back(removed);
        }
      }
    }
  } else if (msg.type == "itemselect" && ui::NameEqualsNoCase(name, "accountCombo")) {
    // The sender's combo interface is used first; if there is none, the window's own combo is
    // used.
    ui::Combo* combo = msg.sender ? As<ui::Combo>(msg.sender, "Combo") : nullptr;
    if (!combo) combo = account_combo_;
    ui::Control* item = combo ? combo->GetDropItemAt(combo->GetCurSel()) : nullptr;
    if (!HasContext(item)) {
      *pass_on = false;
      return;
    }
    std::string account = ContextText(item);
    if (account_edit_) account_edit_->SetText(account);
    auto it = FindAccount(account);
    if (it != accounts_.end()) {
      if (pwd_edit_) pwd_edit_->SetText(it->passwd);
      // The chosen account shows in the account field, so the combo's own text is emptied. An
      // account missing from the list falls through, and the event reaches the base window.
      combo->SetText("");
      *pass_on = false;
      return;
    }
  }
}

void LoginWnd::OnPasswordHover(ui::TNotifyUI& msg) {
  if (msg.sender_name != "pwdEdit" || !pwd_bkg_) return;
  // Hover and leave swap the password frame's image; events from other controls are ignored.
  pwd_bkg_->SetBkImage(ui::PaintManager::GetResourcePath() + "pwd_hot.png");
}

void LoginWnd::OnPasswordLeave(ui::TNotifyUI& msg) {
  if (msg.sender_name != "pwdEdit" || !pwd_bkg_) return;
  pwd_bkg_->SetBkImage(ui::PaintManager::GetResourcePath() + "pwd_nor.png");
}

ui::LRESULT LoginWnd::OnTimer(uint32_t, ui::WPARAM wparam, ui::LPARAM, bool& handled) {
  // Left unhandled, so the toolkit sees the timer too; other timers of the window do not move
  // the panels.
  handled = false;
  if (wparam == TIMER_LOGIN_WAIT) {
    // No answer in time: the same outcome as the link's own time-out of a silent server.
    LOG(LS_WARNING) << "Login window: no answer to the sign-in within " << kLoginWaitMs << " ms";
    OnLoginResult(STATUS_ZS_CONNECTING);
    return 0;
  }
  // Only animation ticks go past this point.
  if (wparam != TIMER_LOGIN_ANIM) return 0;
  left_angle_ += kAnimStep;
  right_angle_ += kAnimStep;
  // Sine and cosine in double precision, the rest in single precision in this order.
  float a = left_angle_;
  float lc = static_cast<float>(std::cos(static_cast<double>(a)));
  float ls = static_cast<float>(std::sin(static_cast<double>(a)));
  // Example: the first tick's left angle is π plus one step, so cos ≈ -0.9999 gives x = 2 and sin
  // ≈ -0.0157 gives y = 0 after truncation. At 3π/2 it ends near (182, 55).
  PlacePanel(left_plane_, static_cast<int>(lc * 180.0f + 180.0f + 2.0f),
             static_cast<int>(ls * -55.0f));
  float b = right_angle_;
  float rc = static_cast<float>(std::cos(static_cast<double>(b)));
  float rs = static_cast<float>(std::sin(static_cast<double>(b)));
  // Example: the first tick's right angle of one step gives x = 764 and y = 132. At π/2 it ends
  // near (585, 78).
  PlacePanel(right_plane_,
             static_cast<int>(rc * 180.0f + 850.0f - 100.0f - 180.0f + 15.0f),
             static_cast<int>((2.0f - rs) * 55.0f + 23.0f));
  // The check comes after the move, so the last tick still places both panels.
  if (static_cast<double>(right_angle_) >= kAnimEnd) KillTimer(TIMER_LOGIN_ANIM);
  return 0;
}

// Both panels go back to their start angles and the animation restarts; any wait ends and the
// button is enabled again.
void LoginWnd::Restart() {
  KillTimer(TIMER_LOGIN_ANIM);
  left_angle_ = std::numbers::pi_v<float>;
  right_angle_ = 0.0f;
  SetTimer(TIMER_LOGIN_ANIM, kLoginAnimPeriodMs);
  EndWait();
}
