/*
 * Parses SDP text into a SessionDescription and writes one back out. Parse reads line by line.
 * Lines before the first m= line fill session fields, each m= line opens a MediaSection, and
 * ParseMediaAttribute reads the a= lines that follow it. Lines that are not understood are kept
 * verbatim in `other` so Write can emit them again. After the loop, session-level ICE values and
 * the fingerprint fill sections that lack their own. TracksOf groups a section's SSRCs into tracks
 * using ssrc-group lines.
 */
#include "rtc/pc/sdp/sdp.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "rtc/base/logging.h"

namespace rtc {
inline namespace lite {
namespace sdp {

namespace {

// Blanks are stripped from both ends, but a CR only from the end; newlines are left alone.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits on runs of blanks.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    // Empty words are never produced: " a  b " gives exactly two words.
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

template <class T>
bool ToNumber(std::string_view s, T* out) {
  if (s.empty()) return false;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed, so "12x" and "" fail; from_chars also rejects a leading '+'
  // or blank.
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  *out = v;
  return true;
}

// The value is read as long long first, so a number too big for int is range-checked instead of
// truncated; lo and hi are inclusive.
bool ToInt(std::string_view s, int* out, int lo, int hi) {
  long long v = 0;
  if (!ToNumber(s, &v) || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// The read is unsigned, so a leading '-' fails, and values above 4294967295 are refused instead of
// wrapping.
bool ToUint32(std::string_view s, uint32_t* out) {
  unsigned long long v = 0;
  if (!ToNumber(s, &v) || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// An ASCII comparison that ignores case; strings of different length never match.
bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns the entry for `pt`, appending an empty one when none exists. rtpmap, fmtp and rtcp-fb
// lines may therefore come in any order and still meet on one entry, and codecs end up in
// first-mention order.
Codec* CodecFor(MediaSection* m, int pt) {
  for (Codec& c : m->codecs) {
    if (c.payload_type == pt) return &c;
  }
  Codec c;
  c.payload_type = pt;
  m->codecs.push_back(c);
  return &m->codecs.back();
}

// Like CodecFor: the SSRC's several a=ssrc lines all update one entry, created on first mention.
SsrcInfo* SsrcFor(MediaSection* m, uint32_t ssrc) {
  if (SsrcInfo* s = m->FindSsrc(ssrc)) return s;
  SsrcInfo info;
  info.ssrc = ssrc;
  m->ssrcs.push_back(info);
  return &m->ssrcs.back();
}

// Logs only the line's type and attribute name: a line we could not read may still hold a key
// ("inline:") or an ICE password, and neither belongs in a log.
void Skip(std::string_view line, const char* why) {
  // Cuts at the first ':' or space and at 40 characters; a line with neither is logged up to 40
  // characters.
  std::string_view name = line.substr(0, std::min(line.find_first_of(": "), size_t{40}));
  LOG(LS_VERBOSE) << "sdp: kept without reading (" << why << "): " << name;
}

bool ParseMediaLine(std::string_view value, MediaSection* m, std::string* error) {
  auto w = Words(value);
  if (w.size() < 3) {
    if (error) *error = "malformed m-line";
    return false;
  }
  m->media = std::string(w[0]);
  std::string_view port = w[1];
  // The port may carry "/count", and only the part before the slash is read: "9/2" gives 9.
  if (size_t slash = port.find('/'); slash != std::string_view::npos) port = port.substr(0, slash);
  if (!ToInt(port, &m->port, 0, 65535)) {
    if (error) *error = "malformed m-line port";
    return false;
  }
  m->protocol = std::string(w[2]);
  for (size_t i = 3; i < w.size(); ++i) m->formats.emplace_back(w[i]);
  // Cleared, so a section has a connection only when its own c= line follows; a session-level c=
  // stays in the session's `other`.
  m->connection.clear();
  return true;
}

// One a= line inside a media section. Returns false for lines kept in `other`.
bool ParseMediaAttribute(std::string_view line, std::string_view attr, MediaSection* m) {
  // Splits at the first colon. An attribute without one has an empty value, which flag attributes
  // such as rtcp-mux and the directions require.
  std::string_view name = attr, value;
  if (size_t colon = attr.find(':'); colon != std::string_view::npos) {
    name = attr.substr(0, colon);
    value = Trim(attr.substr(colon + 1));
  }
  if (name == "rtpmap") {
    auto w = Words(value);
    int pt;
    if (w.size() != 2 || !ToInt(w[0], &pt, 0, 127)) return false;
    std::string_view enc = w[1];
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Splits on '/' so that "opus/48000/2" yields three parts; running i up to enc.size() flushes
    // the last part.
    for (size_t i = 0; i <= enc.size(); ++i) {
      if (i == enc.size() || enc[i] == '/') {
        parts.push_back(enc.substr(start, i - start));
        start = i + 1;
      }
    }
    int clock = 0, channels = 0;
    // The value must be name/clock or name/clock/channels; channels stay 0 when absent, and Write
    // then leaves them out.
    if (parts.size() < 2 || parts.size() > 3 || parts[0].empty() ||
        !ToInt(parts[1], &clock, 0, 10000000) ||
        (parts.size() == 3 && !ToInt(parts[2], &channels, 0, 255)))
      return false;
    Codec* c = CodecFor(m, pt);
    c->name = std::string(parts[0]);
    c->clock_rate = clock;
    c->channels = channels;
    return true;
  }
  // Both attributes take "<pt> <rest>". A later fmtp for the same pt replaces the earlier one,
  // while rtcp-fb lines accumulate.
  if (name == "fmtp" || name == "rtcp-fb") {
    size_t sp = value.find(' ');
    int pt;
    if (sp == std::string_view::npos || !ToInt(value.substr(0, sp), &pt, 0, 127)) return false;
    std::string rest(Trim(value.substr(sp + 1)));
    Codec* c = CodecFor(m, pt);
    if (name == "fmtp") {
      c->fmtp = rest;
    } else {
      c->rtcp_fb.push_back(rest);
    }
    return true;
  }
  if (name == "ssrc") {
    size_t sp = value.find(' ');
    uint32_t ssrc;
    // An ssrc with nothing after the number is refused, and the caller keeps it in `other`.
    if (!ToUint32(value.substr(0, sp), &ssrc) || sp == std::string_view::npos) return false;
    std::string_view kv = Trim(value.substr(sp + 1));
    size_t colon = kv.find(':');
    std::string_view key = kv.substr(0, colon);
    // Without a colon the whole text is the key and the value is empty, so "a=ssrc:5 cname" sets
    // an empty cname.
    std::string_view v = colon == std::string_view::npos ? std::string_view() : kv.substr(colon + 1);
    // Attributes we do not read stay in `other` and make no SSRC entry of their own.
    if (key != "cname" && key != "msid" && key != "mslabel" && key != "label") return false;
    SsrcInfo* s = SsrcFor(m, ssrc);
    if (key == "cname") {
      s->cname = std::string(v);
    } else if (key == "msid") {
      // The first word is the stream and the second the track; any further words are dropped.
      auto w = Words(v);
      if (!w.empty()) s->msid_stream = std::string(w[0]);
      if (w.size() > 1) s->msid_track = std::string(w[1]);
    } else if (key == "mslabel") {
      s->mslabel = std::string(v);
    } else {
      s->label = std::string(v);
    }
    return true;
  }
  if (name == "ssrc-group") {
    auto w = Words(value);
    // A non-numeric member refuses the whole line, which is then kept in `other`; a group with
    // semantics and no members is accepted.
    if (w.empty()) return false;
    SsrcGroup g;
    g.semantics = std::string(w[0]);
    for (size_t i = 1; i < w.size(); ++i) {
      uint32_t ssrc;
      if (!ToUint32(w[i], &ssrc)) return false;
      g.ssrcs.push_back(ssrc);
    }
    m->ssrc_groups.push_back(g);
    return true;
  }
  if (name == "crypto") {
    auto w = Words(value);
    Crypto c;
    // Tag, suite and key params are the first three words, and everything after the key word,
    // trimmed, is kept whole. Its offset is taken from the word's address within `value` because
    // the blanks between words may be several.
    if (w.size() < 3 || !ToInt(w[0], &c.tag, 0, 999999999)) return false;
    c.suite = std::string(w[1]);
    c.key_params = std::string(w[2]);
    size_t pos = static_cast<size_t>(w[2].data() - value.data()) + w[2].size();
    c.session_params = std::string(Trim(value.substr(pos)));
    m->cryptos.push_back(c);
    return true;
  }
  if (name == "candidate") {
    Candidate c;
    // The whole line, "a=" included, goes to ParseCandidate, which strips the prefix itself.
    if (!ParseCandidate(line, &c)) return false;
    m->candidates.push_back(c);
    return true;
  }
  if (name == "ice-ufrag") { m->ice_ufrag = std::string(value); return true; }
  if (name == "ice-pwd") { m->ice_pwd = std::string(value); return true; }
  if (name == "ice-options") {
    for (auto w : Words(value)) m->ice_options.emplace_back(w);
    return true;
  }
  if (name == "mid") { m->mid = std::string(value); return true; }
  if (name == "rtcp") { m->rtcp = std::string(value); return true; }
  // Only the bare flag counts; "rtcp-mux:x" falls through and is kept in `other`.
  if (name == "rtcp-mux" && value.empty()) { m->rtcp_mux = true; return true; }
  if (name == "extmap") { m->extmaps.emplace_back(value); return true; }
  if (name == "fingerprint") { m->fingerprint = std::string(value); return true; }
  if (name == "setup") { m->setup = std::string(value); return true; }
  if (value.empty()) {
    if (name == "sendrecv") { m->direction = Direction::kSendRecv; return true; }
    if (name == "sendonly") { m->direction = Direction::kSendOnly; return true; }
    if (name == "recvonly") { m->direction = Direction::kRecvOnly; return true; }
    if (name == "inactive") { m->direction = Direction::kInactive; return true; }
  }
  // Unknown attributes, and known ones that failed to parse, return false; Parse then stores the
  // raw line in the section's `other`.
  return false;
}

// b and c default to empty, so one to three pieces form a line, which always ends in CRLF.
void WriteLine(std::string* out, std::string_view a, std::string_view b = {},
               std::string_view c = {}) {
  out->append(a);
  out->append(b);
  out->append(c);
  out->append("\r\n");
}

}  // namespace

const char* DirectionName(Direction d) {
  switch (d) {
    case Direction::kSendRecv: return "sendrecv";
    case Direction::kSendOnly: return "sendonly";
    case Direction::kRecvOnly: return "recvonly";
    case Direction::kInactive: return "inactive";
  }
  // A value outside the four enumerators is written as "sendrecv".
  return "sendrecv";
}

// Returns the text between "inline:" and the first '|', dropping any fields after it:
// "inline:KEY|2^20|1:4" gives "KEY". Any other key method yields an empty string.
std::string Crypto::InlineKey() const {
  if (!StartsWith(key_params, "inline:")) return {};
  std::string_view rest = std::string_view(key_params).substr(7);
  return std::string(rest.substr(0, rest.find('|')));
}

bool ParseCandidate(std::string_view text, Candidate* out, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  // Accepts both "candidate:..." and "a=candidate:...", with trailing CR, LF or blanks.
  std::string_view s = Trim(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  if (StartsWith(s, "a=")) s.remove_prefix(2);
  if (!StartsWith(s, "candidate:")) return fail("not a candidate line");
  s.remove_prefix(10);
  auto w = Words(s);
  // Eight words are the minimum: foundation, component, transport, priority, address, port, "typ"
  // and the type.
  if (w.size() < 8 || w[6] != "typ") return fail("candidate line too short");
  Candidate c;
  c.foundation = std::string(w[0]);
  if (!ToInt(w[1], &c.component, 1, 256)) return fail("bad component");
  // The transport is lower-cased here, so the "udp" checks in negotiation also match "UDP".
  c.transport = Lower(w[2]);
  if (!ToUint32(w[3], &c.priority)) return fail("bad priority");
  c.address = std::string(w[4]);
  if (c.address.empty()) return fail("bad address");
  if (!ToInt(w[5], &c.port, 0, 65535)) return fail("bad port");
  c.type = std::string(w[7]);
  // The remaining words form key/value pairs. Unknown keys are kept in order in `extensions`, and
  // a later duplicate of a known key overwrites the earlier value.
  for (size_t i = 8; i + 1 < w.size(); i += 2) {
    std::string_view k = w[i], v = w[i + 1];
    if (k == "raddr") {
      c.related_address = std::string(v);
    } else if (k == "rport") {
      if (!ToInt(v, &c.related_port, 0, 65535)) return fail("bad rport");
    } else if (k == "generation") {
      if (!ToInt(v, &c.generation, 0, 1 << 30)) return fail("bad generation");
    } else if (k == "tcptype") {
      c.tcptype = std::string(v);
    } else {
      c.extensions.emplace_back(std::string(k), std::string(v));
    }
  }
  // An odd word left over fails the whole candidate. This runs after the pairs, so a bad rport or
  // generation is reported first.
  if ((w.size() - 8) % 2 != 0) return fail("dangling candidate attribute");
  *out = std::move(c);
  return true;
}

// Writes no "a=" prefix. The optional parts follow in a fixed order whatever the input order was,
// and rport and generation are left out when negative.
std::string WriteCandidate(const Candidate& c) {
  std::string s = "candidate:" + c.foundation + " " + std::to_string(c.component) + " " +
                  c.transport + " " + std::to_string(c.priority) + " " + c.address + " " +
                  std::to_string(c.port) + " typ " + c.type;
  if (!c.related_address.empty()) s += " raddr " + c.related_address;
  if (c.related_port >= 0) s += " rport " + std::to_string(c.related_port);
  if (!c.tcptype.empty()) s += " tcptype " + c.tcptype;
  for (const auto& [k, v] : c.extensions) s += " " + k + " " + v;
  if (c.generation >= 0) s += " generation " + std::to_string(c.generation);
  return s;
}

const Codec* MediaSection::FindCodec(int payload_type) const {
  for (const Codec& c : codecs) {
    if (c.payload_type == payload_type) return &c;
  }
  return nullptr;
}

// Returns the first codec whose name matches ignoring case, so an offer listing a name twice
// yields its first payload type.
const Codec* MediaSection::FindCodecByName(std::string_view name) const {
  for (const Codec& c : codecs) {
    if (IEquals(c.name, name)) return &c;
  }
  return nullptr;
}

SsrcInfo* MediaSection::FindSsrc(uint32_t ssrc) {
  for (SsrcInfo& s : ssrcs) {
    if (s.ssrc == ssrc) return &s;
  }
  return nullptr;
}

const SsrcInfo* MediaSection::FindSsrc(uint32_t ssrc) const {
  // The const_cast only lets the const overload share the non-const search loop; nothing is
  // modified through it.
  return const_cast<MediaSection*>(this)->FindSsrc(ssrc);
}

MediaSection* SessionDescription::FindMid(std::string_view mid) {
  for (MediaSection& m : media) {
    if (m.mid == mid) return &m;
  }
  return nullptr;
}

const MediaSection* SessionDescription::FindMid(std::string_view mid) const {
  return const_cast<SessionDescription*>(this)->FindMid(mid);
}

// Bundled mids are tried in group order, skipping unknown and rejected ones. For example, with
// BUNDLE "1 0" and section 1 rejected, section 0 is returned. Only without any such mid is the
// first accepted section used.
const MediaSection* SessionDescription::TransportSection() const {
  for (const std::string& mid : bundle) {
    const MediaSection* m = FindMid(mid);
    if (m && !m->rejected()) return m;
  }
  for (const MediaSection& m : media) {
    if (!m.rejected()) return &m;
  }
  return nullptr;
}

bool SessionDescription::HasFingerprint() const {
  // Both levels are checked, so a fingerprint counts whether it sits on the session or on any
  // section, parsed or built in code.
  if (!fingerprint.empty()) return true;
  return std::any_of(media.begin(), media.end(),
                     [](const MediaSection& m) { return !m.fingerprint.empty(); });
}

std::vector<Track> TracksOf(const MediaSection& section) {
  // Every SSRC after the first in any group counts as secondary: "FID 100 200" marks 200.
  std::set<uint32_t> secondary;
  for (const SsrcGroup& g : section.ssrc_groups) {
    for (size_t i = 1; i < g.ssrcs.size(); ++i) secondary.insert(g.ssrcs[i]);
  }
  std::vector<Track> tracks;
  auto find = [&](const SsrcInfo& s) -> Track* {
    for (Track& t : tracks) {
      // Tracks are matched on stream label and track id, so two primaries with the same labels
      // share one track.
      if (t.stream_label == s.StreamLabel() && t.track_id == s.TrackId()) return &t;
    }
    return nullptr;
  };
  // Primaries first, so that a group's secondary listed before its primary still joins it.
  for (int pass = 0; pass < 2; ++pass) {
    for (const SsrcInfo& s : section.ssrcs) {
      // SSRCs without a cname make no track and join none.
      if (s.cname.empty()) continue;
      // Pass 0 takes only primaries and pass 1 only secondaries.
      if ((secondary.count(s.ssrc) != 0) != (pass == 1)) continue;
      if (Track* t = find(s)) {
        t->ssrcs.push_back(s.ssrc);
        continue;
      }
      if (pass == 1) {
        // A secondary whose labels differ from its primary's: attach it to the group's track.
        bool joined = false;
        // Finds a group in which s is not the first member, then the track whose first SSRC is
        // that group's first member. If none is found, s starts a track of its own.
        for (const SsrcGroup& g : section.ssrc_groups) {
          if (g.ssrcs.empty() || std::find(g.ssrcs.begin() + 1, g.ssrcs.end(), s.ssrc) == g.ssrcs.end())
            continue;
          for (Track& t : tracks) {
            if (t.ssrc == g.ssrcs.front()) {
              t.ssrcs.push_back(s.ssrc);
              joined = true;
              break;
            }
          }
          if (joined) break;
        }
        if (joined) continue;
      }
      Track t;
      t.stream_label = s.StreamLabel();
      t.track_id = s.TrackId();
      t.cname = s.cname;
      // t.ssrc stays the track's first SSRC; pass 1 matches groups against it.
      t.ssrc = s.ssrc;
      t.ssrcs.push_back(s.ssrc);
      tracks.push_back(std::move(t));
    }
  }
  return tracks;
}

bool Parse(std::string_view text, SessionDescription* out, std::string* error) {
  SessionDescription d;
  // These start empty whatever their defaults are, so a text without o=, s= or t= leaves them
  // empty, and Write then supplies "-" and "0 0".
  d.origin_username.clear();
  d.session_name.clear();
  d.timing.clear();
  bool saw_version = false;
  MediaSection* m = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    // CRLF, LF and a lone CR all end a line, so no value ever holds a CR.
    size_t nl = text.find_first_of("\r\n", pos);
    // With no line end left, the rest of the text is the last line.
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? text.size() - pos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) continue;
    // Lines not of the form "x=..." are logged and kept nowhere, so Write drops them.
    if (line.size() < 2 || line[1] != '=') {
      Skip(line, "not a type=value line");
      continue;
    }
    char type = line[0];
    std::string_view value = line.substr(2);
    // The first real line must be v=0; any other line before it fails the whole parse.
    if (!saw_version) {
      if (type != 'v' || Trim(value) != "0") {
        if (error) *error = "description does not begin with v=0";
        return false;
      }
      saw_version = true;
      continue;
    }
    // Each m= line opens a new section, and every later line up to the next m= belongs to it;
    // there is no way back to session level.
    if (type == 'm') {
      d.media.emplace_back();
      m = &d.media.back();
      if (!ParseMediaLine(value, m, error)) return false;
      continue;
    }
    if (m == nullptr) {
      if (type == 'o') {
        auto w = Words(value);
        if (w.size() >= 6) {
          d.origin_username = std::string(w[0]);
          d.session_id = std::string(w[1]);
          d.session_version = std::string(w[2]);
          d.origin_address = std::string(w[3]) + " " + std::string(w[4]) + " " + std::string(w[5]);
        } else {
          Skip(line, "short origin");
        }
      } else if (type == 's') {
        d.session_name = std::string(value);
      } else if (type == 't') {
        d.timing = std::string(value);
      } else if (type == 'a' && StartsWith(value, "group:BUNDLE")) {
        // The mids follow the 12 characters of "group:BUNDLE"; a value such as "group:BUNDLEX"
        // would also match the prefix.
        for (auto w : Words(value.substr(12))) d.bundle.emplace_back(w);
      } else if (type == 'a' && StartsWith(value, "msid-semantic:")) {
        d.msid_semantic = std::string(Trim(value.substr(14)));
      } else if (type == 'a' && StartsWith(value, "ice-ufrag:")) {
        d.ice_ufrag = std::string(Trim(value.substr(10)));
      } else if (type == 'a' && StartsWith(value, "ice-pwd:")) {
        d.ice_pwd = std::string(Trim(value.substr(8)));
      } else if (type == 'a' && StartsWith(value, "ice-options:")) {
        for (auto w : Words(value.substr(12))) d.ice_options.emplace_back(w);
      } else if (type == 'a' && StartsWith(value, "fingerprint:")) {
        d.fingerprint = std::string(Trim(value.substr(12)));
      } else {
        Skip(line, "session line");
        d.other.emplace_back(line);
      }
      continue;
    }
    if (type == 'c') {
      m->connection = std::string(Trim(value));
    } else if (type == 'b') {
      int kbps;
      // Only b=AS: is read, within 0 to 2^30 kbps; other bandwidth types and bad numbers are kept
      // in `other`.
      if (StartsWith(value, "AS:") && ToInt(Trim(value.substr(3)), &kbps, 0, 1 << 30)) {
        m->bandwidth_as = kbps;
      } else {
        Skip(line, "bandwidth");
        m->other.emplace_back(line);
      }
    } else if (type == 'a' && ParseMediaAttribute(line, value, m)) {
      // read
    } else {
      Skip(line, "media line");
      m->other.emplace_back(line);
    }
  }
  // A text made only of blank or malformed lines never reaches v=0 and fails here.
  if (!saw_version) {
    if (error) *error = "empty description";
    return false;
  }
  // Session values fill only sections that set none of their own, so Write repeats them in each
  // such section.
  for (MediaSection& s : d.media) {
    if (s.ice_ufrag.empty()) s.ice_ufrag = d.ice_ufrag;
    if (s.ice_pwd.empty()) s.ice_pwd = d.ice_pwd;
    if (s.ice_options.empty()) s.ice_options = d.ice_options;
    if (s.fingerprint.empty()) s.fingerprint = d.fingerprint;
  }
  *out = std::move(d);
  return true;
}

// Lines come out in a fixed order, not the order they had in the input. The o= line always has its
// four parts joined by spaces, even when some are empty.
std::string Write(const SessionDescription& d) {
  std::string out;
  WriteLine(&out, "v=0");
  WriteLine(&out, "o=", d.origin_username + " " + d.session_id + " " + d.session_version + " ",
            d.origin_address);
  WriteLine(&out, "s=", d.session_name.empty() ? "-" : d.session_name);
  WriteLine(&out, "t=", d.timing.empty() ? "0 0" : d.timing);
  if (!d.bundle.empty()) {
    std::string g = "a=group:BUNDLE";
    for (const std::string& mid : d.bundle) g += " " + mid;
    WriteLine(&out, g);
  }
  // Written with a space after the colon, for example "a=msid-semantic: WMS s1".
  if (!d.msid_semantic.empty()) WriteLine(&out, "a=msid-semantic: ", d.msid_semantic);
  for (const std::string& l : d.other) {
    if (!l.empty()) WriteLine(&out, l);
  }
  for (const MediaSection& m : d.media) {
    std::string ml = "m=" + m.media + " " + std::to_string(m.port) + " " + m.protocol;
    for (const std::string& f : m.formats) ml += " " + f;
    WriteLine(&out, ml);
    if (!m.connection.empty()) WriteLine(&out, "c=", m.connection);
    // A negative bandwidth_as means no b= line is written.
    if (m.bandwidth_as >= 0) WriteLine(&out, "b=AS:", std::to_string(m.bandwidth_as));
    if (!m.rtcp.empty()) WriteLine(&out, "a=rtcp:", m.rtcp);
    for (const Candidate& c : m.candidates) WriteLine(&out, "a=", WriteCandidate(c));
    if (!m.ice_ufrag.empty()) WriteLine(&out, "a=ice-ufrag:", m.ice_ufrag);
    if (!m.ice_pwd.empty()) WriteLine(&out, "a=ice-pwd:", m.ice_pwd);
    if (!m.ice_options.empty()) {
      std::string o = "a=ice-options:";
      for (size_t i = 0; i < m.ice_options.size(); ++i) o += (i ? " " : "") + m.ice_options[i];
      WriteLine(&out, o);
    }
    if (!m.fingerprint.empty()) WriteLine(&out, "a=fingerprint:", m.fingerprint);
    if (!m.setup.empty()) WriteLine(&out, "a=setup:", m.setup);
    if (!m.mid.empty()) WriteLine(&out, "a=mid:", m.mid);
    for (const std::string& e : m.extmaps) WriteLine(&out, "a=extmap:", e);
    // `direction` is optional; when it is unset, no direction line is written.
    if (m.direction) WriteLine(&out, "a=", DirectionName(*m.direction));
    if (m.rtcp_mux) WriteLine(&out, "a=rtcp-mux");
    for (const Crypto& c : m.cryptos) {
      std::string l = "a=crypto:" + std::to_string(c.tag) + " " + c.suite + " " + c.key_params;
      if (!c.session_params.empty()) l += " " + c.session_params;
      WriteLine(&out, l);
    }
    for (const Codec& c : m.codecs) {
      std::string pt = std::to_string(c.payload_type);
      if (!c.name.empty()) {
        std::string r = "a=rtpmap:" + pt + " " + c.name + "/" + std::to_string(c.clock_rate);
        // The channel count is written only when it is positive: "opus/48000/2", but "VP8/90000".
        if (c.channels > 0) r += "/" + std::to_string(c.channels);
        WriteLine(&out, r);
      }
      if (!c.fmtp.empty()) WriteLine(&out, "a=fmtp:" + pt + " ", c.fmtp);
      for (const std::string& fb : c.rtcp_fb) WriteLine(&out, "a=rtcp-fb:" + pt + " ", fb);
    }
    // Unread lines come after the codecs and before the SSRC lines, not where they stood in the
    // input.
    for (const std::string& l : m.other) {
      if (!l.empty()) WriteLine(&out, l);
    }
    for (const SsrcGroup& g : m.ssrc_groups) {
      std::string l = "a=ssrc-group:" + g.semantics;
      for (uint32_t s : g.ssrcs) l += " " + std::to_string(s);
      WriteLine(&out, l);
    }
    // Each SSRC writes up to four lines and skips empty fields; the msid track is appended after a
    // space only when it is set.
    for (const SsrcInfo& s : m.ssrcs) {
      std::string p = "a=ssrc:" + std::to_string(s.ssrc) + " ";
      if (!s.cname.empty()) WriteLine(&out, p + "cname:", s.cname);
      if (!s.msid_stream.empty()) {
        WriteLine(&out, p + "msid:", s.msid_stream,
                  s.msid_track.empty() ? std::string() : " " + s.msid_track);
      }
      if (!s.mslabel.empty()) WriteLine(&out, p + "mslabel:", s.mslabel);
      if (!s.label.empty()) WriteLine(&out, p + "label:", s.label);
    }
  }
  return out;
}

}  // namespace sdp
}  // namespace lite
}  // namespace rtc
