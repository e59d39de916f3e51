/*
 * Keeps the hooks in a fixed table of lock-free atomics, null marking a free slot, so a signal
 * handler can walk it during a change.
 */
#include "screenkit/signalend.h"

#include <array>
#include <atomic>

namespace signalend {
namespace {

std::array<std::atomic<Hook>, MaxHooks> hooks{};
static_assert(std::atomic<Hook>::is_always_lock_free, "a signal handler reads the hooks");

}  // namespace

bool AddHook(Hook hook) {
  for (std::atomic<Hook>& slot : hooks) {
    if (slot.load() == hook) return true;
  }
  for (std::atomic<Hook>& slot : hooks) {
    Hook empty = nullptr;
    if (slot.compare_exchange_strong(empty, hook)) return true;
  }
  return false;
}

void RemoveHook(Hook hook) {
  // `present` is set anew for each slot because a failed exchange overwrites it.
  for (std::atomic<Hook>& slot : hooks) {
    Hook present = hook;
    slot.compare_exchange_strong(present, nullptr);
  }
}

void RunHooks(int signal) {
  for (const std::atomic<Hook>& slot : hooks) {
    if (const Hook hook = slot.load()) hook(signal);
  }
}

}  // namespace signalend
