#include "rtc/base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace rtc {
namespace {

// The strict form: what a description's key must be.
TEST(Base64, StrictTable) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& [plain, coded] : good) {
    EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()), coded);
    std::vector<uint8_t> out;
    ASSERT_TRUE(Base64Decode(coded, &out)) << coded;
    EXPECT_EQ(std::string(out.begin(), out.end()), plain);
  }
  for (const std::string bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!", "Zm=v", "Zm9vY"}) {
    std::vector<uint8_t> out;
    EXPECT_FALSE(Base64Decode(bad, &out)) << bad;
  }
}

// The lenient form stops where the text stops being base64 and keeps what it had.
TEST(Base64, PrefixStopsAtTheFirstForeignCharacter) {
  const struct {
    std::string text;
    size_t capacity;
    std::string expect;
  } cases[] = {
      {"Zm9vYmFy", 16, "foobar"}, {"Zm9v YmFy", 16, "foo"}, {"Zm9vYg==", 16, "foob"},
      {"Zm9vY", 16, "foo"},       {"Zm9vYmFy", 4, "foob"},  {"", 16, ""},
  };
  for (const auto& c : cases) {
    uint8_t out[16] = {};
    const size_t n = Base64DecodePrefix(c.text, out, c.capacity);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), n), c.expect) << c.text;
  }
}

}  // namespace
}  // namespace rtc
