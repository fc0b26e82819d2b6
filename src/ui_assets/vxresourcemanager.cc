/*
 * Maps image ids and states to PNG files and keeps each decoded bitmap for the manager's life.
 * GetImage builds a cache key from the id and the state's key suffix, and returns a cached bitmap
 * at once when there is one. Otherwise it takes the caller's path, or one ResolveImagePath builds,
 * decodes it through the loader and stores the result under that key. ResolveImagePath picks the
 * category folder by the first word of kCategories found in the id, then adds the id's base name
 * from BaseNames when it is listed, the state's file word and ".png". The folder set by
 * SetBaseFolder starts each resolved path; while none is set, resolved paths begin with the
 * category folder.
 */
#include "src/ui_assets/vxresourcemanager.h"

#include <string_view>
#include <utility>

#include "platform/media/image_file.h"
#include "rtc/base/logging.h"

namespace {

// Per state: the suffix that keeps the cache keys of different states apart, and the word put
// after the base name in the file name.
struct StateWords {
  const char* key_suffix;
  const char* file_word;
};

// Indexed by state, so its five rows must stay in ImageState's order. Rows 0 and 1 differ only in
// their key suffix, so plain and normal load the same file into two cache entries.
constexpr StateWords kStates[] = {
    {"", ""},
    {"_NORMAL", ""},
    {"_OVER", "over"},
    {"_FOCUS", "focus"},
    {"_DISABLE", "disable"},
};
// GetImage and ResolveImagePath both reject any state above this before they index kStates.
constexpr unsigned kLastState = IMAGE_STATE_DISABLE;

// Searched in this order by containment: an id such as "IMAGE_SIDE_HANDSTREAM" belongs to the
// side bar, not to the hand camera.
constexpr std::pair<const char*, const char*> kCategories[] = {
    {"TITLE", "title/"},
    {"CONTROL", "control/"},
    {"SIDE", "side/"},
    {"LOCALSTREAM", "loc/"},
    {"EXPLORESTREAM", "exp/"},
    {"HANDSTREAM", "hand/"},
    {"SIGN", "sign/"},
    {"STANDBY", "standby/"},
    {"POWER", "power/"},
    {"NOSTREAM", ""},
    {"CAPTION", "caption/"},
    {"KNOCK", "knock/"},
};

// Built on the first call and never destroyed, so the reference it returns stays valid until the
// program ends. The keys are string_views over literals, which live for the whole run, and the map
// keeps them sorted, which gives ListedIds its order. Several ids share a base name, and the
// category folder tells their files apart: "close" lies under loc/, exp/ and caption/.
const std::map<std::string_view, const char*>& BaseNames() {
  static const auto* names = new std::map<std::string_view, const char*>{
    {"IMAGE_CONTROL_FOWARD", "forward"},
    {"IMAGE_CONTROL_LEFT", "left"},
    {"IMAGE_CONTROL_RIGHT", "right"},
    {"IMAGE_CONTROL_STOP", "stop"},
    {"IMAGE_CONTROL_BKGROUND", "controlbk"},
    {"IMAGE_CONTROL_ROBOT_HAND_BTN", "hand"},
    {"IMAGE_CONTROL_ROBOT_HAND_CLOSE_BTN", "hand_close"},
    {"IMAGE_CONTROL_ROBOT_MIC_BTN", "microphone"},
    {"IMAGE_CONTROL_ROBOT_MIC_MUTE_BTN", "microphone_mute"},
    {"IMAGE_CONTROL__ROBOT_SPEAKER_BTN", "horn"},
    {"IMAGE_CONTROL_ROBOT_SPEAKER_MUTE_BTN", "horn_mute"},
    {"IMAGE_CONTROL_ROBOT_SET_VOL", "small_horn"},
    {"IMAGE_CONTROL_ROBOT_SET_VOL_MUTE", "small_horn_mute"},
    {"IMAGE_CONTROL_ROBOT_SET_VOL_SUB", "vol_sub"},
    {"IMAGE_CONTROL_ROBOT_SHOW_VOL0", "num0"},
    {"IMAGE_CONTROL_ROBOT_SHOW_VOL1", "num1"},
    {"IMAGE_CONTROL_ROBOT_SHOW_VOL2", "num2"},
    {"IMAGE_CONTROL_ROBOT_SHOW_VOL3", "num3"},
    {"IMAGE_CONTROL_ROBOT_SHOW_VOL4", "num4"},
    {"IMAGE_CONTROL_ROBOT_SHOW_VOL5", "num5"},
    {"IMAGE_CONTROL_ROBOT_SHOW_VOL6", "num6"},
    {"IMAGE_CONTROL_ROBOT_SHOW_VOL7", "num7"},
    {"IMAGE_CONTROL_ROBOT_SHOW_VOL8", "num8"},
    {"IMAGE_CONTROL_ROBOT_SHOW_VOL9", "num9"},
    {"IMAGE_CONTROL_ROBOT_SHOW_VOL10", "num10"},
    {"IMAGE_CONTROL_ROBOT_SET_VOL_ADD", "vol_add"},
    {"IMAGE_CONTROL_ROBOT_INFO_BAR", "robot_info_bk"},
    {"IMAGE_CONTROL_ROBOT_VOL_LOCATE", "voice_locate"},
    {"IMAGE_CONTROL_ROBOT_VOL_LOCATE_CLOSE", "voice_locate_close"},
    {"IMAGE_SIDE_BKGROUND", "sidebk"},
    {"IMAGE_SIDE_SCREEN", "screen"},
    {"IMAGE_SIDE_FULLSCREEN", "fscreen"},
    {"IMAGE_SIDE_LOCALSTREAM", "local"},
    {"IMAGE_SIDE_EXPLORESTREAM", "explore"},
    {"IMAGE_SIDE_LOCALSTREAMCLOSE", "localclose"},
    {"IMAGE_SIDE_EXPLORESTREAMCLOSE", "exploreclose"},
    {"IMAGE_SIDE_PILOT_MIC", "microphone"},
    {"IMAGE_SIDE_PILOT_MIC_MUTE", "microphone_mute"},
    {"IMAGE_SIDE_PILOT_SPEAKER", "horn"},
    {"IMAGE_SIDE_PILOT_SPEAKER_MUTE", "horn_mute"},
    {"IMAGE_SIDE_PILOT_SETBAR", "setbar"},
    {"IMAGE_SIDE_PILOT_SET_VOL", "horn_small"},
    {"IMAGE_SIDE_PILOT_SET_VOL_MUTE", "horn_mute_small"},
    {"IMAGE_SIDE_PILOT_SET_VOL_SUB", "vol_sub"},
    {"IMAGE_SIDE_PILOT_SHOW_VOL0", "num0"},
    {"IMAGE_SIDE_PILOT_SHOW_VOL1", "num1"},
    {"IMAGE_SIDE_PILOT_SHOW_VOL2", "num2"},
    {"IMAGE_SIDE_PILOT_SHOW_VOL3", "num3"},
    {"IMAGE_SIDE_PILOT_SHOW_VOL4", "num4"},
    {"IMAGE_SIDE_PILOT_SHOW_VOL5", "num5"},
    {"IMAGE_SIDE_PILOT_SHOW_VOL6", "num6"},
    {"IMAGE_SIDE_PILOT_SHOW_VOL7", "num7"},
    {"IMAGE_SIDE_PILOT_SHOW_VOL8", "num8"},
    {"IMAGE_SIDE_PILOT_SHOW_VOL9", "num9"},
    {"IMAGE_SIDE_PILOT_SHOW_VOL10", "num10"},
    {"IMAGE_SIDE_PILOT_SET_VOL_ADD", "vol_add"},
    {"IMAGE_SIDE_HANDSTREAM", "hand"},
    {"IMAGE_SIDE_HANDSTREAMCLOSE", "handclose"},
    {"IMAGE_SIDE_HANGUP", "hangup"},
    {"IMAGE_SIDE_ROBOT_TOOLBAR", "robot_toolbar"},
    {"IMAGE_SIDE_ROBOT_SETBAR", "robot_toolbar"},
    {"IMAGE_SIDE_SWITCH_NEXT", "switch_next"},
    {"IMAGE_LOCALSTREAM_BKGROUND", "locbk"},
    {"IMAGE_LOCALSTREAM_SWITCH", "switch"},
    {"IMAGE_LOCALSTREAM_CLOSE", "close"},
    {"IMAGE_LOCALSTREAM_LOCAL_EMPTY", "local_empty"},
    {"IMAGE_LOCALSTREAM_REMOTE_EMPTY_SMALL", "remote_empty_small"},
    {"IMAGE_LOCALSTREAM_REMOTE_EMPTY_LARGE", "remote_empty_large"},
    {"IMAGE_EXPLORESTREAM_BKGROUND", "expbk"},
    {"IMAGE_EXPLORESTREAM_GRID", "mtagrid"},
    {"IMAGE_EXPLORESTREAM_CLOSE", "close"},
    {"IMAGE_HANDSTREAM_BKGROUND", "handbk"},
    {"IMAGE_SIGN_FOLLOW", "follow"},
    {"IMAGE_SIGN_HANDMODE", "handmode"},
    {"IMAGE_STANDBY_NORMAL", "normalwait"},
    {"IMAGE_STANDBY_CONNECTING", "connecting"},
    {"IMAGE_STANDBY_FAILCONNECT", "failconnect"},
    {"IMAGE_STANDBY_FAILDEVICE", "faildevice"},
    {"IMAGE_STANDBY_FAILREPORT", "failreport"},
    {"IMAGE_STANDBY_INIT", "initdevice"},
    {"IMAGE_STANDBY_REMOTE_EMPTY", "remote_empty"},
    {"IMAGE_STANDBY_LOCAL_EMPTY", "local_empty"},
    {"IMAGE_POWER_N100", "normal100"},
    {"IMAGE_POWER_N80", "normal80"},
    {"IMAGE_POWER_N60", "normal60"},
    {"IMAGE_POWER_N40", "normal40"},
    {"IMAGE_POWER_N20", "normal20"},
    {"IMAGE_POWER_N0", "normal0"},
    {"IMAGE_POWER_C100", "charge100"},
    {"IMAGE_POWER_C80", "charge80"},
    {"IMAGE_POWER_C60", "charge60"},
    {"IMAGE_POWER_C40", "charge40"},
    {"IMAGE_POWER_C20", "charge20"},
    {"IMAGE_POWER_C0", "charge0"},
    {"IMAGE_POWER_PILOT_N100", "pnormal100"},
    {"IMAGE_POWER_PILOT_N80", "pnormal80"},
    {"IMAGE_POWER_PILOT_N60", "pnormal60"},
    {"IMAGE_POWER_PILOT_N40", "pnormal40"},
    {"IMAGE_POWER_PILOT_N20", "pnormal20"},
    {"IMAGE_POWER_PILOT_N0", "pnormal0"},
    {"IMAGE_POWER_PILOT_C100", "pcharge100"},
    {"IMAGE_POWER_PILOT_C80", "pcharge80"},
    {"IMAGE_POWER_PILOT_C60", "pcharge60"},
    {"IMAGE_POWER_PILOT_C40", "pcharge40"},
    {"IMAGE_POWER_PILOT_C20", "pcharge20"},
    {"IMAGE_POWER_PILOT_C0", "pcharge0"},
    {"IMAGE_NOSTREAM_BKGROUND", "vx"},
    {"IMAGE_CAPTION_MINBOX", "min"},
    {"IMAGE_CAPTION_CLOSEBOX", "close"},
    {"IMAGE_CAPTION_BKGROUND", "captionbk"},
    {"IMAGE_KNOCK_ACCEPT1", "accept1"},
    {"IMAGE_KNOCK_ACCEPT2", "accept2"},
    {"IMAGE_KNOCK_ACCEPT3", "accept3"},
    {"IMAGE_KNOCK_REFUSE", "refuse"},
    {"IMAGE_KNOCK_REFUSE1", "refuse1"},
    {"IMAGE_KNOCK_REFUSE2", "refuse2"},
    {"IMAGE_KNOCK_REFUSE3", "refuse3"},
    {"IMAGE_KNOCK_STREAM_BKG", "stream_bkg"},
    {"IMAGE_KNOCK_STREAM_ACCEPT", "stream_accept"},
    {"IMAGE_KNOCK_STREAM_ACCEPT1", "stream_accept1"},
    {"IMAGE_KNOCK_STREAM_ACCEPT2", "stream_accept2"},
    {"IMAGE_KNOCK_STREAM_ACCEPT3", "stream_accept3"},
    {"IMAGE_KNOCK_STREAM_REFUSE", "stream_refuse"},
    {"IMAGE_KNOCK_STREAM_REFUSE1", "stream_refuse1"},
    {"IMAGE_KNOCK_STREAM_REFUSE2", "stream_refuse2"},
    {"IMAGE_KNOCK_STREAM_REFUSE3", "stream_refuse3"},
    {"IMAGE_KNOCK_BKG", "bkg"},
    {"IMAGE_KNOCK_DIM", "dim_bk"},
    {"IMAGE_KNOCK_ACCEPT", "accept"},
  };
  return *names;
}

// The default loader passes `error` through to the platform image reader. It moves the ARGB pixels
// into the new bitmap rather than copying them.
std::unique_ptr<RenderBitmap> LoadFromDisk(const std::string& path, std::string* error) {
  platform::ImagePixels pixels;
  if (!platform::LoadImageFile(path, &pixels, error)) return nullptr;
  auto bitmap = std::make_unique<RenderBitmap>();
  bitmap->width = pixels.width;
  bitmap->height = pixels.height;
  bitmap->pixels = std::move(pixels.argb);
  return bitmap;
}

}  // namespace

// Takes the map's keys in sorted order. An id that resolves only through its category, with no
// base name, is not listed.
std::vector<std::string> cVxResourceManager::ListedIds() {
  std::vector<std::string> ids;
  for (const auto& entry : BaseNames()) ids.emplace_back(entry.first);
  return ids;
}

// A function-local static is initialised once, even when first calls race, and is never deleted.
cVxResourceManager* cVxResourceManager::Instance() {
  static cVxResourceManager* instance = new cVxResourceManager();
  return instance;
}

// An empty loader is replaced by the disk decoder here, so loader_ is never empty when GetImage
// calls it.
cVxResourceManager::cVxResourceManager(ImageLoader loader)
    : loader_(loader ? std::move(loader) : ImageLoader(LoadFromDisk)) {}

// The text is kept exactly as given. Without its trailing slash, "skins" would produce
// "skinscontrol/left.png".
bool cVxResourceManager::SetBaseFolder(const char* folder) {
  if (!folder || !*folder) return false;
  base_folder_ = folder;
  return true;
}

// An empty id contains no category word, so it returns false just like an unknown one.
bool cVxResourceManager::ResolveImagePath(const char* id, unsigned state, std::string* path) const {
  if (!id || state > kLastState) return false;
  const std::string_view name(id);
  const char* folder = nullptr;
  // The loop stops at the first match, which is how the table's order takes effect.
  for (const auto& [word, sub] : kCategories) {
    if (name.find(word) != std::string_view::npos) {
      folder = sub;
      break;
    }
  }
  // NOSTREAM's folder is an empty string, not null, so its ids resolve straight under the base
  // folder.
  if (!folder) return false;
  std::string result = base_folder_ + folder;
  // An id of a known category with no base name still resolves, with the state word alone as its
  // file name. For example, an unlisted "IMAGE_CAPTION_X" in state 2 gives base +
  // "caption/over.png".
  auto it = BaseNames().find(name);
  if (it != BaseNames().end()) result += it->second;
  // For example, "IMAGE_CONTROL_LEFT" in state 2 gives base + "control/" + "left" + "over" +
  // ".png", that is base + "control/leftover.png".
  result += kStates[state].file_word;
  result += ".png";
  *path = std::move(result);
  return true;
}

RenderBitmap* cVxResourceManager::GetImage(const char* id, unsigned state, const char* path) {
  if (!id || !*id) {
    LOG(LS_ERROR) << "Load Image at cVxResourceManager::GetImage fail for bad file id ";
    return nullptr;
  }
  if (state > kLastState) {
    LOG(LS_ERROR) << "Load Image at cVxResourceManager::GetImage fail for bad category " << id
                  << "category=" << state;
    return nullptr;
  }
  // The same id in states 0, 1 and 2 gives the keys "IMAGE_CONTROL_LEFT",
  // "IMAGE_CONTROL_LEFT_NORMAL" and "IMAGE_CONTROL_LEFT_OVER".
  std::string key = std::string(id) + kStates[state].key_suffix;
  auto cached = cache_.find(key);
  // A hit needs no file access. The pointer returned is the one stored, and cache_ still owns it.
  if (cached != cache_.end()) return cached->second.get();

  // An explicit non-empty path is used as given, without the base folder. A null or empty path
  // falls back to resolving the id.
  std::string file;
  if (path && *path) {
    file = path;
  } else if (!ResolveImagePath(id, state, &file)) {
    LOG(LS_ERROR) << "Load Image at cVxResourceManager::GetImage fail for file name " << id
                  << "category=" << state;
    return nullptr;
  }
  std::string error;
  std::unique_ptr<RenderBitmap> bitmap = loader_(file, &error);
  if (!bitmap) {
    LOG(LS_ERROR) << "Load Image at cVxResourceManager::GetImage fail for load file " << file;
    return nullptr;
  }
  // The raw pointer is taken before the unique_ptr moves into the map. The bitmap itself does not
  // move, so the pointer stays valid while the entry lives. The emplace always inserts, because
  // the find above missed.
  RenderBitmap* lent = bitmap.get();
  cache_.emplace(std::move(key), std::move(bitmap));
  return lent;
}
