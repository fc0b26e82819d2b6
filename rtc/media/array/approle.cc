#include "rtc/media/array/approle.h"

#include <unistd.h>

#include <string>

namespace webrtc {
inline namespace lite {

AppRole AppRoleFromPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return kOtherRole;
  const std::string_view name = path.substr(slash + 1);
  if (name.starts_with("Orvalen")) return kPilotRole;
  if (name.starts_with("Dessmar")) return kRobotRole;
  return kOtherRole;
}

namespace {

AppRole ReadOwnRole() {
  // The whole path is read, however long: a name cut short could lose the file name part.
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return kOtherRole;
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return AppRoleFromPath(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

AppRole DetectAppRole() {
  static const AppRole role = ReadOwnRole();
  return role;
}

}  // namespace lite
}  // namespace webrtc
