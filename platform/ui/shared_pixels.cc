#include "platform/ui/shared_pixels.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>

#include "rtc/base/logging.h"

namespace ui {

SharedPixels::SharedPixels(int width, int height) : width_(width), height_(height) {
  const size_t bytes =
      static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(uint32_t);
  // Readable and writable by this user alone: the server checks the client's right to the
  // segment against these bits.
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  void* at = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
  if (id >= 0) {
    // Removed at once: it lives while it is attached (here, and in the server once the backend
    // attaches it there, which Linux allows), and nothing is left behind if the program dies.
    shmctl(id, IPC_RMID, nullptr);
  }
  if (at == reinterpret_cast<void*>(-1)) {
    LOG(LS_WARNING) << "SharedPixels: no shared memory for " << width << "x" << height << " ("
                    << std::strerror(errno) << "); the picture is copied to the window";
    plain_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
    pixels_ = plain_.data();
    return;
  }
  // A new segment is zero-filled.
  segment_ = id;
  pixels_ = static_cast<uint32_t*>(at);
}

SharedPixels::~SharedPixels() {
  if (segment_ >= 0) shmdt(pixels_);
}

}  // namespace ui
