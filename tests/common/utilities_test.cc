/*
 * Tests text and environment helpers: UTF-8 to UTF-16 conversion both ways in string and
 * raw-buffer forms, ASCII lower-casing, space trimming, and lookups of the login user, the data
 * folder, the executable's folder and the machine id. ScopedEnv sets or unsets one environment
 * variable and restores the previous state when it is destroyed, so cases that change USER, HOME
 * or XDG_DATA_HOME do not leak into later cases or tests.
 */
#include "src/common/utilities.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Sets (or unsets, with nullopt) an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied into a string before setenv, because the pointer returned by getenv
  // may not stay valid once the environment changes.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores the saved value, or unsets the variable if it was absent when the object was built.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the caller's pointer is kept, so the name must outlive the object. Every caller here
  // passes a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Lets cases spell out single code units, including surrogates and an embedded zero.
std::u16string U16(std::initializer_list<char16_t> units) {
  return std::u16string(units);
}

// Each case is also converted back, so the two forms must undo each other on well-formed text. The
// embedded-zero case shows that conversion follows the length and does not stop at a zero.
TEST(Utf8ToUtf16Test, DecodesWellFormedTextIncludingSurrogatePairs) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"ascii", "robot-7", u"robot-7"},
      {"two bytes", "\xC3\xA9\xCE\xA9", U16({0x00E9, 0x03A9})},
      {"three bytes (Chinese)", "\xE4\xB8\xAD\xE6\x96\x87", U16({0x4E2D, 0x6587})},
      {"four bytes (emoji)", "\xF0\x9F\x98\x80", U16({0xD83D, 0xDE00})},
      {"last code point", "\xF4\x8F\xBF\xBF", U16({0xDBFF, 0xDFFF})},
      {"emoji inside a name",
       "R\xF0\x9F\xA4\x96"
       "2",
       U16({'R', 0xD83E, 0xDD16, '2'})},
      {"embedded zero", std::string("a\0b", 3), U16({'a', 0, 'b'})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.name;
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.name << " (back)";
  }
}

// Each broken sequence becomes one U+FFFD. A byte that cuts a sequence short is decoded again on
// its own, and each stray continuation byte gets its own replacement. Overlong forms, encoded
// surrogates, code points above U+10FFFF and the old five- and six-byte forms each give a single
// replacement for the whole sequence, while FE and FF give one each.
TEST(Utf8ToUtf16Test, EachBrokenSequenceBecomesOneReplacementAndDecodingGoesOn) {
  constexpr char16_t R = 0xFFFD;
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"stray continuation byte",
       "\x80"
       "a",
       U16({R, 'a'})},
      {"two stray continuation bytes",
       "a\xBF\x80"
       "b",
       U16({'a', R, R, 'b'})},
      {"sequence cut by an ascii byte",
       "\xE4\xB8"
       "a",
       U16({R, 'a'})},
      {"sequence cut by a new lead", "\xE4\xC3\xA9", U16({R, 0xE9})},
      {"sequence cut at the end", "a\xF0\x9F\x98", U16({'a', R})},
      {"lone lead at the end", "\xC3", U16({R})},
      {"overlong zero", "\xC0\x80", U16({R})},
      {"overlong three bytes", "\xE0\x80\xAF", U16({R})},
      {"overlong four bytes", "\xF0\x80\x80\xAF", U16({R})},
      {"encoded surrogate",
       "\xED\xA0\x80"
       "x",
       U16({R, 'x'})},
      {"above U+10FFFF", "\xF4\x90\x80\x80", U16({R})},
      {"old five-byte form",
       "\xF8\x88\x80\x80\x80"
       "a",
       U16({R, 'a'})},
      {"old six-byte form",
       "\xFC\x84\x80\x80\x80\x80"
       "a",
       U16({R, 'a'})},
      {"bytes FE and FF",
       "\xFE\xFF"
       "a",
       U16({R, R, 'a'})},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.name;
}

TEST(Utf8ToUtf16Test, RawFormStaysInsideItsBoundOnAnyInput) {
  // Whatever the bytes, the units written never exceed one per byte, the unit behind them is
  // zero, and nothing past the documented area is touched.
  std::mt19937 gen(20141);
  std::uniform_int_distribution<int> byte(0, 255), len(0, 40);
  for (int round = 0; round < 5000; ++round) {
    std::string in(static_cast<size_t>(len(gen)), '\0');
    // About a quarter of the bytes are forced into 0xF0..0xFF, which makes cut four-byte sequences
    // and invalid lead bytes frequent.
    for (char& c : in) c = static_cast<char>(byte(gen) < 64 ? 0xF0 | byte(gen) % 16 : byte(gen));
    // Two spare units hold 0x1234. The one at out[n] (n is at most the input size) must become the
    // terminating zero, and the last one must stay untouched.
    std::vector<char16_t> out(in.size() + 2, 0x1234);
    const int n = Utf8ToUtf16(out.data(), in.data(), static_cast<int>(in.size()));
    ASSERT_LE(n, static_cast<int>(in.size()));
    ASSERT_EQ(out[static_cast<size_t>(n)], 0);
    ASSERT_EQ(out[in.size() + 1], 0x1234);
  }
}

// An unpaired surrogate becomes the three bytes of U+FFFD. In the last case the first high
// surrogate is replaced and the second pairs with the low one.
TEST(Utf16ToUtf8Test, EncodesPairsAndReplacesUnpairedSurrogates) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {"empty", u"", ""},
      {"two and three bytes", U16({0x00E9, 0x4E2D}), "\xC3\xA9\xE4\xB8\xAD"},
      {"pair", U16({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {"high surrogate alone", U16({0xD83D, 'a'}), R + "a"},
      {"high surrogate at the end", U16({'a', 0xD83D}), "a" + R},
      {"low surrogate alone", U16({0xDE00, 'a'}), R + "a"},
      {"pair in the wrong order", U16({0xDE00, 0xD83D}), R + R},
      {"two highs then a low", U16({0xD83D, 0xD83D, 0xDE00}), R + "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.name;
}

// The raw form returns the bytes written including the terminating zero. Empty input gives 1, and
// 'a' plus a four-byte emoji gives 1 + 4 + 1 = 6.
TEST(Utf16ToUtf8Test, RawFormCountsTheTerminatingZero) {
  char out[16];
  std::fill(std::begin(out), std::end(out), 'x');
  EXPECT_EQ(Utf16ToUtf8(out, u"", 0), 1);
  EXPECT_EQ(out[0], '\0');
  const char16_t emoji[] = {'a', 0xD83D, 0xDE00};
  EXPECT_EQ(Utf16ToUtf8(out, emoji, 3), 6);
  EXPECT_STREQ(out, "a\xF0\x9F\x98\x80");
}

// Only A to Z change, so the bytes of the multibyte É stay as they are.
TEST(TextTest, LowerCasesOnlyAsciiLetters) {
  std::string s = "VID_0AC8 \xC3\x89t\xC3\xA9 Z";
  ToLowerInPlace(s);
  EXPECT_EQ(s, "vid_0ac8 \xC3\x89t\xC3\xA9 z");
}

// Both trim functions remove only ' ' at the two ends. A tab or newline at an end is kept, and so
// are inner runs of spaces.
TEST(TextTest, TrimRemovesOnlyOuterSpaces) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"   ", ""},
      {"", ""},
      {"\tab ", "\tab"},
      {" ab\n", "ab\n"},
      {"x", "x"},
      {"  two  inner  ", "two  inner"},
  };
  for (const Case& c : cases) {
    std::string a = c.in, b = c.in;
    trim_spaces(a);
    TrimText(b);
    EXPECT_EQ(a, c.out) << "[" << c.in << "]";
    EXPECT_EQ(b, c.out) << "[" << c.in << "]";
  }
}

// An unset or empty USER gives "user".
TEST(UserFactsTest, LoginUserNameFallsBackToUser) {
  {
    ScopedEnv env("USER", std::nullopt);
    EXPECT_EQ(GetLoginUserName(), "user");
  }
  {
    ScopedEnv env("USER", "");
    EXPECT_EQ(GetLoginUserName(), "user");
  }
  {
    ScopedEnv env("USER", "pilot");
    EXPECT_EQ(GetLoginUserName(), "pilot");
  }
  // GetEnvOrDefault treats an empty value like a missing one.
  ScopedEnv env("ORVALEN_TEST_VARIABLE", "");
  EXPECT_EQ(GetEnvOrDefault("ORVALEN_TEST_VARIABLE", "d"), "d");
}

// XDG_DATA_HOME is used only when it is non-empty and absolute, with one trailing slash allowed.
// Otherwise the folder falls back to HOME plus .local/share, and a trailing slash on HOME is not
// doubled.
TEST(UserFactsTest, AppDataDirFollowsTheDataHome) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg, home;
    std::string expected;
  } cases[] = {
      {"data home set", "/data/home", "/h", "/data/home/Brenmor/"},
      {"data home with slash", "/data/home/", "/h", "/data/home/Brenmor/"},
      {"data home empty", "", "/h", "/h/.local/share/Brenmor/"},
      {"data home relative", "rel/dir", "/h/", "/h/.local/share/Brenmor/"},
      {"data home unset", std::nullopt, "/home/pilot", "/home/pilot/.local/share/Brenmor/"},
  };
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(GetAppDataDir(), c.expected) << c.name;
  }
}

TEST(UserFactsTest, ExeDirIsTheFolderOfThisProgram) {
  const std::string dir = GetExeDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  // program_invocation_short_name is the glibc name of the running executable, so that file must
  // exist and be executable inside the reported folder.
  EXPECT_EQ(::access((dir + program_invocation_short_name).c_str(), X_OK), 0) << dir;
}

// The id is 32 digits or upper-case A to F, written with its zero into a 33-byte buffer. Two calls
// must give the same id.
TEST(UserFactsTest, MachineIdIsThirtyTwoStableHexDigits) {
  char first[33], second[33];
  int len = 0;
  ASSERT_TRUE(GetMachineId(first, &len));
  EXPECT_EQ(len, 32);
  ASSERT_EQ(std::string(first).size(), 32u);
  for (char c : std::string(first)) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << c;
  ASSERT_TRUE(GetMachineId(second, &len));
  EXPECT_STREQ(first, second);
}

}  // namespace
