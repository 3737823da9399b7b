// The whole mutable state of one door process. Every layer keeps its part of
// it here (the session, the caller, the host, the line, the lock, the open
// item file, ...), each part made on first use, so that main owns the one
// object the process runs on, and a test or a fuzz run starts from a fresh
// one by making another.
#pragma once

#include <cstddef>
#include <vector>

namespace lotmara {

class ProcessState {
 public:
  ProcessState() = default;
  ProcessState(const ProcessState&) = delete;
  ProcessState& operator=(const ProcessState&) = delete;
  // Destroys the parts, the newest first.
  ~ProcessState();

  // The part of type T, default-made the first time it is asked for.
  template <class T>
  T& Part() {
    const std::size_t id = IdOf<T>();
    if (id < slots_.size() && slots_[id]) return static_cast<Holder<T>*>(slots_[id])->value;
    auto* made = new Holder<T>();
    if (id >= slots_.size()) slots_.resize(id + 1, nullptr);
    slots_[id] = made;
    order_.push_back(id);
    return made->value;
  }

  // While alive, makes state the one the accessors read; the one before comes
  // back when it ends.
  class Use {
   public:
    explicit Use(ProcessState& state);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    ProcessState* before_;
  };

  // The state in use: the one main (or a test) put in use, else one made for
  // a program that never chose one (a benchmark driving the code directly).
  static ProcessState& Current();

 private:
  struct Slot {
    virtual ~Slot() = default;
  };
  template <class T>
  struct Holder final : Slot {
    T value{};
  };

  static std::size_t NextId();
  template <class T>
  static std::size_t IdOf() {
    static const std::size_t id = NextId();
    return id;
  }

  std::vector<Slot*> slots_;       // by the part's id
  std::vector<std::size_t> order_; // ids in the order the parts were made
};

// The part of type T of the state in use.
template <class T>
T& ProcessPart() {
  return ProcessState::Current().Part<T>();
}

}  // namespace lotmara
