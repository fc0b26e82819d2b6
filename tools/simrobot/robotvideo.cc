/*
 * Draws, reads back and sends the simulated cameras' test patterns, and counts the operator's
 * video. DrawCameraPattern paints each camera's own background, tint and moving block, then a top
 * band of 18 blocks carrying the camera and the frame number; ReadCameraPattern recovers both from
 * the luminance at each block's centre, so a decoded picture can be checked. RobotVideo keeps one
 * send stream per camera, reconciled under its mutex by SetCameras, and at most one receive stream
 * whose source feeds the Counter. All of these streams share one round-trip-time holder.
 */
#include "tools/simrobot/robotvideo.h"

#include <algorithm>


namespace simrobot {
namespace {

// The frame number as 16 blocks and the camera as 2 more, in the top band: white is a one.
constexpr int kBits = 18;

void Fill(uint8_t* plane, int pitch, int x0, int y0, int w, int h, uint8_t v) {
  for (int y = y0; y < y0 + h; ++y) std::fill(plane + y * pitch + x0, plane + y * pitch + x0 + w, v);
}

// The width split into kBits blocks, rounded down to even: 640 gives 35, then 34, so the band's 18
// blocks take 612 pixels.
int BlockSize(int width) { return (width / kBits) & ~1; }

}  // namespace

void DrawCameraPattern(int camera, int n, cricket::VideoFrame* frame) {
  const int w = static_cast<int>(frame->GetWidth()), h = static_cast<int>(frame->GetHeight());
  uint8_t* y = frame->GetYPlane();
  uint8_t* u = frame->GetUPlane();
  uint8_t* v = frame->GetVPlane();
  const int yp = frame->GetYPitch(), up = frame->GetUPitch();
  // Backgrounds that tell the cameras apart at a glance: bars across (main), bars down
  // (explore), a checkerboard (hand), each with its own tint.
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      int band;
      // Eight luminance steps from 40 to 194; the hand camera's checkerboard uses 32-pixel squares
      // at steps 6 and 1.
      if (camera == kMainCamera) band = col * 8 / std::max(1, w);
      else if (camera == kExploreCamera) band = row * 8 / std::max(1, h);
      else band = ((row / 32) + (col / 32)) % 2 ? 6 : 1;
      y[row * yp + col] = static_cast<uint8_t>(40 + band * 22);
    }
  }
  const uint8_t tint_u[] = {110, 160, 128}, tint_v[] = {150, 110, 90};
  Fill(u, up, 0, 0, (w + 1) / 2, (h + 1) / 2, tint_u[camera % 3]);
  Fill(v, up, 0, 0, (w + 1) / 2, (h + 1) / 2, tint_v[camera % 3]);
  // A block that moves: across for the main camera, down for explore, diagonally for the hand.
  const int block = std::max(2, h / 6) & ~1;
  // Keeps the moving block below the counter band: 34 + 4 = 38 at width 640.
  const int band_top = BlockSize(w) + 4;
  const int span_x = std::max(1, w - block), span_y = std::max(1, h - block - band_top);
  int bx = (w - block) / 2, by = band_top + span_y / 2;
  // The block advances 6 pixels a frame and wraps: at 640x480, span_x is 560, so frame 100 puts it
  // at 600 % 560 = 40.
  if (camera == kMainCamera || camera == kHandCamera) bx = (n * 6) % span_x;
  if (camera == kExploreCamera || camera == kHandCamera) by = band_top + (n * 4) % span_y;
  bx &= ~1;
  by &= ~1;
  Fill(y, yp, bx, by, block, block, 235);
  // The counter band.
  const int b = BlockSize(w);
  Fill(y, yp, 0, 0, w, b, 16);
  // Bits 0 to 15 hold the frame number, which wraps at 65536, and bits 16 and 17 hold the camera.
  const uint32_t value = (static_cast<uint32_t>(camera & 3) << 16) | (static_cast<uint32_t>(n) & 0xFFFF);
  for (int i = 0; i < kBits; ++i) {
    // A one is a white square inset 2 pixels into its block, so dark edges still part neighbouring
    // ones.
    if (value & (1u << i)) Fill(y, yp, i * b + 2, 2, b - 4, b - 4, 235);
  }
}

bool ReadCameraPattern(const cricket::VideoFrame& frame, int* camera, int* n) {
  const int w = static_cast<int>(frame.GetWidth()), h = static_cast<int>(frame.GetHeight());
  const int b = BlockSize(w);
  // Blocks narrower than 6 pixels (widths under 108) leave too little room for the 3x3 sample at
  // their centre.
  if (b < 6 || h < b) return false;
  uint32_t value = 0;
  for (int i = 0; i < kBits; ++i) {
    // The middle of each block: mean luminance decides.
    int sum = 0, count = 0;
    for (int row = b / 2 - 1; row <= b / 2 + 1; ++row) {
      for (int col = i * b + b / 2 - 1; col <= i * b + b / 2 + 1; ++col) {
        sum += frame.GetYPlane()[row * frame.GetYPitch() + col];
        ++count;
      }
    }
    // The mean splits the band's dark 16 from the white 235.
    if (sum / count > 128) value |= 1u << i;
  }
  *camera = static_cast<int>(value >> 16);
  *n = static_cast<int>(value & 0xFFFF);
  // Camera bits of 3 name no camera, so such a frame counts as unreadable.
  return *camera <= kHandCamera;
}

cricket::VideoCapturer* CreateCameraCapturer(int camera, int width, int height, int fps) {
  return new cricket::SyntheticVideoCapturer(
      "robot-camera-" + std::to_string(camera), width, height, fps,
      [camera](int n, cricket::VideoFrame* frame) { DrawCameraPattern(camera, n, frame); });
}

// Counts the operator's decoded frames.
class RobotVideo::Counter : public webrtc::VideoSource::FrameObserver {
 public:
  void OnSourceFrame(const cricket::VideoFrame& frame) override {
    int camera = -1, n = 0;
    // An unreadable frame resets the pattern to -1 but still counts as a frame.
    pattern = ReadCameraPattern(frame, &camera, &n) ? camera : -1;
    ++frames;
  }
  std::atomic<int> frames{0};
  std::atomic<int> pattern{-1};
};

RobotVideo::RobotVideo(const RobotVideoConfig& config, rtc::MediaTransport* transport)
    : config_(config), transport_(transport), counter_(std::make_unique<Counter>()) {}

RobotVideo::~RobotVideo() {
  std::lock_guard<std::mutex> lock(mutex_);
  senders_.clear();
  receiver_.reset();
  if (operator_source_) operator_source_->RemoveFrameObserver(counter_.get());
}

void RobotVideo::SetCameras(const std::map<int, uint32_t>& cameras) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A camera is kept only if it is still wanted under the same SSRC; a changed SSRC drops its
  // sender so that the loop below creates a new one.
  for (auto it = senders_.begin(); it != senders_.end();) {
    auto want = cameras.find(it->first);
    it = (want != cameras.end() && want->second == it->second.ssrc) ? std::next(it) : senders_.erase(it);
  }
  for (const auto& [camera, ssrc] : cameras) {
    if (senders_.count(camera)) continue;
    // Explore and hand send half size, made even: 640x480 becomes 320x240.
    const int div = camera == kMainCamera ? 1 : 2;
    Sender s;
    s.ssrc = ssrc;
    s.source = webrtc::VideoSource::Create(
        CreateCameraCapturer(camera, config_.width / div & ~1, config_.height / div & ~1, config_.fps));
    webrtc::VideoSendStream::Config c;
    c.ssrc = ssrc;
    c.mid = "video";
    c.cname = config_.cname;
    c.fps = config_.fps;
    c.rtt = rtt_;
    s.stream = std::make_unique<webrtc::VideoSendStream>(c, transport_, s.source.get());
    senders_.emplace(camera, std::move(s));
  }
}

void RobotVideo::SetOperatorSsrc(uint32_t ssrc) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The operator source is created once and reused, so the Counter stays attached across SSRC
  // changes; an SSRC of 0 leaves no receiver.
  if (ssrc == operator_ssrc_) return;
  receiver_.reset();
  operator_ssrc_ = ssrc;
  if (!ssrc) return;
  if (!operator_source_) {
    operator_source_ = webrtc::VideoSource::Create(nullptr);
    operator_source_->AddFrameObserver(counter_.get());
  }
  webrtc::VideoReceiveStream::Config c;
  c.remote_ssrc = ssrc;
  c.mid = "video";
  c.cname = config_.cname;
  c.rtt = rtt_;
  receiver_ = std::make_unique<webrtc::VideoReceiveStream>(c, transport_, operator_source_.get());
}

int RobotVideo::operator_frames() const { return counter_->frames; }
int RobotVideo::operator_pattern() const { return counter_->pattern; }

webrtc::VideoSendStream::Stats RobotVideo::camera_stats(int camera) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = senders_.find(camera);
  // A camera that is not sending gives default, zeroed stats.
  return it == senders_.end() ? webrtc::VideoSendStream::Stats{} : it->second.stream->GetStats();
}

}  // namespace simrobot
