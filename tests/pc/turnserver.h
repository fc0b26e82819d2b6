// Debian's coturn for tests: started on 127.0.0.1 on a port picked at run time with a temporary
// configuration, and stopped (and its files removed) when the object goes.
#pragma once

#include <string>
#include <sys/types.h>

namespace pc_test {

class TurnServer {
 public:
  TurnServer() = default;
  ~TurnServer() { Stop(); }
  TurnServer(const TurnServer&) = delete;
  TurnServer& operator=(const TurnServer&) = delete;

  // Starts and waits (bounded) until it listens. False with error() when it cannot.
  bool Start();
  void Stop();

  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& error() const { return error_; }

 private:
  bool StartOn(int alt_port);
  void KillServer();
  pid_t pid_ = -1;
  int port_ = 0;
  int out_fd_ = -1;
  std::string dir_;
  std::string user_ = "orvalen";
  std::string password_ = "loopback-only";
  std::string error_;
};

}  // namespace pc_test
