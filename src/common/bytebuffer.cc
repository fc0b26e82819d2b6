#include "src/common/bytebuffer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The capacity the growth rule gives for n bytes: n + 1027 with the low ten bits cleared.
int GrownCapacity(int n) {
  return (n + 1027) & ~1023;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close itself succeeded (a deferred write error shows
  // up here on some file systems).
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

}  // namespace

ByteBuffer::ByteBuffer(int n) {
  if (n > 0 && Grow(n)) length_ = n;
}

ByteBuffer::~ByteBuffer() {
  Free();
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    Free();
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void ByteBuffer::Reset() {
  data_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

void ByteBuffer::Free() {
  std::free(data_);
  Reset();
}

bool ByteBuffer::Grow(int n) {
  if (n <= capacity_) return true;
  if (n < 0 || n > kMaxLength) return false;
  const int capacity = GrownCapacity(n);
  auto* grown = static_cast<uint8_t*>(std::realloc(data_, static_cast<size_t>(capacity)));
  if (!grown) return false;
  std::memset(grown + length_, 0, static_cast<size_t>(capacity - length_));
  data_ = grown;
  capacity_ = capacity;
  return true;
}

int ByteBuffer::Append(const void* bytes, int count) {
  if (!bytes || count <= 0) return 0;
  if (count > kMaxLength - length_ || !Grow(length_ + count)) return 0;
  std::memcpy(data_ + length_, bytes, static_cast<size_t>(count));
  length_ += count;
  return count;
}

void ByteBuffer::Clear() {
  length_ = 0;
}

void ByteBuffer::Erase(int pos, int count) {
  if (count <= 0 || pos < 0 || pos >= length_) return;
  if (count < length_ - pos) {
    std::memmove(data_ + pos, data_ + pos + count, static_cast<size_t>(length_ - pos - count));
    length_ -= count;
  } else {
    length_ = pos;
  }
}

bool ByteBuffer::Reserve(int n) {
  if (capacity_ >= n) return false;
  return Grow(n);
}

int ByteBuffer::Put(int offset, const void* bytes, int count) {
  if (offset < 0) offset = length_;
  if (!bytes || count == 0) {
    if (offset == 0) length_ = 0;
    return 0;
  }
  if (count < 0 || count > kMaxLength - offset || !Grow(offset + count)) return 0;
  // A gap behind the old end must not show bytes of some earlier content.
  if (offset > length_) std::memset(data_ + length_, 0, static_cast<size_t>(offset - length_));
  std::memcpy(data_ + offset, bytes, static_cast<size_t>(count));
  length_ = offset + count;
  return length_;
}

bool ByteBuffer::LoadFile(const std::string& path, int max_bytes) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  const int64_t limit = max_bytes > 0 ? max_bytes : kMaxLength;
  if (st.st_size > limit) return false;

  // Read into fresh storage so that a failure leaves this buffer untouched. The size is only a
  // hint: the file is read to its end, whatever it holds by then.
  ByteBuffer loaded;
  if (!loaded.Grow(st.st_size > 0 ? static_cast<int>(st.st_size) : 1)) return false;
  while (true) {
    if (loaded.length_ >= limit) {
      // At the limit, one probe byte tells a file that ends here from one that is too large.
      char probe;
      ssize_t got;
      do {
        got = ::read(fd.get(), &probe, 1);
      } while (got < 0 && errno == EINTR);
      if (got != 0) return false;
      break;
    }
    // Keep the four terminating zeros behind whatever is read.
    // A file that outgrows its size (or has none, like a pipe) doubles the storage each time.
    if (loaded.capacity_ - 4 - loaded.length_ <= 0) {
      const int64_t want =
          std::min<int64_t>(std::max<int64_t>(2 * int64_t{loaded.length_}, 1), limit);
      if (!loaded.Grow(static_cast<int>(want))) return false;
    }
    int64_t room = loaded.capacity_ - 4 - loaded.length_;
    if (room > limit - loaded.length_) room = limit - loaded.length_;
    const ssize_t got = ::read(fd.get(), loaded.data_ + loaded.length_, static_cast<size_t>(room));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    loaded.length_ += static_cast<int>(got);
  }
  *this = std::move(loaded);
  return true;
}

bool ByteBuffer::SaveFile(const std::string& path) const {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return false;
  int written = 0;
  while (written < length_) {
    const ssize_t n = ::write(fd.get(), data_ + written, static_cast<size_t>(length_ - written));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<int>(n);
  }
  return fd.Close();
}
