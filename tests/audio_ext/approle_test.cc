/*
 * Checks that the app role is read from a program path: only the part after the last slash counts,
 * its leading characters must match in full and with case, and a bare name with no slash gives
 * kOtherRole. The test binary itself is neither role.
 */
#include "src/audio_ext/approle.h"

#include <gtest/gtest.h>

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
  // Asked a second time, the answer must not change.
  EXPECT_EQ(DetectAppRole(), kOtherRole);
}

}  // namespace
}  // namespace webrtc
