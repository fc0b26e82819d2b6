// Offer/answer for the robot's dialect: our answer to its offer, our own re-offers, and what a
// remote description tells the transport (ICE credentials, the SRTP key, the remote tracks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtc/pc/sdp/sdp.h"

namespace rtc {
inline namespace lite {
namespace sdp {

inline constexpr char kSrtpSuite[] = "AES_CM_128_HMAC_SHA1_80";
inline constexpr size_t kSrtpMasterKeyLength = 30;  // 16 key + 14 salt
inline constexpr int kDataPayloadType = 101;
inline constexpr int kDataBandwidthKbps = 30;

// One of our tracks, written as four a=ssrc lines.
struct LocalTrack {
  std::string stream_label;
  std::string track_id;
  uint32_t ssrc = 0;
};

// What our side brings to a description.
struct LocalOptions {
  std::string ice_ufrag;  // 16 characters
  std::string ice_pwd;    // 24 characters
  std::string cname;
  std::vector<uint8_t> srtp_key;  // 30 bytes: our outbound master key and salt
  std::vector<LocalTrack> audio;
  std::vector<LocalTrack> video;
  std::vector<LocalTrack> data;  // stream label and track id are both the channel label
  std::string session_id;        // digits; stays the same across our descriptions
  // Voice activity detection: the audio answer keeps the comfort-noise codecs (CN) of the offer.
  bool comfort_noise = false;
};

// Fresh credentials, key and session id (from the system's random source).
LocalOptions MakeLocalOptions();

// Builds our answer to the robot's offer. Refused (false, `error` says why) when the offer asks
// for DTLS (a fingerprint), when a section we would accept carries no AES_CM_128_HMAC_SHA1_80
// key, or when the offer has no usable section at all.
bool CreateAnswer(const SessionDescription& offer, const LocalOptions& local,
                  SessionDescription* answer, std::string* error);

// Builds our re-offer from the last local description we sent: same sections, order, mids,
// credentials and keys; codecs as negotiated; tracks and directions from `local`; version + 1.
bool CreateReoffer(const SessionDescription& previous_local, const LocalOptions& local,
                   SessionDescription* offer, std::string* error);

// The transport facts of a description, ours or the peer's.
struct TransportInfo {
  std::string mid;  // the section that carries the transport (first bundled mid)
  std::string ice_ufrag;
  std::string ice_pwd;
  std::vector<uint8_t> srtp_key;  // 30 bytes
  int data_bandwidth_kbps = -1;   // b=AS of the data section, -1 when absent
};
bool ReadTransport(const SessionDescription& remote, TransportInfo* out,
                         std::string* error);

// Whether a trickled remote candidate belongs to our one transport: the first bundled mid (or
// index 0 without a mid), component 1, UDP. The robot trickles for every section and for
// component 2 before it has our answer.
bool AcceptRemoteCandidate(const SessionDescription* remote, const std::string& sdp_mid,
                           int sdp_mline_index, const Candidate& candidate);
// Whether a local candidate may leave: UDP only, never prflx (the peer refuses it).
bool MaySendLocalCandidate(const Candidate& candidate);

}  // namespace sdp
}  // namespace lite
}  // namespace rtc
