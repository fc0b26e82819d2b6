// One ICE transport on libnice: RFC 5245, one stream with one component (BUNDLE and rtcp-mux),
// trickle, UDP only, on a network thread of its own whose socket server iterates the agent's GLib
// main context. STUN and TURN servers come from URIs; their host names are resolved on the network
// thread (never the caller's), because libnice makes no relay candidate from a host name.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/base/messagequeue.h"
#include "rtc/base/thread.h"
#include "rtc/pc/ice/glibsocketserver.h"
#include "rtc/pc/sdp/sdp.h"

typedef struct _NiceAgent NiceAgent;

namespace rtc {
inline namespace lite {

struct IceServer {
  std::string uri;
  std::string username;
  std::string password;
};

// stun:host[:port], turn:host[:port][?transport=udp|tcp], turns:host[:port][?transport=...].
// Default ports 3478 (stun, turn) and 5349 (turns). IPv6 literals in brackets.
struct IceServerUri {
  enum class Scheme { kStun, kTurn, kTurns };
  Scheme scheme = Scheme::kStun;
  std::string host;
  int port = 3478;
  bool tcp = false;
};
bool ParseIceServerUri(std::string_view uri, IceServerUri* out, std::string* error = nullptr);

// True when there is at least one server and every one names this machine's loopback by its
// literal address (127.0.0.0/8 or ::1) or as "localhost". A session whose central server hands
// out only such servers has both ends on this machine (a development server and a simulated
// robot), which offer loopback candidates only; libnice never gathers loopback by itself, so
// such a session gathers on 127.0.0.1 and nothing else. No real server list is ever loopback.
bool ServersAreLoopbackOnly(const std::vector<IceServer>& servers);

struct IceConfig {
  std::vector<IceServer> servers;
  bool controlling = false;  // the robot offers and controls; we answer and are controlled
  // Addresses to gather host candidates on; empty: every interface libnice finds.
  std::vector<std::string> local_addresses;
  bool relay_only = false;           // only relay candidates (for tests through TURN)
  int turn_timeout_ms = 10000;       // a TURN server that gave no relay candidate by then is logged
  int close_limit_ms = 2000;         // how long closing waits for TURN allocations to be released
};

class IceTransportObserver {
 public:
  virtual ~IceTransportObserver() = default;
  // All on the network thread.
  virtual void OnLocalCandidate(const sdp::Candidate& candidate) = 0;
  virtual void OnGatheringDone() {}
  virtual void OnWritableChange(bool writable) = 0;
  virtual void OnFailed() {}
  virtual void OnPacket(const uint8_t* data, size_t len) = 0;
};

class IceTransport : private MessageHandler {
 public:
  IceTransport(IceConfig config, IceTransportObserver* observer);
  // Stops the network thread after releasing the agent on it.
  ~IceTransport() override;

  Thread* network_thread() { return thread_.get(); }

  // Sets our credentials (at least 4 and 22 characters; we use 16 and 24), resolves the servers
  // and gathers. Local candidates arrive through the observer. Once only.
  bool Start(const std::string& ufrag, const std::string& pwd);
  // Both may come before Start; they are applied when the agent exists.
  void SetRemoteCredentials(const std::string& ufrag, const std::string& pwd);
  // UDP, component 1 only (others are refused with false).
  bool AddRemoteCandidate(const sdp::Candidate& candidate);

  // Any thread. False until a pair is connected or when libnice refuses the packet.
  bool Send(const uint8_t* data, size_t len);
  bool writable() const { return writable_; }

 private:
  void OnMessage(Message* msg) override;
  void StartOnNetworkThread();
  void ApplyServer(const IceServerUri& uri, const IceServer& server, const std::string& ip);
  void ResolveNext();
  void Gather();
  bool ApplyRemoteCandidate(const sdp::Candidate& candidate);

  static void OnCandidate(NiceAgent*, void* candidate, void* self);
  static void OnGatheringDoneSignal(NiceAgent*, unsigned stream, void* self);
  static void OnStateChanged(NiceAgent*, unsigned stream, unsigned component, unsigned state, void* self);
  static void OnReceive(NiceAgent*, unsigned stream, unsigned component, unsigned len, char* buf, void* self);

  const IceConfig config_;
  IceTransportObserver* const observer_;
  std::unique_ptr<GlibSocketServer> ss_;
  std::unique_ptr<Thread> thread_;
  NiceAgent* agent_ = nullptr;  // network thread only
  std::atomic<NiceAgent*> send_agent_{nullptr};  // the same agent, for Send from any thread
  unsigned stream_id_ = 0;
  std::atomic<bool> writable_{false};
  std::atomic<bool> started_{false};
  std::string ufrag_, pwd_;
  // What arrives before Start (the peer's offer comes before our answer) waits here.
  std::string remote_ufrag_, remote_pwd_;
  std::vector<sdp::Candidate> early_candidates_;
  struct PendingServer {
    IceServerUri uri;
    IceServer server;
  };
  std::vector<PendingServer> to_resolve_;
  std::vector<std::string> turn_servers_;  // "host:port" of each TURN entry, for the time-out log
  bool relay_seen_ = false;
  bool stun_set_ = false;
  bool gathering_ = false;
  bool close_done_ = false;      // written by the agent's close callback, network thread only
  void* cancellable_ = nullptr;  // GCancellable of the pending name lookup
  int pending_lookups_ = 0;
};

}  // namespace lite
}  // namespace rtc
