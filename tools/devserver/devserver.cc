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

namespace devserver {

namespace {

constexpr int kPacketLogin = 100;
constexpr int kPacketRelogin = 101;
constexpr int kPacketLogoff = 102;
constexpr int kPacketPresence = 107;
constexpr int kPacketUserLists = 108;
constexpr int kPacketPing = 110;
constexpr int kPacketRendezvous = 120;
constexpr int kPacketPilot = 121;
constexpr int kPacketUpdate = 122;
constexpr int kPacketRecordSession = 124;
constexpr int kPacketOption = 125;
constexpr int kPacketUpdateResult = 126;
constexpr int kPacketKnock = 127;
constexpr int kPacketKnockResult = 128;
constexpr int kRobotOffline = 145;
constexpr int kNoPermission = 148;
constexpr int kReloginFailed = 26;
constexpr int kBadRequestData = 19;
constexpr int kNoSuchAccount = 22;
constexpr int kWrongPassword = 23;
constexpr int kNoSuchZone = 25;

std::string RandomKey() {
  static std::mt19937_64 gen{std::random_device{}()};
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  static const char kHex[] = "0123456789abcdef";
  std::string key(32, '0');
  for (char& c : key) c = kHex[gen() & 15];
  return key;
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::pair<uint16_t, uint16_t> PairOf(uint16_t a, uint16_t b) {
  return {std::min(a, b), std::max(a, b)};
}

std::string BodyText(CVxpacket* packet) {
  int len = 0;
  const uint8_t* data = packet->get_data(&len);
  if (!data || len <= 0) return std::string();
  const void* nul = std::memchr(data, 0, static_cast<size_t>(len));
  size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data)
                 : static_cast<size_t>(len);
  return std::string(reinterpret_cast<const char*>(data), n);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Configuration

bool ParseConfig(const std::string& text, const std::string& password_suffix, Config* config,
                 std::string* error) {
  Json::Value root;
  if (!rtc::ParseJson(text, &root) || !root.isObject()) {
    *error = "the configuration is not a JSON object";
    return false;
  }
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
  std::set<uint16_t> ids;
  for (const auto& a : accounts) {
    Account account;
    unsigned id = 0;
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
    bool zone_known = false;
    for (const auto& z : out.zones) zone_known = zone_known || z.name == account.zone;
    if (!zone_known) {
      *error = "account " + account.user + " names an unknown zone";
      return false;
    }
    rtc::GetStringFromJsonObject(a, "role", &account.role);
    rtc::GetStringFromJsonObject(a, "location", &account.location);
    rtc::GetBoolFromJsonObject(a, "authorized", &account.authorized);
    std::string password;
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
  if (rtc::GetValueFromJsonObject(root, "update", &out.update) && !out.update.isObject()) {
    *error = "\"update\" must be an object";
    return false;
  }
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
// Server

struct DevServer::Client {
  int fd = -1;
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  uint16_t userid = 0;  // the signed-in user of this connection
  bool close_after_flush = false;
  bool reset_on_close = false;
  // Its output passed the limit (it does not read): nothing more is queued, and the loop drops
  // the connection once the handler that queued has returned.
  bool overflowed = false;
};

// What the server keeps of a signed-in user across connections.
struct DevServer::UserSession {
  uint16_t userid = 0;
  uint32_t zoneid = 0;
  std::string my_key;  // the client's own key: MD5 of its first-login text
  std::string zs_key;  // the server key handed out in the login answer
  int fd = -1;         // the connection it is on now, -1 when none
  // The state the user last announced (presence).
  std::string status = "idle";
  std::string netmethod = "wifi";
  int coworkerid = 0;
  int strength = 0;
  int energy = 100;
  std::string charging;
  std::string wired;
  std::string firmware = "0.0.0.0";
  std::string software = "0.0.0.0";
};

DevServer::DevServer(Config config) : config_(std::move(config)) {}

DevServer::~DevServer() { Stop(); }

bool DevServer::Start(uint16_t port, std::string* error) {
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
  socklen_t len = sizeof(addr);
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  stopping_ = false;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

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

bool DevServer::WaitForEvent(const std::string& prefix, int count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return events_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    int n = 0;
    for (const auto& e : events_) n += e.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n >= count;
  });
}

bool DevServer::WaitForEventsFrom(uint64_t number, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return events_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return events_forgotten_ + events_.size() > number; });
}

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

bool DevServer::TakeClose(Faults::CloseAt at) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (faults_.close_at != at || faults_.close_times == 0) return false;
  if (faults_.close_times > 0) --faults_.close_times;
  return true;
}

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
    fds.push_back({listen_fd_, static_cast<short>(accept_paused_until_ms_ == 0 ? POLLIN : 0), 0});
    for (auto& [fd, client] : clients_) {
      short events = POLLIN;
      if (!client->out.empty()) events |= POLLOUT;
      fds.push_back({fd, events, 0});
    }
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) RunCommands();
    if (fds[1].revents & POLLIN) AcceptClients();
    for (size_t i = 2; i < fds.size(); ++i) {
      auto it = clients_.find(fds[i].fd);
      if (it == clients_.end()) continue;  // closed by an earlier handler in this round
      Client* client = it->second.get();
      if (fds[i].revents & POLLOUT) WriteClient(client);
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
  if (client->close_after_flush) CloseClient(client, client->reset_on_close);
}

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
      int len = CVxpacket::get_frame_length(client->in.data(), client->in.size());
      if (len == 0) break;
      if (len < 0) {
        Record("bad-frame");
        CloseClient(client, false);
        return;
      }
      std::vector<uint8_t> frame(client->in.begin(), client->in.begin() + len);
      client->in.erase(client->in.begin(), client->in.begin() + len);
      const int fd = client->fd;
      HandleFrame(client, frame.data(), len);
      if (clients_.count(fd) == 0) return;  // the handler closed it
    }
  }
}

void DevServer::HandleFrame(Client* client, const uint8_t* frame, int len) {
  CVxpacket packet;
  if (!packet.load_frame(frame, static_cast<size_t>(len))) return;
  const int type = packet.get_type();
  const uint16_t sender = packet.get_sender();
  if (type == kPacketLogin) {
    HandleLogin(client, BodyText(&packet));
    return;
  }
  auto it = sessions_.find(sender);
  UserSession* session = it == sessions_.end() ? nullptr : it->second.get();
  if (type == kPacketRelogin) {
    std::string body;
    if (session && packet.get_data_len() > 0) {
      packet.decrypt(session->my_key.c_str());
      body = BodyText(&packet);
    }
    HandleRelogin(client, sender, body);
    return;
  }
  // Everything else must come from the user signed in on this very connection.
  if (!session || session->fd != client->fd || client->userid != sender) {
    Record("unknown-sender " + std::to_string(type) + " " + std::to_string(sender));
    return;
  }
  if (type == kPacketPilot) {
    HandleRelay(client, session, packet.get_receiver(), frame, len);
    return;
  }
  if (packet.get_data_len() > 0) packet.decrypt(session->my_key.c_str());
  const std::string who = std::to_string(sender);
  switch (type) {
    case kPacketLogoff:
      Record("logoff " + who);
      PushPresence(sender, false);
      sessions_.erase(sender);
      for (auto it = pair_keys_.begin(); it != pair_keys_.end();) {
        it = it->first.first == sender || it->first.second == sender ? pair_keys_.erase(it)
                                                                      : std::next(it);
      }
      for (auto* calls : {&knocks_, &accepted_}) {
        std::erase_if(*calls, [&](const auto& c) { return c.first == sender || c.second == sender; });
      }
      std::erase_if(held_robot_requests_, [&](const auto& held) {
        return held.first.first == sender || held.first.second == sender;
      });
      held_presence_.erase(sender);
      client->userid = 0;
      return;
    case kPacketPresence:
      Record("presence " + who);
      HandlePresence(session, BodyText(&packet));
      return;
    case kPacketUpdate:
      Record("update-check " + who);
      HandleUpdateCheck(client, session, BodyText(&packet));
      return;
    case kPacketUpdateResult: {
      Json::Value result;
      int errorid = 0;
      if (rtc::ParseJson(BodyText(&packet), &result)) {
        rtc::GetIntFromJsonObject(result, "errorid", &errorid);
      }
      Record("update-result " + who + " " + std::to_string(errorid));
      return;
    }
    case kPacketRecordSession:
      Record("record-session " + who);
      return;
    case kPacketRendezvous:
      HandleRendezvous(client, session, BodyText(&packet));
      return;
    case kPacketKnock:
      HandleKnock(client, session, packet.get_receiver());
      return;
    case kPacketKnockResult:
      HandleKnockAnswer(session, packet.get_receiver(), BodyText(&packet));
      return;
    case kPacketPing: {
      Record("ping " + who);
      if (faults().silent) return;
      Json::Value ping;
      int step = 0;
      if (rtc::ParseJson(BodyText(&packet), &ping)) rtc::GetIntFromJsonObject(ping, "step", &step);
      Json::Value answer(Json::objectValue);
      answer["user"] = sender;
      answer["step"] = step;
      SendAnswer(client, kPacketPing, session->zoneid, 0, rtc::JsonValueToString(answer),
                 session->zs_key);
      return;
    }
    default:
      Record("packet " + std::to_string(type) + " " + who);
      return;
  }
}

void DevServer::HandleLogin(Client* client, const std::string& body) {
  Json::Value login;
  std::string user, zone_name, verify;
  if (!rtc::ParseJson(body, &login) || !rtc::GetStringFromJsonObject(login, "user", &user) ||
      !rtc::GetStringFromJsonObject(login, "zone", &zone_name) ||
      !rtc::GetStringFromJsonObject(login, "verify", &verify)) {
    Record("refuse-login ? " + std::to_string(kBadRequestData));
    Refuse(client, kPacketLogin, kBadRequestData);
    return;
  }
  if (TakeClose(Faults::CloseAt::kOnLogin)) {
    Record("login-dropped " + user);
    CloseClient(client, faults().reset);
    return;
  }
  if (faults().silent) {
    Record("login-ignored " + user);
    return;
  }
  int code = 0;
  const Zone* zone = FindZone(zone_name);
  const Account* account = zone ? FindAccount(user, zone_name) : nullptr;
  if (!zone) {
    code = kNoSuchZone;
  } else if (!account) {
    code = kNoSuchAccount;
  } else if (login_token_digest(verify) != account->password_digest) {
    code = kWrongPassword;
  } else if (int forced = faults().refuse_login) {
    code = forced;
  }
  if (code != 0) {
    Record("refuse-login " + user + " " + std::to_string(code));
    Refuse(client, kPacketLogin, code);
    return;
  }
  auto session = std::make_unique<UserSession>();
  session->userid = account->userid;
  session->zoneid = zone->id;
  // The client's own key is the MD5 text of its login text with the terminating zero.
  std::string with_nul = body;
  with_nul.push_back('\0');
  session->my_key = md5_hex(with_nul.data(), with_nul.size());
  session->zs_key = RandomKey();
  session->fd = client->fd;
  client->userid = account->userid;
  UserSession* s = session.get();
  sessions_[account->userid] = std::move(session);
  Record("login " + user + " " + std::to_string(account->userid));
  Json::Value answer(Json::objectValue);
  answer["zoneid"] = s->zoneid;
  answer["userid"] = s->userid;
  answer["encrypt"] = s->zs_key;
  SendAnswer(client, kPacketLogin, s->zoneid, s->userid, rtc::JsonValueToString(answer),
             s->my_key);
  Welcome(client, s);
}

void DevServer::HandleRelogin(Client* client, uint16_t sender, const std::string& body) {
  const std::string who = std::to_string(sender);
  if (TakeClose(Faults::CloseAt::kOnLogin)) {
    Record("relogin-dropped " + who);
    CloseClient(client, faults().reset);
    return;
  }
  if (faults().silent) {
    Record("relogin-ignored " + who);
    return;
  }
  auto it = sessions_.find(sender);
  Json::Value relogin;
  std::string verify;
  bool ok = it != sessions_.end() && !faults().refuse_relogin &&
            rtc::ParseJson(body, &relogin) &&
            rtc::GetStringFromJsonObject(relogin, "verify", &verify);
  if (ok) {
    // The token must carry the digest of the account the session was opened for.
    ok = false;
    for (const auto& a : config_.accounts) {
      if (a.userid == sender) ok = login_token_digest(verify) == a.password_digest;
    }
  }
  if (!ok) {
    Record("refuse-relogin " + who);
    Refuse(client, kPacketRelogin, kReloginFailed);
    return;
  }
  UserSession* s = it->second.get();
  for (auto& [fd, other] : clients_) {
    if (other.get() != client && other->userid == sender) other->userid = 0;
  }
  s->fd = client->fd;
  client->userid = sender;
  Record("relogin " + who);
  Json::Value answer(Json::objectValue);
  answer["zoneid"] = s->zoneid;
  answer["userid"] = s->userid;
  answer["encrypt"] = s->zs_key;
  SendAnswer(client, kPacketRelogin, s->zoneid, s->userid, rtc::JsonValueToString(answer),
             s->my_key);
  Welcome(client, s);
}

void DevServer::Refuse(Client* client, int type, int code) {
  CVxpacket packet(static_cast<uint16_t>(type), 0, 0, 0, false, static_cast<uint16_t>(code));
  Queue(client, packet.get_buffer(), static_cast<size_t>(packet.get_packet_len()));
}

void DevServer::SendAnswer(Client* client, int type, uint32_t zone, uint16_t receiver,
                           const std::string& body, const std::string& key) {
  CVxpacket packet(static_cast<uint16_t>(type), zone, 0, receiver, true, 0);
  if (!packet.set_data(body.c_str(), static_cast<int>(body.size()) + 1, key.c_str())) return;
  const uint8_t* bytes = packet.get_buffer();
  const size_t n = static_cast<size_t>(packet.get_packet_len());
  const bool login_answer = type == kPacketLogin || type == kPacketRelogin;
  if (login_answer && TakeClose(Faults::CloseAt::kMidAnswer)) {
    Queue(client, bytes, n / 2);
    client->close_after_flush = true;
    client->reset_on_close = faults().reset;
  } else {
    Queue(client, bytes, n);
    if (login_answer && TakeClose(Faults::CloseAt::kAfterAnswer)) {
      client->close_after_flush = true;
      client->reset_on_close = faults().reset;
    }
  }
}

// After an accepted login or relogin: the zone's users, the option message, and this user's
// presence to everybody else in the zone.
void DevServer::Welcome(Client* client, UserSession* session) {
  if (client->close_after_flush) return;  // the answer is the last thing this connection gets
  Json::Value lists(Json::objectValue);
  lists["authorized"] = Json::Value(Json::arrayValue);
  lists["unauthorized"] = Json::Value(Json::arrayValue);
  for (const auto& a : config_.accounts) {
    const Zone* zone = FindZone(a.zone);
    if (!zone || zone->id != session->zoneid) continue;
    lists[a.authorized ? "authorized" : "unauthorized"].append(UserJson(a));
  }
  SendAnswer(client, kPacketUserLists, session->zoneid, 0, rtc::JsonValueToString(lists),
             session->zs_key);
  if (config_.sign_interval != 0) {
    Json::Value option(Json::objectValue);
    option["type"] = "option";
    option["signinterval"] = config_.sign_interval;
    SendAnswer(client, kPacketOption, session->zoneid, 0, rtc::JsonValueToString(option),
               session->zs_key);
  }
  PushPresence(session->userid, true);
}

Json::Value DevServer::UserJson(const Account& account) const {
  Json::Value user(Json::objectValue);
  const Zone* zone = FindZone(account.zone);
  user["user"] = account.user;
  user["location"] = account.location;
  user["role"] = account.role;
  user["userid"] = account.userid;
  user["zoneid"] = zone ? zone->id : 0u;
  auto it = sessions_.find(account.userid);
  const UserSession* s = it == sessions_.end() ? nullptr : it->second.get();
  if (!s || s->fd < 0) {
    user["status"] = "offline";
    return user;
  }
  user["status"] = s->status;
  user["netmethod"] = s->netmethod;
  user["coworkerid"] = s->coworkerid;
  user["strength"] = s->strength;
  user["energy"] = s->energy;
  user["firmware"] = s->firmware;
  user["software"] = s->software;
  if (!s->charging.empty()) user["charging"] = s->charging;
  if (!s->wired.empty()) user["wired"] = s->wired;
  return user;
}

void DevServer::PushPresence(uint16_t userid, bool online) {
  const Account* account = AccountById(userid);
  auto it = sessions_.find(userid);
  if (!account || it == sessions_.end()) return;
  const uint32_t zone = it->second->zoneid;
  Json::Value presence = UserJson(*account);
  if (!online) presence["status"] = "offline";
  presence["type"] = "presence";
  const std::string body = rtc::JsonValueToString(presence);
  for (auto& [id, other] : sessions_) {
    if (id == userid || other->zoneid != zone) continue;
    if (Client* c = ClientOf(id)) SendAnswer(c, kPacketPresence, zone, 0, body, other->zs_key);
  }
}

void DevServer::HandlePresence(UserSession* session, const std::string& body) {
  Json::Value json;
  if (!rtc::ParseJson(body, &json)) return;
  rtc::GetStringFromJsonObject(json, "status", &session->status);
  rtc::GetStringFromJsonObject(json, "netmethod", &session->netmethod);
  rtc::GetIntFromJsonObject(json, "coworkerid", &session->coworkerid);
  rtc::GetIntFromJsonObject(json, "strength", &session->strength);
  rtc::GetIntFromJsonObject(json, "energy", &session->energy);
  session->charging.clear();
  session->wired.clear();
  rtc::GetStringFromJsonObject(json, "charging", &session->charging);
  rtc::GetStringFromJsonObject(json, "wired", &session->wired);
  if (auto held = held_presence_.find(session->userid); held != held_presence_.end()) {
    held->second = true;
    Record("presence-held " + std::to_string(session->userid));
    return;
  }
  PushPresence(session->userid, true);
}

void DevServer::HandleRendezvous(Client* client, UserSession* session, const std::string& body) {
  Json::Value json;
  unsigned pilot = 0, robot = 0;
  if (!rtc::ParseJson(body, &json) || !rtc::GetUIntFromJsonObject(json, "pilot", &pilot) ||
      !rtc::GetUIntFromJsonObject(json, "robot", &robot) || pilot != session->userid ||
      robot == 0 || robot > 0xFFFF) {
    Record("rendezvous-refused " + std::to_string(session->userid));
    Refuse(client, kPacketRendezvous, kBadRequestData);
    return;
  }
  auto other = sessions_.find(static_cast<uint16_t>(robot));
  if (other == sessions_.end() || other->second->fd < 0 ||
      other->second->zoneid != session->zoneid) {
    Record("rendezvous-offline " + std::to_string(pilot) + " " + std::to_string(robot));
    Refuse(client, kPacketRendezvous, kRobotOffline);
    return;
  }
  const auto pair = PairOf(static_cast<uint16_t>(pilot), static_cast<uint16_t>(robot));
  const Account* asker = AccountById(session->userid);
  const bool asker_is_robot = asker && asker->role == "robot";
  // (operator, robot) of this call, whichever end asks.
  const auto call = asker_is_robot ? std::make_pair(static_cast<uint16_t>(robot), session->userid)
                                   : std::make_pair(session->userid, static_cast<uint16_t>(robot));
  PairSession& meeting = pair_keys_[pair];
  // The other end of a call already opened asks: it joins, with the same key.
  const bool joins = !meeting.key.empty() &&
                     (asker_is_robot ? meeting.operator_in && !meeting.robot_in
                                     : meeting.robot_in && !meeting.operator_in);
  if (!joins) {
    // A new call: only after the robot accepted this operator's knock.
    const bool knocked = asker_is_robot ? accepted_.count(call) > 0 : accepted_.erase(call) > 0;
    if (!knocked) {
      if (meeting.key.empty()) pair_keys_.erase(pair);
      Record("rendezvous-unknocked " + std::to_string(pilot) + " " + std::to_string(robot));
      Refuse(client, kPacketRendezvous, kNoPermission);
      return;
    }
    if (asker_is_robot && !faults().robot_first) {
      held_robot_requests_[pair] = body;
      held_presence_.emplace(session->userid, false);
      Record("rendezvous-held " + std::to_string(pilot) + " " + std::to_string(robot));
      return;
    }
    // Every call has a key of its own.
    meeting = PairSession();
    meeting.key = RandomKey();
  }
  (asker_is_robot ? meeting.robot_in : meeting.operator_in) = true;
  const std::string key = meeting.key;
  Record("rendezvous " + std::to_string(pilot) + " " + std::to_string(robot));
  Json::Value answer(Json::objectValue);
  answer["type"] = "rendezvous";
  answer["pilot"] = pilot;
  answer["robot"] = robot;
  answer["encrypt"] = key;
  const Account* account = AccountById(session->userid);
  answer["pilot_name"] = account ? account->user : "";
  if (!config_.ice.stun.empty()) answer["stun"] = config_.ice.stun;
  if (!config_.ice.turn.empty()) {
    answer["turn"] = config_.ice.turn;
    answer["turnuser"] = config_.ice.turnuser;
    answer["turnpassword"] = config_.ice.turnpassword;
  }
  SendAnswer(client, kPacketRendezvous, session->zoneid, session->userid,
             rtc::JsonValueToString(answer), session->my_key);
  // The other end learns the key too, ahead of anything relayed to it; a link that did not ask
  // for this session drops it. Its copy names the operator as "pilot" and the robot as "robot",
  // whichever of the two asked: a robot reads its caller from "pilot".
  UserSession* peer = other->second.get();
  if (Client* peer_client = ClientOf(peer->userid)) {
    const Account* peer_account = AccountById(peer->userid);
    const bool peer_is_robot = peer_account && peer_account->role == "robot";
    answer["pilot"] = peer_is_robot ? session->userid : peer->userid;
    answer["robot"] = peer_is_robot ? peer->userid : session->userid;
    SendAnswer(peer_client, kPacketRendezvous, peer->zoneid, peer->userid,
               rtc::JsonValueToString(answer), peer->my_key);
  }
  // The robot that asked first is answered now, behind the operator's answer.
  if (!asker_is_robot) {
    auto held = held_robot_requests_.find(pair);
    if (held != held_robot_requests_.end()) {
      const std::string robot_body = std::move(held->second);
      held_robot_requests_.erase(held);
      Client* robot_client = ClientOf(static_cast<uint16_t>(robot));
      if (robot_client && peer) HandleRendezvous(robot_client, peer, robot_body);
      auto presence = held_presence_.find(static_cast<uint16_t>(robot));
      if (presence != held_presence_.end()) {
        const bool pending = presence->second;
        held_presence_.erase(presence);
        if (pending) PushPresence(static_cast<uint16_t>(robot), true);
      }
    }
  }
}

void DevServer::HandleRelay(Client* client, UserSession* session, uint16_t receiver,
                            const uint8_t* frame, int len) {
  (void)client;
  Client* target = ClientOf(receiver);
  auto meeting = receiver == 0 ? pair_keys_.end() : pair_keys_.find(PairOf(session->userid, receiver));
  if (meeting == pair_keys_.end() || meeting->second.key.empty() || !target) {
    Record("relay-refused " + std::to_string(session->userid) + " " + std::to_string(receiver));
    return;
  }
  Record("relay " + std::to_string(session->userid) + " " + std::to_string(receiver));
  // The body stays under the session key, which only the two ends hold.
  Queue(target, frame, static_cast<size_t>(len));
}

void DevServer::HandleKnock(Client* client, UserSession* session, uint16_t robot) {
  Record("knock " + std::to_string(session->userid) + " " + std::to_string(robot));
  auto it = sessions_.find(robot);
  Client* target = ClientOf(robot);
  if (it == sessions_.end() || !target || it->second->zoneid != session->zoneid) {
    Refuse(client, kPacketKnockResult, kRobotOffline);
    return;
  }
  knocks_.insert({session->userid, robot});
  Json::Value knock(Json::objectValue);
  knock["type"] = "knock";
  knock["pilot"] = session->userid;
  const Account* account = AccountById(session->userid);
  knock["pilot_name"] = account ? account->user : "";
  SendAnswer(target, kPacketKnock, it->second->zoneid, robot, rtc::JsonValueToString(knock),
             it->second->my_key);
}

void DevServer::HandleKnockAnswer(UserSession* session, uint16_t receiver,
                                  const std::string& body) {
  Json::Value json;
  unsigned pilot = 0;
  int accept = 0;
  const bool parsed = rtc::ParseJson(body, &json);
  // The operator is named in the body's "pilot" or, without one, is the packet's addressee.
  if (!parsed || !rtc::GetUIntFromJsonObject(json, "pilot", &pilot) || pilot == 0 ||
      pilot > 0xFFFF) {
    pilot = receiver;
  }
  if (!parsed || pilot == 0) {
    Record("knock-answer-refused " + std::to_string(session->userid));
    return;
  }
  // Only the robot that was knocked at answers, once.
  if (knocks_.erase({static_cast<uint16_t>(pilot), session->userid}) == 0) {
    Record("knock-answer-refused " + std::to_string(session->userid));
    return;
  }
  rtc::GetIntFromJsonObject(json, "accept", &accept);
  if (accept != 0) accepted_.insert({static_cast<uint16_t>(pilot), session->userid});
  Record("knock-answer " + std::to_string(session->userid) + " " + std::to_string(pilot) + " " +
         std::to_string(accept));
  auto it = sessions_.find(static_cast<uint16_t>(pilot));
  Client* target = ClientOf(static_cast<uint16_t>(pilot));
  if (it == sessions_.end() || !target) return;
  Json::Value answer(Json::objectValue);
  answer["type"] = "knock";
  answer["accept"] = accept;
  answer["robot"] = session->userid;
  // Sent by the server itself, so that the operator reads it before any session key exists.
  SendAnswer(target, kPacketKnockResult, it->second->zoneid, it->second->userid,
             rtc::JsonValueToString(answer), it->second->my_key);
}

void DevServer::HandleUpdateCheck(Client* client, UserSession* session, const std::string& body) {
  Json::Value check;
  std::string current, offered;
  const bool offer =
      config_.update.isObject() && rtc::ParseJson(body, &check) &&
      rtc::GetStringFromJsonObject(check, "current_version", &current) &&
      rtc::GetStringFromJsonObject(config_.update, "version", &offered) &&
      AppVersion::Parse(offered) > AppVersion::Parse(current);
  if (!offer) {
    // No update: an answer without a body.
    CVxpacket none(kPacketUpdate, session->zoneid, 0, session->userid, false, 0);
    Queue(client, none.get_buffer(), static_cast<size_t>(none.get_packet_len()));
    return;
  }
  Json::Value answer = config_.update;
  answer["type"] = "update";
  SendAnswer(client, kPacketUpdate, session->zoneid, session->userid,
             rtc::JsonValueToString(answer), session->my_key);
}

DevServer::Client* DevServer::ClientOf(uint16_t userid) {
  auto it = sessions_.find(userid);
  if (it == sessions_.end() || it->second->fd < 0) return nullptr;
  auto c = clients_.find(it->second->fd);
  return c == clients_.end() ? nullptr : c->second.get();
}

const Account* DevServer::AccountById(uint16_t userid) const {
  for (const auto& a : config_.accounts) {
    if (a.userid == userid) return &a;
  }
  return nullptr;
}

const Account* DevServer::FindAccount(const std::string& user, const std::string& zone) const {
  for (const auto& a : config_.accounts) {
    if (a.user == user && a.zone == zone) return &a;
  }
  return nullptr;
}

const Zone* DevServer::FindZone(const std::string& name) const {
  for (const auto& z : config_.zones) {
    if (z.name == name) return &z;
  }
  return nullptr;
}

}  // namespace devserver
