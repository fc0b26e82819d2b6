// The local configuration: "orvalen.cfg" in the program's data folder, a JSON file that names the
// servers, switches the debug console on, lists the zones the login screen offers with the zone
// server of each, and may restrict the operator's main camera to one USB device. It is read once
// by the entry, before any other thread exists, and never written; readers need no lock.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "src/common/credentials.h"

struct ZoneEntry {
  std::string zone;       // zone name as typed in the account text; empty in entry 0
  std::string zs_server;  // host of that zone's zone server
  uint16_t zs_port = 0;

  bool operator==(const ZoneEntry&) const = default;
};

struct LocalConfig {
  std::string rs_server;
  int rs_port = 0;
  int run_mode_debug = 0;  // non-zero: the entry asks for a console
  // Entry 0 comes from the top-level zone server; entries 1 to n from "shortcut", in order.
  // Empty until a file has been parsed.
  std::vector<ZoneEntry> zone_list;
  // The camera pair: "anydevice", or "vid_" and the lower-case vendor id; then empty, or "pid_"
  // and the lower-case product id.
  std::string main_camera_id = "anydevice";
  std::string second_camera_id;
  // What the password digest appends to the password ("password_suffix" in the file). It must
  // match the server's accounts, so it is a setting rather than a constant of the program.
  std::string password_suffix = kDefaultPasswordSuffix;
};

using CameraIds = std::pair<std::string, std::string>;

// Reads the configuration file of the data folder into the process-wide record. False when the
// file is missing or holds fewer than 4 bytes (the defaults then stand); true otherwise, also
// after a parse error.
bool ReadLocalConfig();
// The same from a given file into a given record (the rules are the same).
bool ReadLocalConfigFile(const std::string& path, LocalConfig* config);
// Where ReadLocalConfig looks: the data folder and "orvalen.cfg" (empty when there is no folder).
std::string LocalConfigPath();

const LocalConfig& GetLocalConfig();
// The camera pair (main camera id, second camera id).
CameraIds GetCameraIds();
const std::vector<ZoneEntry>& GetZoneList();
