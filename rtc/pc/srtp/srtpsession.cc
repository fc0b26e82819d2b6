/*
 * Protects outgoing or unprotects incoming SRTP and SRTCP through one libsrtp2 session per
 * direction. SetKey starts libsrtp once per process, builds the direction's policy and swaps in a
 * new session under the mutex. Each of the four public calls goes through Apply, which checks
 * size, version, key and direction, then transforms the packet in place. The mutex guards
 * `session_` and `key_`, so keying and packet calls may come from different threads.
 */
#include "rtc/pc/srtp/srtpsession.h"

#include <srtp2/srtp.h>

#include <mutex>

#include "rtc/base/logging.h"
#include "rtc/pc/srtp/srtpcrypto.h"

namespace rtc {
inline namespace lite {

namespace {

// The function-local static runs srtp_init at most once, even with concurrent callers; a failure
// is kept, so every later SetKey returns false without trying again.
bool InitLibrary() {
  static const bool ok = [] {
    srtp_err_status_t err = srtp_init();
    if (err != srtp_err_status_ok) {
      LOG(LS_ERROR) << "srtp_init failed: " << err;
      return false;
    }
    InstallSrtpCrypto();  // where refused, libsrtp's own stays: slower, same bytes
    return true;
  }();
  return ok;
}

// Smallest headers: 12 bytes for RTP, and 8 for RTCP (4-byte common header plus sender SSRC).
constexpr size_t kMinRtp = 12;
constexpr size_t kMinRtcp = 8;

}  // namespace

SrtpSession::SrtpSession(Direction direction) : direction_(direction) {}

SrtpSession::~SrtpSession() {
  if (session_) srtp_dealloc(session_);
}

bool SrtpSession::SetKey(const std::vector<uint8_t>& key) {
  if (key.size() != kKeyLength) {
    LOG(LS_WARNING) << "SrtpSession: key of " << key.size() << " bytes refused";
    return false;
  }
  if (!InitLibrary()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // The same key on a live session returns early, so replay state is not reset.
  if (session_ && key == key_) return true;
  srtp_policy_t policy{};
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  policy.ssrc.type = direction_ == Direction::kOutbound ? ssrc_any_outbound : ssrc_any_inbound;
  // The copy becomes `key_` only if srtp_create succeeds.
  std::vector<uint8_t> copy = key;
  policy.key = copy.data();
  policy.window_size = kReplayWindow;
  // Lets protect accept a sequence number it has already sent, as a retransmission does.
  policy.allow_repeat_tx = 1;
  policy.next = nullptr;
  srtp_t fresh = nullptr;
  // Created into `fresh` first, so a failure leaves the old session and key in force.
  srtp_err_status_t err = srtp_create(&fresh, &policy);
  if (err != srtp_err_status_ok) {
    LOG(LS_ERROR) << "SrtpSession: srtp_create failed: " << err;
    return false;
  }
  if (session_) srtp_dealloc(session_);
  session_ = fresh;
  key_ = std::move(copy);
  return true;
}

bool SrtpSession::has_key() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return session_ != nullptr;
}

bool SrtpSession::Apply(std::vector<uint8_t>* packet, bool rtcp, bool protect) {
  if (packet->size() < (rtcp ? kMinRtcp : kMinRtp) || packet->size() > 65535) return false;
  // Only version 2 passes: the top two bits of byte 0 are 10, as in 0x80.
  if ((*packet)[0] >> 6 != 2) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!session_) return false;
  // An outbound session only protects and an inbound one only unprotects; the wrong call leaves
  // the packet untouched.
  if (protect != (direction_ == Direction::kOutbound)) return false;
  size_t original = packet->size();
  int len = static_cast<int>(original);
  srtp_err_status_t err;
  if (protect) {
    // Makes room for what libsrtp appends: an 80-bit profile adds 10 bytes to RTP and 14 to RTCP
    // (tag plus 4-byte index), so 1200 becomes 1210.
    packet->resize(original + kMaxTrailer);
    err = rtcp ? srtp_protect_rtcp(session_, packet->data(), &len)
               : srtp_protect(session_, packet->data(), &len);
  } else {
    err = rtcp ? srtp_unprotect_rtcp(session_, packet->data(), &len)
               : srtp_unprotect(session_, packet->data(), &len);
  }
  if (err != srtp_err_status_ok || len < 0) {
    // The vector gets its original length back, even if libsrtp changed bytes in it.
    packet->resize(original);
    // Replays and forgeries are the peer's or the network's doing: not worth more than verbose.
    LOG(LS_VERBOSE) << "SrtpSession: " << (protect ? "protect" : "unprotect")
                    << (rtcp ? " rtcp" : " rtp") << " failed: " << err;
    return false;
  }
  // `len` is the length libsrtp reports: grown after protect, shrunk by the tag after unprotect.
  packet->resize(static_cast<size_t>(len));
  return true;
}

bool SrtpSession::ProtectRtp(std::vector<uint8_t>* p) { return Apply(p, false, true); }
bool SrtpSession::ProtectRtcp(std::vector<uint8_t>* p) { return Apply(p, true, true); }
bool SrtpSession::UnprotectRtp(std::vector<uint8_t>* p) { return Apply(p, false, false); }
bool SrtpSession::UnprotectRtcp(std::vector<uint8_t>* p) { return Apply(p, true, false); }

}  // namespace lite
}  // namespace rtc
