#include "launcher/base/process_calls.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "launcher/base/errno_tables.h"
#include "launcher/base/file_calls.h"

namespace harrowmint {

namespace {
Failure failWith(ErrorName name) { return Failure{name}; }

void doNothing(int) {}

// Nothing blocked while the handler runs, no flags.
bool setPlainHandler(int signal, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  return ::sigaction(signal, &action, nullptr) == 0;
}

bool setCloseOnExec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}
}  // namespace

Result<PipeEnds> makeCloseOnExecPipe() {
  // pipe and then fcntl rather than pipe2, which macOS lacks. The launcher has
  // one thread, so no exec can slip in between the two.
  int ends[2];
  if (::pipe(ends) != 0) return failWith(pipeErrorName(errno));
  PipeEnds pipe{FileHandle(ends[0]), FileHandle(ends[1])};
  if (!setCloseOnExec(pipe.readEnd.get()) || !setCloseOnExec(pipe.writeEnd.get())) {
    return failWith(ErrorName::Unexpected);
  }
  return pipe;
}

Result<pid_t> forkProcess() {
  pid_t child = ::fork();
  if (child < 0) return failWith(forkErrorName(errno));
  return child;
}

int executeProgram(const char* path, char* const* arguments, char* const* environment) {
  ::execve(path, arguments, environment);
  return errno;
}

void endChildProcess(int status) { ::_exit(status); }

void endProcess(int status) { std::exit(status); }

pid_t currentProcessId() { return ::getpid(); }

Result<bool> catchSignalUnlessIgnored(int signal, void (*handler)(int), std::span<const int> alsoBlocked) {
  struct sigaction current;
  if (::sigaction(signal, nullptr, &current) != 0) {
    return failWith(signalActionErrorName(errno));
  }
  if (current.sa_handler == SIG_IGN) return false;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int other : alsoBlocked) sigaddset(&action.sa_mask, other);
  action.sa_flags = SA_RESTART;
  if (::sigaction(signal, &action, nullptr) != 0) {
    return failWith(signalActionErrorName(errno));
  }
  return true;
}

Status killChildAndWait(pid_t pid) {
  if (pid < 1) return failWith(ErrorName::InvalidArgument);
  if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) return failWith(ErrorName::Unexpected);
  if (auto waited = waitForChild(pid); !waited) return waited.failure();
  return {};
}

Result<int> waitForChild(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return failWith(ErrorName::Unexpected);
  }
}

Status catchBrokenPipe() {
  if (!setPlainHandler(SIGPIPE, doNothing)) return failWith(signalActionErrorName(errno));
  return {};
}

void raiseWithDefaultAction(int signal) {
  (void)setPlainHandler(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace harrowmint
