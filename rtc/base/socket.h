// Non-blocking sockets whose events (connect, read, write, close) arrive as signals on the thread
// whose socket server owns them.
#pragma once

#include <cstddef>
#include <string>

#include "rtc/base/sigslot.h"
#include "rtc/base/socketaddress.h"

namespace rtc {
inline namespace lite {

// An error of the operating system's socket layer (an errno value). It is a type of its own so that
// it is never taken for one of the program's status codes: callers map it explicitly.
class SocketError {
 public:
  constexpr SocketError() = default;
  constexpr explicit SocketError(int errno_value) : value_(errno_value) {}
  constexpr int value() const { return value_; }
  constexpr bool ok() const { return value_ == 0; }
  std::string message() const;  // strerror text
  constexpr bool operator==(const SocketError& o) const { return value_ == o.value_; }

 private:
  int value_ = 0;
};

class Socket {
 public:
  enum ConnState { CS_CLOSED, CS_CONNECTING, CS_CONNECTED };
  enum Option { OPT_NODELAY, OPT_RCVBUF, OPT_SNDBUF, OPT_REUSEADDR };

  virtual ~Socket() = default;

  virtual SocketAddress GetLocalAddress() const = 0;
  virtual SocketAddress GetRemoteAddress() const = 0;
  virtual int Bind(const SocketAddress& addr) = 0;
  // 0 when connected or (non-blocking) in progress: the connect event follows. -1 on failure.
  // The address must be resolved.
  virtual int Connect(const SocketAddress& addr) = 0;
  // Bytes written (may be fewer than asked), or -1 (GetError: EWOULDBLOCK means try on the write
  // event).
  virtual int Send(const void* pv, size_t cb) = 0;
  virtual int SendTo(const void* pv, size_t cb, const SocketAddress& addr) = 0;
  // Bytes read; 0 at the peer's orderly close; -1 with GetError (EWOULDBLOCK: nothing yet).
  virtual int Recv(void* pv, size_t cb) = 0;
  virtual int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) = 0;
  virtual int Listen(int backlog) = 0;
  virtual Socket* Accept(SocketAddress* paddr) = 0;
  virtual int Close() = 0;
  virtual SocketError GetError() const = 0;
  virtual void SetError(SocketError error) = 0;
  bool IsBlocking() const;
  virtual ConnState GetState() const = 0;
  virtual int SetOption(Option opt, int value) = 0;
};

class AsyncSocket : public Socket {
 public:
  AsyncSocket* Accept(SocketAddress* paddr) override = 0;

  sigslot::signal1<AsyncSocket*> SignalReadEvent;     // ready to read (or accept)
  sigslot::signal1<AsyncSocket*> SignalWriteEvent;    // ready to write again
  sigslot::signal1<AsyncSocket*> SignalConnectEvent;  // connected
  sigslot::signal2<AsyncSocket*, SocketError> SignalCloseEvent;  // closed by peer or failed
};

}  // namespace lite
}  // namespace rtc
