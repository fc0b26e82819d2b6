// The simulated robot's cameras and its view of the operator's camera: each camera is a paced
// test pattern of its own (main, explore, hand) with the frame number drawn in as a row of blocks
// that survive compression, sent as its own SSRC; the operator's video is received and counted.
// PLIs and FIRs from the operator bring keyframes, NACKs are answered from the send history.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/media/mediastream.h"
#include "rtc/media/videocapturer.h"
#include "rtc/media/videoreceivestream.h"
#include "rtc/media/videosendstream.h"

namespace simrobot {

enum Camera { kMainCamera = 0, kExploreCamera = 1, kHandCamera = 2 };

// Draws frame `n` of `camera`'s pattern into `frame` (any size of at least 64x48).
void DrawCameraPattern(int camera, int n, cricket::VideoFrame* frame);
// Reads back what DrawCameraPattern drew (also from a decoded picture): false when the blocks
// cannot be read.
bool ReadCameraPattern(const cricket::VideoFrame& frame, int* camera, int* n);

// A paced capturer that draws one camera's pattern.
cricket::VideoCapturer* CreateCameraCapturer(int camera, int width, int height, int fps);

struct RobotVideoConfig {
  int width = 640, height = 480;  // the main camera; explore and hand send half of each
  int fps = 15;
  std::string cname;
};

class RobotVideo {
 public:
  RobotVideo(const RobotVideoConfig& config, rtc::MediaTransport* transport);
  ~RobotVideo();

  // The cameras that send now and their SSRCs; a camera left out stops.
  void SetCameras(const std::map<int, uint32_t>& cameras);
  // The operator's camera SSRC (0: none): received and counted.
  void SetOperatorSsrc(uint32_t ssrc);

  int operator_frames() const;
  // The pattern number read from the operator's last picture when it carries one (a robot camera
  // pattern used as the operator's camera in tests), else -1.
  int operator_pattern() const;
  // Per camera: frames encoded and keyframes sent so far (zeros for a camera not sending).
  webrtc::VideoSendStream::Stats camera_stats(int camera) const;

 private:
  class Counter;
  const RobotVideoConfig config_;
  rtc::MediaTransport* const transport_;
  mutable std::mutex mutex_;
  struct Sender {
    uint32_t ssrc;
    rtc::scoped_refptr<webrtc::VideoSource> source;
    std::unique_ptr<webrtc::VideoSendStream> stream;
  };
  std::map<int, Sender> senders_;
  uint32_t operator_ssrc_ = 0;
  rtc::scoped_refptr<webrtc::VideoSource> operator_source_;
  std::unique_ptr<Counter> counter_;
  std::unique_ptr<webrtc::VideoReceiveStream> receiver_;
  std::shared_ptr<webrtc::SharedRtt> rtt_ = std::make_shared<webrtc::SharedRtt>();
};

}  // namespace simrobot
