#include "src/app/mainthreadsocketserver.h"

MainThreadSocketServer::MainThreadSocketServer(rtc::Thread* thread, MainFrameLink* window)
    : thread_(thread), window_(window) {}

MainThreadSocketServer::~MainThreadSocketServer() = default;

bool MainThreadSocketServer::Wait(int cms, bool process_io) {
  // The window is asked first: while it lives (or is still being created) the controller's
  // connection does not matter, and the controller is only asked on this thread.
  if (!window_->IsAlive() && !(controller_ && controller_->IsConnected())) thread_->Quit();
  // Quit has woken this server, so the wait below returns at once and the loop sees the quit.
  return rtc::PhysicalSocketServer::Wait(cms, process_io);
}
