// The library's logging stream: LOG(LS_INFO) << "text";
// The threshold's release default writes nothing. With LogThreads/LogTimestamps on, a line begins
// with the time since start and the thread id; warnings and errors add the severity and the source
// file and line. Sinks (tests, tools) receive each admitted line.
#pragma once

#include <sstream>
#include <string>

namespace rtc {
inline namespace lite {

enum LoggingSeverity { LS_SENSITIVE, LS_VERBOSE, LS_INFO, LS_WARNING, LS_ERROR, LS_NONE };

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void OnLogMessage(const std::string& line) = 0;
};

class LogMessage {
 public:
  LogMessage(const char* file, int line, LoggingSeverity sev);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return print_stream_; }

  // True when a line of this severity reaches the debug output or some sink.
  static bool Loggable(LoggingSeverity sev);

  // Threshold of the debug output (stderr). Release default: LS_NONE (nothing is written).
  static void LogToDebug(LoggingSeverity min_sev);
  static LoggingSeverity GetLogToDebug();
  static void LogThreads(bool on = true);
  static void LogTimestamps(bool on = true);

  // Sinks get every line at or above their own threshold, whatever the debug threshold says.
  static void AddLogToStream(LogSink* sink, LoggingSeverity min_sev);
  static void RemoveLogToStream(LogSink* sink);

 private:
  LoggingSeverity severity_;
  std::ostringstream print_stream_;
};

// Swallows the stream when the severity is not loggable, so arguments are not formatted at all.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

}  // namespace lite
}  // namespace rtc

#define RTC_LOG(sev)                                  \
  !::rtc::LogMessage::Loggable(::rtc::sev)            \
      ? (void)0                                       \
      : ::rtc::LogMessageVoidify() &                  \
            ::rtc::LogMessage(__FILE__, __LINE__, ::rtc::sev).stream()

#ifndef LOG
#define LOG(sev) RTC_LOG(sev)
#endif
// LOG_F prefixes the function's name, as the library's handlers do.
#ifndef LOG_F
#define LOG_F(sev) RTC_LOG(sev) << __FUNCTION__ << ": "
#endif
