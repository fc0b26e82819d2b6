#include "src/conductor/uirecordgate.h"

#include <unordered_map>

#include "rtc/base/logging.h"
#include "src/conductor/uimessages.h"

namespace {

// Which gate each posted record belongs to, until the window frees it. A record is found by its
// address: it stays registered exactly as long as it is alive, so an address freed and handed out
// again is never mistaken for the old record.
struct Registry {
  std::mutex mutex;
  std::unordered_map<intptr_t, std::weak_ptr<UiRecordGate>> gates;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: windows free records at exit
  return *registry;
}

}  // namespace

std::shared_ptr<UiRecordGate> UiRecordGate::Create(int id, size_t max_waiting,
                                                   std::function<void()> wake) {
  return std::shared_ptr<UiRecordGate>(new UiRecordGate(id, max_waiting, std::move(wake)));
}

UiRecordGate::UiRecordGate(int id, size_t max_waiting, std::function<void()> wake)
    : id_(id), max_waiting_(max_waiting > 0 ? max_waiting : 1), wake_(std::move(wake)) {}

UiRecordGate::~UiRecordGate() { Close(); }

void UiRecordGate::Admit(intptr_t record) {
  ++waiting_;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.gates[record] = weak_from_this();
}

intptr_t UiRecordGate::Offer(intptr_t record) {
  if (record == 0) return 0;
  intptr_t replaced = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_ < max_waiting_ && latest_ == 0) {
      Admit(record);
      return record;
    }
    replaced = latest_;
    latest_ = record;
    if (replaced != 0) {
      ++replaced_;
      // Logged as the count passes each power of two: a flood does not flood the log too.
      if ((replaced_ & (replaced_ - 1)) == 0) {
        LOG(LS_WARNING) << "user-interface message " << id_ << ": " << replaced_
                        << " replaced by a newer one before the window took them";
      }
    }
  }
  if (replaced != 0) FreeUiMessageArgument(id_, replaced);
  return 0;
}

intptr_t UiRecordGate::TakeLatest() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (latest_ == 0 || waiting_ >= max_waiting_) return 0;
  const intptr_t record = latest_;
  latest_ = 0;
  Admit(record);
  return record;
}

void UiRecordGate::Close() {
  intptr_t held = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_ = nullptr;
    held = latest_;
    latest_ = 0;
  }
  if (held != 0) FreeUiMessageArgument(id_, held);
}

void UiRecordGate::Done() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiting_ > 0) --waiting_;
  // Under the lock: Close waits for a wake-up under way, so the controller it posts to is alive.
  if (latest_ != 0 && wake_) wake_();
}

void UiRecordGate::Release(intptr_t record) {
  if (record == 0) return;
  std::shared_ptr<UiRecordGate> gate;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.gates.find(record);
    if (it == registry.gates.end()) return;
    gate = it->second.lock();
    registry.gates.erase(it);
  }
  if (gate) gate->Done();
}

size_t UiRecordGate::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

size_t UiRecordGate::replaced() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return replaced_;
}
