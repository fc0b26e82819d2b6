/*
 * Wraps the rtc digest routines into buffer and text forms, turns a trimmed password plus a suffix
 * into a 40-character SHA-1 text, and hides that text in a login token. A token is a seeded random
 * text with the digest written over fixed positions; make_login_token seeds it from the current
 * second, and login_token_digest reads the same positions back. The buffer forms check both
 * capacities before hashing, so a too-small output costs no digest.
 */
#include "common/credentials.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/utilities.h"
#include "rtc/base/messagedigest.h"

namespace {

// Checked at compile time: each position lies in 0..63 and none repeats. So every token of at
// least 64 characters holds the whole digest, and no digest character overwrites another.
constexpr bool PositionsAreDistinctAndEarly() {
  bool seen[64] = {};
  for (int p : kLoginTokenDigestPositions) {
    if (p < 0 || p >= 64 || seen[p]) return false;
    seen[p] = true;
  }
  return true;
}
static_assert(PositionsAreDistinctAndEarly());

constexpr int kMinTokenLength = 64;

// Shared body of the two buffer forms; raw_len is the algorithm's digest size, and text_len adds
// room for the hexadecimal pairs and a terminating zero.
int DigestToBuffers(rtc::DigestAlgorithm alg, const void* data, size_t len, uint8_t* digest,
                    int* digest_capacity, char* text, int* text_capacity) {
  if (!data || len == 0 || (!digest && !text)) return 0;
  const int raw_len = static_cast<int>(rtc::DigestLength(alg));
  const int text_len = 2 * raw_len + 1;
  // The digest output is checked first. When both outputs are too small, only digest_capacity is
  // updated before returning, so a caller learns the text size only on its next try.
  if (digest && (!digest_capacity || *digest_capacity < raw_len)) {
    if (digest_capacity) *digest_capacity = raw_len;
    return 0;
  }
  if (text && (!text_capacity || *text_capacity < text_len)) {
    if (text_capacity) *text_capacity = text_len;
    return 0;
  }
  uint8_t raw[rtc::kMaxDigestLength];
  if (rtc::ComputeDigest(alg, data, len, raw, sizeof(raw)) == 0) return 0;
  if (digest) std::memcpy(digest, raw, static_cast<size_t>(raw_len));
  if (!text) return 1;
  // Copying size() + 1 bytes takes the terminator too, which fills exactly text_len bytes of the
  // text output.
  std::string hex = rtc::HexEncode(raw, static_cast<size_t>(raw_len));
  std::memcpy(text, hex.c_str(), hex.size() + 1);
  return text_len;
}

// Draws r in 0..32767, the range the length and character formulas were written for. The
// generator's own range is far larger, and a raw draw would make the length overrun the area.
int Draw(unsigned* state) { return rand_r(state) % 32768; }

}  // namespace

int md5_hex(const void* data, size_t len, uint8_t* digest, int* digest_capacity, char* text,
            int* text_capacity) {
  return DigestToBuffers(rtc::DigestAlgorithm::kMd5, data, len, digest, digest_capacity, text,
                         text_capacity);
}

int sha1_hex(const void* data, size_t len, uint8_t* digest, int* digest_capacity, char* text,
             int* text_capacity) {
  return DigestToBuffers(rtc::DigestAlgorithm::kSha1, data, len, digest, digest_capacity, text,
                         text_capacity);
}

std::string md5_hex(const void* data, size_t len) {
  if (!data || len == 0) return std::string();
  return rtc::Md5Hex(std::string_view(static_cast<const char*>(data), len));
}

std::string sha1_hex(const void* data, size_t len) {
  if (!data || len == 0) return std::string();
  return rtc::Sha1Hex(std::string_view(static_cast<const char*>(data), len));
}

int hash_password(const std::string& password, std::string_view suffix, std::string* out) {
  if (password.empty()) return 0;
  // Only the space character is trimmed; tabs and line ends belong to the password.
  std::string salted = password;
  trim_spaces(salted);
  if (salted.empty()) {
    out->clear();
    return 0;
  }
  salted.append(suffix);
  std::string hex = sha1_hex(salted.data(), salted.size());
  // A digest of any other length returns 0 and leaves out untouched.
  if (hex.size() != static_cast<size_t>(kSha1HexLength)) return 0;
  *out = std::move(hex);
  return kSha1HexLength;
}

void random_text_from_seed(unsigned seed, char* out, int* len) {
  unsigned state = seed;
  // The length runs from 64 (draw 0) to 80 (draw 32767); a draw of 16383 gives 64 + 262128 / 32767
  // = 71. The 81-byte area holds 80 characters plus the zero.
  const int n = 64 + 16 * Draw(&state) / 32767;
  for (int i = 0; i < n; ++i) {
    // Divided by 32768, not 32767: the largest draw would otherwise give 36, one past "z".
    const int v = 36 * Draw(&state) / 32768;
    // Values 0 to 9 become digits and 10 to 35 become letters, so v = 12 gives 'c'.
    out[i] = static_cast<char>(v < 10 ? '0' + v : 'a' + (v - 10));
  }
  out[n] = '\0';
  *len = n;
}

void random_text(char* out, int* len) {
  random_text_from_seed(static_cast<unsigned>(::time(nullptr)), out, len);
}

int make_login_token_from_seed(std::string_view digest, unsigned seed, std::string* out) {
  if (digest.size() != static_cast<size_t>(kSha1HexLength)) return 0;
  char area[kRandomTextArea] = {};
  int n = 0;
  random_text_from_seed(seed, area, &n);
  // Every position is below 64, and n is at least 64, so the digest always lands inside the random
  // text.
  for (int i = 0; i < kSha1HexLength; ++i) area[kLoginTokenDigestPositions[i]] = digest[i];
  // The terminating zero is not copied into the token.
  out->assign(area, static_cast<size_t>(n));
  return n;
}

int make_login_token(std::string_view digest, std::string* out) {
  return make_login_token_from_seed(digest, static_cast<unsigned>(::time(nullptr)), out);
}

std::string login_token_digest(std::string_view token) {
  // Below 64 characters the highest positions could lie outside the token.
  if (token.size() < static_cast<size_t>(kMinTokenLength)) return std::string();
  std::string digest(kSha1HexLength, '\0');
  for (int i = 0; i < kSha1HexLength; ++i) digest[i] = token[kLoginTokenDigestPositions[i]];
  return digest;
}
