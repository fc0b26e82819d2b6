// The PC's own battery, read from the kernel's power-supply class in sysfs.
#pragma once

#include <string>

namespace platform {

struct PowerStatus {
  bool present = false;   // a battery reports a charge
  bool charging = false;  // it is being charged
  int percent = 0;        // 0 to 100
};

// Reads the first battery under `root` (the power-supply class folder). No battery, or one
// without a readable capacity, counts as none.
PowerStatus ReadPowerStatus(const std::string& root = "/sys/class/power_supply");

}  // namespace platform
