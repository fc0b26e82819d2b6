/*
 * Runs a turnserver child process on loopback for tests. Start makes a temporary directory and
 * picks two free UDP ports. StartOn writes a configuration there, forks and execs the server, then
 * sends STUN requests until it answers, the child dies, or 15 s pass. KillServer sends SIGTERM,
 * escalates to SIGKILL and reaps the child, and Stop also deletes the directory. error_ holds the
 * reason for the last failure.
 */
#include "pc/turnserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace pc_test {

namespace {

// Binding to port 0 makes the kernel choose a port, which getsockname reads back; any failure
// yields 0. The socket closes on return, so the port is only known to be free at that moment.
int FreeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

// One STUN binding request; true when the server answers within `ms`.
bool StunAnswers(int port, int ms) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // A binding request header with zero attribute length, followed by a fixed transaction id.
  uint8_t req[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  bool ok = false;
  if (sendto(fd, req, sizeof(req), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == sizeof(req)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) == 1) {
      uint8_t resp[512];
      ssize_t n = recv(fd, resp, sizeof(resp), 0);
      // Any reply at least a header long with success-response type 0x0101 counts; the transaction
      // id is not compared.
      ok = n >= 20 && resp[0] == 0x01 && resp[1] == 0x01;
    }
  }
  close(fd);
  return ok;
}

}  // namespace

bool TurnServer::Start() {
  char tmpl[] = "/tmp/orvalen-turn-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error_ = "mkdtemp failed";
    return false;
  }
  dir_ = tmpl;
  // A port found free may be taken by someone else before the server binds it (tests run side by
  // side): then the server cannot listen, and a start on other ports is the answer, not a wait.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreeUdpPort();
    int alt = FreeUdpPort();
    // The first socket is closed before the second binds, so both calls can return the same port.
    if (port_ == 0 || alt == 0 || alt == port_) {
      error_ = "no free port";
      continue;
    }
    if (StartOn(alt)) return true;
    // Ends a child left running by the failed attempt before new ports are tried.
    KillServer();
  }
  return false;
}

bool TurnServer::StartOn(int alt_port) {
  std::string conf = dir_ + "/turnserver.conf";
  {
    std::ofstream out(conf);
    out << "listening-ip=127.0.0.1\nrelay-ip=127.0.0.1\nlistening-port=" << port_ << "\n"
        << "alt-listening-port=" << alt_port << "\n"
        << "lt-cred-mech\nuser=" << user_ << ":" << password_ << "\nrealm=orvalen.test\n"
        << "fingerprint\nno-tls\nno-dtls\nno-cli\nno-multicast-peers\n"
        // Both ends live on loopback, so the relay must be allowed to reach it.
        << "allow-loopback-peers\n"
        << "pidfile=" << dir_ << "/turnserver.pid\nuserdb=" << dir_ << "/turndb\n"
        << "log-file=" << dir_ << "/turn.log\nsimple-log\nno-stdout-log\n";
  }
  pid_ = fork();
  if (pid_ < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    // The child's standard streams go to /dev/null; the server writes to the log file named in the
    // configuration instead.
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execlp("turnserver", "turnserver", "-c", conf.c_str(), static_cast<char*>(nullptr));
    // Reached only if exec fails; the parent then sees the exit through waitpid.
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each probe waits up to 200 ms, which paces this loop without a separate sleep.
    if (StunAnswers(port_, 200)) return true;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "turnserver exited at start (is coturn installed?)";
      return false;
    }
  }
  error_ = "turnserver did not answer on 127.0.0.1:" + std::to_string(port_);
  {
    std::ifstream log(dir_ + "/turn.log");
    std::string line, tail;
    while (std::getline(log, line)) tail += line + "\n";
    // Only the last 2000 characters of the log are kept in the message.
    if (tail.size() > 2000) tail = tail.substr(tail.size() - 2000);
    error_ += "; its log:\n" + tail;
  }
  return false;
}

void TurnServer::Stop() {
  KillServer();
  if (!dir_.empty()) {
    std::error_code ec;
    // The error_code overload keeps a missing directory from throwing.
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

void TurnServer::KillServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool gone = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        gone = true;
        break;
      }
      pollfd none{};
      // A poll on no descriptors serves as a 20 ms sleep.
      poll(&none, 0, 20);
    }
    if (!gone) {
      kill(pid_, SIGKILL);
      // A blocking wait after SIGKILL reaps the child so no zombie is left.
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
}

}  // namespace pc_test
