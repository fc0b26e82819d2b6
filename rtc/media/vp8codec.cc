#include "rtc/media/vp8codec.h"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>

#include "rtc/base/logging.h"

namespace cricket {
inline namespace lite {

Vp8Decoder::Vp8Decoder() : ctx_(std::make_unique<vpx_codec_ctx>()) {
  vpx_codec_dec_cfg_t cfg = {};
  cfg.threads = 1;
  ready_ = vpx_codec_dec_init(ctx_.get(), vpx_codec_vp8_dx(), &cfg, 0) == VPX_CODEC_OK;
  if (!ready_) LOG(LS_ERROR) << "Vp8Decoder: libvpx refused to start a decoder";
}

Vp8Decoder::~Vp8Decoder() {
  if (ready_) vpx_codec_destroy(ctx_.get());
}

Vp8Decoder::Result Vp8Decoder::Decode(const uint8_t* data, size_t len, int64_t time_stamp_ns,
                                      VideoFrame* out) {
  // A frame still showing this decoder's last picture would see it change under it.
  if (out->is_external()) *out = VideoFrame();
  if (!ready_ || !data || len == 0 || len > UINT32_MAX) return Result::kError;
  if (vpx_codec_decode(ctx_.get(), data, static_cast<unsigned int>(len), nullptr, 0) != VPX_CODEC_OK) {
    return Result::kError;
  }
  // A lost reference is not an error to libvpx: it says so only through this flag.
  int corrupted = 0;
  if (vpx_codec_control(ctx_.get(), VP8D_GET_FRAME_CORRUPTED, &corrupted) == VPX_CODEC_OK && corrupted) {
    return Result::kError;
  }
  vpx_codec_iter_t iter = nullptr;
  Result result = Result::kNoPicture;
  while (vpx_image_t* img = vpx_codec_get_frame(ctx_.get(), &iter)) {
    if (img->fmt != VPX_IMG_FMT_I420) return Result::kError;
    // The decoder's own picture, shown without a copy: it stays as it is until the next
    // Decode, and its planes carry libvpx's border, so whole pitches can be read from each row.
    if (!out->InitFromExternalI420(static_cast<int>(img->d_w), static_cast<int>(img->d_h),
                                   img->planes[VPX_PLANE_Y], img->stride[VPX_PLANE_Y],
                                   img->planes[VPX_PLANE_U], img->stride[VPX_PLANE_U],
                                   img->planes[VPX_PLANE_V], img->stride[VPX_PLANE_V],
                                   time_stamp_ns)) {
      return Result::kError;
    }
    result = Result::kOk;
  }
  return result;
}

Vp8Encoder::Vp8Encoder()
    : ctx_(std::make_unique<vpx_codec_ctx>()), cfg_(std::make_unique<vpx_codec_enc_cfg>()) {}

Vp8Encoder::~Vp8Encoder() { Release(); }

void Vp8Encoder::Release() {
  if (ready_) vpx_codec_destroy(ctx_.get());
  ready_ = false;
}

int Vp8Encoder::DefaultThreads(const Settings&) {
  // One thread at every size. A second thread shortens a frame's wall time, but its rows wait on
  // each other by spinning, which costs processor time: at 1280x720 two threads took 1.47 times
  // the processor time per frame of one on an idle machine and ten times on a busy one, where
  // one thread still encodes a frame well inside a frame interval. Token partitions stay at one
  // for the same reason: they only let a decoder spread over threads, and ours use one.
  return 1;
}

int Vp8Encoder::DefaultSpeed(const Settings&) { return 6; }

bool Vp8Encoder::Init(const Settings& s) {
  Release();
  settings_ = s;
  if (s.width <= 0 || s.height <= 0 || s.width > 16384 || s.height > 16384) return false;
  vpx_codec_enc_cfg_t& cfg = *cfg_;
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return false;
  // Real time: one pass, constant rate, no look-ahead, keyframes only at the start and on request.
  cfg.g_w = static_cast<unsigned>(s.width);
  cfg.g_h = static_cast<unsigned>(s.height);
  cfg.g_timebase.num = 1;
  cfg.g_timebase.den = 90000;
  cfg.g_pass = VPX_RC_ONE_PASS;
  cfg.g_lag_in_frames = 0;
  cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
  cfg.g_threads = static_cast<unsigned>(s.threads > 0 ? std::min(s.threads, 8) : DefaultThreads(s));
  cfg.rc_end_usage = VPX_CBR;
  cfg.rc_target_bitrate = static_cast<unsigned>(std::max(30, s.target_kbps));
  cfg.rc_dropframe_thresh = 30;
  cfg.rc_min_quantizer = 2;
  cfg.rc_max_quantizer = 56;
  cfg.rc_undershoot_pct = 100;
  cfg.rc_overshoot_pct = 15;
  cfg.rc_buf_initial_sz = 500;
  cfg.rc_buf_optimal_sz = 600;
  cfg.rc_buf_sz = 1000;
  cfg.kf_mode = VPX_KF_AUTO;
  cfg.kf_max_dist = 3000;
  if (vpx_codec_enc_init(ctx_.get(), vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) {
    LOG(LS_ERROR) << "Vp8Encoder: libvpx refused " << s.width << "x" << s.height;
    return false;
  }
  ready_ = true;
  // Negative: a fixed speed, rather than one libvpx moves with how long frames take.
  const int speed = s.speed > 0 ? std::clamp(s.speed, 4, 16) : DefaultSpeed(s);
  vpx_codec_control(ctx_.get(), VP8E_SET_CPUUSED, -speed);
  vpx_codec_control(ctx_.get(), VP8E_SET_STATIC_THRESHOLD, 1);
  vpx_codec_control(ctx_.get(), VP8E_SET_TOKEN_PARTITIONS, VP8_ONE_TOKENPARTITION);
  const unsigned max_intra = std::max(300u, static_cast<unsigned>(0.5 * 600 * std::max(1, s.fps) / 10));
  vpx_codec_control(ctx_.get(), VP8E_SET_MAX_INTRA_BITRATE_PCT, max_intra);
  last_pts_ = -1;
  return true;
}

void Vp8Encoder::SetRate(int kbps) {
  kbps = std::max(30, kbps);
  if (kbps == settings_.target_kbps) return;
  settings_.target_kbps = kbps;
  if (!ready_) return;
  cfg_->rc_target_bitrate = static_cast<unsigned>(kbps);
  if (vpx_codec_enc_config_set(ctx_.get(), cfg_.get()) != VPX_CODEC_OK) {
    LOG(LS_WARNING) << "Vp8Encoder: rate " << kbps << " kbit/s refused";
  }
}

bool Vp8Encoder::Encode(const VideoFrame& frame, int64_t pts, bool force_keyframe, Encoded* out) {
  out->data.clear();
  out->keyframe = false;
  const int w = static_cast<int>(frame.GetWidth()), h = static_cast<int>(frame.GetHeight());
  if (w <= 0 || h <= 0) return false;
  if (!ready_ || w != settings_.width || h != settings_.height) {
    Settings s = settings_;
    s.width = w;
    s.height = h;
    if (!Init(s)) return false;
  }
  if (pts <= last_pts_) pts = last_pts_ + 1;  // libvpx wants them strictly increasing
  vpx_image_t img;
  if (!vpx_img_wrap(&img, VPX_IMG_FMT_I420, static_cast<unsigned>(w), static_cast<unsigned>(h), 1,
                    const_cast<uint8_t*>(frame.GetYPlane()))) {
    return false;
  }
  img.planes[VPX_PLANE_Y] = const_cast<uint8_t*>(frame.GetYPlane());
  img.planes[VPX_PLANE_U] = const_cast<uint8_t*>(frame.GetUPlane());
  img.planes[VPX_PLANE_V] = const_cast<uint8_t*>(frame.GetVPlane());
  img.stride[VPX_PLANE_Y] = frame.GetYPitch();
  img.stride[VPX_PLANE_U] = frame.GetUPitch();
  img.stride[VPX_PLANE_V] = frame.GetVPitch();
  const unsigned long duration = static_cast<unsigned long>(90000 / std::max(1, settings_.fps));
  const vpx_enc_frame_flags_t flags = force_keyframe ? VPX_EFLAG_FORCE_KF : 0;
  if (vpx_codec_encode(ctx_.get(), &img, pts, duration, flags, VPX_DL_REALTIME) != VPX_CODEC_OK) {
    LOG(LS_WARNING) << "Vp8Encoder: encode failed: " << vpx_codec_error(ctx_.get());
    return false;
  }
  last_pts_ = pts;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(ctx_.get(), &iter)) {
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    const auto* p = static_cast<const uint8_t*>(pkt->data.frame.buf);
    out->data.insert(out->data.end(), p, p + pkt->data.frame.sz);
    out->keyframe = out->keyframe || (pkt->data.frame.flags & VPX_FRAME_IS_KEY);
  }
  return true;
}

}  // namespace lite
}  // namespace cricket
