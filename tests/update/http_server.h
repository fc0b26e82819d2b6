// A small HTTP/1.1 server for download tests: listens on 127.0.0.1 on a port the system picks,
// answers each GET from a table of paths, one connection at a time, and stops when destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace update_test {

struct HttpReply {
  int status = 200;
  std::string body;
  bool send_length = true;     // false: no Content-Length, the body ends with the connection
  size_t cut_after = SIZE_MAX;  // close the connection after this many body bytes
  bool hold = false;            // after `cut_after` bytes, keep the connection open until stopped
  std::string location;         // a Location header (for redirects)

  static HttpReply Body(int status, std::string body) {
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static HttpReply Unsized(std::string body) {
    HttpReply r = Body(200, std::move(body));
    r.send_length = false;
    return r;
  }
  static HttpReply Cut(std::string body, size_t after, bool hold) {
    HttpReply r = Body(200, std::move(body));
    r.cut_after = after;
    r.hold = hold;
    return r;
  }
  static HttpReply Redirect(std::string location) {
    HttpReply r = Body(302, "");
    r.location = std::move(location);
    return r;
  }
};

class HttpServer {
 public:
  HttpServer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listen_fd_, 8) != 0) {
      return;
    }
    socklen_t len = sizeof(addr);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (pipe(stop_) != 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~HttpServer() {
    if (thread_.joinable()) {
      char c = 'x';
      (void)!write(stop_[1], &c, 1);
      thread_.join();
    }
    close(stop_[0]);
    close(stop_[1]);
    close(listen_fd_);
  }

  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void Set(const std::string& path, HttpReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[path] = std::move(reply);
  }
  // The paths asked for, and the whole head of each request.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::vector<std::string> Heads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
  }

 private:
  // Waits for `fd` or the stop pipe; false when stopping or after 10 s without either.
  bool WaitFor(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(fds, 2, 10000) <= 0) return false;
    return !(fds[1].revents & POLLIN) && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
  }
  void Serve() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) return;
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Answer(fd);
      close(fd);
    }
  }
  void Answer(int fd) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!WaitFor(fd)) return;
      ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
    size_t sp1 = request.find(' ');
    size_t sp2 = request.find(' ', sp1 + 1);
    std::string path = request.substr(sp1 + 1, sp2 - sp1 - 1);
    HttpReply reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(path);
      heads_.push_back(request.substr(0, request.find("\r\n\r\n")));
      auto it = replies_.find(path);
      if (it == replies_.end()) {
        reply.status = 404;
        reply.body = "not found";
      } else {
        reply = it->second;
      }
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nConnection: close\r\n";
    if (reply.send_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
    head += "\r\n";
    std::string out = head + reply.body.substr(0, std::min(reply.cut_after, reply.body.size()));
    for (size_t done = 0; done < out.size();) {
      ssize_t n = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
    if (reply.hold) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      while (poll(fds, 2, 10000) > 0 && !(fds[1].revents & POLLIN)) {
        if (read(fd, buf, sizeof(buf)) <= 0) return;  // the client has gone
      }
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, HttpReply> replies_;
  std::vector<std::string> requests_;
  std::vector<std::string> heads_;
};

}  // namespace update_test
