/*
 * Holds at most one voice send stream and a map of receive streams keyed by remote SSRC, and
 * attaches them to the voice base's transmit and output mixers. Incoming RTP and RTCP are routed
 * to the streams under one lock. Outgoing RTCP is built from the send stream's counters and each
 * receive stream's report block. A send stream gets a copy of the engine's clock and wall-clock
 * offset when it is made, and receive streams are given the clock's time on each delivery. Streams
 * are taken out of the map under the lock but detached from the mixers outside it, then destroyed.
 */
#include "rtc/media/webrtcvoiceengine.h"

#include <chrono>

#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"
#include "rtc/pc/rtp/ntptime.h"
#include "rtc/pc/rtp/rtcp.h"
#include "rtc/pc/rtp/rtppacket.h"

namespace webrtc {
inline namespace lite {

namespace {

// Unix time minus the monotonic clock, sampled once. Adding it to a TimeMillis value gives Unix
// milliseconds for NTP timestamps.
int64_t WallClockOffsetMs() {
  const int64_t unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  return unix_ms - rtc::TimeMillis();
}

}  // namespace

// A null device becomes a NullAudioDevice, so base_ always has a device to drive.
WebRtcVoiceEngine::WebRtcVoiceEngine(std::unique_ptr<AudioDeviceModule> device)
    : device_(device ? std::move(device) : std::make_unique<NullAudioDevice>()),
      now_ms_([] { return rtc::TimeMillis(); }),
      wall_offset_ms_(WallClockOffsetMs()) {}

WebRtcVoiceEngine::~WebRtcVoiceEngine() {
  base_.Terminate();  // joins the device's threads before the streams go
  base_.DeRegisterVoiceEngineObserver();
}

bool WebRtcVoiceEngine::Init(const AudioProcessingAdapter::Settings& settings, AppRole role) {
  // A second call succeeds without applying its settings or role.
  if (initialized_) return true;
  if (base_.Init(device_.get(), settings, role) != 0) {
    RTC_LOG(LS_ERROR) << "voice engine: audio processing could not be created";
    return false;
  }
  base_.RegisterVoiceEngineObserver(this);
  initialized_ = true;
  return true;
}

void WebRtcVoiceEngine::set_clock(std::function<int64_t()> now_ms) { now_ms_ = std::move(now_ms); }

bool WebRtcVoiceEngine::SetSendStream(const VoiceSendStream::Config& config,
                                      std::shared_ptr<VoiceTransport> transport) {
  if (!initialized_) return false;
  // The caller's clock and offset are replaced by the engine's, so sender reports and round trips
  // are read on the engine's time scale.
  VoiceSendStream::Config own = config;
  own.now_ms = now_ms_;
  own.wall_offset_ms = wall_offset_ms_;
  auto stream = VoiceSendStream::Create(own, std::move(transport));
  if (!stream) return false;
  // The old stream goes only after the new one was made, so a failed Create leaves the old stream
  // sending.
  RemoveSendStream();
  {
    std::lock_guard<std::mutex> lock(lock_);
    send_stream_ = std::move(stream);
  }
  UpdateSending();
  if (base_.StartSend() != 0) RTC_LOG(LS_WARNING) << "voice engine: the microphone cannot be opened";
  return true;
}

void WebRtcVoiceEngine::RemoveSendStream() {
  // Moved out under the lock, detached from the mixer without it; the stream is destroyed at the
  // end of scope, after the mixer stopped calling it.
  std::unique_ptr<VoiceSendStream> old;
  {
    std::lock_guard<std::mutex> lock(lock_);
    old = std::move(send_stream_);
  }
  if (!old) return;
  base_.transmit_mixer()->RemoveSendStream(old.get());  // waits for a running block
  base_.StopSend();
}

void WebRtcVoiceEngine::SetSendEnabled(bool enabled) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    send_enabled_ = enabled;
  }
  UpdateSending();
}

void WebRtcVoiceEngine::SetMicrophoneMute(bool mute) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    mic_mute_ = mute;
  }
  UpdateSending();
}

void WebRtcVoiceEngine::UpdateSending() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!send_stream_) return;
  // Muted when the track is disabled or the microphone is muted, applied again on every change and
  // on each new stream.
  base_.transmit_mixer()->SetMute(!send_enabled_ || mic_mute_);
  base_.transmit_mixer()->AddSendStream(send_stream_.get());
}

bool WebRtcVoiceEngine::AddReceiveStream(uint32_t ssrc, int payload_type) {
  if (!initialized_) return false;
  VoiceReceiveStream* added = nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // A known SSRC is left as it is; a different payload type in this call is ignored.
    if (receive_streams_.count(ssrc)) return true;
    auto stream = VoiceReceiveStream::Create({.remote_ssrc = ssrc, .payload_type = payload_type});
    if (!stream) return false;
    added = stream.get();
    receive_streams_.emplace(ssrc, std::move(stream));
  }
  base_.output_mixer()->AddReceiveStream(added);
  if (base_.StartPlayout() != 0) RTC_LOG(LS_WARNING) << "voice engine: the speaker cannot be opened";
  return true;
}

void WebRtcVoiceEngine::RemoveReceiveStream(uint32_t ssrc) {
  std::unique_ptr<VoiceReceiveStream> old;
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = receive_streams_.find(ssrc);
    if (it == receive_streams_.end()) return;
    old = std::move(it->second);
    receive_streams_.erase(it);
    // Playout stops only when the last receive stream goes.
    last = receive_streams_.empty();
  }
  base_.output_mixer()->RemoveReceiveStream(old.get());  // waits for a running mix
  if (last) base_.StopPlayout();
  // What the jitter buffer did to the call's voice, for a look at a call that sounded wrong.
  const auto jitter = old->jitter_state().stats;
  RTC_LOG(LS_INFO) << "voice engine: the voice of " << ssrc << " ends after "
                   << old->packets_received() << " packets; its jitter buffer skipped "
                   << jitter.skipped_frames << " frames at its start, dropped "
                   << jitter.accelerate_blocks << " blocks and added " << jitter.expand_blocks
                   << " to keep its delay, and concealed " << jitter.concealed_frames << " frames";
}

std::vector<uint32_t> WebRtcVoiceEngine::receive_ssrcs() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<uint32_t> out;
  for (const auto& [ssrc, stream] : receive_streams_) out.push_back(ssrc);
  return out;
}

void WebRtcVoiceEngine::SetOutputVolume(float gain) { base_.output_mixer()->SetOutputVolume(gain); }

bool WebRtcVoiceEngine::DeliverRtp(uint32_t ssrc, const uint8_t* data, size_t len) {
  // The view points into this copy, which outlives the call into the stream. Parsing happens
  // before the lock is taken.
  const std::vector<uint8_t> packet(data, data + len);
  rtc::rtp::RtpPacketView view;
  const bool parsed = rtc::rtp::ParseRtp(packet.data(), packet.size(), &view);
  std::lock_guard<std::mutex> lock(lock_);
  auto it = receive_streams_.find(ssrc);
  // An unknown SSRC returns false; a known SSRC returns true even when the packet failed to parse
  // and was dropped.
  if (it == receive_streams_.end()) return false;
  if (parsed) it->second->OnRtpPacket(view, packet, now_ms_());
  return true;
}

int64_t WebRtcVoiceEngine::packets_received(uint32_t ssrc) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = receive_streams_.find(ssrc);
  return it == receive_streams_.end() ? 0 : it->second->packets_received();
}

VoiceReceiveStream::JitterState WebRtcVoiceEngine::jitter_state(uint32_t ssrc) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = receive_streams_.find(ssrc);
  return it == receive_streams_.end() ? VoiceReceiveStream::JitterState{} : it->second->jitter_state();
}

void WebRtcVoiceEngine::OnRtcp(const rtc::rtcp::Compound& compound) {
  // Read once before the lock, so every stream sees the same arrival time.
  const int64_t now = now_ms_();
  std::lock_guard<std::mutex> lock(lock_);
  // Each receive stream is given the whole compound and picks out its own SSRC's sender report.
  for (auto& [ssrc, stream] : receive_streams_) stream->OnRtcpPacket(compound, now);
  if (!send_stream_) return;
  send_stream_->OnRtcpPacket(compound, now);
  // Kept here too, so that the last round trip outlives a send stream that is replaced.
  if (const int64_t rtt = send_stream_->rtt_ms(); rtt >= 0) rtt_ms_ = rtt;
}

std::vector<uint8_t> WebRtcVoiceEngine::MakeRtcpReport(const std::string& cname) {
  const int64_t now = now_ms_();
  std::lock_guard<std::mutex> lock(lock_);
  // Without a send stream there is no report at all, even while receiving.
  if (!send_stream_) return {};
  rtc::rtcp::Compound c;
  std::vector<rtc::rtcp::ReportBlock> blocks;
  for (auto& [ssrc, stream] : receive_streams_) {
    rtc::rtcp::ReportBlock block;
    if (stream->MakeReportBlock(now, &block)) blocks.push_back(block);
  }
  uint32_t ssrc = send_stream_->ssrc();
  auto counters = send_stream_->counters();
  // A sender report only once a packet has left; before that a receiver report carries the blocks.
  if (counters.sent_any) {
    rtc::rtcp::SenderReport sr;
    sr.ssrc = ssrc;
    sr.ntp = rtc::rtcp::NtpFromUnixMs(now + wall_offset_ms_);
    // The media clock now: where it was when the last packet left, moved on since.
    int64_t since = now - counters.last_send_ms;
    // For example, with clock_at_send 96000 and the last packet 40 ms ago at 48000 Hz, the
    // timestamp is 96000 + 40 * 48 = 97920. A clock that went back counts as 0 ms.
    sr.rtp_timestamp = counters.clock_at_send +
                       static_cast<uint32_t>(std::max<int64_t>(0, since) * (kVoiceSampleRate / 1000));
    sr.packet_count = counters.packets;
    sr.octet_count = counters.octets;
    sr.blocks = std::move(blocks);
    c.sender_reports.push_back(std::move(sr));
  } else {
    rtc::rtcp::ReceiverReport rr;
    rr.ssrc = ssrc;
    rr.blocks = std::move(blocks);
    c.receiver_reports.push_back(std::move(rr));
  }
  c.sdes.push_back({ssrc, cname});
  return rtc::rtcp::Build(ssrc, c);
}

int WebRtcVoiceEngine::SetSoundAngleObserver(SoundAngleObserver* observer) {
  // Only the pointer is kept; the observer must outlive its registration.
  angle_observer_ = observer;
  return 0;
}

int WebRtcVoiceEngine::CallbackOnSoundAngle(int angle) {
  if (SoundAngleObserver* o = angle_observer_) o->OnSoundAngle(angle);
  return 0;
}

void WebRtcVoiceEngine::CallbackOnError(int channel, int err_code) {
  RTC_LOG(LS_WARNING) << "voice engine error " << err_code << " on channel " << channel;
}

}  // namespace lite
}  // namespace webrtc
