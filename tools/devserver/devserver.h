// A central server for development and tests. It speaks the client's packet protocol on
// 127.0.0.1 only: accounts and zones come from a JSON file; it answers login, relogin and logoff
// with the keys the protocol uses (each user's own key outlives the TCP connection, since a
// relogin arrives on a new one), and it can misbehave on purpose (faults below).
//
// It runs its own poll loop on plain POSIX sockets, on a thread of its own, so that it shares no
// socket code with the client it is testing. Every public method may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

namespace devserver {

struct Zone {
  uint32_t id = 0;
  std::string name;
};

struct Account {
  std::string user;
  std::string zone;
  uint16_t userid = 0;
  std::string role = "pilot";
  std::string location;
  // The SHA-1 text the client sends inside its login token (hash_password of the password).
  std::string password_digest;
  bool authorized = true;  // listed under "authorized" (else "unauthorized") in user lists
};

// STUN and TURN entries handed out with every rendezvous.
struct IceConfig {
  std::string stun;
  std::string turn;
  std::string turnuser;
  std::string turnpassword;
};

struct Config {
  std::vector<Zone> zones;
  std::vector<Account> accounts;
  IceConfig ice;
  // The update offer (an object with the members of an update answer, "version" among them),
  // made to every check whose current version is older. Null: no offer.
  Json::Value update;
  // Sent as the option body's "signinterval" after each login; 0: no option message.
  int sign_interval = 0;
  // Output held for one connection that does not read; past it the connection is dropped.
  size_t max_queued_output = size_t{4} << 20;
  // Bytes read from one connection per round of the loop, so that a flooding client cannot
  // keep the others waiting.
  size_t read_budget = 16 * 1024;
  // The send buffer of each accepted connection, in bytes (0: the system's, which grows to
  // megabytes): tests of a client that does not read make it small.
  int socket_send_buffer = 0;
  // Events kept for events(), CountEvents and WaitForEvent; older ones are forgotten.
  size_t max_events = 50000;
  // Out of descriptors: new connections wait this long, or until a connection closes, before
  // the next accept.
  int accept_retry_ms = 1000;
};

// Reads {"zones":[{"id":7,"name":"demo"}], "accounts":[{"user":..., "zone":..., "userid":12,
// "role":"pilot", "location":..., "authorized":true, "password":... or "password_digest":...}],
// "ice":{"stun":..., "turn":..., "turnuser":..., "turnpassword":...}, "update":{...},
// "signinterval":60}; the last three are optional. A "password" is
// hashed the way the client hashes it, with `password_suffix`. False with `error` set on any
// fault of the file (unreadable, bad JSON, an account without user, zone, id or password, an
// unknown zone, a duplicate user id).
bool ParseConfig(const std::string& text, const std::string& password_suffix, Config* config,
                 std::string* error);
bool LoadConfigFile(const std::string& path, const std::string& password_suffix, Config* config,
                    std::string* error);

// Ways to misbehave, for tests of the client's recovery.
struct Faults {
  enum class CloseAt {
    kNever,
    kOnLogin,         // a login or relogin arrives: close without answering
    kAfterAnswer,     // close right after a login or relogin answer went out
    kMidAnswer,       // send the first half of a login or relogin answer, then close
  };
  CloseAt close_at = CloseAt::kNever;
  int close_times = -1;         // how many times the close point fires; -1: every time
  bool reset = false;           // close with a reset (RST) instead of an orderly close
  bool silent = false;          // read everything, answer nothing
  bool split_writes = false;    // write every byte with a send of its own
  int refuse_login = 0;         // non-zero: refuse first logins with this result code
  bool refuse_relogin = false;  // refuse every relogin (result code 26)
  // Answer a robot's rendezvous at once, before its operator has asked (as a real server may),
  // instead of holding it behind the operator's: the robot then offers before the operator
  // holds the session key.
  bool robot_first = false;
};

class DevServer {
 public:
  explicit DevServer(Config config);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free port picked by the system) and starts the loop.
  bool Start(uint16_t port, std::string* error);
  void Stop();
  uint16_t port() const { return port_; }

  void SetFaults(const Faults& faults);
  Faults faults();
  // Closes every client connection now (with a reset when asked), as a crashing server would.
  void DropAll(bool reset);

  // What happened, one line each, in order: "accept", "login pilot1 12", "refuse-login pilot1 23",
  // "relogin 12", "refuse-relogin 12", "logoff 12", "presence 12", "ping 12", "update-check 12",
  // "update-result 12 <errorid>", "record-session 12", "knock 12 5", "knock-answer 5 12 <accept>",
  // "knock-answer-refused 5", "rendezvous 12 5", "rendezvous-unknocked 12 5", "relay 12 5",
  // "relay-refused 9 5", "close", "reset", "overflow 12", "out-of-descriptors", "packet <type> <sender>".
  // Only the last `max_events` are kept.
  std::vector<std::string> events();
  // The events numbered `from` on (the first event ever is 0) into `out`; returns the number of
  // the next one. Events already forgotten are skipped.
  uint64_t EventsSince(uint64_t from, std::vector<std::string>* out);
  // Blocks (real time) until the event numbered `number` has happened.
  bool WaitForEventsFrom(uint64_t number, int timeout_ms);
  int CountEvents(const std::string& prefix);
  // Blocks (real time) until an event starting with `prefix` has been seen `count` times.
  bool WaitForEvent(const std::string& prefix, int count, int timeout_ms);

 private:
  struct Client;
  struct UserSession;

  void Run();
  void RunCommands();
  void AcceptClients();
  void ReadClient(Client* client);
  void WriteClient(Client* client);
  void CloseClient(Client* client, bool reset);
  void HandleFrame(Client* client, const uint8_t* frame, int len);
  void HandleLogin(Client* client, const std::string& body);
  void HandleRelogin(Client* client, uint16_t sender, const std::string& body);
  void Refuse(Client* client, int type, int code);
  void Welcome(Client* client, UserSession* session);
  void PushPresence(uint16_t userid, bool online);
  Json::Value UserJson(const Account& account) const;
  void HandlePresence(UserSession* session, const std::string& body);
  void HandleRendezvous(Client* client, UserSession* session, const std::string& body);
  void HandleRelay(Client* client, UserSession* session, uint16_t receiver, const uint8_t* frame,
                   int len);
  void HandleKnock(Client* client, UserSession* session, uint16_t robot);
  void HandleKnockAnswer(UserSession* session, uint16_t receiver, const std::string& body);
  void HandleUpdateCheck(Client* client, UserSession* session, const std::string& body);
  // The connection a signed-in user is on now, or null.
  Client* ClientOf(uint16_t userid);
  const Account* AccountById(uint16_t userid) const;
  void SendAnswer(Client* client, int type, uint32_t zone, uint16_t receiver,
                  const std::string& body, const std::string& key);
  void Queue(Client* client, const uint8_t* bytes, size_t n);
  // True when the close point fires now (and counts it).
  bool TakeClose(Faults::CloseAt at);
  void Record(const std::string& event);
  const Account* FindAccount(const std::string& user, const std::string& zone) const;
  const Zone* FindZone(const std::string& name) const;
  void Post(std::function<void()> fn);

  const Config config_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  bool running_ = false;

  std::mutex mutex_;  // faults_, events_, commands_
  std::condition_variable events_cv_;
  Faults faults_;
  std::deque<std::string> events_;
  uint64_t events_forgotten_ = 0;  // events dropped from the front of events_
  std::vector<std::function<void()>> commands_;

  // Loop thread only.
  std::map<int, std::unique_ptr<Client>> clients_;        // by descriptor
  std::map<uint16_t, std::unique_ptr<UserSession>> sessions_;  // by user id
  // The session of a pair (user ids, smaller first): its key and which ends have met in it. The
  // first request of a call makes a new key; the other end's request joins it.
  struct PairSession {
    std::string key;
    bool operator_in = false;
    bool robot_in = false;
  };
  std::map<std::pair<uint16_t, uint16_t>, PairSession> pair_keys_;
  // Knocks forwarded to a robot and not yet answered, and accepted knocks whose operator has not
  // yet asked for the rendezvous, as (operator, robot): a robot answers only a knock it was
  // given, and a session key is handed out only after the robot accepted.
  std::set<std::pair<uint16_t, uint16_t>> knocks_;
  std::set<std::pair<uint16_t, uint16_t>> accepted_;
  // Out of descriptors: no accept before this time (steady clock, ms), unless a connection
  // closes first. 0: accepting.
  int64_t accept_paused_until_ms_ = 0;
  // A robot's rendezvous is answered only after its operator's (unless the fault says otherwise):
  // a robot offers as soon as it holds the key, and an operator that has not asked yet cannot
  // read what is relayed to it. Robots' requests waiting for their operator.
  std::map<std::pair<uint16_t, uint16_t>, std::string> held_robot_requests_;
  // The robots whose request waits, with whether a presence of theirs waits with it: a robot
  // shows itself working as it asks, and an operator that saw that before its own call would
  // take the robot for busy with someone else.
  std::map<uint16_t, bool> held_presence_;
  bool stopping_ = false;
};

}  // namespace devserver
