#include "launcher/base/process_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

int64_t monotonicMilliseconds() {
  struct timespec now;
  if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return -1;
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
}  // namespace

Result<PipeEnds> makeCloseOnExecPipe() {
  // pipe and then fcntl rather than pipe2, which macOS lacks. The launcher has
  // one thread, so no exec can slip in between the two.
  int ends[2];
  if (::pipe(ends) != 0) return failWith(pipeErrorName(errno));
  // The handles own both ends from here on, so the early return below leaks neither.
  PipeEnds pipe{FileHandle(ends[0]), FileHandle(ends[1])};
  if (!setCloseOnExec(pipe.readEnd.get()) || !setCloseOnExec(pipe.writeEnd.get())) {
    return failWith(ErrorName::Unexpected);
  }
  return pipe;
}

bool waitForWritersToClose(int readEnd, int timeoutMilliseconds) {
  const int64_t start = monotonicMilliseconds();
  int64_t left = timeoutMilliseconds;
  for (;;) {
    struct pollfd watched = {readEnd, POLLIN, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(left));
    if (ready > 0) {
      // Nothing is ever written into the pipe, so readable means its end
      // (POLLIN on macOS, POLLHUP on Linux).
      char any;
      ssize_t count;
      do {
        count = ::read(readEnd, &any, 1);
      } while (count < 0 && errno == EINTR);
      return count == 0;
    }
    if (ready == 0 || errno != EINTR) return false;
    // Without a clock the interrupted wait cannot know what is left, and
    // ends rather than starting again from the whole bound.
    const int64_t now = monotonicMilliseconds();
    if (start < 0 || now < 0) return false;
    left = timeoutMilliseconds - (now - start);
    if (left <= 0) return false;
  }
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

// A forked child holds copies of the parent's unflushed stdio buffers and at-exit handlers;
// std::exit would flush and run them a second time.
void endChildProcess(int status) { ::_exit(status); }

void endProcess(int status) { std::exit(status); }

pid_t currentProcessId() { return ::getpid(); }

Result<bool> catchSignalUnlessIgnored(int signal, void (*handler)(int), std::span<const int> alsoBlocked) {
  struct sigaction current;
  if (::sigaction(signal, nullptr, &current) != 0) {
    return failWith(signalActionErrorName(errno));
  }
  // Asking first matters: installing the handler straight away would undo an inherited ignore.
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
  // ESRCH goes on to the wait, since a child that has already ended still has to be reaped.
  if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) return failWith(ErrorName::Unexpected);
  if (auto waited = waitForChild(pid); !waited) return waited.failure();
  return {};
}

Result<int> waitForChild(pid_t pid) {
  int status = 0;
  for (;;) {
    // The status is the encoded one: a child that exits with 3 gives 768, so callers need
    // WIFEXITED and WEXITSTATUS.
    if (::waitpid(pid, &status, 0) == pid) return status;
    // A handler installed without SA_RESTART can interrupt the wait while the child still runs, so
    // EINTR waits again.
    if (errno != EINTR) return failWith(ErrorName::Unexpected);
  }
}

Status catchBrokenPipe() {
  if (!setPlainHandler(SIGPIPE, doNothing)) return failWith(signalActionErrorName(errno));
  return {};
}

Status restoreDefaultActionUnlessIgnored(int signal) {
  struct sigaction current;
  if (::sigaction(signal, nullptr, &current) != 0) return failWith(signalActionErrorName(errno));
  if (current.sa_handler == SIG_IGN) return {};
  if (!setPlainHandler(signal, SIG_DFL)) return failWith(signalActionErrorName(errno));
  return {};
}

Result<sigset_t> blockSignals(std::span<const int> signals) {
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal : signals) sigaddset(&blocked, signal);
  sigset_t before;
  // pthread_sigmask returns its error rather than setting errno.
  if (int error = ::pthread_sigmask(SIG_BLOCK, &blocked, &before); error != 0) {
    return failWith(signalActionErrorName(error));
  }
  return before;
}

void restoreSignalMask(const sigset_t& mask) { (void)::pthread_sigmask(SIG_SETMASK, &mask, nullptr); }

void raiseWithDefaultAction(int signal) {
  (void)setPlainHandler(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace harrowmint
