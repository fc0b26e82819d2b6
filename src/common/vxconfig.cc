#include "src/common/vxconfig.h"

#include <json/json.h>

#include <cstring>

#include "rtc/base/json.h"
#include "rtc/base/logging.h"
#include "src/common/bytebuffer.h"
#include "src/common/utilities.h"

namespace {

// A configuration is a few hundred bytes; anything near this is not one.
constexpr int kMaxConfigBytes = 1 << 20;

LocalConfig& MutableConfig() {
  static LocalConfig config;
  return config;
}

// A text member: a JSON text, or a number or boolean in its text form. Anything else, or no
// member, leaves `out` as it was.
void ReadText(const Json::Value& obj, const char* key, std::string* out) {
  rtc::GetStringFromJsonObject(obj, key, out);
}

// An int member: a JSON number or a text of decimal digits. A text that holds no number (that
// fits) reads as 0; any other kind, or no member, leaves `out` as it was.
void ReadInt(const Json::Value& obj, const char* key, int* out) {
  Json::Value value;
  if (!rtc::GetValueFromJsonObject(obj, key, &value)) return;
  if (rtc::GetIntFromJson(value, out)) return;
  if (value.isString()) *out = 0;
}

// The file's content as UTF-8 text up to its first zero: a UTF-16 file (little-endian, with its
// byte-order mark) is converted, a UTF-8 byte-order mark is dropped.
std::string DecodeContent(const ByteBuffer& buffer) {
  const auto* bytes = buffer.data();
  const int length = buffer.length();
  if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
    std::u16string units;
    for (int i = 2; i + 1 < length; i += 2) {
      const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
      if (unit == 0) break;
      units.push_back(unit);
    }
    return Utf16ToUtf8(units);
  }
  int begin = 0;
  if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) begin = 3;
  const char* text = reinterpret_cast<const char*>(bytes) + begin;
  const void* nul = std::memchr(text, '\0', static_cast<size_t>(length - begin));
  const size_t size =
      nul ? static_cast<const char*>(nul) - text : static_cast<size_t>(length - begin);
  return std::string(text, size);
}

void ReadZoneList(const Json::Value& root, LocalConfig* config) {
  std::vector<Json::Value> shortcuts;
  Json::Value shortcut;
  if (rtc::GetValueFromJsonObject(root, "shortcut", &shortcut))
    rtc::JsonArrayToValueVector(shortcut, &shortcuts);

  std::vector<ZoneEntry> zones(shortcuts.size() + 1);
  ReadText(root, "zsserver", &zones[0].zs_server);
  // One port travels down the list: an element without its own takes the one read last.
  int port = 0;
  ReadInt(root, "zsport", &port);
  zones[0].zs_port = static_cast<uint16_t>(port);
  for (size_t i = 0; i < shortcuts.size(); ++i) {
    ZoneEntry& entry = zones[i + 1];
    ReadText(shortcuts[i], "zone", &entry.zone);
    ReadText(shortcuts[i], "zsserver", &entry.zs_server);
    ReadInt(shortcuts[i], "zsport", &port);
    entry.zs_port = static_cast<uint16_t>(port);  // the low 16 bits, as the file has always meant
  }
  config->zone_list = std::move(zones);
}

void ReadMainCamera(const Json::Value& root, LocalConfig* config) {
  config->main_camera_id = "anydevice";
  Json::Value camera;
  if (!rtc::GetValueFromJsonObject(root, "maincamera", &camera)) return;
  // An empty object, an empty array and null all read as "no restriction".
  if (camera.empty()) return;
  int enable = 1;
  ReadInt(camera, "enable", &enable);
  if (enable != 1) return;
  std::string vid, pid;
  ReadText(camera, "vid", &vid);
  ReadText(camera, "pid", &pid);
  ToLowerInPlace(vid);
  ToLowerInPlace(pid);
  if (vid.empty() || pid.empty()) return;
  config->main_camera_id = "vid_" + vid;
  config->second_camera_id = "pid_" + pid;
}

}  // namespace

std::string LocalConfigPath() {
  const std::string dir = GetAppDataDir();
  if (dir.empty()) return std::string();
  return dir + "orvalen.cfg";
}

bool ReadLocalConfigFile(const std::string& path, LocalConfig* config) {
  ByteBuffer buffer;
  // A file too large to be a configuration counts as no file at all.
  if (path.empty() || !buffer.LoadFile(path, kMaxConfigBytes) || buffer.length() < 4) return false;

  Json::Value root;
  if (!rtc::ParseJson(DecodeContent(buffer), &root)) {
    LOG(LS_INFO) << "Local Config Json Parse Error ";
    config->main_camera_id = "anydevice";
    return true;
  }

  ReadText(root, "rsserver", &config->rs_server);
  ReadInt(root, "run_mode_debug", &config->run_mode_debug);
  ReadInt(root, "rsport", &config->rs_port);
  ReadText(root, "password_suffix", &config->password_suffix);
  ReadZoneList(root, config);
  ReadMainCamera(root, config);
  return true;
}

bool ReadLocalConfig() {
  return ReadLocalConfigFile(LocalConfigPath(), &MutableConfig());
}

const LocalConfig& GetLocalConfig() {
  return MutableConfig();
}

CameraIds GetCameraIds() {
  const LocalConfig& config = GetLocalConfig();
  return {config.main_camera_id, config.second_camera_id};
}

const std::vector<ZoneEntry>& GetZoneList() {
  return GetLocalConfig().zone_list;
}
