// The media layer's voice engine over VoEBaseImpl: it owns the audio device, the send stream of
// the local microphone track and one receive stream per remote audio SSRC, starts and stops the
// device's directions as streams come and go, routes incoming RTP to its stream and the peer's RTCP
// to every stream (each takes what concerns its SSRC: sender reports to echo, report blocks giving
// the round trip), and writes the one RTCP report of all of them. WebRtcMediaEngine holds it for
// the peer-connection factory.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/media/audio_device.h"
#include "rtc/media/voice_engine.h"
#include "rtc/media/voice_streams.h"
#include "rtc/media/array/soundangleforwarder.h"

namespace webrtc {
inline namespace lite {

class WebRtcVoiceEngine : public VoiceEngineObserver {
 public:
  // `device` null: the null device. The engine owns it.
  explicit WebRtcVoiceEngine(std::unique_ptr<AudioDeviceModule> device);
  ~WebRtcVoiceEngine() override;

  // Builds the engine on the device; false when the audio processing cannot be made. `role`
  // kUndecidedRole: the process's own.
  bool Init(const AudioProcessingAdapter::Settings& settings = {}, AppRole role = kUndecidedRole);

  // Where the talker's direction from the robot's array goes (not owned); 0.
  int SetSoundAngleObserver(SoundAngleObserver* observer);

  // The microphone's stream: replaces any previous one and starts capture. False when the encoder
  // cannot be made; a device that cannot capture is logged and the stream sends nothing. The
  // stream shares the transport: whoever else lets go of it first, it stays until capture has
  // stopped and the stream is gone (on removal or when the engine goes).
  bool SetSendStream(const VoiceSendStream::Config& config, std::shared_ptr<VoiceTransport> transport);
  void RemoveSendStream();
  // The local track's switch and the microphone mute: while either is off nothing is sent.
  void SetSendEnabled(bool enabled);
  void SetMicrophoneMute(bool mute);

  // One stream per remote SSRC; the first starts playout.
  bool AddReceiveStream(uint32_t ssrc, int payload_type);
  void RemoveReceiveStream(uint32_t ssrc);
  std::vector<uint32_t> receive_ssrcs() const;
  void SetOutputVolume(float gain);

  // Network thread: an unprotected RTP packet of `ssrc`; false when no stream takes it.
  bool DeliverRtp(uint32_t ssrc, const uint8_t* data, size_t len);
  // Network thread: an RTCP compound from the peer, handed to every stream on the engine's clock.
  // Its sender reports of the SSRCs we receive are echoed in our next report blocks; its report
  // blocks about our send SSRC give the round trip.
  void OnRtcp(const rtc::rtcp::Compound& compound);
  // One compound report led by our send SSRC (its sender report once it has sent), with a
  // report block for every receive stream and our CNAME. Empty without a send stream.
  std::vector<uint8_t> MakeRtcpReport(const std::string& cname);
  // The round trip to the peer in ms from its last report about our stream; -1 until known.
  int64_t rtt_ms() const { return rtt_ms_; }

  // The clock of arrivals and reports (tests drive it). The NTP times of our sender reports
  // follow it at the wall clock's distance, taken when the engine is made.
  void set_clock(std::function<int64_t()> now_ms);

  VoEBaseImpl* base() { return &base_; }
  AudioDeviceModule* device() { return device_.get(); }
  // Packets received on `ssrc` (0 when unknown).
  int64_t packets_received(uint32_t ssrc) const;
  // The jitter buffer of `ssrc` as its last playout block left it (all zero when unknown).
  VoiceReceiveStream::JitterState jitter_state(uint32_t ssrc) const;

  // VoiceEngineObserver
  void CallbackOnError(int channel, int err_code) override;
  // The angle on to the stored observer; 0.
  int CallbackOnSoundAngle(int angle) override;

 private:
  void UpdateSending();

  std::unique_ptr<AudioDeviceModule> device_;
  VoEBaseImpl base_;
  bool initialized_ = false;
  std::function<int64_t()> now_ms_;
  const int64_t wall_offset_ms_;  // the wall clock minus rtc::TimeMillis()
  std::atomic<int64_t> rtt_ms_{-1};

  mutable std::mutex lock_;  // the streams' maps; held briefly by the network thread
  std::unique_ptr<VoiceSendStream> send_stream_;
  std::map<uint32_t, std::unique_ptr<VoiceReceiveStream>> receive_streams_;
  bool send_enabled_ = true;
  bool mic_mute_ = false;
  std::atomic<SoundAngleObserver*> angle_observer_{nullptr};
};

// The media engine: the voice engine, and the first link of the angle's way up to the factory.
class WebRtcMediaEngine {
 public:
  // `angle_observer`: the factory's forwarder (not owned), made the next of the engine's own.
  WebRtcMediaEngine(std::unique_ptr<AudioDeviceModule> device, SoundAngleObserver* angle_observer)
      : angle_forwarder_(angle_observer), voice_(std::move(device)) {
    voice_.SetSoundAngleObserver(&angle_forwarder_);
  }
  bool Init(AppRole role = kUndecidedRole) { return voice_.Init({}, role); }
  WebRtcVoiceEngine* voice() { return &voice_; }

 private:
  SoundAngleForwarder angle_forwarder_;
  WebRtcVoiceEngine voice_;  // after the forwarder it reports to: goes first
};

}  // namespace lite
}  // namespace webrtc
