// A thread object that runs its owner's Run operation. Start creates the thread held back until
// its handle and id are recorded, then lets it run; Stop or Join waits for it to end.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>

class WorkerThread {
 public:
  using Handle = pthread_t;

  WorkerThread() = default;
  // Joins a thread that is still running: its owner should have stopped it before.
  virtual ~WorkerThread();

  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // What the thread runs; the result is the thread's exit code.
  virtual uint32_t Run() = 0;

  // Starts the thread unless one exists; returns its handle, or 0 when none could be started.
  Handle Start();
  // Clears the thread id. With wait and a thread present: waits for it without time-out, forgets
  // it and returns 1. Otherwise 0 (also on the thread itself, which cannot wait for itself).
  int Stop(bool wait);
  // Waits for the thread without time-out and forgets it. Does nothing on the thread itself.
  void Join();

  Handle handle() const { return handle_; }
  // The running thread's id (the kernel's thread id); 0 when none.
  uint32_t thread_id() const { return thread_id_.load(std::memory_order_acquire); }
  // The exit code of the last thread that ended (the result of Run).
  uint32_t exit_code() const { return exit_code_.load(std::memory_order_acquire); }

 private:
  struct Startup;
  static void* WorkerThreadEntry(void* arg);

  Handle handle_ = 0;
  bool joinable_ = false;
  std::atomic<uint32_t> thread_id_{0};
  std::atomic<uint32_t> exit_code_{0};
};
