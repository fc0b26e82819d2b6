// The simulated robot's voice: it sends a recognisable signal (a repeating sequence of tones, one
// 20 ms Opus packet at a time on its audio SSRC, paced by its own clock once the link is
// writable) and records what it hears from the operator (decoded in arrival order, gaps
// concealed), so that tests and the demo can tell that voice crossed both ways.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc/media/opus_codec.h"
#include "rtc/media/webrtcvoiceengine.h"

namespace simrobot {

struct RobotAudioConfig {
  std::vector<int> tone_hz = {600, 900, 1200};  // played in turn
  int tone_ms = 400;                            // each tone's length
  int amplitude = 8000;
  bool send = true;
  std::string record_path;  // a WAV file written when the robot stops; empty: none
};

// The tone the sequence plays at sample `n` (48 kHz) of its own clock.
int ToneAt(const RobotAudioConfig& config, int64_t n);

class RobotAudio {
 public:
  using SendRtp = std::function<bool(std::vector<uint8_t> packet)>;

  RobotAudio(RobotAudioConfig config, uint32_t ssrc, int payload_type, SendRtp send);
  ~RobotAudio();

  // The link became writable (sending starts) or not (it pauses).
  void SetWritable(bool writable);
  // Silence instead of the tones (packets still flow), or the tones again.
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  // One unprotected RTP packet of the operator's audio, on the peer's thread.
  void OnRtp(const uint8_t* data, size_t len);

  // What was heard: the last `samples` decoded samples (fewer when less was heard).
  std::vector<int16_t> Heard(size_t samples) const;
  int64_t packets_heard() const { return packets_heard_; }
  // When the first packet of the operator's voice arrived, in nanoseconds of the monotonic clock
  // (steady_clock); 0: none yet.
  int64_t first_heard_ns() const { return first_heard_ns_; }
  // How many samples the recording would hold now.
  size_t samples_heard() const;
  int64_t packets_sent() const { return packets_sent_; }
  // Writes everything heard as a 48 kHz mono 16-bit WAV file; false on failure.
  bool WriteRecording(const std::string& path) const;

 private:
  void SendLoop();

  const RobotAudioConfig config_;
  const uint32_t ssrc_;
  const int payload_type_;
  SendRtp send_;
  std::unique_ptr<webrtc::OpusAudioEncoder> encoder_;
  std::unique_ptr<webrtc::OpusAudioDecoder> decoder_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool writable_ = false;
  bool stop_ = false;
  std::thread sender_;
  std::atomic<int64_t> packets_sent_{0};
  std::atomic<bool> quiet_{false};

  mutable std::mutex heard_mutex_;
  std::vector<int16_t> decoded_;  // one packet's samples, and those concealed before it
  std::vector<int16_t> heard_;    // the newest samples, a minute and a few seconds at most
  bool have_seq_ = false;
  uint16_t last_seq_ = 0;
  std::atomic<int64_t> packets_heard_{0};
  std::atomic<int64_t> first_heard_ns_{0};
};

// The robot's own microphones through the library's voice engine in the robot role: the main
// microphone and the microphone array on the sound server, the array's blocks localised, and each
// talker direction handed to `on_angle` (on the localisation worker's thread). The robot's voice
// on the wire stays RobotAudio's tones: what the engine captures is only listened to.
class RobotMicrophones : private webrtc::SoundAngleObserver {
 public:
  explicit RobotMicrophones(std::function<void(int)> on_angle);
  ~RobotMicrophones() override;
  // False when the microphones (a "USB" source and, optionally, a "BRenmor" array) cannot be
  // opened; the session goes on without them.
  bool Start();
  webrtc::WebRtcMediaEngine* engine() { return &engine_; }

 private:
  int OnSoundAngle(int angle) override;

  std::function<void(int)> on_angle_;
  webrtc::SoundAngleForwarder factory_{this};  // the factory's place in the chain
  webrtc::WebRtcMediaEngine engine_;
};

}  // namespace simrobot
