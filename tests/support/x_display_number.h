// A display number for a test's own X server, kept the test's alone by a lock.
//
// Xvfb started with -displayfd and no number takes no lock file: it picks the first number whose
// socket it can bind, and in a network namespace of its own every number is free. Servers of runs
// side by side then share a number, and with it the file their keymap is compiled into, named by
// the number: one of them fails to start ("Failed to activate virtual core keyboard"). So every
// test server is given a number here, from 100 up (clear of the machine's own displays and of
// xvfb-run's 99), each held by an advisory lock on a file of its own; the kernel lets the lock go
// with the process, so a test that dies leaves no stale number behind. The shell runs take the same
// locks (tests/xvfb/session_lib.sh).
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/childprocess.h"

namespace testing_support {

class XDisplayNumber {
 public:
  static constexpr int kFirst = 100;
  static constexpr int kCount = 900;

  XDisplayNumber() = default;
  XDisplayNumber(const XDisplayNumber&) = delete;
  XDisplayNumber& operator=(const XDisplayNumber&) = delete;
  ~XDisplayNumber() { Release(); }

  // Takes a free number, let go of the one held before; -1 when every number is taken. A number
  // whose server could not start (an earlier run's server left on it) is passed over by taking
  // again: the search goes on after the number held.
  int Take() {
    int start = number_ >= 0 ? number_ - kFirst + 1 : static_cast<int>(getpid()) % kCount;
    Release();
    for (int i = 0; i < kCount; ++i) {
      const int n = kFirst + (start + i) % kCount;
      const std::string path = "/tmp/.orvalen-x-display-" + std::to_string(n) + ".lock";
      // Read-only is enough for the lock, and lets a file another user made serve too.
      const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) continue;
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        fd_ = fd;
        number_ = n;
        return n;
      }
      close(fd);
    }
    return -1;
  }

  int number() const { return number_; }
  // ":N", for DISPLAY and the server's command line.
  std::string name() const { return ":" + std::to_string(number_); }

 private:
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  int number_ = -1;
};

// Starts Xvfb at `path` with `args` on a number of `number`'s and waits until it accepts
// connections; false when three numbers in turn gave no server (each ended or stayed silent for
// 20 s). `server` is the child; the display is `number.name()`.
inline bool StartXvfb(ChildProcess& server, XDisplayNumber& number, const std::string& path,
                      const std::vector<std::string>& args) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (number.Take() < 0) return false;
    std::vector<std::string> all = {number.name(), "-displayfd", "1"};
    all.insert(all.end(), args.begin(), args.end());
    if (server.Start(path, all) && server.WaitForLine("", 20000)) return true;
    server.Finish(1000);
  }
  return false;
}

}  // namespace testing_support
