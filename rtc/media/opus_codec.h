// Opus at 48 kHz, mono, 20 ms frames, as the robot's dialect carries it: an encoder with in-band
// FEC and a decoder that decodes, recovers a lost frame from the next packet's FEC data, or
// conceals a gap. Both own their libopus state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct OpusEncoder;
struct OpusDecoder;

namespace webrtc {
inline namespace lite {

constexpr int kVoiceSampleRate = 48000;
constexpr int kVoiceBlockSamples = 480;   // 10 ms, the device and processing block
constexpr int kOpusFrameSamples = 960;    // 20 ms, one packet
constexpr int kOpusMaxFrameSamples = 5760;  // 120 ms, the longest packet Opus makes

// What the offer's fmtp line asks of our encoder.
struct OpusSettings {
  int bitrate_bps = 32000;
  bool inband_fec = true;
  bool dtx = false;
  // The loss expected until the peer reports what it lost: FEC only appears once the encoder
  // expects loss, so a lossy start is covered.
  int packet_loss_percent = 10;
  // Half the encoder's cost of its highest setting, for little of its quality at 32 kbit/s.
  int complexity = 5;
};

// Reads "minptime=10; useinbandfec=1; usedtx=1; maxaveragebitrate=..." into settings; unknown
// parameters are ignored, values out of range keep the default.
OpusSettings ParseOpusFmtp(const std::string& fmtp);

class OpusAudioEncoder {
 public:
  // Null when libopus refuses the settings.
  static std::unique_ptr<OpusAudioEncoder> Create(const OpusSettings& settings);
  ~OpusAudioEncoder();

  // One 20 ms frame (960 samples) in, one packet out; an empty packet on failure.
  std::vector<uint8_t> Encode(const int16_t* frame);
  void SetPacketLossPercent(int percent);

 private:
  explicit OpusAudioEncoder(::OpusEncoder* encoder) : encoder_(encoder) {}
  ::OpusEncoder* encoder_;
};

// The decoder face the jitter buffer needs; tests give it fakes that mark what they produce.
class AudioDecoderInterface {
 public:
  virtual ~AudioDecoderInterface() = default;
  // Samples in `payload`, or -1 when it is not a packet this decoder reads.
  virtual int PacketSamples(const uint8_t* payload, size_t len) const = 0;
  // Decodes a whole packet into `pcm` (room for kOpusMaxFrameSamples); samples or -1.
  virtual int Decode(const uint8_t* payload, size_t len, int16_t* pcm) = 0;
  // Recovers the `samples` before `payload` from its FEC data (concealing when it has none).
  virtual int DecodeFec(const uint8_t* payload, size_t len, int samples, int16_t* pcm) = 0;
  // Conceals `samples` (a multiple of 2.5 ms) of a gap.
  virtual int Conceal(int samples, int16_t* pcm) = 0;
};

class OpusAudioDecoder : public AudioDecoderInterface {
 public:
  static std::unique_ptr<OpusAudioDecoder> Create();
  ~OpusAudioDecoder() override;

  int PacketSamples(const uint8_t* payload, size_t len) const override;
  int Decode(const uint8_t* payload, size_t len, int16_t* pcm) override;
  int DecodeFec(const uint8_t* payload, size_t len, int samples, int16_t* pcm) override;
  int Conceal(int samples, int16_t* pcm) override;

 private:
  explicit OpusAudioDecoder(::OpusDecoder* decoder) : decoder_(decoder) {}
  ::OpusDecoder* decoder_;
};

}  // namespace lite
}  // namespace webrtc
