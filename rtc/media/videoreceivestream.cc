#include "rtc/media/videoreceivestream.h"

#include <algorithm>
#include <future>

#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"
#include "rtc/pc/video/vp8payload.h"

namespace webrtc {
inline namespace lite {
namespace {

enum : uint32_t { MSG_PACKET = 1, MSG_SENDER_REPORT, MSG_TIMER };

struct PacketData : public rtc::MessageData {
  std::vector<uint8_t> packet;
  int64_t arrival_ms = 0;
};
struct SenderReportData : public rtc::MessageData {
  uint64_t ntp = 0;
  int64_t arrival_ms = 0;
};

}  // namespace

rtc::video::VideoPacket VideoReceiveStream::ToVideoPacket(const rtc::rtp::RtpHeader& h,
                                                          const rtc::video::Vp8Payload& vp8) {
  rtc::video::VideoPacket p;
  p.seq = h.sequence_number;
  p.timestamp = h.timestamp;
  p.marker = h.marker;
  p.frame_start = vp8.frame_start;
  p.keyframe = vp8.keyframe;
  p.picture_id = vp8.descriptor.picture_id;
  p.picture_id_15bit = vp8.descriptor.picture_id_15bit;
  p.width = vp8.width;
  p.height = vp8.height;
  p.data.assign(vp8.data, vp8.data + vp8.size);
  return p;
}

VideoReceiveStream::VideoReceiveStream(const Config& config, rtc::MediaTransport* transport,
                                       VideoSource* sink)
    : config_(config),
      transport_(transport),
      sink_(sink),
      worker_(std::make_unique<rtc::Thread>()),
      statistics_(config.remote_ssrc, 90000) {
  worker_->SetName("video_receive", nullptr);
  worker_->Start();
  transport_->RegisterMediaReceiver(config_.remote_ssrc, this);
}

VideoReceiveStream::~VideoReceiveStream() {
  // No network call runs or follows once unregistered; then the worker drains and stops.
  transport_->UnregisterMediaReceiver(this);
  worker_->Stop();
  worker_->Clear(this);
}

void VideoReceiveStream::UpdateRtt() {
  const int64_t measured = config_.rtt ? config_.rtt->ms.load() : -1;
  rtt_ms_ = measured >= 0 ? std::max<int64_t>(1, measured) : rtc::video::NackTracker::kDefaultRttMs;
  nack_.SetRtt(rtt_ms_);
  std::lock_guard<std::mutex> lock(stats_mutex_);
  stats_.rtt_ms = rtt_ms_;
}

VideoReceiveStream::Stats VideoReceiveStream::GetStats() const {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  return stats_;
}

void VideoReceiveStream::FlushForTesting() {
  // A message due now goes behind every packet already posted and every timer due by now; what
  // those arm for now in turn is waited for by going round again.
  struct Flush : rtc::MessageHandler {
    rtc::Thread* worker = nullptr;
    std::promise<void> done;
    void OnMessage(rtc::Message*) override {
      if (worker->GetDelay() == 0) {
        worker->PostAt(rtc::TimeMillis(), this);
      } else {
        done.set_value();
      }
    }
  } flush;
  flush.worker = worker_.get();
  std::future<void> done = flush.done.get_future();
  worker_->PostAt(rtc::TimeMillis(), &flush);
  done.wait();
}

void VideoReceiveStream::OnRtpPacket(const rtc::rtp::RtpPacketView&, const std::vector<uint8_t>& packet,
                                     int64_t arrival_ms) {
  RTC_DCHECK_RUN_ON(&network_checker_);
  auto* d = new PacketData;
  d->packet = packet;
  d->arrival_ms = arrival_ms;
  worker_->Post(this, MSG_PACKET, d);
}

void VideoReceiveStream::OnRtcpPacket(const rtc::rtcp::Compound& compound, int64_t arrival_ms) {
  RTC_DCHECK_RUN_ON(&network_checker_);
  for (const auto& sr : compound.sender_reports) {
    if (sr.ssrc != config_.remote_ssrc) continue;
    auto* d = new SenderReportData;
    d->ntp = sr.ntp;
    d->arrival_ms = arrival_ms;
    worker_->Post(this, MSG_SENDER_REPORT, d);
  }
}

void VideoReceiveStream::OnMessage(rtc::Message* msg) {
  RTC_DCHECK_RUN_ON(&worker_checker_);
  switch (msg->message_id) {
    case MSG_PACKET: {
      std::unique_ptr<PacketData> d(static_cast<PacketData*>(msg->pdata));
      HandlePacket(d->packet, d->arrival_ms);
      break;
    }
    case MSG_SENDER_REPORT: {
      std::unique_ptr<SenderReportData> d(static_cast<SenderReportData*>(msg->pdata));
      statistics_.OnSenderReport(d->ntp, d->arrival_ms);
      break;
    }
    case MSG_TIMER:
      timer_at_ms_.reset();
      {
        std::lock_guard<std::mutex> lock(stats_mutex_);
        ++stats_.timer_wakeups;
      }
      OnTimer();
      break;
    default:
      delete msg->pdata;
  }
}

void VideoReceiveStream::HandlePacket(const std::vector<uint8_t>& bytes, int64_t arrival_ms) {
  rtc::rtp::RtpPacketView view;
  if (!rtc::rtp::ParseRtp(bytes.data(), bytes.size(), &view)) return;
  const rtc::rtp::RtpHeader& h = view.header;
  have_packets_ = true;
  statistics_.OnPacket(h.sequence_number, h.timestamp, arrival_ms);
  {
    std::lock_guard<std::mutex> lock(stats_mutex_);
    ++stats_.packets;
  }
  UpdateRtt();
  rtc::video::Vp8Payload vp8;
  const bool media = h.payload_type == config_.payload_type && view.payload_size > 0 &&
                     rtc::video::DepacketizeVp8(view.payload, view.payload_size, &vp8);
  // Padding and what we cannot read still fill their place in the sequence: no NACK for them.
  nack_.OnPacket(h.sequence_number, media && vp8.keyframe);
  const int64_t now = rtc::TimeMillis();
  if (media) {
    rtc::video::PacketBuffer::InsertResult r = buffer_.Insert(ToVideoPacket(h, vp8));
    if (r.cleared) {
      LOG(LS_WARNING) << "VideoReceiveStream " << config_.remote_ssrc
                      << ": packet buffer overflowed or the sender started over";
      // What was outstanding will not be repaired: start over from the next keyframe.
      sequencer_ = rtc::video::FrameSequencer();
      nack_ = rtc::video::NackTracker();
      nack_.SetRtt(rtt_ms_);
      nack_.OnPacket(h.sequence_number, vp8.keyframe);
      AskForKeyframe(now);
    }
    for (auto& frame : r.frames) {
      const bool key = frame.keyframe;
      rtc::video::FrameSequencer::Result s = sequencer_.Insert(std::move(frame));
      if (s.keyframe_needed) AskForKeyframe(now);
      // A complete inter frame that cannot go while nothing can be decoded: a keyframe is needed.
      if (!key && s.decodable.empty() && sequencer_.waiting_for_keyframe()) AskForKeyframe(now);
      for (auto& f : s.decodable) Decode(f, now);
    }
  }
  // Gaps are asked for at once rather than at the next tick.
  std::vector<uint16_t> nacks = nack_.Process(now);
  if (nack_.TakeKeyframeRequest()) AskForKeyframe(now);
  const bool pli = PliDue(now);
  if (!nacks.empty() || pli) SendFeedback(nacks, pli, false, now);
  ArmTimer(now);
}

void VideoReceiveStream::Decode(const rtc::video::AssembledFrame& frame, int64_t now_ms) {
  cricket::Vp8Decoder::Result r = decoder_.Decode(frame.data.data(), frame.data.size(),
                                                  now_ms * 1000000, &picture_);
  // Whatever happened, what lies before this frame is no longer wanted.
  buffer_.ClearUpTo(frame.last_seq);
  nack_.ClearUpTo(frame.first_seq - 1);
  if (r == cricket::Vp8Decoder::Result::kError) {
    LOG(LS_WARNING) << "VideoReceiveStream " << config_.remote_ssrc << ": decoding failed";
    {
      std::lock_guard<std::mutex> lock(stats_mutex_);
      ++stats_.decode_errors;
    }
    sequencer_.WaitForKeyframe();
    AskForKeyframe(now_ms);
    return;
  }
  if (frame.keyframe) keyframe_wanted_ = false;
  {
    std::lock_guard<std::mutex> lock(stats_mutex_);
    ++stats_.frames_decoded;
    if (frame.keyframe) ++stats_.keyframes_decoded;
    if (r == cricket::Vp8Decoder::Result::kOk) {
      stats_.width = static_cast<int>(picture_.GetWidth());
      stats_.height = static_cast<int>(picture_.GetHeight());
    }
  }
  if (r == cricket::Vp8Decoder::Result::kOk && sink_) sink_->DeliverFrame(picture_);
}

void VideoReceiveStream::AskForKeyframe(int64_t) { keyframe_wanted_ = true; }

int64_t VideoReceiveStream::NextPliMs() const {
  return last_pli_ms_ + std::max(kMinPliIntervalMs, 2 * rtt_ms_);
}

bool VideoReceiveStream::PliDue(int64_t now_ms) const {
  return keyframe_wanted_ && have_packets_ && now_ms >= NextPliMs();
}

bool VideoReceiveStream::ReportDue(int64_t now_ms) const {
  return have_packets_ && now_ms >= NextReportMs();
}

void VideoReceiveStream::OnTimer() {
  const int64_t now = rtc::TimeMillis();
  UpdateRtt();
  std::vector<uint16_t> nacks = nack_.Process(now);
  if (nack_.TakeKeyframeRequest()) AskForKeyframe(now);
  const bool pli = PliDue(now);
  const bool report = ReportDue(now);
  if (!nacks.empty() || pli || report) SendFeedback(nacks, pli, report, now);
  ArmTimer(now);
}

void VideoReceiveStream::ArmTimer(int64_t now_ms) {
  // Before the first packet nothing is due: no report, and no NACK or PLI without packets.
  if (!have_packets_) return;
  int64_t due = NextReportMs();
  if (keyframe_wanted_) due = std::min(due, NextPliMs());
  if (std::optional<int64_t> nack = nack_.NextDueMs()) due = std::min(due, *nack);
  due = std::max(due, now_ms);
  // A timer that goes off first is left: it arms the next one when it has done its part.
  if (timer_at_ms_ && *timer_at_ms_ <= due) return;
  if (timer_at_ms_) worker_->Clear(this, MSG_TIMER);
  timer_at_ms_ = due;
  worker_->PostAt(due, this, MSG_TIMER);
}

void VideoReceiveStream::SendFeedback(const std::vector<uint16_t>& nacks, bool pli, bool report,
                                      int64_t now_ms) {
  uint32_t lead = transport_->RtcpLeadSsrc(config_.mid);
  if (lead == 0) lead = kReceiveOnlySsrc;
  rtc::rtcp::Compound c;
  rtc::rtcp::ReceiverReport rr;
  rr.ssrc = lead;
  // Every compound starts with a report; a full block only at the report interval keeps the
  // peer's loss intervals about a second long.
  rtc::rtcp::ReportBlock block;
  if (report) {
    // Also without a block (none can be made before a packet counted): the next one is a whole
    // interval away, not due again at once.
    last_report_ms_ = now_ms;
    if (statistics_.Report(now_ms, &block)) rr.blocks.push_back(block);
  }
  c.receiver_reports.push_back(rr);
  if (!config_.cname.empty()) c.sdes.push_back({lead, config_.cname});
  if (!nacks.empty()) c.nacks.push_back({lead, config_.remote_ssrc, nacks});
  if (pli) {
    c.plis.push_back({lead, config_.remote_ssrc});
    last_pli_ms_ = now_ms;
  }
  if (!transport_->SendRtcp(rtc::rtcp::Build(lead, c))) return;
  std::lock_guard<std::mutex> lock(stats_mutex_);
  stats_.nacked_packets += nacks.size();
  if (pli) ++stats_.plis_sent;
  if (!rr.blocks.empty()) ++stats_.reports_sent;
}

}  // namespace lite
}  // namespace webrtc
