// Time from the robot's offer to an open data channel on loopback, without a server: the offer,
// our answer and the candidates are handed across in process, as the relay would carry them.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <vector>

#include "rtc/api/peerconnection.h"
#include "rtc/base/criticalsection.h"
#include "tools/simrobot/robotpeer.h"

namespace {

// Collects the simulated robot's candidate lines for the polling loop below to forward. The loop
// reads them under the same mutex that these callbacks append under.
struct Robot : public simrobot::RobotPeerObserver {
  std::mutex mutex;
  std::vector<std::string> candidates;
  rtc::Event open{true, false};
  void OnLocalCandidate(const std::string& line, const std::string&, int index) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Only candidates for m-line index 0 are kept. The loop rebuilds each one on the operator side
    // with mid "audio" and index 0.
    if (index == 0) candidates.push_back(line);
  }
  void OnDataChannelOpen() override { open.Set(); }
  void OnDataMessage(const std::string&) override {}
  void OnProtocolViolation(const std::string&) override {}
};

// The operator end. OnDataChannel keeps the channel that the robot's offer brings and registers
// this object on it, so OnStateChange can set open once that channel reaches kOpen.
struct Operator : public webrtc::PeerConnectionObserver, public webrtc::DataChannelObserver {
  std::mutex mutex;
  std::vector<std::string> candidates;
  rtc::scoped_refptr<webrtc::DataChannelInterface> channel;
  rtc::Event open{true, false};
  void OnAddStream(webrtc::MediaStreamInterface*) override {}
  void OnRemoveStream(webrtc::MediaStreamInterface*) override {}
  void OnDataChannel(webrtc::DataChannelInterface* dc) override {
    // Holding a reference keeps the channel alive until teardown unregisters this observer and
    // drops it.
    channel = dc;
    dc->RegisterObserver(this);
  }
  void OnIceCandidate(const webrtc::IceCandidateInterface* c) override {
    std::string text;
    c->ToString(&text);
    std::lock_guard<std::mutex> lock(mutex);
    candidates.push_back(text);
  }
  using webrtc::PeerConnectionObserver::OnStateChange;
  void OnStateChange() override {
    // Runs on every channel state change; only reaching kOpen ends the benchmark's wait loop.
    if (channel && channel->state() == webrtc::DataChannelInterface::kOpen) open.Set();
  }
  void OnMessage(const webrtc::DataBuffer&) override {}
};

// CreateAnswer reports back asynchronously. done is set on failure as well as success, so the wait
// in the benchmark always returns. On failure, desc stays empty.
struct Answerer : public webrtc::CreateSessionDescriptionObserver {
  rtc::Event done{true, false};
  std::unique_ptr<webrtc::SessionDescriptionInterface> desc;
  void OnSuccess(webrtc::SessionDescriptionInterface* d) override {
    desc.reset(d);
    done.Set();
  }
  void OnFailure(const std::string&) override { done.Set(); }
};

// The outcomes of setting descriptions are ignored. A failure shows only as the channel never
// opening.
struct Quiet : public webrtc::SetSessionDescriptionObserver {
  void OnSuccess() override {}
  void OnFailure(const std::string&) override {}
};

void BM_OfferToOpenDataChannel(benchmark::State& state) {
  // Limits the peer connection to loopback before the factory exists. The setting is cleared after
  // all iterations.
  webrtc::SetPeerConnectionLocalAddressesForTesting({"127.0.0.1"});
  // The factory is built once, outside the timed loop.
  auto factory = webrtc::CreatePeerConnectionFactory();
  for (auto _ : state) {
    Operator op;
    Robot robot_events;
    simrobot::RobotPeerConfig rc;
    rc.data_channel_label = "data_channel_1_2_3";
    rc.local_addresses = {"127.0.0.1"};
    auto robot = std::make_unique<simrobot::RobotPeer>(rc, &robot_events);
    auto pc = factory->CreatePeerConnection({}, nullptr, nullptr, nullptr, &op);

    std::string offer = robot->CreateOffer();
    pc->SetRemoteDescription(new rtc::RefCountedObject<Quiet>(),
                             webrtc::CreateSessionDescription("offer", offer));
    rtc::scoped_refptr<Answerer> answerer(new rtc::RefCountedObject<Answerer>());
    pc->CreateAnswer(answerer, nullptr);
    // Blocks until the answerer's OnSuccess or OnFailure.
    answerer->done.Wait(rtc::Event::kForever);
    std::string answer;
    answerer->desc->ToString(&answer);
    // The answer's text was taken above, because release() hands the description itself to the
    // peer connection.
    pc->SetLocalDescription(new rtc::RefCountedObject<Quiet>(), answerer->desc.release());
    robot->ApplyOperatorDescription("answer", answer, nullptr);

    // Counts of candidates already forwarded in each direction, so each candidate is passed across
    // exactly once.
    size_t to_robot = 0, to_operator = 0;
    // Polls in 1 ms waits. Each timeout forwards whatever candidates either side has gathered
    // since the last pass, until the operator's channel opens.
    while (!op.open.Wait(1)) {
      std::vector<std::string> ours, theirs;
      {
        std::lock_guard<std::mutex> lock(op.mutex);
        // Copies the new candidates under the lock and forwards them after releasing it, so the
        // callbacks are not blocked while the other peer is called.
        ours.assign(op.candidates.begin() + to_robot, op.candidates.end());
        to_robot = op.candidates.size();
      }
      {
        std::lock_guard<std::mutex> lock(robot_events.mutex);
        theirs.assign(robot_events.candidates.begin() + to_operator, robot_events.candidates.end());
        to_operator = robot_events.candidates.size();
      }
      for (const auto& c : ours) robot->AddOperatorCandidate(c);
      for (const auto& c : theirs) {
        // CreateIceCandidate returns null for a line it cannot parse; such lines are skipped.
        std::unique_ptr<webrtc::IceCandidateInterface> cand(webrtc::CreateIceCandidate("audio", 0, c));
        if (cand) pc->AddIceCandidate(cand.get());
      }
    }
    // Teardown is untimed. The observer is unregistered before the channel reference is dropped,
    // then the peer connection goes, then the robot.
    state.PauseTiming();
    if (op.channel) op.channel->UnregisterObserver();
    op.channel = nullptr;
    pc = nullptr;
    robot.reset();
    state.ResumeTiming();
  }
  webrtc::SetPeerConnectionLocalAddressesForTesting({});
}
// Fixed at 20 wall-clock iterations, because each one builds a whole connection.
BENCHMARK(BM_OfferToOpenDataChannel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
