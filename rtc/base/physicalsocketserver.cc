/*
 * Implements the default socket server on epoll, together with the non-blocking PhysicalSocket it
 * hands out. Each socket registers itself with the server when constructed and leaves on Close.
 * Whenever the events its owner wants (enabled_) change, Enable or Disable calls Update, which
 * rewrites the epoll registration from GetRequestedEvents. Wait blocks in epoll_wait, drains the
 * eventfd that WakeUp writes, and passes each socket event to OnEvent, which turns it into the
 * connect, read, write or close signal. Sockets and server share the server's dispatcher map,
 * which its recursive mutex guards.
 */
#include "rtc/base/physicalsocketserver.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "rtc/base/logging.h"

namespace rtc {
inline namespace lite {

std::string SocketError::message() const { return std::strerror(value_); }

// Treats EWOULDBLOCK, EAGAIN and EINPROGRESS in the last stored error as "try again later" rather
// than failure; Written and Received rely on this to re-arm an event or keep the error.
bool Socket::IsBlocking() const {
  int e = GetError().value();
  return e == EWOULDBLOCK || e == EAGAIN || e == EINPROGRESS;
}

namespace {

// Which events the socket's owner wants next. A read or accept event is switched off once delivered
// and on again by the next Recv/Accept, so an owner that does not read is not called in a loop.
enum : uint8_t { DE_READ = 1, DE_WRITE = 2, DE_CONNECT = 4, DE_ACCEPT = 8 };

class PhysicalSocket : public AsyncSocket, public Dispatcher {
 public:
  PhysicalSocket(PhysicalSocketServer* ss, int fd, int type, ConnState state)
      : ss_(ss), fd_(fd), type_(type), state_(state) {
    // A connected stream (from Accept) or any datagram socket can read and write at once; a fresh
    // stream socket starts with no events until Connect or Listen chooses them.
    if (state_ == CS_CONNECTED || type_ == SOCK_DGRAM) enabled_ = DE_READ | DE_WRITE;
    // Registered with the current mask, so a fresh stream socket sits in epoll with no events
    // until Enable calls Update.
    ss_->Add(this);
  }
  ~PhysicalSocket() override { Close(); }

  // Socket
  SocketAddress GetLocalAddress() const override {
    sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    SocketAddress out;
    if (fd_ >= 0 && getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
      SocketAddress::FromSockAddr(reinterpret_cast<sockaddr*>(&ss), len, &out);
    }
    return out;
  }
  SocketAddress GetRemoteAddress() const override {
    sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    SocketAddress out;
    if (fd_ >= 0 && getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
      SocketAddress::FromSockAddr(reinterpret_cast<sockaddr*>(&ss), len, &out);
    }
    return out;
  }
  int Bind(const SocketAddress& addr) override {
    sockaddr_storage ss;
    socklen_t len = addr.ToSockAddrStorage(&ss);
    // ToSockAddrStorage returns 0 for an address it cannot express, which is reported as an
    // unsupported family without a system call.
    if (len == 0) return Fail(EAFNOSUPPORT);
    return ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) == 0 ? 0 : Fail(errno);
  }
  int Connect(const SocketAddress& addr) override {
    // A second Connect on a connecting or connected socket fails with EALREADY.
    if (state_ != CS_CLOSED) return Fail(EALREADY);
    sockaddr_storage ss;
    socklen_t len = addr.ToSockAddrStorage(&ss);
    if (len == 0) return Fail(EHOSTUNREACH);  // a name must be resolved first
    int ret = ::connect(fd_, reinterpret_cast<sockaddr*>(&ss), len);
    if (ret == 0) {
      state_ = CS_CONNECTED;
      Enable(DE_READ | DE_WRITE);
      return 0;
    }
    // A non-blocking connect normally returns EINPROGRESS; only the later writability event
    // (DE_CONNECT) tells OnEvent whether it succeeded.
    if (errno == EINPROGRESS) {
      state_ = CS_CONNECTING;
      Enable(DE_CONNECT);
      return 0;
    }
    return Fail(errno);
  }
  int Send(const void* pv, size_t cb) override {
    // MSG_NOSIGNAL makes a write to a peer-closed stream fail with EPIPE instead of raising
    // SIGPIPE.
    ssize_t n = ::send(fd_, pv, cb, MSG_NOSIGNAL);
    // A short write means the buffer is full: the owner hears when it has room again.
    if (n >= 0 && static_cast<size_t>(n) < cb) Enable(DE_WRITE);
    return Written(n);
  }
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override {
    sockaddr_storage ss;
    socklen_t len = addr.ToSockAddrStorage(&ss);
    if (len == 0) return Fail(EHOSTUNREACH);
    ssize_t n = ::sendto(fd_, pv, cb, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&ss), len);
    return Written(n);
  }
  int Recv(void* pv, size_t cb) override {
    ssize_t n = ::recv(fd_, pv, cb, 0);
    return Received(n);
  }
  int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) override {
    sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    ssize_t n = ::recvfrom(fd_, pv, cb, 0, reinterpret_cast<sockaddr*>(&ss), &len);
    if (n >= 0 && paddr) SocketAddress::FromSockAddr(reinterpret_cast<sockaddr*>(&ss), len, paddr);
    return Received(n);
  }
  int Listen(int backlog) override {
    if (::listen(fd_, backlog) != 0) return Fail(errno);
    listening_ = true;
    Enable(DE_ACCEPT);
    return 0;
  }
  AsyncSocket* Accept(SocketAddress* paddr) override {
    sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    // The accepted descriptor is made non-blocking and close-on-exec in the same call, as
    // CreateAsyncSocket does for its sockets.
    int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Re-armed before the error check because OnEvent switched DE_ACCEPT off when it signalled;
    // without it a failed accept would leave the listener deaf to further connections.
    Enable(DE_ACCEPT);
    if (fd < 0) {
      Fail(errno);
      return nullptr;
    }
    if (paddr) SocketAddress::FromSockAddr(reinterpret_cast<sockaddr*>(&ss), len, paddr);
    return new PhysicalSocket(ss_, fd, SOCK_STREAM, CS_CONNECTED);
  }
  int Close() override {
    // Closing twice is a no-op that returns 0.
    if (fd_ < 0) return 0;
    // Deregistered while the descriptor is still open, since epoll_ctl cannot remove one that is
    // already closed.
    ss_->Remove(this);
    int ret = ::close(fd_);
    fd_ = -1;
    state_ = CS_CLOSED;
    enabled_ = 0;
    return ret;
  }
  SocketError GetError() const override { return error_; }
  void SetError(SocketError error) override { error_ = error; }
  ConnState GetState() const override { return state_; }
  int SetOption(Option opt, int value) override {
    // Options map to SOL_SOCKET names except OPT_NODELAY, which is set at the TCP level.
    int level = SOL_SOCKET, name = 0;
    switch (opt) {
      case OPT_NODELAY: level = IPPROTO_TCP; name = TCP_NODELAY; break;
      case OPT_RCVBUF: name = SO_RCVBUF; break;
      case OPT_SNDBUF: name = SO_SNDBUF; break;
      case OPT_REUSEADDR: name = SO_REUSEADDR; break;
    }
    return setsockopt(fd_, level, name, &value, sizeof(value)) == 0 ? 0 : Fail(errno);
  }

  // Dispatcher
  int GetDescriptor() override { return fd_; }
  // Read and accept both need EPOLLIN; write and connect completion both need EPOLLOUT. Example: a
  // connecting socket has enabled_ == DE_CONNECT (4), which gives EPOLLOUT only.
  uint32_t GetRequestedEvents() override {
    uint32_t ev = 0;
    if (enabled_ & (DE_READ | DE_ACCEPT)) ev |= EPOLLIN;
    if (enabled_ & (DE_WRITE | DE_CONNECT)) ev |= EPOLLOUT;
    return ev;
  }
  void OnEvent(uint32_t events) override {
    if (fd_ < 0) return;
    // A pending connect ends when the socket turns writable or reports an error or hang-up;
    // SO_ERROR tells which, and DE_CONNECT is dropped either way.
    if (state_ == CS_CONNECTING && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
      int err = 0;
      socklen_t len = sizeof(err);
      getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      Disable(DE_CONNECT);
      if (err == 0) {
        state_ = CS_CONNECTED;
        Enable(DE_READ | DE_WRITE);
        SignalConnectEvent(this);
      } else {
        CloseWithError(err);
      }
      return;
    }
    // A listener raises only read events for new connections, and is not re-armed until the owner
    // calls Accept.
    if (listening_) {
      if ((events & EPOLLIN) && (enabled_ & DE_ACCEPT)) {
        Disable(DE_ACCEPT);
        SignalReadEvent(this);
      }
      return;
    }
    if (events & EPOLLERR) {
      int err = 0;
      socklen_t len = sizeof(err);
      getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
      // The socket's own error comes first; if the system reports none, an error Recv kept
      // earlier, otherwise a generic reset.
      CloseWithError(err ? err : (pending_error_ ? pending_error_ : ECONNRESET));
      return;
    }
    if ((events & (EPOLLIN | EPOLLHUP)) && (enabled_ & DE_READ)) {
      if (type_ == SOCK_STREAM) {
        // An orderly close from the peer shows as a readable socket with nothing to read.
        char c;
        // MSG_PEEK tests for end of stream without consuming data the owner will read; one byte is
        // enough, and n == 0 means the peer closed.
        ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) {
          CloseWithError(pending_error_);
          return;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          CloseWithError(errno);
          return;
        }
        // EAGAIN or EINTR means the readiness was spurious: no read event is raised and DE_READ
        // stays on.
        if (n < 0) return;
      }
      // Read interest is dropped before signalling so level-triggered epoll does not repeat the
      // event until the owner calls Recv, which re-enables it.
      Disable(DE_READ);
      SignalReadEvent(this);
      if (fd_ < 0) return;  // the owner closed us
    }
    // Write interest is one-shot too: Send or SendTo turns it on again only after a short or
    // would-block write.
    if ((events & EPOLLOUT) && (enabled_ & DE_WRITE)) {
      Disable(DE_WRITE);
      SignalWriteEvent(this);
    }
  }

 private:
  int Fail(int err) {
    error_ = SocketError(err);
    return -1;
  }
  int Written(ssize_t n) {
    if (n >= 0) return static_cast<int>(n);
    error_ = SocketError(errno);
    if (IsBlocking()) Enable(DE_WRITE);
    return -1;
  }
  int Received(ssize_t n) {
    // Re-armed on every call whatever the outcome, since OnEvent disabled it before signalling.
    Enable(DE_READ);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
      // The close event reports the peer's orderly close; Recv says "nothing now".
      error_ = SocketError(EWOULDBLOCK);
      // For a datagram socket 0 is an empty packet, so it passes through as a length.
      return type_ == SOCK_STREAM ? -1 : 0;
    }
    error_ = SocketError(errno);
    if (!IsBlocking()) {
      // The system hands an error out once: keep it for the close event that follows, which
      // would otherwise see only an ended stream and report a clean close.
      pending_error_ = errno;
    }
    return -1;
  }
  void Enable(uint8_t e) {
    uint8_t before = enabled_;
    enabled_ |= e;
    // Calls the server only on a real change and only while the descriptor is open; after Close
    // the server no longer knows this socket.
    if (before != enabled_ && fd_ >= 0) ss_->Update(this);
  }
  void Disable(uint8_t e) {
    uint8_t before = enabled_;
    enabled_ &= static_cast<uint8_t>(~e);
    if (before != enabled_ && fd_ >= 0) ss_->Update(this);
  }
  void CloseWithError(int err) {
    error_ = SocketError(err);
    // Stop listening for events; the owner decides when to Close and free the socket.
    enabled_ = 0;
    // Leaves the descriptor registered with an empty mask, so it stays in the server's map until
    // the owner's Close removes it.
    ss_->Update(this);
    state_ = CS_CLOSED;
    SignalCloseEvent(this, SocketError(err));
  }

  PhysicalSocketServer* ss_;
  int fd_;
  int type_;
  ConnState state_;
  bool listening_ = false;
  uint8_t enabled_ = 0;
  SocketError error_;
  int pending_error_ = 0;  // an error Recv took from the system, for the close event
};

}  // namespace

PhysicalSocketServer::PhysicalSocketServer() {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  // A null data pointer marks the wake-up eventfd, which Wait uses to tell it apart from every
  // dispatcher.
  ev.data.ptr = nullptr;  // the wake-up descriptor
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
}

PhysicalSocketServer::~PhysicalSocketServer() {
  close(wake_fd_);
  close(epoll_fd_);
}

void PhysicalSocketServer::Add(Dispatcher* d) {
  std::lock_guard<std::recursive_mutex> lock(crit_);
  int fd = d->GetDescriptor();
  // The map keeps each dispatcher's descriptor for later epoll_ctl calls and is the membership
  // test that Remove, Update and Wait use.
  dispatchers_[d] = fd;
  ++generation_;
  epoll_event ev{};
  ev.events = d->GetRequestedEvents();
  ev.data.ptr = d;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
}

void PhysicalSocketServer::Remove(Dispatcher* d) {
  std::lock_guard<std::recursive_mutex> lock(crit_);
  auto it = dispatchers_.find(d);
  // Unknown dispatchers are ignored, so a second Remove does nothing.
  if (it == dispatchers_.end()) return;
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second, nullptr);
  dispatchers_.erase(it);
  ++generation_;
}

void PhysicalSocketServer::Update(Dispatcher* d) {
  std::lock_guard<std::recursive_mutex> lock(crit_);
  auto it = dispatchers_.find(d);
  if (it == dispatchers_.end()) return;
  epoll_event ev{};
  ev.events = d->GetRequestedEvents();
  ev.data.ptr = d;
  epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, it->second, &ev);
}

void PhysicalSocketServer::WakeUp() {
  // Adds 1 to the eventfd counter; several WakeUp calls before Wait drains it merge into one
  // readable event.
  uint64_t one = 1;
  ssize_t n = write(wake_fd_, &one, sizeof(one));
  (void)n;
}

AsyncSocket* PhysicalSocketServer::CreateAsyncSocket(int family, int type) {
  // Every socket is created non-blocking and close-on-exec; on failure the errno text is logged
  // and nullptr returned.
  int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LOG(LS_ERROR) << "PhysicalSocketServer::CreateAsyncSocket: " << std::strerror(errno);
    return nullptr;
  }
  return new PhysicalSocket(this, fd, type, Socket::CS_CLOSED);
}

// Returns false only when poll or epoll_wait fails for a reason other than an interrupt; a
// time-out or wake-up returns true.
bool PhysicalSocketServer::Wait(int cms, bool process_io) {
  // Without process_io only the wake-up descriptor is watched, so socket events stay pending for a
  // later Wait.
  if (!process_io) {
    pollfd pfd{wake_fd_, POLLIN, 0};
    int n = poll(&pfd, 1, cms);
    if (n < 0 && errno != EINTR) return false;
    if (n > 0) {
      uint64_t value;
      ssize_t r = read(wake_fd_, &value, sizeof(value));
      (void)r;
    }
    return true;
  }

  // At most 64 events per call; any others stay ready in level-triggered epoll for the next Wait.
  epoll_event events[64];
  int n = epoll_wait(epoll_fd_, events, 64, cms);
  if (n < 0) return errno == EINTR;
  for (int i = 0; i < n; ++i) {
    auto* d = static_cast<Dispatcher*>(events[i].data.ptr);
    if (!d) {
      // Reading the eventfd resets its counter to zero, so one read clears any number of WakeUp
      // calls.
      uint64_t value;
      ssize_t r = read(wake_fd_, &value, sizeof(value));
      (void)r;
      continue;
    }
    {
      // An earlier event of this batch may have closed and freed this dispatcher.
      std::lock_guard<std::recursive_mutex> lock(crit_);
      if (dispatchers_.find(d) == dispatchers_.end()) continue;
    }
    d->OnEvent(events[i].events);
  }
  return true;
}

}  // namespace lite
}  // namespace rtc
