// Helpers over jsoncpp with the program's reading rules. Everything that reads JSON from a file,
// a server or a peer goes through here, so that no input can make jsoncpp throw or abort:
// - an integer may arrive as a JSON number or as a text of decimal digits; both are range-checked
//   against the target type and refused when they do not fit;
// - a text may arrive as a number or a boolean, taken in its text form;
// - a missing or wrongly typed member makes the getter return false and leaves the output as it was.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace rtc {
inline namespace lite {

// Parses a whole JSON text. False (and `out` untouched) for a malformed text, trailing garbage or a
// nesting deeper than jsoncpp's reader is allowed to go.
bool ParseJson(const std::string& text, Json::Value* out);

// Values.
bool GetStringFromJson(const Json::Value& in, std::string* out);
bool GetIntFromJson(const Json::Value& in, int* out);
bool GetUIntFromJson(const Json::Value& in, unsigned int* out);
bool GetBoolFromJson(const Json::Value& in, bool* out);
bool GetDoubleFromJson(const Json::Value& in, double* out);

// Arrays. The vector is replaced only when `in` is an array (and, for texts, every element is one).
bool JsonArrayToValueVector(const Json::Value& in, std::vector<Json::Value>* out);
bool JsonArrayToStringVector(const Json::Value& in, std::vector<std::string>* out);
// Numbers by the value rules above (a text of digits counts); one element that is no number of the
// type refuses the whole array.
bool JsonArrayToIntVector(const Json::Value& in, std::vector<int>* out);
bool JsonArrayToDoubleVector(const Json::Value& in, std::vector<double>* out);

// Members of an object. False when `in` is not an object or has no member `k`.
bool GetValueFromJsonObject(const Json::Value& in, const std::string& k, Json::Value* out);
bool GetStringFromJsonObject(const Json::Value& in, const std::string& k, std::string* out);
bool GetIntFromJsonObject(const Json::Value& in, const std::string& k, int* out);
bool GetUIntFromJsonObject(const Json::Value& in, const std::string& k, unsigned int* out);
bool GetBoolFromJsonObject(const Json::Value& in, const std::string& k, bool* out);
bool GetDoubleFromJsonObject(const Json::Value& in, const std::string& k, double* out);

// The value as one line of compact JSON (no trailing newline).
std::string JsonValueToString(const Json::Value& json);

}  // namespace lite
}  // namespace rtc
