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
                                                   std::function<void()> wake,
                                                   std::function<bool(intptr_t)> lasting) {
  return std::shared_ptr<UiRecordGate>(
      new UiRecordGate(id, max_waiting, std::move(wake), std::move(lasting)));
}

UiRecordGate::UiRecordGate(int id, size_t max_waiting, std::function<void()> wake,
                           std::function<bool(intptr_t)> lasting)
    : id_(id),
      max_waiting_(max_waiting > 0 ? max_waiting : 1),
      lasting_(std::move(lasting)),
      wake_(std::move(wake)) {}

UiRecordGate::~UiRecordGate() { Close(); }

void UiRecordGate::Admit(intptr_t record) {
  ++waiting_;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.gates[record] = weak_from_this();
}

intptr_t UiRecordGate::Offer(intptr_t record) {
  if (record == 0) return 0;
  const bool lasting = lasting_ && lasting_(record);
  std::vector<intptr_t> replaced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_ < max_waiting_ && held_.empty()) {
      Admit(record);
      return record;
    }
    // A lasting record goes only for a newer lasting one; any other for anything newer.
    std::vector<Held> kept;
    for (const Held& h : held_) {
      if (h.lasting && !lasting) {
        kept.push_back(h);
      } else {
        replaced.push_back(h.record);
      }
    }
    kept.push_back({record, lasting});
    held_ = std::move(kept);
    for (size_t i = 0; i < replaced.size(); ++i) {
      ++replaced_;
      // Logged as the count passes each power of two: a flood does not flood the log too.
      if ((replaced_ & (replaced_ - 1)) == 0) {
        LOG(LS_WARNING) << "user-interface message " << id_ << ": " << replaced_
                        << " replaced by a newer one before the window took them";
      }
    }
  }
  for (intptr_t r : replaced) FreeUiMessageArgument(id_, r);
  return 0;
}

intptr_t UiRecordGate::TakeLatest() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_.empty() || waiting_ >= max_waiting_) return 0;
  const intptr_t record = held_.front().record;
  held_.erase(held_.begin());
  Admit(record);
  return record;
}

void UiRecordGate::Close() {
  std::vector<Held> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_ = nullptr;
    held.swap(held_);
  }
  for (const Held& h : held) FreeUiMessageArgument(id_, h.record);
}

void UiRecordGate::Done() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiting_ > 0) --waiting_;
  // Under the lock: Close waits for a wake-up under way, so the controller it posts to is alive.
  if (!held_.empty() && wake_) wake_();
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
