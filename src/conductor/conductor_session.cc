// A session's media side (factory, peer connection, local streams, camera choice) and its
// signalling (the call checks, the robot's descriptions and candidates, ours going out).
#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string_view>

#include "rtc/base/json.h"
#include "rtc/base/logging.h"
#include "rtc/media/videocapturer.h"
#include "src/common/statuscodes.h"
#include "src/conductor/conductor.h"

namespace {

// Ref-counted observer whose only job is to log whether a description was applied. Create returns
// a new RefCountedObject with no reference taken yet, so the caller must hold it in a
// scoped_refptr, as ObserverRef does.
class DummySetSessionDescriptionObserver : public webrtc::SetSessionDescriptionObserver {
 public:
  static DummySetSessionDescriptionObserver* Create() {
    return new rtc::RefCountedObject<DummySetSessionDescriptionObserver>();
  }
  void OnSuccess() override { LOG(LS_INFO) << "DummySetSessionDescriptionObserver::OnSuccess"; }
  void OnFailure(const std::string& error) override {
    LOG(LS_INFO) << "DummySetSessionDescriptionObserver::OnFailure " << error;
  }
};

// The cast to unsigned char keeps tolower defined for bytes above 127, which a plain char could
// pass as negative values.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Returns an empty string when the text is all blanks. Otherwise it cuts from the first non-blank
// to the last: "  Cam \r\n" becomes "Cam".
std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(blanks);
  return text.substr(begin, end - begin + 1);
}

// Keeps the lone observer reference that a library call without one would leak.
class ObserverRef {
 public:
  // The scoped_refptr takes the first reference at construction and drops it when the ObserverRef
  // leaves scope. The observer then lives only as long as something else still holds a reference.
  ObserverRef() : observer_(DummySetSessionDescriptionObserver::Create()) {}
  webrtc::SetSessionDescriptionObserver* get() { return observer_.get(); }

 private:
  rtc::scoped_refptr<webrtc::SetSessionDescriptionObserver> observer_;
};

}  // namespace

// Copies the SDP line by line, keeping each '\n', and replaces secret values with "***" for
// logging only. For example, "a=ice-pwd:abc\r\n" becomes "a=ice-pwd:***\r\n", and
// "inline:XYZ|2^20" becomes "inline:***|2^20". Every other line passes through unchanged, and an
// empty input gives an empty result.
std::string MaskSdpSecrets(const std::string& sdp) {
  std::string out;
  out.reserve(sdp.size());
  size_t pos = 0;
  while (pos < sdp.size()) {
    size_t end = sdp.find('\n', pos);
    // The last line may have no '\n'; it then ends at the end of the text. Otherwise the '\n'
    // stays part of the line, so the output keeps the input's line breaks.
    if (end == std::string::npos)
      end = sdp.size();
    else
      ++end;
    std::string line = sdp.substr(pos, end - pos);
    pos = end;
    static constexpr std::string_view kPwd = "a=ice-pwd:";
    if (line.compare(0, kPwd.size(), kPwd) == 0) {
      const size_t eol = line.find_first_of("\r\n");
      // The original line ending is appended again. A final line without one gets nothing, so no
      // ending is invented.
      line = std::string(kPwd) + "***" + (eol == std::string::npos ? "" : line.substr(eol));
    }
    // SDES keys: every "inline:" up to the end of its key parameter.
    for (size_t at = line.find("inline:"); at != std::string::npos; at = line.find("inline:", at)) {
      // Moves past the seven characters of "inline:". After the replace, the next search starts at
      // the "***", which contains no further "inline:".
      at += 7;
      const size_t key_end = line.find_first_of("|; \t\r\n", at);
      // With no terminator after the key, everything to the end of the line is replaced.
      line.replace(at, (key_end == std::string::npos ? line.size() : key_end) - at, "***");
    }
    out += line;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Camera choice

void CameraSelection::Configure(int mode, const std::string& first, const std::string& second) {
  // MODE_MATCH with no first pattern could never match, so selection is switched off instead. The
  // patterns are trimmed and lowered once here, so TryChoose only has to lower the device id.
  if (mode == MODE_MATCH && first.empty()) {
    mode_ = MODE_NONE;
    return;
  }
  mode_ = mode;
  first_ = Lower(Trim(first));
  second_ = Lower(Trim(second));
}

// The test is case-insensitive and by substring. With first "usb" and second "hd", "USB HD Camera"
// matches, while "USB Cam" does not. MODE_ANY takes any non-empty id, and every other mode never
// chooses. A failed try leaves any earlier choice in place.
bool CameraSelection::TryChoose(const std::string& device_id) {
  const std::string id = Lower(device_id);
  bool ok = false;
  if (mode_ == MODE_MATCH) {
    ok = !first_.empty() && id.find(first_) != std::string::npos &&
         (second_.empty() || id.find(second_) != std::string::npos);
  } else if (mode_ == MODE_ANY) {
    ok = !device_id.empty();
  }
  // The id is stored as given, not lowered, because OpenVideoCapturer compares it exactly against
  // device ids.
  if (ok) chosen_id_ = device_id;
  return ok;
}

// Asks a fresh device manager for the cameras and drops a choice whose device has gone. If nothing
// is chosen, it picks by camera_index_. It returns false, leaving camera_count_ as it was, when
// the manager fails or the list is empty.
bool Conductor::EnumerateVideoDevices() {
  RTC_DCHECK_RUN_ON(&main_thread_);
  std::unique_ptr<cricket::DeviceManagerInterface> manager(cricket::DeviceManagerFactory::Create());
  if (!manager || !manager->Init()) {
    LOG(LS_ERROR) << "Can't create device manager";
    return false;
  }
  std::vector<cricket::Device> devices;
  if (!manager->GetVideoCaptureDevices(&devices) || devices.empty()) {
    LOG(LS_ERROR) << "Can't enumerate video devices";
    return false;
  }
  // The set sorts the ids and removes duplicates, which gives the index a stable order.
  std::set<std::string> ids;
  for (const auto& d : devices) ids.insert(d.id);
  if (camera_.IsChosen() && ids.count(camera_.chosen_id()) == 0) camera_.ClearChoice();
  if (!camera_.IsChosen() && !ids.empty()) {
    // An index outside the set is reset to 0. With three ids, index 5 therefore selects the
    // greatest one.
    if (camera_index_ < 0 || camera_index_ >= static_cast<int>(ids.size())) camera_index_ = 0;
    // Index 0 takes the greatest id, 1 the next smaller one, and so on.
    auto it = ids.rbegin();
    // With ids {"a","b","c"}, index 1 walks from "c" one step to "b".
    std::advance(it, camera_index_);
    // The result is not checked: in MODE_MATCH the indexed id may fail the patterns, which leaves
    // no camera chosen.
    camera_.TryChoose(*it);
  }
  // Counts the device list, duplicates included, not the set of ids.
  camera_count_ = static_cast<int>(devices.size());
  manager->Terminate();
  return true;
}

// Returns null when the manager fails or no device has exactly this id. The capturer comes from
// the device manager that is created and terminated within this call.
cricket::VideoCapturer* Conductor::OpenVideoCapturer(const std::string& device_id) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  std::unique_ptr<cricket::DeviceManagerInterface> manager(cricket::DeviceManagerFactory::Create());
  if (!manager || !manager->Init()) {
    LOG(LS_ERROR) << "Can't create device manager";
    return nullptr;
  }
  std::vector<cricket::Device> devices;
  if (!manager->GetVideoCaptureDevices(&devices)) {
    LOG(LS_ERROR) << "Can't enumerate video devices";
    return nullptr;
  }
  cricket::VideoCapturer* capturer = nullptr;
  for (const auto& d : devices) {
    if (d.id == device_id) {
      LOG(LS_INFO) << "Open Camera " << device_id;
      capturer = manager->CreateVideoCapturer(d);
      break;
    }
  }
  manager->Terminate();
  return capturer;
}

cricket::VideoCapturer* Conductor::OpenCaptureDevice(const std::string& label) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  LOG(LS_INFO) << "Conductor::OpenCaptureDevice " << label;
  // Only the video label gets a capturer, and only once a camera is chosen. Audio and unchosen
  // cases return null.
  if (label != kVideoStreamLabel || !camera_.IsChosen()) return nullptr;
  return OpenVideoCapturer(camera_.chosen_id());
}

// ---------------------------------------------------------------------------------------------
// Peer connection and local streams

bool Conductor::SetUpPeerConnection(int robot_id, const IceServerEntry& stun,
                                    const IceServerEntry& turn) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  // The robot id is stored before anything can fail, so DeletePeerConnection still finds a session
  // to tear down after a failed set-up.
  session_robot_id_ = robot_id;
  // A missing factory creator counts the same as a factory that could not be made.
  pc_factory_ = factory_creator_ ? factory_creator_(this) : nullptr;
  if (!pc_factory_) {
    OnStatus(STATUS_LOCAL_DEVICE_FAILED, STATUS_LEVEL_ERROR);
    return false;
  }
  webrtc::PeerConnectionInterface::IceServers servers;
  // Only entries with a URI are added, so the server list may end up empty.
  if (!stun.uri.empty()) servers.push_back({stun.uri, stun.username, stun.password});
  if (!turn.uri.empty()) servers.push_back({turn.uri, turn.username, turn.password});
  webrtc::FakeConstraints constraints;
  constraints.AddMandatory(webrtc::MediaConstraintsInterface::kVoiceActivityDetection, true);
  constraints.AddMandatory(webrtc::MediaConstraintsInterface::kEnableRtpDataChannels, true);
  auto pc = pc_factory_->CreatePeerConnection(servers, &constraints, nullptr, nullptr, this);
  {
    // The pointer is written under pc_lock_ even when null, the same lock DeletePeerConnection
    // takes when it reads and clears it.
    rtc::CritScope lock(&pc_lock_);
    peer_connection_ = pc;
  }
  if (!pc) {
    OnStatus(STATUS_LOCAL_MEDIA_FAILED, STATUS_LEVEL_ERROR);
    return false;
  }
  // Streams are added before OnOffer applies the remote offer and asks for the answer.
  AddLocalStreams();
  OnStatus(STATUS_MEDIA_OK, STATUS_LEVEL_PROGRESS);
  return true;
}

void Conductor::AddLocalStreams() {
  RTC_DCHECK_RUN_ON(&main_thread_);
  // The audio goes out once per session; a camera switch re-adds only the video.
  if (!description_sent_) AddLocalStream(kAudioStreamLabel);
  if (camera_.IsChosen()) AddLocalStream(kVideoStreamLabel);
}

// Refuses when there is no peer connection or factory, for an unknown label, or when the label is
// already present. Video needs an opened capturer. On that failure nothing is recorded, so a later
// call can try again.
bool Conductor::AddLocalStream(const std::string& label) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  auto pc = GetPeerConnection();
  if (!pc || !pc_factory_ || (label != kAudioStreamLabel && label != kVideoStreamLabel) ||
      local_streams_.count(label) != 0) {
    return false;
  }
  auto stream = pc_factory_->CreateLocalMediaStream(label);
  if (!stream) return false;
  if (label == kAudioStreamLabel) {
    // The audio source is created with null constraints.
    auto source = pc_factory_->CreateAudioSource(nullptr);
    auto track = pc_factory_->CreateAudioTrack(kAudioLabel, source.get());
    if (track) stream->AddTrack(track.get());
    SendUi(UI_MESSAGE_SHOW_SESSION, 0);
  } else {
    webrtc::FakeConstraints constraints;
    constraints.AddMandatory(webrtc::MediaConstraintsInterface::kMinFrameRate, 15);
    constraints.AddMandatory(webrtc::MediaConstraintsInterface::kMinAspectRatio, 4.0 / 3.0);
    cricket::VideoCapturer* capturer = OpenCaptureDevice(label);
    if (!capturer) {
      LOG(LS_WARNING) << "Open Capture " << label << " Fail!!!!";
      return false;
    }
    auto source = pc_factory_->CreateVideoSource(capturer, &constraints);
    auto track = pc_factory_->CreateVideoTrack(kVideoLabel, source.get());
    if (track) stream->AddTrack(track.get());
    SendUi(UI_MESSAGE_SHOW_SESSION, 0);
    // The track is only lent: the message is sent, and the window adds its own reference.
    SendUi(UI_MESSAGE_START_LOCAL_RENDERER, reinterpret_cast<intptr_t>(track.get()));
  }
  // A failed AddStream is only logged: the stream is still recorded and true returned, so the same
  // label is refused until RemoveLocalStream.
  if (!pc->AddStream(stream.get(), nullptr)) {
    LOG(LS_ERROR) << "Adding stream to PeerConnection failed";
  }
  local_streams_[label] = stream;
  LOG(LS_INFO) << "LocalStream_Add:" << label;
  return true;
}

bool Conductor::RemoveLocalStream(const std::string& label) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  auto pc = GetPeerConnection();
  if (!pc || label.empty()) return false;
  auto it = local_streams_.find(label);
  if (it == local_streams_.end()) return false;
  // The local reference keeps the stream alive after its map entry is erased.
  rtc::scoped_refptr<webrtc::MediaStreamInterface> stream = it->second;
  if (label == kVideoStreamLabel) {
    auto tracks = stream->GetVideoTracks();
    if (!tracks.empty()) {
      // The window is sent the first video track's pointer, so it can stop the renderer that
      // START_LOCAL_RENDERER began for that track.
      SendUi(UI_MESSAGE_STOP_LOCAL_RENDERER, reinterpret_cast<intptr_t>(tracks[0].get()));
    }
  }
  pc->RemoveStream(stream.get());
  local_streams_.erase(it);
  LOG(LS_INFO) << "LocalStream_Remove:" << label;
  return true;
}

void Conductor::DeletePeerConnection() {
  RTC_DCHECK_RUN_ON(&main_thread_);
  // The peer connection and the data-channel flag are read together under the lock. The checks
  // below then run on this snapshot.
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;
  bool has_channel;
  {
    rtc::CritScope lock(&pc_lock_);
    pc = peer_connection_;
    has_channel = data_channel_ != nullptr;
  }
  // A session that failed before its peer connection existed still holds its robot id, perhaps a
  // factory and streams: those go too. Only a session with nothing left is a no-op.
  if (!pc && !pc_factory_ && session_robot_id_ == 0 && local_streams_.empty() && !has_channel) {
    return;
  }
  LOG(LS_INFO) << "Conductor::DeletePeerConnection";
  ClearDistanceParams();
  session_robot_id_ = 0;
  // The data channel is closed while the peer connection still exists.
  if (has_channel) CloseDataChannel();
  {
    rtc::CritScope lock(&pc_lock_);
    peer_connection_ = nullptr;
  }
  // Drops this function's own reference too, so the snapshot no longer keeps the peer connection
  // alive.
  pc = nullptr;
  local_streams_.clear();
  camera_count_ = 0;
  // Clearing description_sent_ lets the next session send audio again and makes its first
  // description carry its own type.
  description_sent_ = false;
  SendUi(UI_MESSAGE_STOP_LOCAL_RENDERER, 0);
  SendUi(UI_MESSAGE_STOP_EXPLORE_RENDERER, 0);
  SendUi(UI_MESSAGE_STOP_REMOTE_RENDERER, 0);
  SendUi(UI_MESSAGE_STOP_HAND_RENDERER, 0);
  // The factory goes last, after the peer connection and streams made from it.
  pc_factory_ = nullptr;
}

void Conductor::OnAddStream(webrtc::MediaStreamInterface* stream) {
  if (!stream) return;
  LOG(LS_INFO) << "Conductor::OnAddStream " << stream->label();
  // PostUi returns before the window handles the message, so this reference keeps the stream alive
  // until then.
  stream->AddRef();  // the window's reference
  PostUi(UI_MESSAGE_REMOTE_STREAM_ADDED, reinterpret_cast<intptr_t>(stream));
}

void Conductor::OnRemoveStream(webrtc::MediaStreamInterface* stream) {
  if (!stream) return;
  LOG(LS_INFO) << "Conductor::OnRemoveStream " << stream->label();
  // Same lent reference as for an added stream, so the pointer stays valid until the window's
  // handler runs.
  stream->AddRef();
  PostUi(UI_MESSAGE_REMOTE_STREAM_REMOVED, reinterpret_cast<intptr_t>(stream));
}

void Conductor::OnRenegotiationNeeded() {
  // Only logged: renegotiation here comes from update descriptions sent by the robot.
  LOG(LS_INFO) << "Conductor::OnRenegotiationNeeded";
}

// ---------------------------------------------------------------------------------------------
// Calling a robot

bool Conductor::CallRobot(int robot_id) {
  // The checks run in order: id range (1 to 65535, so it fits the uint16_t userid), presence on
  // the server, authorization, offline, busy. A wired robot only draws a warning, and the call
  // goes on.
  UserInfo robot;
  if (robot_id <= 0 || robot_id > 0xFFFF) {
    OnStatus(STATUS_ROBOT_OFFLINE, STATUS_LEVEL_ERROR);
    return false;
  }
  robot.userid = static_cast<uint16_t>(robot_id);
  if (!server_connection_->GetUser(&robot)) {
    OnStatus(STATUS_ROBOT_OFFLINE, STATUS_LEVEL_ERROR);
    return false;
  }
  if (robot.authorized != 1) {
    OnStatus(STATUS_NO_PERMISSION, STATUS_LEVEL_ERROR);
    return false;
  }
  if (robot.status == UserInfo::STATUS_OFFLINE) {
    OnStatus(STATUS_ROBOT_OFFLINE, STATUS_LEVEL_ERROR);
    return false;
  }
  if (robot.status == UserInfo::STATUS_WORK) {
    OnStatus(STATUS_PEER_BUSY, STATUS_LEVEL_ERROR);
    return false;
  }
  if (robot.role == UserInfo::ROLE_ROBOT && (robot.flags & UserInfo::FLAG_WIRED) != 0) {
    OnStatus(STATUS_ROBOT_CHARGING, STATUS_LEVEL_WARNING);
  }
  OnStatus(STATUS_NAV_START, STATUS_LEVEL_PROGRESS);
  if (!server_connection_->Rendezvous(robot_id)) {
    // The link cannot ask now (not signed in, or still busy with a call): the operator is told,
    // or the window would wait for a session that never comes.
    LOG(LS_WARNING) << "rendezvous with robot " << robot_id << " refused by the server link";
    OnStatus(STATUS_NAV_REFUSED, STATUS_LEVEL_ERROR);
    return false;
  }
  // From here the set-up has a time limit: whatever goes wrong on the way, the call ends.
  const int serial = ++call_serial_;
  call_pending_ = true;
  Post(THREAD_MESSAGE_SETUP_TIMEOUT, kSessionSetupLimitMs, new rtc::TypedMessageData<int>(serial));
  return true;
}

void Conductor::OnPilotMessage(int sender, const std::string& text) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  Json::Value json;
  if (!rtc::ParseJson(text, &json) || !json.isObject()) {
    LOG(LS_WARNING) << "Received unknown pilot message. " << text;
    return;
  }
  std::string type;
  rtc::GetStringFromJsonObject(json, "type", &type);
  // The type is looked up among 15 names, and any result below 1 is treated as unknown.
  const int index = lookup_name(type.c_str(), kPeerMessageTypes, 15);
  if (index < 1) {
    LOG(LS_ERROR) << "get message from user (" << sender << ") while unknown action (" << text
                  << ")";
    return;
  }
  // Offers are taken before the session-robot check, because an offer may open the session;
  // OnOffer does its own sender checks.
  if (index == PEER_OFFER) return OnOffer(sender, json);
  if (index == PEER_DRIVE) return;
  // Everything else belongs to a session and is taken only from its robot.
  const int robot = session_robot_id_;
  // A candidate with no peer connection is dropped here, before the sender check.
  if (index == PEER_CANDIDATE && !has_peer_connection()) {
    LOG(LS_INFO) << "PEER_CONNECTION_RECV_CANDIDATE";
    LOG(LS_WARNING) << "Failed to apply the received candidate for no connection";
    return;
  }
  // A robot id of 0 means no session, so every message below is dropped until OnOffer or
  // SetUpPeerConnection sets one.
  if (robot == 0 || sender != robot) {
    LOG(LS_WARNING) << "Received a message from unknown peer while already in a conversation "
                       "with a different peer.";
    return;
  }
  switch (index) {
    case PEER_ANSWER:
    case PEER_UPDATE_DESCRIPTION:
    case PEER_ANSWER_DESCRIPTION:
      OnRemoteDescription(sender, json, index);
      break;
    case PEER_CANDIDATE:
      OnCandidate(sender, json);
      break;
    case PEER_EXIT:
      LOG(LS_INFO) << "REMOTE_PEER PEER_CONNECTION_CLOSED !";
      DisconnectPilot(false);
      break;
    case PEER_TRACE:
      OnTrace(json);
      break;
    case PEER_MEDIA:
      LOG(LS_INFO) << " PEER_CONNECTION_CONTROL Media ";
      break;
    case PEER_NOTIFY:
      OnNotify(text, json);
      break;
    case PEER_PING:
      OnPing(json);
      break;
    case PEER_REMOTE_REMOVE_STREAM:
    case PEER_REMOTE_ADD_STREAM: {
      std::string stream;
      rtc::GetStringFromJsonObject(json, "streamId", &stream);
      // Only the video stream label matters. The robot adding or removing its stream makes us add
      // or remove our local video, through a message posted with a delay of 5.
      if (stream == kVideoStreamLabel) {
        Post(index == PEER_REMOTE_ADD_STREAM ? THREAD_MESSAGE_ADD_LOCAL_VIDEO
                                             : THREAD_MESSAGE_REMOVE_LOCAL_VIDEO,
             5);
      }
      break;
    }
    case PEER_VOICE_LOCATE: {
      std::string open;
      rtc::GetStringFromJsonObject(json, "open", &open);
      // Only "1" opens. Any other value, including a missing field, closes voice locating.
      voice_locate_open_ = open == "1";
      PostIntRecord(UI_MESSAGE_VOICE_LOCATE, open == "1" ? 1 : 0);
      break;
    }
    default:
      break;
  }
}

// A new session opens only for the robot the server link last met. That check uses GetRendezvous,
// which also supplies the STUN and TURN entries. A standing session accepts re-offers only from
// its own robot. The answer is requested here and arrives through OnSuccess or OnFailure.
void Conductor::OnOffer(int sender, const Json::Value& json) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  LOG(LS_INFO) << "PEER_CONNECTION_RECV_OFFER";
  int rendezvous_robot = 0;
  IceServerEntry stun, turn;
  if (!server_connection_->GetRendezvous(&rendezvous_robot, &stun, &turn)) {
    // A session already standing keeps its robot: without it, nothing could hang it up and
    // release its peer connection any more.
    if (!has_peer_connection()) session_robot_id_ = 0;
    LOG(LS_ERROR) << "Can't get peer infomation ";
    return;
  }
  if (!has_peer_connection()) {
    // Only the robot we met may open a session.
    if (sender != rendezvous_robot) {
      LOG(LS_WARNING) << "Received a message from unknown peer while already in a conversation "
                         "with a different peer.";
      return;
    }
    if (!SetUpPeerConnection(sender, stun, turn)) {
      LOG(LS_ERROR) << "Failed to initialize our PeerConnection instance on offer";
      // True asks for the robot to be told that the call has ended.
      DisconnectPilot(true);
      return;
    }
    // The window hears of a session only when it is first created, not on later offers.
    PostIntRecord(UI_MESSAGE_SESSION_STARTED, sender);
  } else if (sender != session_robot_id_) {
    LOG(LS_WARNING) << "Received a message from unknown peer while already in a conversation "
                       "with a different peer.";
    return;
  }
  std::string sdp;
  webrtc::SessionDescriptionInterface* desc = nullptr;
  if (rtc::GetStringFromJsonObject(json, "sdp", &sdp)) {
    desc = webrtc::CreateSessionDescription(webrtc::SessionDescriptionInterface::kOffer, sdp);
  }
  if (!desc) {
    LOG(LS_WARNING) << "Can't parse received session description message.";
    return;
  }
  auto pc = GetPeerConnection();
  if (!pc) {
    // The description is still owned here, so it is deleted when no peer connection remains.
    delete desc;
    return;
  }
  ObserverRef observer;
  // SetRemoteDescription takes over the raw description, so it is not deleted afterwards.
  pc->SetRemoteDescription(observer.get(), desc);
  pc->CreateAnswer(this, nullptr);
  OnStatus(STATUS_NO_REMOTE_VIDEO, STATUS_LEVEL_PROGRESS);
  // Enumeration refreshes camera_count_. When it fails, the count keeps its earlier value, which
  // after DeletePeerConnection is 0.
  EnumerateVideoDevices();
  if (camera_count_ == 0) PostUi(UI_MESSAGE_NO_LOCAL_CAMERA, 0);
}

void Conductor::OnRemoteDescription(int, const Json::Value& json, int type_index) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  if (type_index == PEER_ANSWER) LOG(LS_INFO) << "PEER_CONNECTION_RECV_ANSWER";
  if (type_index == PEER_UPDATE_DESCRIPTION) {
    LOG(LS_INFO) << "PEER_CONNECTION_REMOTE_UPDATE_DESCRIPTION";
  }
  auto pc = GetPeerConnection();
  if (!pc) {
    LOG(LS_ERROR) << "receive answer but peer_connection_ not work";
    return;
  }
  // "updatedescription" is a new offer from the robot: it is applied as kOffer and answered.
  // "answer" and "answerdescription" are answers to our own descriptions and get no reply.
  const bool offer = type_index == PEER_UPDATE_DESCRIPTION;
  std::string sdp;
  webrtc::SessionDescriptionInterface* desc = nullptr;
  if (rtc::GetStringFromJsonObject(json, "sdp", &sdp)) {
    desc = webrtc::CreateSessionDescription(offer ? webrtc::SessionDescriptionInterface::kOffer
                                                  : webrtc::SessionDescriptionInterface::kAnswer,
                                            sdp);
  }
  if (!desc) {
    LOG(LS_WARNING) << "Can't parse received session description message.";
    return;
  }
  ObserverRef observer;
  pc->SetRemoteDescription(observer.get(), desc);
  if (offer) pc->CreateAnswer(this, nullptr);
}

void Conductor::OnCandidate(int, const Json::Value& json) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  LOG(LS_INFO) << "PEER_CONNECTION_RECV_CANDIDATE";
  std::string mid, line;
  int index = 0;
  // All three fields are required, and sdpMLineIndex must be an integer; the same names are
  // written by OnIceCandidate.
  if (!rtc::GetStringFromJsonObject(json, "sdpMid", &mid) ||
      !rtc::GetIntFromJsonObject(json, "sdpMLineIndex", &index) ||
      !rtc::GetStringFromJsonObject(json, "candidate", &line)) {
    LOG(LS_WARNING) << "Can't parse received message.";
    return;
  }
  std::unique_ptr<webrtc::IceCandidateInterface> candidate(
      webrtc::CreateIceCandidate(mid, index, line));
  if (!candidate) {
    LOG(LS_WARNING) << "Can't parse received candidate message.";
    return;
  }
  auto pc = GetPeerConnection();
  if (!pc) {
    LOG(LS_WARNING) << "Failed to apply the received candidate for no connection";
  } else if (!pc->AddIceCandidate(candidate.get())) {
    LOG(LS_WARNING) << "Failed to apply the received candidate";
  } else {
    LOG(LS_INFO) << " Received candidate :" << line;
  }
}

// ---------------------------------------------------------------------------------------------
// Our descriptions and candidates (signalling thread)

void Conductor::OnSuccess(webrtc::SessionDescriptionInterface* raw) {
  // Runs on the signalling thread and owns the description from here. With no peer connection, the
  // unique_ptr deletes it.
  std::unique_ptr<webrtc::SessionDescriptionInterface> desc(raw);
  auto pc = GetPeerConnection();
  if (!pc || !desc) return;
  std::string sdp;
  // The text and type are read before release, because SetLocalDescription takes the description
  // over.
  desc->ToString(&sdp);
  const std::string own_type = desc->type();
  ObserverRef observer;
  pc->SetLocalDescription(observer.get(), desc.release());
  // Only the log is masked; the robot receives the full SDP.
  LOG(LS_INFO) << "\r\n\r\n pilot:answer-sdp to robot :\n" << MaskSdpSecrets(sdp) << "\n\n";
  Json::Value message(Json::objectValue);
  message["sdp"] = sdp;
  // exchange sets the flag and returns its old value. The first description keeps its own type,
  // for example "answer". Later ones become "answerdescription", or "updatedescription" for an
  // offer.
  if (!description_sent_.exchange(true)) {
    message["type"] = own_type;
  } else {
    message["type"] = own_type == webrtc::SessionDescriptionInterface::kOffer ? "updatedescription"
                                                                              : "answerdescription";
  }
  server_connection_->SendPilotPacket(WriteStyledJson(message), 0);
}

void Conductor::OnFailure(const std::string& error) {
  LOG(LS_ERROR) << "Conductor::OnFailure " << error;
  // Ended on the main thread, where the session's state lives.
  Post(THREAD_MESSAGE_SESSION_FAILED, 0);
}

// Serializes our candidate with the field names OnCandidate reads, and sends it to the robot
// through the server link. A candidate that cannot be serialized is logged and not sent.
void Conductor::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
  if (!candidate) return;
  LOG(LS_INFO) << "Conductor::OnIceCandidate " << candidate->sdp_mline_index();
  std::string line;
  if (!candidate->ToString(&line)) {
    LOG(LS_ERROR) << "Failed to serialize candidate";
    return;
  }
  Json::Value message(Json::objectValue);
  message["candidate"] = line;
  message["sdpMLineIndex"] = candidate->sdp_mline_index();
  message["sdpMid"] = candidate->sdp_mid();
  message["type"] = "candidate";
  server_connection_->SendPilotPacket(WriteStyledJson(message), 0);
}
