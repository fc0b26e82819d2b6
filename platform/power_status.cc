/*
 * Lists the entries of the power-supply folder, sorts them and reports the first one that is a
 * present battery with a usable capacity. An entry is skipped when its type is not Battery, when
 * its present flag reads 0, or when its capacity is not a whole number from 0 to 100; with none
 * left, the status keeps its defaults, present false.
 */
#include "platform/power_status.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace platform {

namespace {

std::string ReadLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

}  // namespace

PowerStatus ReadPowerStatus(const std::string& root) {
  PowerStatus status;
  std::error_code ec;
  std::vector<std::filesystem::path> supplies;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    supplies.push_back(entry.path());
  }
  // The same battery is chosen every time.
  std::sort(supplies.begin(), supplies.end());
  for (const auto& supply : supplies) {
    if (ReadLine(supply / "type") != "Battery") continue;
    if (ReadLine(supply / "present") == "0") continue;
    const std::string capacity = ReadLine(supply / "capacity");
    // One to three digits only, so stoi can neither throw nor overflow; "150" passes here and is
    // then dropped by the check against 100.
    if (capacity.empty() || capacity.size() > 3 ||
        !std::all_of(capacity.begin(), capacity.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const int percent = std::stoi(capacity);
    if (percent > 100) continue;
    status.present = true;
    status.percent = percent;
    status.charging = ReadLine(supply / "status") == "Charging";
    return status;
  }
  return status;
}

}  // namespace platform
