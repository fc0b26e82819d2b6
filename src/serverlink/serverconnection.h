// The client of the zone (zs) server: one TCP connection in the packet protocol of
// common/vxpacket.h, the sign-in with its keys, the zone's users, keep-alive, rendezvous, relayed
// packets and the update exchange, reconnecting by itself after every failure it can recover from.
//
// Threads: the link runs on the thread that calls RegisterObserver, its "link thread": in the
// program the main thread (the process's first, which constructs the controller), in a tool the
// tool's own. The socket, the buffers, the resolver, every message and every observer call live
// on that thread, and its methods check it in debug builds. Start, Disconnect, Login, Rendezvous,
// QuitSession, SendPilotPacket, SendPacket, RecordSession, PushPresence, SetNetState,
// SetPowerState, GetUserList, GetUser, GetRendezvous, CheckUpdate, Poke, the state queries and
// PostObserverMessage may be called from any thread (the user-interface thread does): they read
// and write the shared records under `users_lock_` and post.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "rtc/base/asyncresolver.h"
#include "rtc/base/criticalsection.h"
#include "rtc/base/json.h"
#include "rtc/base/messagequeue.h"
#include "rtc/base/sequence_checker.h"
#include "rtc/base/sigslot.h"
#include "rtc/base/socket.h"
#include "rtc/base/socketaddress.h"
#include "rtc/base/thread.h"
#include "src/common/appversion.h"
#include "src/common/bytebuffer.h"
#include "src/serverlink/serverlink_records.h"

class CVxpacket;

// Packet types of the central-server protocol.
enum PacketType {
  PACKET_LOGIN = 100,
  PACKET_RELOGIN = 101,
  PACKET_LOGOFF = 102,
  PACKET_PRESENCE = 107,
  PACKET_USER_LISTS = 108,
  PACKET_PING = 110,
  PACKET_RENDEZVOUS = 120,
  PACKET_PILOT = 121,
  PACKET_UPDATE = 122,
  PACKET_UPDATE_ALT = 123,
  PACKET_RECORD_SESSION = 124,
  PACKET_OPTION = 125,
  PACKET_UPDATE_RESULT = 126,
  PACKET_KNOCK = 127,
  PACKET_KNOCK_RESULT = 128,
  PACKET_TYPE_154 = 154,
};

// The link's own thread messages; 4001 to 4999 belong to the controller (4030 and 4071 aside).
enum ServerLinkMessage {
  THREAD_MESSAGE_RESOLVE = 2001,
  THREAD_MESSAGE_CLOSE = 2002,
  THREAD_MESSAGE_CONNECT = 2003,
  THREAD_MESSAGE_SENDPACKET = 2005,
  THREAD_MESSAGE_POKE = 2013,
  THREAD_MESSAGE_CHECKUPDATE = 2014,
  THREAD_MESSAGE_START_WAKEUP = 2015,
  THREAD_MESSAGE_CONTROLLER_FIRST = 4001,
  THREAD_MESSAGE_UPDATERESULT = 4030,
  THREAD_MESSAGE_UPDATE_REPORTED = 4070,
  THREAD_MESSAGE_KNOCK = 4071,
  THREAD_MESSAGE_CONTROLLER_LAST = 4999,
};

enum UpdateCheckKind {
  UPDATE_CHECK_PILOT_APP = 0,
  UPDATE_CHECK_ROBOT_APP = 256,
  UPDATE_CHECK_FIRMWARE = 0x4000,
};

struct LinkSettings {
  std::string rs_host;
  std::string unique;
  std::string verify;
  std::string zone;
  std::string my_key;
  std::string zs_host;
  std::string zs_key;
  std::string pilot_key;
  uint16_t zs_port = 0;
  uint16_t rs_port = 0;

  // Everything but `unique` and `verify`.
  void Reset();
};

// The status code a socket error (an errno value, 0 for a clean close) is reported as: the
// failures that say "the server cannot be reached" are STATUS_NET_CONNECT_FAILED; any other error
// is passed on as its own number, which has no user text. The few errno values that are also
// codes of the status space (22 is a refused account, 20 closes the window) would be shown, and
// acted on, as that code: they are STATUS_NET_SOCKET_ERROR instead.
int StatusOfSocketError(int error);

// Hosts used when neither the caller nor the zone table names one. Development defaults: a real
// deployment names its servers in the configuration.
extern const char kDefaultZsHost[];
extern const char kDefaultRsHost[];
constexpr uint16_t kDefaultZsPort = 7205;
constexpr uint16_t kDefaultRsPort = 7201;

// The longest login text the link composes (the server reads it from a 1024-byte buffer).
constexpr int kMaxLoginTextLength = 1023;
// The pause before connecting again after a keep-alive time-out or a framing error.
constexpr int kReconnectDelayMs = 500;
// Bytes read from the socket per Recv.
constexpr int kRecvChunk = 1024;
// The receive buffer never holds more than one incomplete frame and one chunk behind it.
constexpr int kMaxRecvBuffered = 24 + 0xFFFF + kRecvChunk;
// The slowest a frame may come once it has taken longer than the keep-alive time-out, in bytes a
// second since its first byte. Well under any real link, and high enough that a frame of the
// largest size the packets allow falls under it about two minutes after it began: a server that
// trickles a frame is given up by then, or at the time-out when that is longer.
constexpr int64_t kMinFrameRate = 512;
// What a server can make the link hold: users kept in the zone's list, and bytes of a user's
// name or location text. Past them the rest is dropped and logged.
constexpr size_t kMaxUsers = 4096;
constexpr size_t kMaxUserText = 256;
// A server that refuses every login with code 26 is asked again at once the first time, then
// after a pause that doubles up to this bound; an accepted login starts over.
constexpr int kFirstReloginRetryMs = 500;
constexpr int kMaxReloginRetryMs = 8000;

class ServerConnection : public sigslot::has_slots<>, public rtc::MessageHandler {
 public:
  enum State {
    STATE_IDLE = 0,
    STATE_RESOLVING = 1,
    STATE_CONNECTING = 2,
    STATE_LOGGED_IN = 3,
    STATE_DISCONNECTING = 4,
  };

  ServerConnection();
  ~ServerConnection() override;

  virtual void RegisterObserver(ServerConnectionObserver* observer);
  virtual void Start(const std::string& rs_host, uint16_t rs_port, const std::string& zone,
                     const std::string& user, const std::string& password_digest,
                     const AppVersion& version);
  virtual void Reserved1(int) {}
  virtual void SetNetState(uint8_t netmethod, uint8_t strength);
  virtual void SetPowerState(bool charging, uint8_t energy, bool wired);
  virtual void SetFirmwareVersion(const std::string& version);
  virtual bool Login();
  virtual void Disconnect();
  virtual bool IsLoggedIn();
  virtual bool IsSocketAlive();
  virtual bool IsSocketConnected();
  virtual int GetState();
  virtual bool HasServer();
  virtual bool SendPilotPacket(const std::string& text, uint16_t prompt);
  virtual int GetUserList(std::map<int, UserInfo>* users);
  virtual bool GetUser(UserInfo* user);
  virtual bool GetRendezvous(int* robot, IceServerEntry* stun, IceServerEntry* turn);
  // Controller messages (4001 to 4999); the data passes to the link with the call.
  virtual bool PostObserverMessage(int id, int delay_ms, rtc::MessageData* data,
                                   bool drop_pending);
  virtual void CancelObserverMessage(int id);
  virtual bool Rendezvous(int robot);
  virtual bool QuitSession(bool notify);
  virtual bool SendPacket(int type, int receiver, const std::string& text);
  virtual bool SendLocalMessage(const std::string&) { return false; }
  virtual bool Reserved2(int) { return false; }
  virtual bool KeepAlive(int timeout_s, int ping_interval_s);
  virtual bool RecordSession(int64_t begin_time_s);
  virtual bool PushPresence();
  virtual rtc::Thread* GetThread();
  virtual void Poke();
  // A new sign-in while the last attempt still waits for its login answer (a server that took the
  // connection and never answered): that connection is given up and a new one made. False, and
  // nothing done, while signed in or signing out. On the link's thread.
  virtual bool LoginAgain();

  void CheckUpdate(int kind);
  // Posts to the bound thread; `data` is released when there is none.
  void PostMessage(int id, int delay_ms, rtc::MessageData* data, bool drop_pending);

  // rtc::MessageHandler
  void OnMessage(rtc::Message* msg) override;

  // Record parsing and building, shared with the tools (no state: any thread).
  static bool ParseUserJson(const Json::Value& json, UserInfo* info);
  static std::string BuildPresenceJson(const UserInfo& info, const std::string& name);
  static bool ParseRendezvousJson(const Json::Value& json, RendezvousInfo* info);

  // For tests: name lookups made by `factory` instead of the system's resolver.
  using ResolverFactory = std::function<rtc::AsyncResolverInterface*()>;
  void set_resolver_factory_for_testing(ResolverFactory factory) {
    resolver_factory_ = std::move(factory);
  }
  // For tests: what the receive buffer holds now, and the key texts (never logged).
  int recv_buffered_for_testing() const { return recv_buffer_.length(); }
  std::string my_key_for_testing();
  std::string zs_key_for_testing();
  UserInfo own_info_for_testing();

 private:
  // Socket events and the name lookup.
  void OnConnect(rtc::AsyncSocket* socket);
  void OnRead(rtc::AsyncSocket* socket);
  void OnWrite(rtc::AsyncSocket* socket);
  void OnClose(rtc::AsyncSocket* socket, rtc::SocketError error);
  void on_zs_resolved(rtc::AsyncResolverInterface* resolver);

  void DoResolve();
  void connect();
  void close();
  void clear();
  void empty();
  // Closes and connects again after kReconnectDelayMs: the way back from a silent server and
  // from bytes that are not frames.
  void ReconnectLater();
  void OnError(int code);
  void OnNetError(int code);
  // 1 deliver, 0 drop, -1 no key yet (the packet is dropped; the frames behind it still go),
  // 2 held: the robot we knocked at sent it before our rendezvous answer brought the key.
  int DecryptPacket(CVxpacket* packet);
  // Hands a deciphered packet's body to on_message.
  void DispatchPacket(CVxpacket* packet);
  // Once the rendezvous with `robot` gave the key: its held packets, in order.
  void ReplayHeldFrames(int robot);
  void on_message(int type, int sender, const std::string& body, int prompt);
  void OnLoginResult(const std::string& body);
  void OnAccessLists(const std::string& body);
  void OnPresence(const std::string& body);
  void OnPingResult(const std::string& body);
  void OnRendezvousResult(const std::string& body);
  void SendPacketNow(std::unique_ptr<CVxpacket> packet);
  // The tail of every operation that sends: a packet that could not be built (null) is refused
  // with false; a built one is logged as `what` (when given) and handed to the send path
  // (THREAD_MESSAGE_SENDPACKET) after `delay_ms`.
  bool PostPacket(std::unique_ptr<CVxpacket> packet, int delay_ms, const std::string& what = {});
  // The own record leaves its session: no robot, status idle, nothing held for it. Under
  // users_lock_.
  void EndOwnSession();
  void DoCheckUpdate(int kind);
  void DoUpdateResult(const UpdateResultData& data);
  bool UpdateUser(const UserInfo& info, bool replace);
  // The operator's own entry in `users` (when the zone's list has one) takes the presence this
  // link publishes. The server need not send a user's presence back to it, and the list it sends
  // with a relogin's answer holds the state it had before the link came back (a call that ended
  // while the link was down is still "work" there): without this, that state would show for the
  // rest of the sign-in. Under users_lock_.
  void ShowOwnPresence(std::map<int, UserInfo>* users);
  void NoteDroppedUser(uint16_t userid);

  // Sets state_ unless a Disconnect has claimed the link; false when it has.
  bool SetStateUnlessDisconnecting(int state);
  // Detaches the socket and frees it after the current event has returned.
  void DisposeSocket();
  void SetSocketMirror();
  // A packet from the link's own records, with its body enciphered under `key` (null: plain).
  std::unique_ptr<CVxpacket> MakePacket(int type, uint32_t zone, int sender, int receiver,
                                        const std::string& body, const char* key,
                                        bool with_nul);
  void ReportStatus(int code, int level);

  // Binds at RegisterObserver; every method that touches the socket, the buffers, the resolver
  // or the counters below asserts it runs there.
  rtc::SequenceChecker link_thread_;
  ByteBuffer recv_buffer_;
  ByteBuffer send_buffer_;
  std::atomic<int> state_{STATE_IDLE};
  int fail_count_ = 0;
  // Guards users_, own_info_ and settings_ (read and written from other threads).
  rtc::CriticalSection users_lock_;
  int64_t last_recv_time_ms_ = 0;
  // When the first bytes of the frame that waits incomplete in recv_buffer_ arrived (meaningful
  // only while the buffer holds bytes): the keep-alive measures that frame's rate from it.
  int64_t frame_started_ms_ = 0;
  std::map<int, UserInfo> users_;
  LinkSettings settings_;
  UserInfo own_info_;
  rtc::AsyncResolverInterface* resolver_ = nullptr;
  // A failed resolver, let go at the next lookup (not inside its own signal).
  rtc::AsyncResolverInterface* stale_resolver_ = nullptr;
  ResolverFactory resolver_factory_;
  std::unique_ptr<rtc::AsyncSocket> socket_;
  // The socket's state as last seen on the link's thread, for callers on other threads.
  std::atomic<int> socket_state_{rtc::Socket::CS_CLOSED};
  rtc::SocketAddress zs_address_;
  ServerConnectionObserver* observer_ = nullptr;
  std::atomic<rtc::Thread*> thread_{nullptr};
  int ping_step_ = 0;
  // Logins refused with code 26 since the last accepted one or the last full reset (sets the
  // pause before the next).
  int refused_logins_ = 0;
  // Users a full list could not keep (logged as the count grows).
  size_t dropped_users_ = 0;
  // The robot asked for by Rendezvous until its answer comes (guarded by users_lock_).
  uint16_t pending_rendezvous_robot_ = 0;
  // The robot of the last knock, and its frames that came before this session's key (at most
  // kMaxHeldFrames; guarded by users_lock_). Both go when the session ends.
  static constexpr size_t kMaxHeldFrames = 16;
  uint16_t knocked_robot_ = 0;
  std::vector<std::vector<uint8_t>> held_frames_;
};
