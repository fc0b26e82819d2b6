// The program's four-part version ("first.second.third.build") and the update records passed
// between the server link, the session controller and the main window.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/base/messagequeue.h"

// The program's own version text, set once in the top-level CMakeLists.txt.
extern const char kOrvalenVersion[];

struct AppVersion {
  uint32_t build = 0;
  uint8_t third = 0;
  uint8_t second = 0;
  uint8_t first = 0;

  // The value versions compare by: first, second and third above the build.
  uint64_t value() const {
    return (uint64_t{first} << 48) | (uint64_t{second} << 40) | (uint64_t{third} << 32) | build;
  }
  friend bool operator==(const AppVersion& a, const AppVersion& b) {
    return a.value() == b.value();
  }
  friend std::strong_ordering operator<=>(const AppVersion& a, const AppVersion& b) {
    return a.value() <=> b.value();
  }

  // Reads "first.second.third.build". Each part is read as a decimal number up to its first
  // non-digit (a part without digits reads 0); missing parts give 0. The first three parts keep
  // their low 8 bits; a number too large for its part is clamped first (to the int range for the
  // 8-bit parts, to 0..4294967295 for the build).
  static AppVersion Parse(std::string_view text);
  // "%d.%d.%d.%u".
  std::string ToString() const;
};

// The parts of `text` between occurrences of the whole `delimiter`, without empty parts; leading
// characters that occur in the delimiter are skipped first.
std::vector<std::string> split_text(std::string_view text, std::string_view delimiter);

// The program's own version (from the build).
AppVersion GetFileVersion();

// One update offer; also the controller's copy of the outgoing update check.
struct UpdateRequest {
  std::string type = "update";
  std::string request_content = "pilot-app";
  std::string device_type = "pc";
  std::string device_id;
  std::string os;
  std::string SHA1;
  std::string httpurl;
  std::string description;
  AppVersion current_version;
  AppVersion new_version;
  int mandatory = 0;
  int packageid = 0;
  int filelength = 0;
  int interface_version = 0;
  bool accepted = false;
};

// The result of one update, reported by the main window.
struct SoftwareUpdateRecord {
  std::string operation = "software-update";
  std::string software_type = "pilot-app";
  std::string device_type = "pc";
  std::string errorinfo;
  int errorid = 0;  // 0 success, negative for failures
  int userid = 0;
  int zoneid = 0;
};

// The offer with its result, kept as one pair by the controller under its lock.
struct UpdateContext {
  UpdateRequest request;
  SoftwareUpdateRecord record;
};

// Controller-message data: copies of the pair, posted to the server link as the result report.
class UpdateResultData : public rtc::MessageData {
 public:
  UpdateResultData(const UpdateRequest& request, const SoftwareUpdateRecord& record)
      : request(request), record(record) {}
  UpdateRequest request;
  SoftwareUpdateRecord record;
};
