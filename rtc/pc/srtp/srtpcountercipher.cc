#include "rtc/pc/srtp/srtpcountercipher.h"

#include <nss.h>
#include <pk11pub.h>
#include <srtp2/srtp.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "rtc/base/logging.h"

// Exported by libsrtp2, but declared only in a header it does not install.
extern "C" const srtp_cipher_type_t* srtp_crypto_kernel_get_cipher_type(srtp_cipher_type_id_t id);

namespace rtc {
inline namespace lite {

namespace {

constexpr unsigned kBlock = 16;
constexpr unsigned kKeyLength = SRTP_AES_128_KEY_LEN;
constexpr unsigned kKeyAndSalt = SRTP_AES_ICM_128_KEY_LEN_WSALT;
// Counter blocks made and encrypted per call to NSS: a whole video packet in one call.
constexpr unsigned kChunkBlocks = 96;

struct CounterState {
  NSSInitContext* nss = nullptr;  // NSS stays up while any cipher lives, whoever shuts it down
  PK11SlotInfo* slot = nullptr;
  PK11SymKey* key = nullptr;
  PK11Context* blocks = nullptr;  // AES-128 on single blocks, under this stream's key
  uint8_t offset[kBlock] = {};    // the salt, then the two bytes of the block counter
  uint8_t counter[kBlock] = {};   // the next block's counter
  uint8_t keystream[kBlock] = {};
  unsigned used = kBlock;  // bytes of `keystream` already spent (a packet's last, partial block)
};

void Release(CounterState* s) {
  if (s->blocks) PK11_DestroyContext(s->blocks, PR_TRUE);
  if (s->key) PK11_FreeSymKey(s->key);
  if (s->slot) PK11_FreeSlot(s->slot);
  s->blocks = nullptr;
  s->key = nullptr;
  s->slot = nullptr;
}

srtp_cipher_type_t g_type{};
const srtp_cipher_type_t* g_library = nullptr;

srtp_err_status_t Alloc(srtp_cipher_pointer_t* cp, int key_len, int /*tag_len*/) {
  if (static_cast<unsigned>(key_len) != kKeyAndSalt) return srtp_err_status_bad_param;
  auto* cipher = new (std::nothrow) srtp_cipher_t{};
  auto* state = new (std::nothrow) CounterState{};
  if (!cipher || !state) {
    delete cipher;
    delete state;
    return srtp_err_status_alloc_fail;
  }
  state->nss = NSS_InitContext("", "", "", "", nullptr,
                               NSS_INIT_READONLY | NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB |
                                   NSS_INIT_FORCEOPEN | NSS_INIT_OPTIMIZESPACE);
  if (!state->nss) {
    delete cipher;
    delete state;
    return srtp_err_status_cipher_fail;
  }
  cipher->type = &g_type;
  cipher->state = state;
  cipher->key_len = key_len;
  cipher->algorithm = SRTP_AES_ICM_128;
  *cp = cipher;
  return srtp_err_status_ok;
}

srtp_err_status_t Dealloc(srtp_cipher_pointer_t c) {
  auto* state = static_cast<CounterState*>(c->state);
  Release(state);
  if (state->nss) NSS_ShutdownContext(state->nss);
  explicit_bzero(state, sizeof(*state));
  delete state;
  delete c;
  return srtp_err_status_ok;
}

srtp_err_status_t Init(void* cs, const uint8_t* key) {
  auto* s = static_cast<CounterState*>(cs);
  Release(s);
  std::memset(s->offset, 0, sizeof(s->offset));
  std::memcpy(s->offset, key + kKeyLength, SRTP_SALT_LEN);
  std::memcpy(s->counter, s->offset, kBlock);
  s->used = kBlock;
  s->slot = PK11_GetBestSlot(CKM_AES_ECB, nullptr);
  if (!s->slot) return srtp_err_status_cipher_fail;
  SECItem key_item{siBuffer, const_cast<uint8_t*>(key), kKeyLength};
  s->key = PK11_ImportSymKey(s->slot, CKM_AES_ECB, PK11_OriginUnwrap, CKA_ENCRYPT, &key_item, nullptr);
  if (!s->key) {
    Release(s);
    return srtp_err_status_cipher_fail;
  }
  SECItem no_param{siBuffer, nullptr, 0};
  s->blocks = PK11_CreateContextBySymKey(CKM_AES_ECB, CKA_ENCRYPT, s->key, &no_param);
  if (!s->blocks) {
    Release(s);
    return srtp_err_status_cipher_fail;
  }
  return srtp_err_status_ok;
}

srtp_err_status_t SetIv(void* cs, uint8_t* iv, srtp_cipher_direction_t /*counter mode: either way*/) {
  auto* s = static_cast<CounterState*>(cs);
  for (unsigned i = 0; i < kBlock; ++i) s->counter[i] = s->offset[i] ^ iv[i];
  s->used = kBlock;
  return srtp_err_status_ok;
}

void Xor(uint8_t* data, const uint8_t* stream, unsigned n) {
  unsigned i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, data + i, 8);
    std::memcpy(&b, stream + i, 8);
    a ^= b;
    std::memcpy(data + i, &a, 8);
  }
  for (; i < n; ++i) data[i] ^= stream[i];
}

// Encrypts and decrypts alike: XORs the keystream into `buffer`, going on from where the last call
// under this IV stopped. Only the last two bytes of the counter count blocks, as in libsrtp: a
// call that would wrap them (and so reuse keystream) fails.
srtp_err_status_t Crypt(void* cs, uint8_t* buffer, unsigned int* octets) {
  auto* s = static_cast<CounterState*>(cs);
  if (!s->blocks) return srtp_err_status_cipher_fail;
  uint8_t* p = buffer;
  unsigned n = *octets;
  while (n > 0 && s->used < kBlock) {
    *p++ ^= s->keystream[s->used++];
    --n;
  }
  if (n == 0) return srtp_err_status_ok;
  unsigned next = (unsigned{s->counter[14]} << 8) | s->counter[15];
  unsigned need = (n + kBlock - 1) / kBlock;
  if (next + need > 0xffff) return srtp_err_status_terminus;

  uint8_t counters[kChunkBlocks * kBlock];
  uint8_t stream[kChunkBlocks * kBlock];
  while (n > 0) {
    unsigned blocks = std::min(need, kChunkBlocks);
    for (unsigned b = 0; b < blocks; ++b, ++next) {
      uint8_t* c = counters + b * kBlock;
      std::memcpy(c, s->counter, kBlock - 2);
      c[14] = static_cast<uint8_t>(next >> 8);
      c[15] = static_cast<uint8_t>(next);
    }
    int out = 0;
    unsigned bytes = blocks * kBlock;
    if (PK11_CipherOp(s->blocks, stream, &out, static_cast<int>(sizeof(stream)), counters,
                      static_cast<int>(bytes)) != SECSuccess ||
        out != static_cast<int>(bytes)) {
      return srtp_err_status_cipher_fail;
    }
    unsigned take = std::min(n, bytes);
    Xor(p, stream, take);
    p += take;
    n -= take;
    need -= blocks;
    if (take < bytes) {  // the last block, partly spent: keep the rest for the next call
      unsigned spent = take % kBlock;
      std::memcpy(s->keystream, stream + bytes - kBlock, kBlock);
      s->used = spent;
    }
  }
  explicit_bzero(stream, sizeof(stream));
  s->counter[14] = static_cast<uint8_t>(next >> 8);
  s->counter[15] = static_cast<uint8_t>(next);
  return srtp_err_status_ok;
}

}  // namespace

bool InstallSrtpCounterCipher() {
  static const bool installed = [] {
    g_library = srtp_crypto_kernel_get_cipher_type(SRTP_AES_ICM_128);
    g_type.alloc = Alloc;
    g_type.dealloc = Dealloc;
    g_type.init = Init;
    g_type.set_aad = nullptr;
    g_type.encrypt = Crypt;
    g_type.decrypt = Crypt;
    g_type.set_iv = SetIv;
    g_type.get_tag = nullptr;
    g_type.description = "AES-128 counter mode, one NSS block context per key";
    g_type.test_data = g_library ? g_library->test_data : nullptr;
    g_type.id = SRTP_AES_ICM_128;
    srtp_err_status_t err = srtp_replace_cipher_type(&g_type, SRTP_AES_ICM_128);
    if (err != srtp_err_status_ok) {
      LOG(LS_WARNING) << "SRTP: keeping libsrtp's own AES counter mode (ours refused: " << err << ")";
      return false;
    }
    return true;
  }();
  return installed;
}

const srtp_cipher_type_t* SrtpCounterCipherType() { return &g_type; }
const srtp_cipher_type_t* SrtpLibraryCounterCipherType() { return g_library; }
const srtp_cipher_type_t* SrtpKernelCounterCipherType() {
  return srtp_crypto_kernel_get_cipher_type(SRTP_AES_ICM_128);
}

}  // namespace lite
}  // namespace rtc
