// A private PulseAudio server for one test: started in a fresh folder with a null sink
// ("speaker") and a null source ("mic") and its own socket, and stopped when the object goes.
// Nothing else on the machine can reach it, and it reaches no sound hardware.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace platform_test {

class PulseServer {
 public:
  // False (with the reason) when the server program is missing or did not come up.
  bool Start(std::string* why) {
    const std::string program = PLATFORM_TEST_PULSEAUDIO;
    if (program.empty() || program.find("NOTFOUND") != std::string::npos) {
      *why = "pulseaudio is not installed";
      return false;
    }
    if (dir_.empty()) {
      char dir_template[] = "/tmp/orvalen_pulse_XXXXXX";
      if (!mkdtemp(dir_template)) {
        *why = "no temporary folder";
        return false;
      }
      dir_ = dir_template;
      socket_ = dir_ + "/native";
    }
    // "-D" returns once the server is ready (or has failed); the bound keeps a stuck start from
    // holding the test.
    std::vector<std::string> args = {
        "/usr/bin/timeout", "30", program, "-D", "-n", "--exit-idle-time=-1", "--use-pid-file=yes",
        "--disable-shm=yes", "--log-target=stderr", "--log-level=error",
        "--load=module-null-sink sink_name=speaker",
        "--load=module-null-source source_name=mic",
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir_,
                                    "XDG_RUNTIME_DIR=" + dir_, "XDG_CONFIG_HOME=" + dir_ + "/cfg",
                                    "PULSE_RUNTIME_PATH=" + dir_ + "/rt",
                                    "PULSE_STATE_PATH=" + dir_ + "/st"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t starter = 0;
    if (posix_spawn(&starter, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
      *why = "cannot run pulseaudio";
      return false;
    }
    int status = 0;
    waitpid(starter, &status, 0);
    std::ifstream pid_file(dir_ + "/rt/pid");
    pid_file >> daemon_;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || daemon_ <= 0) {
      *why = "pulseaudio did not start";
      daemon_ = 0;
      return false;
    }
    return true;
  }

  std::string server() const { return "unix:" + socket_; }
  // The server's process and its folder, for a caller that must clean up even where this
  // object's destructor never runs.
  pid_t pid() const { return daemon_; }
  const std::string& folder() const { return dir_; }

  // Runs pactl against this server, as another program on the desktop would; true when it
  // succeeded.
  bool Pactl(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/timeout", "20", "pactl", "-s", server()});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string path_env = "PATH=/usr/bin:/bin";
    std::string home_env = "HOME=" + dir_;
    char* envp[] = {path_env.data(), home_env.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp) != 0) return false;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The server is killed, as a crash ends it, and a new one started on the same socket (a desktop
  // that starts its sound server again); false (with the reason) when it did not come up.
  bool Restart(std::string* why) {
    Kill(SIGKILL);
    std::error_code ignored;
    std::filesystem::remove(dir_ + "/rt/pid", ignored);
    return Start(why);
  }

  ~PulseServer() {
    Kill(SIGTERM);
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

 private:
  // Ends the server this object started, waiting for it through a descriptor of its process,
  // bounded.
  void Kill(int signal) {
    if (daemon_ > 0) {
      int pidfd = static_cast<int>(syscall(SYS_pidfd_open, daemon_, 0));
      kill(daemon_, signal);
      if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        if (poll(&p, 1, 5000) == 0) {
          kill(daemon_, SIGKILL);
          poll(&p, 1, 5000);
        }
        close(pidfd);
      }
      daemon_ = 0;
    }
  }

  std::string dir_;
  std::string socket_;
  pid_t daemon_ = 0;
};

}  // namespace platform_test
