/*
 * Binds one IceTransport to SRTP sessions, an RTP demuxer and RTP data channels for one bundled
 * session. SetLocalDescription installs our outbound key, records the transport section and the
 * lead SSRCs, and starts ICE on its first call. SetRemoteDescription installs the peer's key and
 * credentials, rebuilds the demux routes, creates or closes data channels and adds the candidates
 * written in the description. Packets from the network thread are classified, unprotected, and
 * handed to registered media receivers, the observer or data channels. mutex_ guards description
 * state and the channel list, receivers_mutex_ the receivers; channel and observer calls run
 * outside mutex_ because they may call back in.
 */
#include "rtc/pc/peertransport.h"

#include <algorithm>
#include <set>

#include "rtc/base/logging.h"
#include "rtc/base/timeutils.h"
#include "rtc/pc/rtp/rtppacket.h"

namespace rtc {
inline namespace lite {

namespace {

// Every media name other than "audio" and "video", such as "application", is treated as data.
rtp::MediaKind KindOf(const std::string& media) {
  if (media == "audio") return rtp::MediaKind::kAudio;
  if (media == "video") return rtp::MediaKind::kVideo;
  return rtp::MediaKind::kData;
}

// Uses the payload type of a "google-data" codec when the section lists one, else
// sdp::kDataPayloadType.
int DataPayloadType(const sdp::MediaSection& m) {
  const sdp::Codec* c = m.FindCodecByName("google-data");
  return c ? c->payload_type : sdp::kDataPayloadType;
}

}  // namespace

// The transport observes its own IceTransport, so candidates, writability changes and packets come
// back here on the network thread.
PeerTransport::PeerTransport(IceConfig config, Observer* observer)
    : observer_(observer),
      ice_(std::make_unique<IceTransport>(std::move(config), static_cast<IceTransportObserver*>(this))) {}

// Reset in the body, before the other members are destroyed, so the network thread has stopped
// before the SRTP sessions, demuxer and channels go away.
PeerTransport::~PeerTransport() { ice_.reset(); }

bool PeerTransport::SetLocalDescription(const sdp::SessionDescription& local, std::string* error) {
  sdp::TransportInfo t;
  if (!sdp::ReadTransport(local, &t, error)) return false;
  // The outbound key is installed first; if that fails, no description state has been touched.
  if (!srtp_out_.SetKey(t.srtp_key)) {
    if (error) *error = "could not install our SRTP key";
    return false;
  }
  bool start = false;
  std::vector<std::pair<datachannel::RtpDataChannel*, uint32_t>> local_ssrcs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    local_mid_ = t.mid;
    const sdp::MediaSection* ts = local.FindMid(t.mid);
    // Index of the transport section in local.media by pointer difference: if its mid names the
    // third section, the index is 2. A missing mid gives 0.
    local_mline_index_ = ts ? static_cast<int>(ts - local.media.data()) : 0;
    local_data_ssrcs_.clear();
    lead_ssrcs_.clear();
    for (const sdp::MediaSection& m : local.media) {
      // The lead SSRC of a section is its first listed SSRC; RtcpLeadSsrc reads this map.
      if (!m.rejected() && !m.ssrcs.empty()) lead_ssrcs_[m.mid] = m.ssrcs.front().ssrc;
    }
    for (const sdp::MediaSection& m : local.media) {
      if (m.media != "application" || m.rejected()) continue;
      // Label to SSRC; a later track with the same label overwrites an earlier one.
      for (const sdp::Track& track : sdp::TracksOf(m)) local_data_ssrcs_[track.stream_label] = track.ssrc;
    }
    for (auto& ch : channels_) {
      auto it = local_data_ssrcs_.find(ch->label());
      if (it != local_data_ssrcs_.end()) local_ssrcs.emplace_back(ch.get(), it->second);
    }
    // Only the first call starts ICE and keeps its credentials; later calls only refresh SSRCs and
    // the mid.
    start = !started_;
    started_ = true;
    if (!start && (t.ice_ufrag != local_ufrag_ || t.ice_pwd != local_pwd_)) {
      // An ICE restart is not part of the dialect: the transport keeps its first credentials.
      LOG(LS_WARNING) << "PeerTransport: new local ICE credentials ignored";
    }
    if (start) {
      local_ufrag_ = t.ice_ufrag;
      local_pwd_ = t.ice_pwd;
    }
  }
  // After the lock: a channel that opens tells its observer, which may call back into us.
  for (auto& [channel, ssrc] : local_ssrcs) channel->SetLocalSsrc(ssrc);
  if (start && !ice_->Start(t.ice_ufrag, t.ice_pwd)) {
    if (error) *error = "ICE could not start";
    return false;
  }
  return true;
}

bool PeerTransport::SetRemoteDescription(const sdp::SessionDescription& remote, std::string* error) {
  sdp::TransportInfo t;
  if (!sdp::ReadTransport(remote, &t, error)) return false;
  // The comparison only logs; the new key is installed either way.
  if (srtp_in_.has_key() && t.srtp_key != remote_key_) {
    LOG(LS_INFO) << "PeerTransport: the peer changed its SRTP key; re-keying the inbound session";
  }
  if (!srtp_in_.SetKey(t.srtp_key)) {
    if (error) *error = "could not install the peer's SRTP key";
    return false;
  }
  remote_key_ = t.srtp_key;
  // Credentials reach the ICE transport only when they differ, so an unchanged re-offer sends
  // nothing.
  if (t.ice_ufrag != remote_ufrag_ || t.ice_pwd != remote_pwd_) {
    remote_ufrag_ = t.ice_ufrag;
    remote_pwd_ = t.ice_pwd;
    ice_->SetRemoteCredentials(t.ice_ufrag, t.ice_pwd);
  }

  // Channel calls go out after the lock: their observers may call back into us.
  struct Update {
    datachannel::RtpDataChannel* channel;
    int bandwidth_kbps;
    uint32_t remote_ssrc;
  };
  std::vector<rtp::RtpDemuxer::Entry> routes;
  std::vector<Update> updates;
  std::vector<std::unique_ptr<datachannel::RtpDataChannel>> created;
  std::vector<datachannel::RtpDataChannel*> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::set<std::string> labels;
    for (const sdp::MediaSection& m : remote.media) {
      if (m.rejected()) continue;
      std::set<int> pts;
      for (const sdp::Codec& c : m.codecs) pts.insert(c.payload_type);
      std::vector<sdp::Track> tracks = sdp::TracksOf(m);
      // One route per SSRC of each track in every non-rejected section, with that section's
      // payload types; the whole table is swapped in after the lock.
      for (const sdp::Track& track : tracks) {
        for (uint32_t ssrc : track.ssrcs) routes.push_back({ssrc, KindOf(m.media), m.mid, pts});
      }
      if (m.media != "application") continue;
      int pt = DataPayloadType(m);
      for (const sdp::Track& track : tracks) {
        labels.insert(track.stream_label);
        datachannel::RtpDataChannel* ch = nullptr;
        // Takes the last channel with this label whose state is at most kOpen, so a label that
        // comes back after its channel closed gets a new channel.
        for (auto& c : channels_) {
          if (c->label() == track.stream_label && c->state() <= datachannel::RtpDataChannel::kOpen) ch = c.get();
        }
        if (!ch) {
          created.push_back(std::make_unique<datachannel::RtpDataChannel>(
              track.stream_label, static_cast<uint8_t>(pt), static_cast<datachannel::PacketSender*>(this)));
          ch = created.back().get();
          // A new channel takes its local SSRC at once if our description already named one.
          auto it = local_data_ssrcs_.find(track.stream_label);
          if (it != local_data_ssrcs_.end()) ch->SetLocalSsrc(it->second);
        }
        // Every track of an application section updates its channel with the section's
        // bandwidth_as and the track's SSRC.
        updates.push_back({ch, m.bandwidth_as, track.ssrc});
      }
    }
    for (auto& c : channels_) {
      // A live channel whose label is in no application section of the new description is closed.
      if (!labels.count(c->label()) && c->state() <= datachannel::RtpDataChannel::kOpen) {
        LOG(LS_INFO) << "PeerTransport: data channel '" << c->label() << "' left the description";
        closing.push_back(c.get());
      }
    }
    remote_ = std::make_unique<sdp::SessionDescription>(remote);
  }
  demux_.Replace(routes);
  for (const Update& u : updates) {
    u.channel->SetRemoteBandwidth(u.bandwidth_kbps);
    u.channel->SetRemoteSsrc(u.remote_ssrc);
  }
  for (datachannel::RtpDataChannel* c : closing) c->Close();
  // The observer sees a new channel before it can open, so it can register for the open state;
  // only then does the channel join the transport's list and learn whether it is writable.
  for (auto& owned : created) {
    datachannel::RtpDataChannel* ch = owned.get();
    if (observer_) observer_->OnDataChannel(ch);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      channels_.push_back(std::move(owned));
    }
    // Its writability is handed over here because OnWritableChange only reaches channels already
    // in the list.
    ch->SetTransportWritable(ice_->writable());
  }
  // Candidates written into the description itself.
  if (const sdp::MediaSection* ts = remote.FindMid(t.mid)) {
    for (const sdp::Candidate& c : ts->candidates) {
      // Only component 1 over UDP; a candidate the ICE transport refuses is not reported.
      if (c.component == 1 && c.transport == "udp") ice_->AddRemoteCandidate(c);
    }
  }
  return true;
}

bool PeerTransport::AddRemoteCandidate(const std::string& sdp_mid, int sdp_mline_index,
                                       const std::string& text, std::string* error) {
  sdp::Candidate c;
  if (!sdp::ParseCandidate(text, &c, error)) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A candidate for another section or component is logged and answered with true, so the caller
    // sees no error.
    if (!sdp::AcceptRemoteCandidate(remote_.get(), sdp_mid, sdp_mline_index, c)) {
      LOG(LS_VERBOSE) << "PeerTransport: candidate of " << sdp_mid << "/" << c.component << "/"
                      << c.transport << " not for our transport";
      return true;
    }
  }
  if (!ice_->AddRemoteCandidate(c)) {
    if (error) *error = "ICE refused the candidate";
    return false;
  }
  return true;
}

datachannel::RtpDataChannel* PeerTransport::data_channel(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  datachannel::RtpDataChannel* found = nullptr;
  for (auto& c : channels_) {
    // Channels are appended, so the last match is the newest.
    if (c->label() == label) found = c.get();  // the newest of that label
  }
  return found;
}

bool PeerTransport::SendRtp(std::vector<uint8_t> packet) {
  // The packet is protected in place in its own copy; false when SRTP fails or the ICE transport
  // refuses to send.
  if (!srtp_out_.ProtectRtp(&packet)) return false;
  return ice_->Send(packet.data(), packet.size());
}

bool PeerTransport::SendRtcp(std::vector<uint8_t> packet) {
  if (!srtp_out_.ProtectRtcp(&packet)) return false;
  return ice_->Send(packet.data(), packet.size());
}

void PeerTransport::RegisterMediaReceiver(uint32_t ssrc, MediaReceiver* receiver) {
  // A null receiver is ignored; one receiver per SSRC, and a later registration replaces the
  // earlier one.
  if (!receiver) return;
  std::lock_guard<std::mutex> lock(receivers_mutex_);
  receivers_[ssrc] = receiver;
}

void PeerTransport::UnregisterMediaReceiver(MediaReceiver* receiver) {
  std::lock_guard<std::mutex> lock(receivers_mutex_);
  // Removes every SSRC entry that points at this receiver.
  std::erase_if(receivers_, [receiver](const auto& e) { return e.second == receiver; });
}

uint32_t PeerTransport::RtcpLeadSsrc(const std::string& mid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = lead_ssrcs_.find(mid);
  // 0 when the section had no SSRCs or the mid is unknown.
  return it == lead_ssrcs_.end() ? 0 : it->second;
}

// Data packets are RTP and go through the outbound SRTP session like media.
bool PeerTransport::SendDataPacket(std::vector<uint8_t> packet) { return SendRtp(std::move(packet)); }

void PeerTransport::OnLocalCandidate(const sdp::Candidate& candidate) {
  std::string mid;
  int index;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The mid and index are copied under the lock; the observer is called outside it.
    mid = local_mid_;
    index = local_mline_index_;
  }
  if (observer_) observer_->OnLocalCandidate(mid, index, sdp::WriteCandidate(candidate));
}

void PeerTransport::OnWritableChange(bool writable) {
  std::vector<datachannel::RtpDataChannel*> chans;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A snapshot of the channel list, so channels are told without the lock held.
    for (auto& c : channels_) chans.push_back(c.get());
  }
  for (auto* c : chans) c->SetTransportWritable(writable);
  if (observer_) observer_->OnWritableChange(writable);
}

bool PeerTransport::DeliverRtp(uint32_t ssrc, const std::vector<uint8_t>& packet) {
  std::lock_guard<std::mutex> lock(receivers_mutex_);
  auto it = receivers_.find(ssrc);
  // False only when no receiver has this SSRC, so OnPacket falls back to the observer.
  if (it == receivers_.end()) return false;
  rtp::RtpPacketView view;
  if (!rtp::ParseRtp(packet.data(), packet.size(), &view)) {
    LOG(LS_VERBOSE) << "PeerTransport: dropped a malformed RTP packet of SSRC " << ssrc;
    // A malformed packet counts as handled, so it never reaches the observer either.
    return true;
  }
  it->second->OnRtpPacket(view, packet, TimeMillis());
  return true;
}

bool PeerTransport::DeliverRtcp(const std::vector<uint8_t>& packet) {
  std::lock_guard<std::mutex> lock(receivers_mutex_);
  // With no receivers the compound goes to the observer instead.
  if (receivers_.empty()) return false;
  rtcp::Compound compound;
  if (!rtcp::Parse(packet.data(), packet.size(), &compound)) {
    // What was read before the fault is still worth acting on (a NACK before a broken REMB).
    LOG(LS_VERBOSE) << "PeerTransport: a malformed RTCP compound, read in part";
  }
  const int64_t now = TimeMillis();
  std::vector<MediaReceiver*> told;
  // A receiver registered under several SSRCs gets each compound once; told keeps the ones already
  // called.
  for (const auto& [ssrc, receiver] : receivers_) {
    if (std::find(told.begin(), told.end(), receiver) != told.end()) continue;
    told.push_back(receiver);
    receiver->OnRtcpPacket(compound, now);
  }
  return true;
}

void PeerTransport::OnPacket(const uint8_t* data, size_t len) {
  // The route is read from the packet still under SRTP, before unprotecting.
  rtp::RtpDemuxer::Route route = demux_.Classify(data, len);
  using R = rtp::RtpDemuxer::Result;
  if (route.result == R::kRtcp) {
    std::vector<uint8_t> p(data, data + len);
    // A packet that fails to unprotect is dropped without a log.
    if (!srtp_in_.UnprotectRtcp(&p)) return;
    if (DeliverRtcp(p)) return;
    if (observer_) observer_->OnRtcp(p);
    return;
  }
  if (route.result != R::kRtp) {
    LOG(LS_VERBOSE) << "PeerTransport: dropped a packet (" << static_cast<int>(route.result)
                    << ") of SSRC " << route.ssrc;
    return;
  }
  std::vector<uint8_t> p(data, data + len);
  if (!srtp_in_.UnprotectRtp(&p)) return;
  if (route.kind != rtp::MediaKind::kData) {
    if (DeliverRtp(route.ssrc, p)) return;
    if (observer_) observer_->OnRtp(route, p);
    return;
  }
  std::vector<datachannel::RtpDataChannel*> chans;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : channels_) {
      // A data packet goes to every channel whose remote SSRC matches the route's SSRC.
      if (c->remote_ssrc() == route.ssrc) chans.push_back(c.get());
    }
  }
  for (auto* c : chans) c->OnPacket(p.data(), p.size());
}

}  // namespace lite
}  // namespace rtc
