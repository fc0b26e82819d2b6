/*
 * Runs the simulated robot's side of a peer connection. It writes the robot's SDP offer, checks
 * the operator's description against strict rules, and turns that description into keys, ICE
 * credentials and SSRCs. It then carries SRTP packets over one bundled ICE transport. Calls from
 * other threads hand their work to the peer's own thread, either by Invoke or by posted messages
 * that OnMessage unpacks; incoming packets are sorted there into RTCP, Opus audio, other media and
 * the data channel, while outgoing audio, video and data all meet in SendPacket. The ICE transport
 * only exists once CreateOffer has run, and operator candidates that come before the answer are
 * held until ApplyOperatorDescription.
 */
#include "tools/simrobot/robotpeer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"
#include "rtc/pc/rtp/rtcp.h"
#include "rtc/pc/rtp/rtppacket.h"
#include "tools/simrobot/robotvideo.h"

namespace simrobot {
namespace {

// Ids for messages posted to the peer's thread; each one's payload is freed in OnMessage.
enum : uint32_t { MSG_CANDIDATE = 1, MSG_WRITABLE, MSG_PACKET };

// Payload of MSG_PACKET: OnPacket copies the transport's bytes into it, since the caller's buffer
// does not outlive the call.
struct Bytes : public rtc::MessageData {
  std::vector<uint8_t> v;
};
struct Text : public rtc::MessageData {
  std::string s;
};

// A single engine shared by the random helpers below; each draw takes g_rng_mutex because
// std::mt19937_64 is not synchronized.
std::mt19937_64& Rng() {
  static std::mt19937_64 rng{std::random_device{}()};
  return rng;
}
std::mutex g_rng_mutex;

// 64 characters, so `% 64` picks each one equally often. Used for the ICE ufrag (16), pwd (24) and
// cname (16).
std::string RandomChars(size_t n) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::lock_guard<std::mutex> lock(g_rng_mutex);
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(kChars[Rng()() % 64]);
  return s;
}

// Zero is redrawn, so a zero SSRC field such as AnswerFacts::video_ssrc can mean "not yet seen".
uint32_t RandomU32() {
  std::lock_guard<std::mutex> lock(g_rng_mutex);
  uint32_t v;
  do {
    v = static_cast<uint32_t>(Rng()());
  } while (v == 0);
  return v;
}

// 30 bytes is the master key plus salt of AES_CM_128_HMAC_SHA1_80. Its base64 is 40 characters,
// the length CheckOperatorDescription demands.
std::vector<uint8_t> RandomKey() {
  std::lock_guard<std::mutex> lock(g_rng_mutex);
  std::vector<uint8_t> k(30);
  for (auto& b : k) b = static_cast<uint8_t>(Rng()());
  return k;
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard padded base64. Full 3-byte groups give 4 characters each, so 30 bytes give 40 with no
// '='. A 1-byte tail gives two characters plus "==", and a 2-byte tail gives three plus "=".
std::string B64(const std::vector<uint8_t>& in) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kB64[(v >> s) & 63]);
  }
  if (i < in.size()) {
    uint32_t v = in[i] << 16;
    if (i + 1 < in.size()) v |= in[i + 1] << 8;
    out.push_back(kB64[(v >> 18) & 63]);
    out.push_back(kB64[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Takes only input whose length is a multiple of 4, with at most two '=' and those only at the
// end. Each character adds 6 bits, and a byte is emitted once 8 have gathered; bits left over are
// dropped. Example: 40 characters are 240 bits, which is 30 bytes.
bool UnB64(const std::string& in, std::vector<uint8_t>* out) {
  if (in.size() % 4 != 0) return false;
  out->clear();
  uint32_t v = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : in) {
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad) return false;
    const char* p = std::strchr(kB64, c);
    // strchr matches the table's terminating NUL when asked for '\0', hence the second test.
    if (!p || c == '\0') return false;
    v = (v << 6) | static_cast<uint32_t>(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<uint8_t>(v >> bits));
    }
  }
  return pad <= 2;
}

// The four lines that CheckOperatorDescription also requires for every SSRC in the operator's
// description.
void SsrcBlock(std::ostringstream& o, uint32_t ssrc, const std::string& cname,
               const std::string& stream, const std::string& track) {
  o << "a=ssrc:" << ssrc << " cname:" << cname << "\r\n";
  o << "a=ssrc:" << ssrc << " msid:" << stream << " " << track << "\r\n";
  o << "a=ssrc:" << ssrc << " mslabel:" << stream << "\r\n";
  o << "a=ssrc:" << ssrc << " label:" << track << "\r\n";
}

// Splits on runs of whitespace; empty or blank input gives an empty vector.
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> w;
  std::istringstream in(s);
  std::string x;
  while (in >> x) w.push_back(x);
  return w;
}

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

}  // namespace

// Returns true and fills *facts only when every rule passes; otherwise it writes the first failed
// rule to *why and leaves *facts as it was. Sections are matched to offer_mids by position.
bool CheckOperatorDescription(const std::string& sdp, const std::vector<std::string>& offer_mids,
                              const std::string& expected_data_label, AnswerFacts* facts,
                              std::string* why) {
  auto fail = [why](const std::string& w) {
    *why = w;
    return false;
  };
  if (sdp.empty()) return fail("empty description");
  // Checked on its own so that a missing final CRLF gets this reason rather than "a line without
  // CRLF".
  if (sdp.size() < 2 || sdp.compare(sdp.size() - 2, 2, "\r\n") != 0) {
    return fail("the last line does not end with CRLF");
  }
  // Lines: every one must end with CRLF, none may be empty.
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < sdp.size()) {
    size_t crlf = sdp.find("\r\n", pos);
    if (crlf == std::string::npos) return fail("a line without CRLF");
    std::string line = sdp.substr(pos, crlf - pos);
    if (line.empty()) return fail("an empty line");
    // The split happens only at CR LF pairs, so a lone CR or LF stays inside a line and is caught
    // here.
    if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) {
      return fail("a bare line break inside a line");
    }
    lines.push_back(line);
    pos = crlf + 2;
  }
  if (lines.empty() || lines[0] != "v=0") return fail("no v=0 first");

  // Attributes gathered per m-section. Lines before the first m= count only for the BUNDLE flag
  // and the banned lines.
  struct Section {
    std::string mline, mid, direction, ufrag, pwd;
    std::vector<std::string> cryptos, fmtps, rtpmaps;
    std::map<uint32_t, std::map<std::string, std::string>> ssrcs;
    // Stays -1 when the section has no b=AS line.
    int bandwidth = -1;
    bool rtcp_mux = false;
  };
  std::vector<Section> sections;
  bool bundle = false;
  for (const auto& l : lines) {
    // Tested on every line, session level included.
    if (l == "a=ice-options:google-ice") return fail("a=ice-options:google-ice must not be written");
    if (StartsWith(l, "a=fingerprint") || StartsWith(l, "a=setup")) return fail("DTLS lines");
    if (StartsWith(l, "a=group:BUNDLE")) bundle = true;
    if (StartsWith(l, "m=")) {
      sections.emplace_back();
      sections.back().mline = l;
      continue;
    }
    if (sections.empty()) continue;
    Section& s = sections.back();
    if (StartsWith(l, "a=mid:")) s.mid = l.substr(6);
    else if (l == "a=sendrecv" || l == "a=recvonly" || l == "a=sendonly" || l == "a=inactive") s.direction = l.substr(2);
    else if (StartsWith(l, "a=ice-ufrag:")) s.ufrag = l.substr(12);
    else if (StartsWith(l, "a=ice-pwd:")) s.pwd = l.substr(10);
    else if (StartsWith(l, "a=crypto:")) s.cryptos.push_back(l.substr(9));
    else if (StartsWith(l, "a=fmtp:")) s.fmtps.push_back(l.substr(7));
    else if (StartsWith(l, "a=rtpmap:")) s.rtpmaps.push_back(l.substr(9));
    else if (StartsWith(l, "b=AS:")) s.bandwidth = std::atoi(l.c_str() + 5);
    else if (l == "a=rtcp-mux") s.rtcp_mux = true;
    else if (StartsWith(l, "a=ssrc:")) {
      // Example: "a=ssrc:42 msid:s t" gives rest "42 msid:s t", sp 2 and colon 7, which stores
      // attribute "msid" = "s t" under SSRC 42.
      std::string rest = l.substr(7);
      size_t sp = rest.find(' ');
      size_t colon = rest.find(':', sp == std::string::npos ? 0 : sp);
      if (sp == std::string::npos || colon == std::string::npos) return fail("malformed a=ssrc: " + l);
      uint32_t ssrc = static_cast<uint32_t>(std::strtoul(rest.substr(0, sp).c_str(), nullptr, 10));
      s.ssrcs[ssrc][rest.substr(sp + 1, colon - sp - 1)] = rest.substr(colon + 1);
    }
  }
  if (!bundle) return fail("no BUNDLE group");
  if (sections.size() != offer_mids.size()) return fail("the m-lines differ from the offer's");
  AnswerFacts f;
  // A section with port 0 is rejected: only its protocol and mid are checked, and it adds no keys
  // or credentials.
  for (size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    auto w = Words(s.mline.substr(2));
    if (w.size() < 4) return fail("malformed m-line: " + s.mline);
    if (s.mid != offer_mids[i]) return fail("mid " + s.mid + " where the offer had " + offer_mids[i]);
    f.mids.push_back(s.mid);
    if (w[2] != "RTP/SAVPF") return fail("protocol " + w[2]);
    if (w[1] == "0") continue;  // rejected
    if (w[1] != "1") return fail("port " + w[1]);
    if (!s.rtcp_mux) return fail("no rtcp-mux in " + s.mid);
    // The exact lengths match the robot's own 16-character ufrag and 24-character pwd.
    if (s.ufrag.size() < 4 || s.pwd.size() < 22) return fail("ICE credentials too short in " + s.mid);
    if (s.ufrag.size() != 16 || s.pwd.size() != 24) return fail("ICE credentials not 16/24 in " + s.mid);
    // The first usable section sets the credentials and key; later ones must repeat them, since
    // bundled sections share one transport and one SRTP context.
    if (f.ice_ufrag.empty()) {
      f.ice_ufrag = s.ufrag;
      f.ice_pwd = s.pwd;
    } else if (f.ice_ufrag != s.ufrag || f.ice_pwd != s.pwd) {
      return fail("different ICE credentials in bundled sections");
    }
    // Exactly one a=crypto line per usable section.
    if (s.cryptos.size() != 1) return fail("must have SDES when DTLS disabled (" + s.mid + ")");
    auto cw = Words(s.cryptos[0]);
    if (cw.size() != 3 || cw[0] != "1" || cw[1] != "AES_CM_128_HMAC_SHA1_80" ||
        !StartsWith(cw[2], "inline:")) {
      return fail("bad crypto line in " + s.mid + ": " + s.cryptos[0]);
    }
    std::string key = cw[2].substr(7);
    if (key.size() != 40) return fail("key of " + std::to_string(key.size()) + " characters");
    std::vector<uint8_t> raw;
    // A 40-character key must decode to exactly 30 bytes.
    if (!UnB64(key, &raw) || raw.size() != 30) return fail("key not 30 bytes of base64");
    if (f.srtp_key.empty()) f.srtp_key = raw;
    else if (f.srtp_key != raw) return fail("different keys in bundled sections");
    // Gives video sendonly its own reason; any direction other than sendrecv or recvonly fails
    // just below.
    if (s.mid == "video" && s.direction == "sendonly") return fail("video is sendonly");
    if (s.direction != "sendrecv" && s.direction != "recvonly") return fail("direction " + s.direction + " in " + s.mid);
    for (const auto& fm : s.fmtps) {
      size_t semi = fm.find(';');
      // "minptime=10;useinbandfec=1" fails and "minptime=10; useinbandfec=1" passes; a ';' at the
      // very end also fails.
      if (semi != std::string::npos && (semi + 1 >= fm.size() || fm[semi + 1] != ' ')) {
        return fail("fmtp parameters without \"; \": " + fm);
      }
    }
    // Payload types are the m-line's words from the fourth on.
    if (s.mid == "audio" && std::find(w.begin() + 3, w.end(), "111") == w.end()) return fail("no Opus 111");
    if (s.mid == "video" && std::find(w.begin() + 3, w.end(), "100") == w.end()) return fail("no VP8 100");
    // std::map visits SSRCs in ascending order, so video_ssrc becomes the lowest SSRC of the video
    // section. Every SSRC's stream label is collected.
    for (const auto& [ssrc, attrs] : s.ssrcs) {
      if (!attrs.count("cname") || !attrs.count("msid") || !attrs.count("mslabel") || !attrs.count("label")) {
        return fail("an a=ssrc block without its four lines in " + s.mid);
      }
      auto mw = Words(attrs.at("msid"));
      if (mw.size() != 2) return fail("malformed msid");
      f.stream_labels.push_back(mw[0]);
      if (s.mid == "video" && f.video_ssrc == 0) f.video_ssrc = ssrc;
      // If the data section lists several SSRCs, the highest one is kept as data_ssrc.
      if (s.mid == "data") {
        if (mw[0] != mw[1] || attrs.at("label") != mw[0]) return fail("data SSRC labels differ");
        f.data_label = mw[0];
        f.data_ssrc = ssrc;
      }
    }
    if (s.mid == "data") {
      if (std::find(w.begin() + 3, w.end(), "101") == w.end()) return fail("no data payload 101");
      f.data_bandwidth_kbps = s.bandwidth;
      if (s.bandwidth != 30) return fail("data section without b=AS:30");
    }
  }
  // Fails when every section was rejected.
  if (f.ice_ufrag.empty()) return fail("no usable section");
  // An empty expected label turns this check off.
  if (!expected_data_label.empty() && f.data_label != expected_data_label) {
    return fail("the data channel label " + f.data_label + " is not " + expected_data_label);
  }
  *facts = f;
  return true;
}

// The credentials and key drawn here go into every offer this peer writes; srtp_out_ protects
// outgoing packets with that same key. Audio sends through SendDataPacket, so the loss simulation
// never drops it, while video gets media_ and is subject to it.
RobotPeer::RobotPeer(RobotPeerConfig config, RobotPeerObserver* observer)
    : config_(std::move(config)),
      observer_(observer),
      thread_(std::make_unique<rtc::Thread>()),
      hand_camera_(config_.hand_camera) {
  ufrag_ = RandomChars(16);
  pwd_ = RandomChars(24);
  cname_ = RandomChars(16);
  key_ = RandomKey();
  session_id_ = (static_cast<uint64_t>(RandomU32()) << 31) | RandomU32();
  audio_ssrc_ = RandomU32();
  main_ssrc_ = RandomU32();
  main_rtx_ssrc_ = RandomU32();
  explore_ssrc_ = RandomU32();
  hand_ssrc_ = RandomU32();
  data_ssrc_ = RandomU32();
  srtp_out_.SetKey(key_);
  channel_ = std::make_unique<rtc::datachannel::RtpDataChannel>(
      config_.data_channel_label, 101, static_cast<rtc::datachannel::PacketSender*>(this));
  channel_->SetLocalSsrc(data_ssrc_);
  channel_->RegisterObserver(static_cast<rtc::datachannel::RtpDataChannel::Observer*>(this));
  audio_ = std::make_unique<RobotAudio>(config_.audio, audio_ssrc_, 111, [this](std::vector<uint8_t> p) {
    return SendDataPacket(std::move(p));
  });
  thread_->SetName("simrobot_peer", nullptr);
  thread_->Start();
  if (config_.send_video) {
    RobotVideoConfig vc;
    vc.width = config_.video_width;
    vc.height = config_.video_height;
    vc.fps = config_.video_fps;
    vc.cname = cname_;
    video_ = std::make_unique<RobotVideo>(vc, &media_);
  }
}

// Teardown order: video first, then on the peer's thread the audio, the transport and the
// channel's observer, and only then the thread.
RobotPeer::~RobotPeer() {
  video_.reset();  // its streams unregister and stop sending before the transport goes
  thread_->Invoke([this] {
    // On the peer's thread, which hands the voice what arrives: its sender stops before the
    // link goes.
    audio_.reset();
    // The transport is swapped out under ice_mutex_ so that a later SendPacket on another thread
    // sees null and returns false; the transport is destroyed after the lock is released.
    std::shared_ptr<rtc::IceTransport> ice;
    {
      std::lock_guard<std::mutex> lock(ice_mutex_);
      ice.swap(ice_);
    }
    ice.reset();
    channel_->UnregisterObserver();
  });
  thread_->Stop();
}

void RobotPeer::set_hand_camera(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  hand_camera_ = on;
}

// mutex_ is held while writing, so hand_camera_ cannot change halfway through. version_ grows with
// each call, and the m-lines come in the BUNDLE order audio, video, data.
std::string RobotPeer::CreateOffer() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream o;
  const std::string ice = "a=ice-ufrag:" + ufrag_ + "\r\na=ice-pwd:" + pwd_ +
                          "\r\na=ice-options:google-ice\r\n";
  const std::string crypto = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + B64(key_) + "\r\n";
  o << "v=0\r\no=- " << session_id_ << " " << version_++ << " IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  o << "a=group:BUNDLE audio video data\r\n";
  o << "a=msid-semantic: WMS mardolex_audio_stream mardolex_video_stream\r\n";
  // Comfort noise at three rates, as the robot's library lists it beside its voice codecs.
  o << "m=audio 1 RTP/SAVPF 111 103 0 8 106 105 13 126\r\nc=IN IP4 0.0.0.0\r\na=rtcp:1 IN IP4 0.0.0.0\r\n"
    << ice << "a=mid:audio\r\na=sendrecv\r\na=rtcp-mux\r\n" << crypto
    << "a=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10; useinbandfec=1\r\n"
    << "a=rtpmap:103 ISAC/16000\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
    << "a=rtpmap:106 CN/32000\r\na=rtpmap:105 CN/16000\r\na=rtpmap:13 CN/8000\r\n"
    << "a=rtpmap:126 telephone-event/8000\r\na=maxptime:60\r\n";
  SsrcBlock(o, audio_ssrc_, cname_, "mardolex_audio_stream", "mardolex_audio_track");
  o << "m=video 1 RTP/SAVPF 100 116 117 96\r\nc=IN IP4 0.0.0.0\r\na=rtcp:1 IN IP4 0.0.0.0\r\n"
    << ice << "a=mid:video\r\na=sendrecv\r\na=rtcp-mux\r\n" << crypto
    << "a=rtpmap:100 VP8/90000\r\na=rtcp-fb:100 ccm fir\r\na=rtcp-fb:100 nack\r\n"
    << "a=rtcp-fb:100 nack pli\r\na=rtcp-fb:100 goog-remb\r\na=rtpmap:116 red/90000\r\n"
    << "a=rtpmap:117 ulpfec/90000\r\na=rtpmap:96 rtx/90000\r\na=fmtp:96 apt=100\r\n"
    << "a=ssrc-group:FID " << main_ssrc_ << " " << main_rtx_ssrc_ << "\r\n";
  SsrcBlock(o, main_ssrc_, cname_, "mardolex_video_stream", "mardolex_main_video_track");
  SsrcBlock(o, main_rtx_ssrc_, cname_, "mardolex_video_stream", "mardolex_main_video_track");
  // The extra cameras' SSRCs are announced inside the video section only when those cameras are
  // on.
  if (config_.explore_camera) {
    SsrcBlock(o, explore_ssrc_, cname_, "mardolex_explore_video_stream", "mardolex_explore_video_track");
  }
  if (hand_camera_) {
    SsrcBlock(o, hand_ssrc_, cname_, "mardolex_hand_video_stream", "mardolex_hand_video_track");
  }
  o << "m=application 1 RTP/SAVPF 101\r\nc=IN IP4 0.0.0.0\r\nb=AS:30\r\na=rtcp:1 IN IP4 0.0.0.0\r\n"
    << ice << "a=mid:data\r\na=sendrecv\r\na=rtcp-mux\r\n" << crypto
    << "a=rtpmap:101 google-data/90000\r\n";
  SsrcBlock(o, data_ssrc_, cname_, config_.data_channel_label, config_.data_channel_label);
  std::string text = o.str();

  // ICE starts with the offer: the robot trickles its candidates right away.
  thread_->Invoke([this] {
    // The transport is created once; later offers, such as replies to the operator, reuse it. The
    // robot takes the controlling role.
    if (ice_) return;
    rtc::IceConfig ic;
    ic.servers = config_.ice_servers;
    ic.controlling = true;
    ic.local_addresses = config_.local_addresses;
    ic.relay_only = config_.relay_only;
    auto ice = std::make_shared<rtc::IceTransport>(ic, static_cast<rtc::IceTransportObserver*>(this));
    {
      // Published under ice_mutex_ because SendPacket reads ice_ from other threads.
      std::lock_guard<std::mutex> lock(ice_mutex_);
      ice_ = ice;
    }
    ice->Start(ufrag_, pwd_);
  });
  return text;
}

// The check runs on the caller's thread and the rest on the peer's thread. Only the types "offer"
// and "updatedescription" fill *reply; any other type leaves it untouched.
bool RobotPeer::ApplyOperatorDescription(const std::string& type, const std::string& sdp,
                                         std::string* reply) {
  AnswerFacts facts;
  std::string why;
  if (!CheckOperatorDescription(sdp, offer_mids_, config_.data_channel_label, &facts, &why)) {
    observer_->OnProtocolViolation(why);
    return false;
  }
  return thread_->Invoke([&] {
    // Incoming packets use the operator's key, while outgoing ones keep the robot's own.
    srtp_in_.SetKey(facts.srtp_key);
    if (ice_) ice_->SetRemoteCredentials(facts.ice_ufrag, facts.ice_pwd);
    channel_->SetRemoteBandwidth(facts.data_bandwidth_kbps);
    channel_->SetRemoteSsrc(facts.data_ssrc);
    std::vector<std::string> early;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set before the replay so the buffered candidates are applied instead of being buffered
      // again.
      have_answer_ = true;
      early.swap(early_candidates_);
    }
    for (const auto& c : early) AddOperatorCandidate(c);
    if (video_) {
      // The main camera is always present; the others follow the config and the current
      // hand_camera_.
      std::map<int, uint32_t> cameras = {{kMainCamera, main_ssrc_}};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (config_.explore_camera) cameras[kExploreCamera] = explore_ssrc_;
        if (hand_camera_) cameras[kHandCamera] = hand_ssrc_;
      }
      video_->SetCameras(cameras);
      video_->SetOperatorSsrc(facts.video_ssrc);
    }
    if (type == "offer" || type == "updatedescription") {
      // The robot answers the operator's offer with its current description under the same rules.
      if (reply) *reply = CreateOffer();
    }
    return true;
  });
}

// Returns true for a candidate that is held back or for a non-UDP one, which is ignored. Returns
// false for an unreadable, prflx or refused one, or when the transport is missing or rejects it.
bool RobotPeer::AddOperatorCandidate(const std::string& line) {
  // "candidate:<foundation> <component> <transport> <priority> <ip> <port> typ <type> ..."
  auto w = Words(line);
  if (w.size() < 8 || !StartsWith(w[0], "candidate:") || w[6] != "typ") {
    observer_->OnProtocolViolation("unreadable candidate: " + line);
    return false;
  }
  if (w[7] == "prflx") {
    observer_->OnProtocolViolation("a prflx candidate: " + line);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!have_answer_) {
      if (config_.refuse_early_candidates) {
        observer_->OnProtocolViolation("a candidate before the answer: " + line);
        return false;
      }
      early_candidates_.push_back(line);
      return true;
    }
  }
  rtc::sdp::Candidate c;
  // Ten characters is the length of "candidate:".
  c.foundation = w[0].substr(10);
  c.component = std::atoi(w[1].c_str());
  c.transport = w[2];
  // Lowercased so that "UDP" is accepted.
  std::transform(c.transport.begin(), c.transport.end(), c.transport.begin(), ::tolower);
  c.priority = static_cast<uint32_t>(std::strtoul(w[3].c_str(), nullptr, 10));
  c.address = w[4];
  c.port = std::atoi(w[5].c_str());
  c.type = w[7];
  // Extensions are read as key-value pairs; unknown keys and a lone trailing word are skipped.
  for (size_t i = 8; i + 1 < w.size(); i += 2) {
    if (w[i] == "raddr") c.related_address = w[i + 1];
    else if (w[i] == "rport") c.related_port = std::atoi(w[i + 1].c_str());
    else if (w[i] == "generation") c.generation = std::atoi(w[i + 1].c_str());
  }
  if (c.transport != "udp") return true;  // the robot has no TCP candidates either
  return thread_->Invoke([&] { return ice_ && ice_->AddRemoteCandidate(c); });
}

bool RobotPeer::SendData(const std::string& text) { return channel_->Send(text); }

bool RobotPeer::data_open() const {
  return channel_->state() == rtc::datachannel::RtpDataChannel::kOpen;
}

void RobotPeer::CloseDataChannel() {
  thread_->Invoke([this] { channel_->Close(); });
}

// The transport reports its own candidates here; each is written as a UDP candidate line of
// generation 0 and handed to the peer's thread.
void RobotPeer::OnLocalCandidate(const rtc::sdp::Candidate& c) {
  std::ostringstream o;
  o << "candidate:" << c.foundation << " " << c.component << " udp " << c.priority << " "
    << c.address << " " << c.port << " typ " << c.type;
  if (!c.related_address.empty()) o << " raddr " << c.related_address << " rport " << c.related_port;
  o << " generation 0";
  auto* t = new Text;
  t->s = o.str();
  // The message owns the Text until OnMessage takes it into a unique_ptr.
  thread_->Post(this, MSG_CANDIDATE, t);
}

void RobotPeer::OnWritableChange(bool writable) {
  thread_->Post(this, MSG_WRITABLE, new rtc::TypedMessageData<bool>(writable));
}

void RobotPeer::OnPacket(const uint8_t* data, size_t len) {
  auto* b = new Bytes;
  b->v.assign(data, data + len);
  thread_->Post(this, MSG_PACKET, b);
}

void RobotPeer::OnMessage(rtc::Message* msg) {
  switch (msg->message_id) {
    case MSG_CANDIDATE: {
      std::unique_ptr<Text> t(static_cast<Text*>(msg->pdata));
      // Like the old robot: one copy for each m-line, and the operator keeps the first's.
      int index = 0;
      // The observer gets one copy per offered mid, each with its index.
      for (const auto& mid : offer_mids_) observer_->OnLocalCandidate(t->s, mid, index++);
      break;
    }
    case MSG_WRITABLE: {
      std::unique_ptr<rtc::TypedMessageData<bool>> d(static_cast<rtc::TypedMessageData<bool>*>(msg->pdata));
      channel_->SetTransportWritable(d->data());
      if (audio_) audio_->SetWritable(d->data());
      break;
    }
    case MSG_PACKET: {
      std::unique_ptr<Bytes> b(static_cast<Bytes*>(msg->pdata));
      // A second byte from 192 to 223 is an RTCP packet type, which is how RTP and RTCP are told
      // apart on one muxed port. The loss simulation applies to incoming RTCP too.
      if (b->v.size() >= 2 && b->v[1] >= 192 && b->v[1] <= 223) {  // RTCP
        if (DropMedia() || !srtp_in_.UnprotectRtcp(&b->v)) break;
        media_.DeliverRtcp(b->v);
        break;
      }
      if (!srtp_in_.UnprotectRtp(&b->v)) break;
      // The marker bit is masked off; payload type 111 is Opus, as offered.
      if (b->v.size() >= 2 && (b->v[1] & 0x7f) == 111) {
        if (audio_) audio_->OnRtp(b->v.data(), b->v.size());
        break;
      }
      // Bytes 8 to 11 hold the SSRC. Anything not from the data channel's remote SSRC counts as
      // media, so data channel packets are never dropped by the loss simulation.
      if (b->v.size() >= 12 && rtc::rtp::Read32(b->v.data() + 8) != channel_->remote_ssrc()) {
        if (!DropMedia()) media_.DeliverRtp(b->v);
        break;
      }
      channel_->OnPacket(b->v.data(), b->v.size());
      break;
    }
    default:
      // Unknown ids only free their payload.
      delete msg->pdata;
  }
}

// Used by both audio and the data channel, neither of which the loss simulation touches.
bool RobotPeer::SendDataPacket(std::vector<uint8_t> packet) {
  return SendPacket(std::move(packet), false, false);
}

// A copy of the shared_ptr is taken under the lock, so the transport stays alive through Send even
// if the destructor swaps it out meanwhile. A dropped media packet still returns true, so its
// sender treats it as sent.
bool RobotPeer::SendPacket(std::vector<uint8_t> packet, bool rtcp, bool media) {
  if (media && DropMedia()) return true;  // lost on the way
  std::shared_ptr<rtc::IceTransport> ice;
  {
    std::lock_guard<std::mutex> lock(ice_mutex_);
    ice = ice_;
  }
  if (!ice || !ice->writable()) return false;
  if (!(rtcp ? srtp_out_.ProtectRtcp(&packet) : srtp_out_.ProtectRtp(&packet))) return false;
  return ice->Send(packet.data(), packet.size());
}

void RobotPeer::SetMediaLoss(int percent, uint32_t seed) {
  std::lock_guard<std::mutex> lock(loss_mutex_);
  loss_percent_ = percent;
  // Seed 0 becomes 1, because xorshift started from 0 stays 0 forever.
  loss_state_ = seed ? seed : 1;
}

bool RobotPeer::DropMedia() {
  std::lock_guard<std::mutex> lock(loss_mutex_);
  if (loss_percent_ <= 0) return false;
  // xorshift32: the same seed drops the same packets.
  loss_state_ ^= loss_state_ << 13;
  loss_state_ ^= loss_state_ >> 17;
  loss_state_ ^= loss_state_ << 5;
  // With 25 percent, a packet is dropped when the state mod 100 falls in 0 to 24; 100 percent
  // drops every packet.
  return static_cast<int>(loss_state_ % 100) < loss_percent_;
}

bool RobotPeer::Media::SendRtp(std::vector<uint8_t> packet) {
  return peer_->SendPacket(std::move(packet), false, true);
}
bool RobotPeer::Media::SendRtcp(std::vector<uint8_t> packet) {
  return peer_->SendPacket(std::move(packet), true, true);
}

// One receiver may sit under several SSRCs, such as a stream and its retransmissions; registering
// an SSRC again replaces its receiver.
void RobotPeer::Media::RegisterMediaReceiver(uint32_t ssrc, rtc::MediaReceiver* receiver) {
  std::lock_guard<std::mutex> lock(mutex_);
  receivers_[ssrc] = receiver;
}

// Removes every SSRC that maps to this receiver.
void RobotPeer::Media::UnregisterMediaReceiver(rtc::MediaReceiver* receiver) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(receivers_, [receiver](const auto& e) { return e.second == receiver; });
}

// The argument is ignored; RTCP always leads with the main camera's SSRC.
uint32_t RobotPeer::Media::RtcpLeadSsrc(const std::string&) const { return peer_->main_ssrc_; }

// Returns false for a packet that does not parse or whose SSRC has no receiver. mutex_ is held
// during the callback, so a receiver must not register or unregister from inside it.
bool RobotPeer::Media::DeliverRtp(const std::vector<uint8_t>& packet) {
  rtc::rtp::RtpPacketView view;
  if (!rtc::rtp::ParseRtp(packet.data(), packet.size(), &view)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = receivers_.find(view.header.ssrc);
  if (it == receivers_.end()) return false;
  it->second->OnRtpPacket(view, packet, rtc::TimeMillis());
  return true;
}

// The compound goes to each distinct receiver once, even when it is registered under several
// SSRCs.
void RobotPeer::Media::DeliverRtcp(const std::vector<uint8_t>& packet) {
  rtc::rtcp::Compound c;
  rtc::rtcp::Parse(packet.data(), packet.size(), &c);
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<rtc::MediaReceiver*> told;
  for (const auto& [ssrc, r] : receivers_) {
    if (std::find(told.begin(), told.end(), r) != told.end()) continue;
    told.push_back(r);
    r->OnRtcpPacket(c, rtc::TimeMillis());
  }
}

// Only the open state is passed on to the observer.
void RobotPeer::OnStateChange(rtc::datachannel::RtpDataChannel::State state) {
  if (state == rtc::datachannel::RtpDataChannel::kOpen) observer_->OnDataChannelOpen();
}

void RobotPeer::OnMessage(const std::string& text) { observer_->OnDataMessage(text); }

}  // namespace simrobot
