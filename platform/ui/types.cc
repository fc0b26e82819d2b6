/*
 * Turns the toolkit's attribute text into integers, rectangles, sizes, colours and booleans, clips
 * rectangles, and converts between UTF-8 and code points. ParseRect and ParseSize split the text
 * on commas through ParseInts, which hands each piece to ParseInt, so blanks and a leading plus
 * are accepted around every number; ParseColor and ParseBool trim only the whole text. Decoding
 * replaces each bad byte with U+FFFD and moves on by a single byte, so a damaged sequence never
 * swallows the valid text after it.
 */
#include "platform/ui/types.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace ui {
namespace {

// Only spaces and tabs are stripped; a newline or other whitespace stays and makes the parse that
// follows fail.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Each comma-separated piece must parse, so an empty piece ("1,,2" or a trailing comma) fails.
// Example: "1, 2,3,4" with count 4 gives {1,2,3,4}; five valid pieces fail only at the count
// check.
std::optional<std::vector<int>> ParseInts(std::string_view text, size_t count) {
  std::vector<int> out;
  while (true) {
    size_t comma = text.find(',');
    auto v = ParseInt(text.substr(0, comma));
    if (!v) return std::nullopt;
    out.push_back(*v);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

}  // namespace

// Where the rectangles do not overlap, the result is collapsed to zero width or height at its left
// or top edge rather than left inverted, so IsEmpty holds: {0,0,10,10} with {20,0,30,10} gives
// {20,0,20,10}.
Rect Rect::Intersect(const Rect& o) const {
  Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
         std::min(bottom, o.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

std::optional<int> ParseInt(std::string_view text) {
  text = Trim(text);
  // std::from_chars takes a minus sign but not a plus, so the plus is dropped here; ptr must then
  // reach the end, so "12px" fails, and a value outside int fails through ec.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<Rect> ParseRect(std::string_view text) {
  auto v = ParseInts(text, 4);
  if (!v) return std::nullopt;
  return Rect{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

std::optional<Size> ParseSize(std::string_view text) {
  auto v = ParseInts(text, 2);
  if (!v) return std::nullopt;
  return Size{(*v)[0], (*v)[1]};
}

std::optional<Color> ParseColor(std::string_view text) {
  text = Trim(text);
  int base = 10;
  bool hash = false;
  if (!text.empty() && text.front() == '#') {
    text.remove_prefix(1);
    base = 16;
    hash = true;
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  // Only after '#' do six digits mean opaque: "#FF0000" becomes 0xFFFF0000. Eight digits are kept
  // as they are, and any other length after '#' is refused; hex with "0x" and decimal text are
  // never given an alpha.
  if (hash && text.size() == 6) v |= 0xFF000000u;
  else if (hash && text.size() != 8) return std::nullopt;
  return v;
}

std::optional<bool> ParseBool(std::string_view text) {
  text = Trim(text);
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
    // continuation byte or 0xF8 and above gets 0 and is invalid.
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // A sequence that would run past the end of the text is invalid as well.
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are refused.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
               (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) {
      ok = false;
    }
    // Only one byte is consumed on error: in "\xE2\x28" the 0xE2 becomes U+FFFD and the '(' is
    // decoded next as itself.
    if (!ok) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) {
    // Surrogates cannot be encoded, so they become U+FFFD; values above U+10FFFF get the same
    // three bytes in the last branch.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0x10FFFF) {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

}  // namespace ui
