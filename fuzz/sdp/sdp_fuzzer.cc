// The SDP parser and what reads its model (tracks, transport facts, the answer), on any input.
// What the parser accepts, the writer writes and the parser reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtc/pc/sdp/negotiation.h"
#include "rtc/pc/sdp/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace rtc::sdp;
  std::string text(reinterpret_cast<const char*>(data), size);
  Candidate candidate;
  if (ParseCandidate(text, &candidate)) {
    Candidate again;
    if (!ParseCandidate(WriteCandidate(candidate), &again)) abort();
  }
  SessionDescription d;
  if (!Parse(text, &d)) return 0;
  for (const MediaSection& m : d.media) TracksOf(m);
  TransportInfo t;
  ReadTransport(d, &t, nullptr);
  std::string written = Write(d);
  SessionDescription back;
  if (!Parse(written, &back)) abort();
  if (Write(back) != written) abort();
  LocalOptions local;
  local.ice_ufrag = "0123456789abcdef";
  local.ice_pwd = "0123456789abcdef01234567";
  local.cname = "fuzz";
  local.srtp_key.assign(30, 7);
  local.data = {{"label", "label", 5}};
  SessionDescription answer;
  if (CreateAnswer(d, local, &answer, nullptr)) {
    SessionDescription answer_back;
    if (!Parse(Write(answer), &answer_back)) abort();
  }
  return 0;
}
