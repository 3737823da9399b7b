#include "records/process_state.h"

#include <atomic>

namespace lotmara {

namespace {

ProcessState* inUse = nullptr;

}  // namespace

ProcessState::~ProcessState() {
  // A part's destructor may reach for another part: the accessors find this
  // state until the last part is gone, and a part made again that late is
  // destroyed in its turn.
  ProcessState* const before = inUse;
  inUse = this;
  while (!order_.empty()) {
    const std::size_t id = order_.back();
    order_.pop_back();
    Slot* slot = slots_[id];
    slots_[id] = nullptr;
    delete slot;
  }
  inUse = before == this ? nullptr : before;
}

std::size_t ProcessState::NextId() {
  static std::atomic<std::size_t> next{0};
  return next++;
}

ProcessState::Use::Use(ProcessState& state) : before_(inUse) { inUse = &state; }

ProcessState::Use::~Use() { inUse = before_; }

ProcessState& ProcessState::Current() {
  if (inUse) return *inUse;
  static ProcessState* unchosen = new ProcessState;  // lives as long as the program
  return *unchosen;
}

}  // namespace lotmara
