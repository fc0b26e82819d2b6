// The data channel and the robot protocol: accepting and watching the robot's channel, the
// operator's commands written as JSON, and the robot's reports read into window messages.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "rtc/base/json.h"
#include "rtc/base/logging.h"
#include "src/common/statuscodes.h"
#include "src/conductor/conductor.h"

// Each name's position is the device kind: WriteRobotCommand indexes this table by command.kind,
// and NameIndex turns a robot's device name back into that kind.
const char* const kRobotDeviceNames[9] = {"vehicle",  "maincaps",    "explorecaps",
                                          "handcaps", "speaker",     "microphone",
                                          "monitor",  "wirecharger", "battary"};
// Indexed by command.action for the vehicle; WriteRobotCommand bounds the action by
// DRIVE_MOVERIGHT before indexing, and OnTrace maps a received action name back to its position.
const char* const kDriveActionNames[9] = {"stop",   "left",     "right",    "ahead",    "backward",
                                          "gearup", "geardown", "moveleft", "moveright"};
// Indexed by command.action for every device except the vehicle, bounded by MEDIA_ACTIVE before
// use.
const char* const kMediaActionNames[8] = {"close",    "open", "ring",     "increase",
                                          "decrease", "join", "separate", "active"};
// The empty entry at position 0 can never be matched, because lookup_name rejects empty text
// before searching.
const char* const kPeerMessageTypes[15] = {"",
                                           "offer",
                                           "answer",
                                           "updatedescription",
                                           "answerdescription",
                                           "candidate",
                                           "drive",
                                           "trace",
                                           "media",
                                           "notify",
                                           "exit",
                                           "ping",
                                           "notifyRemoteRemoveStream",
                                           "notifyRemoteAddStream",
                                           "voiceLocateOpen"};

// A linear search that returns the first position whose entry equals the text, so with duplicates
// the earlier one wins; for example "right" in kDriveActionNames gives 2. Null or empty text, a
// null table and no match all give -1, and null entries are skipped.
int lookup_name(const char* text, const char* const* table, int count) {
  if (!text || !*text || !table) return -1;
  for (int i = 0; i < count; ++i) {
    if (table[i] && std::string_view(table[i]) == text) return i;
  }
  return -1;
}

namespace {

// A name missing from the table becomes kUnknownName instead of -1, so the report still reaches
// the window; every table here has at most 15 entries, so the position fits the uint8_t.
uint8_t NameIndex(const std::string& name, const char* const* table, int count) {
  const int i = lookup_name(name.c_str(), table, count);
  return i < 0 ? kUnknownName : static_cast<uint8_t>(i);
}

// A robot integer that must fit the 16 bits of a report; a missing member reads 0.
bool Get16(const Json::Value& json, const char* key, uint16_t* out) {
  int value = 0;
  // A missing member keeps the 0 above; only a member that is present but not an integer fails.
  if (json.isMember(key) && !rtc::GetIntFromJsonObject(json, key, &value)) return false;
  // Out-of-range values fail instead of wrapping, so 70000 is refused rather than stored as 4464.
  if (value < 0 || value > 0xFFFF) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

std::string WriteStyledJson(const Json::Value& value) {
  Json::StyledWriter writer;
  return writer.write(value);
}

// OnDataChannel accepts only a channel whose label equals this one for the current session. The
// longest label is 13 characters of prefix, three 11-character ints and two underscores, 48 in
// all, so the 64-byte buffer never truncates it.
std::string Conductor::DataChannelLabel(int zone_id, int user_id, int robot_id) {
  char label[64];
  std::snprintf(label, sizeof(label), "data_channel_%d_%d_%d", zone_id, user_id, robot_id);
  return label;
}

std::string Conductor::WriteRobotCommand(const RobotCommand& command) {
  // An empty result means there is nothing to send; SendRobotCommand checks for it. This bound
  // keeps kind inside kRobotDeviceNames.
  if (command.kind > DEVICE_BATTARY) return std::string();
  // The action's bound depends on which table it will index: the drive table for the vehicle, the
  // media table for every other device.
  if (command.kind == DEVICE_VEHICLE ? command.action > DRIVE_MOVERIGHT
                                     : command.action > MEDIA_ACTIVE) {
    return std::string();
  }
  Json::Value message(Json::objectValue);
  if (command.kind == DEVICE_VEHICLE) {
    message["type"] = "drive";
    message["action"] = kDriveActionNames[command.action];
    // Turning and driving ahead carry a speed in value1, the sideways moves carry an angle in
    // value1 and a distance in value2, and stop, backward and the gear changes carry no numbers.
    switch (command.action) {
      case DRIVE_LEFT:
      case DRIVE_RIGHT:
      case DRIVE_AHEAD:
        message["speed"] = command.value1;
        break;
      case DRIVE_MOVELEFT:
      case DRIVE_MOVERIGHT:
        message["angle"] = command.value1;
        message["distance"] = command.value2;
        break;
      default:
        break;
    }
  } else {
    message["type"] = "media";
    message["action"] = kMediaActionNames[command.action];
    message["device"] = kRobotDeviceNames[command.kind];
    // Only ring, increase and decrease send value2 as "parameter".
    if (command.action == MEDIA_RING || command.action == MEDIA_INCREASE ||
        command.action == MEDIA_DECREASE) {
      message["parameter"] = command.value2;
    }
  }
  return WriteStyledJson(message);
}

// ---------------------------------------------------------------------------------------------
// The channel (signalling thread, but CloseDataChannel)

namespace {

// A channel the controller lets go of: it tells the controller nothing more, and it is closed
// unless it is closed or closing already.
void ReleaseDataChannel(const rtc::scoped_refptr<webrtc::DataChannelInterface>& channel) {
  // The observer is removed first, so the closing below reports no state change to the controller.
  channel->UnregisterObserver();
  const auto state = channel->state();
  // A channel that is closed or closing is left as it is.
  if (state == webrtc::DataChannelInterface::kOpen ||
      state == webrtc::DataChannelInterface::kConnecting) {
    channel->Close();
  }
}

}  // namespace

void Conductor::OnDataChannel(webrtc::DataChannelInterface* channel) {
  if (!channel) return;
  const std::string expected = DataChannelLabel(zone_id_, user_id_, session_robot_id_);
  // A foreign or late channel is ignored; the session then stays pending until OnSetupTimeout ends
  // it.
  if (session_robot_id_ == 0 || channel->label() != expected) {
    LOG(LS_WARNING) << "Conductor::OnDataChannel ignores the channel " << channel->label();
    return;
  }
  watchdog_ticks_ = 0;
  rtc::scoped_refptr<webrtc::DataChannelInterface> old;
  {
    rtc::CritScope lock(&pc_lock_);
    old = data_channel_;
  }
  {
    rtc::CritScope lock(&pc_lock_);
    data_channel_ = channel;
  }
  // The old channel says nothing more, and is closed: the robot's end must not stay open.
  if (old && old.get() != channel) ReleaseDataChannel(old);
  // Drops this reference to the replaced channel now that it is released.
  old = nullptr;
  channel->RegisterObserver(this);
  // With the set-up marked complete, OnSetupTimeout returns without ending the session.
  call_pending_ = false;  // the set-up is complete; the watchdog takes over
  OnStatus(STATUS_DATA_CHANNEL_INIT, STATUS_LEVEL_PROGRESS);
  // The watchdog first runs a second later, then posts itself every second while a session lasts.
  Post(THREAD_MESSAGE_DATACHANNEL_WATCHDOG, 1000);
}

void Conductor::OnStateChange() {
  auto channel = GetDataChannel();
  if (!channel) return;
  const auto state = channel->state();
  // Stamping the open moment gives the watchdog's 30-second activity window a fresh start.
  if (state == webrtc::DataChannelInterface::kOpen) last_activity_time_ = NowSeconds();
  // The state is acted on by OnDataChannelState on the main thread.
  Post(THREAD_MESSAGE_DATACHANNEL_STATE, 0);
  LOG(LS_INFO) << "DataChannel StateChange " << static_cast<int>(state);
}

void Conductor::OnMessage(const webrtc::DataBuffer& buffer) {
  // Messages arriving after the channel was let go are dropped.
  if (!GetDataChannel()) return;
  auto* text = new DataChannelText{buffer.data};
  // Each received message counts as activity for the watchdog.
  last_activity_time_ = NowSeconds();
  // The message data is owned by OnThreadMessage, whose unique_ptr deletes it after handling.
  Post(THREAD_MESSAGE_DATACHANNEL_MESSAGE, 0, new DataChannelTextData(text), false);
}

void Conductor::CloseDataChannel() {
  rtc::scoped_refptr<webrtc::DataChannelInterface> channel;
  {
    rtc::CritScope lock(&pc_lock_);
    // Moving out under the lock leaves the member empty; the release happens outside the lock.
    channel = std::move(data_channel_);
  }
  if (channel) ReleaseDataChannel(channel);
}


bool Conductor::P2PSend(const std::string& text) {
  // Our own reference: the main thread may let go of the channel meanwhile.
  auto channel = GetDataChannel();
  // Sends only on an open channel; otherwise false without sending, else the channel's own Send
  // result.
  if (!channel || channel->state() != webrtc::DataChannelInterface::kOpen) return false;
  LOG(LS_INFO) << "Conductor::P2PSend"
               << " Call DataChannel Send " << text.size() << " Bytes";
  return channel->Send(webrtc::DataBuffer(text));
}

void Conductor::SendRobotCommand(const RobotCommand& command) {
  if (session_robot_id_ == 0) return;
  const std::string text = WriteRobotCommand(command);
  if (text.empty()) return;
  P2PSend(text);
  // While the robot's hand camera is open the operator's own camera is withdrawn.
  if (command.kind == DEVICE_HANDCAPS) {
    // Closing the hand camera restores the operator's video, opening it withdraws it, each after a
    // short delay on the main thread.
    if (command.action == MEDIA_CLOSE) Post(THREAD_MESSAGE_ADD_LOCAL_VIDEO, 5);
    if (command.action == MEDIA_OPEN) Post(THREAD_MESSAGE_REMOVE_LOCAL_VIDEO, 5);
  }
}

void Conductor::SendVoiceLocateOpen() {
  Json::Value message(Json::objectValue);
  // The flag travels as the string "1" or "0", not as a number.
  message["open"] = voice_locate_open_ ? "1" : "0";
  message["type"] = "voiceLocateOpen";
  P2PSend(WriteStyledJson(message));
}

// ---------------------------------------------------------------------------------------------
// The robot's reports (main thread)

void Conductor::OnTrace(const Json::Value& json) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  LOG(LS_INFO) << " PEER_CONNECTION_TRACE";
  std::string action;
  // Made before parsing so that every early return frees it.
  auto report = std::make_unique<RobotCommand>();
  if (!rtc::GetStringFromJsonObject(json, "action", &action)) {
    LOG(LS_WARNING) << "Can't parse received action message.";
    return;
  }
  // An unknown action becomes kUnknownName and is still reported.
  report->action = NameIndex(action, kDriveActionNames, 9);
  const bool stop = report->action == DRIVE_STOP;
  // A stop reports its obstruction in value1, any other action its speed; a missing member reads
  // 0.
  if (!Get16(json, stop ? "obstruction" : "speed", &report->value1)) {
    LOG(LS_WARNING) << "Can't parse received action message.";
    return;
  }
  LOG(LS_INFO) << "$$$$ recv pilot trace: action(" << int{report->action} << ") "
               << (stop ? "obstruction(" : "speed(") << report->value1 << ")";
  // Ownership of the report passes to the window with the message.
  PostUi(UI_MESSAGE_ROBOT_REPORT, reinterpret_cast<intptr_t>(report.release()));
}

void Conductor::OnNotify(const std::string& text, const Json::Value& json) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  LOG(LS_INFO) << " PEER_CONNECTION_MEDIA_NOTIFY";
  std::string device, action;
  auto report = std::make_unique<RobotCommand>();
  // Device and action are required; a missing parameter reads 0.
  if (!rtc::GetStringFromJsonObject(json, "device", &device) ||
      !rtc::GetStringFromJsonObject(json, "action", &action) ||
      !Get16(json, "parameter", &report->value2)) {
    LOG(LS_WARNING) << "Can't parse received action message.";
    return;
  }
  report->kind = NameIndex(device, kRobotDeviceNames, 9);
  report->action = NameIndex(action, kMediaActionNames, 8);
  LOG(LS_INFO) << "$$$$ recv pilot notice: device(" << int{report->kind} << ") action("
               << int{report->action} << ") parameter(" << report->value2 << ")";
  // A battery notice goes to the power report only; the robot report is freed on return.
  if (report->kind == DEVICE_BATTARY) {
    uint16_t energy = 0;
    if (!Get16(json, "energy", &energy)) {
      LOG(LS_WARNING) << "Can't parse received action message.";
      return;
    }
    std::string charging;
    rtc::GetStringFromJsonObject(json, "charging", &charging);
    // Only the exact string "yes" counts as charging.
    onGetRemotePower(charging == "yes" ? 1 : 0, energy);
    return;
  }
  LOG(LS_INFO) << text;
  // The explore camera's join carries its calibration, which GetDistanceParams later hands out.
  if (report->kind == DEVICE_EXPLORECAPS && report->action == MEDIA_JOIN) {
    // Read aside (zeroed first, so an absent or empty object leaves it zeroed), then swapped in.
    DistanceParams params;
    Json::Value object;
    if (rtc::GetValueFromJsonObject(json, "distconvert", &object)) {
      ReadDistanceParams(object, &params);
    }
    rtc::CritScope lock(&distance_lock_);
    distance_params_ = params;
  }
  PostUi(UI_MESSAGE_ROBOT_REPORT, reinterpret_cast<intptr_t>(report.release()));
}

void Conductor::OnPing(const Json::Value& json) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  int count = 0;
  // A missing or non-integer count is echoed back as 0.
  rtc::GetIntFromJsonObject(json, "count", &count);
  Json::Value message(Json::objectValue);
  message["count"] = count;
  message["type"] = "ping";
  P2PSend(WriteStyledJson(message));
}

void Conductor::onGetRemotePower(int charging, int percent) {
  RTC_DCHECK_RUN_ON(&main_thread_);
  LOG(LS_INFO) << "Conductor::onGetRemotePower"
               << " ChargeState:[" << charging << "] Power[" << percent << "] ";
  // On allocation failure a null report is still posted.
  auto* report = new (std::nothrow) PowerReport;
  if (report) {
    report->charging = charging;
    report->percent = percent;
  }
  PostUi(UI_MESSAGE_ROBOT_POWER, reinterpret_cast<intptr_t>(report));
}

// ---------------------------------------------------------------------------------------------
// The explore camera's calibration

namespace {

// Exactly `n` numbers, else the output stays as it is.
void ReadDoubles(const Json::Value& object, const char* key, double* out, size_t n) {
  Json::Value array;
  std::vector<double> values;
  if (!rtc::GetValueFromJsonObject(object, key, &array) ||
      !rtc::JsonArrayToDoubleVector(array, &values) || values.size() != n) {
    return;
  }
  std::copy(values.begin(), values.end(), out);
}

}  // namespace

bool Conductor::ReadDistanceParams(const Json::Value& object, DistanceParams* params) {
  *params = DistanceParams();
  if (!object.isObject()) return false;
  rtc::GetIntFromJsonObject(object, "version", &params->version);
  double maxdistance = 0;
  // A non-finite or huge value becomes 0, which the later 100 to 1000 check refuses; the 1e30
  // bound keeps the float conversion in range.
  if (rtc::GetDoubleFromJsonObject(object, "maxdistance", &maxdistance)) {
    // Kept at single precision, as the robot's calibration tool writes it.
    params->maxdistance = std::isfinite(maxdistance) && std::fabs(maxdistance) < 1e30
                              ? static_cast<double>(static_cast<float>(maxdistance))
                              : 0;
  }
  Json::Value resolution;
  std::vector<int> size;
  // Only a two-integer array is taken, width then height.
  if (rtc::GetValueFromJsonObject(object, "resolution", &resolution) &&
      rtc::JsonArrayToIntVector(resolution, &size) && size.size() == 2) {
    params->width = size[0];
    params->height = size[1];
  }
  ReadDoubles(object, "corrector_plate", params->corrector_plate, 4);
  ReadDoubles(object, "intrinsic", params->intrinsic, 4);
  ReadDoubles(object, "distortion", params->distortion, 4);
  ReadDoubles(object, "matrix", params->matrix, 9);
  ReadDoubles(object, "translation", params->translation, 3);
  return true;
}

void Conductor::ClearDistanceParams() {
  rtc::CritScope lock(&distance_lock_);
  distance_params_ = DistanceParams();
}

// Snapshots the stored calibration under the lock and applies load_distance_params' first checks:
// a session, version 2, nonzero sizes and a maximum distance from 100 to 1000. The pointer is to a
// member that the next successful call overwrites.
DistanceParams* Conductor::GetDistanceParams() {
  DistanceParams p;
  {
    rtc::CritScope lock(&distance_lock_);
    p = distance_params_;
  }
  if (session_robot_id_ == 0 || p.version != 2 || p.width == 0 || p.height == 0 ||
      !(p.maxdistance >= 100 && p.maxdistance <= 1000)) {
    return nullptr;
  }
  window_distance_params_ = p;
  return &window_distance_params_;
}
