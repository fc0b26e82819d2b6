// Session descriptions in the dialect of the robot's library (2014 WebRTC, SDES keys, RTP data
// channels): a model, a tolerant parser and a writer. The parser keeps what it does not know in
// `other` lines and logs them, so that a peer we have never captured cannot make us drop a
// description; the writer emits exactly the lines the peer accepts (CRLF after every line, none
// empty).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rtc {
inline namespace lite {
namespace sdp {

enum class Direction { kSendRecv, kSendOnly, kRecvOnly, kInactive };
const char* DirectionName(Direction d);

// One `a=crypto:<tag> <suite> <key params> [session params]` line.
struct Crypto {
  int tag = 0;
  std::string suite;
  std::string key_params;      // "inline:<base64>[|lifetime][|mki]"
  std::string session_params;  // everything after the key params, kept as is
  // The base64 key material between "inline:" and the first '|'; empty when absent.
  std::string InlineKey() const;
};

struct Codec {
  int payload_type = -1;
  std::string name;  // as written in rtpmap, e.g. "opus", "VP8", "google-data"
  int clock_rate = 0;
  int channels = 0;  // 0: not written
  std::string fmtp;  // parameters as written after the payload type
  std::vector<std::string> rtcp_fb;  // "ccm fir", "nack", "nack pli", ...
};

struct SsrcInfo {
  uint32_t ssrc = 0;
  std::string cname;
  std::string msid_stream;  // first word of msid:
  std::string msid_track;   // second word of msid:
  std::string mslabel;
  std::string label;
  // Stream label: the msid identifier, else mslabel. Track id: msid's second word, else label.
  std::string StreamLabel() const { return msid_stream.empty() ? mslabel : msid_stream; }
  std::string TrackId() const { return msid_track.empty() ? label : msid_track; }
};

struct SsrcGroup {
  std::string semantics;  // "FID", "SIM", ...
  std::vector<uint32_t> ssrcs;
};

struct Candidate {
  std::string foundation;
  int component = 1;
  std::string transport;  // lower case: "udp", "tcp"
  uint32_t priority = 0;
  std::string address;
  int port = 0;
  std::string type;  // "host", "srflx", "prflx", "relay"
  std::string related_address;
  int related_port = -1;
  std::string tcptype;
  int generation = -1;  // -1: not written
  std::vector<std::pair<std::string, std::string>> extensions;  // other name/value pairs
};

// Parses "candidate:..." with or without a leading "a=" (and a trailing CR/LF).
bool ParseCandidate(std::string_view text, Candidate* out, std::string* error = nullptr);
// Writes "candidate:..." without the "a=" prefix, the form the peer trickles.
std::string WriteCandidate(const Candidate& c);

struct MediaSection {
  std::string media;  // "audio", "video", "application"
  int port = 1;
  std::string protocol = "RTP/SAVPF";
  std::vector<std::string> formats;  // payload types as written on the m-line
  std::string connection = "IN IP4 0.0.0.0";
  std::string rtcp;                  // value of a=rtcp, e.g. "1 IN IP4 0.0.0.0"
  int bandwidth_as = -1;             // b=AS in kbit/s, -1 when absent
  std::string ice_ufrag;
  std::string ice_pwd;
  std::vector<std::string> ice_options;
  std::string mid;
  std::optional<Direction> direction;
  bool rtcp_mux = false;
  std::vector<Crypto> cryptos;
  std::vector<Codec> codecs;
  std::vector<std::string> extmaps;  // values of a=extmap, kept as written
  std::vector<SsrcInfo> ssrcs;
  std::vector<SsrcGroup> ssrc_groups;
  std::vector<Candidate> candidates;
  std::string fingerprint;
  std::string setup;
  std::vector<std::string> other;  // lines we keep but do not interpret (without CRLF)

  bool rejected() const { return port == 0; }
  const Codec* FindCodec(int payload_type) const;
  const Codec* FindCodecByName(std::string_view name) const;  // case-insensitive
  SsrcInfo* FindSsrc(uint32_t ssrc);
  const SsrcInfo* FindSsrc(uint32_t ssrc) const;
};

struct SessionDescription {
  std::string origin_username = "-";
  std::string session_id = "0";
  std::string session_version = "2";
  std::string origin_address = "IN IP4 127.0.0.1";
  std::string session_name = "-";
  std::string timing = "0 0";
  std::vector<std::string> bundle;  // mids of a=group:BUNDLE, empty without BUNDLE
  std::string msid_semantic;        // value after "a=msid-semantic:", trimmed, e.g. "WMS s1 s2"
  std::string ice_ufrag;            // session-level ICE credentials (copied into sections too)
  std::string ice_pwd;
  std::vector<std::string> ice_options;
  std::string fingerprint;
  std::vector<std::string> other;       // session-level lines kept but not interpreted
  std::vector<MediaSection> media;

  MediaSection* FindMid(std::string_view mid);
  const MediaSection* FindMid(std::string_view mid) const;
  // The section that carries the one transport: the first bundled mid that is not rejected, else
  // the first section that is not; null when every section is rejected.
  const MediaSection* TransportSection() const;
  // True when any section or the session carries a DTLS fingerprint.
  bool HasFingerprint() const;
};

// One remote or local track described by a=ssrc lines. SSRCs without cname are ignored; the
// secondary SSRCs of an FID (or other) group belong to the track of the first one.
struct Track {
  std::string stream_label;
  std::string track_id;
  std::string cname;
  uint32_t ssrc = 0;                // the primary SSRC
  std::vector<uint32_t> ssrcs;      // the primary first, then the group's others
};
std::vector<Track> TracksOf(const MediaSection& section);

// Parses a description. Fails only on what makes the text unusable (no "v=", a malformed m-line,
// nothing but garbage); unknown lines are kept in `other` and logged at verbose level.
bool Parse(std::string_view text, SessionDescription* out, std::string* error = nullptr);
// Writes every line with CRLF, the last one included, and no empty lines.
std::string Write(const SessionDescription& desc);

}  // namespace sdp
}  // namespace lite
}  // namespace rtc
