// The receive side of a voice stream against whatever the network brings: packets with any
// sequence numbers, timestamps and payloads (decoded by the real Opus decoder), interleaved with
// playout ticks. Nothing may crash, read out of bounds or grow without bound.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtc/media/audio_jitter_buffer.h"
#include "rtc/media/opus_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto decoder = webrtc::OpusAudioDecoder::Create();
  if (!decoder) return 0;
  webrtc::AudioJitterBuffer jb(decoder.get());
  std::vector<int16_t> block(webrtc::AudioJitterBuffer::kBlockSamples);
  int64_t now = 0;
  size_t at = 0;
  while (at < size) {
    const uint8_t op = data[at++];
    if (op < 64 || at + 7 > size) {
      jb.GetAudio(block.data());
      now += 10;
      continue;
    }
    const uint16_t seq = static_cast<uint16_t>((data[at] << 8) | data[at + 1]);
    const uint32_t ts = (uint32_t{data[at + 2]} << 24) | (uint32_t{data[at + 3]} << 16) |
                        (uint32_t{data[at + 4]} << 8) | data[at + 5];
    size_t len = data[at + 6];
    at += 7;
    if (len > size - at) len = size - at;
    jb.Insert(seq, ts, data + at, len, now);
    at += len;
    now += op & 15;
  }
  return 0;
}
