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
//
// A number whose display lock file (/tmp/.XN-lock) names a live process is passed over: a server
// that is not a test's holds it. The test servers take that lock file too (they are not given
// -displayfd, which would leave it untaken), so no server of any origin shares their number.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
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
      if (const pid_t holder = LockFilePid(n); holder > 0 && kill(holder, 0) == 0) continue;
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

  // The process the display lock file of number `n` names, 0 when there is none.
  static pid_t LockFilePid(int n) {
    std::ifstream file("/tmp/.X" + std::to_string(n) + "-lock");
    long pid = 0;
    return file >> pid && pid > 0 ? static_cast<pid_t>(pid) : 0;
  }

 private:
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  int number_ = -1;
};

// The X server of display `number` accepts a client: a connection to its socket (the abstract
// one first, as Xlib tries it, then the file) gets the server's answer "success" to a connection
// setup within `timeout_ms`.
inline bool XDisplayAnswers(int number, int timeout_ms) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  for (const bool abstract : {true, false}) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    path.copy(address.sun_path + offset, sizeof(address.sun_path) - offset - 1);
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      const int error = errno;
      close(fd);
      if (abstract && (error == ECONNREFUSED || error == ENOENT)) continue;
      return false;
    }
    // Little-endian, protocol 11.0, no authorisation.
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    unsigned char status = 0;
    pollfd p{fd, POLLIN, 0};
    const bool answered = write(fd, setup, sizeof(setup)) == static_cast<ssize_t>(sizeof(setup)) &&
                          poll(&p, 1, timeout_ms) == 1 && read(fd, &status, 1) == 1;
    close(fd);
    return answered && status == 1;
  }
  return false;
}

// Starts Xvfb at `path` with `args` on a number of `number`'s and waits until that server, holding
// the display's lock file, accepts an X client; false when three numbers in turn gave no server
// (each ended or stayed silent for 20 s). `server` is the child; the display is `number.name()`.
inline bool StartXvfb(ChildProcess& server, XDisplayNumber& number, const std::string& path,
                      const std::vector<std::string>& args) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (number.Take() < 0) return false;
    // -noreset: a server resets when its last client leaves, and drops a client that connects
    // meanwhile (XOpenDisplay fails); the readiness check below is such a client.
    std::vector<std::string> all = {number.name(), "-noreset"};
    all.insert(all.end(), args.begin(), args.end());
    if (server.Start(path, all)) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (server.Running() && std::chrono::steady_clock::now() < end) {
        if (XDisplayNumber::LockFilePid(number.number()) == server.pid() &&
            XDisplayAnswers(number.number(), 2000)) {
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    server.Finish(1000);
  }
  return false;
}

}  // namespace testing_support
