/*
 * Runs the development server: the configuration is parsed from JSON into a Config, and a
 * DevServer started on the loopback address serves it from a thread of its own. Other threads
 * reach that thread only through Post, which queues a command under the mutex and wakes the poll
 * through an eventfd; Stop, DropAll and the shutdown use this path. Each round of Run polls the
 * wake descriptor, the listening socket and every client, flushes queued output, and cuts arriving
 * bytes into frames for HandleFrame. Events are recorded under the same mutex, and a condition
 * variable wakes threads waiting on them.
 */
#include "tools/devserver/devserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <algorithm>
#include <sstream>

#include "rtc/base/json.h"
#include "src/common/appversion.h"
#include "src/common/credentials.h"
#include "src/common/vxpacket.h"
#include "tools/devserver/devserver_internal.h"

namespace devserver {

using namespace internal;

// ---------------------------------------------------------------------------------------------
// Configuration

bool ParseConfig(const std::string& text, const std::string& password_suffix, Config* config,
                 std::string* error) {
  Json::Value root;
  if (!rtc::ParseJson(text, &root) || !root.isObject()) {
    *error = "the configuration is not a JSON object";
    return false;
  }
  // Built apart and moved into `*config` only at the end, so a failed parse leaves the caller's
  // Config untouched.
  Config out;
  std::vector<Json::Value> zones, accounts;
  Json::Value member;
  if (!rtc::GetValueFromJsonObject(root, "zones", &member) ||
      !rtc::JsonArrayToValueVector(member, &zones)) {
    *error = "\"zones\" must be an array";
    return false;
  }
  for (const auto& z : zones) {
    Zone zone;
    unsigned id = 0;
    if (!rtc::GetUIntFromJsonObject(z, "id", &id) || id == 0 ||
        !rtc::GetStringFromJsonObject(z, "name", &zone.name) || zone.name.empty()) {
      *error = "a zone needs a non-zero \"id\" and a \"name\"";
      return false;
    }
    zone.id = id;
    out.zones.push_back(zone);
  }
  if (!rtc::GetValueFromJsonObject(root, "accounts", &member) ||
      !rtc::JsonArrayToValueVector(member, &accounts)) {
    *error = "\"accounts\" must be an array";
    return false;
  }
  // User ids must be unique across all accounts: for two accounts with userid 12, the set insert
  // fails on the second one.
  std::set<uint16_t> ids;
  for (const auto& a : accounts) {
    Account account;
    unsigned id = 0;
    // The range is checked before the cast to uint16_t, so 65536 is refused rather than wrapped to
    // 0.
    if (!rtc::GetStringFromJsonObject(a, "user", &account.user) || account.user.empty() ||
        !rtc::GetStringFromJsonObject(a, "zone", &account.zone) ||
        !rtc::GetUIntFromJsonObject(a, "userid", &id) || id == 0 || id > 0xFFFF) {
      *error = "an account needs \"user\", \"zone\" and a \"userid\" from 1 to 65535";
      return false;
    }
    account.userid = static_cast<uint16_t>(id);
    if (!ids.insert(account.userid).second) {
      *error = "user id " + std::to_string(id) + " is given twice";
      return false;
    }
    // An account's zone must equal the name of a zone read above. Zones are parsed first, whatever
    // their order in the JSON.
    bool zone_known = false;
    for (const auto& z : out.zones) zone_known = zone_known || z.name == account.zone;
    if (!zone_known) {
      *error = "account " + account.user + " names an unknown zone";
      return false;
    }
    // These are optional: when absent, the Account defaults stay ("pilot", an empty location,
    // authorized).
    rtc::GetStringFromJsonObject(a, "role", &account.role);
    rtc::GetStringFromJsonObject(a, "location", &account.location);
    rtc::GetBoolFromJsonObject(a, "authorized", &account.authorized);
    std::string password;
    // When both are given, "password_digest" wins. Only its length is compared with
    // kSha1HexLength; its characters are not checked.
    if (rtc::GetStringFromJsonObject(a, "password_digest", &account.password_digest)) {
      if (account.password_digest.size() != kSha1HexLength) {
        *error = "account " + account.user + ": \"password_digest\" must be 40 hex digits";
        return false;
      }
    } else if (rtc::GetStringFromJsonObject(a, "password", &password)) {
      if (hash_password(password, password_suffix, &account.password_digest) == 0) {
        *error = "account " + account.user + " has an empty password";
        return false;
      }
    } else {
      *error = "account " + account.user + " needs \"password\" or \"password_digest\"";
      return false;
    }
    out.accounts.push_back(account);
  }
  Json::Value ice;
  if (rtc::GetValueFromJsonObject(root, "ice", &ice)) {
    rtc::GetStringFromJsonObject(ice, "stun", &out.ice.stun);
    rtc::GetStringFromJsonObject(ice, "turn", &out.ice.turn);
    rtc::GetStringFromJsonObject(ice, "turnuser", &out.ice.turnuser);
    rtc::GetStringFromJsonObject(ice, "turnpassword", &out.ice.turnpassword);
  }
  // When absent, out.update stays null, which means no update offer; when present, it must be an
  // object.
  if (rtc::GetValueFromJsonObject(root, "update", &out.update) && !out.update.isObject()) {
    *error = "\"update\" must be an object";
    return false;
  }
  // When absent, sign_interval stays 0.
  if (rtc::GetValueFromJsonObject(root, "signinterval", &member) &&
      !rtc::GetIntFromJson(member, &out.sign_interval)) {
    *error = "\"signinterval\" must be an integer";
    return false;
  }
  *config = std::move(out);
  return true;
}

bool LoadConfigFile(const std::string& path, const std::string& password_suffix, Config* config,
                    std::string* error) {
  // Only a failure to open is reported here; the whole file is then read as text for ParseConfig.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ParseConfig(ss.str(), password_suffix, config, error);
}

// ---------------------------------------------------------------------------------------------
// Server: its life, the event record, and the clients' sockets

DevServer::DevServer(Config config) : config_(std::move(config)) {}

// Stopping first joins the loop thread before the members it uses are destroyed; destroying a
// joinable std::thread would terminate the program.
DevServer::~DevServer() { Stop(); }

bool DevServer::Start(uint16_t port, std::string* error) {
  // Non-blocking, so AcceptClients can loop until accept reports that no connection is waiting.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    *error = std::string("bind/listen: ") + std::strerror(errno);
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  // Reads back the bound port, so Start(0) makes the port picked by the system available through
  // port().
  socklen_t len = sizeof(addr);
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // poll watches this descriptor so that Post can wake it. It is created before the thread starts,
  // which reads it from its first round on.
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  stopping_ = false;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// stopping_ is set by a command on the loop thread itself, so Run sees it after that round.
// Descriptors are closed only after the join, so clients_ is never touched by two threads.
// running_ makes a second Stop, such as the destructor's after an explicit one, do nothing.
void DevServer::Stop() {
  if (!running_) return;
  Post([this] { stopping_ = true; });
  thread_.join();
  running_ = false;
  for (auto& [fd, client] : clients_) ::close(fd);
  clients_.clear();
  ::close(listen_fd_);
  ::close(wake_fd_);
  listen_fd_ = wake_fd_ = -1;
}

// Each write adds to the eventfd counter, and RunCommands drains it. One wake can therefore stand
// for several posted commands.
void DevServer::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(std::move(fn));
  }
  uint64_t one = 1;
  ssize_t ignored = ::write(wake_fd_, &one, sizeof(one));
  (void)ignored;
}

void DevServer::SetFaults(const Faults& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
}

Faults DevServer::faults() {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}

// Pointers are collected first because CloseClient erases from clients_, which would break the
// iteration.
void DevServer::DropAll(bool reset) {
  Post([this, reset] {
    std::vector<Client*> all;
    for (auto& [fd, client] : clients_) all.push_back(client.get());
    for (Client* c : all) CloseClient(c, reset);
  });
}

std::vector<std::string> DevServer::events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<std::string>(events_.begin(), events_.end());
}

// An event's number is events_forgotten_ plus its index. With max_events 3 and 5 events recorded,
// events_ holds numbers 2 to 4: EventsSince(0) appends those three and returns 5.
uint64_t DevServer::EventsSince(uint64_t from, std::vector<std::string>* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t next = events_forgotten_ + events_.size();
  for (uint64_t i = std::max(from, events_forgotten_); i < next; ++i) {
    out->push_back(events_[static_cast<size_t>(i - events_forgotten_)]);
  }
  return next;
}

int DevServer::CountEvents(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& e : events_) n += e.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
  return n;
}

// Only the events still kept are counted, so forgotten ones never add to `count`. On timeout the
// predicate's last result is returned.
bool DevServer::WaitForEvent(const std::string& prefix, int count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return events_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    int n = 0;
    for (const auto& e : events_) n += e.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n >= count;
  });
}

// True once the total ever recorded exceeds `number`. For example, WaitForEventsFrom(5) returns
// true once a sixth event exists, even if it has already been forgotten.
bool DevServer::WaitForEventsFrom(uint64_t number, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return events_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return events_forgotten_ + events_.size() > number; });
}

// The max keeps at least one event even when max_events is 0. Waiters are notified after the lock
// is released.
void DevServer::Record(const std::string& event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    // A server that runs for long keeps only the recent past.
    while (events_.size() > std::max<size_t>(config_.max_events, 1)) {
      events_.pop_front();
      ++events_forgotten_;
    }
  }
  events_cv_.notify_all();
}

// A close_times of -1 is never counted down, so it fires every time. A positive count fires that
// many times and then stops at 0.
bool DevServer::TakeClose(Faults::CloseAt at) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (faults_.close_at != at || faults_.close_times == 0) return false;
  if (faults_.close_times > 0) --faults_.close_times;
  return true;
}

// The commands are swapped out under the lock and run without it. A command that calls Record or
// faults() takes mutex_ itself, which a held non-recursive mutex would deadlock.
void DevServer::RunCommands() {
  uint64_t count;
  while (::read(wake_fd_, &count, sizeof(count)) > 0) {
  }
  std::vector<std::function<void()>> commands;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands.swap(commands_);
  }
  for (auto& fn : commands) fn();
}

// The poll set is rebuilt each round: fds[0] is the wake descriptor, fds[1] the listening socket,
// and clients follow from index 2 in descriptor order.
void DevServer::Run() {
  while (!stopping_) {
    std::vector<pollfd> fds;
    fds.push_back({wake_fd_, POLLIN, 0});
    // Out of descriptors, the waiting connection would wake every poll at once: it is left
    // alone until the pause ends or a connection closes.
    int timeout_ms = -1;
    if (accept_paused_until_ms_ != 0) {
      const int64_t left = accept_paused_until_ms_ - SteadyMs();
      if (left <= 0) {
        accept_paused_until_ms_ = 0;
      } else {
        timeout_ms = static_cast<int>(left);
      }
    }
    // While paused, the listening socket keeps slot 1 but asks for no events, so the client slots
    // still start at 2.
    fds.push_back({listen_fd_, static_cast<short>(accept_paused_until_ms_ == 0 ? POLLIN : 0), 0});
    for (auto& [fd, client] : clients_) {
      short events = POLLIN;
      if (!client->out.empty()) events |= POLLOUT;
      fds.push_back({fd, events, 0});
    }
    // Any poll failure other than an interrupted call ends the loop.
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Commands run first and may close clients, which is why each client slot is looked up again
    // below.
    if (fds[0].revents) RunCommands();
    if (fds[1].revents & POLLIN) AcceptClients();
    for (size_t i = 2; i < fds.size(); ++i) {
      auto it = clients_.find(fds[i].fd);
      if (it == clients_.end()) continue;  // closed by an earlier handler in this round
      Client* client = it->second.get();
      if (fds[i].revents & POLLOUT) WriteClient(client);
      // WriteClient may have closed the client, leaving `client` dangling.
      if (clients_.count(fds[i].fd) == 0) continue;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ReadClient(client);
    }
    // Dropped here, not where their output overflowed: the handler that queued may still be
    // looking at them.
    std::vector<Client*> overflowed;
    for (auto& [fd, client] : clients_) {
      if (client->overflowed) overflowed.push_back(client.get());
    }
    for (Client* client : overflowed) CloseClient(client, true);
  }
}

void DevServer::AcceptClients() {
  while (true) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // 0 means "accepting", so the max with 1 makes even an accept_retry_ms of 0 pause. With
        // 1000, accept resumes a second later, or sooner if a connection closes.
        accept_paused_until_ms_ = SteadyMs() + std::max(config_.accept_retry_ms, 1);
        Record("out-of-descriptors");
      }
      return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (config_.socket_send_buffer > 0) {
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &config_.socket_send_buffer,
                 sizeof(config_.socket_send_buffer));
    }
    auto client = std::make_unique<Client>();
    client->fd = fd;
    clients_[fd] = std::move(client);
    Record("accept");
  }
}

// SO_LINGER with a zero timeout makes close send a reset. Sessions on this descriptor are detached
// (fd -1) but kept, so that a relogin on a new connection finds them. Their ids are gathered
// before the erase frees `client`, and presence goes out only after the erase.
void DevServer::CloseClient(Client* client, bool reset) {
  if (reset) {
    linger lg{1, 0};
    setsockopt(client->fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  }
  std::vector<uint16_t> gone;
  for (auto& [id, session] : sessions_) {
    if (session->fd == client->fd) {
      session->fd = -1;
      gone.push_back(id);
    }
  }
  ::close(client->fd);
  accept_paused_until_ms_ = 0;  // a descriptor is free again
  Record(reset ? "reset" : "close");
  clients_.erase(client->fd);
  for (uint16_t id : gone) PushPresence(id, false);
}

// The split fault is read once per call. MSG_NOSIGNAL turns a closed peer into an error return
// rather than SIGPIPE. A send of 0 bytes closes the client too.
void DevServer::WriteClient(Client* client) {
  if (client->overflowed) return;
  const bool split = faults().split_writes;
  while (!client->out.empty()) {
    size_t n = split ? 1 : client->out.size();
    ssize_t k = ::send(client->fd, client->out.data(), n, MSG_NOSIGNAL);
    if (k <= 0) {
      if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      CloseClient(client, false);
      return;
    }
    client->out.erase(client->out.begin(), client->out.begin() + k);
    if (split) return;  // one byte a round: the next goes when poll says writable again
  }
  // A close asked for while output was pending happens only once everything has been sent.
  if (client->close_after_flush) CloseClient(client, client->reset_on_close);
}

// With the default limit of 4 MiB, 10 bytes short of it queued and 20 more arriving, the client is
// marked overflowed and its buffer freed. Run then closes it with a reset at the end of the round.
void DevServer::Queue(Client* client, const uint8_t* bytes, size_t n) {
  if (client->overflowed) return;
  if (client->out.size() + n > config_.max_queued_output) {
    // A client that never reads would make the server hold its output without bound.
    Record("overflow " + std::to_string(client->userid));
    client->overflowed = true;
    client->out.clear();
    client->out.shrink_to_fit();
    return;
  }
  client->out.insert(client->out.end(), bytes, bytes + n);
}

// The budget is checked before each recv. A round can therefore pass it by less than one chunk:
// with 16 KiB, after 12 KiB one more 4 KiB read brings it to exactly 16 KiB and the round stops.
void DevServer::ReadClient(Client* client) {
  uint8_t chunk[4096];
  // Up to the budget per round; what is left waits for the next round, after the others.
  size_t read = 0;
  while (read < config_.read_budget) {
    ssize_t n = ::recv(client->fd, chunk, sizeof(chunk), 0);
    if (n == 0) {
      CloseClient(client, false);
      return;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
      CloseClient(client, false);
      return;
    }
    read += static_cast<size_t>(n);
    client->in.insert(client->in.end(), chunk, chunk + n);
    while (true) {
      // 0 means the frame is not complete yet, a negative value means a bad frame, and a positive
      // value is the length of the next frame.
      int len = CVxpacket::get_frame_length(client->in.data(), client->in.size());
      if (len == 0) break;
      if (len < 0) {
        Record("bad-frame");
        CloseClient(client, false);
        return;
      }
      // The frame is copied out before it is erased from `in`, so the handler gets its own bytes.
      // fd is saved because `client` is freed if the handler closes it.
      std::vector<uint8_t> frame(client->in.begin(), client->in.begin() + len);
      client->in.erase(client->in.begin(), client->in.begin() + len);
      const int fd = client->fd;
      HandleFrame(client, frame.data(), len);
      if (clients_.count(fd) == 0) return;  // the handler closed it
    }
  }
}

}  // namespace devserver
