// The array's capture on the sound server (PulseAudio): the capture endpoints it lists, and an
// event-driven capture client of one of them for the array thread.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "rtc/media/array/arraycapture.h"

namespace webrtc {
inline namespace lite {

// How long the sound server is given to answer each step (connecting, a query, a stream): 2 s,
// so a stuck server never holds the array's set-up or its thread for ever. Tests whose private
// server runs on a loaded machine may give it longer; zero restores the default.
std::chrono::milliseconds PulseAnswerTimeout();
void SetPulseAnswerTimeoutForTesting(std::chrono::milliseconds timeout);

// The server's capture sources with their descriptions as names; the monitors of playback
// devices are not microphones and are left out. False when the server cannot be reached.
bool ListCaptureEndpoints(std::vector<CaptureEndpoint>* endpoints);

// A client of the source `endpoint` names (its id), capturing float samples in the source's own
// rate and channels; null when the server or the source cannot be reached.
std::unique_ptr<ArrayCaptureClient> OpenPulseArrayClient(const CaptureEndpoint& endpoint);

}  // namespace lite
}  // namespace webrtc
