/*
 * Copies one 640-byte block of each channel from the caller's ring into two fixed buffers and
 * hands both to the registered transport. A copy holds buffer_lock_, and a delivery holds
 * callback_lock_ and then buffer_lock_ for the whole transport call, so neither a new registration
 * nor a new copy can change what the transport reads.
 */
#include "rtc/media/array/arraydevicebuffer.h"

#include <cstring>

#include "rtc/base/logging.h"

namespace webrtc {
inline namespace lite {

void ArrayDeviceBuffer::RegisterArrayTransport(ArrayTransport* transport) {
  std::lock_guard<std::mutex> lock(callback_lock_);
  transport_ = transport;
}

uint32_t ArrayDeviceBuffer::CopyBlock(int16_t* into, const uint8_t* ring, uint32_t ring_bytes,
                                      uint32_t read_position) {
  // The position is compared with the size before subtracting, so the unsigned difference cannot
  // wrap. Example: in a 3200-byte ring, 2560 leaves 640 and is copied, and 2600 leaves 600 and is
  // refused.
  if (!ring || read_position > ring_bytes || ring_bytes - read_position < kArrayBlockBytes) {
    LOG(LS_ERROR) << "ArrayDeviceBuffer: block at " << read_position << " lies outside a ring of "
                  << ring_bytes << " bytes";
    return read_position;
  }
  std::lock_guard<std::mutex> lock(buffer_lock_);
  std::memcpy(into, ring + read_position, kArrayBlockBytes);
  return read_position + kArrayBlockBytes;
}

uint32_t ArrayDeviceBuffer::SetArrayRecordedBufferA(const uint8_t* ring, uint32_t ring_bytes,
                                                    uint32_t read_position) {
  return CopyBlock(buffer_a_, ring, ring_bytes, read_position);
}

uint32_t ArrayDeviceBuffer::SetArrayRecordedBufferB(const uint8_t* ring, uint32_t ring_bytes,
                                                    uint32_t read_position) {
  return CopyBlock(buffer_b_, ring, ring_bytes, read_position);
}

int ArrayDeviceBuffer::DeliverArrayRecordedData() {
  std::lock_guard<std::mutex> lock(callback_lock_);
  if (!transport_) {
    LOG(LS_WARNING) << "failed to deliver recorded data (AudioTransport does not exist)";
    return 0;
  }
  std::lock_guard<std::mutex> buffers(buffer_lock_);
  transport_->ProcessArrayStream(buffer_a_, buffer_b_);
  return 0;
}

}  // namespace lite
}  // namespace webrtc
