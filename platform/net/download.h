// Downloading one address to a file, with progress reports, in place of the desktop system's
// URL-to-file download. The result codes are that download's: 0, or the failure codes below.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The download ran out of memory or of room on the disk.
constexpr uint32_t kDownloadOutOfMemory = 0x8007000Eu;
// The address could not be downloaded: malformed, not HTTP(S), not found, refused, an HTTP error.
constexpr uint32_t kDownloadFailure = 0x800C0008u;
// Anything else: the transfer broke off, the file could not be written, the download was cancelled.
constexpr uint32_t kDownloadOtherFailure = 0x80004005u;

class DownloadProgress {
 public:
  // `total` is 0 while the size is unknown. Called on the downloading thread; false cancels.
  virtual bool OnProgress(uint64_t done, uint64_t total) = 0;

 protected:
  ~DownloadProgress() = default;
};

struct DownloadOptions {
  // A transfer that moves fewer than `low_speed_bytes` a second for `low_speed_seconds` seconds
  // is given up, so that a silent server cannot hold the download for ever.
  long connect_timeout_seconds = 30;
  long low_speed_bytes = 1;
  long low_speed_seconds = 60;
};

// Fetches `url` (http or https only; redirects are followed within those) into `path`, which is
// replaced only when the whole body has arrived (asked for past any cache). The body is written
// to a file of its own created anew (never one that was there before), readable and writable by
// its owner alone and not runnable. Blocks the calling thread. Reports progress to `progress`
// when given.
uint32_t DownloadToFile(const std::string& url, const std::string& path,
                        DownloadProgress* progress, const DownloadOptions& options = {});

}  // namespace platform
