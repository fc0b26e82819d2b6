// voicedelay: the voice engine's mouth-to-ear delay on loopback.
//
//   voicedelay [--clicks N]
//
// Starts a private PulseAudio server with two null sinks, "mouth" and "ear". The sending engine
// captures the monitor of "mouth", the receiving engine plays into "ear"; between them its RTP
// crosses a UDP socket on 127.0.0.1 under SRTP, as on the wire. The tool plays a click into
// "mouth" once a second and listens to both monitors: the delay of a click is the time between
// its onset at the mouth and at the ear, each onset timed by its capture block's arrival less the
// capture stream's latency. Prints each delay and the median; exit status 0 when every click
// arrived, 1 otherwise, 2 on a usage or set-up error. However the tool ends (a crash or a signal
// included), its sound server goes with it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pulse_server.h"
#include "rtc/media/webrtcvoiceengine.h"
#include "rtc/pc/srtp/srtpsession.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlock = 480;

double NowMs() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// One UDP socket on 127.0.0.1 that sends to itself: each RTP packet leaves under SRTP and comes
// back on the same socket. It owns the socket, which stays open as long as anyone may send.
class UdpTransport : public webrtc::VoiceTransport {
 public:
  explicit UdpTransport(const std::vector<uint8_t>& key) {
    srtp_.SetKey(key);
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    to_.sin_family = AF_INET;
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(to_);
    if (fd_ >= 0 && (bind(fd_, reinterpret_cast<sockaddr*>(&to_), sizeof(to_)) != 0 ||
                     getsockname(fd_, reinterpret_cast<sockaddr*>(&to_), &len) != 0)) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~UdpTransport() override {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool SendRtp(std::vector<uint8_t> p) override {
    if (!srtp_.ProtectRtp(&p)) return false;
    return sendto(fd_, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof(to_)) > 0;
  }
  bool SendRtcp(std::vector<uint8_t>) override { return true; }

 private:
  int fd_ = -1;
  sockaddr_in to_{};
  rtc::SrtpSession srtp_{rtc::SrtpSession::Direction::kOutbound};
};

// A process of its own that outlives this one: once this process has ended in any way (a return,
// a crash, a signal), the pipe between them closes and the watcher stops the private sound server
// and removes its folder. Made while this process has a single thread.
void WatchSoundServer(pid_t server, const std::string& folder) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (child > 0) {
    close(fds[0]);
    return;  // the write end stays open for the life of this process
  }
  close(fds[1]);
  // Out of the tool's process group and session: what a terminal or a time-out sends to the
  // group (an interrupt, a kill) leaves the watcher to clean up.
  setsid();
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  // Holds none of the caller's output pipes open.
  if (int null = open("/dev/null", O_RDWR); null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) close(null);
  }
  // Taken now, while the server surely runs: a descriptor never names another process.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, server, 0));
  char byte;
  while (read(fds[0], &byte, 1) != 0) {
    if (errno != EINTR) break;
  }
  if (pidfd >= 0) {
    if (syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) == 0) {
      pollfd p{pidfd, POLLIN, 0};
      if (poll(&p, 1, 5000) == 0) syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    }
    close(pidfd);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  _exit(0);
}

// Times the onsets of clicks on one monitor.
class OnsetListener {
 public:
  OnsetListener(const std::string& server, const std::string& source) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
    pa_buffer_attr attr;
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = kBlock * 2;
    int error = 0;
    s_ = pa_simple_new(server.c_str(), "voicedelay", PA_STREAM_RECORD, source.c_str(), "listen", &spec,
                       nullptr, &attr, &error);
    if (s_) thread_ = std::thread([this] { Run(); });
  }
  ~OnsetListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (s_) pa_simple_free(s_);
  }
  bool ok() const { return s_ != nullptr; }
  std::vector<double> onsets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return onsets_;
  }

 private:
  void Run() {
    std::vector<int16_t> block(kBlock);
    double quiet_since = 0;
    bool loud = false;
    while (!stop_) {
      int error = 0;
      if (pa_simple_read(s_, block.data(), block.size() * 2, &error) < 0) return;
      pa_usec_t latency = pa_simple_get_latency(s_, &error);
      double block_end = NowMs() - (latency == static_cast<pa_usec_t>(-1) ? 0 : latency / 1000.0);
      for (int i = 0; i < kBlock; ++i) {
        double t = block_end - (kBlock - i) / 48.0;
        if (std::abs(block[i]) > 4000) {
          if (!loud && t - quiet_since > 300) {
            std::lock_guard<std::mutex> lock(mutex_);
            onsets_.push_back(t);
          }
          loud = true;
          quiet_since = t;
        } else if (t - quiet_since > 50) {
          loud = false;
        }
      }
    }
  }
  pa_simple* s_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<double> onsets_;
};

}  // namespace

int main(int argc, char** argv) {
  int clicks = 10;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--clicks" && i + 1 < argc) {
      clicks = std::atoi(argv[++i]);
      if (clicks < 1 || clicks > 1000) clicks = 0;
    } else {
      clicks = 0;
    }
  }
  if (clicks == 0) {
    std::fprintf(stderr, "usage: voicedelay [--clicks N]   (N from 1 to 1000)\n");
    return 2;
  }

  platform_test::PulseServer server;
  std::string why;
  if (!server.Start(&why)) {
    std::fprintf(stderr, "voicedelay: %s\n", why.c_str());
    return 2;
  }
  WatchSoundServer(server.pid(), server.folder());
  if (!server.Pactl({"load-module", "module-null-sink", "sink_name=mouth"}) ||
      !server.Pactl({"load-module", "module-null-sink", "sink_name=ear"})) {
    std::fprintf(stderr, "voicedelay: the sinks could not be made\n");
    return 2;
  }

  std::vector<uint8_t> key(rtc::SrtpSession::kKeyLength);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 13 + 1);

  auto sender = std::make_unique<webrtc::WebRtcVoiceEngine>(
      std::make_unique<webrtc::PulseAudioDevice>(server.server(), webrtc::kPilotRole));
  auto receiver = std::make_unique<webrtc::WebRtcVoiceEngine>(
      std::make_unique<webrtc::PulseAudioDevice>(server.server(), webrtc::kPilotRole));
  sender->device()->SetRecordingDevice("mouth.monitor");
  receiver->device()->SetPlayoutDevice("ear");
  // The click is no noise and no talker to level: only the path's own delay is measured.
  webrtc::AudioProcessingAdapter::Settings plain;
  plain.noise_suppression = false;
  plain.gain_control = false;
  if (!sender->Init(plain) || !receiver->Init(plain)) return 2;
  // The engine shares the transport: it goes only after capture has stopped, in whatever order
  // this function's objects are destroyed.
  auto transport = std::make_shared<UdpTransport>(key);
  if (!transport->ok()) {
    std::fprintf(stderr, "voicedelay: no loopback socket\n");
    return 2;
  }
  const int fd = transport->fd();
  webrtc::VoiceSendStream::Config config;
  config.ssrc = 0xC11C;
  if (!sender->SetSendStream(config, transport) || !receiver->AddReceiveStream(0xC11C, 111)) return 2;

  std::atomic<bool> stop{false};
  std::thread network([&] {
    rtc::SrtpSession in(rtc::SrtpSession::Direction::kInbound);
    in.SetKey(key);
    std::vector<uint8_t> buf(2048);
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) continue;
      std::vector<uint8_t> packet(buf.begin(), buf.begin() + n);
      if (in.UnprotectRtp(&packet)) receiver->DeliverRtp(0xC11C, packet.data(), packet.size());
    }
  });

  OnsetListener mouth(server.server(), "mouth.monitor"), ear(server.server(), "ear.monitor");
  if (!mouth.ok() || !ear.ok()) {
    std::fprintf(stderr, "voicedelay: cannot listen to the monitors\n");
    stop = true;
    network.join();
    return 2;
  }

  // The clicks: 10 ms of a loud 1 kHz burst once a second, silence between, into "mouth".
  pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
  int error = 0;
  pa_simple* player = pa_simple_new(server.server().c_str(), "voicedelay", PA_STREAM_PLAYBACK,
                                    "mouth", "clicks", &spec, nullptr, nullptr, &error);
  if (!player) {
    std::fprintf(stderr, "voicedelay: cannot play into mouth: %s\n", pa_strerror(error));
    stop = true;
    network.join();
    return 2;
  }
  std::vector<int16_t> second(48000, 0);
  for (int i = 0; i < kBlock; ++i) second[i] = static_cast<int16_t>(20000 * std::sin(2 * M_PI * 1000 * i / 48000.0));
  std::vector<int16_t> lead_in(48000, 0);  // a second for the jitter buffer to settle
  pa_simple_write(player, lead_in.data(), lead_in.size() * 2, &error);
  for (int c = 0; c < clicks; ++c) pa_simple_write(player, second.data(), second.size() * 2, &error);
  pa_simple_drain(player, &error);
  pa_simple_write(player, lead_in.data(), lead_in.size() * 2, &error);  // the last click's way out
  pa_simple_drain(player, &error);
  pa_simple_free(player);

  stop = true;
  network.join();
  auto at_mouth = mouth.onsets();
  auto at_ear = ear.onsets();
  std::vector<double> delays;
  for (double m : at_mouth) {
    auto it = std::find_if(at_ear.begin(), at_ear.end(), [m](double e) { return e >= m && e < m + 500; });
    if (it == at_ear.end()) {
      std::printf("click at %.0f ms: not heard\n", m);
      continue;
    }
    delays.push_back(*it - m);
    std::printf("click: %.1f ms mouth to ear\n", *it - m);
  }
  if (delays.empty()) {
    std::printf("no click arrived\n");
    return 1;
  }
  std::sort(delays.begin(), delays.end());
  std::printf("median mouth-to-ear delay: %.1f ms over %zu clicks\n", delays[delays.size() / 2],
              delays.size());
  return static_cast<int>(delays.size()) == clicks && static_cast<int>(at_mouth.size()) == clicks ? 0 : 1;
}
