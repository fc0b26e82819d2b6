/*
 * Tests AppVersion's parsing, printing, ordering and packed value, the build's own version, and
 * split_text. The table-driven tests run each case under SCOPED_TRACE, so a failure names its
 * input text. The parse cases pin the edge rules: the first three fields keep only their low 8
 * bits, the build field is clamped to the 32-bit range, missing fields read as 0 and extra fields
 * are dropped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/appversion.h"

namespace {

// Holds the expected four fields of one parse as plain numbers, so the table can list them
// directly.
struct V {
  int first, second, third;
  uint32_t build;
};

// Worked cases: "258" keeps 258 & 255 = 2, "-1" gives 255, and an over-long first field reads as
// INT_MAX, whose low byte is 255. The build field stops at 4294967295 rather than wrapping, and a
// negative build reads as 0.
TEST(AppVersionTest, Parse) {
  const struct {
    const char* text;
    V expect;
  } cases[] = {
      {"1.2.3.4", {1, 2, 3, 4}},
      {"1..2", {1, 2, 0, 0}},
      {"258.1.1.1", {2, 1, 1, 1}},
      {"", {0, 0, 0, 0}},
      {"7", {7, 0, 0, 0}},
      {".1.2", {1, 2, 0, 0}},
      {"1.2.3.4.5", {1, 2, 3, 4}},
      {"1.2.3.4294967295", {1, 2, 3, 4294967295u}},
      {"1.2.3.4294967296", {1, 2, 3, 4294967295u}},           // clamped, not wrapped
      {"1.2.3.99999999999999999999999", {1, 2, 3, 4294967295u}},
      {"1.2.3.-5", {1, 2, 3, 0}},
      {"99999999999999999999.0.0.0", {255, 0, 0, 0}},        // INT_MAX's low 8 bits
      {"-1.0.0.0", {255, 0, 0, 0}},
      {"1a.b2. 3.4x", {1, 0, 3, 4}},                         // read up to the first non-digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    AppVersion v = AppVersion::Parse(c.text);
    EXPECT_EQ(v.first, c.expect.first);
    EXPECT_EQ(v.second, c.expect.second);
    EXPECT_EQ(v.third, c.expect.third);
    EXPECT_EQ(v.build, c.expect.build);
  }
}

TEST(AppVersionTest, PrintsAndRoundTrips) {
  for (const char* text : {"1.2.3.4", "0.0.0.0", "255.255.255.4294967295", "1.0.0.1"}) {
    EXPECT_EQ(AppVersion::Parse(text).ToString(), text);
  }
}

TEST(AppVersionTest, ComparesFirstSecondThirdThenBuild) {
  const AppVersion v = AppVersion::Parse("1.2.3.4");
  EXPECT_LT(v, AppVersion::Parse("1.2.4.0"));
  EXPECT_GT(v, AppVersion::Parse("1.1.255.4294967295"));
  EXPECT_GT(v, AppVersion::Parse("1.2.3.3"));
  EXPECT_LT(v, AppVersion::Parse("2.0.0.0"));
  EXPECT_EQ(v, AppVersion::Parse("1.2.3.4"));
  EXPECT_LT(AppVersion(), v);
  EXPECT_EQ(v.value(), 0x0001020300000004ull);
}

TEST(AppVersionTest, OwnVersionComesFromTheBuild) {
  // The running binary's version must print exactly as kOrvalenVersion and compare above the
  // all-zero default.
  EXPECT_EQ(GetFileVersion().ToString(), kOrvalenVersion);
  EXPECT_GT(GetFileVersion(), AppVersion());
}

// Empty pieces are dropped, so "" and "..." give no parts. In "a, b,,c" the two-character
// delimiter ", " splits only once, and an empty delimiter leaves the text whole.
TEST(SplitTextTest, Parts) {
  using L = std::vector<std::string>;
  const struct {
    const char* text;
    const char* delim;
    L expect;
  } cases[] = {
      {"", ".", {}},
      {"...", ".", {}},
      {"a.b.c", ".", {"a", "b", "c"}},
      {"..a..b.", ".", {"a", "b"}},
      {"a, b,,c", ", ", {"a", "b,,c"}},
      {" ,a, b", ", ", {"a", "b"}},
      {"abc", "", {"abc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + "|" + c.delim);
    EXPECT_EQ(split_text(c.text, c.delim), c.expect);
  }
}

}  // namespace
