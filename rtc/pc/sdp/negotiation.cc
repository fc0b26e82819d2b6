/*
 * Builds our answer to the peer's offer, builds our re-offers, and pulls the transport facts out
 * of a description. CreateAnswer copies the offered sections in order. It accepts a section only
 * over RTP/SAVPF with the one codec kOurCodecs lists for its kind, and it rejects the others with
 * port 0. ApplyLocalTracks then writes SSRCs, directions and msid-semantic from LocalOptions;
 * CreateReoffer runs it again on a copy of the previous description. ReadTransport and
 * AcceptRemoteCandidate both pick the one transport through TransportSection.
 */
#include "rtc/pc/sdp/negotiation.h"

#include <algorithm>
#include <charconv>
#include <strings.h>

#include "rtc/base/base64.h"
#include "rtc/base/logging.h"
#include "rtc/pc/randomsource.h"

namespace rtc {
inline namespace lite {
namespace sdp {

namespace {

constexpr char kConnection[] = "IN IP4 0.0.0.0";
constexpr char kRtcpLine[] = "1 IN IP4 0.0.0.0";
constexpr char kProtocol[] = "RTP/SAVPF";

// The SDES line we accept from a section: the first AES_CM_128_HMAC_SHA1_80 with a 30-byte key.
const Crypto* UsableCrypto(const MediaSection& m, std::vector<uint8_t>* key) {
  // Returns the first line with the right suite whose inline key decodes to exactly 30 bytes. A
  // bad key is passed over rather than failing, so a later line in the same section may still be
  // chosen. `key` may be null when only the line itself is needed.
  for (const Crypto& c : m.cryptos) {
    if (c.suite != kSrtpSuite) continue;
    std::vector<uint8_t> bytes;
    if (!Base64Decode(c.InlineKey(), &bytes) || bytes.size() != kSrtpMasterKeyLength) continue;
    if (key) *key = std::move(bytes);
    return &c;
  }
  return nullptr;
}

void AddTracks(const std::vector<LocalTrack>& tracks, const std::string& cname, MediaSection* m) {
  for (const LocalTrack& t : tracks) {
    // Each track becomes one SsrcInfo that carries the same labels twice, as the msid pair and as
    // mslabel/label, with the shared cname.
    SsrcInfo s;
    s.ssrc = t.ssrc;
    s.cname = cname;
    s.msid_stream = t.stream_label;
    s.msid_track = t.track_id;
    s.mslabel = t.stream_label;
    s.label = t.track_id;
    m->ssrcs.push_back(s);
  }
}

// The one codec we answer per kind of section, written as the robot reads it.
struct OurCodec {
  const char* media;
  Codec codec;
};
// The payload type of -1 is never written: CreateAnswer overwrites it with the offer's number for
// the codec of the same name.
const OurCodec kOurCodecs[] = {
    {"audio", {-1, "opus", 48000, 2, "minptime=10; useinbandfec=1", {}}},
    // Without rtx, red and ulpfec the robot retransmits on the stream's own SSRC.
    {"video", {-1, "VP8", 90000, 0, "", {"ccm fir", "nack", "nack pli"}}},
    {"application", {-1, "google-data", 90000, 0, "", {}}},
};

// Any other media kind gets null, which ApplyLocalTracks turns into no SSRCs and a recvonly
// direction.
const std::vector<LocalTrack>* TracksFor(const std::string& media, const LocalOptions& local) {
  if (media == "audio") return &local.audio;
  if (media == "video") return &local.video;
  if (media == "application") return &local.data;
  return nullptr;
}

// Tracks, directions and the stream list: the parts of our description that follow `local`.
void ApplyLocalTracks(const LocalOptions& local, SessionDescription* d) {
  std::vector<std::string> streams;
  std::vector<std::string> kinds_written;
  for (MediaSection& m : d->media) {
    if (m.rejected()) continue;
    const std::vector<LocalTrack>* tracks = TracksFor(m.media, local);
    // Our tracks go into the first accepted section of their kind only: one SSRC declared in two
    // sections would be sent on in neither as the peer expects. Later ones only receive.
    if (std::find(kinds_written.begin(), kinds_written.end(), m.media) != kinds_written.end()) {
      tracks = nullptr;
    } else {
      kinds_written.push_back(m.media);
    }
    // Cleared before refilling, so a re-offer drops tracks that are no longer in `local` and never
    // keeps a stale ssrc-group.
    m.ssrcs.clear();
    m.ssrc_groups.clear();
    if (tracks) AddTracks(*tracks, local.cname, &m);
    // recvonly rather than sendonly or inactive when we have nothing to send: the robot stops
    // its own video on a sendonly answer.
    m.direction = (tracks && !tracks->empty()) ? Direction::kSendRecv : Direction::kRecvOnly;
    // Data channel labels stay out of the stream list; audio and video stream labels are listed
    // once each, in first-seen order.
    if (m.media != "application" && tracks) {
      for (const LocalTrack& t : *tracks) {
        if (std::find(streams.begin(), streams.end(), t.stream_label) == streams.end())
          streams.push_back(t.stream_label);
      }
    }
  }
  // With streams s1 and s2 this gives "WMS s1 s2"; with no streams it is just "WMS".
  d->msid_semantic = "WMS";
  for (const std::string& s : streams) d->msid_semantic += " " + s;
}

}  // namespace

LocalOptions MakeLocalOptions() {
  LocalOptions o;
  o.ice_ufrag = RandomIceChars(16);
  o.ice_pwd = RandomIceChars(24);
  o.cname = RandomIceChars(16);
  o.srtp_key = RandomBytes(kSrtpMasterKeyLength);
  // The eight bytes are folded big-endian into 64 bits, and the shift clears the top bit: eight
  // 0xFF bytes give 9223372036854775807.
  std::vector<uint8_t> id = RandomBytes(8);
  uint64_t v = 0;
  for (uint8_t b : id) v = (v << 8) | b;
  o.session_id = std::to_string(v >> 1);  // a positive 63-bit number, as the peer writes them
  return o;
}

bool CreateAnswer(const SessionDescription& offer, const LocalOptions& local,
                  SessionDescription* answer, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (offer.HasFingerprint())
    return fail("the offer asks for DTLS (a=fingerprint); only SDES keys are spoken here");
  if (local.srtp_key.size() != kSrtpMasterKeyLength) return fail("no local SRTP key");
  // These are the ICE minimums of 4 and 22 characters; MakeLocalOptions produces 16 and 24.
  if (local.ice_ufrag.size() < 4 || local.ice_pwd.size() < 22) return fail("local ICE credentials too short");

  SessionDescription a;
  // The version starts at "2" here, and CreateReoffer counts up from whatever value was last
  // stored.
  a.session_id = local.session_id.empty() ? "0" : local.session_id;
  a.session_version = "2";
  // One key serves every accepted section, so each a=crypto line in the answer carries the same
  // inline key.
  std::string key = "inline:" + Base64Encode(local.srtp_key.data(), local.srtp_key.size());
  size_t accepted = 0;
  for (const MediaSection& o : offer.media) {
    MediaSection m;
    m.media = o.media;
    m.mid = o.mid;
    m.protocol = o.protocol;
    m.connection = kConnection;
    Codec codec;
    const Codec* offered = nullptr;
    // Only sections whose protocol is exactly RTP/SAVPF and whose kind appears in kOurCodecs are
    // tried. The name match ignores case, so "vp8" counts, but a video section offering only H264
    // leaves `offered` null and is rejected below.
    if (!o.rejected() && o.protocol == kProtocol) {
      for (const OurCodec& ours : kOurCodecs) {
        if (o.media == ours.media) {
          offered = o.FindCodecByName(ours.codec.name);
          codec = ours.codec;
        }
      }
    }
    bool usable = offered != nullptr;
    if (usable) codec.payload_type = offered->payload_type;  // the offer's number is kept
    if (!usable) {
      LOG(LS_INFO) << "sdp: rejecting section '" << o.mid << "' (" << o.media << " " << o.protocol
                   << ")";
      m.port = 0;
      // A rejected m-line still needs a format list, so the offer's list is echoed, or "0" when it
      // had none.
      m.formats = o.formats.empty() ? std::vector<std::string>{"0"} : o.formats;
      a.media.push_back(std::move(m));
      continue;
    }
    // Only the tag of the offer's line is used below, so the peer's key is not decoded here; a
    // section that is otherwise usable but has no key fails the whole answer.
    const Crypto* crypto = UsableCrypto(o, nullptr);
    if (!crypto) {
      return fail("section '" + o.mid + "' offers no " + kSrtpSuite +
                  " key (SDES is required without DTLS)");
    }
    m.port = 1;
    m.protocol = kProtocol;
    if (m.media == "application") m.bandwidth_as = kDataBandwidthKbps;
    m.rtcp = kRtcpLine;
    m.ice_ufrag = local.ice_ufrag;
    m.ice_pwd = local.ice_pwd;
    // rtcp-mux is echoed exactly as offered, not forced on.
    m.rtcp_mux = o.rtcp_mux;
    // Exactly one main payload type is answered, under the offer's number: opus offered at 111
    // gives the m-line format list "111".
    m.formats = {std::to_string(codec.payload_type)};
    m.codecs = {codec};
    if (m.media == "audio" && local.comfort_noise) {
      // Comfort noise at the offer's clock rates and numbers, after the voice codec.
      for (const Codec& c : o.codecs) {
        // Every CN entry of the offer follows the voice codec; for example, CN/16000 at 105 and
        // CN/8000 at 13 both stay, with their numbers and clock rates.
        if (strcasecmp(c.name.c_str(), "CN") != 0) continue;
        Codec cn;
        cn.payload_type = c.payload_type;
        cn.name = "CN";
        cn.clock_rate = c.clock_rate;
        m.formats.push_back(std::to_string(cn.payload_type));
        m.codecs.push_back(cn);
      }
    }
    Crypto ours;
    // Reusing the offer's tag pairs our line with theirs, while the key in it is ours.
    ours.tag = crypto->tag;
    ours.suite = kSrtpSuite;
    ours.key_params = key;
    m.cryptos = {ours};
    a.media.push_back(std::move(m));
    ++accepted;
  }
  if (accepted == 0) return fail("the offer has no section we can accept");
  // Bundle keeps the offer's mid order minus the rejected sections. TransportSection therefore
  // picks the same first accepted bundled mid on both sides.
  for (const std::string& mid : offer.bundle) {
    const MediaSection* m = a.FindMid(mid);
    if (m && !m->rejected()) a.bundle.push_back(mid);
  }
  // Tracks are applied only after rejection is settled, so "first accepted section of each kind"
  // is judged among sections that are really accepted.
  ApplyLocalTracks(local, &a);
  *answer = std::move(a);
  return true;
}

bool CreateReoffer(const SessionDescription& previous_local, const LocalOptions& local,
                   SessionDescription* offer, std::string* error) {
  if (previous_local.media.empty()) {
    if (error) *error = "no earlier local description to re-offer from";
    return false;
  }
  SessionDescription o = previous_local;
  uint64_t version = 1;
  const std::string& v = previous_local.session_version;
  // A version that does not start with a digit restarts the count at 1, giving "2". "5" gives "6",
  // and parsing stops at the first non-digit, so "7x" gives "8".
  if (std::from_chars(v.data(), v.data() + v.size(), version).ec != std::errc()) version = 1;
  o.session_version = std::to_string(version + 1);
  // Sections, mids, credentials, keys, codecs and bundle carry over unchanged; only tracks,
  // directions, msid-semantic and the version change.
  ApplyLocalTracks(local, &o);
  *offer = std::move(o);
  return true;
}

bool ReadTransport(const SessionDescription& remote, TransportInfo* out,
                         std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (remote.HasFingerprint()) return fail("the description asks for DTLS (a=fingerprint)");
  // This is the first accepted bundled section, or failing that the first accepted section of any
  // kind.
  const MediaSection* t = remote.TransportSection();
  if (!t) return fail("the description has no accepted section");
  TransportInfo r;
  r.mid = t->mid;
  r.ice_ufrag = t->ice_ufrag;
  r.ice_pwd = t->ice_pwd;
  if (r.ice_ufrag.empty() || r.ice_pwd.empty()) return fail("no ICE credentials");
  // The SRTP key is read from the transport section only; keys in the other bundled sections are
  // ignored.
  if (!UsableCrypto(*t, &r.srtp_key))
    return fail(std::string("no ") + kSrtpSuite + " key in section '" + t->mid + "'");
  // Only the first accepted application section counts, and its bandwidth_as is copied exactly as
  // parsed.
  for (const MediaSection& m : remote.media) {
    if (m.media == "application" && !m.rejected()) {
      r.data_bandwidth_kbps = m.bandwidth_as;
      break;
    }
  }
  *out = std::move(r);
  return true;
}

bool AcceptRemoteCandidate(const SessionDescription* remote, const std::string& sdp_mid,
                           int sdp_mline_index, const Candidate& candidate) {
  // Component 2 and non-UDP candidates are refused whichever section they name; ParseCandidate
  // lower-cases the transport, so "UDP" also passes.
  if (candidate.component != 1 || candidate.transport != "udp") return false;
  // Before any remote description exists, only a candidate with no mid and index 0 passes.
  if (!remote) return sdp_mid.empty() ? sdp_mline_index == 0 : false;
  const MediaSection* t = remote->TransportSection();
  if (!t) return false;
  // A non-empty mid decides alone, and the index is then ignored.
  if (!sdp_mid.empty()) return sdp_mid == t->mid;
  // Without a mid, the index must equal the transport section's position in `media`, counted from
  // 0.
  return sdp_mline_index == static_cast<int>(t - remote->media.data());
}

bool MaySendLocalCandidate(const Candidate& candidate) {
  return candidate.transport == "udp" && candidate.type != "prflx";
}

}  // namespace sdp
}  // namespace lite
}  // namespace rtc
