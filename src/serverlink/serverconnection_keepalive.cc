// The server link's keep-alive: pings at the server's interval and the silent-server time-out.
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

bool ServerConnection::KeepAlive(int timeout_s, int ping_interval_s) {
  RTC_DCHECK_RUN_ON(&link_thread_);
  uint16_t userid;
  uint32_t zoneid;
  std::string key;
  {
    rtc::CritScope lock(&users_lock_);
    userid = own_info_.userid;
    zoneid = own_info_.zoneid;
    key = settings_.my_key;
  }
  if (!IsSocketConnected() || zoneid == 0 || userid == 0) return false;
  // Silence is a whole time-out without a byte, or a frame that has been coming for longer than
  // the time-out at less than kMinFrameRate bytes a second since its first byte: a server that
  // announces a long packet and then sends a byte now and then says nothing, while a long frame
  // that keeps coming at a real rate is waited for however long it takes.
  const int64_t now = NowMs();
  const int64_t elapsed_s = (now - last_recv_time_ms_) / 1000;
  const int64_t frame_ms = now - frame_started_ms_;
  const int64_t frame_bytes = recv_buffer_.length();
  const bool crawling = frame_bytes > 0 && frame_ms / 1000 >= timeout_s &&
                        frame_bytes * 1000 < kMinFrameRate * frame_ms;
  if (elapsed_s >= timeout_s || crawling) {
    if (crawling) {
      LOG(LS_WARNING) << "a frame has brought " << frame_bytes << " bytes in " << frame_ms / 1000
                      << " s: too slow to wait for";
    }
    LOG(LS_ERROR) << "Zs connection timkeout and reconnect";
    ReconnectLater();
    ReportStatus(STATUS_ZS_CONNECTING, STATUS_LEVEL_ERROR);
    return false;
  }
  if (elapsed_s < ping_interval_s) return true;
  std::string text;
  FormatBounded(&text, 127, "{ \"user\":%d,\"step\":%d,\"type\":\"ping\",\"launchtime\":%d }",
                static_cast<int>(userid), ping_step_,
                static_cast<int>(static_cast<uint32_t>(::time(nullptr))));
  ++ping_step_;
  PostPacket(MakePacket(PACKET_PING, zoneid, userid, 0, text, key.c_str(), true), 0,
             "Post alive packet at step:" + std::to_string(ping_step_));
  return true;
}

void ServerConnection::OnPingResult(const std::string& body) {
  RTC_DCHECK_RUN_ON(&link_thread_);
  Json::Value json;
  if (!rtc::ParseJson(body, &json)) return;
  unsigned user = 0;
  int step = 0;
  if (!GetBounded(json, "user", 0xFFFF, &user)) return;
  rtc::GetIntFromJsonObject(json, "step", &step);
  bool mine;
  {
    rtc::CritScope lock(&users_lock_);
    mine = user == own_info_.userid;
  }
  if (mine) LOG(LS_INFO) << "ServerConnection Receive ZS callback ping:" << step;
}
