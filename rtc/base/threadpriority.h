// Threads that must keep up with a device in real time (the audio threads with the microphones).
#pragma once

#include <thread>

namespace rtc {
inline namespace lite {

// Asks for the highest round-robin priority for `thread`. That needs a privilege the process may
// not have; the thread then keeps the normal priority and the answer is false.
bool RaiseToTimeCriticalPriority(std::thread& thread);
// The same for the calling thread, for threads a library starts (a sound server's loop).
bool RaiseThisThreadToTimeCriticalPriority();

}  // namespace lite
}  // namespace rtc
