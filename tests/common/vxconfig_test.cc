/*
 * Tests reading the local JSON configuration file into a LocalConfig record. Each table case
 * writes its file into a temporary folder, reads it into a fresh record and compares every field.
 * A CollectingSink made for each case shows whether the parse-error line reached the log. Separate
 * tests cover a parse error over a record that already holds values, an oversized file, and the
 * process-wide record read from the data folder that XDG_DATA_HOME selects.
 */
#include "src/common/vxconfig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rtc/base/logging.h"

// Readable zone entries in failure messages.
void PrintTo(const ZoneEntry& e, std::ostream* os) {
  *os << "{\"" << e.zone << "\", \"" << e.zs_server << "\", " << e.zs_port << "}";
}

namespace {

// mkdtemp replaces the XXXXXX of the writable template with a unique name and creates that folder;
// the destructor removes it with everything inside.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vxconfig_test.XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  // Parent folders are created first, so a name with a subfolder works. The full path is returned
  // even if the file could not be opened.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string file = path_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return file;
  }

 private:
  std::string path_;
};

// Registers itself for LS_INFO and above for as long as it exists, appending each line to text.
class CollectingSink : public rtc::LogSink {
 public:
  CollectingSink() { rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO); }
  ~CollectingSink() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& line) override { text += line; }
  std::string text;
};

// The same text as UTF-16 little-endian with its byte-order mark.
std::string AsUtf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

ZoneEntry Zone(const char* zone, const char* server, uint16_t port) {
  ZoneEntry e;
  e.zone = zone;
  e.zs_server = server;
  e.zs_port = port;
  return e;
}

// Holds both comment styles, a shortcut without a port and a port given as a text, so the reader
// must accept all three.
const char kFullConfig[] = R"({
  // the servers of the test site
  "rsserver": "rs.example.test", "rsport": 8800,
  "run_mode_debug": 1,
  "zsserver": "zs0.example.test", "zsport": 9000,
  /* zones offered at login */
  "shortcut": [
    {"zone": "north", "zsserver": "zs1.example.test", "zsport": 9001},
    {"zone": "south", "zsserver": "zs2.example.test"},
    {"zone": "east", "zsserver": "zs3.example.test", "zsport": "9003"}
  ],
  "maincamera": {"enable": 1, "vid": "0AC8", "pid": "3F1B"}
})";

// The defaults are what an untouched record holds: the main camera "anydevice" and the default
// password suffix.
struct Expect {
  bool result = true;
  std::string rs_server;
  int rs_port = 0;
  int run_mode_debug = 0;
  std::vector<ZoneEntry> zones;
  std::string main_camera = "anydevice";
  std::string second_camera;
  bool parse_error_logged = false;
  std::string password_suffix = kDefaultPasswordSuffix;
};

struct Case {
  const char* name;
  std::optional<std::string> file;  // nullopt: no file at all
  Expect expect;
};

std::vector<Case> Cases() {
  Expect full;
  full.rs_server = "rs.example.test";
  full.rs_port = 8800;
  full.run_mode_debug = 1;
  // The top-level server becomes the first entry, with an empty zone name. "south" takes 9001 from
  // the entry before it, not 9000 from the top level, and "east" has its text "9003" read as a
  // number.
  full.zones = {Zone("", "zs0.example.test", 9000), Zone("north", "zs1.example.test", 9001),
                Zone("south", "zs2.example.test", 9001), Zone("east", "zs3.example.test", 9003)};
  // Camera ids are lower-cased and given the prefixes "vid_" and "pid_".
  full.main_camera = "vid_0ac8";
  full.second_camera = "pid_3f1b";

  // Only a missing file or one shorter than four bytes returns false, while a parse error still
  // returns true.
  Expect defaults_missing;
  defaults_missing.result = false;

  Expect parse_error;
  parse_error.parse_error_logged = true;

  Expect one_zone;
  one_zone.zones = {Zone("", "zs.example.test", 7000)};

  Expect inherited;
  // The last port seen carries forward. The non-object element 7 still yields an entry, with empty
  // fields and the carried port 6000.
  inherited.zones = {Zone("", "", 5000), Zone("a", "", 5000), Zone("b", "", 6000),
                     Zone("", "", 6000), Zone("c", "x", 6000)};

  Expect typed;
  // A number is read as its text, an unreadable port as 0, a flag given as text as its value, and
  // true as "true". The port 70000 is cut to 16 bits: 70000 - 65536 = 4464. A shortcut that is not
  // an array adds nothing.
  typed.rs_server = "12345";
  typed.rs_port = 0;
  typed.run_mode_debug = 1;
  typed.zones = {Zone("", "true", 4464)};

  Expect suffix;
  // Even with no zone server in the file, one top-level entry with an empty server and port 0 is
  // made.
  suffix.zones = {Zone("", "", 0)};
  suffix.password_suffix = ".SITE";

  // Only "enable" of 1 or no "enable" turns the camera on. An empty pid or an empty object leaves
  // "anydevice" and an empty second id.
  auto camera = [](const char* main, const char* second) {
    Expect e;
    e.zones = {Zone("", "", 0)};
    e.main_camera = main;
    e.second_camera = second;
    return e;
  };

  return {
      {"full file", std::string(kFullConfig), full},
      {"full file with a UTF-8 byte-order mark", "\xEF\xBB\xBF" + std::string(kFullConfig), full},
      {"full file in UTF-16 with its mark", AsUtf16Le(kFullConfig), full},
      {"content ends at the first zero byte",
       std::string(kFullConfig) + std::string("\0garbage", 8), full},
      {"missing file", std::nullopt, defaults_missing},
      {"three bytes", std::string("{} "), defaults_missing},
      {"empty file", std::string(), defaults_missing},
      {"parse error", std::string("{\"rsserver\": \"x\", "), parse_error},
      {"not JSON at all", std::string("rsserver=x\n"), parse_error},
      {"only the top-level zone server",
       std::string(R"({"zsserver":"zs.example.test","zsport":7000})"), one_zone},
      {"shortcut ports are inherited, bad elements too",
       std::string(R"({"zsport":5000,"shortcut":[{"zone":"a"},{"zone":"b","zsport":6000},7,
                      {"zone":"c","zsserver":"x"}]})"),
       inherited},
      {"numbers and flags as texts, texts as numbers, ports cut to 16 bits",
       std::string(R"({"rsserver":12345,"rsport":"eighty","run_mode_debug":"1",
                      "zsserver":true,"zsport":70000,"shortcut":{"zone":"not an array"}})"),
       typed},
      {"password suffix named by the site", std::string(R"({"password_suffix":".SITE"})"), suffix},
      {"camera disabled", std::string(R"({"maincamera":{"enable":0,"vid":"AA","pid":"BB"}})"),
       camera("anydevice", "")},
      {"camera enable 2", std::string(R"({"maincamera":{"enable":2,"vid":"AA","pid":"BB"}})"),
       camera("anydevice", "")},
      {"camera enabled by default", std::string(R"({"maincamera":{"vid":"AA","pid":"Bb"}})"),
       camera("vid_aa", "pid_bb")},
      {"camera without pid", std::string(R"({"maincamera":{"enable":1,"vid":"AA","pid":""}})"),
       camera("anydevice", "")},
      {"camera empty object", std::string(R"({"maincamera":{}})"), camera("anydevice", "")},
      {"camera null", std::string(R"({"maincamera":null})"), camera("anydevice", "")},
  };
}

TEST(LocalConfigTest, ReadsTheFileByTheRules) {
  TempDir dir;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string path =
        c.file ? dir.Write("orvalen.cfg", *c.file) : dir.path() + "/does-not-exist.cfg";
    // A new sink for each case makes the parse-error check see only this case's log lines.
    CollectingSink sink;
    LocalConfig config;
    EXPECT_EQ(ReadLocalConfigFile(path, &config), c.expect.result);
    EXPECT_EQ(config.rs_server, c.expect.rs_server);
    EXPECT_EQ(config.rs_port, c.expect.rs_port);
    EXPECT_EQ(config.run_mode_debug, c.expect.run_mode_debug);
    EXPECT_EQ(config.zone_list, c.expect.zones);
    EXPECT_EQ(config.main_camera_id, c.expect.main_camera);
    EXPECT_EQ(config.second_camera_id, c.expect.second_camera);
    EXPECT_EQ(config.password_suffix, c.expect.password_suffix);
    EXPECT_EQ(sink.text.find("Local Config Json Parse Error ") != std::string::npos,
              c.expect.parse_error_logged);
  }
}

// On a parse error the read still returns true, and the earlier values stay, except the main
// camera, which is reset to "anydevice".
TEST(LocalConfigTest, ParseErrorChangesOnlyTheMainCamera) {
  TempDir dir;
  LocalConfig config;
  config.rs_server = "kept";
  config.zone_list = {Zone("z", "s", 1)};
  config.main_camera_id = "vid_11";
  config.second_camera_id = "pid_22";
  EXPECT_TRUE(ReadLocalConfigFile(dir.Write("bad.cfg", "{ broken"), &config));
  EXPECT_EQ(config.rs_server, "kept");
  EXPECT_EQ(config.zone_list.size(), 1u);
  EXPECT_EQ(config.main_camera_id, "anydevice");
  EXPECT_EQ(config.second_camera_id, "pid_22");
}

TEST(LocalConfigTest, OversizedFileCountsAsNoFile) {
  TempDir dir;
  // 2 << 20 is 2,097,152 characters, beyond what the reader accepts, so the file is handled as
  // missing and the record stays empty.
  std::string huge = "{\"rsserver\":\"" + std::string(2 << 20, 'x') + "\"}";
  LocalConfig config;
  EXPECT_FALSE(ReadLocalConfigFile(dir.Write("huge.cfg", huge), &config));
  EXPECT_EQ(config.rs_server, "");
}

TEST(LocalConfigTest, ProcessWideRecordComesFromTheDataFolder) {
  TempDir dir;
  // The old value is copied before setenv, since the pointer from getenv may not survive the
  // change.
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  // The variable must be set before LocalConfigPath is called, since the path is built from it.
  EXPECT_EQ(LocalConfigPath(), dir.path() + "/Brenmor/orvalen.cfg");
  dir.Write("Brenmor/orvalen.cfg", kFullConfig);
  EXPECT_TRUE(ReadLocalConfig());
  EXPECT_EQ(GetLocalConfig().rs_server, "rs.example.test");
  // Four entries: the top-level server plus the three shortcuts.
  EXPECT_EQ(GetZoneList().size(), 4u);
  EXPECT_EQ(GetCameraIds(), CameraIds("vid_0ac8", "pid_3f1b"));
  if (saved) {
    ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
