// The program as a user meets it on a desktop: closed through the window manager on the login
// screen it ends as its own close button ends it, started without a display it says so in one
// line and fails, and an X error about a window that went away under it does not end it. Each
// case runs the real program (or the real window backend) against a private Xvfb.
// Google Test first: the X headers define names (None, Bool, Status) that it uses.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lifecycle/x_session.h"
#include "platform/ui/sdl_backend.h"
#include "platform/ui/x11_errors.h"

// D-Bus, which SDL's X11 video opens for input methods and the screen saver, keeps its buffers to
// the end of the process. Read only by a build with the leak checker.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace lifecycle_test {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvalen_lifecycle_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/run");
    std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
  }
  void TearDown() override {
    Stop(program_);
    std::filesystem::remove_all(dir_);
  }
  // The program's environment: its own data folder, no sound server, and `display` when given.
  // What is checked here is how the program ends; in a build with the leak checker the desktop's
  // libraries (D-Bus, fontconfig, the X driver) would turn every end into a failure over
  // allocations they keep to the end of the process, so that check is left to the other tests.
  std::vector<std::string> Env(const std::string& display) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir_,
                                    "XDG_DATA_HOME=" + dir_ + "/data",
                                    "XDG_RUNTIME_DIR=" + dir_ + "/run",
                                    "PULSE_SERVER=unix:" + dir_ + "/no-pulse",
                                    "ASAN_OPTIONS=detect_leaks=0"};
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
  }
  // Runs `argv` without any display to its end (bounded); its exit code, -1 when it did not end
  // by itself, with everything it wrote in `output`.
  int RunWithoutDisplay(const std::vector<std::string>& argv, std::string* output) {
    program_ = Spawn(argv, Env(""), dir_ + "/output");
    if (program_ < 0) return -1;
    std::optional<int> status = WaitFor(program_, std::chrono::seconds(60));
    if (!status) return -1;
    program_ = -1;
    *output = Read(dir_ + "/output");
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  std::string dir_;
  pid_t program_ = -1;
};

// Alt+F4 or a taskbar's close reach the login window through the window manager; the program
// must then end, not run on without a window.
TEST_F(LifecycleTest, ClosingTheLoginWindowThroughTheWindowManagerEndsTheProgram) {
  XSession x;
  std::string why;
  if (!x.Start(&why) || !x.StartWindowManager(&why)) GTEST_SKIP() << why;
  program_ = Spawn({ORVALEN_PROGRAM}, Env(x.name()), dir_ + "/output");
  ASSERT_GT(program_, 0);
  const Window login = x.FindManaged("登录界面", std::chrono::seconds(60));
  ASSERT_NE(login, 0u) << Read(dir_ + "/output");
  x.RequestClose(login);
  std::optional<int> status = WaitFor(program_, std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "still running after the close";
  program_ = -1;
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0) << Read(dir_ + "/output");
}

TEST_F(LifecycleTest, WithoutADisplayTheProgramSaysSoInOneLineAndFails) {
  std::string output;
  EXPECT_GT(RunWithoutDisplay({ORVALEN_PROGRAM}, &output), 0);
  EXPECT_EQ(output,
            "Orvalen: no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is "
            "set)\n");
}

// The demo checks for a display before it builds or starts anything.
TEST_F(LifecycleTest, WithoutADisplayTheDemoSaysSoInOneLineAndFails) {
  std::string output;
  EXPECT_GT(RunWithoutDisplay({"bash", ORVALEN_SOURCE_DIR "/scripts/demo"}, &output), 0);
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  EXPECT_NE(output.find("no display"), std::string::npos) << output;
}

// A program installed without its skins/ folder cannot make its main window: it ends by itself,
// naming in one line the file it could not open, rather than run on with empty windows.
TEST_F(LifecycleTest, WithoutItsSkinsTheProgramNamesTheMissingFileAndEnds) {
  XSession x;
  std::string why;
  if (!x.Start(&why)) GTEST_SKIP() << why;
  // The skins are looked for beside the program's own file.
  const std::string folder = dir_ + "/bare";
  std::filesystem::create_directories(folder);
  const std::string program = folder + "/Orvalen";
  std::filesystem::copy_file(ORVALEN_PROGRAM, program);
  program_ = Spawn({program}, Env(x.name()), dir_ + "/output");
  ASSERT_GT(program_, 0);
  std::optional<int> status = WaitFor(program_, std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value()) << "still running without its skins";
  program_ = -1;
  const std::string output = Read(dir_ + "/output");
  ASSERT_TRUE(WIFEXITED(*status)) << output;
  EXPECT_GT(WEXITSTATUS(*status), 0) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  EXPECT_EQ(output.rfind("Orvalen: cannot open skin file '" + folder + "/skins/ui/main_box.", 0),
            0u)
      << output;
}

// A request about a window that is gone by the time the server reads it (a frame the window
// manager replaced, a window destroyed meanwhile) gets BadWindow; the window backend must pass
// it over rather than let Xlib end the process. That holds too for an error still unread when
// the backend ends: SDL sends its wake-ups on a connection of its own to a window that may be
// being destroyed, and reads the error only as it closes its connections at shut-down (where
// Xlib's default, ending the process from inside SDL's shut-down, once hung a run).
TEST_F(LifecycleTest, AnXErrorAboutAVanishedWindowDoesNotEndTheProgram) {
  XSession x;
  std::string why;
  if (!x.Start(&why)) GTEST_SKIP() << why;
  const char* old_driver = getenv("SDL_VIDEODRIVER");
  const std::string saved_driver = old_driver ? old_driver : "";
  const char* old_display = getenv("DISPLAY");
  const std::string saved_display = old_display ? old_display : "";
  unsetenv("SDL_VIDEODRIVER");
  setenv("DISPLAY", x.name().c_str(), 1);
  int before = 0;
  {
    ui::SdlBackend backend;
    ASSERT_TRUE(backend.ok()) << backend.error();
    SDL_Window* window = SDL_CreateWindow("probe", 0, 0, 10, 10, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    Display* display = info.info.x11.display;
    // A window id that the server never gave out.
    const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0,
                                            0, 0);
    XDestroyWindow(display, gone);
    before = ui::X11ErrorGuard::passed_over();
    int x_pos = 0, y_pos = 0;
    Window child = 0;
    XTranslateCoordinates(display, gone, DefaultRootWindow(display), 0, 0, &x_pos, &y_pos, &child);
    XSync(display, False);
    EXPECT_EQ(ui::X11ErrorGuard::passed_over(), before + 1);
    SDL_DestroyWindow(window);
    // The same kind of error, left unread on SDL's connection as the backend ends.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = gone;
    e.xclient.format = 8;
    XSendEvent(display, gone, False, NoEventMask, &e);
    XFlush(display);
  }
  // Still running, and the error was read and passed over on the way out.
  EXPECT_EQ(ui::X11ErrorGuard::passed_over(), before + 2);
  if (old_driver) setenv("SDL_VIDEODRIVER", saved_driver.c_str(), 1);
  if (old_display) {
    setenv("DISPLAY", saved_display.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace lifecycle_test
