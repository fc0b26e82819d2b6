#include "rtc/media/array/approle.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace webrtc {
namespace {

TEST(AppRoleTest, FromTheFirstSevenCharactersOfTheFileName) {
  const struct {
    const char* path;
    AppRole role;
  } cases[] = {
      {"/opt/orvalen/Orvalen", kPilotRole},
      {"/opt/orvalen/Orvalen-1.0.0.1", kPilotRole},
      {"/opt/robot/Dessmar-simrobot", kRobotRole},
      {"/opt/robot/Dessmar", kRobotRole},
      {"/opt/orvalen/orvalen", kOtherRole},     // case counts
      {"/opt/robot/DESSMAR", kOtherRole},
      {"/opt/orvalen/Orvale", kOtherRole},      // too short
      {"/opt/Orvalen/tests", kOtherRole},       // only the file name counts
      {"/opt/Orvalen/xOrvalen", kOtherRole},
      {"Orvalen", kOtherRole},                  // no folder: no program file named
      {"", kOtherRole},
      {"/", kOtherRole},
  };
  for (const auto& c : cases) EXPECT_EQ(AppRoleFromPath(c.path), c.role) << c.path;
}

TEST(AppRoleTest, ThisTestProgramIsNeitherRole) {
  EXPECT_EQ(DetectAppRole(), kOtherRole);
  EXPECT_EQ(DetectAppRole(), kOtherRole);
}

}  // namespace
}  // namespace webrtc

namespace webrtc {
namespace {

// Run again under another file name (below), this checks the role that the copy detects.
TEST(AppRoleProbe, DetectsTheExpectedRole) {
  const char* expected = std::getenv("AUDIOEXT_EXPECTED_ROLE");
  if (!expected) GTEST_SKIP() << "only run as a renamed copy";
  EXPECT_EQ(static_cast<int>(DetectAppRole()), std::atoi(expected));
}

// Copies this test program to `path` and runs its probe there; true when the probe passed.
bool ProbeAs(const std::filesystem::path& path, AppRole expected) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file("/proc/self/exe", path, std::filesystem::copy_options::overwrite_existing);
  const std::string filter = "--gtest_filter=AppRoleProbe.*";
  const std::string env = "AUDIOEXT_EXPECTED_ROLE=" + std::to_string(static_cast<int>(expected));
  const char* argv[] = {path.c_str(), filter.c_str(), nullptr};
  const char* envp[] = {env.c_str(), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, path.c_str(), &quiet, nullptr, const_cast<char**>(argv),
                                  const_cast<char**>(envp));
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(AppRoleTest, ACopyOfTheProgramTakesTheRoleOfItsName) {
  char pattern[] = "/tmp/audioext-role-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  EXPECT_TRUE(ProbeAs(dir / "Dessmar-probe", kRobotRole));
  EXPECT_FALSE(ProbeAs(dir / "Dessmar-probe", kPilotRole));  // the probe does tell roles apart
  EXPECT_TRUE(ProbeAs(dir / "Orvalen", kPilotRole));
  EXPECT_TRUE(ProbeAs(dir / "dessmar-probe", kOtherRole));
  // A path far longer than 256 bytes still ends in the program's own name.
  const std::filesystem::path deep = dir / std::string(200, 'd') / std::string(200, 'e') / "Dessmar";
  EXPECT_TRUE(ProbeAs(deep, kRobotRole));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace webrtc
