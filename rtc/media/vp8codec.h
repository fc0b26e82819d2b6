// VP8 on libvpx in the shape the video streams need: a real-time, error-resilient encoder whose
// rate can change between frames and which makes a keyframe when asked, and a decoder that says
// when a picture cannot be trusted (so the stream asks for a keyframe) instead of showing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rtc/media/videoframe.h"

struct vpx_codec_ctx;
struct vpx_codec_enc_cfg;

namespace cricket {
inline namespace lite {

class Vp8Decoder {
 public:
  Vp8Decoder();
  ~Vp8Decoder();
  Vp8Decoder(const Vp8Decoder&) = delete;
  Vp8Decoder& operator=(const Vp8Decoder&) = delete;

  enum class Result {
    kOk,         // `out` shows the picture; it is the decoder's and good until the next Decode
    kNoPicture,  // decoded, nothing to show (an invisible frame)
    kError,      // refused or corrupted: ask for a keyframe and show nothing until one
  };
  // A frame that still shows an earlier picture of a decoder is emptied first: decoding changes it.
  Result Decode(const uint8_t* data, size_t len, int64_t time_stamp_ns, VideoFrame* out);

 private:
  std::unique_ptr<vpx_codec_ctx> ctx_;
  bool ready_ = false;
};

class Vp8Encoder {
 public:
  struct Settings {
    int width = 640, height = 480;
    int fps = 15;
    int target_kbps = 500;
    // Encoder threads; 0 leaves the choice to the encoder (DefaultThreads).
    int threads = 0;
    // libvpx's real-time speed (its fixed "cpu-used", 4 to 16: higher is faster and coarser);
    // 0 leaves the choice to the encoder (DefaultSpeed).
    int speed = 0;
  };
  struct Encoded {
    std::vector<uint8_t> data;
    bool keyframe = false;
  };

  Vp8Encoder();
  ~Vp8Encoder();
  Vp8Encoder(const Vp8Encoder&) = delete;
  Vp8Encoder& operator=(const Vp8Encoder&) = delete;

  bool Init(const Settings& settings);
  // The threads Init gives an encoder of these settings when they leave the choice to it.
  static int DefaultThreads(const Settings& settings);
  // The speed Init gives an encoder of these settings when they leave the choice to it.
  static int DefaultSpeed(const Settings& settings);
  // Encodes one picture at `pts` (90 kHz, strictly increasing). A frame of another size
  // re-initialises the encoder (and so starts with a keyframe). `out` is empty when the rate
  // control dropped the frame. False on an encoder error.
  bool Encode(const VideoFrame& frame, int64_t pts, bool force_keyframe, Encoded* out);
  // New target rate, applied from the next frame.
  void SetRate(int kbps);
  int target_kbps() const { return settings_.target_kbps; }
  bool initialized() const { return ready_; }

 private:
  void Release();
  std::unique_ptr<vpx_codec_ctx> ctx_;
  std::unique_ptr<vpx_codec_enc_cfg> cfg_;
  Settings settings_;
  bool ready_ = false;
  int64_t last_pts_ = -1;
};

}  // namespace lite
}  // namespace cricket
