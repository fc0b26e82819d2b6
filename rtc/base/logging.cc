/*
 * Builds each log line in a LogMessage's stream from construction on and delivers it in the
 * destructor: to stderr when its severity meets the debug threshold, and to each registered sink
 * whose own threshold it meets. The thresholds and the thread and timestamp switches are atomics
 * read without a lock. The sink list sits behind a mutex, and a cached minimum over the sinks lets
 * a line skip that mutex when no sink wants it. Loggable tests both thresholds, so the macro can
 * skip formatting altogether.
 */
#include "rtc/base/logging.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <mutex>
#include <vector>

namespace rtc {
inline namespace lite {
namespace {

// The release default: nothing is written unless someone lowers the threshold.
std::atomic<int> g_debug_min{LS_NONE};
// LS_NONE while no sink is registered, so no line takes the sink mutex.
std::atomic<int> g_min_sink{LS_NONE};  // the lowest threshold of any sink
std::atomic<bool> g_threads{false};
std::atomic<bool> g_timestamps{false};

const auto g_start = std::chrono::steady_clock::now();

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::pair<LogSink*, LoggingSeverity>>& Sinks() {
  static std::vector<std::pair<LogSink*, LoggingSeverity>> sinks;
  return sinks;
}

// Callers hold SinkMutex, because this walks the shared sink list.
void RecomputeMinSink() {
  int min = LS_NONE;
  for (auto& s : Sinks()) min = std::min<int>(min, s.second);
  g_min_sink.store(min);
}

const char* SeverityName(LoggingSeverity sev) {
  switch (sev) {
    case LS_SENSITIVE: return "Sensitive";
    case LS_VERBOSE: return "Verbose";
    case LS_INFO: return "Info";
    case LS_WARNING: return "Warning";
    case LS_ERROR: return "Error";
    default: return "None";
  }
}

const char* BaseName(const char* file) {
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

}  // namespace

LogMessage::LogMessage(const char* file, int line, LoggingSeverity sev) : severity_(sev) {
  if (g_timestamps.load()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - g_start)
                  .count();
    // For example, 12345 ms since start prints "[012:345] "; the fill character is sticky, so it
    // is set back to a blank for whatever the caller streams next.
    print_stream_ << "[" << std::setfill('0') << std::setw(3) << (ms / 1000) << ":"
                  << std::setw(3) << (ms % 1000) << "] " << std::setfill(' ');
  }
  if (g_threads.load()) {
    print_stream_ << "[" << static_cast<long>(syscall(SYS_gettid)) << "] ";
  }
  if (sev >= LS_WARNING) {
    print_stream_ << SeverityName(sev) << "(" << BaseName(file) << ":" << line << "): ";
  }
}

LogMessage::~LogMessage() {
  std::string text = print_stream_.str();
  text.push_back('\n');
  // The line already ends in a newline, so a sink receives the same text that stderr gets.
  if (severity_ >= g_debug_min.load()) {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  if (severity_ >= g_min_sink.load()) {
    // Sinks are called with the mutex held, so a sink that logs or adds or removes a sink from
    // OnLogMessage would deadlock on this non-recursive mutex.
    std::lock_guard<std::mutex> lock(SinkMutex());
    for (auto& s : Sinks()) {
      if (severity_ >= s.second) s.first->OnLogMessage(text);
    }
  }
}

bool LogMessage::Loggable(LoggingSeverity sev) {
  return sev != LS_NONE && (sev >= g_debug_min.load() || sev >= g_min_sink.load());
}

void LogMessage::LogToDebug(LoggingSeverity min_sev) { g_debug_min.store(min_sev); }
LoggingSeverity LogMessage::GetLogToDebug() {
  return static_cast<LoggingSeverity>(g_debug_min.load());
}
void LogMessage::LogThreads(bool on) { g_threads.store(on); }
void LogMessage::LogTimestamps(bool on) { g_timestamps.store(on); }

void LogMessage::AddLogToStream(LogSink* sink, LoggingSeverity min_sev) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sinks().emplace_back(sink, min_sev);
  RecomputeMinSink();
}

void LogMessage::RemoveLogToStream(LogSink* sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  auto& sinks = Sinks();
  for (auto it = sinks.begin(); it != sinks.end();) {
    // Every entry for the sink goes, so a sink added twice is removed completely.
    it = it->first == sink ? sinks.erase(it) : it + 1;
  }
  RecomputeMinSink();
}

}  // namespace lite
}  // namespace rtc
