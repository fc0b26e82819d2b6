// The entry's start-up and shut-down orders and the main loop's quit rule, driven with stand-ins
// for the main window and the controller. The stand-ins keep the contracts the entry relies on:
// the window's user-interface thread waits for the controller's registration before its first
// call, and wakes the main thread when it ends without a window; the controller registers in its
// constructor and, on Close while signed in, drops its socket shortly after.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rtc/base/criticalsection.h"
#include "rtc/base/refcount.h"
#include "rtc/base/thread.h"
#include "rtc/base/timeutils.h"
#include "src/app/entry.h"
#include "src/app/mainthreadsocketserver.h"

namespace {

// Long enough for any machine; only reached when the code under test is broken.
constexpr int kGiveUpMs = 20000;

class FakeFrame;

// What one run does, shared with the stand-ins, which the entry constructs itself.
struct Script {
  bool render_init_ok = true;
  bool create_window = true;
  // With create_window false: why there was no window system ("" when there was one).
  std::string no_window_reason;
  std::vector<std::string> reported;
  bool connected_at_close = false;
  // On the user-interface thread before the window exists.
  std::function<void(FakeFrame&)> while_creating;
  // On the user-interface thread once the controller's Init has returned; closes the window when
  // it returns.
  std::function<void(FakeFrame&)> with_window;
  // On the user-interface thread once the window is closed. By default time moves on by the
  // second after which the controller wakes the main thread.
  std::function<void(FakeFrame&)> after_close;
  // On the main thread inside the controller's constructor, before it registers.
  std::function<void()> before_registration;

  rtc::FakeClock* clock = nullptr;
  rtc::Event window_created{true, false};
  rtc::Event asked_while_connected{true, false};

  std::mutex mutex;
  std::vector<std::string> events;
  void Record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  bool Has(const std::string& event) {
    auto e = Events();
    return std::find(e.begin(), e.end(), event) != e.end();
  }
  // Position of the first such event; -1 when absent.
  int IndexOf(const std::string& event) {
    auto e = Events();
    auto it = std::find(e.begin(), e.end(), event);
    return it == e.end() ? -1 : static_cast<int>(it - e.begin());
  }
};

Script* g_script = nullptr;

bool MainLoopSocketServerInstalled() {
  rtc::Thread* t = rtc::Thread::Current();
  return t && dynamic_cast<MainThreadSocketServer*>(t->socketserver()) != nullptr;
}

class FakeFrame : public MainFrameLink {
 public:
  FakeFrame() : main_thread_(rtc::Thread::Current()) { g_script->Record("frame constructed"); }
  ~FakeFrame() override {
    g_script->Record("frame destroyed");
    if (ui_thread_.joinable()) ui_thread_.join();
  }

  bool Init() {
    g_script->Record("render window init");
    return g_script->render_init_ok;
  }
  bool Start() {
    g_script->Record("ui thread started");
    ui_thread_ = std::thread([this] { UiMain(); });
    return true;
  }
  bool Destroy() {
    g_script->Record(MainLoopSocketServerInstalled() ? "frame destroy"
                                                     : "frame destroy after socket server reset");
    if (ui_thread_.joinable()) ui_thread_.join();
    return true;
  }

  std::string no_window_reason() const {
    return ended_without_window_ ? g_script->no_window_reason : std::string();
  }

  bool IsAlive() override {
    const bool alive = !ready_ ? !ended_without_window_.load() : window_exists_.load();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!ready_) ++asked_while_creating_;
      cv_.notify_all();
    }
    return alive;
  }
  void SetObserver(MainFrameObserver* observer) override;
  void PostUiMessage(int, intptr_t) override {}
  void SendUiMessage(int, intptr_t) override {}

  // For the scripts, on the user-interface thread.
  rtc::Thread* main_thread() { return main_thread_; }
  bool WaitUntilAskedWhileCreating(int times) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(kGiveUpMs),
                        [&] { return asked_while_creating_ >= times; });
  }
  MainFrameObserver* observer() { return observer_; }

 private:
  void UiMain() {
    if (g_script->while_creating) g_script->while_creating(*this);
    if (!g_script->create_window) {
      g_script->Record("ui thread ended without window");
      ended_without_window_ = true;
      main_thread_->socketserver()->WakeUp();
      return;
    }
    window_exists_ = true;
    ready_ = true;
    g_script->Record("window created");
    g_script->window_created.Set();
    if (!registered_.Wait(kGiveUpMs)) {
      g_script->Record("never registered");
      return;
    }
    observer_->Init(GetCameraIds(), nullptr, &GetZoneList());
    if (g_script->with_window) g_script->with_window(*this);
    observer_->Close();
    window_exists_ = false;
    g_script->Record("window closed");
    if (g_script->after_close) {
      g_script->after_close(*this);
    } else {
      g_script->clock->AdvanceTimeMillis(1000);
    }
  }

  rtc::Thread* const main_thread_;
  std::thread ui_thread_;
  std::atomic<bool> ready_{false}, window_exists_{false}, ended_without_window_{false};
  rtc::Event registered_{true, false};
  MainFrameObserver* observer_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  int asked_while_creating_ = 0;
};

class FakeController : public MainFrameObserver,
                       public rtc::RefCountInterface,
                       public rtc::MessageHandler {
 public:
  enum { kStartup = 4001, kSocketClosed = 4002, kShutdown = 4003 };

  explicit FakeController(MainFrameLink* window) : thread_(rtc::Thread::Current()) {
    g_script->Record(thread_ ? "controller constructed" : "controller constructed off the loop");
    if (g_script->before_registration) g_script->before_registration();
    registered_ = true;
    window->SetObserver(this);
    thread_->PostDelayed(20000, this, kStartup);
  }

  void Init(const CameraIds& camera_ids, const void*,
            const std::vector<ZoneEntry>* zones) override {
    // A controller may well hold itself for a moment, as posting work with a reference does.
    rtc::scoped_refptr<FakeController> self(this);
    g_script->Record(registered_ ? "controller init" : "controller init before registration");
    camera_ids_ = camera_ids;
    zones_ = zones;
  }
  void Close() override {
    g_script->Record("controller close");
    connected_ = g_script->connected_at_close;
    // Sign-out: the socket closes a little later, and a wake-up follows a second after.
    if (connected_) thread_->PostDelayed(10, this, kSocketClosed);
    thread_->PostDelayed(1000, this, kShutdown);
  }
  bool IsConnected() override {
    const bool connected = connected_;
    if (connected) {
      asked_while_connected_.fetch_add(1);
      g_script->asked_while_connected.Set();
    }
    return connected;
  }
  void OnMessage(rtc::Message* msg) override {
    if (msg->message_id == kSocketClosed) {
      g_script->Record("socket closed");
      connected_ = false;
    }
  }

  void SignIn(const std::string&, int, const std::string&, const std::string&,
              const std::string&) override {}
  void DisconnectFromServer() override {}
  bool CallRobot(int) override { return false; }
  void DisconnectPilot(bool) override {}
  void SendRobotCommand(const RobotCommand&) override {}
  void SwitchCamera() override {}
  void RefreshVideoDevices() override {}
  int GetUserList(std::map<int, UserInfo>*) override { return 0; }
  int GetOwnUserId() override { return 0; }
  void OnFunctionKey(int) override {}
  void SetUpdateDecision(bool) override {}
  void ReportUpdateResult(const UpdateRequest&, const SoftwareUpdateRecord&) override {}
  void PostControllerMessage(int, int, rtc::MessageData*, bool) override {}
  DistanceParams* GetDistanceParams() override { return nullptr; }

  static std::atomic<int> asked_while_connected_;
  CameraIds camera_ids_;
  const std::vector<ZoneEntry>* zones_ = nullptr;

 protected:
  ~FakeController() override {
    g_script->Record(MainLoopSocketServerInstalled() ? "controller destroyed"
                                                     : "controller destroyed after reset");
  }

 private:
  rtc::Thread* const thread_;
  std::atomic<bool> registered_{false}, connected_{false};
};

std::atomic<int> FakeController::asked_while_connected_{0};

void FakeFrame::SetObserver(MainFrameObserver* observer) {
  // Registration releases the user-interface thread's first call into the controller: by then
  // the controller must be complete and held by the entry.
  auto* held = dynamic_cast<rtc::RefCountedObject<FakeController>*>(observer);
  g_script->Record(held && held->HasOneRef() ? "observer registered"
                                             : "observer registered while under construction");
  observer_ = observer;
  registered_.Set();
}

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/entry_test.XXXXXX";
    data_home_ = ::mkdtemp(tmpl);
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_data_home_ = old;
    ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
    WriteConfig(R"({"run_mode_debug":0})");
    g_script = &script_;
    script_.clock = &clock_;
    FakeController::asked_while_connected_ = 0;
  }
  void TearDown() override {
    g_script = nullptr;
    if (saved_data_home_) {
      ::setenv("XDG_DATA_HOME", saved_data_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    std::filesystem::remove_all(data_home_);
  }

  void WriteConfig(const std::string& json) {
    std::filesystem::create_directories(data_home_ + "/Brenmor");
    FILE* f = std::fopen((data_home_ + "/Brenmor/orvalen.cfg").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(json.data(), 1, json.size(), f);
    std::fclose(f);
  }

  int Run() {
    EntryHooks hooks;
    hooks.open_console = [] {
      g_script->Record("console opened");
      return true;
    };
    hooks.initialize_tls = [] {
      g_script->Record("tls initialized");
      return true;
    };
    hooks.cleanup_tls = [] {
      g_script->Record(MainLoopSocketServerInstalled() ? "tls cleaned up"
                                                       : "tls cleaned up after reset");
      return true;
    };
    hooks.report_error = [](const std::string& text) { g_script->reported.push_back(text); };
    const int code = RunOrvalen<FakeFrame, FakeController>(hooks);
    EXPECT_EQ(rtc::Thread::Current(), nullptr) << "the main thread object is gone";
    return code;
  }

  rtc::ScopedFakeClock clock_;
  Script script_;
  std::string data_home_;
  std::optional<std::string> saved_data_home_;
};

TEST_F(EntryTest, NormalRunStartsAndShutsDownInOrder) {
  EXPECT_EQ(Run(), kExitNormal);
  const std::vector<std::string> start = {
      "frame constructed",      "render window init",  "ui thread started", "tls initialized",
      "controller constructed", "observer registered", "controller init"};
  int last = -1;
  for (const std::string& event : start) {
    const int at = script_.IndexOf(event);
    EXPECT_GT(at, last) << event;
    last = at;
  }
  EXPECT_FALSE(script_.Has("console opened"));

  // The tail runs on the main thread alone, once the user-interface thread is joined.
  const std::vector<std::string> shut_down = {
      "frame destroy",               // scene gone and thread joined, loop server still in
      "tls cleaned up after reset",  // the default socket server is back
      "controller destroyed after reset", "frame destroyed"};
  const auto events = script_.Events();
  ASSERT_GE(events.size(), shut_down.size());
  EXPECT_EQ(std::vector<std::string>(events.end() - 4, events.end()), shut_down);
  EXPECT_LT(script_.IndexOf("window closed"), script_.IndexOf("frame destroy"));
}

TEST_F(EntryTest, ControllerGetsTheConfigurationsCamerasAndZones) {
  WriteConfig(R"({"zsserver":"zs","zsport":1,"maincamera":{"vid":"AB","pid":"CD"}})");
  const std::vector<ZoneEntry>* zones_seen = nullptr;
  CameraIds cameras_seen;
  script_.with_window = [&](FakeFrame& frame) {
    auto* controller = static_cast<FakeController*>(frame.observer());
    zones_seen = controller->zones_;
    cameras_seen = controller->camera_ids_;
  };
  EXPECT_EQ(Run(), kExitNormal);
  EXPECT_EQ(zones_seen, &GetZoneList());
  EXPECT_EQ(cameras_seen, CameraIds("vid_ab", "pid_cd"));
}

TEST_F(EntryTest, DebugFlagOpensTheConsoleFirst) {
  WriteConfig(R"({"run_mode_debug":1})");
  EXPECT_EQ(Run(), kExitNormal);
  EXPECT_EQ(script_.IndexOf("console opened"), 0);
}

TEST_F(EntryTest, RenderWindowFailureEndsAtOnceWithMinusOne) {
  script_.render_init_ok = false;
  EXPECT_EQ(Run(), kExitRenderWindowFailed);
  EXPECT_EQ(script_.Events(), (std::vector<std::string>{"frame constructed", "render window init",
                                                        "frame destroyed"}));
}

TEST_F(EntryTest, WindowThatIsNeverCreatedEndsTheProgram) {
  script_.create_window = false;
  EXPECT_EQ(Run(), kExitNormal);
  EXPECT_TRUE(script_.Has("ui thread ended without window"));
  EXPECT_FALSE(script_.Has("controller init"));
  EXPECT_TRUE(script_.Has("controller destroyed after reset"));
  EXPECT_TRUE(script_.reported.empty());
}

// Without a display the program says why, once, and ends with a failure, after the same full
// shut-down.
TEST_F(EntryTest, NoWindowSystemIsReportedAndEndsWithAFailure) {
  script_.create_window = false;
  script_.no_window_reason = "no display to open a window on";
  EXPECT_EQ(Run(), kExitNoMainWindow);
  EXPECT_EQ(script_.reported, std::vector<std::string>{"no display to open a window on"});
  EXPECT_TRUE(script_.Has("controller destroyed after reset"));
  EXPECT_TRUE(script_.Has("frame destroyed"));
}

TEST_F(EntryTest, LoopNeverEndsWhileTheWindowIsBeingCreated) {
  // The controller holds nothing, so only the window's creation keeps the loop going: the main
  // thread must have waited with the window unfinished and still run what is posted to it.
  struct Probe : rtc::MessageHandler {
    void OnMessage(rtc::Message*) override { handled.Set(); }
    rtc::Event handled{false, false};
  } probe;
  script_.while_creating = [&](FakeFrame& frame) {
    for (int round = 1; round <= 3; ++round) {
      ASSERT_TRUE(frame.WaitUntilAskedWhileCreating(round));
      frame.main_thread()->Post(&probe);
      ASSERT_TRUE(probe.handled.Wait(kGiveUpMs)) << "the loop ended during creation";
    }
  };
  EXPECT_EQ(Run(), kExitNormal);
  EXPECT_TRUE(script_.Has("controller init"));
}

TEST_F(EntryTest, FirstCallIntoTheControllerWaitsForRegistration) {
  // The window exists before the controller has registered, however long that takes.
  script_.before_registration = [&] {
    EXPECT_TRUE(g_script->window_created.Wait(kGiveUpMs));
    g_script->Record("controller about to register");
  };
  EXPECT_EQ(Run(), kExitNormal);
  EXPECT_LT(script_.IndexOf("window created"), script_.IndexOf("controller about to register"));
  EXPECT_FALSE(script_.Has("controller init before registration"));
  EXPECT_FALSE(script_.Has("observer registered while under construction"));
  EXPECT_LT(script_.IndexOf("observer registered"), script_.IndexOf("controller init"));
}

TEST_F(EntryTest, ClosingWhileSignedInRunsUntilTheSocketHasClosed) {
  script_.connected_at_close = true;
  // The window is closed; until the controller's socket closes, 10 ms later on the injected
  // clock, the loop must go on, and then it must end by itself.
  script_.after_close = [&](FakeFrame&) {
    ASSERT_TRUE(g_script->asked_while_connected.Wait(kGiveUpMs));
    g_script->Record("asked while connected");
    g_script->clock->AdvanceTimeMillis(10);
  };
  EXPECT_EQ(Run(), kExitNormal);
  EXPECT_GT(FakeController::asked_while_connected_.load(), 0);
  EXPECT_LT(script_.IndexOf("window closed"), script_.IndexOf("asked while connected"));
  EXPECT_LT(script_.IndexOf("asked while connected"), script_.IndexOf("socket closed"));
  EXPECT_LT(script_.IndexOf("socket closed"), script_.IndexOf("frame destroy"));
}

// The rule itself: quit only when the window is gone and the controller holds nothing; the
// controller is not even asked while the window lives.
class StubWindow : public MainFrameLink {
 public:
  bool IsAlive() override { return alive; }
  void SetObserver(MainFrameObserver*) override {}
  void PostUiMessage(int, intptr_t) override {}
  void SendUiMessage(int, intptr_t) override {}
  bool alive = true;
};

class StubController : public FakeController {
 public:
  explicit StubController(MainFrameLink* window) : FakeController(window) {}
  bool IsConnected() override {
    ++asked;
    return connected;
  }
  int AddRef() const override { return 1; }
  int Release() const override { return 1; }
  bool connected = false;
  int asked = 0;
};

TEST(MainThreadSocketServerTest, QuitRule) {
  struct Case {
    const char* name;
    bool alive;
    bool has_controller;
    bool connected;
    bool quits;
    int asked;
  } cases[] = {
      {"window alive, controller connected", true, true, true, false, 0},
      {"window alive, controller idle", true, true, false, false, 0},
      {"window gone, controller connected", false, true, true, false, 1},
      {"window gone, controller idle", false, true, false, true, 1},
      {"window gone, no controller yet", false, false, false, true, 0},
  };
  Script script;
  g_script = &script;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::AutoThread thread;
    StubWindow window;
    window.alive = c.alive;
    auto* controller = new StubController(&window);
    controller->connected = c.connected;
    MainThreadSocketServer server(&thread, &window);
    thread.set_socketserver(&server);
    if (c.has_controller) server.set_controller(controller);
    EXPECT_TRUE(server.Wait(0, true));
    EXPECT_EQ(thread.IsQuitting(), c.quits);
    EXPECT_EQ(controller->asked, c.asked);
    // A quitting loop stops at its next turn: Run returns at once.
    if (c.quits) thread.Run();
    thread.set_socketserver(nullptr);
    delete controller;
  }
  g_script = nullptr;
}

}  // namespace
