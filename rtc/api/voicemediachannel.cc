/*
 * Apply turns the two negotiated descriptions into voice engine streams. It pairs the robot's
 * first audio section that is not rejected with our unrejected section of the same mid. It
 * rebuilds the send stream whenever the SSRC, the robot's Opus fmtp or the track changes, and
 * reconciles receive streams against the SSRCs the robot declares. After each Apply the transport
 * routes those SSRCs and our send SSRC to this channel, whose packet callbacks feed the engine.
 * The first Apply that leaves a send stream starts a self-reposting report on the worker thread,
 * which the destructor clears first.
 */
#include "rtc/api/voicemediachannel.h"

#include "rtc/base/logging.h"
#include "rtc/media/opus_codec.h"
#include "rtc/pc/randomsource.h"

namespace webrtc {
inline namespace lite {

namespace {

// Message id of the periodic report; OnMessage ignores any other id.
enum : uint32_t { MSG_REPORT = 1 };

// Only the first audio section that is not rejected counts; later audio sections are ignored. Null
// when there is none.
const rtc::sdp::MediaSection* AudioSection(const rtc::sdp::SessionDescription& d) {
  for (const auto& m : d.media) {
    if (m.media == "audio" && !m.rejected()) return &m;
  }
  return nullptr;
}

// A section without a direction attribute counts as sending, as do sendrecv and sendonly; recvonly
// and inactive do not.
bool Sends(const rtc::sdp::MediaSection& m) {
  return !m.direction || *m.direction == rtc::sdp::Direction::kSendRecv ||
         *m.direction == rtc::sdp::Direction::kSendOnly;
}

}  // namespace

VoiceMediaChannel::VoiceMediaChannel(WebRtcVoiceEngine* engine, rtc::PeerTransport* transport,
                                     rtc::Thread* worker, bool voice_activity_detection)
    : engine_(engine),
      transport_(transport),
      worker_(worker),
      voice_activity_detection_(voice_activity_detection) {
  RTC_DCHECK_RUN_ON(&signaling_checker_);
}

VoiceMediaChannel::~VoiceMediaChannel() {
  RTC_DCHECK_RUN_ON(&signaling_checker_);
  // No report is being built or will be once this returns.
  worker_->Invoke([this] { worker_->Clear(this); });
  transport_->UnregisterMediaReceiver(this);
  StopSending();
  for (uint32_t ssrc : receive_ssrcs_) engine_->RemoveReceiveStream(ssrc);
}

void VoiceMediaChannel::StopSending() {
  // A send SSRC of 0 means no send stream, so a second call does nothing.
  if (send_ssrc_ == 0) return;
  engine_->RemoveSendStream();
  send_ssrc_ = 0;
}

void VoiceMediaChannel::Apply(const rtc::sdp::SessionDescription& local,
                              const rtc::sdp::SessionDescription& remote, AudioTrackInterface* track) {
  RTC_DCHECK_RUN_ON(&signaling_checker_);
  const rtc::sdp::MediaSection* theirs = AudioSection(remote);
  const rtc::sdp::MediaSection* ours = nullptr;
  if (theirs) {
    for (const auto& m : local.media) {
      // If several local sections share the mid, the last one that is not rejected is used.
      if (m.mid == theirs->mid && !m.rejected()) ours = &m;
    }
  }
  // Our section must list Opus both to send and to receive; the robot's Opus entry supplies only
  // the fmtp.
  const rtc::sdp::Codec* opus = ours ? ours->FindCodecByName("opus") : nullptr;
  const rtc::sdp::Codec* their_opus = theirs ? theirs->FindCodecByName("opus") : nullptr;

  // Sending: our microphone's track, on the SSRC our description declared for it.
  uint32_t ssrc = 0;
  // The SSRC stays 0, and nothing is sent, when our section lists no SSRC for the track's id.
  if (opus && track && Sends(*ours)) {
    for (const auto& t : rtc::sdp::TracksOf(*ours)) {
      if (t.track_id == track->id()) ssrc = t.ssrc;
    }
  }
  std::string fmtp = their_opus ? their_opus->fmtp : std::string();
  // An Apply with the same SSRC, fmtp and track object leaves the running stream alone. A change
  // in any one of them, such as a new remote fmtp, replaces the stream.
  if (ssrc != send_ssrc_ || fmtp != send_fmtp_ || track != track_.get()) {
    StopSending();
    track_ = track;
    send_fmtp_ = fmtp;
    // If SetSendStream fails, send_ssrc_ stays 0, so the next Apply with the same SSRC tries
    // again.
    if (ssrc != 0) {
      VoiceSendStream::Config config;
      config.ssrc = ssrc;
      // `opus` is not null here, because a nonzero SSRC is found only when Opus is present.
      config.payload_type = opus->payload_type;
      config.opus = ParseOpusFmtp(fmtp);
      // Voice activity detection turns discontinuous transmission on, whatever the fmtp asked for.
      if (voice_activity_detection_) config.opus.dtx = true;
      // Of the six random bytes, the first two become the starting sequence number (0x12, 0x34
      // give 0x1234) and the last four, big-endian, the starting timestamp.
      auto random = rtc::RandomBytes(6);
      config.first_sequence = static_cast<uint16_t>((random[0] << 8) | random[1]);
      config.first_timestamp = (uint32_t{random[2]} << 24) | (uint32_t{random[3]} << 16) |
                               (uint32_t{random[4]} << 8) | random[5];
      // A disabled track sends nothing; the track is kept alive by the channel.
      rtc::scoped_refptr<AudioTrackInterface> keep(track);
      config.enabled = [keep] { return keep->enabled(); };
      if (engine_->SetSendStream(config, std::make_shared<Sender>(transport_))) {
        send_ssrc_ = ssrc;
      } else {
        LOG(LS_ERROR) << "VoiceMediaChannel: the send stream could not be made";
      }
    }
  }

  // Receiving: every audio SSRC the robot declared, while it sends.
  std::set<uint32_t> wanted;
  // Receive streams use our Opus payload type. If the robot's section does not send, every receive
  // stream is removed.
  if (theirs && opus && Sends(*theirs)) {
    for (const auto& t : rtc::sdp::TracksOf(*theirs)) wanted.insert(t.ssrc);
  }
  for (uint32_t ssrc_gone : receive_ssrcs_) {
    if (!wanted.count(ssrc_gone)) engine_->RemoveReceiveStream(ssrc_gone);
  }
  std::set<uint32_t> added;
  // Streams that are still wanted are added again as well; only the SSRCs the engine accepts are
  // kept in receive_ssrcs_.
  for (uint32_t s : wanted) {
    if (engine_->AddReceiveStream(s, opus->payload_type)) added.insert(s);
  }
  receive_ssrcs_ = added;

  // Routing is rebuilt from nothing on each Apply, so SSRCs no longer wanted stop reaching this
  // channel.
  transport_->UnregisterMediaReceiver(this);
  for (uint32_t s : receive_ssrcs_) transport_->RegisterMediaReceiver(s, this);
  if (send_ssrc_) transport_->RegisterMediaReceiver(send_ssrc_, this);

  // The timer starts only once, with the cname our section gives for the send SSRC at that time.
  // No later Apply stops it or changes the cname.
  if (send_ssrc_ && !timer_running_) {
    std::string cname;
    if (const auto* info = ours->FindSsrc(send_ssrc_)) cname = info->cname;
    timer_running_ = true;
    // cname_ is written on the worker thread, the only thread that reads it, before the first
    // report is posted.
    worker_->Invoke([this, cname] {
      cname_ = cname;
      worker_->PostDelayed(kReportIntervalMs, this, MSG_REPORT);
    });
  }
}

void VoiceMediaChannel::OnRtpPacket(const rtc::rtp::RtpPacketView& view,
                                    const std::vector<uint8_t>& packet, int64_t) {
  RTC_DCHECK_RUN_ON(&network_checker_);
  engine_->DeliverRtp(view.header.ssrc, packet.data(), packet.size());
}

void VoiceMediaChannel::OnRtcpPacket(const rtc::rtcp::Compound& compound, int64_t) {
  RTC_DCHECK_RUN_ON(&network_checker_);
  engine_->OnRtcp(compound);
}

void VoiceMediaChannel::OnMessage(rtc::Message* msg) {
  RTC_DCHECK_RUN_ON(&worker_checker_);
  // Each report posts the next one, so one report is pending at a time. An empty report is
  // skipped, but the timer keeps running.
  if (msg->message_id != MSG_REPORT) return;
  auto report = engine_->MakeRtcpReport(cname_);
  if (!report.empty()) transport_->SendRtcp(std::move(report));
  worker_->PostDelayed(kReportIntervalMs, this, MSG_REPORT);
}

}  // namespace lite
}  // namespace webrtc
