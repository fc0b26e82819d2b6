/*
 * Wraps jsoncpp so that the value getters switch on the value's type before calling an
 * as-accessor, converting between numbers, texts and booleans by fixed rules and writing their
 * output only on success. ParseJson cuts the text at its first zero byte, caps the nesting depth
 * and turns any exception into false. The object getters find the member with FindMember and hand
 * it to the value getter of the same type. The array converters fill a local vector and replace
 * the output only once every element has converted, and JsonValueToString writes compact text, or
 * an empty one if the writer throws.
 */
#include "rtc/base/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>

namespace rtc {
inline namespace lite {

namespace {

// Our messages are a few levels deep; anything much deeper is hostile input, and jsoncpp's
// reader recurses once per level.
constexpr int kMaxJsonDepth = 256;

// A whole text of decimal digits, with an optional minus sign for signed targets. No blanks, no
// plus sign, no fraction: what a server writes for an integer it sends as a text.
template <typename T>
bool ParseDecimal(const std::string& text, T* out) {
  // An empty text is refused here, before *begin is read.
  if (text.empty()) return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // For an unsigned T a leading minus passes this test, but from_chars reads a sign only for
  // signed types, so "-5" fails for unsigned int.
  if (*begin != '-' && (*begin < '0' || *begin > '9')) return false;
  // Parsed into a local so that `out` keeps its value on every failure.
  T value{};
  auto [ptr, ec] = std::from_chars(begin, end, value, 10);
  // An out-of-range text such as "4294967296" for int sets ec, and a partly numeric text such as
  // "12x" stops ptr short of end; both are refused.
  if (ec != std::errc() || ptr != end) return false;
  *out = value;
  return true;
}

// A JSON number that is integral and fits T. Reals count when they hold a whole number.
template <typename T>
bool NumberToInteger(const Json::Value& in, T* out) {
  switch (in.type()) {
    case Json::intValue: {
      Json::LargestInt v = in.asLargestInt();
      // The upper bound is compared as LargestUInt, and only for positive v, so the check stays
      // right even when T's maximum exceeds LargestInt's; for int, 3000000000 is refused and -1 is
      // kept, while for unsigned int the lower bound 0 refuses -1.
      if (v < static_cast<Json::LargestInt>(std::numeric_limits<T>::min()) ||
          (v > 0 && static_cast<Json::LargestUInt>(v) >
                        static_cast<Json::LargestUInt>(std::numeric_limits<T>::max())))
        return false;
      *out = static_cast<T>(v);
      return true;
    }
    case Json::uintValue: {
      // An unsigned value cannot be below zero, so only the maximum is checked.
      Json::LargestUInt v = in.asLargestUInt();
      if (v > static_cast<Json::LargestUInt>(std::numeric_limits<T>::max())) return false;
      *out = static_cast<T>(v);
      return true;
    }
    case Json::realValue: {
      double d = in.asDouble();
      // NaN and infinities are refused before the range test; 3.0 passes as 3, and 2.5 is refused
      // because it differs from its truncation.
      if (!std::isfinite(d) || d != std::trunc(d)) return false;
      // For int, 2147483648.0 lies above the maximum and is refused.
      if (d < static_cast<double>(std::numeric_limits<T>::min()) ||
          d > static_cast<double>(std::numeric_limits<T>::max()))
        return false;
      *out = static_cast<T>(d);
      return true;
    }
    default:
      return false;
  }
}

template <typename T>
bool GetIntegerFromJson(const Json::Value& in, T* out) {
  // A text must be all digits; booleans, null, arrays and objects fall to NumberToInteger's
  // default and give false.
  if (in.type() == Json::stringValue) return ParseDecimal(in.asString(), out);
  return NumberToInteger(in, out);
}

const Json::Value* FindMember(const Json::Value& in, const std::string& k) {
  // Checked first so that find is only ever called on an object.
  if (!in.isObject()) return nullptr;
  // Searching by begin and end pointers matches a key that holds zero bytes in full.
  return in.find(k.data(), k.data() + k.size());
}

}  // namespace

bool ParseJson(const std::string& text, Json::Value* out) {
  // A body received as a C text may carry its terminating zero; the value ends there.
  size_t len = text.size();
  // For example "{}\0junk" is parsed as "{}", so the trailing bytes are never seen as garbage.
  if (const void* nul = std::memchr(text.data(), '\0', len))
    len = static_cast<const char*>(nul) - text.data();
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // Caps the reader's nesting so deep input fails instead of recursing without bound.
  builder["stackLimit"] = kMaxJsonDepth;
  // Creating the reader and parsing both sit inside the try, so an exception from either becomes
  // false.
  try {
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    // The reader's error text is dropped; `out` is assigned only after a successful parse.
    if (!reader->parse(text.data(), text.data() + len, &value, &errors)) return false;
    *out = std::move(value);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool GetStringFromJson(const Json::Value& in, std::string* out) {
  switch (in.type()) {
    case Json::stringValue:
      *out = in.asString();
      return true;
    case Json::booleanValue:
      *out = in.asBool() ? "true" : "false";
      return true;
    case Json::intValue:
      *out = std::to_string(in.asLargestInt());
      return true;
    case Json::uintValue:
      *out = std::to_string(in.asLargestUInt());
      return true;
    case Json::realValue: {
      char buf[64];
      // to_chars without a format gives the shortest text that reads back to the same double, so
      // 0.1 becomes "0.1", 100.0 becomes "100" and 1e21 becomes "1e+21".
      auto [ptr, ec] = std::to_chars(buf, buf + sizeof(buf), in.asDouble());
      if (ec != std::errc()) return false;
      out->assign(buf, ptr);
      return true;
    }
    // Null, arrays and objects have no text form and give false.
    default:
      return false;
  }
}

bool GetIntFromJson(const Json::Value& in, int* out) { return GetIntegerFromJson(in, out); }

bool GetUIntFromJson(const Json::Value& in, unsigned int* out) {
  return GetIntegerFromJson(in, out);
}

bool GetBoolFromJson(const Json::Value& in, bool* out) {
  switch (in.type()) {
    case Json::booleanValue:
      *out = in.asBool();
      return true;
    // A number is true when non-zero; a real such as 1.0 is refused by the default branch.
    case Json::intValue:
      *out = in.asLargestInt() != 0;
      return true;
    case Json::uintValue:
      *out = in.asLargestUInt() != 0;
      return true;
    case Json::stringValue: {
      const std::string s = in.asString();
      // Only these exact spellings count, so "True" or "1" in a text is refused.
      if (s == "true") {
        *out = true;
        return true;
      }
      if (s == "false") {
        *out = false;
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

bool GetDoubleFromJson(const Json::Value& in, double* out) {
  switch (in.type()) {
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      *out = in.asDouble();
      return true;
    case Json::stringValue: {
      const std::string s = in.asString();
      if (s.empty()) return false;
      double d = 0;
      // from_chars accepts "1e3" but neither a leading plus nor blanks; "inf" and "nan" parse but
      // are then refused by isfinite, and "1e999" is refused as out of range.
      auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
      if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(d)) return false;
      *out = d;
      return true;
    }
    default:
      return false;
  }
}

bool JsonArrayToValueVector(const Json::Value& in, std::vector<Json::Value>* out) {
  if (!in.isArray()) return false;
  std::vector<Json::Value> values;
  values.reserve(in.size());
  // Each element is copied into the local vector, which then replaces the output whole.
  for (Json::ArrayIndex i = 0; i < in.size(); ++i) values.push_back(in[i]);
  *out = std::move(values);
  return true;
}

bool JsonArrayToStringVector(const Json::Value& in, std::vector<std::string>* out) {
  if (!in.isArray()) return false;
  std::vector<std::string> texts;
  texts.reserve(in.size());
  for (Json::ArrayIndex i = 0; i < in.size(); ++i) {
    std::string s;
    // A null, array or object element refuses the whole array, and `out` stays as it was.
    if (!GetStringFromJson(in[i], &s)) return false;
    texts.push_back(std::move(s));
  }
  *out = std::move(texts);
  return true;
}

namespace {

// Shared by the int and double converters; `get` converts one element, and the first element it
// refuses ends the loop with `out` untouched.
template <typename T>
bool JsonArrayToVector(const Json::Value& in, std::vector<T>* out,
                       bool (*get)(const Json::Value&, T*)) {
  if (!in.isArray()) return false;
  std::vector<T> items;
  items.reserve(in.size());
  for (Json::ArrayIndex i = 0; i < in.size(); ++i) {
    T item{};
    if (!get(in[i], &item)) return false;
    items.push_back(item);
  }
  *out = std::move(items);
  return true;
}

}  // namespace

bool JsonArrayToIntVector(const Json::Value& in, std::vector<int>* out) {
  return JsonArrayToVector(in, out, &GetIntFromJson);
}

bool JsonArrayToDoubleVector(const Json::Value& in, std::vector<double>* out) {
  return JsonArrayToVector(in, out, &GetDoubleFromJson);
}

bool GetValueFromJsonObject(const Json::Value& in, const std::string& k, Json::Value* out) {
  const Json::Value* v = FindMember(in, k);
  if (!v) return false;
  *out = *v;
  return true;
}

bool GetStringFromJsonObject(const Json::Value& in, const std::string& k, std::string* out) {
  const Json::Value* v = FindMember(in, k);
  return v && GetStringFromJson(*v, out);
}

bool GetIntFromJsonObject(const Json::Value& in, const std::string& k, int* out) {
  const Json::Value* v = FindMember(in, k);
  return v && GetIntFromJson(*v, out);
}

bool GetUIntFromJsonObject(const Json::Value& in, const std::string& k, unsigned int* out) {
  const Json::Value* v = FindMember(in, k);
  return v && GetUIntFromJson(*v, out);
}

bool GetBoolFromJsonObject(const Json::Value& in, const std::string& k, bool* out) {
  const Json::Value* v = FindMember(in, k);
  return v && GetBoolFromJson(*v, out);
}

bool GetDoubleFromJsonObject(const Json::Value& in, const std::string& k, double* out) {
  const Json::Value* v = FindMember(in, k);
  return v && GetDoubleFromJson(*v, out);
}

std::string JsonValueToString(const Json::Value& json) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  try {
    return Json::writeString(builder, json);
  } catch (const std::exception&) {
    return std::string();
  }
}

}  // namespace lite
}  // namespace rtc
