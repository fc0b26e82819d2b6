// The platform's device layers read from the system: the power supply's batteries from sysfs
// (a folder of the test's own) and the kernel's USB device events.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/power_status.h"
#include "platform/usb_monitor.h"

namespace {

namespace fs = std::filesystem;

TEST(PowerStatusTest, TheFirstBatteryOfThePowerSupplyClass) {
  const fs::path root = fs::temp_directory_path() / ("power." + std::to_string(::getpid()));
  fs::remove_all(root);
  auto supply = [&](const std::string& name, std::vector<std::pair<std::string, std::string>> files) {
    fs::create_directories(root / name);
    for (const auto& [file, text] : files) std::ofstream(root / name / file) << text << "\n";
  };
  EXPECT_FALSE(platform::ReadPowerStatus(root.string()).present);  // no folder
  supply("AC", {{"type", "Mains"}, {"online", "1"}});
  EXPECT_FALSE(platform::ReadPowerStatus(root.string()).present);  // mains only
  supply("BAT0", {{"type", "Battery"}, {"present", "1"}, {"capacity", "57"}, {"status", "Charging"}});
  platform::PowerStatus status = platform::ReadPowerStatus(root.string());
  EXPECT_TRUE(status.present);
  EXPECT_TRUE(status.charging);
  EXPECT_EQ(status.percent, 57);
  supply("BAT0", {{"status", "Discharging"}});
  EXPECT_FALSE(platform::ReadPowerStatus(root.string()).charging);
  // A capacity that is no percent counts as no battery.
  for (const char* capacity : {"", "x1", "101", "-5"}) {
    supply("BAT0", {{"capacity", capacity}});
    EXPECT_FALSE(platform::ReadPowerStatus(root.string()).present) << capacity;
  }
  fs::remove_all(root);
}

}  // namespace

// fontconfig loads its configuration once per process and keeps it to the end; LeakSanitizer
// would count that as ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace {

TEST(UsbMonitorTest, ArrivalsAndRemovalsOnly) {
  platform::UsbMonitor::Change change = platform::UsbMonitor::kRemoved;
  EXPECT_TRUE(platform::UsbMonitor::ChangeOf("add", &change));
  EXPECT_EQ(change, platform::UsbMonitor::kArrived);
  EXPECT_TRUE(platform::UsbMonitor::ChangeOf("remove", &change));
  EXPECT_EQ(change, platform::UsbMonitor::kRemoved);
  for (const char* other : {"change", "bind", "unbind", "", static_cast<const char*>(nullptr)}) {
    EXPECT_FALSE(platform::UsbMonitor::ChangeOf(other, &change)) << (other ? other : "null");
  }
  // Watching starts and stops cleanly, twice.
  platform::UsbMonitor monitor;
  std::string error;
  if (!monitor.Start([](platform::UsbMonitor::Change) {}, &error)) {
    GTEST_SKIP() << "no device events here: " << error;
  }
  monitor.Stop();
  ASSERT_TRUE(monitor.Start([](platform::UsbMonitor::Change) {}, &error)) << error;
  monitor.Stop();
}

}  // namespace
