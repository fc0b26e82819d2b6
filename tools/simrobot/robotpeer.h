// The robot's end of a session, written the way a late-2014 robot speaks: it writes its offer from
// templates of its own (no SDP code shared with the client, so that a misreading of the dialect
// cannot hide in both), checks the operator's answer against the dialect's rules, and runs ICE,
// SRTP and the RTP data channel on the wire layer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/base/thread.h"
#include "rtc/pc/datachannel/rtpdatachannel.h"
#include "rtc/pc/ice/icetransport.h"
#include "rtc/pc/peertransport.h"
#include "rtc/pc/srtp/srtpsession.h"
#include "tools/simrobot/audio.h"

namespace simrobot {

struct RobotPeerConfig {
  std::string data_channel_label;  // "data_channel_<zone>_<operator>_<robot>"
  bool explore_camera = true;
  bool hand_camera = false;
  std::vector<rtc::IceServer> ice_servers;
  std::vector<std::string> local_addresses;  // e.g. {"127.0.0.1"}; empty: every interface
  bool relay_only = false;
  // Refuse (and report) operator candidates that arrive before the operator's answer.
  bool refuse_early_candidates = false;
  // The cameras' video (main at this size, explore and hand at half), sent once answered.
  bool send_video = true;
  int video_width = 640, video_height = 480, video_fps = 15;
  // The robot's voice: the tones it sends and where it records what it hears.
  RobotAudioConfig audio;
};

class RobotVideo;

// What the robot's peer tells its owner, on the peer's own thread.
class RobotPeerObserver {
 public:
  virtual ~RobotPeerObserver() = default;
  virtual void OnLocalCandidate(const std::string& line, const std::string& mid, int index) = 0;
  virtual void OnDataChannelOpen() = 0;
  virtual void OnDataMessage(const std::string& text) = 0;
  // A rule of the dialect was broken by the operator; the robot's program exits on this.
  virtual void OnProtocolViolation(const std::string& why) = 0;
};

// The facts the robot reads from the operator's answer.
struct AnswerFacts {
  std::string ice_ufrag, ice_pwd;
  std::vector<uint8_t> srtp_key;
  std::string data_label;
  uint32_t data_ssrc = 0;
  int data_bandwidth_kbps = -1;
  std::vector<std::string> mids;
  std::vector<std::string> stream_labels;  // every msid stream label of the answer
  uint32_t video_ssrc = 0;                 // the operator's camera, 0 without one
};

// Checks an operator description against what the robot's parser accepts; on success fills `facts`.
bool CheckOperatorDescription(const std::string& sdp, const std::vector<std::string>& offer_mids,
                              const std::string& expected_data_label, AnswerFacts* facts,
                              std::string* why);

class RobotPeer : private rtc::IceTransportObserver,
                  private rtc::MessageHandler,
                  private rtc::datachannel::PacketSender,
                  private rtc::datachannel::RtpDataChannel::Observer {
 public:
  RobotPeer(RobotPeerConfig config, RobotPeerObserver* observer);
  ~RobotPeer() override;

  rtc::Thread* thread() { return thread_.get(); }

  // The robot's offer (or, with `update`, its later offer that may add the hand camera).
  std::string CreateOffer();
  // The operator's answer or its later offer. An operator offer gets the robot's answer back in
  // `reply` ("answerdescription"). False (and OnProtocolViolation) when a rule is broken.
  bool ApplyOperatorDescription(const std::string& type, const std::string& sdp,
                                std::string* reply);
  // An operator candidate line ("candidate:..." without "a=").
  bool AddOperatorCandidate(const std::string& line);
  // Sends a text over the data channel; false unless open or when refused.
  bool SendData(const std::string& text);
  bool data_open() const;
  void set_hand_camera(bool on);
  // Closes the data channel (a test mode: the channel closes under the operator).
  void CloseDataChannel();
  // The robot's voice: what it sent and heard.
  RobotAudio* audio() { return audio_.get(); }

  // The robot's video: null with send_video off.
  RobotVideo* video() { return video_.get(); }
  // Drops this share of the media RTP and RTCP, both ways (a test mode: the data channel is
  // spared), from a seeded draw.
  void SetMediaLoss(int percent, uint32_t seed);

 private:
  void OnLocalCandidate(const rtc::sdp::Candidate& candidate) override;
  void OnWritableChange(bool writable) override;
  void OnPacket(const uint8_t* data, size_t len) override;
  void OnMessage(rtc::Message* msg) override;
  bool SendDataPacket(std::vector<uint8_t> packet) override;
  void OnStateChange(rtc::datachannel::RtpDataChannel::State state) override;
  void OnMessage(const std::string& text) override;

  const RobotPeerConfig config_;
  RobotPeerObserver* const observer_;
  std::unique_ptr<rtc::Thread> thread_;

  std::mutex mutex_;
  std::string ufrag_, pwd_, cname_;
  std::vector<uint8_t> key_;
  uint64_t session_id_ = 0;
  int version_ = 1;
  bool hand_camera_;
  uint32_t audio_ssrc_, main_ssrc_, main_rtx_ssrc_, explore_ssrc_, hand_ssrc_, data_ssrc_;
  bool have_answer_ = false;
  std::vector<std::string> offer_mids_ = {"audio", "video", "data"};
  std::vector<std::string> early_candidates_;

  // The robot's media on its SRTP and ICE: what the video streams send and register with.
  class Media : public rtc::MediaTransport {
   public:
    explicit Media(RobotPeer* peer) : peer_(peer) {}
    bool SendRtp(std::vector<uint8_t> packet) override;
    bool SendRtcp(std::vector<uint8_t> packet) override;
    void RegisterMediaReceiver(uint32_t ssrc, rtc::MediaReceiver* receiver) override;
    void UnregisterMediaReceiver(rtc::MediaReceiver* receiver) override;
    uint32_t RtcpLeadSsrc(const std::string& mid) const override;
    // The robot's thread: false when no receiver takes the packet.
    bool DeliverRtp(const std::vector<uint8_t>& packet);
    void DeliverRtcp(const std::vector<uint8_t>& packet);

   private:
    RobotPeer* const peer_;
    std::mutex mutex_;
    std::map<uint32_t, rtc::MediaReceiver*> receivers_;
  };
  bool SendPacket(std::vector<uint8_t> packet, bool rtcp, bool media);
  bool DropMedia();

  std::mutex ice_mutex_;  // ice_ is set and cleared on the peer's thread, read by senders anywhere
  std::shared_ptr<rtc::IceTransport> ice_;
  rtc::SrtpSession srtp_out_{rtc::SrtpSession::Direction::kOutbound};
  rtc::SrtpSession srtp_in_{rtc::SrtpSession::Direction::kInbound};
  std::unique_ptr<rtc::datachannel::RtpDataChannel> channel_;
  Media media_{this};
  std::mutex loss_mutex_;
  int loss_percent_ = 0;
  uint32_t loss_state_ = 1;
  std::unique_ptr<RobotAudio> audio_;  // after what its sender uses: stopped first
  std::unique_ptr<RobotVideo> video_;  // last: its streams go before what they use
};

}  // namespace simrobot
