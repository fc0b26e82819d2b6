// The login window: the operator types an account of the form user@zone and a password (or picks
// a saved account), asks to sign in, and sees the result. The window checks the input, posts
// WM_APP_LOGIN to its owner (the main window), hands over the user, the zone and the password
// digest when the owner asks, and after a successful sign-in saves the account in the enciphered
// account file when the save-password option is ticked. Two decorative panels slide in when the
// window is shown.
//
// User-interface thread only; created once by the main window and kept for the whole run.
#pragma once

#include <deque>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/combo.h"
#include "platform/ui/control.h"
#include "platform/ui/edit.h"
#include "src/common/credentials.h"
#include "src/windows/accountfile.h"
#include "src/windows/windowbase.h"

// Posted to the owner, wparam 0 and lparam 0, when the input passed its checks.
inline constexpr uint32_t WM_APP_LOGIN = ui::WM_APP + 0x402;
// The opening animation's timer, every 20 ms.
inline constexpr uint32_t TIMER_LOGIN_ANIM = 1001;
inline constexpr int kLoginAnimPeriodMs = 20;
// The longest wait for the sign-in's result: a server that takes the connection and never
// answers would otherwise leave the button disabled for ever. At its end the window shows the
// keep-alive time-out's text (270) and gives the button back.
inline constexpr uint32_t TIMER_LOGIN_WAIT = 1002;
inline constexpr int kLoginWaitMs = 20000;
// The style the main window creates the login window with.
inline constexpr uint32_t kLoginWndStyle = 0x96C80000;

class LoginWnd : public WindowBase {
 public:
  // `owner` receives WM_APP_LOGIN and, from the close button or any other close, WM_CLOSE. `password_suffix` is what
  // the password digest appends (the configuration's "password_suffix").
  explicit LoginWnd(ui::WindowHandle owner,
                    std::string password_suffix = kDefaultPasswordSuffix);
  ~LoginWnd() override;

  std::string_view GetWindowClassName() const override { return "LoginWnd"; }
  std::string GetSkinFolder() const override { return "\\skins\\ui\\"; }
  std::string GetSkinFile() const override { return "login.xml"; }
  void OnInit() override;
  ui::LRESULT OnTimer(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled) override;
  ui::LRESULT OnKeyDown(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam, bool& handled) override;
  // A close from outside the window (the window manager's, a taskbar's) is the close button's.
  ui::LRESULT OnSysCommand(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam,
                           bool& handled) override;
  const Map* GetNotifyMap() const override;
  void Notify(ui::TNotifyUI& msg) override;

  // The sign-in data, asked for by the owner on WM_APP_LOGIN: the account text lower-cased and
  // split at its first "@" into user and zone (UTF-8), and the password's digest. False, with the
  // login button enabled again so that the operator can correct the input, when the account is
  // not of the form user@zone or the password makes no digest (it is blank).
  virtual bool GetLoginData(std::string* user, std::string* zone, std::string* digest);
  // The sign-in's outcome: 0 for success (the account is saved when the option is ticked), else a
  // status code whose text is shown.
  virtual void OnLoginResult(int code);
  // The login screen is shown again: the animation restarts and the button is enabled.
  virtual void Restart();
  virtual void OnPasswordHover(ui::TNotifyUI& msg);
  virtual void OnPasswordLeave(ui::TNotifyUI& msg);
  // The login request, from the login button and the Return key.
  virtual void CheckInput();

  // The saved accounts, most recently used first.
  const std::deque<AccountEntry>& accounts() const { return accounts_; }

 protected:
  void OnNotify(ui::TNotifyUI& msg, bool* pass_on);
  // Saves an account that signed in: trimmed and lower-cased, moved or added to the front.
  void AddAccount(const std::string& account, const std::string& password);
  // Shows a tip below the fields.
  void ShowTip(const std::string& text);
  // Hides the tip and empties its text.
  void ClearTip();
  // The sign-in request is out: the button is disabled and says so until EndWait or the wait's
  // time-out.
  void BeginWait();
  void EndWait();
  // A new combo item built from "listItem.xml" showing `text`, added at the end; false when the
  // item cannot be built.
  bool AddComboItem(const std::string& text);
  // The first saved account named `name`, compared exactly, else by its trimmed, lower-cased form
  // (the form accounts are saved in, while combo items show the account as it was typed).
  std::deque<AccountEntry>::iterator FindAccount(const std::string& name);

 private:
  ui::WindowHandle owner_;
  std::string password_suffix_;
  std::string key_text_;
  std::deque<AccountEntry> accounts_;
  float left_angle_;
  float right_angle_;
  // What the last request sent, saved on success; the fields may change while the server answers.
  std::optional<std::pair<std::string, std::string>> pending_;
  // Combo items taken out by the delete button; the combo gives them to us and they are freed
  // with the window, never while the click that removed them is still being delivered.
  std::vector<std::unique_ptr<ui::Control>> removed_items_;

  ui::Button* login_btn_ = nullptr;
  std::string login_btn_text_;  // the button's own text, shown again after a wait
  ui::Combo* account_combo_ = nullptr;
  ui::Edit* account_edit_ = nullptr;
  ui::Edit* pwd_edit_ = nullptr;
  ui::Control* pwd_bkg_ = nullptr;
  ui::Control* tip_lab_ = nullptr;
  ui::Control* tip_ = nullptr;
  ui::Control* ver_ = nullptr;
  ui::Option* save_pwd_chk_ = nullptr;
  ui::Control* left_plane_ = nullptr;
  ui::Control* right_plane_ = nullptr;
};
