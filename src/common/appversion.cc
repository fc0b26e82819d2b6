#include "common/appversion.h"

#include <climits>
#include <cstdio>

namespace {

// What the C library's atoi reads (leading blanks, a sign, digits up to the first other
// character), but saturating at `lo` and `hi` instead of overflowing.
long long ReadNumber(std::string_view s, long long lo, long long hi) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Past 2^40 the number is beyond every bound used here; stop growing it there.
  constexpr long long kCap = 1LL << 40;
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (v < kCap) v = v * 10 + (s[i] - '0');
  }
  if (negative) v = -v;
  return v < lo ? lo : (v > hi ? hi : v);
}

uint8_t ReadByte(std::string_view s) {
  return static_cast<uint8_t>(static_cast<unsigned>(ReadNumber(s, INT_MIN, INT_MAX)) & 0xFF);
}

}  // namespace

std::vector<std::string> split_text(std::string_view text, std::string_view delimiter) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t pos = text.find_first_not_of(delimiter);
  if (pos == std::string_view::npos) return parts;
  if (delimiter.empty()) {
    parts.emplace_back(text);
    return parts;
  }
  while (pos < text.size()) {
    size_t next = text.find(delimiter, pos);
    if (next == std::string_view::npos) next = text.size();
    if (next > pos) parts.emplace_back(text.substr(pos, next - pos));
    pos = next + delimiter.size();
  }
  return parts;
}

AppVersion AppVersion::Parse(std::string_view text) {
  AppVersion v;
  std::vector<std::string> parts = split_text(text, ".");
  if (parts.size() > 0) v.first = ReadByte(parts[0]);
  if (parts.size() > 1) v.second = ReadByte(parts[1]);
  if (parts.size() > 2) v.third = ReadByte(parts[2]);
  if (parts.size() > 3) v.build = static_cast<uint32_t>(ReadNumber(parts[3], 0, UINT32_MAX));
  return v;
}

std::string AppVersion::ToString() const {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%d.%d.%d.%u", first, second, third, build);
  return buf;
}

AppVersion GetFileVersion() { return AppVersion::Parse(kOrvalenVersion); }
