// The server link's records for the server: the session record and the update exchange.
#include "src/serverlink/serverconnection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"
#include "src/common/credentials.h"
#include "src/common/statuscodes.h"
#include "src/common/utilities.h"
#include "src/common/vxpacket.h"
#include "src/serverlink/serverlink_text.h"

using namespace serverlink_text;

// Builds reports and requests for the server and posts them as packets encrypted with my_key: the
// session record, the update check and the update result. CheckUpdate only queues
// THREAD_MESSAGE_CHECKUPDATE; DoCheckUpdate later builds the request on the link thread, shows it
// to the observer and sends it. DoUpdateResult sends the outcome and then queues
// THREAD_MESSAGE_UPDATE_REPORTED. RecordSession builds its whole packet under users_lock_, while
// the other two format outside it and take the lock only to read ids and key.
bool ServerConnection::RecordSession(int64_t begin_time_s) {
  std::unique_ptr<CVxpacket> packet;
  {
    rtc::CritScope lock(&users_lock_);
    // A record is only made while signed in and in a session with a coworker; otherwise nothing is
    // sent and false is returned. Begin and end go out as int seconds, the end being the current
    // time.
    if (own_info_.userid == 0 || own_info_.coworkerid == 0) return false;
    std::string text;
    FormatBounded(&text, 127,
                  "{ \"zoneid\":%d, \"robot\":%d, \"pilot\":%d,\"begin\":%d,\"end\":%d "
                  ",\"type\":\"recordsession\" }",
                  static_cast<int>(own_info_.zoneid), static_cast<int>(own_info_.userid),
                  static_cast<int>(own_info_.coworkerid), static_cast<int>(begin_time_s),
                  static_cast<int>(::time(nullptr)));
    packet = MakePacket(PACKET_RECORD_SESSION, own_info_.zoneid, own_info_.userid, 0, text,
                        settings_.my_key.c_str(), true);
  }
  return PostPacket(std::move(packet), 0, "Post session record packet");
}

void ServerConnection::CheckUpdate(int kind) {
  // Has no thread check: it only posts the kind as message data, and the work runs in
  // DoCheckUpdate.
  PostMessage(THREAD_MESSAGE_CHECKUPDATE, 100, new rtc::TypedMessageData<int>(kind), false);
}

void ServerConnection::DoCheckUpdate(int kind) {
  RTC_DCHECK_RUN_ON(&link_thread_);
  UpdateRequest request;
  std::string device_type;
  {
    rtc::CritScope lock(&users_lock_);
    // Each known kind sets what is asked for, the device id and the current version. The pilot app
    // uses this machine's id and the others use settings_.unique. Only the firmware check reports
    // own_info_.firmware instead of the file version. An unknown kind is logged and nothing is
    // sent.
    switch (kind) {
      case UPDATE_CHECK_PILOT_APP: {
        char id[33] = {};
        int id_len = 0;
        GetMachineId(id, &id_len);
        request.request_content = "pilot_app";
        request.device_id = id;
        request.current_version = GetFileVersion();
        device_type = "pc";
        break;
      }
      case UPDATE_CHECK_ROBOT_APP:
        request.request_content = "robot_app";
        request.device_id = settings_.unique;
        request.current_version = GetFileVersion();
        device_type = "telva";
        break;
      case UPDATE_CHECK_FIRMWARE:
        request.request_content = "862_firmware";
        request.device_id = settings_.unique;
        request.current_version = own_info_.firmware;
        device_type = "telva";
        break;
      default:
        LOG(LS_WARNING) << "Unkown upgrade request messsage THREAD_MESSAGE_CHECKUPDATE param:"
                        << kind;
        return;
    }
  }
  request.device_type = device_type;
  request.os = "windows";
  request.interface_version = 2;
  // The observer is called before the text is built. Request content, current version and device
  // id are read back from request afterwards, while device type, os and interface version come
  // from the locals and constants.
  if (observer_) observer_->OnUpdateRequest(request);
  std::string text;
  // The device id is JSON-escaped because it may hold arbitrary text; a text over the bound is not
  // sent.
  if (!FormatBounded(&text, 511,
                     "{ \"interface_version\":%d, \"request_content\":\"%s\", "
                     "\"current_version\":\"%s\", \"device_type\":\"%s\",\"os\":\"%s\", "
                     "\"device_id\":\"%s\", \"reserved\":\"\" }",
                     2, request.request_content.c_str(),
                     request.current_version.ToString().c_str(), device_type.c_str(), "windows",
                     JsonEscape(request.device_id).c_str())) {
    LOG(LS_ERROR) << "update check text too long; not sent";
    return;
  }
  std::unique_ptr<CVxpacket> packet;
  {
    rtc::CritScope lock(&users_lock_);
    packet = MakePacket(PACKET_UPDATE, own_info_.zoneid, own_info_.userid, 0, text,
                        settings_.my_key.c_str(), true);
  }
  PostPacket(std::move(packet), 0);
}

void ServerConnection::DoUpdateResult(const UpdateResultData& data) {
  RTC_DCHECK_RUN_ON(&link_thread_);
  const SoftwareUpdateRecord& record = data.record;
  const UpdateRequest& request = data.request;
  std::string text;
  // result is 1 when errorid is 0 and 0 otherwise. The software and device type fields are fixed
  // to the pilot app on a pc, whatever the request says.
  if (!FormatBounded(&text, 2047,
                     "{\"operation\":\"software_update\", \"result\":%d, "
                     "\"software_type\":\"pilot_app\", \"device_type\":\"pc\", "
                     "\t\t\t\t\t\t\t\t\"os\":\"%s\", \"errorid\":%d, \"errorinfo\":\"%s\", "
                     "\"device_id\":\"%s\", \"packageid\":%d, \"userid\":%d, \"zoneid\":%d }",
                     record.errorid == 0 ? 1 : 0, JsonEscape(request.os).c_str(), record.errorid,
                     JsonEscape(record.errorinfo).c_str(), JsonEscape(request.device_id).c_str(),
                     request.packageid, record.userid, record.zoneid)) {
    LOG(LS_ERROR) << "update result text too long; not sent";
  } else if (record.userid > 0 && record.userid <= 0xFFFF && record.zoneid >= 0) {
    std::string key;
    {
      rtc::CritScope lock(&users_lock_);
      key = settings_.my_key;
    }
    PostPacket(MakePacket(PACKET_UPDATE_RESULT, static_cast<uint32_t>(record.zoneid),
                          record.userid, 0, text, key.c_str(), true),
               0);
  }
  // Queued whether or not the result was sent, carrying errorid.
  PostMessage(THREAD_MESSAGE_UPDATE_REPORTED, 200, new rtc::TypedMessageData<int>(record.errorid),
              false);
}
