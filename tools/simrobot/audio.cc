#include "tools/simrobot/audio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "rtc/base/logging.h"
#include "rtc/pc/rtp/rtppacket.h"

namespace simrobot {

namespace {
constexpr size_t kMaxHeard = 60 * 48000;  // the last minute
constexpr size_t kTrimStep = 5 * 48000;
constexpr int kFrame = webrtc::kOpusFrameSamples;
constexpr int kConcealedFrames = 2;
// The most one packet adds: the frames concealed before it and its own, of up to 120 ms.
constexpr size_t kMostPerPacket = kConcealedFrames * kFrame + webrtc::kOpusMaxFrameSamples;
}  // namespace

int ToneAt(const RobotAudioConfig& config, int64_t n) {
  if (config.tone_hz.empty() || config.tone_ms <= 0) return 0;
  int64_t index = n / (static_cast<int64_t>(config.tone_ms) * 48);
  return config.tone_hz[static_cast<size_t>(index % static_cast<int64_t>(config.tone_hz.size()))];
}

RobotAudio::RobotAudio(RobotAudioConfig config, uint32_t ssrc, int payload_type, SendRtp send)
    : config_(std::move(config)),
      ssrc_(ssrc),
      payload_type_(payload_type),
      send_(std::move(send)),
      encoder_(webrtc::OpusAudioEncoder::Create({})),
      decoder_(webrtc::OpusAudioDecoder::Create()) {
  decoded_.resize(kMostPerPacket);
  heard_.reserve(kMaxHeard + kTrimStep + kMostPerPacket);
  if (config_.send && encoder_) sender_ = std::thread([this] { SendLoop(); });
}

RobotAudio::~RobotAudio() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (sender_.joinable()) sender_.join();
  if (!config_.record_path.empty() && !WriteRecording(config_.record_path)) {
    std::fprintf(stderr, "simrobot: cannot write %s\n", config_.record_path.c_str());
  }
}

void RobotAudio::SetWritable(bool writable) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writable_ = writable;
  }
  wake_.notify_all();
}

void RobotAudio::SendLoop() {
  std::mt19937 rng(ssrc_);
  uint16_t seq = static_cast<uint16_t>(rng());
  uint32_t timestamp = rng();
  int64_t n = 0;  // the tone's own clock, in samples
  double phase = 0;
  std::vector<int16_t> frame(kFrame);
  bool first = true;
  auto next = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || writable_; });
    if (stop_) return;
    next += std::chrono::milliseconds(20);
    if (wake_.wait_until(lock, next, [&] { return stop_; })) return;
    auto now = std::chrono::steady_clock::now();
    if (now - next > std::chrono::milliseconds(200)) next = now;  // paused: start over from now
    lock.unlock();
    const double amplitude = quiet_ ? 0.0 : config_.amplitude;
    for (int i = 0; i < kFrame; ++i, ++n) {
      phase += 2 * M_PI * ToneAt(config_, n) / 48000.0;
      if (phase > 2 * M_PI) phase -= 2 * M_PI;
      frame[i] = static_cast<int16_t>(amplitude * std::sin(phase));
    }
    auto payload = encoder_->Encode(frame.data());
    if (!payload.empty()) {
      rtc::rtp::RtpHeader h;
      h.marker = first;
      h.payload_type = static_cast<uint8_t>(payload_type_);
      h.sequence_number = seq++;
      h.timestamp = timestamp;
      h.ssrc = ssrc_;
      first = false;
      if (send_(rtc::rtp::BuildRtp(h, payload.data(), payload.size()))) ++packets_sent_;
    }
    timestamp += kFrame;
    lock.lock();
  }
}

void RobotAudio::OnRtp(const uint8_t* data, size_t len) {
  rtc::rtp::RtpPacketView v;
  if (!rtc::rtp::ParseRtp(data, len, &v) || v.header.payload_type != payload_type_ || !decoder_) return;
  std::lock_guard<std::mutex> lock(heard_mutex_);
  int16_t gap = static_cast<int16_t>(v.header.sequence_number - last_seq_);
  if (have_seq_ && gap <= 0) return;  // late or repeated: the robot plays in order
  // Decoded into a buffer made once and added to what was heard, which holds its room from the
  // start: a packet costs its decoding and the copy of its samples. A fresh zeroed buffer for each
  // packet (34 KB, new pages under the sanitizers) took most of this thread's time and, on a
  // loaded machine, left it behind the packets, each handled later than the last.
  size_t filled = 0;
  if (have_seq_ && gap > 1) {
    // Lost ones are concealed, at most a few frames of them.
    int missing = std::min<int>(gap - 1, kConcealedFrames);
    for (int i = 0; i < missing; ++i) {
      int got = decoder_->Conceal(kFrame, decoded_.data() + filled);
      if (got > 0) filled += static_cast<size_t>(got);
    }
  }
  int got = decoder_->Decode(v.payload, v.payload_size, decoded_.data() + filled);
  if (got > 0) filled += static_cast<size_t>(got);
  heard_.insert(heard_.end(), decoded_.begin(), decoded_.begin() + static_cast<long>(filled));
  have_seq_ = true;
  last_seq_ = v.header.sequence_number;
  if (packets_heard_++ == 0) {
    first_heard_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  }
  // The oldest go a few seconds at a time, not a packet's worth at each packet.
  if (heard_.size() > kMaxHeard + kTrimStep) heard_.erase(heard_.begin(), heard_.end() - kMaxHeard);
}

std::vector<int16_t> RobotAudio::Heard(size_t samples) const {
  std::lock_guard<std::mutex> lock(heard_mutex_);
  size_t n = std::min(samples, heard_.size());
  return std::vector<int16_t>(heard_.end() - static_cast<long>(n), heard_.end());
}

size_t RobotAudio::samples_heard() const {
  std::lock_guard<std::mutex> lock(heard_mutex_);
  return std::min(heard_.size(), kMaxHeard);
}

bool RobotAudio::WriteRecording(const std::string& path) const {
  std::vector<int16_t> all = Heard(kMaxHeard);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  auto put32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto put16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  uint32_t bytes = static_cast<uint32_t>(all.size() * 2);
  std::fwrite("RIFF", 1, 4, f);
  put32(36 + bytes);
  std::fwrite("WAVEfmt ", 1, 8, f);
  put32(16);
  put16(1);
  put16(1);
  put32(48000);
  put32(96000);
  put16(2);
  put16(16);
  std::fwrite("data", 1, 4, f);
  put32(bytes);
  size_t written = std::fwrite(all.data(), 2, all.size(), f);
  return std::fclose(f) == 0 && written == all.size();
}

RobotMicrophones::RobotMicrophones(std::function<void(int)> on_angle)
    : on_angle_(std::move(on_angle)),
      engine_(std::make_unique<webrtc::PulseAudioDevice>(std::string(), webrtc::kRobotRole), &factory_) {}

RobotMicrophones::~RobotMicrophones() { engine_.voice()->RemoveSendStream(); }

bool RobotMicrophones::Start() {
  if (!engine_.Init(webrtc::kRobotRole)) return false;
  webrtc::VoiceSendStream::Config config;
  config.ssrc = 1;
  // What the engine captures is only listened to: its stream has no transport.
  if (!engine_.voice()->SetSendStream(config, nullptr)) return false;
  return engine_.voice()->device()->Recording();
}

int RobotMicrophones::OnSoundAngle(int angle) {
  if (on_angle_) on_angle_(angle);
  return 0;
}

}  // namespace simrobot
