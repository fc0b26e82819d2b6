/*
 * Maps status codes to fixed operator texts in UTF-16 by a linear search over one constant table,
 * and builds the UTF-8 form on top of that search. A code without an entry gives an empty text and
 * a length of 0.
 */
#include "common/statuscodes.h"

#include "common/utilities.h"

namespace {

// text points at a string literal with static lifetime, so no entry owns storage.
struct StatusEntry {
  int code;
  const char16_t* text;
};

// The texts are shown to the operator as they stand; their punctuation (full-width or ASCII) is
// part of them.
constexpr StatusEntry kStatusTexts[] = {
    {STATUS_OK, u"运转正常！"},
    {STATUS_FATAL, u"致命错误！"},
    {STATUS_BAD_REQUEST, u"请求错误！"},
    {STATUS_BAD_REQUEST_DATA, u"请求的数据参数错误！"},
    {STATUS_SERVICE_PAUSED, u"服务器暂停服务,请稍后再试！"},
    {STATUS_CLIENT_TOO_OLD, u"对不起,您的软件版本太低,请升级以后登录！"},
    {STATUS_NO_SUCH_ACCOUNT, u"此账号不存在,请与管理员联系！"},
    {STATUS_WRONG_PASSWORD, u"密码错误！"},
    {STATUS_ALREADY_LOGGED_IN, u"此账号已经登陆,请稍后再试！"},
    {STATUS_NO_SUCH_ZONE, u"不存在的工作区！"},
    {STATUS_RELOGIN_FAILED, u"重登录失败!"},
    {STATUS_ACCOUNT_EXPIRED, u"此账号已过期，请联系管理员！"},
    {STATUS_ACCOUNT_DISABLED, u"此账号已停用，请联系管理员！"},
    {STATUS_NEW_VERSION, u"有新的客户端版本，请您升级！"},
    {STATUS_ROBOT_OFFLINE, u"机器人端已经下线,请稍后再试！"},
    {STATUS_PEER_WORKING, u"对端正在工作,请稍后再试！"},
    {STATUS_PEER_BUSY, u"对端正在工作,请稍后再试！"},
    {STATUS_NO_PERMISSION, u"对不起,没有操作这个机器人的权限！"},
    {STATUS_ROBOT_MAINTENANCE, u"机器人端正在维护设备，请稍后再试！"},
    {STATUS_ROBOT_CAMERA_FAULT, u"机器人端摄像头设备故障，请与管理员联系！"},
    {STATUS_ROBOT_DRIVE_FAULT, u"机器人端机电设备故障，禁止移动！"},
    {STATUS_ROBOT_CHARGING, u"充电设备连接中，禁止移动！"},
    {STATUS_ROBOT_BATTERY_LOW, u"机器人电量低，请充电！"},
    {STATUS_NET_INIT, u"初始化本地网络..."},
    {STATUS_NET_DEVICE_DOWN, u"本地网络设备未工作！"},
    {STATUS_NET_SETTINGS, u"本地网络设置异常！"},
    {STATUS_NET_BANDWIDTH, u"本地网络带宽不足！"},
    {STATUS_NET_INTERRUPTED, u"本地网络中断,请联系管理员！"},
    {STATUS_NET_CONNECT_FAILED, u"通过网络连接服务器失败,请联系管理员！"},
    {STATUS_NET_FORMAT_ERROR, u"数据解析格式错误！"},
    {STATUS_NET_DECRYPT_ERROR, u"加密数据解析错误！"},
    {STATUS_NET_RESOLVE_ERROR, u"域名解析错误！"},
    {STATUS_NET_SOCKET_ERROR, u"不能创建连接！"},
    {STATUS_NAV_REFUSED, u"机器人工作中，不能接受新的导航！"},
    {STATUS_ZS_CONNECTING, u"连接ZS服务器..."},
    {STATUS_RS_CONNECTING, u"连接RS服务器..."},
    {STATUS_ZS_CLOSED, u"与zs连接关闭"},
    {STATUS_LOCAL_INFO_ERROR, u"读取本地信息失败！"},
    {STATUS_NET_OK, u"网络工作正常！"},
    {STATUS_DEVICE_INIT, u"初始化机器人设备..."},
    {STATUS_DEVICE_OPEN_FAILED, u"打开机器人设备失败！"},
    {STATUS_DEVICE_READ_FAILED, u"机器人设备读取数据失败！"},
    {STATUS_DEVICE_WRITE_FAILED, u"机器人设备发送数据失败！"},
    {STATUS_DEVICE_CONTROL_FAILED, u"机器人设备控制失败！"},
    {STATUS_DRIVE_INIT_ERROR, u"机器人驱动设备初始化响应异常！"},
    {STATUS_DRIVE_FAULT, u"机器人驱动设备故障！"},
    {STATUS_DEVICE_OK, u"机器人设备工作正常！"},
    {STATUS_MEDIA_INIT, u"初始化媒体设备..."},
    {STATUS_LOCAL_CAMERA_FAILED, u"打开本地摄像头失败！"},
    {STATUS_EXPLORE_CAMERA_FAILED, u"打开探路摄像头失败！"},
    {STATUS_HAND_CAMERA_FAILED, u"打开手持摄像头失败！"},
    {STATUS_LOCAL_AUDIO_FAILED, u"打开本地音频设备失败！"},
    {STATUS_LOCAL_DEVICE_FAILED, u"初始化本地设备失败！"},
    {STATUS_LOCAL_MEDIA_FAILED, u"初始化本地媒体设备失败！"},
    {STATUS_MEDIA_OK, u"初始化媒体设备成功！"},
    {STATUS_NAV_WAITING, u"等待导航..."},
    {STATUS_NAV_START, u"启动导航！"},
    {STATUS_NO_REMOTE_VIDEO, u"尚未收到远端视频流,请稍后"},
    {STATUS_DATA_CHANNEL_INIT, u"初始化数据通道..."},
    {STATUS_DATA_INTERRUPTED, u"数据流传输中断，请稍后再试！"},
    {STATUS_DATA_OK, u"数据流传输正常！"},
};

// 61 is the number of codes named in StatusCode. An entry added or dropped without changing the
// enum breaks the build, but a repeated or wrong code still compiles.
static_assert(sizeof(kStatusTexts) / sizeof(kStatusTexts[0]) == 61);

}  // namespace

// The first entry with the code wins. Two codes can share one text, as STATUS_PEER_WORKING and
// STATUS_PEER_BUSY do. The returned length counts UTF-16 units, not characters.
int StatusText(int code, std::u16string* out) {
  for (const StatusEntry& e : kStatusTexts) {
    if (e.code == code) {
      *out = e.text;
      return static_cast<int>(out->size());
    }
  }
  // Clearing out keeps an earlier text from staying behind for an unknown code.
  out->clear();
  return 0;
}

std::string StatusTextUtf8(int code) {
  std::u16string text;
  // The return value is not needed here: an unknown code has already emptied text, so the
  // conversion gets an empty input.
  StatusText(code, &text);
  return Utf16ToUtf8(text);
}
