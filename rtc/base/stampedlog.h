// A log sink for measurement runs: each admitted line goes to a stdio stream led by the moment it
// was logged on the machine's monotonic clock (seconds with microseconds), the clock every process
// on the machine shares, so that two programs' logs can be laid side by side to the microsecond.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "rtc/base/logging.h"

namespace rtc {
inline namespace lite {

// "12345.678901": CLOCK_MONOTONIC now (or at `ns`), as the stamped lines begin.
std::string MonotonicStamp();
std::string MonotonicStamp(int64_t ns);

class StampedLogSink : public LogSink {
 public:
  // Registers itself at `min_sev` for its lifetime.
  StampedLogSink(std::FILE* out, LoggingSeverity min_sev);
  ~StampedLogSink() override;
  StampedLogSink(const StampedLogSink&) = delete;
  StampedLogSink& operator=(const StampedLogSink&) = delete;

  // The sink the environment asks for: VARIABLE names a severity ("verbose", "info", "warning",
  // "error") and the lines go to stderr; null when it is unset or names none of them.
  static std::unique_ptr<StampedLogSink> FromEnvironment(const char* variable);

  void OnLogMessage(const std::string& line) override;

 private:
  std::FILE* const out_;
};

}  // namespace lite
}  // namespace rtc
