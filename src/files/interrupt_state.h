// What the interruption handlers of every host share with the rest of the run; for the files
// of the interruption alone.
#pragma once

#include <atomic>

#include "files/interrupt.h"

namespace romcarve::interrupt_state {

static_assert(std::atomic<const TemporaryFile*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

inline std::atomic<const TemporaryFile*> temporary_files[kMostTemporaryFiles] = {};
inline std::atomic<bool> deferring{false};
inline std::atomic<int> pending{0};
inline std::atomic<bool> stopping{false};  // StopAsIfInterrupted()

// For a handler: true when this interruption is only to be noted (the first one while
// InterruptsDeferred lives).
inline bool Noted(int signal_number) noexcept {
  int none = 0;
  return deferring.load() && pending.compare_exchange_strong(none, signal_number);
}

}  // namespace romcarve::interrupt_state
