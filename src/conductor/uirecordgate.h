// A bound on the user-interface messages of one kind that wait for the window. A server decides
// how often the controller hears of update offers and status codes, one body each; posted one
// message each they would pile up in the window's queue without end. The gate lets a few wait at a
// time; past that it keeps only the latest record and hands it over as soon as one of the waiting
// ones is done, so the window always ends on the newest state and nothing else piles up.
//
// Some records must be seen even when newer ones follow (an error the operator has to read): a
// record the gate's `lasting` test picks is replaced only by a newer one it picks too. So at most
// two are held: the newest lasting one, and behind it the newest of the others that came after.
//
// Threads: Offer and TakeLatest on the controller's main thread; Release (through
// FreeUiMessageArgument) on whichever thread frees a record, mostly the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class UiRecordGate : public std::enable_shared_from_this<UiRecordGate> {
 public:
  // `id` is the message the records travel in; `wake` is called (on the releasing thread) when a
  // held record may go now; it should post to the main thread, which then calls TakeLatest.
  // `lasting` (may be empty) picks the records that only their own kind replaces.
  static std::shared_ptr<UiRecordGate> Create(int id, size_t max_waiting,
                                              std::function<void()> wake,
                                              std::function<bool(intptr_t)> lasting = {});
  ~UiRecordGate();

  // A new heap record. Returns it when it may be posted now (it is counted as waiting from here
  // on); otherwise it is held, the ones it replaces freed, and 0 is returned.
  intptr_t Offer(intptr_t record);
  // The oldest held record when a place has come free (counted as waiting), else 0; call again
  // while it gives one.
  intptr_t TakeLatest();
  // No more wake-ups (the controller is going); the held record is freed.
  void Close();

  // For FreeUiMessageArgument: the record's gate, if any, counts it done. Call before freeing.
  static void Release(intptr_t record);

  size_t waiting() const;
  size_t replaced() const;

 private:
  struct Held {
    intptr_t record;
    bool lasting;
  };

  UiRecordGate(int id, size_t max_waiting, std::function<void()> wake,
               std::function<bool(intptr_t)> lasting);
  void Admit(intptr_t record);  // under mutex_
  void Done();

  const int id_;
  const size_t max_waiting_;
  const std::function<bool(intptr_t)> lasting_;
  mutable std::mutex mutex_;
  std::function<void()> wake_;
  size_t waiting_ = 0;
  // Oldest first: a lasting record, then the newest other one that came after it.
  std::vector<Held> held_;
  // Records replaced by a newer one before the window saw them (logged as the count grows).
  size_t replaced_ = 0;
};
