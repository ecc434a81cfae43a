#pragma once

// Child processes, process ids and signals. Nothing here allocates, so the
// calls that follow a fork are safe in the child.

#include <signal.h>
#include <sys/types.h>

#include <span>

#include "launcher/base/file_handle.h"
#include "launcher/base/result.h"

namespace harrowmint {

// A pipe whose two ends are both close-on-exec.
struct PipeEnds {
  FileHandle readEnd;
  FileHandle writeEnd;
};

// pipe, then FD_CLOEXEC on the read end, then on the write end. Errors: EMFILE
// "ProcessFdQuotaExceeded", ENFILE "SystemFdQuotaExceeded", any other pipe
// failure "Unexpected" (the pipe table); when a flag cannot be set both ends
// are closed and the error is "Unexpected".
Result<PipeEnds> makeCloseOnExecPipe();
// Waits until every write end of the pipe whose read end readEnd is has been
// closed (the read would see the end), or until timeoutMilliseconds have
// passed, whichever comes first; a wait a signal interrupts goes on for the
// time that is left. Returns whether the end was seen; a wait that cannot be
// made returns false at once. Allocates nothing, so it is safe between fork
// and exec.
bool waitForWritersToClose(int readEnd, int timeoutMilliseconds);
// fork: the child's process id in the parent, 0 in the child. Errors by the
// fork table: EAGAIN and ENOMEM "SystemResources", any other code
// "Unexpected".
Result<pid_t> forkProcess();
// execve of path, which must be NUL-terminated. Returns only when the program
// did not start, with the errno of the failure (for executeErrorName).
int executeProgram(const char* path, char* const* arguments, char* const* environment);
// _exit: no at-exit handler runs and nothing is flushed.
[[noreturn]] void endChildProcess(int status);
// exit: the process's at-exit handlers run.
[[noreturn]] void endProcess(int status);

// Processes and signals, for the packing tool, which marks its working
// folders with its process id and removes them when it is interrupted.

pid_t currentProcessId();
// sigaction: handler for signal, with SA_RESTART and the signals in
// alsoBlocked blocked while it runs. A signal that is ignored (a tool
// started under nohup) stays ignored, and the result is false. Errors by the
// signal-action table: "InvalidArgument" for a signal that cannot be caught,
// "Unexpected".
Result<bool> catchSignalUnlessIgnored(int signal, void (*handler)(int), std::span<const int> alsoBlocked);
// kill(pid, SIGKILL), then waitpid until the child has ended: a helper
// process stopped at once, whatever it is doing, and reaped. Errors:
// "InvalidArgument" for an id below 1; "Unexpected".
Status killChildAndWait(pid_t pid);
// waitpid until the child has ended: its status as waitpid gives it. Errors:
// "Unexpected" (no such child).
Result<int> waitForChild(pid_t pid);
// sigaction: SIGPIPE handled by a function that does nothing, nothing
// blocked, no flags. A handler rather than the ignore disposition: writes to
// a closed pipe then fail with EPIPE instead of ending the process, and a
// program started by exec still begins with the default disposition, since
// exec resets handled signals but keeps ignored ones. Errors by the
// signal-action table.
Status catchBrokenPipe();
// The default action back for signal, then raise: the process ends by it,
// at once, or, inside a handler that has the signal blocked, as soon as the
// handler returns. Safe to call in a signal handler.
void raiseWithDefaultAction(int signal);
// sigaction: the default action back for signal, unless it is ignored,
// which stays (a tool started under nohup). Errors by the signal-action
// table.
Status restoreDefaultActionUnlessIgnored(int signal);
// pthread_sigmask: signals blocked for the calling thread, and the mask
// as it was before, for restoreSignalMask. Errors by the signal-action
// table.
Result<sigset_t> blockSignals(std::span<const int> signals);
// pthread_sigmask: the calling thread's mask set to mask; signals pending
// and no longer blocked are delivered.
void restoreSignalMask(const sigset_t& mask);

}  // namespace harrowmint
