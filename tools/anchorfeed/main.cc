// anchorfeed: the simulated robot's media, sent to a general-purpose pipeline on loopback the way
// a session gets them, for scripts/sessionmeter's anchors.
//
//   anchorfeed --key HEX --anchor-port BASE [--video-size WxH] [--seconds N]
//
// The robot's own senders (its main camera at WxH and explore camera at half, 15 frames a second,
// with the robot's encoder and rate control, and its voice: tones in 20 ms Opus packets) send
// under SRTP (AES_CM_128_HMAC_SHA1_80, master key and salt HEX, 60 hex digits) to 127.0.0.1: main
// to BASE, explore to BASE+2, voice to BASE+4. One socket, whose port the first line names,
// takes everything the pipeline sends back under the same key: its RTCP (receiver reports, and
// PLIs, which bring a keyframe of the camera they name, as they do from the program) and its own
// camera and voice, which are counted. Each second a line of counters.
//
// Lines: "ready PORT main SSRC explore SSRC voice SSRC", then
// "at SECONDS sent FRAMES_MAIN FRAMES_EXPLORE KEYFRAMES REQUESTS KBITS_MAIN KBITS_EXPLORE VOICE_PACKETS
//  heard VIDEO_FRAMES VIDEO_KBITS VOICE_PACKETS REFUSED": counts since the start (kbits: payload
// kilobits). Runs until SIGTERM or SIGINT, or N seconds. Exit 2 on a usage or set-up error.
#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "rtc/pc/peertransport.h"
#include "rtc/pc/rtp/rtcp.h"
#include "rtc/pc/rtp/rtppacket.h"
#include "rtc/pc/srtp/srtpsession.h"
#include "tools/common/toolargs.h"
#include "tools/simrobot/audio.h"
#include "tools/simrobot/robotvideo.h"

namespace {

constexpr uint32_t kMainSsrc = 0x4D410001, kExploreSsrc = 0x4D410002, kVoiceSsrc = 0x4D410003;

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

double NowS() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned v = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &v) != 1) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// One UDP socket on 127.0.0.1: RTP leaves under SRTP for the port of its SSRC; what comes in is
// unprotected and handed over by kind. The robot's own RTCP stays here: the pipeline needs none
// of it to decode, and the program's share of reading it is a few packets a second.
class Link : public rtc::MediaTransport {
 public:
  Link(const std::vector<uint8_t>& key, int anchor_base) : anchor_base_(anchor_base) {
    out_.SetKey(key);
    in_.SetKey(key);
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd_ >= 0 && (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
                     getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)) {
      close(fd_);
      fd_ = -1;
    }
    port_ = ntohs(a.sin_port);
  }
  ~Link() override {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0 && out_.has_key(); }
  int fd() const { return fd_; }
  int port() const { return port_; }

  bool SendRtp(std::vector<uint8_t> p) override {
    if (p.size() < 12) return false;
    const uint32_t ssrc = rtc::rtp::Read32(p.data() + 8);
    const int offset = ssrc == kMainSsrc ? 0 : ssrc == kExploreSsrc ? 2 : 4;
    if (!out_.ProtectRtp(&p)) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(anchor_base_ + offset));
    // A pipeline not listening yet refuses it; the stream goes on as a robot's would.
    return sendto(fd_, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) > 0;
  }
  bool SendRtcp(std::vector<uint8_t>) override { return true; }
  void RegisterMediaReceiver(uint32_t, rtc::MediaReceiver* r) override {
    std::lock_guard<std::mutex> lock(mutex_);
    receivers_.push_back(r);
  }
  void UnregisterMediaReceiver(rtc::MediaReceiver* r) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(receivers_, r);
  }
  uint32_t RtcpLeadSsrc(const std::string&) const override { return kMainSsrc; }

  // Reads what waits on the socket: the pipeline's RTCP goes to the senders, its media is counted.
  void Drain() {
    std::vector<uint8_t> p(2048);
    for (;;) {
      p.resize(2048);
      const ssize_t n = recv(fd_, p.data(), p.size(), MSG_DONTWAIT);
      if (n <= 0) return;
      p.resize(static_cast<size_t>(n));
      if (rtc::rtp::IsRtcp(p.data(), p.size())) {
        rtc::rtcp::Compound c;
        if (!in_.UnprotectRtcp(&p) || !rtc::rtcp::Parse(p.data(), p.size(), &c)) {
          ++refused;
          continue;
        }
        AskKeyframesOfNewReceivers(&c);
        const int64_t now_ms = static_cast<int64_t>(NowS() * 1000);
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto* r : receivers_) r->OnRtcpPacket(c, now_ms);
        continue;
      }
      rtc::rtp::RtpPacketView v;
      if (!in_.UnprotectRtp(&p) || !rtc::rtp::ParseRtp(p.data(), p.size(), &v)) {
        ++refused;
        continue;
      }
      if (v.header.payload_type == 111) {
        ++voice_heard;
      } else {
        video_bytes_heard += v.payload_size;
        if (v.header.marker) ++video_frames_heard;
      }
    }
  }

  int64_t voice_heard = 0, video_frames_heard = 0, video_bytes_heard = 0, refused = 0;

 private:
  // A pipeline that joins while the cameras run gets their next frames, which lean on a keyframe
  // it never saw; its depayloader drops them until a keyframe, but asks for one only after a
  // lost packet. Its first receiver report on a camera therefore counts as that camera's PLI, as
  // a session's start brings the robot's first keyframe.
  void AskKeyframesOfNewReceivers(rtc::rtcp::Compound* c) {
    for (const auto& rr : c->receiver_reports) {
      for (const auto& block : rr.blocks) {
        if (block.ssrc != kMainSsrc && block.ssrc != kExploreSsrc) continue;
        if (!receivers_seen_.insert({rr.ssrc, block.ssrc}).second) continue;
        c->plis.push_back({rr.ssrc, block.ssrc});
      }
    }
  }

  const int anchor_base_;
  int fd_ = -1;
  int port_ = 0;
  rtc::SrtpSession out_{rtc::SrtpSession::Direction::kOutbound};
  rtc::SrtpSession in_{rtc::SrtpSession::Direction::kInbound};
  std::mutex mutex_;
  std::vector<rtc::MediaReceiver*> receivers_;
  std::set<std::pair<uint32_t, uint32_t>> receivers_seen_;  // (reporter, camera)
};

int Usage() {
  std::fprintf(stderr, "usage: anchorfeed --key HEX --anchor-port BASE [--video-size WxH] [--seconds N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint8_t> key;
  long base = 0, seconds = 24 * 3600, width = 1280, height = 720;
  const option options[] = {{"key", required_argument, nullptr, 'k'},
                            {"anchor-port", required_argument, nullptr, 'p'},
                            {"video-size", required_argument, nullptr, 'v'},
                            {"seconds", required_argument, nullptr, 's'},
                            {nullptr, 0, nullptr, 0}};
  for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
    bool ok = true;
    if (c == 'k') {
      ok = ParseHex(optarg, &key) && key.size() == rtc::SrtpSession::kKeyLength;
    } else if (c == 'p') {
      ok = toolargs::ParseInt(optarg, 1, 65530, &base);
    } else if (c == 's') {
      ok = toolargs::ParseInt(optarg, 1, 24 * 3600, &seconds);
    } else if (c == 'v') {
      const std::string s = optarg;
      const size_t x = s.find('x');
      ok = x != std::string::npos && toolargs::ParseInt(s.substr(0, x).c_str(), 64, 4096, &width) &&
           toolargs::ParseInt(s.substr(x + 1).c_str(), 48, 4096, &height);
    } else {
      ok = false;
    }
    if (!ok) return Usage();
  }
  if (key.empty() || base == 0 || optind != argc) return Usage();

  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  Link link(key, static_cast<int>(base));
  if (!link.ok()) {
    std::fprintf(stderr, "anchorfeed: no socket on 127.0.0.1\n");
    return 2;
  }
  std::printf("ready %d main %u explore %u voice %u\n", link.port(), kMainSsrc, kExploreSsrc, kVoiceSsrc);
  std::fflush(stdout);

  simrobot::RobotVideoConfig vc;
  vc.width = static_cast<int>(width);
  vc.height = static_cast<int>(height);
  vc.cname = "anchorfeed";
  simrobot::RobotVideo video(vc, &link);
  video.SetCameras({{simrobot::kMainCamera, kMainSsrc}, {simrobot::kExploreCamera, kExploreSsrc}});
  simrobot::RobotAudio voice(simrobot::RobotAudioConfig{}, kVoiceSsrc, 111,
                             [&link](std::vector<uint8_t> p) { return link.SendRtp(std::move(p)); });
  voice.SetWritable(true);

  const double start = NowS();
  double next_line = start + 1;
  while (!g_stop && NowS() - start < static_cast<double>(seconds)) {
    pollfd p{link.fd(), POLLIN, 0};
    poll(&p, 1, 100);
    link.Drain();
    const double now = NowS();
    if (now < next_line) continue;
    next_line += 1;
    const auto m = video.camera_stats(simrobot::kMainCamera);
    const auto e = video.camera_stats(simrobot::kExploreCamera);
    std::printf("at %.3f sent %llu %llu %llu %llu %llu %llu %lld heard %lld %lld %lld %lld\n", now - start,
                static_cast<unsigned long long>(m.frames_encoded),
                static_cast<unsigned long long>(e.frames_encoded),
                static_cast<unsigned long long>(m.keyframes + e.keyframes),
                static_cast<unsigned long long>(m.keyframe_requests + e.keyframe_requests),
                static_cast<unsigned long long>(m.octets_sent * 8 / 1000),
                static_cast<unsigned long long>(e.octets_sent * 8 / 1000),
                static_cast<long long>(voice.packets_sent()), static_cast<long long>(link.video_frames_heard),
                static_cast<long long>(link.video_bytes_heard * 8 / 1000), static_cast<long long>(link.voice_heard),
                static_cast<long long>(link.refused));
    std::fflush(stdout);
  }
  voice.SetWritable(false);
  return 0;
}
