// The round trip to the peer, as a send stream measures it from the peer's receiver reports;
// the receive streams of the same session read it to space their NACKs. -1 until measured.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace webrtc {
inline namespace lite {

struct SharedRtt {
  std::atomic<int64_t> ms{-1};
};

}  // namespace lite
}  // namespace webrtc
