// The audio threads keep up with the microphones in real time.
#pragma once

#include <thread>

namespace webrtc {
inline namespace lite {

// Asks for the highest round-robin priority for `thread`. That needs a privilege the process may
// not have; the thread then keeps the normal priority and the answer is false.
bool RaiseToTimeCriticalPriority(std::thread& thread);

}  // namespace lite
}  // namespace webrtc
