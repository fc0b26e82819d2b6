// The login window on the headless toolkit: input checks, the sign-in data, results, the saved
// accounts and their file, the account list, and the opening animation.
#include "src/windows/loginwnd.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/headless.h"
#include "platform/ui/paintmanager.h"
#include "rtc/base/timeutils.h"
#include "src/common/appversion.h"
#include "src/common/statuscodes.h"
#include "src/common/utilities.h"
#include "windows/log_capture.h"

static void PrintTo(const AccountEntry& entry, std::ostream* os) {
  *os << "{" << entry.name << ", " << entry.passwd << "}";  // test accounts, not secrets
}

namespace {

namespace fs = std::filesystem;
using Accounts = std::deque<AccountEntry>;

const fs::path kRepo = fs::path(ORVALEN_SOURCE_DIR);
const fs::path kFullSkin = kRepo / "tests" / "fixtures" / "loginwnd" / "full";
// Without the tip controls and without the account item skin.
const fs::path kSparseSkin = kRepo / "tests" / "fixtures" / "loginwnd" / "sparse";

// The main window's part that the login window talks to: it records what is posted to it.
class OwnerWindow : public ui::Window {
 public:
  std::string_view GetWindowClassName() const override { return "OwnerWindow"; }
  ui::LRESULT HandleMessage(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam) override {
    if (msg == WM_APP_LOGIN || msg == ui::WM_CLOSE) {
      received.push_back(msg);
      return 0;
    }
    return DefWindowProc(msg, wparam, lparam);
  }
  int Count(uint32_t msg) const { return static_cast<int>(std::count(received.begin(), received.end(), msg)); }
  std::vector<uint32_t> received;
};

class LoginWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "loginwnd.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const char* old = ::getenv("XDG_DATA_HOME");
    if (old) old_xdg_ = old;
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    auto backend = std::make_unique<ui::HeadlessBackend>();
    dispatcher_ = std::make_unique<ui::Dispatcher>(std::move(backend));
    driver_ = std::make_unique<ui::HeadlessDriver>(dispatcher_.get());
    ASSERT_NE(owner_.Create(0, "owner", ui::WS_POPUP, 0, 0, 0, 1280, 720), 0u);
    BuildAccountKey(&key_text_);
  }
  void TearDown() override {
    wnd_.reset();
    if (old_xdg_) ::setenv("XDG_DATA_HOME", old_xdg_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(dir_);
  }

  void Open(const fs::path& skin = kFullSkin, std::string suffix = kDefaultPasswordSuffix) {
    ui::PaintManager::SetResourcePath(skin.string());
    wnd_ = std::make_unique<LoginWnd>(owner_.GetHWND(), std::move(suffix));
    ASSERT_NE(wnd_->Create(0, "登录界面", kLoginWndStyle, 0), 0u);
    driver_->Pump();
  }

  template <class T = ui::Control>
  T* Find(std::string_view name) {
    ui::Control* c = driver_->Find(*wnd_, name);
    return c ? static_cast<T*>(c) : nullptr;
  }
  ui::Edit* AccountEdit() { return Find<ui::Edit>("accountEdit"); }
  ui::Edit* PwdEdit() { return Find<ui::Edit>("pwdEdit"); }
  ui::Combo* Combo() { return Find<ui::Combo>("accountCombo"); }
  bool LoginEnabled() { return Find("loginBtn")->IsEnabled(); }
  std::string Tip() { return Find("tip")->IsVisible() ? Find("tip")->GetText() : std::string(); }
  std::string FilePath() const { return (dir_ / "Brenmor" / kAccountFileName).string(); }

  void Type(const std::string& account, const std::string& password) {
    AccountEdit()->SetText(account);
    PwdEdit()->SetText(password);
  }
  // A whole sign-in as the main window drives it: the request, the data, the result.
  bool SignIn(const std::string& account, const std::string& password, int result = 0) {
    Type(account, password);
    driver_->Click(*wnd_, "loginBtn");
    std::string user, zone, digest;
    if (!wnd_->GetLoginData(&user, &zone, &digest)) return false;
    wnd_->OnLoginResult(result);
    driver_->Pump();
    return true;
  }
  Accounts Saved() const {
    Accounts out;
    LoadAccounts(FilePath(), key_text_, &out);
    return out;
  }
  void Save(const Accounts& accounts) {
    fs::create_directories(dir_ / "Brenmor");
    ASSERT_TRUE(SaveAccounts(FilePath(), key_text_, accounts));
  }
  std::vector<std::string> ComboTexts() {
    std::vector<std::string> out;
    for (int i = 0; i < Combo()->GetCount(); ++i) {
      out.push_back(ui::PaintManager::FindSubControlByName(Combo()->GetItemAt(i), "context")->GetText());
    }
    return out;
  }
  ui::Point PanelAt(const char* name) { return Find(name)->GetFloatOffset(); }
  // One tick of the animation timer (and of anything else due).
  void Tick() {
    clock_.AdvanceTimeMillis(kLoginAnimPeriodMs);
    driver_->Pump();
  }

  rtc::ScopedFakeClock clock_;
  fs::path dir_;
  std::optional<std::string> old_xdg_;
  std::string key_text_;
  std::unique_ptr<ui::Dispatcher> dispatcher_;
  std::unique_ptr<ui::HeadlessDriver> driver_;
  OwnerWindow owner_;
  std::unique_ptr<LoginWnd> wnd_;
};

TEST_F(LoginWndTest, InputIsCheckedBeforeTheOwnerIsAsked) {
  struct Case {
    const char* account;
    const char* password;
    bool by_return;
    const char* tip;  // nullptr: the request goes out
  } cases[] = {
      {"@zone1", "secret1", false, "请输入正确的用户名"},
      {"alice@", "secret1", true, "请输入正确的用户名"},
      {"alicezone1", "secret1", false, "请输入正确的用户名"},
      {"", "secret1", true, "请输入正确的用户名"},
      {"alice@zone1", "12345", false, "请输入正确的密码"},
      {"alice@zone1", "密码密码密", true, "请输入正确的密码"},  // five characters
      // Spaces only would make no digest: nothing could be sent for it.
      {"alice@zone1", "      ", false, "请输入正确的密码"},
      {"alice@zone1", "123456", false, nullptr},
      {"a@z", "密码密码密码", true, nullptr},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.account) + " / " + c.password);
    wnd_->Restart();
    Find("tip")->SetVisible(false);
    owner_.received.clear();
    Type(c.account, c.password);
    if (c.by_return) {
      AccountEdit()->SetFocus();
      driver_->Key(ui::VK_RETURN);
    } else {
      ASSERT_TRUE(driver_->Click(*wnd_, "loginBtn"));
    }
    driver_->Pump();
    if (c.tip) {
      EXPECT_EQ(Tip(), c.tip);
      EXPECT_TRUE(Find("tipLab")->IsVisible());
      EXPECT_EQ(owner_.Count(WM_APP_LOGIN), 0);
      EXPECT_TRUE(LoginEnabled());
    } else {
      EXPECT_EQ(owner_.Count(WM_APP_LOGIN), 1);
      EXPECT_FALSE(LoginEnabled());  // until the result comes
    }
  }
}

TEST_F(LoginWndTest, ARequestShowsItIsWaitingAndAnUnansweredOneEndsWithTheTimeOutsText) {
  Open();
  // A refused try leaves its text; the next try clears it as soon as it goes out.
  Type("alice", "secret1");
  driver_->Click(*wnd_, "loginBtn");
  ASSERT_EQ(Tip(), "请输入正确的用户名");
  Type("alice@zone1", "secret1");
  ASSERT_TRUE(driver_->Click(*wnd_, "loginBtn"));
  driver_->Pump();
  EXPECT_EQ(owner_.Count(WM_APP_LOGIN), 1);
  EXPECT_EQ(Tip(), "");
  EXPECT_FALSE(Find("tipLab")->IsVisible());
  EXPECT_FALSE(LoginEnabled());
  EXPECT_EQ(Find("loginBtn")->GetText(), "正在登录…");

  clock_.AdvanceTimeMillis(kLoginWaitMs - 1);
  driver_->Pump();
  EXPECT_FALSE(LoginEnabled()) << "still within the wait";
  clock_.AdvanceTimeMillis(1);
  driver_->Pump();
  std::u16string text;
  ASSERT_GT(StatusText(STATUS_ZS_CONNECTING, &text), 0);
  EXPECT_EQ(Tip(), Utf16ToUtf8(text));
  EXPECT_TRUE(LoginEnabled());
  EXPECT_EQ(Find("loginBtn")->GetText(), "登录");
  EXPECT_FALSE(dispatcher_->HasTimer(wnd_->GetHWND(), TIMER_LOGIN_WAIT));
  EXPECT_EQ(PwdEdit()->GetText(), "secret1");
}

TEST_F(LoginWndTest, AnAnswerOrANewStartEndsTheWait) {
  Open();
  struct Case {
    const char* what;
    std::function<void()> end;
    bool tip;
  } cases[] = {
      {"a refusal", [&] { wnd_->OnLoginResult(STATUS_NO_SUCH_ACCOUNT); }, true},
      {"a success", [&] { wnd_->OnLoginResult(0); }, false},
      {"the login screen shown again", [&] { wnd_->Restart(); }, false},
      {"data that cannot be sent", [&] { AccountEdit()->SetText("alice"); std::string u, z, d;
                                          wnd_->GetLoginData(&u, &z, &d); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Type("alice@zone1", "secret1");
    ASSERT_TRUE(driver_->Click(*wnd_, "loginBtn"));
    ASSERT_FALSE(LoginEnabled());
    c.end();
    driver_->Pump();
    EXPECT_TRUE(LoginEnabled());
    EXPECT_EQ(Find("loginBtn")->GetText(), "登录");
    EXPECT_FALSE(dispatcher_->HasTimer(wnd_->GetHWND(), TIMER_LOGIN_WAIT));
    // Nothing comes of the wait later.
    const std::string tip = Tip();
    EXPECT_EQ(!tip.empty(), c.tip);
    clock_.AdvanceTimeMillis(kLoginWaitMs);
    driver_->Pump();
    EXPECT_EQ(Tip(), tip);
  }
}

TEST_F(LoginWndTest, LoginDataIsLowerCasedAndSplitAtTheFirstAt) {
  Open(kFullSkin, ".OTHER");
  Type("Alice@Zone1@Lab", "  Secret1 ");
  std::string user, zone, digest;
  ASSERT_TRUE(wnd_->GetLoginData(&user, &zone, &digest));
  EXPECT_EQ(user, "alice");
  EXPECT_EQ(zone, "zone1@lab");
  std::string expected;
  ASSERT_EQ(hash_password("Secret1", ".OTHER", &expected), kSha1HexLength);
  EXPECT_EQ(digest, expected);  // the configured suffix, the password trimmed, not lower-cased
}

TEST_F(LoginWndTest, LoginDataThatCannotBeSentGivesTheButtonBack) {
  Open();
  Type("alice@zone1", "secret1");
  driver_->Click(*wnd_, "loginBtn");
  ASSERT_FALSE(LoginEnabled());
  // The fields changed between the request and the owner's question.
  struct Case {
    const char* account;
    const char* password;
    const char* tip;
  } cases[] = {{"alice", "secret1", "请输入正确的用户名"}, {"alice@zone1", "   ", "请输入正确的密码"}};
  for (const Case& c : cases) {
    Find("loginBtn")->SetEnabled(false);
    Type(c.account, c.password);
    std::string user = "u", zone = "z", digest;
    EXPECT_FALSE(wnd_->GetLoginData(&user, &zone, &digest));
    EXPECT_EQ(user, "u");
    EXPECT_EQ(zone, "z");
    EXPECT_TRUE(LoginEnabled()) << c.account;
    EXPECT_EQ(Tip(), c.tip);
  }
}

TEST_F(LoginWndTest, AFailedSignInShowsTheCodesTextAndEmptiesOnlyAWrongPassword) {
  Open();
  for (int code : {STATUS_WRONG_PASSWORD, STATUS_NO_SUCH_ACCOUNT, STATUS_NO_SUCH_ZONE}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(SignIn("alice@zone1", "secret1", code));
    std::u16string text;
    ASSERT_GT(StatusText(code, &text), 0);
    EXPECT_EQ(Tip(), Utf16ToUtf8(text));
    EXPECT_TRUE(LoginEnabled());
    EXPECT_EQ(PwdEdit()->GetText(), code == STATUS_WRONG_PASSWORD ? "" : "secret1");
  }
  EXPECT_FALSE(fs::exists(FilePath()));
  // Success hides the tip.
  SignIn("alice@zone1", "secret1", 0);
  EXPECT_FALSE(Find("tip")->IsVisible());
  EXPECT_FALSE(Find("tipLab")->IsVisible());
  EXPECT_EQ(Find("tip")->GetText(), "");
}

TEST_F(LoginWndTest, SuccessfulSignInsKeepTheAccountsMostRecentFirst) {
  windows_test::LogCapture log;
  Open();
  EXPECT_TRUE(wnd_->accounts().empty());
  ASSERT_TRUE(SignIn(" Alice@Zone1", "secret1"));
  EXPECT_EQ(Saved(), (Accounts{{"alice@zone1", "secret1"}}));
  EXPECT_EQ(ComboTexts(), (std::vector<std::string>{" Alice@Zone1"}));  // as typed
  EXPECT_EQ(log.Count("Add Account User [alice@zone1] to first"), 1u);

  // The front account with a new password: only the password changes.
  ASSERT_TRUE(SignIn("alice@zone1", "secret2"));
  EXPECT_EQ(Saved(), (Accounts{{"alice@zone1", "secret2"}}));
  EXPECT_EQ(ComboTexts().size(), 1u);
  EXPECT_EQ(log.Count("Change Account Password of user [alice@zone1]"), 1u);

  ASSERT_TRUE(SignIn("bob@zone1", "secret3"));
  ASSERT_TRUE(SignIn("carol@zone2", "secret4"));
  // An account further back moves to the front without a new item.
  ASSERT_TRUE(SignIn("ALICE@zone1", "secret2"));
  Accounts expected{{"alice@zone1", "secret2"}, {"carol@zone2", "secret4"}, {"bob@zone1", "secret3"}};
  EXPECT_EQ(Saved(), expected);
  EXPECT_EQ(wnd_->accounts(), expected);
  EXPECT_EQ(ComboTexts(), (std::vector<std::string>{" Alice@Zone1", "bob@zone1", "carol@zone2"}));

  // The same account and password again changes nothing; neither does an unticked box.
  auto written = fs::last_write_time(FilePath());
  ASSERT_TRUE(SignIn("alice@zone1", "secret2"));
  Find<ui::Option>("savePwdChk")->Selected(false);
  ASSERT_TRUE(SignIn("dave@zone3", "secret5"));
  ASSERT_TRUE(SignIn("bob@zone1", "changed"));
  EXPECT_EQ(Saved(), expected);
  EXPECT_EQ(fs::last_write_time(FilePath()), written);
  for (const std::string& line : log.lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(LoginWndTest, SavesTheAccountThatSignedInNotWhatTheFieldsHoldLater) {
  Open();
  Type("alice@zone1", "secret1");
  driver_->Click(*wnd_, "loginBtn");
  std::string user, zone, digest;
  ASSERT_TRUE(wnd_->GetLoginData(&user, &zone, &digest));
  Type("mallory@zone1", "other12");  // typed while the server answers
  wnd_->OnLoginResult(0);
  EXPECT_EQ(Saved(), (Accounts{{"alice@zone1", "secret1"}}));
}

TEST_F(LoginWndTest, OpensWithTheSavedAccountsAndTheVersion) {
  Save({{"bob@zone1", "secret3"}, {"alice@zone1", "secret1"}});
  Open();
  EXPECT_EQ(wnd_->accounts(), (Accounts{{"bob@zone1", "secret3"}, {"alice@zone1", "secret1"}}));
  EXPECT_EQ(ComboTexts(), (std::vector<std::string>{"bob@zone1", "alice@zone1"}));
  EXPECT_EQ(AccountEdit()->GetText(), "bob@zone1");
  EXPECT_EQ(PwdEdit()->GetText(), "secret3");
  EXPECT_EQ(Find("ver")->GetText(), "当前版本： " + GetFileVersion().ToString());
  EXPECT_TRUE(Find<ui::Option>("savePwdChk")->IsSelected());
  // The caret waits in the account field, after the account (the combo only opens the list).
  EXPECT_TRUE(AccountEdit()->IsFocused());
  EXPECT_EQ(AccountEdit()->GetCaret(), 9);
  EXPECT_FALSE(AccountEdit()->WantsTab());
  EXPECT_FALSE(AccountEdit()->WantsReturn());
}

TEST_F(LoginWndTest, PickingASavedAccountFillsBothFields) {
  Save({{"bob@zone1", "secret3"}, {"alice@zone1", "secret1"}});
  Open();
  Type("", "typed12");
  ASSERT_TRUE(driver_->Click(*wnd_, "accountCombo"));
  ASSERT_TRUE(Combo()->IsDropOpen());
  ui::Control* alice = ui::PaintManager::FindSubControlByName(Combo()->GetDropItemAt(1), "context");
  ASSERT_TRUE(driver_->ClickControl(*Combo()->GetDrop(), alice));
  driver_->Pump();
  EXPECT_EQ(AccountEdit()->GetText(), "alice@zone1");
  EXPECT_EQ(PwdEdit()->GetText(), "secret1");
  EXPECT_EQ(Combo()->GetText(), "");

  // An item that shows the account as it was typed still finds the saved password.
  ASSERT_TRUE(SignIn(" Carol@Zone2", "secret4"));
  Type("", "");
  ASSERT_TRUE(driver_->Click(*wnd_, "accountCombo"));
  ui::Control* carol = ui::PaintManager::FindSubControlByName(Combo()->GetDropItemAt(2), "context");
  ASSERT_TRUE(driver_->ClickControl(*Combo()->GetDrop(), carol));
  driver_->Pump();
  EXPECT_EQ(AccountEdit()->GetText(), " Carol@Zone2");
  EXPECT_EQ(PwdEdit()->GetText(), "secret4");
}

TEST_F(LoginWndTest, DeletingAccountsRewritesThenRemovesTheFile) {
  Open();
  ASSERT_TRUE(SignIn("bob@zone1", "secret3"));
  ASSERT_TRUE(SignIn(" Alice@Zone1", "secret1"));  // shown as typed, saved trimmed and lower-cased
  ASSERT_EQ(ComboTexts(), (std::vector<std::string>{"bob@zone1", " Alice@Zone1"}));
  auto remove = [&](int index) {
    if (!Combo()->IsDropOpen()) {
      ASSERT_TRUE(driver_->Click(*wnd_, "accountCombo"));
    }
    ui::Control* del = ui::PaintManager::FindSubControlByName(Combo()->GetDropItemAt(index), "accountDel");
    ASSERT_NE(del, nullptr);
    ASSERT_TRUE(driver_->ClickControl(*Combo()->GetDrop(), del));
    driver_->Pump();
  };
  remove(1);
  // The item showed the account as typed; the saved account goes with it all the same.
  EXPECT_EQ(Saved(), (Accounts{{"bob@zone1", "secret3"}}));
  EXPECT_EQ(ComboTexts(), (std::vector<std::string>{"bob@zone1"}));
  remove(0);
  EXPECT_TRUE(wnd_->accounts().empty());
  EXPECT_TRUE(ComboTexts().empty());
  EXPECT_FALSE(fs::exists(FilePath()));
}

TEST_F(LoginWndTest, WithoutTipControlsOrItemSkinTheWindowStaysQuiet) {
  Save({{"bob@zone1", "secret3"}});
  Open(kSparseSkin);
  // No item skin: the list stays empty and initialisation stops before the version.
  EXPECT_EQ(wnd_->accounts().size(), 1u);
  EXPECT_EQ(Combo()->GetCount(), 0);
  EXPECT_EQ(AccountEdit()->GetText(), "");
  EXPECT_EQ(Find("ver")->GetText(), "");
  // No tip controls: neither the button nor Return asks to sign in.
  Type("alice@zone1", "secret1");
  driver_->Click(*wnd_, "loginBtn");
  AccountEdit()->SetFocus();
  driver_->Key(ui::VK_RETURN);
  driver_->Pump();
  EXPECT_EQ(owner_.Count(WM_APP_LOGIN), 0);
  EXPECT_TRUE(LoginEnabled());
  // A new account cannot get an item, so it is not saved either.
  std::string user, zone, digest;
  ASSERT_TRUE(wnd_->GetLoginData(&user, &zone, &digest));
  wnd_->OnLoginResult(0);
  EXPECT_EQ(Saved(), (Accounts{{"bob@zone1", "secret3"}}));
}

TEST_F(LoginWndTest, TheProgramsSkinHoldsEveryControlTheWindowUses) {
  Save({{"bob@zone1", "secret3"}});
  Open(kRepo / "skins" / "ui");
  EXPECT_TRUE(wnd_->GetBuildError().empty()) << wnd_->GetBuildError();
  struct Case {
    const char* name;
    const char* interface;
  } cases[] = {{"loginBtn", "Button"},   {"accountCombo", "Combo"}, {"accountEdit", "RichEdit"},
               {"pwdEdit", "RichEditEx"}, {"pwdBkg", "Control"},    {"tipLab", "Label"},
               {"tip", "Label"},          {"ver", "Label"},         {"savePwdChk", "Option"},
               {"leftPlane", "Control"},  {"rightPlane", "Control"}, {"minbtn", "Button"},
               {"closebtn", "Button"}};
  for (const Case& c : cases) {
    ui::Control* control = Find(c.name);
    ASSERT_NE(control, nullptr) << c.name;
    EXPECT_NE(control->GetInterface(c.interface), nullptr) << c.name;
  }
  EXPECT_FALSE(Find("tip")->IsVisible());
  // The account item came from the skin's item file, with its name and delete button.
  EXPECT_EQ(ComboTexts(), (std::vector<std::string>{"bob@zone1"}));
  EXPECT_NE(ui::PaintManager::FindSubControlByName(Combo()->GetItemAt(0), "accountDel"), nullptr);
  EXPECT_FALSE(Find("ver")->GetText().empty());
  // The form sits below the band that the panels cross.
  EXPECT_GE(Find("accountEdit")->GetPos().top, 193);
}

// In the program's skin Tab takes the operator from the account field to the password field and
// Shift+Tab back, past the account list's arrow, so that what is typed after Tab is the password;
// Return then asks to sign in from either field.
TEST_F(LoginWndTest, TabGoesFromTheAccountToThePasswordAndShiftTabBack) {
  Open(kRepo / "skins" / "ui");
  ASSERT_TRUE(AccountEdit()->IsFocused());
  driver_->Type("pilot1@demo");
  driver_->Key(ui::VK_TAB);
  driver_->Type("secret");
  EXPECT_EQ(AccountEdit()->GetText(), "pilot1@demo");
  EXPECT_EQ(PwdEdit()->GetText(), "secret");
  EXPECT_TRUE(PwdEdit()->IsFocused());
  driver_->Key(ui::VK_TAB, true);
  EXPECT_TRUE(AccountEdit()->IsFocused());
  driver_->Key(ui::VK_RETURN);
  EXPECT_EQ(owner_.Count(WM_APP_LOGIN), 1);
}

TEST_F(LoginWndTest, TheAccountListOpensUnderTheWholeFieldInTheWindowsColours) {
  Save({{"bob@zone1", "secret3"}, {"alice@zone1", "secret1"}});
  Open(kRepo / "skins" / "ui");
  ui::Control* row = Find("accountRow");
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(driver_->Click(*wnd_, "accountCombo"));
  ASSERT_TRUE(Combo()->IsDropOpen());
  const ui::Rect drop = Combo()->GetDrop()->GetWindowRect();
  // The combo is only the arrow at the field's end; its list lies under the whole field.
  EXPECT_EQ(drop.left, row->GetPos().left);
  EXPECT_EQ(drop.right, row->GetPos().right);
  EXPECT_EQ(drop.top, row->GetPos().bottom);
  EXPECT_LE(drop.bottom, wnd_->GetClientRect().bottom);
  EXPECT_EQ(Combo()->GetDrop()->GetList()->GetBkColor(), 0xFF2B323Au);
  // Picking an account fills the field; the arrow shows no text of its own.
  ASSERT_TRUE(driver_->ClickControl(*Combo()->GetDrop(), Combo()->GetDropItemAt(1)));
  EXPECT_EQ(AccountEdit()->GetText(), "alice@zone1");
  EXPECT_EQ(PwdEdit()->GetText(), "secret1");
  EXPECT_EQ(Combo()->GetText(), "");
}

TEST_F(LoginWndTest, CaptionButtonsAndPasswordHover) {
  Open();
  EXPECT_EQ(wnd_->GetTitle(), "登录界面");
  ASSERT_TRUE(driver_->Hover(*wnd_, "pwdEdit"));
  std::string skins = ui::PaintManager::GetResourcePath();
  EXPECT_EQ(Find("pwdBkg")->GetBkImage(), skins + "pwd_hot.png");
  driver_->MoveTo(*wnd_, {5, 200});
  EXPECT_EQ(Find("pwdBkg")->GetBkImage(), skins + "pwd_nor.png");

  ASSERT_TRUE(driver_->Click(*wnd_, "minbtn"));
  EXPECT_TRUE(wnd_->IsIconic());
  ui::WindowHandle handle = wnd_->GetHWND();
  ASSERT_TRUE(driver_->Click(*wnd_, "closebtn"));
  driver_->Pump();
  EXPECT_EQ(owner_.Count(ui::WM_CLOSE), 1);  // the main window decides what closing means
  EXPECT_FALSE(ui::IsWindow(handle));
}

// The window manager's close (Alt+F4, a taskbar's) reaches the window as the system menu's, and
// must tell the owner just as the close button does, or the program runs on without a window.
TEST_F(LoginWndTest, ACloseFromOutsideTellsTheOwnerAsTheButtonDoes) {
  Open();
  ui::WindowHandle handle = wnd_->GetHWND();
  ui::PostMessage(handle, ui::WM_SYSCOMMAND, ui::SC_MINIMIZE, 0);
  driver_->Pump();
  EXPECT_EQ(owner_.Count(ui::WM_CLOSE), 0);
  ui::PostMessage(handle, ui::WM_SYSCOMMAND, ui::SC_CLOSE, 0);
  driver_->Pump();
  EXPECT_EQ(owner_.Count(ui::WM_CLOSE), 1);
  EXPECT_FALSE(ui::IsWindow(handle));
}

TEST_F(LoginWndTest, PanelsSlideInOverOneHundredSteps) {
  Open();
  int steps = 0;
  ui::Point left_first, right_first;
  while (dispatcher_->HasTimer(wnd_->GetHWND(), TIMER_LOGIN_ANIM) && steps < 200) {
    Tick();
    if (++steps == 1) {
      left_first = PanelAt("leftPlane");
      right_first = PanelAt("rightPlane");
    }
  }
  EXPECT_GE(steps, 100);
  EXPECT_LE(steps, 101);
  // One step in: just off the start points (2, 0) and (765, 133).
  EXPECT_NEAR(left_first.x, 2, 1);
  EXPECT_NEAR(left_first.y, 0, 2);
  EXPECT_NEAR(right_first.x, 765, 1);
  EXPECT_NEAR(right_first.y, 133, 2);
  EXPECT_NEAR(PanelAt("leftPlane").x, 182, 1);
  EXPECT_NEAR(PanelAt("leftPlane").y, 55, 1);
  EXPECT_NEAR(PanelAt("rightPlane").x, 585, 1);
  EXPECT_NEAR(PanelAt("rightPlane").y, 78, 1);
  EXPECT_EQ(Find("leftPlane")->GetFixedWidth(), 100);
  EXPECT_EQ(Find("leftPlane")->GetFixedHeight(), 60);

  // Another timer of the window does not move the panels.
  ui::Point before = PanelAt("rightPlane");
  wnd_->SetTimer(7, kLoginAnimPeriodMs);
  Tick();
  Tick();
  EXPECT_EQ(PanelAt("rightPlane"), before);
  wnd_->KillTimer(7);

  // Restart plays the animation again and gives the button back.
  Find("loginBtn")->SetEnabled(false);
  wnd_->Restart();
  EXPECT_TRUE(LoginEnabled());
  Tick();
  EXPECT_NEAR(PanelAt("rightPlane").x, 765, 1);
  EXPECT_TRUE(dispatcher_->HasTimer(wnd_->GetHWND(), TIMER_LOGIN_ANIM));
}

}  // namespace
