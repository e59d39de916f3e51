#include "screenkit/terminal/signalend.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>

namespace signalend {
namespace {

std::array<std::atomic<Hook>, MaxHooks> hooks{};
static_assert(std::atomic<Hook>::is_always_lock_free, "a signal handler reads the hooks");

// The holds alive, and the first ending signal that came during them.
std::atomic<int> holds{0};
std::atomic<int> postponed{0};
std::atomic<int> claimedEndCode{NoEndCode};
std::atomic<bool> midLine{false};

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
  for (std::atomic<Hook>& slot : hooks) {
    Hook present = hook;
    slot.compare_exchange_strong(present, nullptr);
  }
}

void SetMidLine(bool value) {
  midLine = value;
}

void StartLine() {
  if (!midLine.exchange(false)) return;
  // A terminal that takes no more still gets the hook's own line.
  [[maybe_unused]] const ssize_t put = ::write(STDOUT_FILENO, "\n", 1);
}

void RunHooks(int signal) {
  for (const std::atomic<Hook>& slot : hooks) {
    if (const Hook hook = slot.load()) hook(signal);
  }
}

Hold::Hold() {
  holds.fetch_add(1);
}

// The handler runs between two instructions of this thread, never beside
// them: a signal that comes after the count reached 0 is acted on at once by
// its handler, one that came before is raised here.
Hold::~Hold() {
  if (holds.fetch_sub(1) != 1) return;
  if (const int signal = postponed.exchange(0)) raise(signal);
}

void ClaimEndCode(int code) {
  claimedEndCode.store(code);
}

int ClaimedEndCode() {
  return claimedEndCode.load();
}

bool Postpone(int signal) {
  if (holds.load() == 0) return false;
  int none = 0;
  postponed.compare_exchange_strong(none, signal);
  return true;
}

}  // namespace signalend
