/*
 * Computes MD5 or SHA-1 with NSS hash contexts that MessageDigest keeps as an opaque pointer. The
 * constructor creates and begins a context, Update feeds it, and Finish ends and destroys it,
 * after which ok answers false. ComputeDigest runs that sequence once over a buffer, and the
 * hexadecimal and raw helpers are built on it. A failed NSS start-up leaves the context null, so
 * every later call answers 0, false or an empty text.
 */
#include "rtc/base/messagedigest.h"

#include <nss.h>
#include <sechash.h>

#include <algorithm>
#include <limits>

#include "rtc/base/logging.h"
#include "rtc/base/ssladapter.h"

namespace rtc {
inline namespace lite {

namespace {

HASH_HashType NssHashType(DigestAlgorithm alg) {
  // Only the two enumerators exist, so anything that is not kMd5 is SHA-1.
  return alg == DigestAlgorithm::kMd5 ? HASH_AlgMD5 : HASH_AlgSHA1;
}

HASHContext* NewContext(DigestAlgorithm alg) {
  // Always through the initialiser's lock, never a bare check: whoever started the library did so
  // under that lock, and taking it orders everything it set up before our first use.
  if (!InitializeSSL()) return nullptr;
  HASHContext* ctx = HASH_Create(NssHashType(alg));
  if (!ctx) {
    LOG(LS_ERROR) << "HASH_Create failed";
    return nullptr;
  }
  HASH_Begin(ctx);
  return ctx;
}

}  // namespace

size_t DigestLength(DigestAlgorithm alg) {
  return alg == DigestAlgorithm::kMd5 ? kMd5DigestLength : kSha1DigestLength;
}

MessageDigest::MessageDigest(DigestAlgorithm alg) : alg_(alg), ctx_(NewContext(alg)) {}

MessageDigest::~MessageDigest() {
  if (ctx_) HASH_Destroy(static_cast<HASHContext*>(ctx_));
}

void MessageDigest::Update(const void* data, size_t len) {
  if (!ctx_ || len == 0) return;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // NSS takes 32-bit lengths; feed larger inputs in pieces.
  constexpr size_t kPiece = std::numeric_limits<unsigned int>::max() / 2;
  while (len > 0) {
    size_t n = std::min(len, kPiece);
    HASH_Update(static_cast<HASHContext*>(ctx_), p, static_cast<unsigned int>(n));
    p += n;
    len -= n;
  }
}

size_t MessageDigest::Finish(uint8_t* out, size_t out_len) {
  // Checked before HASH_End, so a buffer that is too small leaves the context alive and Finish can
  // be called again with a larger one.
  if (!ctx_ || out_len < Size()) return 0;
  HASHContext* ctx = static_cast<HASHContext*>(ctx_);
  unsigned int written = 0;
  HASH_End(ctx, out, &written, static_cast<unsigned int>(Size()));
  HASH_Destroy(ctx);
  ctx_ = nullptr;
  // A short write counts as failure, so a nonzero result is always the full digest length.
  return written == Size() ? written : 0;
}

size_t ComputeDigest(DigestAlgorithm alg, const void* data, size_t len, uint8_t* out,
                     size_t out_len) {
  // Refused before any NSS work, so a buffer that is too small never creates a context.
  if (out_len < DigestLength(alg)) return 0;
  MessageDigest digest(alg);
  digest.Update(data, len);
  return digest.Finish(out, out_len);
}

std::string HexEncode(const void* data, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  const uint8_t* p = static_cast<const uint8_t*>(data);
  std::string hex;
  hex.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    // A byte 0xA7 gives "a" from its high half and "7" from its low half.
    hex.push_back(kDigits[p[i] >> 4]);
    hex.push_back(kDigits[p[i] & 0x0F]);
  }
  return hex;
}

std::string ComputeDigestHex(DigestAlgorithm alg, std::string_view data) {
  // Sized for the longer digest, so either algorithm fits.
  uint8_t out[kMaxDigestLength];
  size_t n = ComputeDigest(alg, data.data(), data.size(), out, sizeof(out));
  return n ? HexEncode(out, n) : std::string();
}

std::string Md5Hex(std::string_view data) { return ComputeDigestHex(DigestAlgorithm::kMd5, data); }

std::string Sha1Hex(std::string_view data) {
  return ComputeDigestHex(DigestAlgorithm::kSha1, data);
}

bool Md5(const void* data, size_t len, uint8_t out[kMd5DigestLength]) {
  return ComputeDigest(DigestAlgorithm::kMd5, data, len, out, kMd5DigestLength) != 0;
}

bool Sha1(const void* data, size_t len, uint8_t out[kSha1DigestLength]) {
  return ComputeDigest(DigestAlgorithm::kSha1, data, len, out, kSha1DigestLength) != 0;
}

}  // namespace lite
}  // namespace rtc
