/*
 * Watches kernel USB device events through a udev netlink monitor filtered to "usb"/"usb_device".
 * Start creates the udev context, the monitor and an eventfd, then runs Run on a thread of its
 * own. Run polls the eventfd and the monitor socket together and calls the callback for each "add"
 * or "remove" action. Stop writes to the eventfd to wake the thread, joins it and releases the
 * handles, and the destructor calls Stop.
 */
#include "platform/usb_monitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

UsbMonitor::~UsbMonitor() {
  Stop();
}

// Leaves *change untouched when it returns false; any other action text, or a null one, is dropped
// by Run.
bool UsbMonitor::ChangeOf(const char* action, Change* change) {
  if (!action) return false;
  if (std::strcmp(action, "add") == 0) {
    *change = kArrived;
    return true;
  }
  if (std::strcmp(action, "remove") == 0) {
    *change = kRemoved;
    return true;
  }
  return false;
}

bool UsbMonitor::Start(Callback callback, std::string* error) {
  // A second Start while the thread runs returns true and keeps the first callback.
  if (thread_.joinable()) return true;
  // Releases whatever was created so far and resets the members, so a failed Start leaves the
  // object as if never started; errno must still hold the failing call's value.
  auto fail = [&](const char* what) {
    *error = std::string(what) + ": " + std::strerror(errno);
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
    monitor_ = nullptr;
    udev_ = nullptr;
    stop_fd_ = -1;
    return false;
  };
  udev_ = udev_new();
  if (!udev_) return fail("udev_new");
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (!monitor_) return fail("udev_monitor_new_from_netlink");
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    return fail("udev_monitor_enable_receiving");
  }
  monitor_fd_ = udev_monitor_get_fd(monitor_);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) return fail("eventfd");
  callback_ = std::move(callback);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void UsbMonitor::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // Writing any non-zero count makes the eventfd readable, which Run takes as the order to
    // return.
    ssize_t ignored = ::write(stop_fd_, &one, sizeof(one));
    (void)ignored;
    thread_.join();
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
  stop_fd_ = -1;
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
  monitor_ = nullptr;
  udev_ = nullptr;
}

void UsbMonitor::Run() {
  // Index 0 is the stop eventfd and is checked first, so a stop wins over pending device events.
  pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {monitor_fd_, POLLIN, 0}};
  for (;;) {
    // Blocks with no timeout; EINTR retries, and any other poll error ends the thread without a
    // report.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the stop descriptor, including an error flag, ends the loop.
    if (fds[0].revents) return;
    if (!(fds[1].revents & POLLIN)) continue;
    udev_device* device = udev_monitor_receive_device(monitor_);
    // A failed receive is skipped and the loop polls again.
    if (!device) continue;
    Change change;
    if (ChangeOf(udev_device_get_action(device), &change)) callback_(change);
    udev_device_unref(device);
  }
}

}  // namespace platform
