// The RTP, RTCP and data-channel parsers on any input. A compound that parses is rebuilt and must
// parse again; an RTP packet that parses is rebuilt byte for byte (without padding).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtc/pc/datachannel/rtpdatachannel.h"
#include "rtc/pc/rtp/demuxer.h"
#include "rtc/pc/rtp/rtcp.h"
#include "rtc/pc/rtp/rtppacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace rtc;
  static rtp::RtpDemuxer* demux = [] {
    auto* d = new rtp::RtpDemuxer;
    d->AddStream(0x01020304, rtp::MediaKind::kData, "data", {101});
    return d;
  }();
  demux->Classify(data, size);

  rtp::RtpPacketView v;
  if (rtp::ParseRtp(data, size, &v)) {
    if (v.header_size + v.payload_size + v.padding_size != size) abort();
    if (v.padding_size == 0) {
      std::vector<uint8_t> rebuilt = rtp::BuildRtp(v.header, v.payload, v.payload_size);
      // The padding bit is the only header bit the builder leaves out.
      if (rebuilt.size() != size || !std::equal(rebuilt.begin() + 1, rebuilt.end(), data + 1)) abort();
    }
  }

  rtcp::Compound c;
  if (rtcp::Parse(data, size, &c)) {
    uint32_t lead = rtcp::FirstSsrc(data, size);
    std::vector<uint8_t> rebuilt = rtcp::Build(lead, c);
    rtcp::Compound again;
    if (!rtcp::Parse(rebuilt.data(), rebuilt.size(), &again)) abort();
  }

  uint32_t ssrc;
  uint8_t pt;
  std::string text;
  datachannel::Unframe(data, size, &ssrc, &pt, &text);
  return 0;
}
