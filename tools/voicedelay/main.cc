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
//
// Each click is also timed where it passes the engines, and the delay split into stages:
//   capture   the mouth until the sending engine has the block with the onset (the sound server's
//             capture path and the filling of a 10 ms block)
//   frame     until the packet with the onset leaves (the 20 ms Opus frame's filling, the audio
//             processing and the encoding)
//   network   until the packet is back from the loopback socket (SRTP both ways)
//   jitter    until the receiving engine hands the decoded onset to its device (the jitter
//             buffer's wait, the decoding and the codec's own look-ahead)
//   playout   until the ear (the playout stream's queue at the sound server)
// The engines' blocks are timed by a device of the tool's own between each engine and its sound
// server device. Beside the stages: what the sound server granted the streams and the latencies it
// reported, the jitter buffer's level and target, and the dropouts each side counted.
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
#include <functional>
#include <iterator>
#include <map>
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

// Finds the onsets of clicks in a stream of samples: a loud sample after at least 300 ms of quiet.
class OnsetDetector {
 public:
  // The index in `samples` of the first onset among them, or -1.
  int Feed(const int16_t* samples, int n) {
    int onset = -1;
    for (int i = 0; i < n; ++i, ++position_) {
      if (std::abs(samples[i]) > 4000) {
        if (!loud_ && position_ - quiet_since_ > 300 * 48 && onset < 0) onset = i;
        loud_ = true;
        quiet_since_ = position_;
      } else if (position_ - quiet_since_ > 50 * 48) {
        loud_ = false;
      }
    }
    return onset;
  }
  // Samples fed so far.
  int64_t position() const { return position_; }

 private:
  int64_t position_ = 0;
  int64_t quiet_since_ = 0;
  bool loud_ = false;
};

// Times keyed by the RTP timestamp of a packet, written by one thread and read at the end.
class PacketTimes {
 public:
  void Set(uint32_t timestamp, double ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    times_.emplace(timestamp, ms);
  }
  // -1 when no packet had that timestamp.
  double Get(uint32_t timestamp) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = times_.find(timestamp);
    return it == times_.end() ? -1 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, double> times_;
};

uint32_t RtpTimestamp(const std::vector<uint8_t>& packet) {
  if (packet.size() < 12) return 0;
  return (uint32_t{packet[4]} << 24) | (uint32_t{packet[5]} << 16) | (uint32_t{packet[6]} << 8) | packet[7];
}

// One UDP socket on 127.0.0.1 that sends to itself: each RTP packet leaves under SRTP and comes
// back on the same socket. It owns the socket, which stays open as long as anyone may send. The
// time each packet left is kept by its RTP timestamp.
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
    sent_.Set(RtpTimestamp(p), NowMs());
    if (!srtp_.ProtectRtp(&p)) return false;
    return sendto(fd_, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof(to_)) > 0;
  }
  bool SendRtcp(std::vector<uint8_t>) override { return true; }
  const PacketTimes& sent() const { return sent_; }

 private:
  PacketTimes sent_;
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
    OnsetDetector detector;
    while (!stop_) {
      int error = 0;
      if (pa_simple_read(s_, block.data(), block.size() * 2, &error) < 0) return;
      pa_usec_t latency = pa_simple_get_latency(s_, &error);
      double block_end = NowMs() - (latency == static_cast<pa_usec_t>(-1) ? 0 : latency / 1000.0);
      if (int i = detector.Feed(block.data(), kBlock); i >= 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        onsets_.push_back(block_end - (kBlock - i) / 48.0);
      }
    }
  }
  pa_simple* s_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<double> onsets_;
};

// A click's passage through one engine's side of its device: when the block with the onset
// went in (captured) or came out (to be played), with what the device reported then.
struct Passage {
  double ms = 0;
  int64_t sample = 0;       // the onset's place in the stream of blocks
  int device_delay_ms = 0;  // the stream's latency as the sound server last reported it
  int jitter_level_ms = 0;  // the receiving engine's jitter buffer then (playout side)
  int jitter_target_ms = 0;
};

// Stands between an engine and its sound server device and watches the blocks on their way:
// captured blocks into the engine, blocks to play out of it, on the device's threads.
class TappedDevice : public webrtc::AudioDeviceModule, private webrtc::AudioTransport {
 public:
  explicit TappedDevice(std::unique_ptr<webrtc::PulseAudioDevice> device) : device_(std::move(device)) {
    between_.RegisterAudioCallback(this);
    device_->SetErrorCallback([this](Direction d) { ReportError(d); });
  }
  ~TappedDevice() override {
    device_->StopRecording();
    device_->StopPlayout();
  }
  webrtc::PulseAudioDevice* device() { return device_.get(); }
  // Read on the playout thread when a click leaves; set before playout starts.
  void SetJitterSource(std::function<webrtc::VoiceReceiveStream::JitterState()> source) {
    jitter_ = std::move(source);
  }
  std::vector<Passage> passages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return passages_;
  }

  void AttachBuffer(webrtc::AudioDeviceBuffer* buffer) override {
    engine_ = buffer;
    device_->AttachBuffer(buffer ? &between_ : nullptr);
  }
  void SetRecordingDevice(const std::string& name) override { device_->SetRecordingDevice(name); }
  void SetPlayoutDevice(const std::string& name) override { device_->SetPlayoutDevice(name); }
  int StartRecording() override { return Started(device_->StartRecording(), &recording_); }
  int StopRecording() override {
    recording_ = false;
    return device_->StopRecording();
  }
  int StartPlayout() override { return Started(device_->StartPlayout(), &playing_); }
  int StopPlayout() override {
    playing_ = false;
    return device_->StopPlayout();
  }

 private:
  static int Started(int result, std::atomic<bool>* flag) {
    *flag = result == 0;
    return result;
  }

  int32_t RecordedDataIsAvailable(const void* audio, uint32_t samples, uint8_t, uint8_t, uint32_t,
                                  uint32_t total_delay_ms, int32_t, uint32_t, bool,
                                  uint32_t& new_mic_level) override {
    new_mic_level = 0;
    const auto* block = static_cast<const int16_t*>(audio);
    const int64_t at = detector_.position();
    if (int i = detector_.Feed(block, static_cast<int>(samples)); i >= 0) {
      Add({NowMs(), at + i, static_cast<int>(total_delay_ms)});
    }
    engine_->SetRecordingDelay(static_cast<int>(total_delay_ms));
    engine_->SetRecordedBuffer(block);
    return engine_->DeliverRecordedData();
  }
  int32_t NeedMorePlayData(uint32_t samples, uint8_t, uint8_t, uint32_t, void* audio,
                           uint32_t& samples_out) override {
    auto* block = static_cast<int16_t*>(audio);
    engine_->RequestPlayoutData();
    engine_->GetPlayoutData(block);
    samples_out = samples;
    const int64_t at = detector_.position();
    if (int i = detector_.Feed(block, static_cast<int>(samples)); i >= 0) {
      Passage p{NowMs(), at + i, device_->playout_delay_ms()};
      if (jitter_) {
        const auto state = jitter_();
        p.jitter_level_ms = state.level_ms;
        p.jitter_target_ms = state.target_ms;
      }
      Add(p);
    }
    return 0;
  }
  int ProcessArrayStream(const int16_t*, const int16_t*) override { return 0; }

  void Add(const Passage& p) {
    std::lock_guard<std::mutex> lock(mutex_);
    passages_.push_back(p);
  }

  std::unique_ptr<webrtc::PulseAudioDevice> device_;
  webrtc::AudioDeviceBuffer between_;  // what the device fills and drains
  webrtc::AudioDeviceBuffer* engine_ = nullptr;
  std::function<webrtc::VoiceReceiveStream::JitterState()> jitter_;
  OnsetDetector detector_;  // one direction runs per tool's device
  std::mutex mutex_;
  std::vector<Passage> passages_;
};

// The first of `times` in [from, from + 500 ms), or -1.
template <typename T, typename Time>
const T* After(const std::vector<T>& times, double from, Time time) {
  for (const T& t : times) {
    if (time(t) >= from && time(t) < from + 500) return &t;
  }
  return nullptr;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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

  auto mouth_tap = std::make_unique<TappedDevice>(
      std::make_unique<webrtc::PulseAudioDevice>(server.server(), webrtc::kPilotRole));
  auto ear_tap = std::make_unique<TappedDevice>(
      std::make_unique<webrtc::PulseAudioDevice>(server.server(), webrtc::kPilotRole));
  TappedDevice* const at_capture = mouth_tap.get();
  TappedDevice* const at_playout = ear_tap.get();
  auto sender = std::make_unique<webrtc::WebRtcVoiceEngine>(std::move(mouth_tap));
  auto receiver = std::make_unique<webrtc::WebRtcVoiceEngine>(std::move(ear_tap));
  at_playout->SetJitterSource([r = receiver.get()] { return r->jitter_state(0xC11C); });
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
  PacketTimes received;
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
      if (!in.UnprotectRtp(&packet)) continue;
      received.Set(RtpTimestamp(packet), NowMs());
      receiver->DeliverRtp(0xC11C, packet.data(), packet.size());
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
  const auto went_in = at_capture->passages();
  const auto came_out = at_playout->passages();
  const auto ms_of = [](const Passage& p) { return p.ms; };
  const auto self = [](double t) { return t; };

  // Each stage's share of each click heard at both ends and seen at every step between.
  struct Stage {
    const char* name;
    const char* what;
    std::vector<double> ms;
  };
  Stage stages[] = {{"capture", "mouth to the sending engine (server capture, 10 ms block)", {}},
                    {"frame", "to the packet leaving (20 ms Opus frame, processing, encoding)", {}},
                    {"network", "to the packet back from the socket (SRTP, loopback)", {}},
                    {"jitter", "to the decoded onset leaving the engine (jitter buffer, decoding)", {}},
                    {"playout", "to the ear (the playout stream's queue)", {}}};
  std::vector<double> capture_latency, playout_latency, jitter_level, jitter_target;
  std::vector<double> delays;
  for (double m : at_mouth) {
    const double* e = After(at_ear, m, self);
    if (!e) {
      std::printf("click at %.0f ms: not heard\n", m);
      continue;
    }
    delays.push_back(*e - m);
    const Passage* in = After(went_in, m - 50, ms_of);
    const Passage* out = After(came_out, m, ms_of);
    const uint32_t ts = in ? static_cast<uint32_t>(in->sample / 960 * 960) : 0;
    const double sent = in ? transport->sent().Get(ts) : -1;
    const double back = in ? received.Get(ts) : -1;
    if (!in || !out || sent < 0 || back < 0 || out->ms > *e) {
      std::printf("click: %.1f ms mouth to ear (not seen at every stage)\n", *e - m);
      continue;
    }
    const double at[] = {m, in->ms, sent, back, out->ms, *e};
    std::printf("click: %.1f ms mouth to ear =", *e - m);
    for (size_t i = 0; i < std::size(stages); ++i) {
      stages[i].ms.push_back(at[i + 1] - at[i]);
      std::printf(" %s %.1f", stages[i].name, at[i + 1] - at[i]);
    }
    std::printf("\n");
    capture_latency.push_back(in->device_delay_ms);
    playout_latency.push_back(out->device_delay_ms);
    jitter_level.push_back(out->jitter_level_ms);
    jitter_target.push_back(out->jitter_target_ms);
  }
  if (delays.empty()) {
    std::printf("no click arrived\n");
    return 1;
  }
  std::printf("\n%-8s %7s %7s %7s  %s\n", "stage", "median", "min", "max", "(ms)");
  double sum = 0;
  for (const Stage& st : stages) {
    if (st.ms.empty()) continue;
    const auto [lo, hi] = std::minmax_element(st.ms.begin(), st.ms.end());
    sum += Median(st.ms);
    std::printf("%-8s %7.1f %7.1f %7.1f  %s\n", st.name, Median(st.ms), *lo, *hi, st.what);
  }
  std::printf("%-8s %7.1f %7s %7s  the stages' medians added up\n", "sum", sum, "", "");

  webrtc::PulseAudioDevice* const mic = at_capture->device();
  webrtc::PulseAudioDevice* const speaker = at_playout->device();
  std::printf("\ncapture stream: fragment %d ms granted, latency %.0f ms reported at the clicks\n",
              mic->capture_fragment_ms(), Median(capture_latency));
  std::printf("playout stream: %d ms queued, refilled %d ms at a time, granted; latency %.0f ms "
              "reported at the clicks\n",
              speaker->playout_target_ms(), speaker->playout_request_ms(), Median(playout_latency));
  std::printf("jitter buffer at the clicks: level %.0f ms, target %.0f ms\n", Median(jitter_level),
              Median(jitter_target));
  const auto jb = receiver->jitter_state(0xC11C).stats;
  std::printf("dropouts: playout underruns %lld, capture overruns %lld; jitter buffer: %d blocks "
              "expanded, %d dropped to catch up, %d frames skipped at its start, %d late packets, %d "
              "frames concealed\n",
              static_cast<long long>(speaker->playout_underruns()),
              static_cast<long long>(mic->capture_overruns()), jb.expand_blocks,
              jb.accelerate_blocks, jb.skipped_frames, jb.late_packets, jb.concealed_frames);

  std::sort(delays.begin(), delays.end());
  std::printf("median mouth-to-ear delay: %.1f ms over %zu clicks\n", delays[delays.size() / 2],
              delays.size());
  return static_cast<int>(delays.size()) == clicks && static_cast<int>(at_mouth.size()) == clicks ? 0 : 1;
}
