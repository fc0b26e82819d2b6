// A tool run as a child process for a test: its standard output is read line by line, its
// password travels in its environment (never on the command line), and it is always waited for,
// bounded in real time, and killed when it overruns.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

class ChildProcess {
 public:
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Finish(1000);
    }
  }

  // `env` entries ("NAME=value") are added to (and replace) the test's own environment.
  bool Start(const std::string& path, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {}, const std::string& input = "") {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      output_.clear();
    }
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    std::vector<std::string> argv_s = {path};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (const auto& mine : env) {
        replaced = replaced || entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
      }
      if (!replaced) env_s.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    out_ = out[0];
    ssize_t ignored = ::write(in[1], input.data(), input.size());
    (void)ignored;
    ::close(in[1]);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  // Reads until a line starting with `prefix` has been printed (true), the child closes its
  // output, or `timeout_ms` real milliseconds pass (false).
  bool WaitForLine(const std::string& prefix, int timeout_ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      if (HasLine(prefix)) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now()).count();
      if (left <= 0 || out_ < 0) return false;
      if (!ReadSome(static_cast<int>(left))) {
        ::close(out_);
        out_ = -1;
      }
    }
  }

  // Takes in what the child has printed so far, without waiting, and tells whether a line starting
  // with `prefix` is among it. For waiting while pumping a thread of the test.
  bool SawLine(const std::string& prefix) {
    while (out_ >= 0) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      if (!ReadSome(0)) {
        ::close(out_);
        out_ = -1;
      }
    }
    return HasLine(prefix);
  }

  pid_t pid() const { return pid_; }
  // The child was started and has not ended (one that has ended and waits to be reaped has).
  bool Running() const {
    if (pid_ <= 0) return false;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid_));
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof(line), f) != nullptr;
    std::fclose(f);
    // "pid (name) state ...": the name may hold spaces and brackets, the state follows the last.
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    return close && close[1] == ' ' && close[2] != '\0' && close[2] != 'Z';
  }

  // Waits for the child to end (killing it after `timeout_ms`); returns its exit status, -1 when
  // it did not exit normally.
  int Finish(int timeout_ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        kill(pid_, SIGKILL);
        break;
      }
      if (!ReadSome(static_cast<int>(left))) break;
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }

 private:
  bool HasLine(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t pos = 0;
    while (pos < output_.size()) {
      size_t nl = output_.find('\n', pos);
      if (nl == std::string::npos) break;
      if (output_.compare(pos, prefix.size(), prefix) == 0) return true;
      pos = nl + 1;
    }
    return false;
  }
  // False at the end of the output.
  bool ReadSome(int timeout_ms) {
    pollfd p{out_, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r <= 0) return r == 0;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof(buf));
    if (n <= 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::mutex mutex_;
  std::string output_;
};

}  // namespace testing_support
