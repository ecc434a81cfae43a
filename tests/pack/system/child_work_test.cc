#include "pack/system/child_work.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "launcher/base/process_calls.h"
#include "pack/system/interruption.h"
#include "support/error_name_printing.h"

namespace harrowmint::pack {
namespace {

// Each test runs in a process of its own, as CTest runs them, so that the
// handlers and the notice stay with it.

// The child is the tool's helper, not a second tool: a signal sent to it
// alone must end it as it would end any program, and tell the tool nothing
// through the tool's own notice.
TEST(ReportFromChild, TheChildHasTheDefaultActionsAndNoneOfTheNotice) {
  ASSERT_TRUE(catchInterruptions());
  deferInterruptions();
  auto sent = reportFromChild([] {
    std::string seen;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction action;
      ::sigaction(signal, nullptr, &action);
      seen += action.sa_handler == SIG_DFL ? "default " : "caught ";
    }
    return seen + (interruptionNotice() < 0 ? "no notice" : "the notice");
  });
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(*sent, "default default default no notice");
  EXPECT_EQ(pendingInterruption(), 0);
}

TEST(ReportFromChild, AChildEndedByASignalOfItsOwnSendsNoReport) {
  ASSERT_TRUE(catchInterruptions());
  deferInterruptions();
  auto sent = reportFromChild([] {
    ::raise(SIGTERM);
    return std::string("worked on after SIGTERM");
  });
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(*sent, "");
  // The tool itself was not interrupted.
  EXPECT_EQ(pendingInterruption(), 0);
}

// A notice readable while this process has noted no signal (written by a
// process that shares the pipe) is not the work's end.
TEST(WaitForWork, WorkIsDoneOnlyWhenItsDescriptorIsReady) {
  ASSERT_TRUE(catchInterruptions());
  deferInterruptions();
  pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // The handler and the deferral as a plain fork inherits them.
    ::raise(SIGTERM);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  auto work = makeCloseOnExecPipe();
  ASSERT_TRUE(work.ok());
  auto woke = waitForWork(work->readEnd.get(), 50);
  ASSERT_TRUE(woke.ok());
  EXPECT_EQ(*woke, Wakening::TimeUp);
  work->writeEnd.close();
  woke = waitForWork(work->readEnd.get(), -1);
  ASSERT_TRUE(woke.ok());
  EXPECT_EQ(*woke, Wakening::WorkDone);
  EXPECT_EQ(pendingInterruption(), 0);
}

// A child that never ends is stopped at its time limit, and says so by
// name.
TEST(ReportFromChild, AChildPastItsTimeLimitIsStopped) {
  auto stuck = reportFromChild(
      [] {
        for (;;) pause();
        return std::string();
      },
      1);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), ErrorName::Timeout);
}

}  // namespace
}  // namespace harrowmint::pack
