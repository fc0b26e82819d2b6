// The controller object: construction and destruction, the window's and the server link's
// operations, the zone-server lookup and the user-interface message helpers.
#include "src/conductor/conductor.h"

#include <new>

#include "rtc/base/logging.h"
#include "rtc/base/thread.h"
#include "rtc/base/timeutils.h"
#include "src/common/statuscodes.h"

const char kAudioLabel[] = "mardolex_audio_track";
const char kVideoLabel[] = "mardolex_main_video_track";
const char kAudioStreamLabel[] = "mardolex_audio_stream";
const char kVideoStreamLabel[] = "mardolex_video_stream";

Conductor::Conductor(MainFrameLink* main_window, ServerConnection* server_connection)
    : main_window_(main_window),
      server_connection_(server_connection ? server_connection : new ServerConnection()) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  factory_creator_ = [](webrtc::SoundAngleObserver* observer) {
    return webrtc::CreatePeerConnectionFactory(observer);
  };
  // The window takes records on its own thread; a held-back one is posted from the main thread.
  auto wake = [this] { Post(THREAD_MESSAGE_UI_RECORDS, 0); };
  // An error waits for the window whatever progress is reported after it.
  status_gate_ = UiRecordGate::Create(
      UI_MESSAGE_STATUS, kMaxWaitingStatusReports, wake, [](intptr_t record) {
        return reinterpret_cast<const StatusReport*>(record)->level == STATUS_LEVEL_ERROR;
      });
  offer_gate_ = UiRecordGate::Create(UI_MESSAGE_UPDATE_AVAILABLE, kMaxWaitingUpdateOffers, wake);
  if (main_window_) main_window_->SetObserver(this);
  server_connection_->RegisterObserver(this);
  // Wakes the main thread once, so that its quit rule is tested even if nothing else happens.
  Post(THREAD_MESSAGE_STARTUP, 20000);
}

Conductor::~Conductor() {
  // No gate wakes the controller any more; what they held back goes.
  status_gate_->Close();
  offer_gate_->Close();
  // The server link goes first: no message of it reaches the controller any more.
  server_connection_.reset();
  local_streams_.clear();
  rtc::scoped_refptr<webrtc::DataChannelInterface> channel;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;
  {
    rtc::CritScope lock(&pc_lock_);
    channel = std::move(data_channel_);
    pc = std::move(peer_connection_);
  }
  if (channel) channel->UnregisterObserver();
  channel = nullptr;
  pc_factory_ = nullptr;
  pc = nullptr;
}

// ---------------------------------------------------------------------------------------------
// MainFrameObserver

void Conductor::Init(const CameraIds& camera_ids, const void*,
                     const std::vector<ZoneEntry>* zone_list) {
  LOG(LS_INFO) << "Conductor::Init";
  if (camera_ids.first == "n.p.f.") {
    camera_.Configure(CameraSelection::MODE_NONE, camera_ids.first, camera_ids.second);
  } else if (camera_ids.first == "anydevice") {
    camera_.Configure(CameraSelection::MODE_ANY, camera_ids.first, camera_ids.second);
  } else {
    camera_.Configure(CameraSelection::MODE_MATCH, camera_ids.first, camera_ids.second);
  }
  zone_list_ = zone_list;
  app_version_ = GetFileVersion();
  Post(THREAD_MESSAGE_INIT_DEVICES, 0);
}

void Conductor::Close() {
  LOG(LS_INFO) << "Conductor::Close";
  DisconnectFromServer();
  PostUi(UI_MESSAGE_CLOSE, 0);
  // Wakes the main thread once the socket has closed, so that the quit rule is tested again.
  Post(THREAD_MESSAGE_SHUTDOWN, 1000);
}

void Conductor::SignIn(const std::string& rs_server, int rs_port, const std::string& zone,
                       const std::string& user, const std::string& password_digest) {
  // A port the link cannot hold counts as none: the link then takes its default.
  const uint16_t port = rs_port > 0 && rs_port <= 0xFFFF ? static_cast<uint16_t>(rs_port) : 0;
  server_connection_->Start(rs_server, port, zone, user, password_digest, app_version_);
  Post(THREAD_MESSAGE_SIGNIN, 0);
}

void Conductor::DisconnectFromServer() {
  LOG(LS_INFO) << "Conductor::DisconnectFromServer";
  DisconnectPilot(false);
  server_connection_->Disconnect();
}

void Conductor::DisconnectPilot(bool notify_robot) {
  LOG(LS_INFO) << "Conductor::DisconnectPilot";
  // A call still in set-up ends too: the server link would otherwise stay busy until its time
  // limit.
  if (session_robot_id_ == 0 && !call_pending_) return;
  EndSession(notify_robot);
}

void Conductor::EndSession(bool notify) {
  server_connection_->QuitSession(notify);
  // The call that ends is the current one; a call made before the release runs is not ended by it.
  Post(THREAD_MESSAGE_DELETE_PEERCONNECTION, 0, new rtc::TypedMessageData<int>(call_serial_));
}

void Conductor::SwitchCamera() {
  Post(THREAD_MESSAGE_SWITCH_CAMERA, 0);
}

void Conductor::RefreshVideoDevices() {
  Post(THREAD_MESSAGE_REFRESH_DEVICES, 2000);
}

int Conductor::GetUserList(std::map<int, UserInfo>* users) {
  // Cleared before the copy: a change made after this read is posted again.
  list_change_posted_ = false;
  return server_connection_->GetUserList(users);
}

bool Conductor::IsConnected() {
  return has_peer_connection() || server_connection_->IsSocketAlive();
}

void Conductor::SetUpdateDecision(bool accepted) {
  rtc::CritScope lock(&update_lock_);
  if (accepted) {
    update_.request.accepted = true;
    return;
  }
  // Every field emptied, not the defaults restored: a declined offer leaves nothing behind.
  UpdateRequest& r = update_.request;
  r.type.clear();
  r.request_content.clear();
  r.device_type.clear();
  r.device_id.clear();
  r.os.clear();
  r.SHA1.clear();
  r.httpurl.clear();
  r.description.clear();
  r.current_version = AppVersion();
  r.new_version = AppVersion();
  r.mandatory = 0;
  r.packageid = 0;
  r.filelength = 0;
  r.interface_version = 0;
  r.accepted = false;
}

void Conductor::ReportUpdateResult(const UpdateRequest& request,
                                   const SoftwareUpdateRecord& record) {
  PostControllerMessage(THREAD_MESSAGE_UPDATERESULT, 0, new UpdateResultData(request, record),
                        false);
}

void Conductor::PostControllerMessage(int id, int delay_ms, rtc::MessageData* data,
                                      bool drop_pending) {
  if (id == THREAD_MESSAGE_KNOCK) {
    if (auto* robot = dynamic_cast<rtc::TypedMessageData<int>*>(data))
      knocked_robot_ = robot->data();
  }
  server_connection_->PostObserverMessage(id, delay_ms, data, drop_pending);
}

UpdateContext Conductor::CopyUpdateContext() {
  rtc::CritScope lock(&update_lock_);
  return update_;
}

// ---------------------------------------------------------------------------------------------
// ServerConnectionObserver

void Conductor::OnStatus(int code, int level) {
  auto* report = new (std::nothrow) StatusReport;
  if (report) {
    report->code = code;
    report->level = level;
  }
  PostGated(status_gate_.get(), UI_MESSAGE_STATUS, reinterpret_cast<intptr_t>(report));
}

void Conductor::OnRendezvous(int, const IceServerEntry&, const IceServerEntry&) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  // The entries are read again when the robot's offer arrives.
  LOG(LS_INFO) << "PEER_CONNECTION_RECV_RENDEZVOUS";
}

void Conductor::on_peer_change(int userid) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  LOG(LS_INFO) << "Conductor::on_peer_change";
  if (userid > 0 && userid <= 0xFFFF && userid == session_robot_id_) {
    UserInfo robot;
    robot.userid = static_cast<uint16_t>(userid);
    if (!server_connection_->GetUser(&robot) || robot.role == UserInfo::ROLE_UNKNOWN) {
      // The robot is gone: nobody is left to tell.
      DisconnectPilot(false);
      return;
    }
  }
  // One change message waits for the window at a time: it reads the whole list when it comes,
  // so a flood of presences cannot pile up messages (and list rebuilds) behind it.
  if (list_change_posted_.exchange(true)) return;
  if (!main_window_ || !main_window_->IsAlive()) {
    list_change_posted_ = false;
    return;
  }
  PostUi(UI_MESSAGE_USER_LIST_CHANGED, 0);
}

void Conductor::on_signedin(uint32_t zoneid, int userid) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  LOG(LS_INFO) << "Conductor::on_signedin";
  // Signed in again after the link was lost (the server went silent, or dropped us): the window
  // goes back to the robot list, and a session or call still standing here goes with it. Nothing
  // could show or hang it up any more, and the link would refuse every later call while it stood.
  if (session_robot_id_ != 0 || call_pending_) DisconnectPilot(false);
  zone_id_ = static_cast<int>(zoneid);
  user_id_ = userid;
  PostUi(UI_MESSAGE_SIGNED_IN, 0);
  PostUi(UI_MESSAGE_SHOW_ROBOT_LIST, 0);
}

void Conductor::on_signedout() {
  RTC_DCHECK_RUN_ON(&main_thread_);
  if (session_robot_id_ != 0) DisconnectPilot(false);
  zone_id_ = 0;
  user_id_ = 0;
  PostUi(UI_MESSAGE_SHOW_LOGIN, 0);
}

bool Conductor::LookupZoneServer(const std::string& zone, std::string* zs_host, uint16_t* zs_port) {
  const std::vector<ZoneEntry>* list = zone_list_;
  if (!list || list->empty()) return false;
  if (list->size() == 1) {
    *zs_host = (*list)[0].zs_server;
    *zs_port = (*list)[0].zs_port;
    return true;
  }
  // Entry 0 is the configuration's own server, not a named zone.
  for (size_t i = 1; i < list->size(); ++i) {
    if ((*list)[i].zone == zone) {
      *zs_host = (*list)[i].zs_server;
      *zs_port = (*list)[i].zs_port;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Helpers

void Conductor::Post(int id, int delay_ms, rtc::MessageData* data, bool drop_pending) {
  server_connection_->PostObserverMessage(id, delay_ms, data, drop_pending);
}

void Conductor::PostUi(int id, intptr_t data) {
  // A window that is gone drops the message; what it carries must not be lost with it.
  if (!main_window_ || !main_window_->IsAlive()) {
    FreeUiMessageArgument(id, data);
    return;
  }
  main_window_->PostUiMessage(id, data);
}

void Conductor::PostGated(UiRecordGate* gate, int id, intptr_t data) {
  if (data == 0) return;
  if (const intptr_t now = gate->Offer(data)) PostUi(id, now);
}

void Conductor::PostHeldUiRecords() {
  RTC_DCHECK_RUN_ON(&main_thread_);
  while (const intptr_t report = status_gate_->TakeLatest()) PostUi(UI_MESSAGE_STATUS, report);
  while (const intptr_t offer = offer_gate_->TakeLatest()) PostUi(UI_MESSAGE_UPDATE_AVAILABLE, offer);
}

void Conductor::SendUi(int id, intptr_t data) {
  if (main_window_) main_window_->SendUiMessage(id, data);
}

void Conductor::PostIntRecord(int id, int value) {
  PostUi(id, reinterpret_cast<intptr_t>(new (std::nothrow) int(value)));
}

rtc::scoped_refptr<webrtc::PeerConnectionInterface> Conductor::GetPeerConnection() {
  rtc::CritScope lock(&pc_lock_);
  return peer_connection_;
}

rtc::scoped_refptr<webrtc::DataChannelInterface> Conductor::GetDataChannel() {
  rtc::CritScope lock(&pc_lock_);
  return data_channel_;
}

bool Conductor::has_peer_connection() {
  return GetPeerConnection() != nullptr;
}

bool Conductor::has_data_channel() {
  return GetDataChannel() != nullptr;
}

int64_t Conductor::NowSeconds() const {
  return rtc::TimeMillis() / 1000;
}

// ---------------------------------------------------------------------------------------------
// User-interface message arguments

bool UiMessageOwnsArgument(int id) {
  switch (id) {
    case UI_MESSAGE_ROBOT_REPORT:
    case UI_MESSAGE_REMOTE_STREAM_ADDED:
    case UI_MESSAGE_REMOTE_STREAM_REMOVED:
    case UI_MESSAGE_STATUS:
    case UI_MESSAGE_ROBOT_POWER:
    case UI_MESSAGE_UPDATE_AVAILABLE:
    case UI_MESSAGE_UPDATE_RESULT:
    case UI_MESSAGE_SESSION_STARTED:
    case UI_MESSAGE_KNOCK_ANSWER:
    case UI_MESSAGE_VOICE_LOCATE:
      return true;
    default:
      return false;
  }
}

void FreeUiMessageArgument(int id, intptr_t data) {
  if (data == 0) return;
  switch (id) {
    case UI_MESSAGE_ROBOT_REPORT:
      delete reinterpret_cast<RobotCommand*>(data);
      break;
    case UI_MESSAGE_REMOTE_STREAM_ADDED:
    case UI_MESSAGE_REMOTE_STREAM_REMOVED:
      reinterpret_cast<webrtc::MediaStreamInterface*>(data)->Release();
      break;
    case UI_MESSAGE_STATUS:
      UiRecordGate::Release(data);
      delete reinterpret_cast<StatusReport*>(data);
      break;
    case UI_MESSAGE_ROBOT_POWER:
      delete reinterpret_cast<PowerReport*>(data);
      break;
    case UI_MESSAGE_UPDATE_AVAILABLE:
      UiRecordGate::Release(data);
      delete reinterpret_cast<UpdateContext*>(data);
      break;
    case UI_MESSAGE_UPDATE_RESULT:
    case UI_MESSAGE_SESSION_STARTED:
    case UI_MESSAGE_KNOCK_ANSWER:
    case UI_MESSAGE_VOICE_LOCATE:
      delete reinterpret_cast<int*>(data);
      break;
    default:
      break;  // lent tracks and controller pointers
  }
}
