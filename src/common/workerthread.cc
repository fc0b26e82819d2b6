#include "src/common/workerthread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

// Hands the new thread its owner and holds it back until Start has recorded it, as a thread
// created suspended and then resumed would be.
struct WorkerThread::Startup {
  WorkerThread* owner = nullptr;
  std::mutex mutex;
  std::condition_variable cv;
  bool recorded = false;  // the thread's id is stored
  bool resumed = false;
};

WorkerThread::~WorkerThread() {
  Join();
}

void* WorkerThread::WorkerThreadEntry(void* arg) {
  std::unique_ptr<Startup> startup(static_cast<Startup*>(arg));
  WorkerThread* owner = startup->owner;
  {
    std::unique_lock<std::mutex> lock(startup->mutex);
    owner->thread_id_.store(static_cast<uint32_t>(::syscall(SYS_gettid)),
                            std::memory_order_release);
    startup->recorded = true;
    startup->cv.notify_all();
    startup->cv.wait(lock, [&] { return startup->resumed; });
  }
  const uint32_t code = owner->Run();
  owner->exit_code_.store(code, std::memory_order_release);
  return nullptr;
}

WorkerThread::Handle WorkerThread::Start() {
  if (joinable_) return handle_;
  auto* startup = new Startup;
  startup->owner = this;
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, &WorkerThreadEntry, startup) != 0) {
    delete startup;
    return 0;
  }
  handle_ = thread;
  joinable_ = true;
  {
    std::unique_lock<std::mutex> lock(startup->mutex);
    startup->cv.wait(lock, [&] { return startup->recorded; });
    startup->resumed = true;
    startup->cv.notify_all();
  }
  return handle_;
}

int WorkerThread::Stop(bool wait) {
  thread_id_.store(0, std::memory_order_release);
  if (!wait || !joinable_) return 0;
  Join();
  return joinable_ ? 0 : 1;
}

void WorkerThread::Join() {
  if (!joinable_) return;
  // The thread cannot wait for itself; its owner joins it later from another thread.
  if (::pthread_equal(handle_, ::pthread_self())) return;
  ::pthread_join(handle_, nullptr);
  handle_ = 0;
  joinable_ = false;
  thread_id_.store(0, std::memory_order_release);
}
