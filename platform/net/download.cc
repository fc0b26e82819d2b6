#include "platform/net/download.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "rtc/base/logging.h"

namespace platform {
namespace {

struct Transfer {
  int fd = -1;
  int write_errno = 0;
  DownloadProgress* progress = nullptr;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  Transfer* t = static_cast<Transfer*>(user);
  size_t len = size * count;
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(t->fd, data + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      t->write_errno = errno;
      return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    done += static_cast<size_t>(n);
  }
  return len;
}

int ReportProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  Transfer* t = static_cast<Transfer*>(user);
  if (!t->progress) return 0;
  uint64_t done = now > 0 ? static_cast<uint64_t>(now) : 0;
  uint64_t size = total > 0 ? static_cast<uint64_t>(total) : 0;
  return t->progress->OnProgress(done, size) ? 0 : 1;
}

bool NoRoom(int err) { return err == ENOSPC || err == EDQUOT || err == ENOMEM; }

uint32_t CodeOf(CURLcode rc, const Transfer& t) {
  switch (rc) {
    case CURLE_OK:
      return 0;
    case CURLE_OUT_OF_MEMORY:
      return kDownloadOutOfMemory;
    case CURLE_WRITE_ERROR:
      return NoRoom(t.write_errno) ? kDownloadOutOfMemory : kDownloadOtherFailure;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_TOO_MANY_REDIRECTS:
      return kDownloadFailure;
    default:
      return kDownloadOtherFailure;
  }
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

uint32_t DownloadToFile(const std::string& url, const std::string& path,
                        DownloadProgress* progress, const DownloadOptions& options) {
  // The body goes to a file of its own beside the target and replaces the target only when it is
  // whole, so a broken download never leaves half a file under the target's name.
  std::vector<char> temp(path.begin(), path.end());
  for (char c : std::string_view(".XXXXXX")) temp.push_back(c);
  temp.push_back('\0');
  Transfer t;
  t.progress = progress;
  t.fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (t.fd < 0) {
    int err = errno;
    LOG(LS_WARNING) << "DownloadToFile: cannot create a file beside " << path << ", errno " << err;
    return NoRoom(err) ? kDownloadOutOfMemory : kDownloadOtherFailure;
  }

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  // Caches on the way must not hand back an older copy: the file is fetched anew every time.
  struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, "Cache-Control: no-cache"));
  if (headers) headers.reset(curl_slist_append(headers.release(), "Pragma: no-cache"));
  CURLcode rc = CURLE_OUT_OF_MEMORY;
  if (curl && headers) {
    CURL* c = curl.get();
    // The address comes from the server: only web addresses may be fetched, also after a
    // redirect, so that it can never read a local file or speak another protocol.
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.low_speed_seconds);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &ReportProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    rc = curl_easy_perform(c);
  }

  uint32_t code = CodeOf(rc, t);
  if (code == 0) {
    // The file stays as mkostemp made it, its owner's alone and not runnable: whoever runs it
    // checks it first and only then makes it runnable.
    if (::fsync(t.fd) != 0) {
      int err = errno;
      code = NoRoom(err) ? kDownloadOutOfMemory : kDownloadOtherFailure;
    }
  }
  if (::close(t.fd) != 0 && code == 0) {
    int err = errno;
    code = NoRoom(err) ? kDownloadOutOfMemory : kDownloadOtherFailure;
  }
  if (code == 0 && ::rename(temp.data(), path.c_str()) != 0) {
    LOG(LS_WARNING) << "DownloadToFile: cannot move the download to " << path << ", errno " << errno;
    code = kDownloadOtherFailure;
  }
  if (code != 0) {
    ::unlink(temp.data());
    LOG(LS_WARNING) << "DownloadToFile: failed, curl " << static_cast<int>(rc) << " ("
                    << curl_easy_strerror(rc) << "), code " << code;
  }
  return code;
}

}  // namespace platform
