#include "pack/system/child_work.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "launcher/base/file_calls.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/platform.h"
#include "launcher/base/process_calls.h"
#include "pack/system/interruption.h"

namespace harrowmint::pack {

Result<std::string> reportFromChild(const std::function<std::string()>& work, int timeLimitSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
  auto channel = makeCloseOnExecPipe();
  if (!channel) return channel.failure();
  FileHandle reportRead(std::move(channel->readEnd));
  FileHandle reportWrite(std::move(channel->writeEnd));
  pid_t parent = currentProcessId();
  // Blocked until the child has let go of the tool's handlers and notice:
  // a signal in between waits, and then takes the default action.
  auto mask = blockSignals(interruptionSignals());
  if (!mask) return mask.failure();
  auto child = forkProcess();
  if (!child) {
    restoreSignalMask(*mask);
    return child.failure();
  }
  if (*child == 0) {
    forgetInterruptionsInChild();
    restoreSignalMask(*mask);
    reportRead.close();
    // A tool killed outright takes the work with it; without the watch, the
    // child would work on, alone, into a folder nobody removes while it runs.
    if (!platform::endWithParent(parent)) endChildProcess(1);
    (void)writeAll(reportWrite.get(), work());
    endChildProcess(0);
  }
  restoreSignalMask(*mask);
  reportWrite.close();
  for (;;) {
    int timeout = -1;
    if (timeLimitSeconds > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<long long>(0, left.count()));
    }
    auto woke = waitForWork(reportRead.get(), timeout);
    if (woke && *woke == Wakening::Interrupted) {
      (void)killChildAndWait(*child);
      return Failure{ErrorName::OperationAborted};
    }
    if (woke && *woke == Wakening::TimeUp) {
      if (std::chrono::steady_clock::now() < deadline) continue;
      (void)killChildAndWait(*child);
      return Failure{ErrorName::Timeout};
    }
    if (!woke || *woke == Wakening::WorkDone) break;
  }
  std::string report;
  char buffer[4096];
  for (;;) {
    auto got = readSome(reportRead.get(), std::span<char>(buffer, sizeof buffer));
    if (!got || *got == 0) break;
    report.append(buffer, *got);
  }
  (void)waitForChild(*child);
  return report;
}

}  // namespace harrowmint::pack
