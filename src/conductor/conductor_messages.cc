// Controller messages on the main thread: the heartbeat, the data-channel watchdog and state
// handler, the set-up time limit, the device messages, and the server's update, option and knock
// bodies.
#include <algorithm>
#include <memory>
#include <new>

#include "rtc/base/json.h"
#include "rtc/base/logging.h"
#include "src/common/statuscodes.h"
#include "src/conductor/conductor.h"

namespace {

// The int of a controller message's data, when it carries one.
bool IntData(const rtc::MessageData* data, int* value) {
  const auto* typed = dynamic_cast<const rtc::TypedMessageData<int>*>(data);
  if (!typed) return false;
  *value = typed->data();
  return true;
}

// A server body of the given "type". The knock answer's parse failure goes unlogged, as the
// server's knock answers always did.
bool ParseServerBody(const std::string& body, const std::string& type, bool log_unparsed,
                     Json::Value* json) {
  if (!rtc::ParseJson(body, json)) {
    if (log_unparsed) LOG(LS_WARNING) << "Received unparsed zs " << type << " message. " << body;
    return false;
  }
  std::string got;
  if (!rtc::GetStringFromJsonObject(*json, "type", &got) || got != type) {
    LOG(LS_WARNING) << "Received unknown zs " << type << " message. " << body;
    return false;
  }
  return true;
}

}  // namespace

void Conductor::OnThreadMessage(rtc::Message msg) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  // The handler owns the data, whatever happens to the message.
  std::unique_ptr<rtc::MessageData> data(msg.pdata);
  int value = 0;
  switch (static_cast<int>(msg.message_id)) {
    case THREAD_MESSAGE_STARTUP:
    case THREAD_MESSAGE_SHUTDOWN:
      break;  // delivered only to wake the main thread for its quit rule
    case THREAD_MESSAGE_SIGNIN:
      OnSignInMessage();
      break;
    case THREAD_MESSAGE_SVRHEALTHY:
      OnHeartbeat();
      break;
    case THREAD_MESSAGE_DATACHANNEL_WATCHDOG:
      OnWatchdog();
      break;
    case THREAD_MESSAGE_DELETE_PEERCONNECTION:
      if (IntData(data.get(), &value) && value == call_serial_) call_pending_ = false;
      DeletePeerConnection();
      PostUi(user_id_ != 0 ? UI_MESSAGE_SHOW_ROBOT_LIST : UI_MESSAGE_SHOW_LOGIN, 0);
      break;
    case THREAD_MESSAGE_SESSION_FAILED:
      DisconnectPilot(true);
      break;
    case THREAD_MESSAGE_SETUP_TIMEOUT:
      if (IntData(data.get(), &value)) OnSetupTimeout(value);
      break;
    case THREAD_MESSAGE_UI_RECORDS:
      PostHeldUiRecords();
      break;
    case THREAD_MESSAGE_INIT_DEVICES:
      OnStatus(STATUS_MEDIA_INIT, STATUS_LEVEL_PROGRESS);
      EnumerateVideoDevices();
      LOG(LS_INFO) << "FlushVideoCaptureDevice at Init";
      PostUi(UI_MESSAGE_CAMERA_COUNT, reinterpret_cast<intptr_t>(&camera_count_));
      break;
    case THREAD_MESSAGE_REFRESH_DEVICES: {
      const int before = camera_count_;
      EnumerateVideoDevices();
      if (camera_count_ != before) {
        PostUi(UI_MESSAGE_CAMERA_COUNT, reinterpret_cast<intptr_t>(&camera_count_));
      }
      break;
    }
    case THREAD_MESSAGE_SWITCH_CAMERA:
      if (session_robot_id_ == 0) break;
      RemoveLocalStream(kVideoStreamLabel);
      camera_.ClearChoice();
      ++camera_index_;
      EnumerateVideoDevices();
      Post(THREAD_MESSAGE_ADD_LOCAL_STREAMS, 10);
      break;
    case THREAD_MESSAGE_ADD_LOCAL_VIDEO:
      AddLocalStream(kVideoStreamLabel);
      break;
    case THREAD_MESSAGE_REMOVE_LOCAL_VIDEO:
      RemoveLocalStream(kVideoStreamLabel);
      break;
    case THREAD_MESSAGE_ADD_LOCAL_STREAMS:
      if (!has_peer_connection()) break;
      AddLocalStreams();
      Post(THREAD_MESSAGE_CREATE_OFFER, 50);
      break;
    case THREAD_MESSAGE_CREATE_OFFER:
      if (auto pc = GetPeerConnection()) pc->CreateOffer(this, nullptr);
      break;
    case THREAD_MESSAGE_DATACHANNEL_STATE:
      OnDataChannelState();
      break;
    case THREAD_MESSAGE_DATACHANNEL_MESSAGE: {
      auto* text = dynamic_cast<DataChannelTextData*>(data.get());
      const int robot = session_robot_id_;
      if (text && text->text() && robot != 0) OnPilotMessage(robot, text->text()->text);
      break;
    }
    case THREAD_MESSAGE_UPDATE_REPORTED:
      if (IntData(data.get(), &value)) PostIntRecord(UI_MESSAGE_UPDATE_RESULT, value);
      break;
    case THREAD_MESSAGE_VOICE_LOCATE:
      if (IntData(data.get(), &value)) {
        voice_locate_open_ = value != 0;
        SendVoiceLocateOpen();
      }
      break;
    default:
      break;
  }
}

void Conductor::OnSignInMessage() {
  RTC_DCHECK_RUN_ON(&main_thread_);
  if (server_connection_->IsSocketAlive()) {
    // A connection still alive here is an earlier attempt that never got its answer (the
    // window gave up on it): the new attempt gets a connection of its own.
    if (!server_connection_->LoginAgain()) return;
  } else {
    server_connection_->Login();
  }
  Post(THREAD_MESSAGE_SVRHEALTHY, sign_interval_ * 1000);
}

void Conductor::OnHeartbeat() {
  RTC_DCHECK_RUN_ON(&main_thread_);
  LOG(LS_INFO) << "THREAD_MESSAGE_SVRHEALTHY";
  Post(THREAD_MESSAGE_SVRHEALTHY, sign_interval_ * 1000);
  if (server_connection_->IsSocketConnected()) {
    server_connection_->KeepAlive(std::min(3 * sign_interval_, 150), sign_interval_);
  }
}

void Conductor::OnWatchdog() {
  RTC_DCHECK_RUN_ON(&main_thread_);
  if (session_robot_id_ == 0) return;
  Post(THREAD_MESSAGE_DATACHANNEL_WATCHDOG, 1000);
  auto channel = GetDataChannel();
  const auto state = channel ? channel->state() : webrtc::DataChannelInterface::kClosed;
  switch (state) {
    case webrtc::DataChannelInterface::kConnecting:
      if (++watchdog_ticks_ >= 60) {
        LOG(LS_WARNING) << "DataChannel establish time out and close session";
        DisconnectPilot(true);
        OnStatus(STATUS_DATA_INTERRUPTED, STATUS_LEVEL_ERROR);
      }
      break;
    case webrtc::DataChannelInterface::kOpen:
      // A clock that went backwards counts as activity.
      if (NowSeconds() - last_activity_time_ < 30) {
        watchdog_ticks_ = 0;
      } else if (++watchdog_ticks_ >= 30) {
        LOG(LS_WARNING) << "DataChannel timeout and close session";
        DisconnectPilot(true);
        OnStatus(STATUS_DATA_INTERRUPTED, STATUS_LEVEL_ERROR);
      }
      break;
    default:
      // The state handler has reported the closing already.
      LOG(LS_WARNING) << "DataChannel closed and auto close session";
      DisconnectPilot(true);
      break;
  }
}

void Conductor::OnDataChannelState() {
  RTC_DCHECK_RUN_ON(&main_thread_);
  auto channel = GetDataChannel();
  if (!channel) {
    LOG(LS_INFO) << "Datachannel closed and get message while peer:" << session_robot_id_;
  } else {
    const auto state = channel->state();
    if (state == webrtc::DataChannelInterface::kOpen) {
      watchdog_ticks_ = 0;
      LOG(LS_INFO) << "Datachannel now establish ok ";
      OnStatus(STATUS_DATA_OK, STATUS_LEVEL_PROGRESS);
      return;
    }
    if (state != webrtc::DataChannelInterface::kClosed) return;
    if (session_robot_id_ != 0) {
      // The session goes on without a channel until the watchdog ends it.
      LOG(LS_WARNING) << "Datachannel now closed unexpected";
      CloseDataChannel();
    } else {
      LOG(LS_INFO) << "Datachannel now closed ";
    }
  }
  if (session_robot_id_ != 0) OnStatus(STATUS_DATA_INTERRUPTED, STATUS_LEVEL_ERROR);
}

void Conductor::OnSetupTimeout(int serial) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  if (serial != call_serial_ || !call_pending_) return;
  call_pending_ = false;
  // Refused rendezvous, no offer, a failed offer or a channel under a foreign label: without
  // this the server link would stay busy and refuse every later call until the next login.
  LOG(LS_WARNING) << "Session set-up timed out and close session";
  OnStatus(STATUS_DATA_INTERRUPTED, STATUS_LEVEL_ERROR);
  EndSession(true);
}

// ---------------------------------------------------------------------------------------------
// Server bodies

void Conductor::on_zs_message(int type, const std::string& body) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  switch (type) {
    case PACKET_UPDATE:
    case PACKET_UPDATE_ALT:
      OnUpdateBody(body);
      break;
    case PACKET_OPTION:
      OnOptionBody(body);
      break;
    case PACKET_KNOCK_RESULT:
      OnKnockBody(body);
      break;
    default:
      break;
  }
}

void Conductor::OnUpdateBody(const std::string& body) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  if (body.empty()) {
    bool robot_app;
    {
      rtc::CritScope lock(&update_lock_);
      robot_app = update_.request.request_content == "robot_app";
    }
    if (robot_app) server_connection_->CheckUpdate(UPDATE_CHECK_FIRMWARE);
    LOG(LS_INFO) << "Server Return No Update";
    return;
  }
  Json::Value json;
  if (!ParseServerBody(body, "update", true, &json)) return;
  std::unique_ptr<UpdateContext> copy;
  {
    rtc::CritScope lock(&update_lock_);
    UpdateRequest& r = update_.request;
    // A missing member keeps the older value of its field.
    rtc::GetStringFromJsonObject(json, "request_content", &r.request_content);
    rtc::GetStringFromJsonObject(json, "device_id", &r.device_id);
    rtc::GetStringFromJsonObject(json, "device_type", &r.device_type);
    rtc::GetStringFromJsonObject(json, "os", &r.os);
    rtc::GetStringFromJsonObject(json, "SHA1", &r.SHA1);
    rtc::GetStringFromJsonObject(json, "httpurl", &r.httpurl);
    rtc::GetStringFromJsonObject(json, "description", &r.description);
    rtc::GetIntFromJsonObject(json, "packageid", &r.packageid);
    rtc::GetIntFromJsonObject(json, "mandatory", &r.mandatory);
    rtc::GetIntFromJsonObject(json, "filelength", &r.filelength);
    rtc::GetIntFromJsonObject(json, "interface_versoin", &r.interface_version);
    std::string version;
    rtc::GetStringFromJsonObject(json, "version", &version);
    r.new_version = AppVersion::Parse(version);
    update_.record.userid = user_id_;
    update_.record.zoneid = zone_id_;
    // The window gets its own copy: the pair may change again under the lock at any time.
    copy.reset(new (std::nothrow) UpdateContext(update_));
  }
  PostGated(offer_gate_.get(), UI_MESSAGE_UPDATE_AVAILABLE,
            reinterpret_cast<intptr_t>(copy.release()));
}

void Conductor::OnOptionBody(const std::string& body) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  Json::Value json;
  if (!ParseServerBody(body, "option", true, &json)) return;
  int interval = 0;
  rtc::GetIntFromJsonObject(json, "signinterval", &interval);
  if (interval < 1 || interval > 299) return;
  sign_interval_ = interval;
  Post(THREAD_MESSAGE_SVRHEALTHY, interval * 1000);
  LOG(LS_WARNING) << "Received server send option for sign interval: " << interval;
}

void Conductor::OnKnockBody(const std::string& body) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  Json::Value json;
  if (!ParseServerBody(body, "knock", false, &json)) return;
  // Only the robot we knocked at may answer, and only once.
  const int knocked = knocked_robot_;
  int robot = 0;
  if (knocked == 0 || (json.isMember("robot") &&
                       (!rtc::GetIntFromJsonObject(json, "robot", &robot) || robot != knocked))) {
    LOG(LS_WARNING) << "Received a knock answer from a robot that was not knocked. " << body;
    return;
  }
  knocked_robot_ = 0;
  int accept = 0;
  rtc::GetIntFromJsonObject(json, "accept", &accept);
  PostIntRecord(UI_MESSAGE_KNOCK_ANSWER, accept);
}

void Conductor::OnUpdateRequest(const UpdateRequest& request) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  rtc::CritScope lock(&update_lock_);
  if (&request == &update_.request) return;
  update_.request.request_content = request.request_content;
  update_.request.current_version = request.current_version;
  update_.request.new_version = request.new_version;
  update_.request.device_id = request.device_id;
}
