/*
 * Tests the jsoncpp helpers. ParseJson refuses bad text without throwing and without touching its
 * output. The typed getters accept numbers, digit texts and boolean texts only when the value fits
 * the target type, and on refusal they leave the output as it was. Member getters return false for
 * a missing key or a non-object, and the array converters are all-or-nothing. JsonValueToString
 * writes one compact line with sorted keys that parses back equal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc/base/json.h"

namespace {

// A parse failure is recorded against the test, and the default null value is still returned so
// the case goes on.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(rtc::ParseJson(text, &v)) << text;
  return v;
}

// Each case: a JSON value as text, whether it reads as an int, and the int it gives.
struct IntCase {
  const char* json;
  bool ok;
  int value;
};

TEST(JsonTest, IntFromNumbersAndDigitTexts) {
  // Bounds are exactly the int range. A double is taken only when integral, and a text only when
  // it is an optional minus and decimal digits: leading zeros are allowed, but no plus sign,
  // spaces or fraction.
  const IntCase cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"-7", true, -7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"18446744073709551615", false, 0},
      {"3.0", true, 3},
      {"3.5", false, 0},
      {"1e300", false, 0},
      {"\"123\"", true, 123},
      {"\"-123\"", true, -123},
      {"\"007\"", true, 7},
      {"\"2147483647\"", true, 2147483647},
      {"\"2147483648\"", false, 0},
      {"\"99999999999999999999999\"", false, 0},
      {"\"\"", false, 0},
      {"\"-\"", false, 0},
      {"\"+5\"", false, 0},
      {"\" 5\"", false, 0},
      {"\"5 \"", false, 0},
      {"\"12a\"", false, 0},
      {"\"1.5\"", false, 0},
      {"true", false, 0},
      {"null", false, 0},
      {"[1]", false, 0},
      {"{\"a\":1}", false, 0},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.json);
    // The starting value is none of the expected results, so a write on refusal would show.
    int out = 12345;
    EXPECT_EQ(rtc::GetIntFromJson(Parse(c.json), &out), c.ok);
    EXPECT_EQ(out, c.ok ? c.value : 12345) << "a refused value must leave the output alone";
  }
}

TEST(JsonTest, UIntRefusesNegativesAndOverflow) {
  // 4294967295 is the largest accepted value. A minus sign is refused as a number, as a digit text
  // and even as -1.0.
  const struct {
    const char* json;
    bool ok;
    unsigned value;
  } cases[] = {
      {"4294967295", true, 4294967295u}, {"\"4294967295\"", true, 4294967295u},
      {"4294967296", false, 0},          {"\"4294967296\"", false, 0},
      {"-1", false, 0},                  {"\"-1\"", false, 0},
      {"-1.0", false, 0},                {"17", true, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    unsigned out = 9;
    EXPECT_EQ(rtc::GetUIntFromJson(Parse(c.json), &out), c.ok);
    EXPECT_EQ(out, c.ok ? c.value : 9u);
  }
}

TEST(JsonTest, StringTakesNumbersAndBooleansInTextForm) {
  // Numbers come back as text: 18446744073709551615 keeps every digit, and 0.1 comes back as 0.1
  // rather than a long expansion. Null, arrays and objects are refused.
  const struct {
    const char* json;
    bool ok;
    const char* text;
  } cases[] = {
      {"\"abc\"", true, "abc"},
      {"\"\"", true, ""},
      {"\"\\u4e2d\"", true, "\xe4\xb8\xad"},
      {"12", true, "12"},
      {"-12", true, "-12"},
      {"18446744073709551615", true, "18446744073709551615"},
      {"1.5", true, "1.5"},
      {"0.1", true, "0.1"},
      {"true", true, "true"},
      {"false", true, "false"},
      {"null", false, ""},
      {"[]", false, ""},
      {"{}", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::string out = "untouched";
    EXPECT_EQ(rtc::GetStringFromJson(Parse(c.json), &out), c.ok);
    EXPECT_EQ(out, c.ok ? c.text : "untouched");
  }
}

TEST(JsonTest, BoolAndDouble) {
  // Besides true and false, the numbers 1 and 0 and the texts "true" and "false" are accepted;
  // other texts such as "yes" are refused.
  const struct {
    const char* json;
    bool ok;
    bool value;
  } bools[] = {
      {"true", true, true}, {"false", true, false},  {"1", true, true},
      {"0", true, false},   {"\"true\"", true, true}, {"\"false\"", true, false},
      {"\"yes\"", false, false}, {"null", false, false}, {"[]", false, false},
  };
  for (const auto& c : bools) {
    SCOPED_TRACE(c.json);
    // The output starts as the opposite of the expected value, so a pass proves it was written.
    bool out = !c.value;
    EXPECT_EQ(rtc::GetBoolFromJson(Parse(c.json), &out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.value);
    }
  }

  const struct {
    // A digit text must parse in full to a finite number: trailing letters, an empty text, "nan"
    // and "inf" are refused.
    const char* json;
    bool ok;
    double value;
  } doubles[] = {
      {"1.25", true, 1.25},   {"-3", true, -3.0},      {"\"0.5\"", true, 0.5},
      {"\"-2e3\"", true, -2000.0}, {"\"1.5x\"", false, 0}, {"\"\"", false, 0},
      {"\"nan\"", false, 0},  {"\"inf\"", false, 0},   {"true", false, 0},
      {"null", false, 0},
  };
  for (const auto& c : doubles) {
    SCOPED_TRACE(c.json);
    double out = 99.0;
    EXPECT_EQ(rtc::GetDoubleFromJson(Parse(c.json), &out), c.ok);
    EXPECT_DOUBLE_EQ(out, c.ok ? c.value : 99.0);
  }
}

// Member getters on anything: jsoncpp asserts (throws) when indexing a non-object, which the
// helpers must never let through.
TEST(JsonTest, MembersOfAnyValueNeverThrow) {
  const Json::Value obj = Parse(R"({"id":"17","name":5,"ok":true,"x":1.5,"n":null,"arr":[1,"a"]})");
  int i = 0;
  unsigned u = 0;
  std::string s;
  bool b = false;
  double d = 0;
  Json::Value v;
  // "id" holds a digit text, so both the int and the unsigned getter read 17 from it.
  EXPECT_TRUE(rtc::GetIntFromJsonObject(obj, "id", &i));
  EXPECT_EQ(i, 17);
  EXPECT_TRUE(rtc::GetUIntFromJsonObject(obj, "id", &u));
  EXPECT_EQ(u, 17u);
  EXPECT_TRUE(rtc::GetStringFromJsonObject(obj, "name", &s));
  EXPECT_EQ(s, "5");
  EXPECT_TRUE(rtc::GetBoolFromJsonObject(obj, "ok", &b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(rtc::GetDoubleFromJsonObject(obj, "x", &d));
  EXPECT_EQ(d, 1.5);
  // A null member is found as a value but refused as an int.
  EXPECT_TRUE(rtc::GetValueFromJsonObject(obj, "n", &v));
  EXPECT_TRUE(v.isNull());
  EXPECT_FALSE(rtc::GetIntFromJsonObject(obj, "n", &i));
  EXPECT_FALSE(rtc::GetIntFromJsonObject(obj, "missing", &i));
  // 1.5 is not integral, and an array is not a string.
  EXPECT_FALSE(rtc::GetIntFromJsonObject(obj, "x", &i));
  EXPECT_FALSE(rtc::GetStringFromJsonObject(obj, "arr", &s));

  // On arrays, texts, numbers, null and booleans, every member getter must return false instead of
  // letting jsoncpp's assertion through.
  for (const char* text : {"[1,2]", "\"s\"", "3", "null", "true"}) {
    SCOPED_TRACE(text);
    const Json::Value notobj = Parse(text);
    EXPECT_FALSE(rtc::GetValueFromJsonObject(notobj, "a", &v));
    EXPECT_FALSE(rtc::GetStringFromJsonObject(notobj, "a", &s));
    EXPECT_FALSE(rtc::GetIntFromJsonObject(notobj, "a", &i));
    EXPECT_FALSE(rtc::GetUIntFromJsonObject(notobj, "a", &u));
    EXPECT_FALSE(rtc::GetBoolFromJsonObject(notobj, "a", &b));
    EXPECT_FALSE(rtc::GetDoubleFromJsonObject(notobj, "a", &d));
  }
}

TEST(JsonTest, Arrays) {
  std::vector<Json::Value> values;
  // The preset entry shows whether a call replaced, kept or appended to the vector.
  std::vector<std::string> texts{"keep"};
  EXPECT_TRUE(rtc::JsonArrayToValueVector(Parse(R"([1,"a",{"b":2}])"), &values));
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[2]["b"].asInt(), 2);
  EXPECT_TRUE(rtc::JsonArrayToStringVector(Parse(R"(["a",2,true])"), &texts));
  // Success replaces the contents: "keep" is gone, and 2 and true became text.
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "2", "true"}));

  texts = {"keep"};
  EXPECT_FALSE(rtc::JsonArrayToStringVector(Parse(R"(["a",[1]])"), &texts));
  EXPECT_FALSE(rtc::JsonArrayToStringVector(Parse(R"({"a":"b"})"), &texts));
  EXPECT_FALSE(rtc::JsonArrayToValueVector(Parse("\"x\""), &values));
  // None of the three refusals touched texts, including the one whose bad element follows a good
  // one.
  EXPECT_EQ(texts, std::vector<std::string>{"keep"});
  EXPECT_TRUE(rtc::JsonArrayToStringVector(Parse("[]"), &texts));
  EXPECT_TRUE(texts.empty());
}

TEST(JsonTest, NumberArrays) {
  struct Case {
    const char* json;
    bool ints_ok;
    std::vector<int> ints;
    bool doubles_ok;
    std::vector<double> doubles;
  };
  // 4294967296 is past the int range, so the int form refuses what the double form accepts. One
  // bad element refuses the whole array.
  const Case cases[] = {
      {"[1,-2,\"3\"]", true, {1, -2, 3}, true, {1, -2, 3}},
      {"[0.5,\"1.25\"]", false, {}, true, {0.5, 1.25}},
      {"[]", true, {}, true, {}},
      {"[1,\"x\"]", false, {}, false, {}},
      {"[1,[2]]", false, {}, false, {}},
      {"[1,null]", false, {}, false, {}},
      {"[4294967296]", false, {}, true, {4294967296.0}},
      {"{\"a\":1}", false, {}, false, {}},
      {"7", false, {}, false, {}},
  };
  for (const Case& c : cases) {
    // Both outputs start with one sentinel element, which must survive every refusal.
    std::vector<int> ints{42};
    std::vector<double> doubles{4.2};
    EXPECT_EQ(rtc::JsonArrayToIntVector(Parse(c.json), &ints), c.ints_ok) << c.json;
    EXPECT_EQ(ints, c.ints_ok ? c.ints : std::vector<int>{42}) << c.json;
    EXPECT_EQ(rtc::JsonArrayToDoubleVector(Parse(c.json), &doubles), c.doubles_ok) << c.json;
    EXPECT_EQ(doubles, c.doubles_ok ? c.doubles : std::vector<double>{4.2}) << c.json;
  }
}

TEST(JsonTest, ParseRefusesBadTextWithoutThrowing) {
  Json::Value v(7);
  // The bad texts are: empty, unclosed, a missing value, a missing comma, 100000 opening brackets,
  // and 300 balanced levels. Deep nesting is refused whether or not it closes.
  for (const std::string& text :
       {std::string(""), std::string("{"), std::string("{\"a\":}"), std::string("[1 2]"),
        std::string(100000, '['), std::string(300, '[') + std::string(300, ']')}) {
    SCOPED_TRACE(text.substr(0, 20));
    EXPECT_FALSE(rtc::ParseJson(text, &v));
    EXPECT_EQ(v, Json::Value(7));
  }
  // A body received as a C text carries its terminating zero.
  EXPECT_TRUE(rtc::ParseJson(std::string("{\"a\":1}\0garbage", 15), &v));
  // The 15 bytes are the object's 7, a zero and 7 more; the object before the zero must be read.
  EXPECT_EQ(v["a"].asInt(), 1);
  // 50 levels are accepted, so the nesting limit lies between 50 and 300.
  EXPECT_TRUE(rtc::ParseJson(std::string(50, '[') + std::string(50, ']'), &v));
}

TEST(JsonTest, ValueToStringIsOneCompactLine) {
  Json::Value v = Parse(R"({"b":[1,2], "a":"\u4e2d\"q", "c":{"d":null}})");
  EXPECT_EQ(rtc::JsonValueToString(v), "{\"a\":\"\xe4\xb8\xad\\\"q\",\"b\":[1,2],\"c\":{\"d\":null}}");
  EXPECT_EQ(rtc::JsonValueToString(Json::Value()), "null");
  Json::Value back;
  ASSERT_TRUE(rtc::ParseJson(rtc::JsonValueToString(v), &back));
  EXPECT_EQ(back, v);
}

}  // namespace
