// The real program on a private X display (Xvfb) against the development server on 127.0.0.1:
// the login window opens with the saved account, Return signs in, and the robot list shows the
// zone's robots (some online, played by the simulated robot, the others offline). Each window
// tier is tried on a screen of its size, and the screen is kept as a screenshot.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/sdl_backend.h"
#include "src/common/credentials.h"
#include "src/windows/accountfile.h"
#include "support/childprocess.h"
#include "support/hang_guard.h"
#include "support/x_display_number.h"
#include "tools/devserver/devserver.h"
#include "windows/x_display.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::StartXvfb;
using testing_support::XDisplayNumber;
using windows_test::XDisplay;

const fs::path kShots = ORVALEN_SCREENSHOT_DIR;

bool Near(uint32_t argb, uint32_t rgb, int tolerance) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>((argb >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) >
        tolerance) {
      return false;
    }
  }
  return true;
}

// Zone "demo" with the operator and seven robots; robots 1 and 2 are played by simulated robots.
devserver::Config Accounts() {
  std::string text = R"({"zones":[{"id":7,"name":"demo"}],"accounts":[
      {"user":"pilot1","zone":"demo","userid":12,"role":"pilot","password":"secret"})";
  const char* places[] = {"一号楼大厅", "Lab 2", "二楼会议室", "hall 4", "北门", "West wing", "展厅"};
  for (int i = 1; i <= 7; ++i) {
    text += R"(,{"user":"robot)" + std::to_string(i) + R"(","zone":"demo","userid":)" +
            std::to_string(20 + i) + R"(,"role":"robot","location":")" + places[i - 1] +
            R"(","password":"beep"})";
  }
  text += R"(],"ice":{"stun":"stun:127.0.0.1:3478"}})";
  devserver::Config config;
  std::string error;
  EXPECT_TRUE(devserver::ParseConfig(text, kDefaultPasswordSuffix, &config, &error)) << error;
  return config;
}

class ProgramScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvalen-screens.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::string error;
    ASSERT_TRUE(server_.Start(0, &error)) << error;
    fs::create_directories(dir_ / "data" / "Brenmor");
    ::chmod((dir_ / "data" / "Brenmor").c_str(), 0700);
    std::ofstream(dir_ / "data" / "Brenmor" / "orvalen.cfg")
        << R"({"rsserver":"127.0.0.1","rsport":1,"zsserver":"127.0.0.1","zsport":)"
        << server_.port() << R"(,"run_mode_debug":0})";
    // The saved account fills the form, as on a machine that signed in before.
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    std::string key;
    BuildAccountKey(&key);
    ASSERT_TRUE(SaveAccounts(key, std::deque<AccountEntry>{{"pilot1@demo", "secret"}}));
    fs::create_directories(kShots);
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    server_.Stop();
    fs::remove_all(dir_);
  }

  // Waits, bounded in real time, for `done`; children's output is taken in meanwhile. The bound
  // only guards against a hang: at a load of 50 and more the program's first window took over 20 s.
  bool WaitFor(XDisplay& x, const std::function<bool()>& done,
               int timeout_ms = testing_support::HangGuardMs(60000)) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      x.Wait(100);
    }
    return true;
  }

  fs::path dir_;
  devserver::DevServer server_{Accounts()};
};

TEST_F(ProgramScreensTest, SignInShowsTheRobotListAtBothTiers) {
  struct Tier {
    const char* name;
    const char* screen;
    ui::Size window;
  } tiers[] = {{"1280", "1920x1080x24", {1280, 720}}, {"960", "1280x720x24", {960, 540}}};
  std::vector<std::unique_ptr<ChildProcess>> robots;
  for (int i = 1; i <= 2; ++i) {
    auto robot = std::make_unique<ChildProcess>();
    ASSERT_TRUE(robot->Start(SIMROBOT_PATH,
                             {"--server", "127.0.0.1", "--port", std::to_string(server_.port()),
                              "--zone", "demo", "--user", "robot" + std::to_string(i),
                              "--timeout", "120", "--local-address", "127.0.0.1"},
                             {"SIMROBOT_PASSWORD=beep"}));
    ASSERT_TRUE(robot->WaitForLine("signedin")) << robot->output();
    robots.push_back(std::move(robot));
  }
  for (const Tier& tier : tiers) {
    SCOPED_TRACE(tier.name);
    // A display of its own.
    XDisplayNumber number;
    ChildProcess xvfb;
    ASSERT_TRUE(StartXvfb(xvfb, number, XVFB_PATH, {"-screen", "0", tier.screen, "-nolisten", "tcp"}));
    const std::string display = number.name();
    XDisplay x;
    ASSERT_TRUE(x.Open(display)) << display;

    ChildProcess program;
    ASSERT_TRUE(program.Start(ORVALEN_PATH, {},
                              {"DISPLAY=" + display, "XDG_DATA_HOME=" + (dir_ / "data").string(),
                               "SDL_VIDEODRIVER=x11"}));
    unsigned long login = 0;
    ASSERT_TRUE(WaitFor(x, [&] { return (login = x.Find("登录界面")) != 0; }));
    std::vector<uint32_t> pixels;
    ui::Size size;
    const std::string shot = (kShots / "program_").string();
    // Kept for a person to look at, whatever comes next.
    auto keep = [&](const std::string& what) {
      if (x.Shoot(&pixels, &size)) ui::SdlBackend::SavePng(pixels, size, shot + what + "_" + tier.name + ".png");
    };
    // Keys go to the window once it is drawn: its login button, filled with the accent colour.
    ASSERT_TRUE(WaitFor(x, [&] {
      if (!x.Shoot(&pixels, &size)) return false;
      int accent = 0;
      for (uint32_t p : pixels) accent += Near(p, 0x2D8CFF, 6) ? 1 : 0;
      // The window is looked up again once drawn: the one first seen under that title may have
      // been replaced by then, and keys sent to it fail with BadWindow.
      return accent > 360 * 44 / 2 && (login = x.Find("登录界面")) != 0;
    })) << "the login window was not drawn";
    // The form is filled from the saved account; Return in the window signs in.
    ChildProcess keys;
    ASSERT_TRUE(keys.Start(XDOTOOL_PATH, {"windowfocus", "--sync", std::to_string(login), "key",
                                          "--clearmodifiers", "Return"},
                           {"DISPLAY=" + display}));
    EXPECT_EQ(keys.Finish(20000), 0) << keys.output();
    keep("login");

    unsigned long main = 0;
    ASSERT_TRUE(WaitFor(x, [&] {
      main = x.Find("Mardolex_MainWnd");
      return main != 0 && x.Find("登录界面") == 0;
    })) << "the robot list did not replace the login window";
    // The list is drawn once the plates are there: the first plate's card colour at its place.
    ASSERT_TRUE(WaitFor(x, [&] {
      if (!x.Shoot(&pixels, &size)) return false;
      int card = 0;
      for (uint32_t p : pixels) card += Near(p, 0x2B323A, 4) ? 1 : 0;
      // Most of the four plates that the smaller window shows without scrolling.
      return card > 4 * 360 * 200 * 2 / 3;
    })) << "no plates drawn";
    EXPECT_TRUE(ui::SdlBackend::SavePng(pixels, size, shot + "list_" + tier.name + ".png"));
    // The window has the tier's size, centred on the screen.
    int window_pixels = 0;
    for (uint32_t p : pixels) window_pixels += Near(p, 0x1E2329, 3) ? 1 : 0;
    EXPECT_GT(window_pixels, tier.window.cx * tier.window.cy / 4);
    program.Finish(0);
  }
}

}  // namespace
