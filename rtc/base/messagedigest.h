// MD5 (RFC 1321) and SHA-1 (FIPS 180) through NSS, as raw bytes or lower-case hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rtc {
inline namespace lite {

enum class DigestAlgorithm { kMd5, kSha1 };

constexpr size_t kMd5DigestLength = 16;
constexpr size_t kSha1DigestLength = 20;
constexpr size_t kMaxDigestLength = kSha1DigestLength;

size_t DigestLength(DigestAlgorithm alg);

// Writes the digest of `len` bytes to `out` and returns its length, or 0 when `out_len` is too
// small for it or the crypto library fails.
size_t ComputeDigest(DigestAlgorithm alg, const void* data, size_t len, uint8_t* out,
                     size_t out_len);
// The digest as lower-case hexadecimal text; empty when the crypto library fails.
std::string ComputeDigestHex(DigestAlgorithm alg, std::string_view data);

std::string Md5Hex(std::string_view data);
std::string Sha1Hex(std::string_view data);
// Raw forms; false when the crypto library fails.
bool Md5(const void* data, size_t len, uint8_t out[kMd5DigestLength]);
bool Sha1(const void* data, size_t len, uint8_t out[kSha1DigestLength]);

// Lower-case hexadecimal, two digits a byte.
std::string HexEncode(const void* data, size_t len);

// A digest fed in pieces (a file read in blocks).
class MessageDigest {
 public:
  explicit MessageDigest(DigestAlgorithm alg);
  ~MessageDigest();
  MessageDigest(const MessageDigest&) = delete;
  MessageDigest& operator=(const MessageDigest&) = delete;

  // False once the crypto library has failed; the digest is then unusable.
  bool ok() const { return ctx_ != nullptr; }
  size_t Size() const { return DigestLength(alg_); }
  void Update(const void* data, size_t len);
  // Writes the digest and returns its length (0 as ComputeDigest). The object cannot be fed
  // afterwards.
  size_t Finish(uint8_t* out, size_t out_len);

 private:
  DigestAlgorithm alg_;
  void* ctx_ = nullptr;  // HASHContext*, kept out of this header
};

}  // namespace lite
}  // namespace rtc
