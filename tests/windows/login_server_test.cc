// The login window against the development server on 127.0.0.1, with the server link doing what
// the main window has it do on the window's request: a server that takes the connection and the
// login and never answers leaves the operator a waiting button, then, after the bounded wait, the
// time-out's text and the button back; a server that answers ends the wait at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "link/link_harness.h"
#include "platform/ui/headless.h"
#include "platform/ui/paintmanager.h"
#include "rtc/base/timeutils.h"
#include "src/common/appversion.h"
#include "src/common/statuscodes.h"
#include "src/common/utilities.h"
#include "src/windows/loginwnd.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRepo = fs::path(ORVALEN_SOURCE_DIR);

// The main window's part in a sign-in: on the login window's request it asks for the data and
// starts the link; the link's verdict goes back to the window as the main window passes it on.
class Owner : public ui::Window, public linktest::RecordingObserver {
 public:
  std::string_view GetWindowClassName() const override { return "Owner"; }
  ui::LRESULT HandleMessage(uint32_t msg, ui::WPARAM wparam, ui::LPARAM lparam) override {
    if (msg != WM_APP_LOGIN) return DefWindowProc(msg, wparam, lparam);
    std::string user, zone, digest;
    if (login && link && login->GetLoginData(&user, &zone, &digest)) {
      link->Start("127.0.0.1", 0, zone, user, digest, AppVersion::Parse("1.2.3.4"));
      link->Login();
    }
    return 0;
  }
  void on_signedin(uint32_t zoneid, int userid) override {
    RecordingObserver::on_signedin(zoneid, userid);
    if (login) login->OnLoginResult(0);
  }

  LoginWnd* login = nullptr;
  ServerConnection* link = nullptr;
};

class LoginServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "loginserver.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    dispatcher_ = std::make_unique<ui::Dispatcher>(std::make_unique<ui::HeadlessBackend>());
    driver_ = std::make_unique<ui::HeadlessDriver>(dispatcher_.get());
    std::string error;
    ASSERT_TRUE(server_.Start(0, &error)) << error;
    owner_.zs_port = server_.port();
    link_.RegisterObserver(&owner_);
    ASSERT_NE(owner_.Create(0, "owner", ui::WS_POPUP, 0, 0, 0, 1280, 720), 0u);
    ui::PaintManager::SetResourcePath((kRepo / "skins" / "ui").string() + "/");
    login_ = std::make_unique<LoginWnd>(owner_.GetHWND());
    ASSERT_NE(login_->Create(0, "登录界面", kLoginWndStyle, 0), 0u);
    owner_.login = login_.get();
    owner_.link = &link_;
    driver_->Pump();
  }
  void TearDown() override {
    link_.Disconnect();
    owner_.login = nullptr;
    login_.reset();
    server_.Stop();
    ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(dir_);
  }

  // Runs the link's thread and the windows until `done`, bounded in real time.
  bool Pump(const std::function<bool()>& done) {
    return testing_support::PumpUntil(&thread_, [&] {
      driver_->Pump();
      return done();
    });
  }
  void SignIn() {
    auto* account = static_cast<ui::Edit*>(driver_->Find(*login_, "accountEdit"));
    auto* password = static_cast<ui::Edit*>(driver_->Find(*login_, "pwdEdit"));
    ASSERT_TRUE(account && password);
    account->SetText("pilot1@demo");
    password->SetText("secret");
    ASSERT_TRUE(driver_->Click(*login_, "loginBtn"));
  }
  ui::Control* Find(const char* name) { return driver_->Find(*login_, name); }
  std::string Tip() { return Find("tip")->IsVisible() ? Find("tip")->GetText() : std::string(); }

  rtc::ScopedFakeClock clock_;
  rtc::AutoThread thread_;
  fs::path dir_;
  devserver::DevServer server_{linktest::TestConfig()};
  std::unique_ptr<ui::Dispatcher> dispatcher_;
  std::unique_ptr<ui::HeadlessDriver> driver_;
  Owner owner_;
  ServerConnection link_;
  std::unique_ptr<LoginWnd> login_;
};

TEST_F(LoginServerTest, ASilentServerEndsInTheTimeOutsTextWithTheButtonBack) {
  devserver::Faults faults;
  faults.silent = true;
  server_.SetFaults(faults);
  SignIn();
  clock_.AdvanceTimeMillis(1);  // the link looks the zone server up 1 ms after the start
  ASSERT_TRUE(Pump([&] { return server_.CountEvents("login-ignored pilot1") >= 1; }));
  // The server has the login and says nothing: the window shows that it waits.
  EXPECT_FALSE(Find("loginBtn")->IsEnabled());
  EXPECT_EQ(Find("loginBtn")->GetText(), "正在登录…");
  EXPECT_EQ(Tip(), "");

  clock_.AdvanceTimeMillis(kLoginWaitMs - 2);
  ASSERT_TRUE(Pump([] { return true; }));
  EXPECT_FALSE(Find("loginBtn")->IsEnabled());
  clock_.AdvanceTimeMillis(1);
  ASSERT_TRUE(Pump([&] { return Find("loginBtn")->IsEnabled(); }));
  std::u16string text;
  StatusText(STATUS_ZS_CONNECTING, &text);
  EXPECT_EQ(Tip(), Utf16ToUtf8(text));
  EXPECT_EQ(Find("loginBtn")->GetText(), "登录");
  EXPECT_EQ(owner_.CountPrefix("signedin"), 0);
}

TEST_F(LoginServerTest, AnAnsweringServerEndsTheWaitAtOnce) {
  SignIn();
  clock_.AdvanceTimeMillis(1);
  ASSERT_TRUE(Pump([&] { return owner_.CountPrefix("signedin") >= 1; }));
  EXPECT_TRUE(Find("loginBtn")->IsEnabled());
  EXPECT_EQ(Tip(), "");
  clock_.AdvanceTimeMillis(kLoginWaitMs);
  ASSERT_TRUE(Pump([] { return true; }));
  EXPECT_EQ(Tip(), "") << "no time-out after the answer";
}

}  // namespace
