// The crypto of AES_CM_128_HMAC_SHA1_80 for libsrtp: AES-128 in counter mode and HMAC-SHA1, on
// OpenSSL's libcrypto.
//
// Debian's libsrtp2 is built on NSS, which cannot move a counter-mode context to a new IV: it made
// and destroyed an NSS context for every packet it protected or unprotected, under locks the
// threads that send and receive share, and its SHA-1 makes no use of the processor's instructions
// for it. That cost several times the cryptography itself. Ours keep one context per key for the
// life of the stream and only set each packet's IV or restart the MAC. The bytes on the wire are
// the same.
#pragma once

#include <srtp2/auth.h>
#include <srtp2/cipher.h>

namespace rtc {
inline namespace lite {

// Puts ours in libsrtp's crypto kernel in place of its own AES-128 counter mode and HMAC-SHA1, for
// every stream made afterwards. libsrtp first runs its own known-answer tests (and, for the cipher,
// round trips) on each, and keeps its own where ours fail (logged; returns false). Call after
// srtp_init; later calls return the first one's answer.
bool InstallSrtpCrypto();

// For tests and benchmarks: ours, the library's own (null until installed), and what libsrtp's
// kernel hands to new streams now.
const srtp_cipher_type_t* SrtpCounterCipherType();
const srtp_cipher_type_t* SrtpLibraryCounterCipherType();
const srtp_cipher_type_t* SrtpKernelCounterCipherType();
const srtp_auth_type_t* SrtpHmacSha1Type();
const srtp_auth_type_t* SrtpLibraryHmacSha1Type();
const srtp_auth_type_t* SrtpKernelHmacSha1Type();

}  // namespace lite
}  // namespace rtc
