// A private X display for one test: Xvfb on a display number of its own, optionally with a
// window manager (openbox), and a client connection to watch and steer windows the way a desktop
// does. Everything is started here, bounded in time, and stopped when the object goes.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/x_display_number.h"

namespace lifecycle_test {

using Clock = std::chrono::steady_clock;

// Starts `argv` with exactly `env`, stdout and stderr into `output` (when not empty); `keep_fd`
// stays open in the child under the same number. -1 when it could not start.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& output = std::string(), int keep_fd = -1) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, keep_fd);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for `pid` to end, at most `limit`; its wait status, or nothing when it is still running.
inline std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return std::nullopt;
  pollfd p{pidfd, POLLIN, 0};
  const int ready = poll(&p, 1, static_cast<int>(limit.count()));
  close(pidfd);
  if (ready <= 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return std::nullopt;
  return status;
}

// Ends a process started here: a terminate signal, then a kill when it does not go.
inline void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!WaitFor(pid, std::chrono::seconds(5))) {
    kill(pid, SIGKILL);
    WaitFor(pid, std::chrono::seconds(5));
  }
}

class XSession {
 public:
  // The windows watched belong to other programs and may go at any moment: an error about one
  // is no failure of the test's.
  XSession() { previous_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); }
  ~XSession() {
    if (display_) XCloseDisplay(display_);
    XSetErrorHandler(previous_);
    Stop(wm_);
  }

  // Starts the server and connects to it; false (with the reason) when that failed.
  bool Start(std::string* why) {
    if (!testing_support::StartXvfb(server_, number_, XVFB_PATH,
                                    {"-nolisten", "tcp", "-screen", "0", "1600x900x24"})) {
      return Fail(why, "Xvfb did not come up");
    }
    name_ = number_.name();
    display_ = XOpenDisplay(name_.c_str());
    if (!display_) return Fail(why, "cannot connect to Xvfb");
    root_ = DefaultRootWindow(display_);
    XSelectInput(display_, root_, PropertyChangeMask | SubstructureNotifyMask);
    return true;
  }

  // Starts openbox and waits until it manages the screen.
  bool StartWindowManager(std::string* why) {
    wm_ = Spawn({"openbox", "--sm-disable"}, {"PATH=/usr/bin:/bin", "DISPLAY=" + name_,
                                              "HOME=/nonexistent"},
                "/dev/null");
    if (wm_ < 0) return Fail(why, "openbox cannot be started");
    if (!WaitUntil([&] { return Property(root_, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).size(); },
                   std::chrono::seconds(30))) {
      return Fail(why, "openbox did not take the screen");
    }
    return true;
  }

  const std::string& name() const { return name_; }
  Display* display() const { return display_; }

  // The managed window titled `title` (UTF-8), waiting for it at most `limit`; 0 when none came.
  Window FindManaged(const std::string& title, std::chrono::milliseconds limit) {
    Window found = 0;
    WaitUntil(
        [&] {
          std::vector<unsigned long> clients = Property(root_, "_NET_CLIENT_LIST", XA_WINDOW);
          for (unsigned long w : clients) {
            if (Title(w) == title) found = w;
          }
          return found != 0;
        },
        limit);
    return found;
  }

  // Asks the window manager to close `window`, as a taskbar or pager does.
  void RequestClose(Window window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display_, "_NET_CLOSE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = 2;  // from a pager
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(display_);
  }

 private:
  static bool Fail(std::string* why, const char* reason) {
    if (why) *why = reason;
    return false;
  }

  // Tests `done` now and after every event from the server, until it holds or `limit` passes.
  template <typename Done>
  bool WaitUntil(Done done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
      }
      if (done()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
    }
  }

  std::vector<unsigned long> Property(Window w, const char* name, Atom type) {
    std::vector<unsigned long> out;
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 1024, False, type,
                           &actual, &format, &count, &after, &data) == Success &&
        data && format == 32) {
      auto* values = reinterpret_cast<unsigned long*>(data);
      out.assign(values, values + count);
    }
    if (data) XFree(data);
    return out;
  }

  std::string Title(Window w) {
    std::string title;
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False), 0, 256,
                           False, XInternAtom(display_, "UTF8_STRING", False), &actual, &format,
                           &count, &after, &data) == Success &&
        data && format == 8) {
      title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    return title;
  }

  // The number's lock outlives the server, which outlives the connection to it and the window
  // manager (both ended in the destructor's body).
  testing_support::XDisplayNumber number_;
  testing_support::ChildProcess server_;
  XErrorHandler previous_ = nullptr;
  std::string name_;
  pid_t wm_ = -1;
  Display* display_ = nullptr;
  Window root_ = 0;
};

}  // namespace lifecycle_test
