// The robot list and the login window as an operator sees them: drawn from the shipped skins
// through SDL (offscreen driver, software renderer, no display needed), checked by their pixels,
// and kept as screenshots under the build folder for a person to look at. The list is drawn with
// one, three and seven robots in each state, and mixed, in both window tiers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/headless.h"
#include "platform/ui/sdl_backend.h"
#include "platform/ui/paintmanager.h"
#include "rtc/base/timeutils.h"
#include "platform/ui/combo.h"
#include "src/windows/accountfile.h"
#include "src/windows/loginwnd.h"
#include "src/windows/mainframe.h"
#include "src/windows/upgradewnd.h"

#if defined(__SANITIZE_ADDRESS__)
// The display and font libraries keep global caches for the life of the process; our own code's
// leaks are checked by the headless tests, which draw through the same paint code.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

namespace fs = std::filesystem;
const fs::path kSkins = ORVALEN_SKINS_DIR;
const fs::path kShots = ORVALEN_SCREENSHOT_DIR;

constexpr uint32_t kWindow = 0x1E2329;   // window background
constexpr uint32_t kPlate = 0x2B323A;    // a robot's plate
constexpr uint32_t kGreen = 0x30A46C;    // a good battery, an idle badge
constexpr uint32_t kAmber = 0xF5A623;    // limited and working badges
constexpr uint32_t kRed = 0xE5484D;      // offline badge
constexpr uint32_t kAccent = 0x2D8CFF;   // the call button
constexpr uint32_t kText2 = 0xA7B0BA;    // secondary text

bool Near(uint32_t argb, uint32_t rgb, int tolerance) {
  for (int shift : {16, 8, 0}) {
    int a = static_cast<int>((argb >> shift) & 0xFF);
    int b = static_cast<int>((rgb >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

// An SDL backend on a screen of a chosen size, so that the window picks the tier of that screen.
class ScreenBackend : public ui::SdlBackend {
 public:
  explicit ScreenBackend(ui::Size screen) : screen_(screen) {}
  ui::Size GetScreenSize() override { return screen_; }

 private:
  ui::Size screen_;
};

class SilentDevices : public platform::SoundDevices {
 public:
  uint32_t OpenWaveform(uint32_t* device) override { return *device = 1, 0; }
  uint32_t OpenFile(const std::string&, uint32_t* device) override { return *device = 2, 0; }
  uint32_t Play(uint32_t, Completion) override { return 0; }
  uint32_t Close(uint32_t) override { return 0; }
  std::string ErrorText(uint32_t) override { return std::string(); }
};

// The controller as the list needs it: a user list, and calls that are accepted.
class ListController : public MainFrameObserver {
 public:
  void Init(const CameraIds&, const void*, const std::vector<ZoneEntry>*) override {}
  void Close() override {}
  void SignIn(const std::string&, int, const std::string&, const std::string&,
              const std::string&) override {}
  void DisconnectFromServer() override {}
  bool CallRobot(int) override { return true; }
  void DisconnectPilot(bool) override {}
  void SendRobotCommand(const RobotCommand&) override {}
  void SwitchCamera() override {}
  void RefreshVideoDevices() override {}
  int GetUserList(std::map<int, UserInfo>* out) override {
    *out = users;
    return static_cast<int>(users.size());
  }
  int GetOwnUserId() override { return 0; }
  bool IsConnected() override { return true; }
  void OnFunctionKey(int) override {}
  void SetUpdateDecision(bool) override {}
  void ReportUpdateResult(const UpdateRequest&, const SoftwareUpdateRecord&) override {}
  void PostControllerMessage(int, int, rtc::MessageData* data, bool) override { delete data; }
  DistanceParams* GetDistanceParams() override { return nullptr; }
  std::map<int, UserInfo> users;
};

// Nothing reaches the PC's speaker.
class QuietSound : public OperatorSound {
 public:
  void SetSpeakerVolume(int) override {}
  void Play(const char*) override {}
  void Stop() override {}
};

enum Look { kNormal, kLimited, kWorking, kOffline };

UserInfo Robot(int id, Look look) {
  static const char* const kNames[] = {"前台接待机器人", "Lab robot 2", "二楼会议室巡视机器人",
                                       "robot-4", "仓库", "Reception desk robot number six",
                                       "展厅讲解员"};
  static const char* const kPlaces[] = {"一号楼大厅", "Building B, floor 3", "研发中心二楼东侧走廊尽头的会议室",
                                        "hall 4", "北门", "West wing", "展厅"};
  UserInfo u;
  u.userid = static_cast<uint16_t>(id);
  u.user = kNames[(id - 1) % 7];
  u.location = kPlaces[(id - 1) % 7];
  u.role = UserInfo::ROLE_ROBOT;
  u.status = look == kOffline ? UserInfo::STATUS_OFFLINE
             : look == kWorking ? UserInfo::STATUS_WORK
                                : UserInfo::STATUS_IDLE;
  u.flags = look == kLimited ? UserInfo::FLAG_CHARGING : 0;
  u.energy = static_cast<uint8_t>((id * 37) % 101);
  return u;
}

class ScreensLookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_RENDER_DRIVER", "software", 0);
    fs::create_directories(kShots);
    // Saved accounts of the test's own, never the user's.
    std::string pattern = (fs::temp_directory_path() / "screens.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    data_ = pattern;
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
  }
  void TearDown() override {
    Close();
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(data_);
  }

  // The main window on a screen of `screen`, with the shipped skins; false when SDL cannot start.
  bool Open(ui::Size screen) {
    auto backend = std::make_unique<ScreenBackend>(screen);
    if (!backend->ok()) return false;
    sdl_ = backend.get();
    dispatcher_ = std::make_unique<ui::Dispatcher>(std::move(backend));
    driver_ = std::make_unique<ui::HeadlessDriver>(dispatcher_.get());
    MainFrameOptions options;
    options.ui_skin_folder = (kSkins / "ui").string() + "/";
    options.render_skin_folder = (kSkins / "render").string() + "/";
    options.program_folder = kShots.string() + "/";
    options.audio = std::make_unique<AudioCtrl>(nullptr);
    options.sound = std::make_unique<SoundPlayer>(std::make_unique<SilentDevices>(), "");
    options.operator_sound = std::make_unique<QuietSound>();
    frame_ = std::make_unique<MainFrame>(std::move(options));
    frame_->SetObserver(&controller_);
    EXPECT_TRUE(frame_->CreateMainWindow());
    frame_->OnCreated();
    driver_->Pump();
    return true;
  }
  void Close() {
    if (frame_ && frame_->GetHWND()) ui::DestroyWindow(frame_->GetHWND());
    if (driver_) driver_->Pump();
    frame_.reset();
    driver_.reset();
    dispatcher_.reset();
  }
  void ShowList(const std::vector<UserInfo>& users) {
    controller_.users.clear();
    for (const UserInfo& u : users) controller_.users[u.userid] = u;
    frame_->PostUiMessage(UI_MESSAGE_SHOW_ROBOT_LIST, 0);
    driver_->Pump();
  }
  // Draws `window`, keeps the picture as `name`.png and returns it.
  void Shoot(ui::Window& window, const std::string& name) {
    driver_->Pump();
    ASSERT_TRUE(sdl_->Capture(&window, &pixels_, &size_));
    EXPECT_TRUE(ui::SdlBackend::SavePng(pixels_, size_, (kShots / (name + ".png")).string()));
  }
  uint32_t At(int x, int y) const { return pixels_[static_cast<size_t>(y * size_.cx + x)]; }
  int CountNear(const ui::Rect& r, uint32_t rgb, int tolerance) const {
    int n = 0;
    for (int y = std::max(0, r.top); y < std::min(size_.cy, r.bottom); ++y) {
      for (int x = std::max(0, r.left); x < std::min(size_.cx, r.right); ++x) {
        n += Near(At(x, y), rgb, tolerance) ? 1 : 0;
      }
    }
    return n;
  }
  // The plates that show a robot, row by row.
  std::vector<ui::Control*> Plates() {
    std::vector<ui::Control*> out;
    auto* list = dynamic_cast<ui::Container*>(frame_->Find("btnContainer"));
    for (int row = 0; list && row < list->GetCount(); ++row) {
      for (const char* name : {"ItemPlate1", "ItemPlate2", "ItemPlate3"}) {
        ui::Control* plate = ui::PaintManager::FindSubControlByName(list->GetItemAt(row), name);
        if (plate && plate->IsOwnVisible()) out.push_back(plate);
      }
    }
    return out;
  }
  ui::Control* In(ui::Control* plate, const char* name) {
    return ui::PaintManager::FindSubControlByName(plate, name);
  }

  rtc::ScopedFakeClock clock_;
  fs::path data_;
  ui::SdlBackend* sdl_ = nullptr;
  std::unique_ptr<ui::Dispatcher> dispatcher_;
  std::unique_ptr<ui::HeadlessDriver> driver_;
  ListController controller_;
  std::unique_ptr<MainFrame> frame_;
  std::vector<uint32_t> pixels_;
  ui::Size size_;
};

struct Tier {
  const char* name;
  ui::Size screen;
  ui::Size window;
  int per_row;
};
const Tier kTiers[] = {{"1280", {1920, 1080}, {1280, 720}, 3}, {"960", {1280, 720}, {960, 540}, 2}};

TEST_F(ScreensLookTest, RobotListInEveryStateAndCountAtBothTiers) {
  struct State {
    Look look;
    const char* name;
    uint32_t badge;
  } states[] = {{kNormal, "normal", kGreen},
                {kLimited, "limited", kAmber},
                {kWorking, "working", kAmber},
                {kOffline, "offline", kRed}};
  for (const Tier& tier : kTiers) {
    if (!Open(tier.screen)) GTEST_SKIP() << "SDL cannot start";
    for (const State& state : states) {
      for (int count : {1, 3, 7}) {
        const std::string shot = std::string("list_") + tier.name + "_" + state.name + "_" +
                                 std::to_string(count);
        SCOPED_TRACE(shot);
        std::vector<UserInfo> users;
        for (int id = 1; id <= count; ++id) users.push_back(Robot(id, state.look));
        ShowList(users);
        Shoot(*frame_, shot);
        ASSERT_EQ(size_, tier.window);
        EXPECT_TRUE(Near(At(4, size_.cy - 60), kWindow, 6)) << "window background";
        const std::vector<ui::Control*> plates = Plates();
        ASSERT_EQ(plates.size(), static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
          ui::Control* plate = plates[static_cast<size_t>(i)];
          EXPECT_EQ(plate->GetName(), "ItemPlate" + std::to_string(i % tier.per_row + 1));
          ui::Rect r = plate->GetPos();
          // Rows past the window's bottom are reached by scrolling; check those in view.
          if (r.bottom > size_.cy - 32) continue;
          EXPECT_TRUE(plate->IsVisible());
          // The card: its colour over most of it (offline cards are dimmed toward the window).
          const int card = CountNear(r, state.look == kOffline ? 0x25292F : kPlate, 8);
          EXPECT_GT(card, r.Width() * r.Height() / 2) << "plate " << i;
          // The state badge in the state's colour, and the name in light text.
          ui::Rect badge = In(plate, "statusLab")->GetPos();
          EXPECT_GT(CountNear(badge, state.badge, 40), 10) << "badge " << i;
          ui::Rect name = In(plate, "nameLab1")->GetPos();
          EXPECT_GT(CountNear(name, 0xF2F4F7, 60), 20) << "name " << i;
        }
      }
    }
    Close();
  }
}

TEST_F(ScreensLookTest, HoverCallAndWaitingOnAMixedList) {
  for (const Tier& tier : kTiers) {
    if (!Open(tier.screen)) GTEST_SKIP() << "SDL cannot start";
    std::vector<UserInfo> users;
    const Look looks[] = {kNormal, kLimited, kWorking, kOffline, kNormal, kWorking, kLimited};
    for (int id = 1; id <= 7; ++id) users.push_back(Robot(id, looks[id - 1]));
    ShowList(users);
    Shoot(*frame_, std::string("list_") + tier.name + "_mixed_7");

    // Over an idle robot: the card dims and the round call button shows in its middle.
    ASSERT_TRUE(driver_->Hover(*frame_, "ItemPlate1"));
    Shoot(*frame_, std::string("list_") + tier.name + "_hover_idle");
    const std::vector<ui::Control*> plates = Plates();
    ASSERT_EQ(plates.size(), 7u);
    ui::Rect call = In(plates[0], "connectBtn")->GetPos();
    EXPECT_EQ(call.Width(), 100);
    EXPECT_GT(CountNear(call, kAccent, 30), 2000);
    // Over a working robot: no call button, its tip in the band at the card's foot.
    ui::Control* working = plates[2];
    driver_->MoveTo(*frame_, {working->GetPos().left + 20, working->GetPos().top + 20});
    Shoot(*frame_, std::string("list_") + tier.name + "_hover_working");
    EXPECT_FALSE(In(working, "connectBtn")->IsVisible());
    EXPECT_TRUE(In(working, "tipText")->IsVisible());
    EXPECT_GT(CountNear(In(working, "tipText")->GetPos(), 0xF2F4F7, 60), 20);

    // Calling: the waiting animation over the list.
    driver_->MoveTo(*frame_, {plates[0]->GetPos().left + 20, plates[0]->GetPos().top + 20});
    ASSERT_TRUE(driver_->Click(*frame_, "connectBtn"));
    ui::Control* wait = frame_->Find("wait");
    ASSERT_TRUE(wait->IsVisible());
    clock_.AdvanceTimeMillis(50 * 3);  // three frames of the spinner
    driver_->Pump();
    Shoot(*frame_, std::string("list_") + tier.name + "_calling");
    EXPECT_GT(CountNear(wait->GetPos(), kAccent, 40), 20) << "the spinner's bright head";
    // The box's "calling" line under the spinner, in the window's middle, in secondary text.
    const int cx = size_.cx / 2, cy = size_.cy / 2;
    const ui::Rect calling_line{cx - 100, cy + 48, cx + 100, cy + 108};
    EXPECT_GT(CountNear(calling_line, kText2, 30), 20) << "the calling line";

    // Nobody answers: the time-out tip shows, and the calling box goes with its spinner.
    clock_.AdvanceTimeMillis(CallRinger::kRingLimitMs);
    driver_->Pump();
    ASSERT_TRUE(frame_->Find("knockTip")->IsVisible());
    ASSERT_FALSE(wait->IsVisible());
    Shoot(*frame_, std::string("list_") + tier.name + "_no_answer");
    EXPECT_EQ(CountNear(calling_line, kText2, 30), 0) << "the calling box stays";
    EXPECT_GT(CountNear(frame_->Find("knockTip")->GetPos(), 0xF2F4F7, 60), 20) << "the tip";
    Close();
  }
}

// The download window at the end of a download: the number beside the bar's end shows whole, the
// "%" of "100%" too, though the box it is placed in is 20 pixels wide.
TEST_F(ScreensLookTest, DownloadWindowShowsTheWholePercentage) {
  if (!Open({1920, 1080})) GTEST_SKIP() << "SDL cannot start";
  UpgradeWnd* wnd = frame_->upgrade_window();
  ASSERT_NE(wnd, nullptr);
  wnd->DrawProgress(100);
  Shoot(*wnd, "download_100");
  const int left = driver_->Find(*wnd, "progress_num")->GetPos().left;
  EXPECT_GT(CountNear({left, 138, left + 20, 156}, 0xF2F4F7, 60), 10) << "the digits";
  EXPECT_GT(CountNear({left + 20, 138, left + 60, 156}, 0xF2F4F7, 60), 10) << "the rest of 100%";
}

TEST_F(ScreensLookTest, LoginWindow) {
  std::string key;
  BuildAccountKey(&key);
  ASSERT_TRUE(SaveAccounts(key, {{"pilot1@demo", "secret1"}, {"operator2@lab", "secret2"}}));
  if (!Open({1920, 1080})) GTEST_SKIP() << "SDL cannot start";
  ui::PaintManager::SetResourcePath((kSkins / "ui").string() + "/");
  LoginWnd login(frame_->GetHWND());
  ASSERT_NE(login.Create(0, "登录界面", kLoginWndStyle, 0), 0u);
  // The panels' opening animation to its end.
  for (int i = 0; i < 101; ++i) login.SendMessage(ui::WM_TIMER, TIMER_LOGIN_ANIM, 0);
  auto* account = static_cast<ui::Edit*>(driver_->Find(login, "accountEdit"));
  account->SetText("a.very.long.operator.account.name.that.does.not.fit@demo-zone-of-the-lab");
  Shoot(login, "login");
  ASSERT_EQ(size_, (ui::Size{850, 520}));
  // The band's artwork: not one flat colour, with its title in light text.
  EXPECT_GT(CountNear({300, 90, 550, 140}, 0xF2F4F7, 40), 200);
  // The drop-down arrow is an image in the secondary text colour.
  ui::Rect arrow = driver_->Find(login, "accountCombo")->GetPos();
  EXPECT_GT(CountNear(arrow, 0xA7B0BA, 60), 8);
  // The account field shows the end of the long account, where the caret is.
  EXPECT_GT(account->GetScrollOffset(), 0);

  // The saved accounts open under the whole field, in the window's colours.
  auto* combo = static_cast<ui::Combo*>(driver_->Find(login, "accountCombo"));
  ASSERT_TRUE(driver_->Click(login, "accountCombo"));
  ASSERT_TRUE(combo->IsDropOpen());
  Shoot(login, "login_accounts");
  const ui::Rect field = driver_->Find(login, "accountRow")->GetPos();
  const ui::Rect drop = combo->GetDrop()->GetWindowRect();
  EXPECT_EQ(drop.left, field.left);
  EXPECT_EQ(drop.right, field.right);
  EXPECT_GT(CountNear(drop, 0xF2F4F7, 60), 40) << "the accounts in light text";
  EXPECT_EQ(CountNear(drop, 0xFFFFFF, 8), 0) << "no white list";
  // Picking one fills the field; nothing is written into the arrow.
  ASSERT_TRUE(driver_->ClickControl(*combo->GetDrop(), combo->GetDropItemAt(1)));
  Shoot(login, "login_picked");
  EXPECT_EQ(account->GetText(), "operator2@lab");
  EXPECT_EQ(CountNear(arrow, 0xF2F4F7, 60), 0);
  EXPECT_GT(CountNear(arrow, 0xA7B0BA, 60), 8);

  // Both windows show the program's icon on the desktop.
  EXPECT_EQ(login.GetIcon(), (kSkins / "ui" / "icon.png").string());
  EXPECT_EQ(frame_->GetIcon(), (kSkins / "ui" / "icon.png").string());
  login.Close();
  driver_->Pump();
}

}  // namespace
