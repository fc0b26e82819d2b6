// Feeds arbitrary bytes through the receive path of the server link: frames are cut from a
// receive buffer as they complete, loaded into packets and deciphered with a key text, the way
// bytes from the network meet the codec. The first input byte chooses how the rest is split into
// reads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/vxcipher.h"
#include "common/vxpacket.h"

namespace {

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64;
  ++data;
  --size;

  std::vector<uint8_t> buffer;
  for (size_t at = 0; at < size; at += chunk) {
    const size_t n = size - at < chunk ? size - at : chunk;
    buffer.insert(buffer.end(), data + at, data + at + n);
    for (;;) {
      int frame = CVxpacket::get_frame_length(buffer.data(), buffer.size());
      if (frame < 0) return 0;  // the link drops the connection on a bad magic
      if (frame == 0) break;
      CVxpacket packet;
      if (!packet.load_frame(buffer.data(), buffer.size())) __builtin_trap();
      if (!packet.is_valid() || packet.frame_length() != frame) __builtin_trap();
      buffer.erase(buffer.begin(), buffer.begin() + frame);
      int len = 0;
      uint8_t* body = packet.decrypt(kKey, &len);
      if (len < 0 || len > frame - kPacketHeaderSize || body[len] != 0) __builtin_trap();

      // What came in can go out again: re-enciphering the plain body must round-trip.
      if (len > 0) {
        CVxpacket reply(packet.get_type(), 0, packet.get_receiver(), packet.get_sender(), true, 0);
        if (!reply.set_data(body, len, kKey)) __builtin_trap();
        int back_len = 0;
        uint8_t* back = reply.decrypt(kKey, &back_len);
        if (back_len != len || std::memcmp(back, body, static_cast<size_t>(len)) != 0)
          __builtin_trap();
      }
    }
  }

  // The base64 decoder on its own, over the raw input.
  std::vector<uint8_t> out(size + 1);
  int m = base64_decode(reinterpret_cast<const char*>(data), static_cast<int>(size), out.data(),
                        static_cast<int>(size));
  if (m < 0 || static_cast<size_t>(m) > size) __builtin_trap();
  return 0;
}
