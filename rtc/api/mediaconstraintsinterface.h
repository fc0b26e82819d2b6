// Constraints handed to the factory and sources: mandatory and optional key/value texts.
#pragma once

#include <string>
#include <vector>

namespace webrtc {
inline namespace lite {

class MediaConstraintsInterface {
 public:
  // One key/value pair, both held as text.
  struct Constraint {
    Constraint() = default;
    Constraint(const std::string& k, const std::string& v) : key(k), value(v) {}
    std::string key;
    std::string value;
  };
  // A plain vector, so duplicate keys are kept in insertion order and FindFirst sees only the
  // earliest.
  class Constraints : public std::vector<Constraint> {
   public:
    // Linear search; value may be null to test for presence only, and it is left unchanged when
    // the key is missing.
    bool FindFirst(const std::string& key, std::string* value) const {
      for (const auto& c : *this) {
        if (c.key == key) {
          if (value) *value = c.value;
          return true;
        }
      }
      return false;
    }
  };

  // Boolean constraints are stored and compared as these texts, so only exactly "true" counts as
  // true in FindConstraintTrue.
  static constexpr const char kValueTrue[] = "true";
  static constexpr const char kValueFalse[] = "false";
  // CreatePeerConnection reads this to turn on comfort noise and the suppression of silence.
  static constexpr const char kVoiceActivityDetection[] = "VoiceActivityDetection";
  static constexpr const char kEnableRtpDataChannels[] = "RtpDataChannels";
  // Peer connection creation fails when this key is mandatory with the value "true".
  static constexpr const char kEnableDtlsSrtp[] = "DtlsSrtpKeyAgreement";
  // A local video source's format.
  static constexpr const char kMinWidth[] = "minWidth";
  static constexpr const char kMaxWidth[] = "maxWidth";
  static constexpr const char kMinHeight[] = "minHeight";
  static constexpr const char kMaxHeight[] = "maxHeight";
  static constexpr const char kMinAspectRatio[] = "minAspectRatio";
  static constexpr const char kMaxAspectRatio[] = "maxAspectRatio";
  static constexpr const char kMinFrameRate[] = "minFrameRate";
  static constexpr const char kMaxFrameRate[] = "maxFrameRate";

  // Both lists are returned by reference and live as long as the constraint object.
  virtual const Constraints& GetMandatory() const = 0;
  virtual const Constraints& GetOptional() const = 0;

 protected:
  // Protected, so a constraint set cannot be deleted through this interface.
  virtual ~MediaConstraintsInterface() = default;
};

// A constraint set built in code; values are stored in their text form.
class FakeConstraints : public MediaConstraintsInterface {
 public:
  const Constraints& GetMandatory() const override { return mandatory_; }
  const Constraints& GetOptional() const override { return optional_; }

  // Appends without checking for an earlier entry of the same key.
  void AddMandatory(const std::string& key, const std::string& value) {
    mandatory_.emplace_back(key, value);
  }
  // Without this overload a string literal would convert to bool and select the bool overload,
  // because a pointer-to-bool conversion beats a conversion to std::string.
  void AddMandatory(const std::string& key, const char* value) { AddMandatory(key, std::string(value)); }
  void AddMandatory(const std::string& key, bool value) {
    AddMandatory(key, std::string(value ? kValueTrue : kValueFalse));
  }
  // Written in decimal by std::to_string; for example, 640 becomes "640".
  void AddMandatory(const std::string& key, int value) { AddMandatory(key, std::to_string(value)); }
  // Defined in jsep.cc, where it formats with %g.
  void AddMandatory(const std::string& key, double value);
  void AddOptional(const std::string& key, const std::string& value) {
    optional_.emplace_back(key, value);
  }
  // Stored as "true" or "false".
  void AddOptional(const std::string& key, bool value) {
    AddOptional(key, std::string(value ? kValueTrue : kValueFalse));
  }

 private:
  Constraints mandatory_;
  Constraints optional_;
};

// True when `key` is mandatory (or else optional) in `constraints` with the value "true".
bool FindConstraintTrue(const MediaConstraintsInterface* constraints, const std::string& key);

}  // namespace lite
}  // namespace webrtc
