// USB devices plugged in or removed, from the kernel's device events through libudev: a thread of
// its own watches the "usb_device" events and reports each arrival and removal.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct udev;
struct udev_monitor;

namespace platform {

class UsbMonitor {
 public:
  enum Change { kArrived, kRemoved };
  // Called on the monitor's thread.
  using Callback = std::function<void(Change change)>;

  UsbMonitor() = default;
  ~UsbMonitor();
  UsbMonitor(const UsbMonitor&) = delete;
  UsbMonitor& operator=(const UsbMonitor&) = delete;

  // Starts watching; false (with the reason in `error`) when the device events cannot be read.
  bool Start(Callback callback, std::string* error);
  // Ends the thread and waits for it; the callback is not called afterwards.
  void Stop();

  // The change an event's action stands for; false for actions other than "add" and "remove".
  static bool ChangeOf(const char* action, Change* change);

 private:
  void Run();

  Callback callback_;
  std::thread thread_;
  int stop_fd_ = -1;
  int monitor_fd_ = -1;
  ::udev* udev_ = nullptr;
  ::udev_monitor* monitor_ = nullptr;
};

}  // namespace platform
