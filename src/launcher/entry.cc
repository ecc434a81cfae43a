#include "launcher/entry.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>

#include "launcher/base/allocator.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/platform.h"
#include "launcher/run.h"
#include "launcher/run_report_printer.h"
#include "launcher/base/stage_log.h"

namespace harrowmint {

namespace {
void ignoreBrokenPipe(int) {}

// A handler rather than SIG_IGN: writes to a closed pipe then fail with EPIPE
// instead of ending the process, and the relaunched `open` still starts with
// the default disposition, since exec resets handled signals but keeps ignored
// ones.
bool installBrokenPipeHandler() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = ignoreBrokenPipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  return ::sigaction(SIGPIPE, &action, nullptr) == 0;
}
}  // namespace

int launcherMain(char* const* environment) {
  // Before anything is opened: a parent that closed the standard streams
  // would otherwise have the first files the run opens take their numbers.
  fillClosedStandardDescriptors();
  if (!installBrokenPipeHandler()) {
    platform::lockStandardError();
    (void)writeAll(2, "failed to set noop SIGPIPE handler: OperationNotSupported\n");
    std::abort();
  }
  Allocator allocator;
  RunReportPrinter printer;
  Status outcome = runLauncher(allocator, environment, printer);
  if (outcome) return 0;
  writeErrorLine(outcome.error());
  return 1;
}

}  // namespace harrowmint
