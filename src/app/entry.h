// The program's start-up, main loop and shut-down on the process's first thread, which becomes
// the main thread for the whole run. Written over the main window and controller types so that
// the order of both phases and the quit rule run the same with the program's classes and with
// stand-ins.
//
// Frame: the main window object. Default-constructible, a MainFrameLink, with
//   bool Init()     makes it the process-wide current render window; false on failure
//   bool Start()    starts the user-interface thread and returns at once
//   bool Destroy()  destroys the render scene and engine, then joins the user-interface thread
//   std::string no_window_reason() const   after Destroy: why the user-interface thread could
//                   not open the main window (no display, its skin missing), empty when it did
// Controller: constructible from a MainFrameLink pointer (it registers itself with the window
//   there), a MainFrameObserver and reference counted (rtc::RefCountedObject<Controller>).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "rtc/base/logging.h"
#include "rtc/base/refcount.h"
#include "rtc/base/stampedlog.h"
#include "rtc/base/thread.h"
#include "src/conductor/mainframe_interfaces.h"
#include "src/app/mainthreadsocketserver.h"
#include "src/common/vxconfig.h"

// The window's link as the controller sees it. Everything passes straight through except the
// registration, which is held back until the controller is complete and the entry holds its
// reference: registering releases the user-interface thread's first call into the controller,
// which must not reach an object still under construction (or one whose count is still zero).
class RegistrationGate : public MainFrameLink {
 public:
  explicit RegistrationGate(MainFrameLink* window) : window_(window) {}

  bool IsAlive() override { return window_->IsAlive(); }
  void SetObserver(MainFrameObserver* observer) override {
    if (open_) {
      window_->SetObserver(observer);
    } else {
      pending_ = observer;
    }
  }
  void PostUiMessage(int id, intptr_t data) override { window_->PostUiMessage(id, data); }
  void SendUiMessage(int id, intptr_t data) override { window_->SendUiMessage(id, data); }

  // Hands the window the registration held back, if any; later ones pass straight through.
  void Open() {
    open_ = true;
    if (pending_) window_->SetObserver(pending_);
    pending_ = nullptr;
  }

 private:
  MainFrameLink* const window_;
  MainFrameObserver* pending_ = nullptr;
  bool open_ = false;
};

// The calls of the entry into the platform and the crypto library.
struct EntryHooks {
  std::function<bool()> open_console;
  std::function<bool()> initialize_tls;
  std::function<bool()> cleanup_tls;
  // Tells the user, in one line, why the program could not run.
  std::function<void(const std::string&)> report_error;
};

// The program's own: the platform's console, the crypto library without a certificate database.
EntryHooks DefaultEntryHooks();

// Exit code after the main loop has ended and everything is torn down.
constexpr int kExitNormal = 0;
// Exit code when the main window cannot become the render window.
constexpr int kExitRenderWindowFailed = -1;
// Exit code when the main window could not be opened (no display, its skin missing): the user is
// told why, since a program that ends without a window and without a word looks like a crash.
constexpr int kExitNoMainWindow = 1;

template <class Frame, class Controller>
int RunOrvalen(const EntryHooks& hooks) {
  // The defaults stand when the file is missing or unreadable.
  ReadLocalConfig();
  if (GetLocalConfig().run_mode_debug != 0 && hooks.open_console) hooks.open_console();

  // The main thread object, current for this OS thread until it is destroyed, so that the
  // server link finds it as the current thread.
  rtc::Thread* const previous_thread = rtc::Thread::Current();
  auto main_thread = std::make_unique<rtc::Thread>();
  rtc::ThreadManager::Instance()->SetCurrentThread(main_thread.get());
  auto destroy_main_thread = [&] {
    main_thread.reset();
    rtc::ThreadManager::Instance()->SetCurrentThread(previous_thread);
  };

  rtc::LogMessage::LogThreads(true);
  rtc::LogMessage::LogTimestamps(true);
  // Measurement runs (scripts/sessionmeter) read the log, each line stamped on the clock the
  // other processes share; without ORVALEN_STAMPED_LOG nothing is written.
  const std::unique_ptr<rtc::StampedLogSink> stamped_log =
      rtc::StampedLogSink::FromEnvironment("ORVALEN_STAMPED_LOG");

  auto frame = std::make_unique<Frame>();
  if (!frame->Init()) {
    frame.reset();
    destroy_main_thread();
    return kExitRenderWindowFailed;
  }
  MainFrameLink* const window = frame.get();

  auto socket_server = std::make_unique<MainThreadSocketServer>(main_thread.get(), window);
  main_thread->set_socketserver(socket_server.get());

  // The user-interface thread waits for the controller's registration before its first call.
  frame->Start();

  if (hooks.initialize_tls) hooks.initialize_tls();

  auto gate = std::make_unique<RegistrationGate>(window);
  rtc::scoped_refptr<Controller> controller(new rtc::RefCountedObject<Controller>(gate.get()));
  gate->Open();
  socket_server->set_controller(controller.get());

  main_thread->Run();

  frame->Destroy();
  const std::string no_window_reason = frame->no_window_reason();
  main_thread->set_socketserver(nullptr);
  if (hooks.cleanup_tls) hooks.cleanup_tls();
  // The last reference: the controller goes, and its server link with it.
  controller = nullptr;
  socket_server.reset();
  frame.reset();
  gate.reset();
  destroy_main_thread();
  if (!no_window_reason.empty()) {
    if (hooks.report_error) hooks.report_error(no_window_reason);
    return kExitNoMainWindow;
  }
  return kExitNormal;
}
