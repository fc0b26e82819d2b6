// Shared pieces of the server-link tests: an observer that records what the link reports, a
// scripted peer that plays the server byte by byte, and the development server's test accounts.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/base/thread.h"
#include "src/common/credentials.h"
#include "src/common/vxpacket.h"
#include "src/serverlink/serverconnection.h"
#include "support/pump.h"
#include "tools/devserver/devserver.h"

namespace linktest {

// Every report as one line: "status 270 3", "signedin 7 12", "signedout", "peer -1",
// "zs 125 <body>", "pilot 5 <text>", "thread 4001", "update pilot_app", "rendezvous 5".
class RecordingObserver : public ServerConnectionObserver {
 public:
  std::string zs_host = "127.0.0.1";
  uint16_t zs_port = 0;
  bool know_zone = true;
  std::vector<rtc::Message> thread_messages;
  // Runs inside each on_signedin, as the controller's reaction would.
  std::function<void()> signedin_hook;

  ~RecordingObserver() override {
    for (auto& m : thread_messages) delete m.pdata;
  }

  void OnStatus(int code, int level) override {
    Add("status " + std::to_string(code) + " " + std::to_string(level));
  }
  void OnPilotMessage(int sender, const std::string& text) override {
    Add("pilot " + std::to_string(sender) + " " + text);
  }
  void OnRendezvous(int robot, const IceServerEntry&, const IceServerEntry&) override {
    Add("rendezvous " + std::to_string(robot));
  }
  void OnThreadMessage(rtc::Message msg) override {
    Add("thread " + std::to_string(msg.message_id));
    std::lock_guard<std::mutex> lock(mutex_);
    thread_messages.push_back(msg);
  }
  void on_peer_change(int userid) override { Add("peer " + std::to_string(userid)); }
  void on_signedin(uint32_t zoneid, int userid) override {
    Add("signedin " + std::to_string(zoneid) + " " + std::to_string(userid));
    if (signedin_hook) signedin_hook();
  }
  void on_signedout() override { Add("signedout"); }
  void on_deviceworking(bool) override {}
  void OnLocalMessage(int, const std::string&) override {}
  void on_zs_message(int type, const std::string& body) override {
    Add("zs " + std::to_string(type) + " " + body);
  }
  bool LookupZoneServer(const std::string&, std::string* host, uint16_t* port) override {
    if (!know_zone) return false;
    *host = zs_host;
    *port = zs_port;
    return true;
  }
  void OnUpdateRequest(const UpdateRequest& request) override {
    Add("update " + request.request_content);
  }

  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }
  int Count(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e == line ? 1 : 0;
    return n;
  }
  int CountPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
  }
  // The reports from index `from` on.
  std::vector<std::string> Since(size_t from) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (from >= events_.size()) return {};
    return std::vector<std::string>(events_.begin() + static_cast<long>(from), events_.end());
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(line);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

inline std::string Digest(const std::string& password) {
  std::string digest;
  hash_password(password, kDefaultPasswordSuffix, &digest);
  return digest;
}

// Zone "demo" (id 7) with the operator pilot1 (user id 12, password "secret") and the robot
// robot1 (user id 5, password "beep"); a STUN entry for rendezvous.
inline devserver::Config TestConfig() {
  devserver::Config config;
  std::string error;
  const bool ok = devserver::ParseConfig(
      R"({"zones":[{"id":7,"name":"demo"},{"id":8,"name":"other"}],
          "accounts":[
            {"user":"pilot1","zone":"demo","userid":12,"role":"pilot","password":"secret"},
            {"user":"robot1","zone":"demo","userid":5,"role":"robot","password":"beep"}],
          "ice":{"stun":"stun:127.0.0.1:3478"}})",
      kDefaultPasswordSuffix, &config, &error);
  EXPECT_TRUE(ok) << error;
  return config;
}

// A frame as a server or a peer would send it; the body goes with its terminating zero.
inline std::vector<uint8_t> Frame(int type, uint32_t zone, int sender, int receiver,
                                  const std::string& body, const std::string& key,
                                  int prompt = 0) {
  CVxpacket p(static_cast<uint16_t>(type), zone, static_cast<uint16_t>(sender),
              static_cast<uint16_t>(receiver), !key.empty(), static_cast<uint16_t>(prompt));
  if (!body.empty()) {
    EXPECT_TRUE(p.set_data(body.c_str(), static_cast<int>(body.size()) + 1,
                           key.empty() ? nullptr : key.c_str()));
  }
  return std::vector<uint8_t>(p.get_buffer(), p.get_buffer() + p.get_packet_len());
}

// A server played by the test, byte by byte, on 127.0.0.1. Everything is non-blocking, so the
// test thread can pump the link between steps.
class ScriptedPeer {
 public:
  ScriptedPeer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    EXPECT_EQ(0, ::listen(listen_fd_, 8));
    socklen_t len = sizeof(addr);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~ScriptedPeer() {
    if (fd_ >= 0) ::close(fd_);
    ::close(listen_fd_);
  }
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }

  // A new connection, when one is waiting; the previous one is closed.
  bool TryAccept() {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    in_.clear();
    taken_ = 0;
    return true;
  }
  // Reads what has arrived; true when a whole frame is there (it is taken into `out`).
  bool TryReadFrame(CVxpacket* out) {
    Drain();
    int len = CVxpacket::get_frame_length(in_.data() + taken_, in_.size() - taken_);
    if (len <= 0) return false;
    out->load_frame(in_.data() + taken_, static_cast<size_t>(len));
    // Taken frames are dropped from the front only now and then: megabytes of small frames are
    // not moved once per frame.
    taken_ += static_cast<size_t>(len);
    if (taken_ >= in_.size() / 2) {
      in_.erase(in_.begin(), in_.begin() + static_cast<long>(taken_));
      taken_ = 0;
    }
    return true;
  }
  // Bytes received and not yet taken as frames (after a TryReadFrame or Drain).
  size_t Drain() {
    uint8_t buf[65536];
    while (fd_ >= 0) {
      ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) break;
      in_.insert(in_.end(), buf, buf + n);
    }
    return in_.size() - taken_;
  }
  // A smaller receive buffer for the connections accepted from now on (the window is settled
  // when the connection is made), so that the link's sends fill the connection sooner.
  void LimitReceiveBuffer(int bytes) {
    setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
  }

  void Write(const std::vector<uint8_t>& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n > 0) {
        off += static_cast<size_t>(n);
      } else {
        pollfd p{fd_, POLLOUT, 0};
        ASSERT_GE(::poll(&p, 1, 5000), 1) << "the link does not read";
      }
    }
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int listen_fd_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<uint8_t> in_;
  size_t taken_ = 0;  // bytes at the front of in_ already taken as frames
};

// A client written by hand on a blocking socket, for what the link itself never sends: it signs
// in with a login text of its own, sends frames under its own key and reads only when asked, so
// it can also be a client that never reads.
class RawClient {
 public:
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // `receive_buffer` > 0 shrinks the socket's receive buffer (set before connecting).
  bool Connect(uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (receive_buffer > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    }
    timeval tv{60, 0};  // no read or write waits for ever
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  // Sends the first login; the answer is left unread.
  bool Login(const std::string& user, const std::string& zone, const std::string& password) {
    std::string token;
    if (make_login_token(Digest(password), &token) == 0) return false;
    const std::string text = "{ \"user\":\"" + user + "\",\"zone\":\"" + zone +
                             "\",\"verify\":\"" + token + "\" }";
    my_key_ = md5_hex(text.c_str(), text.size() + 1);
    CVxpacket login(PACKET_LOGIN, 0, 0, 0, false, 0);
    if (!login.set_data(text.c_str(), static_cast<int>(text.size()), nullptr)) return false;
    return SendBytes(login.get_buffer(), static_cast<size_t>(login.get_packet_len()));
  }
  // A frame with `body` (and its zero) under the own key; false once the server has gone.
  bool Send(int type, uint32_t zone, int sender, int receiver, const std::string& body) {
    const std::vector<uint8_t> frame = Frame(type, zone, sender, receiver, body, my_key_);
    return SendBytes(frame.data(), frame.size());
  }
  // Bytes as they are; false once the server has gone.
  bool SendFrame(const std::vector<uint8_t>& frame) { return SendBytes(frame.data(), frame.size()); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // The next frame of `type` (others are skipped), its body deciphered under the own key.
  bool NextFrameOfType(int type, CVxpacket* out) {
    uint8_t buf[65536];
    while (true) {
      int len = CVxpacket::get_frame_length(in_.data(), in_.size());
      if (len < 0) return false;
      if (len > 0) {
        out->load_frame(in_.data(), static_cast<size_t>(len));
        in_.erase(in_.begin(), in_.begin() + len);
        if (out->get_type() != type) continue;
        if (out->get_data_len() > 0) out->decrypt(my_key_.c_str());
        return true;
      }
      ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) return false;
      in_.insert(in_.end(), buf, buf + n);
    }
  }
  // Reads until the server closes the connection (or an error); true when it did close.
  bool ReadUntilClosed() {
    uint8_t buf[65536];
    while (true) {
      ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  bool SendBytes(const uint8_t* data, size_t n) {
    while (n > 0) {
      ssize_t k = ::send(fd_, data, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      data += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }
  int fd_ = -1;
  std::string my_key_;
  std::vector<uint8_t> in_;
};

// The link on the test's thread with its recording observer.
struct LinkUnderTest {
  rtc::AutoThread thread;
  RecordingObserver observer;
  ServerConnection link;

  LinkUnderTest() { link.RegisterObserver(&observer); }

  void Start(uint16_t port, const std::string& user = "pilot1",
             const std::string& password = "secret", const std::string& zone = "demo") {
    observer.zs_port = port;
    link.Start("rs", 0, zone, user, Digest(password), AppVersion::Parse("1.2.3.4"));
  }
  bool Pump(const std::function<bool()>& done,
            int timeout_ms = testing_support::HangGuardMs(10000)) {
    return testing_support::PumpUntil(&thread, done, timeout_ms);
  }
  // Dispatches what is due now (socket events included) without waiting.
  void RunDue() { thread.ProcessMessages(0); }
};

}  // namespace linktest
