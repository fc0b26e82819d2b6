/*
 * Builds the concrete candidate and description objects behind the interfaces in jsep.h: text is
 * parsed with rtc::sdp into the wire model, and ToString writes it back through the same layer.
 * The SDP-text factories return raw pointers that the caller owns and report parse failures
 * through SdpParseError, while the model-based overload returns a unique_ptr. The numeric
 * FakeConstraints overload and FindConstraintTrue are defined here as well.
 */
#include "rtc/api/jsep.h"

#include <cstring>

#include "rtc/api/mediaconstraintsinterface.h"

namespace webrtc {
inline namespace lite {
namespace {

class IceCandidate : public IceCandidateInterface {
 public:
  IceCandidate(const std::string& mid, int index, const rtc::sdp::Candidate& c)
      : mid_(mid), index_(index), candidate_(c) {}
  std::string sdp_mid() const override { return mid_; }
  int sdp_mline_index() const override { return index_; }
  const rtc::sdp::Candidate& candidate() const override { return candidate_; }
  // False when the writer produces no text for the candidate.
  bool ToString(std::string* out) const override {
    *out = rtc::sdp::WriteCandidate(candidate_);
    return !out->empty();
  }

 private:
  std::string mid_;
  int index_;
  rtc::sdp::Candidate candidate_;
};

class SessionDescription : public SessionDescriptionInterface {
 public:
  SessionDescription(const std::string& type, rtc::sdp::SessionDescription desc)
      : type_(type), desc_(std::move(desc)) {}
  std::string type() const override { return type_; }
  std::string session_id() const override { return desc_.session_id; }
  const rtc::sdp::SessionDescription& description() const override { return desc_; }
  bool ToString(std::string* out) const override {
    *out = rtc::sdp::Write(desc_);
    // Always true: unlike the candidate's ToString, the written text is not checked.
    return true;
  }

 private:
  std::string type_;
  rtc::sdp::SessionDescription desc_;
};

bool KnownType(const std::string& type) {
  // Only these three exact strings are accepted; any other type, including a different letter
  // case, is refused before the SDP is parsed.
  return type == SessionDescriptionInterface::kOffer || type == SessionDescriptionInterface::kAnswer ||
         type == SessionDescriptionInterface::kPrAnswer;
}

}  // namespace

IceCandidateInterface* CreateIceCandidate(const std::string& sdp_mid, int sdp_mline_index,
                                          const std::string& sdp, SdpParseError* error) {
  rtc::sdp::Candidate c;
  std::string why;
  if (!rtc::sdp::ParseCandidate(sdp, &c, &why)) {
    // line carries the whole candidate text, and description carries the parser's reason.
    if (error) *error = SdpParseError{sdp, why};
    return nullptr;
  }
  return new IceCandidate(sdp_mid, sdp_mline_index, c);
}

SessionDescriptionInterface* CreateSessionDescription(const std::string& type,
                                                      const std::string& sdp,
                                                      SdpParseError* error) {
  if (!KnownType(type)) {
    // The line field stays empty because the fault is in the type, not in any SDP line.
    if (error) *error = SdpParseError{"", "unknown description type: " + type};
    return nullptr;
  }
  rtc::sdp::SessionDescription desc;
  std::string why;
  if (!rtc::sdp::Parse(sdp, &desc, &why)) {
    if (error) *error = SdpParseError{"", why};
    return nullptr;
  }
  return new SessionDescription(type, std::move(desc));
}

std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(
    const std::string& type, const rtc::sdp::SessionDescription& description) {
  // Copies the model, so the caller keeps its own.
  return std::make_unique<SessionDescription>(type, description);
}

void FakeConstraints::AddMandatory(const std::string& key, double value) {
  char buf[32];
  // %g keeps at most six significant digits: 30.0 becomes "30", 1.7777 stays "1.7777", and
  // 1234567.0 becomes "1.23457e+06".
  snprintf(buf, sizeof(buf), "%g", value);
  AddMandatory(key, std::string(buf));
}

bool FindConstraintTrue(const MediaConstraintsInterface* constraints, const std::string& key) {
  if (!constraints) return false;
  std::string value;
  if (constraints->GetMandatory().FindFirst(key, &value) ||
      constraints->GetOptional().FindFirst(key, &value)) {
    // Mandatory is searched before optional and the first match wins: a mandatory key with any
    // value other than "true" gives false without looking at the optional ones.
    return value == MediaConstraintsInterface::kValueTrue;
  }
  return false;
}

}  // namespace lite
}  // namespace webrtc
