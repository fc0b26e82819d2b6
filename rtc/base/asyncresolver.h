// Name lookup off the caller's thread: getaddrinfo runs on a thread of its own and the result is
// handed back on the thread that started the lookup, through SignalDone.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "rtc/base/messagequeue.h"
#include "rtc/base/sigslot.h"
#include "rtc/base/socketaddress.h"

namespace rtc {
inline namespace lite {

class Thread;

class AsyncResolverInterface {
 public:
  virtual ~AsyncResolverInterface() = default;
  virtual void Start(const SocketAddress& addr) = 0;
  // The first result of `family` (AF_INET, AF_INET6) with the original port; false when none.
  virtual bool GetResolvedAddress(int family, SocketAddress* addr) const = 0;
  // 0 on success, else the getaddrinfo error (an EAI_* value, not a status code of the program).
  virtual int GetError() const = 0;
  // Ends the object. With wait, blocks until a running lookup finishes; otherwise the object goes
  // away once it does, and SignalDone is not emitted.
  virtual void Destroy(bool wait) = 0;
  sigslot::signal1<AsyncResolverInterface*> SignalDone;
};

class AsyncResolver : public AsyncResolverInterface, public MessageHandler {
 public:
  AsyncResolver();
  void Start(const SocketAddress& addr) override;
  bool GetResolvedAddress(int family, SocketAddress* addr) const override;
  int GetError() const override;
  void Destroy(bool wait) override;
  const std::vector<IPAddress>& addresses() const { return addresses_; }

 private:
  ~AsyncResolver() override;
  void OnMessage(Message* msg) override;
  void Signal();

  struct Shared;
  bool started_ = false;
  bool signalling_ = false;
  bool destroy_pending_ = false;
  std::shared_ptr<Shared> shared_;
  SocketAddress addr_;
  std::vector<IPAddress> addresses_;
  int error_ = 0;
};

// Resolves synchronously on the calling thread (tools and tests); returns the getaddrinfo error.
int ResolveHostname(const std::string& hostname, int family, std::vector<IPAddress>* addresses);

}  // namespace lite
}  // namespace rtc
