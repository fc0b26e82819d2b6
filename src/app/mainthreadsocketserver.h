// The main thread's socket server. Each time the main thread is about to wait, it decides whether
// the program is finished: when the main window is gone and the controller holds neither a peer
// connection nor a live server socket, it asks the thread to quit, so the main loop ends.
#pragma once

#include "rtc/base/physicalsocketserver.h"
#include "rtc/base/thread.h"
#include "src/conductor/mainframe_interfaces.h"

class MainThreadSocketServer : public rtc::PhysicalSocketServer {
 public:
  // Neither pointer is owned; `window` must outlive this object.
  MainThreadSocketServer(rtc::Thread* thread, MainFrameLink* window);
  ~MainThreadSocketServer() override;

  // The controller, once it exists (null before).
  void set_controller(MainFrameObserver* controller) { controller_ = controller; }

  bool Wait(int cms, bool process_io) override;

 private:
  rtc::Thread* const thread_;
  MainFrameLink* const window_;
  MainFrameObserver* controller_ = nullptr;
};
