// Two ends of the wire stack in one process, as the link tests and benchmarks use them: ours
// answers, the other plays the robot from a fixture offer. The server relay between them is the
// caller's thread, which carries candidates both ways while it waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/pc/peertransport.h"
#include "rtc/pc/randomsource.h"
#include "rtc/pc/sdp/negotiation.h"
#include "support/hang_guard.h"

namespace pc_test {

inline constexpr char kLabel[] = "data_channel_7_12_34";

// What both ends report, under one lock, so the waiting thread can wait on any of it.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  template <class F>
  void Update(F f) {
    {
      std::lock_guard<std::mutex> lock(mu);
      f();
    }
    cv.notify_all();
  }
};

struct RelayedCandidate {
  std::string mid;
  int index;
  std::string text;
};

class End : public rtc::PeerTransport::Observer, public rtc::datachannel::RtpDataChannel::Observer {
 public:
  using Channel = rtc::datachannel::RtpDataChannel;
  End(Events* ev, rtc::IceConfig config) : ev_(ev), transport(std::move(config), this) {}

  void OnLocalCandidate(const std::string& mid, int index, const std::string& text) override {
    ev_->Update([&] {
      if (hold_candidates) {
        held.push_back({mid, index, text});
      } else {
        outbox.push_back({mid, index, text});
      }
      sent.push_back(text);
    });
  }
  void OnDataChannel(Channel* ch) override {
    ch->RegisterObserver(this);
    ev_->Update([&] { channel = ch; });
  }
  void OnStateChange(Channel::State s) override {
    ev_->Update([&] { states.push_back(s); });
  }
  void OnMessage(const std::string& text) override {
    if (echo) {
      channel->Send(text);
      return;
    }
    ev_->Update([&] { messages.push_back(text); });
  }
  void OnWritableChange(bool w) override {
    if (on_writable_change) on_writable_change(w);
    ev_->Update([&] { writable = w; });
  }
  void OnRtp(const rtc::rtp::RtpDemuxer::Route& route, const std::vector<uint8_t>& packet) override {
    ev_->Update([&] { rtp.emplace_back(route, packet); });
  }
  void OnRtcp(const std::vector<uint8_t>& packet) override {
    ev_->Update([&] { rtcp.push_back(packet); });
  }

  // Guarded by Events::mu.
  std::deque<RelayedCandidate> outbox;
  std::vector<RelayedCandidate> held;  // gathered while hold_candidates is set
  bool hold_candidates = false;
  std::vector<std::string> sent;
  Channel* channel = nullptr;
  std::vector<Channel::State> states;
  std::vector<std::string> messages;
  bool writable = false;
  std::vector<std::pair<rtc::rtp::RtpDemuxer::Route, std::vector<uint8_t>>> rtp;
  std::vector<std::vector<uint8_t>> rtcp;
  bool echo = false;  // set before the channel opens: send every message straight back
  // Set before negotiating; runs on the end's network thread first thing on each change.
  std::function<void(bool)> on_writable_change;

 private:
  Events* ev_;

 public:
  rtc::PeerTransport transport;  // last: stopped before the rest goes
};

class LinkPair {
 public:
  explicit LinkPair(rtc::IceConfig base, std::chrono::milliseconds bound = std::chrono::milliseconds(
                                              testing_support::HangGuardMs(20000)))
      : bound_(bound) {
    rtc::IceConfig robot_config = base;
    robot_config.controlling = true;
    robot = std::make_unique<End>(&ev, robot_config);
    ours = std::make_unique<End>(&ev, base);
  }

  // Relays candidates both ways until `done` holds (true) or the bound runs out (false).
  bool WaitFor(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + bound_;
    std::unique_lock<std::mutex> lock(ev.mu);
    while (!done()) {
      std::deque<RelayedCandidate> to_ours, to_robot;
      to_ours.swap(robot->outbox);
      to_robot.swap(ours->outbox);
      if (!to_ours.empty() || !to_robot.empty()) {
        lock.unlock();
        for (const auto& c : to_ours) ours->transport.AddRemoteCandidate(c.mid, c.index, c.text, nullptr);
        for (const auto& c : to_robot) robot->transport.AddRemoteCandidate(c.mid, c.index, c.text, nullptr);
        lock.lock();
        continue;
      }
      if (ev.cv.wait_until(lock, deadline) == std::cv_status::timeout) return done();
    }
    return true;
  }

  // The robot offers `offer_text`, we answer; afterwards both data channels exist.
  bool Negotiate(const std::string& offer_text, std::string* error) {
    if (!rtc::sdp::Parse(offer_text, &offer, error)) return false;
    if (!robot->transport.SetLocalDescription(offer, error)) return false;
    if (!ours->transport.SetRemoteDescription(offer, error)) return false;
    local = rtc::sdp::MakeLocalOptions();
    local.audio = {{"mardolex_audio_stream", "mardolex_audio_track", rtc::RandomSsrc()}};
    local.data = {{kLabel, kLabel, rtc::RandomSsrc()}};
    if (!rtc::sdp::CreateAnswer(offer, local, &answer, error)) return false;
    // What crosses the relay is text: the robot reads our answer back from it.
    rtc::sdp::SessionDescription answer_as_sent;
    if (!rtc::sdp::Parse(rtc::sdp::Write(answer), &answer_as_sent, error)) return false;
    if (!ours->transport.SetLocalDescription(answer, error)) return false;
    return robot->transport.SetRemoteDescription(answer_as_sent, error);
  }

  // Caller holds ev.mu.
  bool BothOpen() const {
    using Channel = rtc::datachannel::RtpDataChannel;
    return ours->channel && robot->channel && ours->channel->state() == Channel::kOpen &&
           robot->channel->state() == Channel::kOpen;
  }

  Events ev;
  std::unique_ptr<End> robot, ours;
  rtc::sdp::SessionDescription offer, answer;
  rtc::sdp::LocalOptions local;

 private:
  std::chrono::milliseconds bound_;
};

inline rtc::IceConfig LoopbackOnly() {
  rtc::IceConfig c;
  c.local_addresses = {"127.0.0.1"};
  return c;
}

}  // namespace pc_test
