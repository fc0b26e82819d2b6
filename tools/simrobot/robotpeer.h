// The robot's end of a session, written the way a late-2014 robot speaks: it writes its offer from
// templates of its own (no SDP code shared with the client, so that a misreading of the dialect
// cannot hide in both), checks the operator's answer against the dialect's rules, and runs ICE,
// SRTP and the RTP data channel on the wire layer.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/base/thread.h"
#include "rtc/pc/datachannel/rtpdatachannel.h"
#include "rtc/pc/ice/icetransport.h"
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
  // The robot's voice: the tones it sends and where it records what it hears.
  RobotAudioConfig audio;
};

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

  std::shared_ptr<rtc::IceTransport> ice_;
  rtc::SrtpSession srtp_out_{rtc::SrtpSession::Direction::kOutbound};
  rtc::SrtpSession srtp_in_{rtc::SrtpSession::Direction::kInbound};
  std::unique_ptr<rtc::datachannel::RtpDataChannel> channel_;
  std::unique_ptr<RobotAudio> audio_;  // after what its sender uses: stopped first
};

}  // namespace simrobot
