// The audio device buffer's side of the microphone array: the array thread copies one 10 ms block
// of each channel out of its rings into buffers A and B, then delivers both to the registered
// transport, which passes them on towards audio processing.
#pragma once

#include <cstdint>
#include <mutex>

namespace webrtc {
inline namespace lite {

constexpr uint32_t kArrayBlockBytes = 640;  // 320 16-bit samples, 10 ms at 32000 Hz

// The transport's array entry (the voice engine's base implements it).
class ArrayTransport {
 public:
  virtual int ProcessArrayStream(const int16_t* block_a, const int16_t* block_b) = 0;

 protected:
  virtual ~ArrayTransport() = default;
};

class ArrayDeviceBuffer {
 public:
  ArrayDeviceBuffer() = default;
  ArrayDeviceBuffer(const ArrayDeviceBuffer&) = delete;
  ArrayDeviceBuffer& operator=(const ArrayDeviceBuffer&) = delete;

  void RegisterArrayTransport(ArrayTransport* transport);

  // Copies one block from `ring` (of `ring_bytes`) at `read_position` into buffer A (or B) and
  // returns the position advanced by one block; the caller wraps it. A block that would reach past
  // the ring's end is not copied and the position is returned unchanged.
  uint32_t SetArrayRecordedBufferA(const uint8_t* ring, uint32_t ring_bytes, uint32_t read_position);
  uint32_t SetArrayRecordedBufferB(const uint8_t* ring, uint32_t ring_bytes, uint32_t read_position);

  // Hands buffers A and B to the transport; 0. Without a transport the blocks are dropped.
  int DeliverArrayRecordedData();

 private:
  uint32_t CopyBlock(int16_t* into, const uint8_t* ring, uint32_t ring_bytes, uint32_t read_position);

  std::mutex buffer_lock_;
  std::mutex callback_lock_;
  ArrayTransport* transport_ = nullptr;
  // The library's record buffers are 3840 bytes; a block uses the first 640.
  alignas(int16_t) int16_t buffer_a_[3840 / 2] = {};
  alignas(int16_t) int16_t buffer_b_[3840 / 2] = {};
};

}  // namespace lite
}  // namespace webrtc
