#include "launcher/base/process_calls.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/error_name_printing.h"

namespace harrowmint {
namespace {

TEST(ProcessCalls, ChildrenAreWaitedForOrKilled) {
  pid_t ending = fork();
  if (ending == 0) _exit(3);
  auto status = waitForChild(ending);
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3);
  EXPECT_EQ(waitForChild(ending).error(), ErrorName::Unexpected);  // reaped already

  pid_t sleeping = fork();
  if (sleeping == 0) {
    for (;;) pause();
  }
  EXPECT_TRUE(killChildAndWait(sleeping).ok());
  errno = 0;
  EXPECT_EQ(kill(sleeping, 0), -1) << "the child is still there";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(killChildAndWait(0).error(), ErrorName::InvalidArgument);
}

// The relaunch child's wait for the launcher's end: the end of a pipe whose
// write ends are held elsewhere, here by a child that ends when told to, or
// that stays. Every copy of the write end must be gone for the wait to see
// the end; while one is held the wait gives up after its bound.
TEST(ProcessCalls, WaitForWritersToCloseSeesTheLastWriterGo) {
  for (bool writerEnds : {true, false}) {
    SCOPED_TRACE(writerEnds ? "the writer ends" : "the writer stays");
    auto watched = makeCloseOnExecPipe();
    auto release = makeCloseOnExecPipe();
    ASSERT_TRUE(watched && release);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      release->writeEnd.close();
      char any;
      (void)!read(release->readEnd.get(), &any, 1);
      _exit(0);
    }
    watched->writeEnd.close();
    release->readEnd.close();
    if (writerEnds) release->writeEnd.close();
    EXPECT_EQ(waitForWritersToClose(watched->readEnd.get(), writerEnds ? 600000 : 50), writerEnds);
    release->writeEnd.close();
    ASSERT_TRUE(waitForChild(writer));
  }
  // A write end this process still holds keeps the end away as well.
  auto own = makeCloseOnExecPipe();
  ASSERT_TRUE(own);
  EXPECT_FALSE(waitForWritersToClose(own->readEnd.get(), 20));
  own->writeEnd.close();
  EXPECT_TRUE(waitForWritersToClose(own->readEnd.get(), 600000));
}

void exitSeven(int) { _exit(7); }

// Each case in a child of its own, whose end shows what the signal did.
TEST(ProcessCalls, CaughtIgnoredAndDefaultSignals) {
  struct Case {
    const char* what;
    bool ignoredBefore;
    bool raiseDefault;
    int exitStatus;  // -1: ended by the signal
  };
  const Case cases[] = {
      {"caught", false, false, 7},
      {"left ignored", true, false, 0},
      {"default action back", false, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A child inherits ignored signals, for instance under nohup, so the starting state is set
      // explicitly.
      signal(SIGHUP, c.ignoredBefore ? SIG_IGN : SIG_DFL);
      const int blocked[] = {SIGTERM};
      auto caught = catchSignalUnlessIgnored(SIGHUP, exitSeven, blocked);
      // The result says whether the handler was installed, so it must be the opposite of
      // ignoredBefore.
      if (!caught || *caught == c.ignoredBefore) _exit(3);
      if (c.raiseDefault) raiseWithDefaultAction(SIGHUP);
      raise(SIGHUP);
      // Reached when the signal was ignored. Otherwise the handler has left with 7 or the signal
      // has ended the child.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.exitStatus < 0) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGHUP);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), c.exitStatus);
    }
  }
  // The system lets no process catch SIGKILL, so this changes nothing in the test program itself.
  EXPECT_EQ(catchSignalUnlessIgnored(SIGKILL, exitSeven, {}).error(), ErrorName::InvalidArgument);
}

// In a child: a write to a pipe without a reader fails instead of ending
// the process, and the disposition is a handler, which exec resets.
TEST(ProcessCalls, BrokenPipeBecomesAnError) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    if (!catchBrokenPipe()) _exit(3);
    struct sigaction now;
    if (sigaction(SIGPIPE, nullptr, &now) != 0 || now.sa_handler == SIG_IGN || now.sa_handler == SIG_DFL ||
        (now.sa_flags & (SA_RESTART | SA_RESETHAND | SA_SIGINFO)) != 0) {
      _exit(4);
    }
    int ends[2];
    if (pipe(ends) != 0) _exit(5);
    // The pipe was made after the fork, so this was its only reader.
    close(ends[0]);
    // Each failing step has its own exit status, from 3 to 6, which the parent's last check
    // prints.
    _exit(write(ends[1], "x", 1) < 0 && errno == EPIPE ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace harrowmint
