// Collects the log lines written while it lives.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "rtc/base/logging.h"

namespace windows_test {

class LogCapture : public rtc::LogSink {
 public:
  explicit LogCapture(rtc::LoggingSeverity min = rtc::LS_VERBOSE) {
    rtc::LogMessage::AddLogToStream(this, min);
  }
  ~LogCapture() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& line) override { lines.push_back(line); }

  // How many lines contain `text`.
  size_t Count(const std::string& text) const {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }

  std::vector<std::string> lines;
};

}  // namespace windows_test
