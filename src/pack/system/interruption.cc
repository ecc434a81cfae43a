#include "pack/system/interruption.h"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/process_calls.h"

namespace harrowmint::pack {

namespace {
constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

// Lock-free atomics are the only shared state a handler may touch; the
// handler can run on any thread, libzstd's workers included.
std::atomic<bool> deferred{false};
std::atomic<int> pending{0};
std::atomic<int> noticeRead{-1};
std::atomic<int> noticeWrite{-1};
std::atomic<long long> notedAt{0};  // monotonic nanoseconds
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<long long>::is_always_lock_free);

// clock_gettime is async-signal-safe.
long long monotonicNanoseconds() {
  struct timespec now;
  if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void onInterruption(int signal) {
  if (deferred.load()) {
    int none = 0;
    // Only the first signal writes, so the pipe can never fill and block
    // the handler.
    if (pending.compare_exchange_strong(none, signal)) {
      int saved = errno;
      notedAt.store(monotonicNanoseconds());
      if (int fd = noticeWrite.load(); fd >= 0) (void)writeAll(fd, std::string_view("!", 1));
      errno = saved;
    }
    return;
  }
  // The signal is blocked while its handler runs, so the process ends the
  // moment this returns.
  raiseWithDefaultAction(signal);
}
}  // namespace

Status catchInterruptions() {
  if (noticeRead.load() < 0) {
    auto notice = makeCloseOnExecPipe();
    if (!notice) return notice.failure();
    noticeRead.store(notice->readEnd.release());
    noticeWrite.store(notice->writeEnd.release());
  }
  for (int signal : kInterruptions) {
    auto caught = catchSignalUnlessIgnored(signal, onInterruption, kInterruptions);
    if (!caught) return caught.failure();
  }
  return {};
}

void deferInterruptions() { deferred.store(true); }

std::span<const int> interruptionSignals() { return kInterruptions; }

void forgetInterruptionsInChild() {
  for (int signal : kInterruptions) (void)restoreDefaultActionUnlessIgnored(signal);
  deferred.store(false);
  pending.store(0);
  notedAt.store(0);
  // The tool's own pipe: a write here would wake the tool.
  FileHandle(noticeRead.exchange(-1)).close();
  FileHandle(noticeWrite.exchange(-1)).close();
}

int pendingInterruption() { return pending.load(); }

int interruptionNotice() { return noticeRead.load(); }

Result<Wakening> waitForWork(int workDone, int timeoutMilliseconds) {
  for (;;) {
    if (pendingInterruption() != 0) return Wakening::Interrupted;
    int notice = interruptionNotice();
    const int watched[] = {workDone, notice};
    auto ready = waitUntilReadable(std::span<const int>(watched, notice >= 0 ? 2 : 1), timeoutMilliseconds);
    if (!ready) return ready.failure();
    if (pendingInterruption() != 0) return Wakening::Interrupted;
    if (!ready->has_value()) return Wakening::TimeUp;
    if (**ready == 0) return Wakening::WorkDone;
    // Not this process's notice: the handler notes the signal before it
    // writes, and a signal noted since is seen at the loop's start. A wait
    // with a limit starts its time again, which only lengthens it.
    char stray;
    (void)readSome(notice, std::span<char>(&stray, 1));
  }
}

bool removalTimeIsUp() {
  if (pending.load() == 0) return false;
  // The handler notes the signal before its time: until the time is there
  // too, the removal has only just been asked to hurry.
  long long notedTime = notedAt.load();
  if (notedTime == 0) return false;
  return monotonicNanoseconds() - notedTime > kRemovalAfterSignalNanoseconds;
}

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
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

void catchInterruptionsFor(const InterruptibleVerb& verb, Diagnostics& diagnostics) {
  if (Status caught = catchInterruptions(); !caught) {
    diagnostics.warn(withError("signals cannot be caught", caught.error()) + "; an interrupted " +
                     std::string(verb.verb) + " leaves its " + std::string(verb.folder) + " for the next " +
                     std::string(verb.nextRun) + " to remove");
  }
}

std::string interruptedMessage(const InterruptibleVerb& verb, int signal, bool removed, std::string_view path,
                               std::string_view consequence) {
  std::string message =
      path.empty() ? std::string(verb.verb) + " interrupted by " : std::string(path) + ": interrupted by ";
  message += std::string(interruptionName(signal)) + (path.empty() ? "; its " : "; the ") + std::string(verb.folder);
  message += removed ? std::string(" was removed") : " is left for the next " + std::string(verb.verb) + " to remove";
  if (!consequence.empty()) message += " and " + std::string(consequence);
  return message;
}

}  // namespace harrowmint::pack
