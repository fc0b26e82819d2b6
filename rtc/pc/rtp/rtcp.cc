/*
 * Reads and writes compound RTCP. Parse walks the compound one packet at a time, checking each
 * header's version, length and padding before a per-type reader appends to the matching vector of
 * Compound; well-formed packets of unread kinds only raise `skipped`. Build writes the lead report
 * first, then the other reports, SDES, NACK, PLI, FIR, REMB and BYE. Each packet goes through
 * BeginPacket and FinishPacket, so its length field is filled in only after its body and padding
 * are written. ReadBlock and WriteBlock give report blocks the same 24-byte layout in both
 * directions.
 */
#include "rtc/pc/rtp/rtcp.h"

#include <algorithm>

#include "rtc/pc/rtp/rtppacket.h"

namespace rtc {
inline namespace lite {
namespace rtcp {

namespace {

using rtp::Append16;
using rtp::Append24;
using rtp::Append32;
using rtp::Read16;
using rtp::Read24;
using rtp::Read32;

// RTCP packet types of RFC 3550 (SR, RR, SDES, BYE) and RFC 4585 (transport and payload-specific
// feedback).
constexpr uint8_t kSr = 200, kRr = 201, kSdes = 202, kBye = 203, kRtpfb = 205, kPsfb = 206;
// The most the 5-bit count field of a header can hold.
constexpr size_t kMaxBlocks = 31;

ReportBlock ReadBlock(const uint8_t* p) {
  ReportBlock b;
  b.ssrc = Read32(p);
  b.fraction_lost = p[4];
  uint32_t lost = Read24(p + 5);
  // Cumulative loss is a 24-bit two's complement field, so bit 23 is extended into the top byte:
  // 0xFFFFFF reads as -1.
  b.cumulative_lost = (lost & 0x800000) ? static_cast<int32_t>(lost | 0xFF000000u) : static_cast<int32_t>(lost);
  b.extended_highest_sequence = Read32(p + 8);
  b.jitter = Read32(p + 12);
  b.last_sr = Read32(p + 16);
  b.delay_since_last_sr = Read32(p + 20);
  return b;
}

void WriteBlock(std::vector<uint8_t>* v, const ReportBlock& b) {
  Append32(v, b.ssrc);
  v->push_back(b.fraction_lost);
  // The reverse of ReadBlock: -1 becomes 0xFFFFFF once masked to 24 bits.
  Append24(v, static_cast<uint32_t>(b.cumulative_lost) & 0xFFFFFF);
  Append32(v, b.extended_highest_sequence);
  Append32(v, b.jitter);
  Append32(v, b.last_sr);
  Append32(v, b.delay_since_last_sr);
}

// Writes the common header with a placeholder length; FinishPacket fills it in and pads.
size_t BeginPacket(std::vector<uint8_t>* v, uint8_t count, uint8_t type) {
  size_t start = v->size();
  // Version 2 in the top two bits, no padding bit, and the count or feedback format in the low
  // five bits.
  v->push_back(static_cast<uint8_t>(0x80 | (count & 0x1F)));
  v->push_back(type);
  Append16(v, 0);
  return start;
}

void FinishPacket(std::vector<uint8_t>* v, size_t start) {
  while ((v->size() - start) % 4) v->push_back(0);
  // The header length counts 32-bit words minus one: an RR with no blocks is 8 bytes and gets
  // length 1.
  size_t words = (v->size() - start) / 4 - 1;
  (*v)[start + 2] = static_cast<uint8_t>(words >> 8);
  (*v)[start + 3] = static_cast<uint8_t>(words);
}

bool ParseSdes(const uint8_t* p, size_t len, size_t count, Compound* out) {
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    if (pos + 4 > len) return false;
    SdesChunk chunk;
    chunk.ssrc = Read32(p + pos);
    pos += 4;
    while (true) {
      if (pos >= len) return false;
      uint8_t type = p[pos];
      if (type == 0) {
        // A zero at offset 9 moves pos to 12, as does a zero at 8 or 11: one terminating zero,
        // then up to the next word.
        pos = (pos + 4) & ~size_t{3};  // the terminating zero, then to the next 32-bit boundary
        break;
      }
      if (pos + 2 > len) return false;
      size_t item_len = p[pos + 1];
      // Every item is a type byte, a length byte and that many bytes; items other than CNAME (type
      // 1) are stepped over by their length.
      if (pos + 2 + item_len > len) return false;
      if (type == 1) chunk.cname.assign(reinterpret_cast<const char*>(p + pos + 2), item_len);
      pos += 2 + item_len;
    }
    // Rounding up to the word boundary can overrun a truncated body.
    if (pos > len) return false;
    out->sdes.push_back(std::move(chunk));
  }
  return true;
}

}  // namespace

bool Parse(const uint8_t* data, size_t len, Compound* out) {
  if (!data) return false;
  size_t pos = 0;
  if (len < 4) return false;
  // Each pass reads one packet header and advances by that packet's full size, so a compound that
  // ends off a packet boundary fails.
  while (pos < len) {
    if (len - pos < 4) return false;
    const uint8_t* h = data + pos;
    if (h[0] >> 6 != 2) return false;
    size_t count = h[0] & 0x1F;
    uint8_t type = h[1];
    // The length field is in words minus one: a length of 1 means 8 bytes.
    size_t size = (size_t{Read16(h + 2)} + 1) * 4;
    if (size > len - pos) return false;
    size_t body_len = size;
    if (h[0] & 0x20) {  // padding: only the last packet may carry it
      if (pos + size != len) return false;
      uint8_t pad = data[len - 1];
      // The last byte counts the padding, itself included, and may not eat into the 4-byte header,
      // so body_len stays at least 4 and blen below cannot wrap.
      if (pad == 0 || pad > size - 4) return false;
      body_len -= pad;
    }
    const uint8_t* b = h + 4;
    size_t blen = body_len - 4;
    switch (type) {
      case kSr: {
        // Sender info is 24 bytes (SSRC, 64-bit NTP, RTP timestamp, packet and octet counts),
        // followed by 24 bytes per report block.
        if (blen < 24 + 24 * count) return false;
        SenderReport sr;
        sr.ssrc = Read32(b);
        sr.ntp = (uint64_t{Read32(b + 4)} << 32) | Read32(b + 8);
        sr.rtp_timestamp = Read32(b + 12);
        sr.packet_count = Read32(b + 16);
        sr.octet_count = Read32(b + 20);
        for (size_t i = 0; i < count; ++i) sr.blocks.push_back(ReadBlock(b + 24 + 24 * i));
        out->sender_reports.push_back(std::move(sr));
        break;
      }
      case kRr: {
        // A receiver report is only the reporter's SSRC, then 24 bytes per block.
        if (blen < 4 + 24 * count) return false;
        ReceiverReport rr;
        rr.ssrc = Read32(b);
        for (size_t i = 0; i < count; ++i) rr.blocks.push_back(ReadBlock(b + 4 + 24 * i));
        out->receiver_reports.push_back(std::move(rr));
        break;
      }
      case kSdes:
        if (!ParseSdes(b, blen, count, out)) return false;
        break;
      case kBye: {
        if (blen < 4 * count) return false;
        Bye bye;
        for (size_t i = 0; i < count; ++i) bye.ssrcs.push_back(Read32(b + 4 * i));
        size_t rp = 4 * count;
        // Bytes after the SSRC list hold an optional reason: a length byte, then that many bytes.
        if (rp < blen) {
          size_t rl = b[rp];
          if (rp + 1 + rl > blen) return false;
          bye.reason.assign(reinterpret_cast<const char*>(b + rp + 1), rl);
        }
        out->byes.push_back(std::move(bye));
        break;
      }
      case kRtpfb:
      case kPsfb: {
        // Every feedback message starts with the sender's SSRC and the media source's SSRC; the
        // count bits carry the feedback format.
        if (blen < 8) return false;
        uint32_t sender = Read32(b), media = Read32(b + 4);
        const uint8_t* fci = b + 8;
        size_t flen = blen - 8;
        // Format 1 of transport feedback is generic NACK: each 4-byte entry is a PID and a 16-bit
        // mask.
        if (type == kRtpfb && count == 1) {
          if (flen % 4) return false;
          Nack n{sender, media, {}};
          for (size_t i = 0; i < flen; i += 4) {
            uint16_t pid = Read16(fci + i), blp = Read16(fci + i + 2);
            n.sequence_numbers.push_back(pid);
            // Bit i of the mask marks PID + i + 1 as lost: PID 100 with mask 0x0005 yields 100,
            // 101 and 103.
            for (int bit = 0; bit < 16; ++bit) {
              if (blp & (1 << bit)) n.sequence_numbers.push_back(static_cast<uint16_t>(pid + bit + 1));
            }
          }
          out->nacks.push_back(std::move(n));
        } else if (type == kPsfb && count == 1) {
          // Format 1 of payload-specific feedback is PLI, which has no FCI to read.
          out->plis.push_back({sender, media});
        } else if (type == kPsfb && count == 4) {
          if (flen % 8) return false;
          Fir f{sender, {}};
          // FIR entries are 8 bytes: the SSRC to refresh, a command sequence number and three
          // reserved bytes.
          for (size_t i = 0; i < flen; i += 8) f.entries.push_back({Read32(fci + i), fci[i + 4]});
          out->firs.push_back(std::move(f));
        } else if (type == kPsfb && count == 15 && flen >= 8 && std::equal(fci, fci + 4, "REMB")) {
          size_t n = fci[4];
          if (flen < 8 + 4 * n) return false;
          // A six-bit exponent in the top of byte 5 and an 18-bit mantissa in its low two bits
          // plus the next two bytes: exponent 3 with mantissa 125000 is 1,000,000 bps.
          uint32_t exp = fci[5] >> 2;
          uint64_t mantissa = ((uint64_t{fci[5]} & 3) << 16) | Read16(fci + 6);
          Remb r;
          r.sender_ssrc = sender;
          // An exponent above 46 could shift an 18-bit mantissa past 64 bits, so the rate
          // saturates instead.
          r.bitrate_bps = exp > 46 ? UINT64_MAX : mantissa << exp;
          if (exp <= 46 && exp > 0 && (r.bitrate_bps >> exp) != mantissa) r.bitrate_bps = UINT64_MAX;
          for (size_t i = 0; i < n; ++i) r.ssrcs.push_back(Read32(fci + 8 + 4 * i));
          out->rembs.push_back(std::move(r));
        } else {
          // Well-formed feedback of any other format is counted and passed over.
          ++out->skipped;
        }
        break;
      }
      default:
        ++out->skipped;
        break;
    }
    // Unknown packet types still advance by their declared size, so the packets after them are
    // read.
    pos += size;
  }
  return true;
}

uint32_t FirstSsrc(const uint8_t* data, size_t len) {
  // Every RTCP packet carries its sender's SSRC at offset 4, after the 4-byte header.
  if (!data || len < 8 || data[0] >> 6 != 2) return 0;
  return Read32(data + 4);
}

std::vector<uint8_t> Build(uint32_t lead_ssrc, const Compound& c) {
  std::vector<uint8_t> v;
  auto write_sr = [&](const SenderReport& sr) {
    size_t n = std::min(sr.blocks.size(), kMaxBlocks);
    size_t s = BeginPacket(&v, static_cast<uint8_t>(n), kSr);
    Append32(&v, sr.ssrc);
    Append32(&v, static_cast<uint32_t>(sr.ntp >> 32));
    Append32(&v, static_cast<uint32_t>(sr.ntp));
    Append32(&v, sr.rtp_timestamp);
    Append32(&v, sr.packet_count);
    Append32(&v, sr.octet_count);
    for (size_t i = 0; i < n; ++i) WriteBlock(&v, sr.blocks[i]);
    FinishPacket(&v, s);
  };
  auto write_rr = [&](uint32_t ssrc, const std::vector<ReportBlock>& blocks) {
    size_t n = std::min(blocks.size(), kMaxBlocks);
    size_t s = BeginPacket(&v, static_cast<uint8_t>(n), kRr);
    Append32(&v, ssrc);
    for (size_t i = 0; i < n; ++i) WriteBlock(&v, blocks[i]);
    FinishPacket(&v, s);
  };

  // The peer checks the first packet's SSRC, so the lead's sender report, when `c` holds one, goes
  // first.
  const SenderReport* lead_sr = nullptr;
  for (const SenderReport& sr : c.sender_reports) {
    if (sr.ssrc == lead_ssrc) {
      lead_sr = &sr;
      break;
    }
  }
  const ReceiverReport* lead_rr = nullptr;
  if (lead_sr) {
    write_sr(*lead_sr);
  } else {
    for (const ReceiverReport& rr : c.receiver_reports) {
      if (rr.ssrc == lead_ssrc) {
        lead_rr = &rr;
        break;
      }
    }
    // Without a sender report the compound opens with a receiver report from the lead SSRC,
    // carrying the blocks of `c`'s RR from that SSRC, or none.
    write_rr(lead_ssrc, lead_rr ? lead_rr->blocks : std::vector<ReportBlock>{});
  }
  for (const SenderReport& sr : c.sender_reports) {
    // Pointers are compared, not SSRCs, so only the report already written as lead is skipped.
    if (&sr != lead_sr) write_sr(sr);
  }
  for (const ReceiverReport& rr : c.receiver_reports) {
    if (&rr != lead_rr) write_rr(rr.ssrc, rr.blocks);
  }
  if (!c.sdes.empty()) {
    // The chunk count shares the same 5-bit field, so at most 31 chunks are written.
    size_t n = std::min(c.sdes.size(), kMaxBlocks);
    size_t s = BeginPacket(&v, static_cast<uint8_t>(n), kSdes);
    for (size_t i = 0; i < n; ++i) {
      const SdesChunk& ch = c.sdes[i];
      // The item length is a single byte, so longer CNAMEs are cut at 255 bytes.
      size_t cl = std::min<size_t>(ch.cname.size(), 255);
      size_t chunk_start = v.size();
      Append32(&v, ch.ssrc);
      v.push_back(1);
      v.push_back(static_cast<uint8_t>(cl));
      v.insert(v.end(), ch.cname.begin(), ch.cname.begin() + static_cast<std::ptrdiff_t>(cl));
      // Item type, length, text and a terminating zero, then zeros to the next word: a 4-byte
      // CNAME makes 11 bytes, padded to 12.
      v.push_back(0);
      while ((v.size() - chunk_start) % 4) v.push_back(0);
    }
    FinishPacket(&v, s);
  }
  for (const Nack& n : c.nacks) {
    size_t s = BeginPacket(&v, 1, kRtpfb);
    Append32(&v, n.sender_ssrc);
    Append32(&v, n.media_ssrc);
    std::vector<uint16_t> seqs = n.sequence_numbers;
    // Pack runs of up to 17 sequence numbers (PID + 16-bit mask), wrap-around aware.
    std::sort(seqs.begin(), seqs.end());
    // Duplicates are dropped so that the same number is not sent twice in one run.
    seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
    size_t i = 0;
    while (i < seqs.size()) {
      uint16_t pid = seqs[i];
      uint16_t blp = 0;
      size_t j = i + 1;
      // A number within 16 of the run's PID becomes mask bit (distance - 1): {100, 101, 103, 120}
      // packs as (100, 0x0005) and (120, 0).
      while (j < seqs.size() && static_cast<uint16_t>(seqs[j] - pid) <= 16) {
        blp |= static_cast<uint16_t>(1u << (static_cast<uint16_t>(seqs[j] - pid) - 1));
        ++j;
      }
      Append16(&v, pid);
      Append16(&v, blp);
      i = j;
    }
    FinishPacket(&v, s);
  }
  for (const Pli& p : c.plis) {
    size_t s = BeginPacket(&v, 1, kPsfb);
    Append32(&v, p.sender_ssrc);
    Append32(&v, p.media_ssrc);
    FinishPacket(&v, s);
  }
  for (const Fir& f : c.firs) {
    size_t s = BeginPacket(&v, 4, kPsfb);
    Append32(&v, f.sender_ssrc);
    // FIR puts its targets in the entries, so the media source SSRC is written as 0.
    Append32(&v, 0);
    for (const FirEntry& e : f.entries) {
      Append32(&v, e.ssrc);
      v.push_back(e.sequence);
      // The command sequence number is followed by three reserved zero bytes, which keeps each
      // entry at 8 bytes.
      Append24(&v, 0);
    }
    FinishPacket(&v, s);
  }
  for (const Remb& r : c.rembs) {
    size_t s = BeginPacket(&v, 15, kPsfb);
    Append32(&v, r.sender_ssrc);
    Append32(&v, 0);
    v.insert(v.end(), {'R', 'E', 'M', 'B'});
    // The SSRC count is one byte, so at most 255 SSRCs are listed.
    size_t n = std::min<size_t>(r.ssrcs.size(), 255);
    v.push_back(static_cast<uint8_t>(n));
    uint64_t mantissa = r.bitrate_bps;
    uint8_t exp = 0;
    // The rate is halved until it fits 18 bits, counting the exponent: 1,000,000 bps becomes
    // mantissa 250000 with exponent 2, written as the byte 11 and then 0xD090.
    while (mantissa > 0x3FFFF) {
      mantissa >>= 1;
      ++exp;
    }
    v.push_back(static_cast<uint8_t>((exp << 2) | (mantissa >> 16)));
    Append16(&v, static_cast<uint16_t>(mantissa));
    for (size_t i = 0; i < n; ++i) Append32(&v, r.ssrcs[i]);
    FinishPacket(&v, s);
  }
  for (const Bye& b : c.byes) {
    // The SSRC count of BYE shares the 5-bit field, so at most 31 are written.
    size_t n = std::min(b.ssrcs.size(), kMaxBlocks);
    size_t s = BeginPacket(&v, static_cast<uint8_t>(n), kBye);
    for (size_t i = 0; i < n; ++i) Append32(&v, b.ssrcs[i]);
    // An empty reason writes nothing at all, not even a zero length byte; FinishPacket pads
    // whatever the reason leaves unaligned.
    if (!b.reason.empty()) {
      size_t rl = std::min<size_t>(b.reason.size(), 255);
      v.push_back(static_cast<uint8_t>(rl));
      v.insert(v.end(), b.reason.begin(), b.reason.begin() + static_cast<std::ptrdiff_t>(rl));
    }
    FinishPacket(&v, s);
  }
  return v;
}

}  // namespace rtcp
}  // namespace lite
}  // namespace rtc
