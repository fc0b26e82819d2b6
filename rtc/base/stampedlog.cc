/*
 * Formats monotonic-clock stamps and writes log lines to a stdio stream with a stamp in front. The
 * sink registers itself with LogMessage on construction and removes itself on destruction.
 */
#include "rtc/base/stampedlog.h"

#include <time.h>

#include <cstdlib>
#include <cstring>

namespace rtc {
inline namespace lite {

std::string MonotonicStamp(int64_t ns) {
  char text[32];
  std::snprintf(text, sizeof(text), "%lld.%06lld", static_cast<long long>(ns / 1000000000),
                static_cast<long long>(ns % 1000000000 / 1000));
  return text;
}

std::string MonotonicStamp() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return MonotonicStamp(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec);
}

StampedLogSink::StampedLogSink(std::FILE* out, LoggingSeverity min_sev) : out_(out) {
  LogMessage::AddLogToStream(this, min_sev);
}

StampedLogSink::~StampedLogSink() { LogMessage::RemoveLogToStream(this); }

std::unique_ptr<StampedLogSink> StampedLogSink::FromEnvironment(const char* variable) {
  const char* value = variable ? std::getenv(variable) : nullptr;
  if (!value) return nullptr;
  static const struct {
    const char* name;
    LoggingSeverity sev;
  } kLevels[] = {{"verbose", LS_VERBOSE}, {"info", LS_INFO}, {"warning", LS_WARNING}, {"error", LS_ERROR}};
  for (const auto& l : kLevels) {
    // The match is exact and case-sensitive: "Info" gives null.
    if (std::strcmp(value, l.name) == 0) return std::make_unique<StampedLogSink>(stderr, l.sev);
  }
  return nullptr;
}

void StampedLogSink::OnLogMessage(const std::string& line) {
  // Stamped as it is handed over, which is while the line is being logged.
  const std::string stamped = MonotonicStamp() + " " + line;
  std::fwrite(stamped.data(), 1, stamped.size(), out_);
  // Flushed per line so each line leaves the stream's buffer when it is logged.
  std::fflush(out_);
}

}  // namespace lite
}  // namespace rtc
