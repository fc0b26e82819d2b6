#include "rtc/base/asyncresolver.h"

#include <netdb.h>

#include <mutex>
#include <thread>

#include "rtc/base/logging.h"
#include "rtc/base/thread.h"

namespace rtc {
inline namespace lite {

int ResolveHostname(const std::string& hostname, int family, std::vector<IPAddress>* addresses) {
  addresses->clear();
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* result = nullptr;
  int ret = getaddrinfo(hostname.c_str(), nullptr, &hints, &result);
  if (ret != 0) return ret;
  for (addrinfo* p = result; p; p = p->ai_next) {
    SocketAddress sa;
    if (SocketAddress::FromSockAddr(p->ai_addr, p->ai_addrlen, &sa)) {
      bool seen = false;
      for (const auto& a : *addresses) seen = seen || a == sa.ipaddr();
      if (!seen) addresses->push_back(sa.ipaddr());
    }
  }
  freeaddrinfo(result);
  return 0;
}

namespace {

struct ResolveResult : public MessageData {
  std::vector<IPAddress> addresses;
  int error = 0;
};

}  // namespace

// What the lookup thread and the resolver share: once `destroyed` is set the thread posts nothing.
struct AsyncResolver::Shared {
  std::mutex mutex;
  bool destroyed = false;
  std::thread worker;
};

AsyncResolver::AsyncResolver() : shared_(std::make_shared<Shared>()) {}

AsyncResolver::~AsyncResolver() = default;

void AsyncResolver::Start(const SocketAddress& addr) {
  if (started_) {
    // One lookup per object: a second would overwrite the running one's thread.
    LOG(LS_ERROR) << "AsyncResolver::Start called twice";
    return;
  }
  started_ = true;
  addr_ = addr;
  Thread* origin = Thread::Current();
  if (!addr.IsUnresolvedIP()) {
    // Nothing to look up; still report through the owner's thread like any other result.
    auto* result = new ResolveResult;
    if (!addr.ipaddr().IsNil()) result->addresses.push_back(addr.ipaddr());
    if (result->addresses.empty()) result->error = EAI_NONAME;
    if (origin) {
      origin->Post(this, 0, result);
    } else {
      Message msg;
      msg.phandler = this;
      msg.pdata = result;
      OnMessage(&msg);
    }
    return;
  }
  if (!origin) {
    LOG(LS_WARNING) << "AsyncResolver::Start without a current thread; resolving inline";
    error_ = ResolveHostname(addr.hostname(), AF_UNSPEC, &addresses_);
    Signal();
    return;
  }
  std::string host = addr.hostname();
  std::shared_ptr<Shared> shared = shared_;
  shared_->worker = std::thread([shared, host, origin, this] {
    auto* result = new ResolveResult;
    result->error = ResolveHostname(host, AF_UNSPEC, &result->addresses);
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->destroyed) {
      delete result;
      return;
    }
    origin->Post(this, 0, result);
  });
}

void AsyncResolver::OnMessage(Message* msg) {
  std::unique_ptr<ResolveResult> result(static_cast<ResolveResult*>(msg->pdata));
  addresses_ = result->addresses;
  error_ = result->error;
  Signal();
}

void AsyncResolver::Signal() {
  // The owner may Destroy us from inside its handler: deletion then waits until the signal is done.
  signalling_ = true;
  SignalDone(this);
  signalling_ = false;
  if (destroy_pending_) delete this;
}

bool AsyncResolver::GetResolvedAddress(int family, SocketAddress* addr) const {
  if (error_ != 0) return false;
  for (const auto& ip : addresses_) {
    if (family == AF_UNSPEC || ip.family() == family) {
      *addr = addr_;
      addr->SetResolvedIP(ip);
      return true;
    }
  }
  return false;
}

int AsyncResolver::GetError() const { return error_; }

void AsyncResolver::Destroy(bool wait) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->destroyed = true;
  }
  if (shared_->worker.joinable()) {
    if (wait) {
      shared_->worker.join();
    } else {
      shared_->worker.detach();
    }
  }
  // The handler's destructor clears a result already posted to our thread.
  if (signalling_) {
    destroy_pending_ = true;
  } else {
    delete this;
  }
}

}  // namespace lite
}  // namespace rtc
