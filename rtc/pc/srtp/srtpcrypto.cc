/*
 * Swaps libsrtp's AES-128 counter mode and HMAC-SHA1 for versions built on OpenSSL.
 * InstallSrtpCrypto fetches both algorithms once into globals, then InstallCipher and InstallAuth
 * fill the type tables and hand them to libsrtp's kernel. libsrtp then calls alloc and init once
 * per key, then set_iv or start for each packet, then crypt, or update and compute, and finally
 * dealloc. Each stream's state holds a single OpenSSL context that is re-pointed per packet and
 * never rebuilt.
 */
#include "rtc/pc/srtp/srtpcrypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <srtp2/srtp.h>

#include <climits>
#include <cstring>
#include <new>

#include "rtc/base/logging.h"

// Exported by libsrtp2, but declared only in a header it does not install.
extern "C" const srtp_cipher_type_t* srtp_crypto_kernel_get_cipher_type(srtp_cipher_type_id_t id);
// The HMAC-SHA1 counterpart, used to read the library's own auth type before ours replaces it.
extern "C" const srtp_auth_type_t* srtp_crypto_kernel_get_auth_type(srtp_auth_type_id_t id);

namespace rtc {
inline namespace lite {

namespace {

constexpr unsigned kBlock = 16;
constexpr unsigned kKeyLength = SRTP_AES_128_KEY_LEN;
// CipherAlloc accepts only this length: the 16-byte key followed by the salt, which CipherInit
// reads from key + kKeyLength.
constexpr unsigned kKeyAndSalt = SRTP_AES_ICM_128_KEY_LEN_WSALT;
// The full HMAC-SHA1 output, and the cap on auth keys and tags.
constexpr int kSha1Length = 20;

// Fetched once: a fetch per stream or per packet would look the algorithm up again each time.
EVP_CIPHER* g_aes_ctr = nullptr;
EVP_MAC* g_hmac = nullptr;

// Filled by InstallCipher and InstallAuth; the library's own types are kept for their test data
// and for the accessors below.
srtp_cipher_type_t g_cipher_type{};
const srtp_cipher_type_t* g_library_cipher = nullptr;
srtp_auth_type_t g_auth_type{};
const srtp_auth_type_t* g_library_auth = nullptr;

// ---- AES-128 counter mode

struct CounterState {
  EVP_CIPHER_CTX* ctx = nullptr;
  uint8_t offset[kBlock] = {};  // the salt, then the two bytes of the block counter
  // Together with `done`, this bounds how far the 16-bit block counter may run under the current
  // IV.
  unsigned first_block = 0;     // the block counter at the IV
  uint64_t done = 0;            // bytes of keystream used since the IV
  bool keyed = false;
};

// The context is created here but is keyed only by CipherInit; until then `keyed` stays false and
// set_iv and crypt fail.
srtp_err_status_t CipherAlloc(srtp_cipher_pointer_t* cp, int key_len, int /*tag_len*/) {
  if (static_cast<unsigned>(key_len) != kKeyAndSalt) return srtp_err_status_bad_param;
  auto* cipher = new (std::nothrow) srtp_cipher_t{};
  auto* state = new (std::nothrow) CounterState{};
  if (state) state->ctx = EVP_CIPHER_CTX_new();
  if (!cipher || !state || !state->ctx) {
    if (state) EVP_CIPHER_CTX_free(state->ctx);
    delete cipher;
    delete state;
    return srtp_err_status_alloc_fail;
  }
  cipher->type = &g_cipher_type;
  cipher->state = state;
  cipher->key_len = key_len;
  cipher->algorithm = SRTP_AES_ICM_128;
  *cp = cipher;
  return srtp_err_status_ok;
}

srtp_err_status_t CipherDealloc(srtp_cipher_pointer_t c) {
  auto* state = static_cast<CounterState*>(c->state);
  EVP_CIPHER_CTX_free(state->ctx);  // cleanses the key schedule
  explicit_bzero(state, sizeof(*state));
  delete state;
  delete c;
  return srtp_err_status_ok;
}

// offset is the salt padded with zeros to a block, so its last two bytes, the block counter, start
// at zero. The key schedule set up here survives every later CipherSetIv.
srtp_err_status_t CipherInit(void* cs, const uint8_t* key) {
  auto* s = static_cast<CounterState*>(cs);
  std::memset(s->offset, 0, sizeof(s->offset));
  std::memcpy(s->offset, key + kKeyLength, SRTP_SALT_LEN);
  s->keyed = EVP_EncryptInit_ex2(s->ctx, g_aes_ctr, key, s->offset, nullptr) == 1;
  s->first_block = 0;
  s->done = 0;
  return s->keyed ? srtp_err_status_ok : srtp_err_status_cipher_fail;
}

// Passing a null cipher and key to EVP_EncryptInit_ex2 keeps the key schedule and only resets the
// counter block, which is offset XOR iv.
srtp_err_status_t CipherSetIv(void* cs, uint8_t* iv, srtp_cipher_direction_t /*either way*/) {
  auto* s = static_cast<CounterState*>(cs);
  if (!s->keyed) return srtp_err_status_cipher_fail;
  uint8_t counter[kBlock];
  for (unsigned i = 0; i < kBlock; ++i) counter[i] = s->offset[i] ^ iv[i];
  // Worked number: counter bytes 14 and 15 of 0xff and 0xf0 give first_block 65520, leaving 15
  // blocks (240 bytes) before CipherCrypt refuses.
  s->first_block = (unsigned{counter[14]} << 8) | counter[15];
  s->done = 0;
  return EVP_EncryptInit_ex2(s->ctx, nullptr, nullptr, counter, nullptr) == 1
             ? srtp_err_status_ok
             : srtp_err_status_cipher_fail;
}

// Encrypts and decrypts alike: XORs the keystream into `buffer`, going on from where the last call
// under this IV stopped. Only the counter's last two bytes count blocks, as in libsrtp: a call
// that would run past them (and so go on into keystream of another IV) fails.
srtp_err_status_t CipherCrypt(void* cs, uint8_t* buffer, unsigned int* octets) {
  auto* s = static_cast<CounterState*>(cs);
  if (!s->keyed) return srtp_err_status_cipher_fail;
  const unsigned n = *octets;
  // EVP_EncryptUpdate takes an int length.
  if (n > INT_MAX) return srtp_err_status_bad_param;
  // done carries the bytes of earlier calls under this IV, so a partial block that OpenSSL
  // continues into still counts. For example, done 10 and n 30 round up to 3 blocks.
  if (s->first_block + (s->done + n + kBlock - 1) / kBlock > 0xffff) {
    return srtp_err_status_terminus;
  }
  int out = 0;
  // The buffer is encrypted in place. Counter mode is a stream mode, so OpenSSL must output
  // exactly n bytes.
  if (n > 0 && (EVP_EncryptUpdate(s->ctx, buffer, &out, buffer, static_cast<int>(n)) != 1 ||
                out != static_cast<int>(n))) {
    return srtp_err_status_cipher_fail;
  }
  s->done += n;
  return srtp_err_status_ok;
}

// ---- HMAC-SHA1

struct HmacState {
  EVP_MAC_CTX* ctx = nullptr;
  bool keyed = false;
};

// prefix_len 0 tells libsrtp that this auth puts no keystream prefix before the tag.
srtp_err_status_t AuthAlloc(srtp_auth_pointer_t* ap, int key_len, int out_len) {
  if (key_len < 0 || key_len > kSha1Length || out_len < 0 || out_len > kSha1Length) {
    return srtp_err_status_bad_param;
  }
  auto* auth = new (std::nothrow) srtp_auth_t{};
  auto* state = new (std::nothrow) HmacState{};
  if (state) state->ctx = EVP_MAC_CTX_new(g_hmac);
  if (!auth || !state || !state->ctx) {
    if (state) EVP_MAC_CTX_free(state->ctx);
    delete auth;
    delete state;
    return srtp_err_status_alloc_fail;
  }
  auth->type = &g_auth_type;
  auth->state = state;
  auth->out_len = out_len;
  auth->key_len = key_len;
  auth->prefix_len = 0;
  *ap = auth;
  return srtp_err_status_ok;
}

srtp_err_status_t AuthDealloc(srtp_auth_pointer_t a) {
  auto* state = static_cast<HmacState*>(a->state);
  EVP_MAC_CTX_free(state->ctx);
  explicit_bzero(state, sizeof(*state));
  delete state;
  delete a;
  return srtp_err_status_ok;
}

srtp_err_status_t AuthInit(void* as, const uint8_t* key, int key_len) {
  auto* s = static_cast<HmacState*>(as);
  // AuthAlloc's checks are repeated here because libsrtp passes the key length again at init.
  if (key_len < 0 || key_len > kSha1Length) return srtp_err_status_bad_param;
  char digest[] = "SHA1";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  static const uint8_t kNoKey = 0;  // a zero-length key still needs somewhere to point
  s->keyed = EVP_MAC_init(s->ctx, key_len > 0 ? key : &kNoKey, static_cast<size_t>(key_len),
                          params) == 1;
  return s->keyed ? srtp_err_status_ok : srtp_err_status_auth_fail;
}

// The MAC over again under the same key (the key's padded blocks are kept, not hashed anew).
srtp_err_status_t AuthStart(void* as) {
  auto* s = static_cast<HmacState*>(as);
  return s->keyed && EVP_MAC_init(s->ctx, nullptr, 0, nullptr) == 1 ? srtp_err_status_ok
                                                                     : srtp_err_status_auth_fail;
}

srtp_err_status_t AuthUpdate(void* as, const uint8_t* message, int octets) {
  auto* s = static_cast<HmacState*>(as);
  // A negative count is rejected before it is cast to size_t. Zero bytes succeed without touching
  // the MAC.
  if (!s->keyed || octets < 0) return srtp_err_status_auth_fail;
  if (octets == 0) return srtp_err_status_ok;
  return EVP_MAC_update(s->ctx, message, static_cast<size_t>(octets)) == 1
             ? srtp_err_status_ok
             : srtp_err_status_auth_fail;
}

// Feeds the last piece, then finishes. The tag is the first tag_len bytes of the full 20-byte
// digest, for example 10 for the 80-bit tag.
srtp_err_status_t AuthCompute(void* as, const uint8_t* message, int octets, int tag_len,
                              uint8_t* tag) {
  auto* s = static_cast<HmacState*>(as);
  if (tag_len < 0 || tag_len > kSha1Length) return srtp_err_status_bad_param;
  srtp_err_status_t err = AuthUpdate(s, message, octets);
  if (err != srtp_err_status_ok) return err;
  uint8_t mac[EVP_MAX_MD_SIZE];
  size_t length = 0;
  // Finishing leaves the context to be restarted by AuthStart before the next packet.
  if (EVP_MAC_final(s->ctx, mac, &length, sizeof(mac)) != 1 || length != kSha1Length) {
    return srtp_err_status_auth_fail;
  }
  std::memcpy(tag, mac, static_cast<size_t>(tag_len));
  explicit_bzero(mac, sizeof(mac));
  return srtp_err_status_ok;
}

// The table is filled even when the fetch failed, so SrtpCounterCipherType always points at
// complete entries. The borrowed test_data lets libsrtp check ours against the library's own known
// answers.
bool InstallCipher() {
  g_library_cipher = srtp_crypto_kernel_get_cipher_type(SRTP_AES_ICM_128);
  g_cipher_type.alloc = CipherAlloc;
  g_cipher_type.dealloc = CipherDealloc;
  g_cipher_type.init = CipherInit;
  g_cipher_type.set_aad = nullptr;
  g_cipher_type.encrypt = CipherCrypt;
  g_cipher_type.decrypt = CipherCrypt;
  g_cipher_type.set_iv = CipherSetIv;
  g_cipher_type.get_tag = nullptr;
  g_cipher_type.description = "AES-128 counter mode on OpenSSL, one context per key";
  g_cipher_type.test_data = g_library_cipher ? g_library_cipher->test_data : nullptr;
  g_cipher_type.id = SRTP_AES_ICM_128;
  // Without the fetched cipher, the kernel keeps the library's type and nothing is replaced.
  if (!g_aes_ctr) return false;
  srtp_err_status_t err = srtp_replace_cipher_type(&g_cipher_type, SRTP_AES_ICM_128);
  if (err != srtp_err_status_ok) {
    LOG(LS_WARNING) << "SRTP: keeping libsrtp's own AES counter mode (ours refused: " << err << ")";
  }
  return err == srtp_err_status_ok;
}

// Follows the same steps as InstallCipher for HMAC-SHA1.
bool InstallAuth() {
  g_library_auth = srtp_crypto_kernel_get_auth_type(SRTP_HMAC_SHA1);
  g_auth_type.alloc = AuthAlloc;
  g_auth_type.dealloc = AuthDealloc;
  g_auth_type.init = AuthInit;
  g_auth_type.compute = AuthCompute;
  g_auth_type.update = AuthUpdate;
  g_auth_type.start = AuthStart;
  g_auth_type.description = "HMAC-SHA1 on OpenSSL, one context per key";
  g_auth_type.test_data = g_library_auth ? g_library_auth->test_data : nullptr;
  g_auth_type.id = SRTP_HMAC_SHA1;
  if (!g_hmac) return false;
  srtp_err_status_t err = srtp_replace_auth_type(&g_auth_type, SRTP_HMAC_SHA1);
  if (err != srtp_err_status_ok) {
    LOG(LS_WARNING) << "SRTP: keeping libsrtp's own HMAC-SHA1 (ours refused: " << err << ")";
  }
  return err == srtp_err_status_ok;
}

}  // namespace

// The static local runs the lambda once; later calls return its answer.
bool InstallSrtpCrypto() {
  static const bool installed = [] {
    // Both handles are kept for the life of the process, since every stream's context uses them.
    g_aes_ctr = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
    g_hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!g_aes_ctr || !g_hmac) LOG(LS_WARNING) << "SRTP: OpenSSL lacks AES-128-CTR or HMAC";
    // Two separate statements keep the auth install from being skipped when the cipher install
    // fails, so one may end up installed without the other while the result is false.
    const bool cipher = InstallCipher();
    const bool auth = InstallAuth();
    return cipher && auth;
  }();
  return installed;
}

const srtp_cipher_type_t* SrtpCounterCipherType() { return &g_cipher_type; }
const srtp_cipher_type_t* SrtpLibraryCounterCipherType() { return g_library_cipher; }
// Tells whether the replacement took, since this asks the kernel now rather than returning our own
// table.
const srtp_cipher_type_t* SrtpKernelCounterCipherType() {
  return srtp_crypto_kernel_get_cipher_type(SRTP_AES_ICM_128);
}
const srtp_auth_type_t* SrtpHmacSha1Type() { return &g_auth_type; }
const srtp_auth_type_t* SrtpLibraryHmacSha1Type() { return g_library_auth; }
const srtp_auth_type_t* SrtpKernelHmacSha1Type() {
  return srtp_crypto_kernel_get_auth_type(SRTP_HMAC_SHA1);
}

}  // namespace lite
}  // namespace rtc
