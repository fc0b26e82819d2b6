// Signals and slots in the library's style: an object that receives signals derives from
// sigslot::has_slots<>, connects with `signal.connect(this, &Class::Method)`, and is disconnected
// from every signal when it is destroyed. Signals are emitted and connected on their owner's thread;
// the lock only keeps a destroyed receiver from being called while another thread tears it down.
#pragma once

#include <algorithm>
#include <functional>
#include <list>
#include <mutex>
#include <set>

namespace sigslot {

class signal_base_interface;

class has_slots_interface {
 public:
  virtual void signal_connect(signal_base_interface* sender) = 0;
  virtual void signal_disconnect(signal_base_interface* sender) = 0;

 protected:
  virtual ~has_slots_interface() = default;
};

class signal_base_interface {
 public:
  virtual void slot_disconnect(has_slots_interface* slot) = 0;

 protected:
  virtual ~signal_base_interface() = default;
};

template <class = void>
class has_slots : public has_slots_interface {
 public:
  has_slots() = default;
  has_slots(const has_slots&) = delete;
  has_slots& operator=(const has_slots&) = delete;
  ~has_slots() override { disconnect_all(); }

  void signal_connect(signal_base_interface* sender) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    senders_.insert(sender);
  }
  void signal_disconnect(signal_base_interface* sender) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    senders_.erase(sender);
  }
  void disconnect_all() {
    std::set<signal_base_interface*> senders;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      senders.swap(senders_);
    }
    for (auto* s : senders) s->slot_disconnect(this);
  }

 private:
  std::recursive_mutex mutex_;
  std::set<signal_base_interface*> senders_;
};

template <typename... Args>
class signal : public signal_base_interface {
 public:
  signal() = default;
  signal(const signal&) = delete;
  signal& operator=(const signal&) = delete;
  ~signal() override { disconnect_all(); }

  template <class Dest>
  void connect(Dest* dest, void (Dest::*method)(Args...)) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    slots_.push_back(
        Slot{dest, ++next_id_, [dest, method](Args... args) { (dest->*method)(args...); }});
    dest->signal_connect(this);
  }

  void disconnect(has_slots_interface* dest) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    slots_.remove_if([dest](const Slot& s) { return s.dest == dest; });
    dest->signal_disconnect(this);
  }

  void disconnect_all() {
    std::list<Slot> slots;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      slots.swap(slots_);
    }
    for (auto& s : slots) s.dest->signal_disconnect(this);
  }

  void slot_disconnect(has_slots_interface* dest) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    slots_.remove_if([dest](const Slot& s) { return s.dest == dest; });
  }

  bool is_empty() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return slots_.empty();
  }

  // Calls each slot connected when the emission starts; a slot disconnected by an earlier slot
  // during this emission is skipped.
  void emit(Args... args) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::list<unsigned long> order;
    for (auto& s : slots_) order.push_back(s.id);
    for (auto id : order) {
      auto it = std::find_if(slots_.begin(), slots_.end(),
                             [id](const Slot& s) { return s.id == id; });
      if (it == slots_.end()) continue;
      auto fn = it->fn;
      fn(args...);
    }
  }
  void operator()(Args... args) { emit(args...); }

 private:
  struct Slot {
    has_slots_interface* dest;
    unsigned long id;
    std::function<void(Args...)> fn;
  };
  std::recursive_mutex mutex_;
  std::list<Slot> slots_;
  unsigned long next_id_ = 0;
};

using signal0 = signal<>;
template <typename A1>
using signal1 = signal<A1>;
template <typename A1, typename A2>
using signal2 = signal<A1, A2>;
template <typename A1, typename A2, typename A3>
using signal3 = signal<A1, A2, A3>;
template <typename A1, typename A2, typename A3, typename A4>
using signal4 = signal<A1, A2, A3, A4>;

}  // namespace sigslot
