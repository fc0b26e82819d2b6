/*
 * Turns the local source's frames into VP8 RTP on a private worker and answers the peer's RTCP on
 * the same SSRC. The capture thread leaves only the newest frame in `pending_` and posts at most
 * one encode. The network thread sorts each compound by kind and posts NACKs, REMBs and report
 * blocks to the worker; PLIs and FIRs only set `keyframe_requested_`, which the next encode takes.
 * The worker alone touches the encoder, the rate controller, the send history and the sequence and
 * picture counters. A self-reposting MSG_REPORT sends one sender report a second once anything has
 * been sent.
 */
#include "rtc/media/videosendstream.h"

#include <algorithm>
#include <chrono>

#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"
#include "rtc/pc/randomsource.h"
#include "rtc/pc/rtp/ntptime.h"
#include "rtc/pc/rtp/rtppacket.h"
#include "rtc/pc/video/vp8payload.h"

namespace webrtc {
inline namespace lite {
namespace {

enum : uint32_t { MSG_ENCODE = 1, MSG_NACK, MSG_LOSS, MSG_REMB, MSG_REPORT, MSG_RTT_BLOCK };

struct NackData : public rtc::MessageData {
  std::vector<uint16_t> seqs;
};
struct BlockData : public rtc::MessageData {
  rtc::rtcp::ReportBlock block;
  int64_t arrival_unix_ms = 0;
};

// Wall-clock milliseconds, used so that sender-report NTP times and report-block arrival times
// share one clock for the round-trip sum.
int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

SendRateController::SendRateController(int start_kbps, int min_kbps, int max_kbps)
    : min_kbps_(min_kbps), max_kbps_(std::max(min_kbps, max_kbps)), loss_kbps_(start_kbps),
      remb_kbps_(max_kbps_) {
  loss_kbps_ = std::clamp<double>(loss_kbps_, min_kbps_, max_kbps_);
}

void SendRateController::OnLossReport(uint8_t fraction_lost) {
  if (fraction_lost > 26) {  // above 10 %: back off by half the loss
    // fraction_lost is in 1/256 steps, so 26 is about 10 %. For example, 64 (25 %) multiplies by 1
    // - 64/512 = 0.875, taking 800 kbps to 700.
    loss_kbps_ *= 1.0 - fraction_lost / 512.0;
  } else if (fraction_lost < 5) {  // below 2 %: probe upwards
    // For example, 500 kbps becomes 500 * 1.08 + 1 = 541; values from 5 to 26 leave the rate as it
    // was.
    loss_kbps_ = loss_kbps_ * 1.08 + 1;
  }
  loss_kbps_ = std::clamp<double>(loss_kbps_, min_kbps_, max_kbps_);
}

void SendRateController::OnRemb(uint64_t bitrate_bps) {
  // Bits to kilobits, then clamped. With the default limits, 2,000,000 bps gives 2000, which is
  // clamped to 1500.
  remb_kbps_ = static_cast<int>(std::clamp<uint64_t>(bitrate_bps / 1000, static_cast<uint64_t>(min_kbps_),
                                                     static_cast<uint64_t>(max_kbps_)));
}

int SendRateController::target_kbps() const {
  // The lower of the two limits; the loss estimate is truncated. For example, loss 712.7 and REMB
  // 600 give 600.
  return std::min(static_cast<int>(loss_kbps_), remb_kbps_);
}

VideoSendStream::VideoSendStream(const Config& config, rtc::MediaTransport* transport,
                                 VideoSource* source)
    : config_(config),
      transport_(transport),
      source_(source),
      worker_(std::make_unique<rtc::Thread>()),
      rate_(config.start_kbps, config.min_kbps, config.max_kbps),
      seq_(static_cast<uint16_t>(rtc::RandomSsrc())),
      picture_id_(static_cast<uint16_t>(rtc::RandomSsrc() & 0x7FFF)),
      ts_offset_(rtc::RandomSsrc()),
      start_ms_(rtc::TimeMillis()) {
  RTC_DCHECK_RUN_ON(&owner_checker_);
  {
    std::lock_guard<std::mutex> lock(stats_mutex_);
    stats_.target_kbps = rate_.target_kbps();
  }
  // The worker runs and has its first report queued before the transport can hand us RTCP that
  // posts to it.
  worker_->SetName("video_send", nullptr);
  worker_->Start();
  worker_->PostDelayed(static_cast<int>(kReportIntervalMs), this, MSG_REPORT);
  transport_->RegisterMediaReceiver(config_.ssrc, this);
  if (source_) source_->AddFrameObserver(this);
}

VideoSendStream::~VideoSendStream() {
  // Removing the observer waits for a frame being handed over; then nothing new reaches us.
  if (source_) source_->RemoveFrameObserver(this);
  // Unregistering first means no network-thread call can post to the worker after it stops; Clear
  // then drops whatever was still queued for this handler.
  transport_->UnregisterMediaReceiver(this);
  worker_->Stop();
  worker_->Clear(this);
}

void VideoSendStream::RequestKeyframe() {
  // Each call is counted, including calls made while a request is already pending.
  keyframe_requested_ = true;
  std::lock_guard<std::mutex> lock(stats_mutex_);
  ++stats_.keyframe_requests;
}

void VideoSendStream::SetSource(VideoSource* source) {
  RTC_DCHECK_RUN_ON(&owner_checker_);
  // Setting the same source again changes nothing and asks for no keyframe.
  if (source == source_.get()) return;
  if (source_) source_->RemoveFrameObserver(this);
  source_ = source;
  // The new camera's pictures start from a keyframe, so the peer can decode them without the old
  // camera's frames.
  RequestKeyframe();
  if (source_) source_->AddFrameObserver(this);
}

VideoSendStream::Stats VideoSendStream::GetStats() const {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  return stats_;
}

void VideoSendStream::OnSourceFrame(const cricket::VideoFrame& frame) {
  // The copy is made before taking the lock, so the lock is held only for the swap. A frame that
  // is still pending is replaced, so only the newest waits.
  auto copy = std::make_unique<cricket::VideoFrame>(frame);
  std::lock_guard<std::mutex> lock(pending_mutex_);
  pending_ = std::move(copy);
  // At most one MSG_ENCODE is queued; EncodePending clears the flag under this lock, so a frame
  // arriving after that posts a new one.
  if (!encode_posted_) {
    encode_posted_ = true;
    worker_->Post(this, MSG_ENCODE);
  }
}

void VideoSendStream::OnRtcpPacket(const rtc::rtcp::Compound& c, int64_t) {
  RTC_DCHECK_RUN_ON(&network_checker_);
  const uint32_t ours = config_.ssrc;
  // Read once on the network thread, so time spent in the worker's queue does not add to the
  // measured round trip.
  const int64_t arrival_unix = UnixMs();
  for (const auto& n : c.nacks) {
    // NACK lists that are for other SSRCs, or are empty, are not posted.
    if (n.media_ssrc != ours || n.sequence_numbers.empty()) continue;
    auto* d = new NackData;
    d->seqs = n.sequence_numbers;
    worker_->Post(this, MSG_NACK, d);
  }
  for (const auto& p : c.plis) {
    if (p.media_ssrc == ours) RequestKeyframe();
  }
  for (const auto& f : c.firs) {
    for (const auto& e : f.entries) {
      if (e.ssrc != ours) continue;
      // A repeated FIR carries the same number: act once per number.
      bool fresh;
      {
        std::lock_guard<std::mutex> lock(fir_mutex_);
        // Starting at -1 makes the first FIR fresh whatever its number; the one stored number
        // covers every entry.
        fresh = last_fir_seq_ != e.sequence;
        last_fir_seq_ = e.sequence;
      }
      if (fresh) RequestKeyframe();
    }
  }
  for (const auto& r : c.rembs) {
    // A REMB counts only if our SSRC is among those it lists.
    if (std::find(r.ssrcs.begin(), r.ssrcs.end(), ours) == r.ssrcs.end()) continue;
    worker_->Post(this, MSG_REMB, new rtc::TypedMessageData<uint64_t>(r.bitrate_bps));
  }
  // Blocks about our SSRC are handled the same way whether they come in receiver or sender
  // reports.
  auto blocks = [&](const std::vector<rtc::rtcp::ReportBlock>& list) {
    for (const auto& b : list) {
      if (b.ssrc != ours) continue;
      auto* d = new BlockData;
      d->block = b;
      d->arrival_unix_ms = arrival_unix;
      worker_->Post(this, MSG_RTT_BLOCK, d);
    }
  };
  for (const auto& rr : c.receiver_reports) blocks(rr.blocks);
  for (const auto& sr : c.sender_reports) blocks(sr.blocks);
}

void VideoSendStream::OnMessage(rtc::Message* msg) {
  RTC_DCHECK_RUN_ON(&worker_checker_);
  switch (msg->message_id) {
    case MSG_ENCODE:
      EncodePending();
      break;
    case MSG_NACK: {
      std::unique_ptr<NackData> d(static_cast<NackData*>(msg->pdata));
      Resend(d->seqs);
      break;
    }
    case MSG_REMB: {
      std::unique_ptr<rtc::TypedMessageData<uint64_t>> d(
          static_cast<rtc::TypedMessageData<uint64_t>*>(msg->pdata));
      rate_.OnRemb(d->data());
      encoder_.SetRate(rate_.target_kbps());
      std::lock_guard<std::mutex> lock(stats_mutex_);
      stats_.target_kbps = rate_.target_kbps();
      break;
    }
    case MSG_RTT_BLOCK: {
      std::unique_ptr<BlockData> d(static_cast<BlockData*>(msg->pdata));
      const rtc::rtcp::ReportBlock& b = d->block;
      rate_.OnLossReport(b.fraction_lost);
      encoder_.SetRate(rate_.target_kbps());
      // The round trip from the block's last-SR and delay fields against our arrival time in
      // compact NTP; a negative result is not stored.
      const int64_t rtt = rtc::rtcp::RttFromReportBlock(
          b.last_sr, b.delay_since_last_sr,
          rtc::rtcp::CompactNtp(rtc::rtcp::NtpFromUnixMs(d->arrival_unix_ms)));
      if (rtt >= 0 && config_.rtt) config_.rtt->ms = rtt;
      std::lock_guard<std::mutex> lock(stats_mutex_);
      stats_.target_kbps = rate_.target_kbps();
      if (rtt >= 0) stats_.rtt_ms = rtt;
      break;
    }
    case MSG_REPORT:
      SendReport();
      worker_->PostDelayed(static_cast<int>(kReportIntervalMs), this, MSG_REPORT);
      break;
    // Any other ID is released by deleting its data.
    default:
      delete msg->pdata;
  }
}

uint32_t VideoSendStream::RtpTimestampAt(int64_t ms) const {
  // The RTP clock runs at 90 kHz from a random offset: 1000 ms after `start_ms_` it reads the
  // offset plus 90000, wrapping modulo 2^32.
  return ts_offset_ + static_cast<uint32_t>((ms - start_ms_) * 90);
}

void VideoSendStream::EncodePending() {
  std::unique_ptr<cricket::VideoFrame> frame;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    frame = std::move(pending_);
    // Taking the frame and clearing the flag under one lock lets the next frame post a new encode.
    encode_posted_ = false;
  }
  if (!frame) return;
  int64_t capture_ms = frame->GetTimeStamp() / 1000000;
  // Timestamps always increase: a frame in the same millisecond as the last one is moved 1 ms
  // later.
  if (capture_ms <= last_frame_ms_) capture_ms = last_frame_ms_ + 1;
  last_frame_ms_ = capture_ms;
  // The request is taken atomically, so a PLI arriving during this encode stays set for the next
  // frame.
  const bool key = keyframe_requested_.exchange(false);
  cricket::Vp8Encoder::Encoded out;
  // The encoder is set up from the first frame's size, the configured frame rate and the current
  // target rate.
  if (!encoder_.initialized()) {
    cricket::Vp8Encoder::Settings s;
    s.width = static_cast<int>(frame->GetWidth());
    s.height = static_cast<int>(frame->GetHeight());
    s.fps = config_.fps;
    s.target_kbps = rate_.target_kbps();
    encoder_.Init(s);
  }
  // The encoder's own timestamp is the capture time at 90 kHz without the random offset; the
  // packets carry RtpTimestampAt instead.
  if (!encoder_.Encode(*frame, capture_ms * 90, key, &out)) {
    if (key) keyframe_requested_ = true;  // try again with the next frame
    return;
  }
  if (out.data.empty()) {
    if (key) keyframe_requested_ = true;  // dropped by the rate control
    return;
  }
  SendFrame(out, RtpTimestampAt(capture_ms));
}

void VideoSendStream::SendFrame(const cricket::Vp8Encoder::Encoded& encoded, uint32_t rtp_timestamp) {
  auto payloads = rtc::video::PacketizeVp8(encoded.data.data(), encoded.data.size(), picture_id_);
  // The picture ID advances once per frame, not once per packet.
  picture_id_ = rtc::video::NextPictureId(picture_id_);
  const int64_t now = rtc::TimeMillis();
  uint64_t octets = 0;
  for (size_t i = 0; i < payloads.size(); ++i) {
    rtc::rtp::RtpHeader h;
    h.payload_type = static_cast<uint8_t>(config_.payload_type);
    // Only the last packet of the frame has the marker bit, and every packet carries the frame's
    // timestamp.
    h.marker = i + 1 == payloads.size();
    h.sequence_number = seq_++;
    h.timestamp = rtp_timestamp;
    h.ssrc = config_.ssrc;
    std::vector<uint8_t> packet = rtc::rtp::BuildRtp(h, payloads[i].data(), payloads[i].size());
    // Stored before the packet is moved to the transport, so Resend can send it again.
    history_.Put(h.sequence_number, packet, now);
    transport_->SendRtp(std::move(packet));
    // Only payload bytes are counted, as the sender report's octet count needs.
    octets += payloads[i].size();
  }
  std::lock_guard<std::mutex> lock(stats_mutex_);
  ++stats_.frames_encoded;
  if (encoded.keyframe) ++stats_.keyframes;
  stats_.packets_sent += payloads.size();
  stats_.octets_sent += octets;
}

void VideoSendStream::Resend(const std::vector<uint16_t>& seqs) {
  const int64_t now = rtc::TimeMillis();
  uint64_t resent = 0;
  for (uint16_t s : seqs) {
    const std::vector<uint8_t>* p = history_.Resend(s, now);
    // Sequence numbers that `history_.Resend` does not return are skipped, and `packets_resent`
    // counts only those sent again.
    if (!p) continue;
    transport_->SendRtp(*p);
    ++resent;
  }
  std::lock_guard<std::mutex> lock(stats_mutex_);
  stats_.packets_resent += resent;
}

void VideoSendStream::SendReport() {
  Stats s = GetStats();
  // Nothing is sent until the first packet has gone out.
  if (s.packets_sent == 0) return;
  // Our own SSRC leads: it is the one we declared in the section.
  rtc::rtcp::Compound c;
  rtc::rtcp::SenderReport sr;
  sr.ssrc = config_.ssrc;
  const uint64_t ntp = rtc::rtcp::NtpFromUnixMs(UnixMs());
  sr.ntp = ntp;
  sr.rtp_timestamp = RtpTimestampAt(rtc::TimeMillis());
  // The packet and octet totals are cut to the 32 bits the report holds.
  sr.packet_count = static_cast<uint32_t>(s.packets_sent);
  sr.octet_count = static_cast<uint32_t>(s.octets_sent);
  c.sender_reports.push_back(sr);
  if (!config_.cname.empty()) c.sdes.push_back({config_.ssrc, config_.cname});
  // `sender_reports` counts only compounds the transport accepted.
  if (!transport_->SendRtcp(rtc::rtcp::Build(config_.ssrc, c))) return;
  std::lock_guard<std::mutex> lock(stats_mutex_);
  ++stats_.sender_reports;
}

}  // namespace lite
}  // namespace webrtc
