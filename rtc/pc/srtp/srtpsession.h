// SRTP/SRTCP on libsrtp2 with the dialect's one profile: AES_CM_128_HMAC_SHA1_80 for RTP and RTCP,
// a replay window of 1024 packets, repeated sends allowed (retransmissions reuse sequence numbers).
// One session protects everything we send under our key; one unprotects everything the peer sends
// under its key, whatever the SSRC (with BUNDLE one key serves all sections).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

struct srtp_ctx_t_;

namespace rtc {
inline namespace lite {

class SrtpSession {
 public:
  enum class Direction { kOutbound, kInbound };
  static constexpr size_t kKeyLength = 30;
  static constexpr size_t kMaxTrailer = 16 + 128;  // room libsrtp may append (tag, MKI, index)
  static constexpr unsigned kReplayWindow = 1024;

  explicit SrtpSession(Direction direction);
  ~SrtpSession();
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  // Installs `key` (30 bytes of master key and salt). Installing a different key replaces the
  // session (a re-key: replay state starts over); installing the same key again changes nothing.
  bool SetKey(const std::vector<uint8_t>& key);
  bool has_key() const;

  // In place: Protect grows the packet by the auth tag (and SRTCP index), Unprotect shrinks it.
  // False (packet unchanged or unusable) on a malformed packet, a replay or a wrong key.
  bool ProtectRtp(std::vector<uint8_t>* packet);
  bool ProtectRtcp(std::vector<uint8_t>* packet);
  bool UnprotectRtp(std::vector<uint8_t>* packet);
  bool UnprotectRtcp(std::vector<uint8_t>* packet);

 private:
  bool Apply(std::vector<uint8_t>* packet, bool rtcp, bool protect);

  const Direction direction_;
  mutable std::mutex mutex_;
  srtp_ctx_t_* session_ = nullptr;
  std::vector<uint8_t> key_;
};

}  // namespace lite
}  // namespace rtc
