/*
 * Shares lock-free slots and flags with the interruption handlers: a handler notes a signal in
 * pending, and the run turns it into an Interrupted exception where it calls StopIfInterrupted.
 */
#include "files/interrupt.h"
#include "files/interrupt_state.h"

namespace romcarve {

using interrupt_state::deferring;
using interrupt_state::pending;
using interrupt_state::stopping;
using interrupt_state::temporary_files;

int RegisterTemporaryFile(const TemporaryFile* file) noexcept {
  for (int i = 0; i < kMostTemporaryFiles; ++i) {
    // A failed exchange writes the slot's occupant into free, so each slot needs a fresh null.
    const TemporaryFile* free = nullptr;
    if (temporary_files[i].compare_exchange_strong(free, file)) return i;
  }
  return -1;
}

void UnregisterTemporaryFile(int slot) noexcept {
  if (slot >= 0 && slot < kMostTemporaryFiles) temporary_files[slot].store(nullptr);
}

InterruptsDeferred::InterruptsDeferred() noexcept {
  // Cleared before deferring is set, or a signal noted in between would be lost.
  pending.store(0);
  stopping.store(false);
  deferring.store(true);
}

InterruptsDeferred::~InterruptsDeferred() {
  deferring.store(false);
  pending.store(0);
  stopping.store(false);
}

void StopAsIfInterrupted() noexcept { stopping.store(deferring.load()); }

int PendingInterrupt() noexcept { return pending.load(); }

void StopIfInterrupted() {
  if (const int signal_number = pending.load(); signal_number != 0 || stopping.load()) {
    throw Interrupted(signal_number);
  }
}

}  // namespace romcarve
