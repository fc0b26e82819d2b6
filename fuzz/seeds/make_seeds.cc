// Writes the fuzzers' starting corpora, so that each run begins with inputs that pass the first
// parse and its mutations reach the code behind it:
//   packet/  server traffic as the link receives it: login answer, user list, presence, ping,
//            rendezvous, a relayed offer, a result code without body, a half frame; each file's
//            first byte sets how the fuzzer splits the rest into reads
//   rtp/     RTP packets (Opus, VP8, a data-channel message), RTCP compounds (SR with SDES, RR,
//            NACK, PLI, FIR, REMB, BYE)
//   sdp/     the robot's offer (the test fixture given on the command line) and candidate lines
//   video/   runs of VP8 packets as the video fuzzer reads them (sequence number, flags, length,
//            payload): a keyframe and its deltas, a loss and its late repair, reordering, the
//            sequence number wrapping
//   voice/   runs of Opus packets (encoded here from a tone) and playout ticks as the voice fuzzer
//            reads them: steady, lost packets, reordered and duplicated ones, a burst, a restart
// Usage: make_seeds <corpus folder> <robot offer SDP file>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/vxpacket.h"
#include "rtc/media/opus_codec.h"
#include "rtc/pc/datachannel/rtpdatachannel.h"
#include "rtc/pc/rtp/rtcp.h"
#include "rtc/pc/rtp/rtppacket.h"
#include "rtc/pc/video/vp8payload.h"

namespace {

// The key the packet fuzzer deciphers every body with.
constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

bool MakeDir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<uint8_t> ServerFrame(int type, int sender, int receiver, const std::string& body,
                                 int prompt = 0) {
  CVxpacket p(static_cast<uint16_t>(type), 7, static_cast<uint16_t>(sender),
              static_cast<uint16_t>(receiver), !body.empty(), static_cast<uint16_t>(prompt));
  if (!body.empty()) p.set_data(body.c_str(), static_cast<int>(body.size()) + 1, kKey);
  return std::vector<uint8_t>(p.get_buffer(), p.get_buffer() + p.get_packet_len());
}

// One packet-fuzzer input: the read size byte, then the frames.
std::vector<uint8_t> Reads(uint8_t chunk, const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> out{chunk};
  for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
  return out;
}

bool PacketSeeds(const std::string& dir) {
  const auto login = ServerFrame(100, 0, 12, R"({"zoneid":7,"userid":12,"encrypt":"0123456789abcdef"})");
  const auto users = ServerFrame(108, 0, 0,
      R"({"authorized":[{"user":"robot1","location":"lab","role":"robot","userid":5,"zoneid":7,)"
      R"("status":"idle","energy":90,"netmethod":"wifi","strength":70,"charging":"yes",)"
      R"("firmware":"2.0.0.1","software":"1.0.0.3"}],"unauthorized":[{"user":"pilot2",)"
      R"("role":"pilot","userid":9,"zoneid":7}]})");
  const auto presence = ServerFrame(107, 0, 0,
      "{\n   \"coworkerid\" : 12,\n   \"energy\" : 80,\n   \"name\" : \"robot1@demo\",\n"
      "   \"netmethod\" : \"4g\",\n   \"role\" : \"robot\",\n   \"status\" : \"work\",\n"
      "   \"strength\" : 70,\n   \"type\" : \"presence\",\n   \"userid\" : 5,\n   \"zoneid\" : 7\n}\n");
  const auto ping = ServerFrame(110, 0, 0, R"({"user":12,"step":3})");
  const auto rendezvous = ServerFrame(120, 0, 12,
      R"({"type":"rendezvous","pilot":12,"robot":5,"encrypt":"sessionkey",)"
      R"("pilot_name":"pilot1","stun":"stun:127.0.0.1:3478","turn":"turn:127.0.0.1:3478",)"
      R"("turnuser":"u","turnpassword":"p"})");
  const auto offer = ServerFrame(121, 5, 12,
      "{\n   \"sdp\" : \"v=0\\r\\no=- 1 2 IN IP4 127.0.0.1\\r\\ns=-\\r\\nt=0 0\\r\\n\",\n"
      "   \"type\" : \"offer\"\n}\n");
  const auto refused = ServerFrame(128, 0, 12, "", 145);
  const auto knock = ServerFrame(127, 0, 12, R"({"type":"knock","pilot":12,"pilot_name":"pilot1"})");
  std::vector<uint8_t> half(users.begin(), users.begin() + static_cast<long>(users.size() / 2));
  struct Seed {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Seed seeds[] = {
      {"login_answer", Reads(63, {login})},
      {"sign_in_burst", Reads(63, {login, users, presence})},
      {"byte_by_byte", Reads(0, {login, ping})},
      {"session", Reads(17, {rendezvous, offer, knock})},
      {"result_code", Reads(23, {refused, ping})},
      {"half_frame", Reads(40, {presence, half})},
  };
  for (const Seed& s : seeds) {
    if (!Write(dir + "/" + s.name, s.bytes)) return false;
  }
  return true;
}

bool RtpSeeds(const std::string& dir) {
  using namespace rtc;
  auto rtp_packet = [](uint8_t pt, uint32_t ssrc, bool marker, size_t payload_len) {
    rtp::RtpHeader h;
    h.payload_type = pt;
    h.marker = marker;
    h.sequence_number = 4711;
    h.timestamp = 90000;
    h.ssrc = ssrc;
    std::vector<uint8_t> payload(payload_len);
    for (size_t i = 0; i < payload_len; ++i) payload[i] = static_cast<uint8_t>(i * 7);
    if (pt == 100 && payload_len > 3) payload[0] = 0x10;  // VP8 descriptor: start of partition
    return rtp::BuildRtp(h, payload.data(), payload.size());
  };
  rtp::RtpHeader ext;
  ext.payload_type = 100;
  ext.ssrc = 0x0a0b0c0d;
  ext.csrcs = {0x11111111};
  ext.has_extension = true;
  ext.extension_profile = 0xBEDE;
  ext.extension = {0x10, 0x33, 0x00, 0x00};
  const uint8_t vp8[] = {0x10, 0x00, 0x9d, 0x01, 0x2a};

  rtcp::ReportBlock block{0x0a0b0c0d, 12, 3, 70000, 20, 0x12345678, 655};
  rtcp::Compound sr;
  sr.sender_reports.push_back({0x01020304, 0xe5f0a1b2c3d4e5f6ull, 90000, 100, 12000, {block}});
  sr.sdes.push_back({0x01020304, "orvalen-cname"});
  rtcp::Compound rr;
  rr.receiver_reports.push_back({0x01020304, {block}});
  rr.nacks.push_back({0x01020304, 0x0a0b0c0d, {4711, 4712, 4720}});
  rr.plis.push_back({0x01020304, 0x0a0b0c0d});
  rtcp::Compound fir;
  fir.receiver_reports.push_back({0x01020304, {}});
  fir.firs.push_back({0x01020304, {{0x0a0b0c0d, 3}}});
  fir.rembs.push_back({0x01020304, 300000, {0x0a0b0c0d}});
  fir.byes.push_back({{0x01020304}, "hang-up"});

  struct Seed {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Seed seeds[] = {
      {"rtp_opus", rtp_packet(111, 0x05060708, false, 60)},
      {"rtp_vp8", rtp_packet(100, 0x0a0b0c0d, true, 200)},
      {"rtp_extension", rtp::BuildRtp(ext, vp8, sizeof(vp8))},
      {"data_message",
       datachannel::Frame(0x01020304, 101, 7, 3000, R"({"action":"ahead","speed":3,"type":"drive"})")},
      {"rtcp_sr_sdes", rtcp::Build(0x01020304, sr)},
      {"rtcp_rr_nack_pli", rtcp::Build(0x01020304, rr)},
      {"rtcp_fir_remb_bye", rtcp::Build(0x01020304, fir)},
  };
  for (const Seed& s : seeds) {
    if (!Write(dir + "/" + s.name, s.bytes)) return false;
  }
  return true;
}

bool SdpSeeds(const std::string& dir, const std::string& offer_path) {
  std::ifstream in(offer_path, std::ios::binary);
  if (!in) return false;
  std::stringstream offer;
  offer << in.rdbuf();
  const std::string text = offer.str();
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  return Write(dir + "/robot_offer", bytes(text)) &&
         Write(dir + "/candidate_host",
               bytes("candidate:1 1 udp 2122260223 127.0.0.1 40000 typ host generation 0")) &&
         Write(dir + "/candidate_relay",
               bytes("a=candidate:3 1 udp 41885439 127.0.0.1 50000 typ relay raddr 127.0.0.1 "
                     "rport 40000 generation 0"));
}

// One frame's VP8 packets in the video fuzzer's records: two bytes of sequence number, a flags
// byte (low nibble: timestamp steps of 3000; high nibble: clock advance, its top bit the marker),
// a length byte and the payload. A keyframe carries the start code and size its header needs.
struct VideoRun {
  std::vector<uint8_t> bytes;
  uint16_t seq = 0;
  uint16_t picture_id = 0;

  std::vector<std::vector<uint8_t>> Frame(bool keyframe, size_t size) {
    std::vector<uint8_t> frame(size);
    for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(i * 13 + picture_id);
    frame[0] = keyframe ? 0x10 : 0x11;  // P bit clear on a keyframe
    if (keyframe) {
      const uint8_t header[] = {0x9d, 0x01, 0x2a, 0x40, 0x01, 0xf0, 0x00};  // 320x240
      std::copy(std::begin(header), std::end(header), frame.begin() + 3);
    }
    return rtc::video::PacketizeVp8(frame.data(), frame.size(), picture_id++, 200);
  }
  void Add(uint16_t at_seq, const std::vector<uint8_t>& payload, bool first, bool marker) {
    bytes.push_back(static_cast<uint8_t>(at_seq >> 8));
    bytes.push_back(static_cast<uint8_t>(at_seq));
    bytes.push_back(static_cast<uint8_t>((marker ? 0x80 : 0) | 0x20 | (first ? 1 : 0)));
    bytes.push_back(static_cast<uint8_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
  }
  // A frame in order; `skip` leaves out its packet of that index (returned for a later repair).
  std::vector<uint8_t> Send(bool keyframe, size_t size, int skip = -1) {
    const auto packets = Frame(keyframe, size);
    std::vector<uint8_t> held;
    for (size_t i = 0; i < packets.size(); ++i) {
      const uint16_t s = seq++;
      if (static_cast<int>(i) == skip) {
        held.assign({static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)});
        held.insert(held.end(), packets[i].begin(), packets[i].end());
        continue;
      }
      Add(s, packets[i], i == 0, i + 1 == packets.size());
    }
    return held;
  }
};

bool VideoSeeds(const std::string& dir) {
  VideoRun plain;
  plain.Send(true, 500);
  for (int i = 0; i < 4; ++i) plain.Send(false, 150 + 40 * i);

  VideoRun repaired;
  repaired.Send(true, 450);
  const std::vector<uint8_t> lost = repaired.Send(false, 420, 1);
  repaired.Send(false, 120);
  repaired.Send(false, 130);
  // The retransmission, three frames late.
  repaired.Add(static_cast<uint16_t>((lost[0] << 8) | lost[1]),
               std::vector<uint8_t>(lost.begin() + 2, lost.end()), false, false);
  repaired.Send(false, 140);

  // A frame's packets in reverse, then the next frame before the end of this one.
  VideoRun reordered;
  reordered.Send(true, 300);
  const auto packets = reordered.Frame(false, 500);
  const uint16_t base = reordered.seq;
  reordered.seq = static_cast<uint16_t>(reordered.seq + packets.size());
  for (size_t i = packets.size(); i-- > 0;)
    reordered.Add(static_cast<uint16_t>(base + i), packets[i], i == 0, i + 1 == packets.size());
  reordered.Send(false, 100);

  VideoRun wrapping;
  wrapping.seq = 65533;
  wrapping.picture_id = 0x7ffe;
  wrapping.Send(true, 600);
  wrapping.Send(false, 300);
  wrapping.Send(false, 100);

  return Write(dir + "/keyframe_then_deltas", plain.bytes) &&
         Write(dir + "/loss_then_repair", repaired.bytes) &&
         Write(dir + "/reordered", reordered.bytes) && Write(dir + "/sequence_wraps", wrapping.bytes);
}

// The voice fuzzer's records: a byte of at least 64 starts a packet (its low nibble advances the
// clock by as many milliseconds): two bytes of sequence number, four of timestamp, one of length
// and the payload; a byte below 64 pulls 10 ms of playout.
bool VoiceSeeds(const std::string& dir) {
  webrtc::OpusSettings settings;
  auto encoder = webrtc::OpusAudioEncoder::Create(settings);
  if (!encoder) return false;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int16_t> frame(webrtc::kOpusFrameSamples);
  for (int p = 0, t = 0; p < 40; ++p) {
    for (auto& sample : frame) sample = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t++ / 48000.0));
    packets.push_back(encoder->Encode(frame.data()));
    if (packets.back().empty() || packets.back().size() > 255) return false;
  }
  struct Run {
    std::vector<uint8_t> bytes;
    void Packet(uint16_t seq, uint32_t ts, const std::vector<uint8_t>& payload, int advance_ms = 0) {
      bytes.push_back(static_cast<uint8_t>(64 + advance_ms));
      const uint8_t head[] = {static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                              static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                              static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts),
                              static_cast<uint8_t>(payload.size())};
      bytes.insert(bytes.end(), std::begin(head), std::end(head));
      bytes.insert(bytes.end(), payload.begin(), payload.end());
    }
    void Ticks(int n) { bytes.insert(bytes.end(), static_cast<size_t>(n), 0); }
  };
  const uint32_t ts0 = 0xfffff000u;  // the timestamp wraps within every run
  auto ts = [&](int i) { return static_cast<uint32_t>(ts0 + 960u * static_cast<uint32_t>(i)); };
  Run steady, lossy, shuffled, burst, restart;
  for (int i = 0; i < 30; ++i) {
    steady.Packet(static_cast<uint16_t>(65530 + i), ts(i), packets[i], 3);
    steady.Ticks(2);
    if (i % 7 != 3 && i % 11 != 5) lossy.Packet(static_cast<uint16_t>(i), ts(i), packets[i], 1);
    lossy.Ticks(2);
  }
  for (int i = 0; i + 1 < 30; i += 2) {
    shuffled.Packet(static_cast<uint16_t>(i + 1), ts(i + 1), packets[i + 1], 2);
    shuffled.Packet(static_cast<uint16_t>(i), ts(i), packets[i], 2);
    if (i % 6 == 0) shuffled.Packet(static_cast<uint16_t>(i), ts(i), packets[i]);  // duplicate
    shuffled.Ticks(4);
  }
  // Nothing for half a second, then all of it at once.
  burst.Ticks(50);
  for (int i = 0; i < 25; ++i) burst.Packet(static_cast<uint16_t>(100 + i), ts(i), packets[i]);
  burst.Ticks(60);
  // A gap too long to conceal: playout starts again from the later timestamp.
  for (int i = 0; i < 10; ++i) {
    restart.Packet(static_cast<uint16_t>(i), ts(i), packets[i], 2);
    restart.Ticks(2);
  }
  for (int i = 10; i < 20; ++i) {
    restart.Packet(static_cast<uint16_t>(i + 200), ts(i + 500), packets[i], 2);
    restart.Ticks(2);
  }
  return Write(dir + "/steady", steady.bytes) && Write(dir + "/lost_packets", lossy.bytes) &&
         Write(dir + "/reordered_duplicated", shuffled.bytes) && Write(dir + "/burst", burst.bytes) &&
         Write(dir + "/restart", restart.bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds <corpus folder> <robot offer SDP file>\n");
    return 2;
  }
  const std::string root = argv[1];
  bool ok = MakeDir(root);
  for (const char* d : {"packet", "rtp", "sdp", "video", "voice"}) ok = ok && MakeDir(root + "/" + d);
  ok = ok && PacketSeeds(root + "/packet") && RtpSeeds(root + "/rtp") &&
       SdpSeeds(root + "/sdp", argv[2]) && VideoSeeds(root + "/video") && VoiceSeeds(root + "/voice");
  if (!ok) {
    std::fprintf(stderr, "make_seeds: could not write the corpora under %s\n", root.c_str());
    return 1;
  }
  return 0;
}
