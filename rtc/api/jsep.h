// Session descriptions and ICE candidates as the signalling carries them: SDP text and candidate
// lines, parsed into the wire layer's model.
#pragma once

#include <memory>
#include <string>

#include "rtc/base/refcount.h"
#include "rtc/pc/sdp/sdp.h"

namespace webrtc {
inline namespace lite {

struct SdpParseError {
  std::string line;
  std::string description;
};

class IceCandidateInterface {
 public:
  virtual ~IceCandidateInterface() = default;
  virtual std::string sdp_mid() const = 0;
  virtual int sdp_mline_index() const = 0;
  virtual const rtc::sdp::Candidate& candidate() const = 0;
  // The candidate line as the peer writes it ("candidate:..." without "a=").
  virtual bool ToString(std::string* out) const = 0;
};

// Null when the text is not a candidate (`error` says why).
IceCandidateInterface* CreateIceCandidate(const std::string& sdp_mid, int sdp_mline_index,
                                          const std::string& sdp, SdpParseError* error = nullptr);

class SessionDescriptionInterface {
 public:
  static constexpr const char kOffer[] = "offer";
  static constexpr const char kPrAnswer[] = "pranswer";
  static constexpr const char kAnswer[] = "answer";

  virtual ~SessionDescriptionInterface() = default;
  virtual std::string type() const = 0;
  virtual std::string session_id() const = 0;
  virtual const rtc::sdp::SessionDescription& description() const = 0;
  virtual bool ToString(std::string* out) const = 0;
};

// Null for an unknown type or SDP that does not parse (`error` says why).
SessionDescriptionInterface* CreateSessionDescription(const std::string& type,
                                                      const std::string& sdp,
                                                      SdpParseError* error = nullptr);
// From a model we built ourselves.
std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(
    const std::string& type, const rtc::sdp::SessionDescription& description);

class CreateSessionDescriptionObserver : public rtc::RefCountInterface {
 public:
  // The callee takes ownership of `desc`.
  virtual void OnSuccess(SessionDescriptionInterface* desc) = 0;
  virtual void OnFailure(const std::string& error) = 0;
};

class SetSessionDescriptionObserver : public rtc::RefCountInterface {
 public:
  virtual void OnSuccess() = 0;
  virtual void OnFailure(const std::string& error) = 0;
};

}  // namespace lite
}  // namespace webrtc
