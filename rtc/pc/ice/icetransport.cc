#include "rtc/pc/ice/icetransport.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <gio/gio.h>
#include <nice/agent.h>

#include <algorithm>
#include <charconv>

#include "rtc/base/logging.h"
#include "rtc/pc/sdp/negotiation.h"

namespace rtc {
inline namespace lite {

namespace {

enum : uint32_t { kMsgTurnTimeout = 1 };

// The first retransmission timeout of a STUN transaction, and how many retransmissions follow the
// first request. libnice doubles the timeout on each and halves it for the last wait.
constexpr int kCheckInitialTimeoutMs = 500;
constexpr int kCheckRetransmissions = 6;

// What each of our UDP sockets may hold while the network thread is not reading. The kernel's
// usual default (208 KiB) is charged about 2.3 KB for each full-sized datagram, so it holds some
// 90 packets: less than one keyframe of each of the robot's three 720p cameras, and a busy
// machine can leave a process unscheduled for longer than the burst takes to arrive. A datagram
// that does not fit is dropped, a data channel message among them (it has no retransmission).
// 1 MiB holds a second or two of the robot's video; the kernel caps the request at
// net.core.rmem_max (and doubles it for its bookkeeping).
constexpr int kReceiveBufferBytes = 1 << 20;

void GrowReceiveBuffers(NiceAgent* agent, unsigned stream_id) {
  GPtrArray* sockets = nice_agent_get_sockets(agent, stream_id, 1);
  if (!sockets) return;
  for (guint i = 0; i < sockets->len; ++i) {
    GSocket* socket = G_SOCKET(g_ptr_array_index(sockets, i));
    GError* error = nullptr;
    if (!g_socket_set_option(socket, SOL_SOCKET, SO_RCVBUF, kReceiveBufferBytes, &error)) {
      LOG(LS_WARNING) << "IceTransport: could not grow a receive buffer: " << error->message;
      g_clear_error(&error);
      continue;
    }
    gint size = 0;
    if (g_socket_get_option(socket, SOL_SOCKET, SO_RCVBUF, &size, nullptr)) {
      LOG(LS_INFO) << "IceTransport: receive buffer of " << size << " bytes";
    }
  }
  g_ptr_array_unref(sockets);
}

const char* TypeName(NiceCandidateType t) {
  switch (t) {
    case NICE_CANDIDATE_TYPE_HOST: return "host";
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return "srflx";
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return "prflx";
    case NICE_CANDIDATE_TYPE_RELAYED: return "relay";
  }
  return "host";
}

std::string AddressText(const NiceAddress& a) {
  char buf[NICE_ADDRESS_STRING_LEN];
  nice_address_to_string(&a, buf);
  return buf;
}

struct Lookup {
  IceTransport* self;
};

}  // namespace

bool ParseIceServerUri(std::string_view uri, IceServerUri* out, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  IceServerUri r;
  size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return fail("no scheme");
  std::string_view scheme = uri.substr(0, colon);
  std::string_view rest = uri.substr(colon + 1);
  if (scheme == "stun") {
    r.scheme = IceServerUri::Scheme::kStun;
  } else if (scheme == "turn") {
    r.scheme = IceServerUri::Scheme::kTurn;
  } else if (scheme == "turns") {
    r.scheme = IceServerUri::Scheme::kTurns;
    r.port = 5349;
    r.tcp = true;
  } else {
    return fail("unknown scheme");
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    std::string_view query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    if (r.scheme == IceServerUri::Scheme::kStun) return fail("stun takes no parameters");
    if (query == "transport=udp") {
      if (r.scheme == IceServerUri::Scheme::kTurns) return fail("turns runs over TCP");
      r.tcp = false;
    } else if (query == "transport=tcp") {
      r.tcp = true;
    } else {
      return fail("unknown parameter");
    }
  }
  if (rest.rfind("//", 0) == 0) rest.remove_prefix(2);
  std::string_view host = rest, port;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return fail("unclosed IPv6 literal");
    host = rest.substr(1, close - 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("junk after IPv6 literal");
      port = after.substr(1);
      if (port.empty()) return fail("empty port");
    }
  } else if (size_t c = rest.rfind(':'); c != std::string_view::npos) {
    host = rest.substr(0, c);
    port = rest.substr(c + 1);
    if (port.empty()) return fail("empty port");
  }
  if (host.empty()) return fail("no host");
  for (char ch : host) {
    if (ch == '/' || ch == '@' || ch == ' ' || ch == '?' || (ch == ':' && rest.front() != '['))
      return fail("bad host");
  }
  if (!port.empty()) {
    int p = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (ec != std::errc() || ptr != port.data() + port.size() || p < 1 || p > 65535)
      return fail("bad port");
    r.port = p;
  }
  r.host = std::string(host);
  *out = std::move(r);
  return true;
}

IceTransport::IceTransport(IceConfig config, IceTransportObserver* observer)
    : config_(std::move(config)),
      observer_(observer),
      ss_(std::make_unique<GlibSocketServer>()),
      thread_(std::make_unique<Thread>(ss_.get())) {
  thread_->SetName("ice_network", this);
  thread_->Start();
}

IceTransport::~IceTransport() {
  thread_->Invoke([this] {
    thread_->Clear(this);
    if (cancellable_) {
      g_cancellable_cancel(static_cast<GCancellable*>(cancellable_));
      // Let the cancelled lookup report back while `this` still stands.
      while (pending_lookups_ > 0) g_main_context_iteration(ss_->context(), TRUE);
      g_object_unref(cancellable_);
      cancellable_ = nullptr;
    }
    writable_ = false;
    send_agent_ = nullptr;
    if (agent_) {
      g_signal_handlers_disconnect_by_data(agent_, this);
      // Incoming data is dropped from here on, but the sockets stay attached: without them the
      // TURN server's answers to the release are never read, and the close never completes.
      if (stream_id_) {
        nice_agent_attach_recv(agent_, stream_id_, 1, ss_->context(),
                               [](NiceAgent*, guint, guint, guint, gchar*, gpointer) {}, nullptr);
      }
      // Release TURN allocations politely before the agent goes (bounded: the server may be gone).
      // When the limit passes first, the close still reports later, from an iteration of this
      // context below or while the thread stops: the flag it writes must outlive this block, so it
      // is a member (the context is iterated nowhere once the thread has stopped).
      close_done_ = false;
      // The callback comes through the thread-default context of the caller: make that ours.
      g_main_context_push_thread_default(ss_->context());
      nice_agent_close_async(
          agent_, [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; },
          &close_done_);
      g_main_context_pop_thread_default(ss_->context());
      GSource* limit = g_timeout_source_new(static_cast<guint>(std::max(config_.close_limit_ms, 0)));
      bool expired = false;
      g_source_set_callback(limit, [](gpointer e) -> gboolean {
        *static_cast<bool*>(e) = true;
        return G_SOURCE_REMOVE;
      }, &expired, nullptr);
      g_source_attach(limit, ss_->context());
      while (!close_done_ && !expired) g_main_context_iteration(ss_->context(), TRUE);
      if (!close_done_ && !turn_servers_.empty()) {
        LOG(LS_WARNING) << "IceTransport: TURN release not confirmed within "
                        << config_.close_limit_ms << " ms";
      }
      g_source_destroy(limit);
      g_source_unref(limit);
      g_object_unref(agent_);
      agent_ = nullptr;
    }
    // Run what the agent left behind (closing sockets, timers) on its own context.
    for (int i = 0; i < 1000 && g_main_context_iteration(ss_->context(), FALSE); ++i) {
    }
  });
  thread_->Stop();
  thread_.reset();
  ss_.reset();
}

bool IceTransport::Start(const std::string& ufrag, const std::string& pwd) {
  if (ufrag.size() < 4 || pwd.size() < 22) {
    LOG(LS_ERROR) << "IceTransport: local ICE credentials too short";
    return false;
  }
  if (started_.exchange(true)) return false;
  ufrag_ = ufrag;
  pwd_ = pwd;
  thread_->Invoke([this] { StartOnNetworkThread(); });
  return agent_ != nullptr;
}

bool ServersAreLoopbackOnly(const std::vector<IceServer>& servers) {
  if (servers.empty()) return false;
  for (const IceServer& s : servers) {
    IceServerUri uri;
    if (!ParseIceServerUri(s.uri, &uri)) return false;
    if (uri.host == "localhost" || uri.host == "::1") continue;
    in_addr v4{};
    if (inet_pton(AF_INET, uri.host.c_str(), &v4) != 1) return false;
    if ((ntohl(v4.s_addr) >> 24) != 127) return false;
  }
  return true;
}

void IceTransport::StartOnNetworkThread() {
  GMainContext* ctx = ss_->context();
  agent_ = nice_agent_new_full(ctx, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
  if (!agent_) {
    LOG(LS_ERROR) << "IceTransport: nice_agent_new_full failed";
    return;
  }
  g_object_set(agent_, "controlling-mode", config_.controlling ? TRUE : FALSE, "ice-tcp", FALSE,
               "ice-udp", TRUE, "upnp", FALSE, "force-relay", config_.relay_only ? TRUE : FALSE,
               nullptr);
  // A check unanswered for a while is retransmitted as STUN's standard schedule has it: sent at 0,
  // 0.5, 1.5, 3.5, 7.5, 15.5 and 31.5 s, given up at 39.5 s. libnice's own default gives up after
  // 4.5 s, and once every pair has failed it never tries again: an end whose network thread is
  // starved for a few seconds on a busy machine (ours, or the robot's) would lose a session that
  // could still connect.
  g_object_set(agent_, "stun-initial-timeout", static_cast<guint>(kCheckInitialTimeoutMs),
               "stun-max-retransmissions", static_cast<guint>(kCheckRetransmissions), nullptr);
  std::vector<std::string> local_addresses = config_.local_addresses;
  if (local_addresses.empty() && ServersAreLoopbackOnly(config_.servers)) {
    LOG(LS_INFO) << "IceTransport: every server is on loopback; gathering on 127.0.0.1 only";
    local_addresses.push_back("127.0.0.1");
  }
  for (const std::string& a : local_addresses) {
    NiceAddress addr;
    nice_address_init(&addr);
    if (!nice_address_set_from_string(&addr, a.c_str())) {
      LOG(LS_WARNING) << "IceTransport: not an address: " << a;
      continue;
    }
    nice_agent_add_local_address(agent_, &addr);
  }
  stream_id_ = nice_agent_add_stream(agent_, 1);
  if (stream_id_ == 0 || !nice_agent_set_local_credentials(agent_, stream_id_, ufrag_.c_str(), pwd_.c_str())) {
    LOG(LS_ERROR) << "IceTransport: could not set up the stream";
    g_object_unref(agent_);
    agent_ = nullptr;
    return;
  }
  send_agent_ = agent_;
  g_signal_connect(agent_, "new-candidate-full", G_CALLBACK(&IceTransport::OnCandidate), this);
  g_signal_connect(agent_, "candidate-gathering-done", G_CALLBACK(&IceTransport::OnGatheringDoneSignal), this);
  g_signal_connect(agent_, "component-state-changed", G_CALLBACK(&IceTransport::OnStateChanged), this);
  nice_agent_attach_recv(agent_, stream_id_, 1, ctx,
                         reinterpret_cast<NiceAgentRecvFunc>(&IceTransport::OnReceive), this);
  if (!remote_ufrag_.empty()) {
    nice_agent_set_remote_credentials(agent_, stream_id_, remote_ufrag_.c_str(), remote_pwd_.c_str());
  }

  for (const IceServer& s : config_.servers) {
    if (s.uri.empty()) continue;
    IceServerUri uri;
    std::string error;
    if (!ParseIceServerUri(s.uri, &uri, &error)) {
      // Not the URI itself: a malformed one may carry credentials.
      LOG(LS_WARNING) << "IceTransport: ignoring an ICE server URI: " << error;
      continue;
    }
    if (uri.scheme != IceServerUri::Scheme::kStun)
      turn_servers_.push_back(uri.host + ":" + std::to_string(uri.port));
    if (g_hostname_is_ip_address(uri.host.c_str())) {
      ApplyServer(uri, s, uri.host);
    } else {
      to_resolve_.push_back({uri, s});
    }
  }
  ResolveNext();
}

void IceTransport::ApplyServer(const IceServerUri& uri, const IceServer& server, const std::string& ip) {
  if (uri.scheme == IceServerUri::Scheme::kStun) {
    if (stun_set_) return;  // libnice takes one STUN server
    stun_set_ = true;
    g_object_set(agent_, "stun-server", ip.c_str(), "stun-server-port", static_cast<guint>(uri.port), nullptr);
    return;
  }
  NiceRelayType type = uri.scheme == IceServerUri::Scheme::kTurns ? NICE_RELAY_TYPE_TURN_TLS
                       : uri.tcp                                  ? NICE_RELAY_TYPE_TURN_TCP
                                                                  : NICE_RELAY_TYPE_TURN_UDP;
  if (!nice_agent_set_relay_info(agent_, stream_id_, 1, ip.c_str(), static_cast<guint>(uri.port),
                                 server.username.c_str(), server.password.c_str(), type)) {
    LOG(LS_WARNING) << "IceTransport: libnice refused TURN server " << ip << ":" << uri.port;
  }
}

void IceTransport::ResolveNext() {
  if (to_resolve_.empty()) {
    Gather();
    return;
  }
  if (!cancellable_) cancellable_ = g_cancellable_new();
  GResolver* resolver = g_resolver_get_default();
  // The lookup reports to the context that is the thread default when it starts: ours.
  g_main_context_push_thread_default(ss_->context());
  ++pending_lookups_;
  g_resolver_lookup_by_name_async(
      resolver, to_resolve_.front().uri.host.c_str(), static_cast<GCancellable*>(cancellable_),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<IceTransport*>(data);
        GError* err = nullptr;
        GList* list = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, &err);
        --self->pending_lookups_;
        bool cancelled = err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        PendingServer server = self->to_resolve_.front();
        self->to_resolve_.erase(self->to_resolve_.begin());
        std::string ip;
        for (GList* l = list; l; l = l->next) {
          GInetAddress* a = G_INET_ADDRESS(l->data);
          if (ip.empty() || g_inet_address_get_family(a) == G_SOCKET_FAMILY_IPV4) {
            gchar* text = g_inet_address_to_string(a);
            ip = text;
            g_free(text);
            if (g_inet_address_get_family(a) == G_SOCKET_FAMILY_IPV4) break;
          }
        }
        if (list) g_resolver_free_addresses(list);
        if (err) {
          if (!cancelled) {
            LOG(LS_WARNING) << "IceTransport: could not resolve " << server.uri.host << ": "
                            << err->message;
          }
          g_error_free(err);
        }
        if (cancelled || !self->agent_) return;
        if (!ip.empty()) self->ApplyServer(server.uri, server.server, ip);
        self->ResolveNext();
      },
      this);
  g_main_context_pop_thread_default(ss_->context());
  g_object_unref(resolver);
}

void IceTransport::Gather() {
  if (gathering_ || !agent_) return;
  gathering_ = true;
  if (!nice_agent_gather_candidates(agent_, stream_id_)) {
    LOG(LS_ERROR) << "IceTransport: gathering failed to start";
    return;
  }
  // The host sockets exist once gathering has started; relayed traffic comes in on them too.
  GrowReceiveBuffers(agent_, stream_id_);
  for (const sdp::Candidate& c : early_candidates_) ApplyRemoteCandidate(c);
  early_candidates_.clear();
  if (!turn_servers_.empty()) thread_->PostDelayed(config_.turn_timeout_ms, this, kMsgTurnTimeout);
}

void IceTransport::OnMessage(Message* msg) {
  if (msg->message_id == kMsgTurnTimeout && !relay_seen_) {
    for (const std::string& s : turn_servers_) {
      // A wrong TURN password fails without a word from libnice: this line is all there is.
      LOG(LS_WARNING) << "IceTransport: TURN server " << s << " gave no relay candidate within "
                      << config_.turn_timeout_ms << " ms (unreachable or refused credentials)";
    }
  }
}

void IceTransport::SetRemoteCredentials(const std::string& ufrag, const std::string& pwd) {
  thread_->Invoke([&] {
    remote_ufrag_ = ufrag;
    remote_pwd_ = pwd;
    if (agent_) nice_agent_set_remote_credentials(agent_, stream_id_, ufrag.c_str(), pwd.c_str());
  });
}

bool IceTransport::AddRemoteCandidate(const sdp::Candidate& candidate) {
  if (candidate.component != 1 || candidate.transport != "udp") return false;
  return thread_->Invoke([&]() -> bool {
    if (!gathering_) {
      if (started_ && !agent_) return false;  // the agent could not be made
      early_candidates_.push_back(candidate);
      return true;
    }
    return ApplyRemoteCandidate(candidate);
  });
}

bool IceTransport::ApplyRemoteCandidate(const sdp::Candidate& candidate) {
  // libnice reads the a= form only.
  std::string line = "a=" + sdp::WriteCandidate(candidate);
  {
    NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(agent_, stream_id_, line.c_str());
    if (!c) {
      LOG(LS_WARNING) << "IceTransport: libnice could not read candidate " << line;
      return false;
    }
    GSList* list = g_slist_append(nullptr, c);
    int added = nice_agent_set_remote_candidates(agent_, stream_id_, 1, list);
    g_slist_free(list);
    nice_candidate_free(c);
    return added > 0;
  }
}

bool IceTransport::Send(const uint8_t* data, size_t len) {
  NiceAgent* agent = send_agent_;
  if (!writable_ || !agent || len == 0 || len > 65535) return false;
  // nice_agent_send takes the agent's own lock: callable from any thread.
  int sent = nice_agent_send(agent, stream_id_, 1, static_cast<guint>(len),
                             reinterpret_cast<const gchar*>(data));
  return sent == static_cast<int>(len);
}

void IceTransport::OnCandidate(NiceAgent*, void* candidate, void* data) {
  auto* self = static_cast<IceTransport*>(data);
  const NiceCandidate* nc = static_cast<const NiceCandidate*>(candidate);
  if (nc->component_id != 1) return;
  sdp::Candidate c;
  c.foundation = nc->foundation;
  c.component = static_cast<int>(nc->component_id);
  c.transport = nc->transport == NICE_CANDIDATE_TRANSPORT_UDP ? "udp" : "tcp";
  c.priority = nc->priority;
  c.address = AddressText(nc->addr);
  c.port = static_cast<int>(nice_address_get_port(&nc->addr));
  c.type = TypeName(nc->type);
  if (nc->type == NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE || nc->type == NICE_CANDIDATE_TYPE_RELAYED) {
    c.related_address = AddressText(nc->base_addr);
    c.related_port = static_cast<int>(nice_address_get_port(&nc->base_addr));
  }
  c.generation = 0;
  if (nc->type == NICE_CANDIDATE_TYPE_RELAYED) self->relay_seen_ = true;
  if (!sdp::MaySendLocalCandidate(c)) return;
  if (self->observer_) self->observer_->OnLocalCandidate(c);
}

void IceTransport::OnGatheringDoneSignal(NiceAgent*, unsigned, void* data) {
  auto* self = static_cast<IceTransport*>(data);
  if (self->observer_) self->observer_->OnGatheringDone();
}

void IceTransport::OnStateChanged(NiceAgent*, unsigned, unsigned component, unsigned state, void* data) {
  auto* self = static_cast<IceTransport*>(data);
  if (component != 1) return;
  // Media may flow at CONNECTED; READY can come seconds later over TURN.
  bool writable = state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY;
  LOG(LS_INFO) << "IceTransport: component state " << nice_component_state_to_string(static_cast<NiceComponentState>(state));
  bool was = self->writable_.exchange(writable);
  if (was != writable && self->observer_) self->observer_->OnWritableChange(writable);
  if (state == NICE_COMPONENT_STATE_FAILED && self->observer_) self->observer_->OnFailed();
}

void IceTransport::OnReceive(NiceAgent*, unsigned, unsigned, unsigned len, char* buf, void* data) {
  auto* self = static_cast<IceTransport*>(data);
  if (self->observer_ && len > 0) self->observer_->OnPacket(reinterpret_cast<const uint8_t*>(buf), len);
}

}  // namespace lite
}  // namespace rtc
