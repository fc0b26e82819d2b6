// Writes the fuzzers' starting corpora, so that each run begins with inputs that pass the first
// parse and its mutations reach the code behind it:
//   packet/  server traffic as the link receives it: login answer, user list, presence, ping,
//            rendezvous, a relayed offer, a result code without body, a half frame; each file's
//            first byte sets how the fuzzer splits the rest into reads
//   rtp/     RTP packets (Opus, VP8, a data-channel message), RTCP compounds (SR with SDES, RR,
//            NACK, PLI, FIR, REMB, BYE)
//   sdp/     the robot's offer (the test fixture given on the command line) and candidate lines
// Usage: make_seeds <corpus folder> <robot offer SDP file>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/vxpacket.h"
#include "rtc/pc/datachannel/rtpdatachannel.h"
#include "rtc/pc/rtp/rtcp.h"
#include "rtc/pc/rtp/rtppacket.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds <corpus folder> <robot offer SDP file>\n");
    return 2;
  }
  const std::string root = argv[1];
  bool ok = MakeDir(root);
  for (const char* d : {"packet", "rtp", "sdp"}) ok = ok && MakeDir(root + "/" + d);
  ok = ok && PacketSeeds(root + "/packet") && RtpSeeds(root + "/rtp") &&
       SdpSeeds(root + "/sdp", argv[2]);
  if (!ok) {
    std::fprintf(stderr, "make_seeds: could not write the corpora under %s\n", root.c_str());
    return 1;
  }
  return 0;
}
