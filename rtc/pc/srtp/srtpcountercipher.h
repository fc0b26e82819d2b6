// AES-128 in counter mode (the cipher of AES_CM_128_HMAC_SHA1_80) for libsrtp, on NSS.
//
// Debian's libsrtp2 is built on NSS and makes (and destroys) an NSS counter-mode context for every
// packet it protects or unprotects, since NSS cannot move a counter context to a new IV; that
// set-up cost several times the cipher itself. Ours keeps one AES context per key for the life of
// the stream and makes the counter blocks itself, encrypting them with the block cipher in one call
// per packet. The bytes on the wire are the same.
#pragma once

#include <srtp2/cipher.h>

namespace rtc {
inline namespace lite {

// Puts our cipher in libsrtp's crypto kernel in place of its own AES-128 counter mode, for every
// stream made afterwards. libsrtp first runs its own known-answer and round-trip tests on it and
// keeps its own if they fail (logged; returns false). Call after srtp_init; later calls return the
// first one's answer.
bool InstallSrtpCounterCipher();

// For tests and benchmarks: our cipher type, and the one libsrtp had before (null until installed).
const srtp_cipher_type_t* SrtpCounterCipherType();
const srtp_cipher_type_t* SrtpLibraryCounterCipherType();
// The AES-128 counter mode libsrtp's kernel hands to new streams now.
const srtp_cipher_type_t* SrtpKernelCounterCipherType();

}  // namespace lite
}  // namespace rtc
