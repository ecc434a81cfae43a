#include "launcher/entry.h"

#include <cstdlib>

#include "launcher/base/allocator.h"
#include "launcher/base/file_calls.h"
#include "launcher/base/platform.h"
#include "launcher/base/process_calls.h"
#include "launcher/base/stage_log.h"
#include "launcher/run.h"
#include "launcher/run_report_printer.h"

namespace harrowmint {

int launcherMain(char* const* environment) {
  // Before anything is opened: a parent that closed the standard streams
  // would otherwise have the first files the run opens take their numbers.
  Status filled = fillClosedStandardDescriptors();
  if (!catchBrokenPipe()) {
    platform::lockStandardError();
    (void)writeAll(2, "failed to set noop SIGPIPE handler: OperationNotSupported\n");
    std::abort();
  }
  // A number that cannot be filled would go to the payload, the lock or the
  // tar file, so the start ends before it opens any of them.
  if (!filled) {
    writeErrorLine(filled.error());
    return 1;
  }
  Allocator allocator;
  RunReportPrinter printer;
  Status outcome = runLauncher(allocator, environment, printer);
  if (outcome) return 0;
  writeErrorLine(outcome.error());
  return 1;
}

}  // namespace harrowmint
