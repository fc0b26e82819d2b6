// Compound RTCP (RFC 3550, 4585, 5104 and the REMB draft): SR, RR, SDES, BYE, generic NACK,
// PLI, FIR and REMB, parsed with every length checked and built in the order the peer accepts:
// one compound per section, led by a report from an SSRC declared in that section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtc {
inline namespace lite {
namespace rtcp {

struct ReportBlock {
  uint32_t ssrc = 0;
  uint8_t fraction_lost = 0;
  int32_t cumulative_lost = 0;  // 24-bit signed
  uint32_t extended_highest_sequence = 0;
  uint32_t jitter = 0;
  uint32_t last_sr = 0;
  uint32_t delay_since_last_sr = 0;
  bool operator==(const ReportBlock&) const = default;
};

struct SenderReport {
  uint32_t ssrc = 0;
  uint64_t ntp = 0;
  uint32_t rtp_timestamp = 0;
  uint32_t packet_count = 0;
  uint32_t octet_count = 0;
  std::vector<ReportBlock> blocks;
  bool operator==(const SenderReport&) const = default;
};

struct ReceiverReport {
  uint32_t ssrc = 0;
  std::vector<ReportBlock> blocks;
  bool operator==(const ReceiverReport&) const = default;
};

struct SdesChunk {
  uint32_t ssrc = 0;
  std::string cname;
  bool operator==(const SdesChunk&) const = default;
};

struct Bye {
  std::vector<uint32_t> ssrcs;
  std::string reason;
  bool operator==(const Bye&) const = default;
};

struct Nack {
  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
  std::vector<uint16_t> sequence_numbers;
  bool operator==(const Nack&) const = default;
};

struct Pli {
  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
  bool operator==(const Pli&) const = default;
};

struct FirEntry {
  uint32_t ssrc = 0;
  uint8_t sequence = 0;
  bool operator==(const FirEntry&) const = default;
};

struct Fir {
  uint32_t sender_ssrc = 0;
  std::vector<FirEntry> entries;
  bool operator==(const Fir&) const = default;
};

struct Remb {
  uint32_t sender_ssrc = 0;
  uint64_t bitrate_bps = 0;
  std::vector<uint32_t> ssrcs;
  bool operator==(const Remb&) const = default;
};

struct Compound {
  std::vector<SenderReport> sender_reports;
  std::vector<ReceiverReport> receiver_reports;
  std::vector<SdesChunk> sdes;
  std::vector<Bye> byes;
  std::vector<Nack> nacks;
  std::vector<Pli> plis;
  std::vector<Fir> firs;
  std::vector<Remb> rembs;
  size_t skipped = 0;  // well-formed packets of kinds we do not read (APP, XR, other feedback)
};

// False when any packet of the compound is malformed (version, length running past the end,
// counts that do not fit); what was read before it stays in `out`.
bool Parse(const uint8_t* data, size_t len, Compound* out);

// The SSRC of the first packet of a compound (the one the peer checks); 0 when unreadable.
uint32_t FirstSsrc(const uint8_t* data, size_t len);

// Builds one compound led by `lead_ssrc`: its sender report when `c` has one, else a receiver
// report from it (merged with an RR of `c` from the same SSRC); then the other reports, SDES,
// feedback and BYE. Report blocks beyond 31 per packet are dropped.
std::vector<uint8_t> Build(uint32_t lead_ssrc, const Compound& c);

}  // namespace rtcp
}  // namespace lite
}  // namespace rtc
