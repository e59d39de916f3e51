#include "screenkit/signalend.h"

#include <atomic>

namespace signalend {
namespace {

std::atomic<Hook> hook{nullptr};
static_assert(std::atomic<Hook>::is_always_lock_free, "a signal handler reads the hook");

}  // namespace

void SetHook(Hook h) {
  hook.store(h);
}

void RunHook(int signal) {
  if (const Hook h = hook.load()) h(signal);
}

}  // namespace signalend
