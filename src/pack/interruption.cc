#include "pack/interruption.h"

#include <signal.h>

#include <atomic>

#include "launcher/base/process_calls.h"

namespace harrowmint::pack {

namespace {
constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

// Lock-free atomics are the only shared state a handler may touch; the
// handler can run on any thread, libzstd's workers included.
std::atomic<bool> deferred{false};
std::atomic<int> pending{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void onInterruption(int signal) {
  if (deferred.load()) {
    int none = 0;
    pending.compare_exchange_strong(none, signal);
    return;
  }
  // The signal is blocked while its handler runs, so the process ends the
  // moment this returns.
  raiseWithDefaultAction(signal);
}
}  // namespace

Status catchInterruptions() {
  for (int signal : kInterruptions) {
    auto caught = catchSignalUnlessIgnored(signal, onInterruption, kInterruptions);
    if (!caught) return caught.failure();
  }
  return {};
}

void deferInterruptions() { deferred.store(true); }

int pendingInterruption() { return pending.load(); }

void resumeInterruptions() {
  deferred.store(false);
  int signal = pending.exchange(0);
  if (signal == 0) return;
  raiseWithDefaultAction(signal);
  // raise returns only when this thread has the signal blocked; the status
  // is then the one a shell shows for a process the signal ended.
  endProcess(128 + signal);
}

std::string_view interruptionName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
  }
}

}  // namespace harrowmint::pack
