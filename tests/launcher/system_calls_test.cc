/*
 * Exercises the launcher's wrappers around system calls: how each call's errno becomes an
 * ErrorName, and what the wrappers do to real files, descriptors, memory and processes. The table
 * test feeds raw errno values to the mapping functions, while the later tests provoke real
 * failures and expect the names those tables give. File tests work below a temporary folder of
 * their own and hand its open descriptor to the calls that take names relative to a directory.
 * Tests whose outcome is the end of a process, or its loss of a mapping, fork a child and read the
 * answer from its wait status.
 */
#include "launcher/system_calls.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "launcher/allocator.h"
#include "support/error_name_printing.h"
#include "support/temp_dir.h"

namespace harrowmint {
namespace {

using testing::TempDir;

// The same errno means different things to different calls, so each call has its own table. EBADF
// is NotOpenForReading from read, NotOpenForWriting from write and Unexpected from lock, where it
// has no special name. The rows expecting Unexpected pin that down: a code that one table knows
// must not leak into another.
TEST(SystemCalls, ErrnoTables) {
  using Table = ErrorName (*)(int);
  // The mapping functions share one signature, so a plain function pointer lets one loop cover
  // them.
  struct Case {
    const char* table;
    Table toName;
    int code;
    ErrorName name;
  };
  // ENOTSUP and EOPNOTSUPP are one number on Linux and two on macOS, so the lock rows name both; a
  // table that knew only one of them would pass on Linux alone.
  const Case cases[] = {
      {"open", openErrorName, EPERM, ErrorName::AccessDenied},
      {"open", openErrorName, ENOENT, ErrorName::FileNotFound},
      {"open", openErrorName, EBUSY, ErrorName::DeviceBusy},
      {"open", openErrorName, EOVERFLOW, ErrorName::FileTooBig},
      {"open", openErrorName, ENOTSUP, ErrorName::FileLocksNotSupported},
      {"open", openErrorName, EMFILE, ErrorName::ProcessFdQuotaExceeded},
      {"open", openErrorName, EROFS, ErrorName::Unexpected},
      {"read", readErrorName, EBADF, ErrorName::NotOpenForReading},
      {"read", readErrorName, ENOBUFS, ErrorName::SystemResources},
      {"read", readErrorName, ENOTCONN, ErrorName::SocketNotConnected},
      {"read", readErrorName, EPERM, ErrorName::Unexpected},
      {"write", writeErrorName, EPERM, ErrorName::AccessDenied},
      {"write", writeErrorName, EBADF, ErrorName::NotOpenForWriting},
      {"write", writeErrorName, EPIPE, ErrorName::BrokenPipe},
      {"write", writeErrorName, EDQUOT, ErrorName::DiskQuota},
      {"write", writeErrorName, ENOENT, ErrorName::Unexpected},
      {"file status", fileStatusErrorName, EACCES, ErrorName::AccessDenied},
      {"file status", fileStatusErrorName, EBADF, ErrorName::Unexpected},
      {"path status", pathStatusErrorName, ENOTDIR, ErrorName::FileNotFound},
      {"path status", pathStatusErrorName, ELOOP, ErrorName::SymLinkLoop},
      {"mkdir", makeDirectoryErrorName, ENOTCONN, ErrorName::FileNotFound},
      {"mkdir", makeDirectoryErrorName, EMLINK, ErrorName::LinkQuotaExceeded},
      {"mkdir", makeDirectoryErrorName, EEXIST, ErrorName::PathAlreadyExists},
      {"remove", removeErrorName, ENOTEMPTY, ErrorName::DirNotEmpty},
      {"remove", removeErrorName, EEXIST, ErrorName::DirNotEmpty},
      {"remove", removeErrorName, EIO, ErrorName::FileSystem},
      {"remove", removeErrorName, EBUSY, ErrorName::FileBusy},
      {"symlink", symlinkErrorName, EEXIST, ErrorName::PathAlreadyExists},
      {"symlink", symlinkErrorName, EBUSY, ErrorName::Unexpected},
      {"realpath", realPathErrorName, ENOTSUP, ErrorName::NotSupported},
      {"realpath", realPathErrorName, EPERM, ErrorName::Unexpected},
      {"rename", renameErrorName, EXDEV, ErrorName::RenameAcrossMountPoints},
      {"rename", renameErrorName, ENOTEMPTY, ErrorName::PathAlreadyExists},
      {"rename", renameErrorName, EINVAL, ErrorName::Unexpected},
      {"lock", lockErrorName, EWOULDBLOCK, ErrorName::WouldBlock},
      {"lock", lockErrorName, EOPNOTSUPP, ErrorName::FileLocksNotSupported},
      {"lock", lockErrorName, ENOTSUP, ErrorName::FileLocksNotSupported},
      {"lock", lockErrorName, ENOLCK, ErrorName::SystemResources},
      {"lock", lockErrorName, EBADF, ErrorName::Unexpected},
  };
  for (const Case& c : cases) {
    // Both sides go through errorNameText so that a failure prints two readable names; the table
    // and errno behind it say which row broke.
    EXPECT_EQ(errorNameText(c.toName(c.code)), errorNameText(c.name)) << c.table << " errno " << c.code;
  }
}

// A path may have up to 1023 bytes, which with the closing NUL fills 1024. The last check passes
// its length, 13, by hand (11 bytes of path, the NUL and the x), because a view made from the
// literal alone would end at the NUL and name an ordinary path.
TEST(SystemCalls, PathLimitIsCheckedBeforeTheSystem) {
  TempDir dir;
  // 1023 bytes reach the system (which then says the file is missing); 1024 do not.
  // Components of 100 bytes, so that only the whole path is too long.
  std::string longest = dir.path().string();
  while (longest.size() < 1023) longest += longest.size() + 101 <= 1023 ? "/" + std::string(99, 'd') : "/";
  while (longest.size() < 1023) longest += 'f';
  // Steps of 100 bytes stop with at least one byte to spare and single bytes fill the rest, so the
  // length lands on 1023 from any shorter temporary path. The checks below depend on that exact
  // number.
  ASSERT_EQ(longest.size(), 1023u);
  // FileNotFound proves that the system was asked: the temporary folder is empty, so the lookup
  // fails at the first component below it.
  EXPECT_EQ(openForReading(kCurrentDirectory, longest).error(), ErrorName::FileNotFound);
  EXPECT_EQ(openForReading(kCurrentDirectory, longest + "a").error(), ErrorName::NameTooLong);
  EXPECT_EQ(makeDirectoryAt(kCurrentDirectory, longest + "a", 0755).error(), ErrorName::NameTooLong);
  EXPECT_EQ(renamePath(longest + "a", "x").error(), ErrorName::NameTooLong);
  // The link's own path is the 1023 bytes that were accepted above, so NameTooLong can only come
  // from the target of 1024.
  EXPECT_EQ(symlinkAt(std::string(1024, 't'), kCurrentDirectory, longest).error(), ErrorName::NameTooLong);
  // A NUL byte would cut the path short and name another file.
  EXPECT_EQ(openForReading(kCurrentDirectory, std::string_view("/etc/passwd\0x", 13)).error(),
            ErrorName::BadPathName);
}

// The steps build on one another in this order: the folder d must exist before it can be made
// twice, opened as a file or reached through the link.
TEST(SystemCalls, WrappersReportTheirOwnTables) {
  TempDir dir;
  int fd = *openDirectoryAt(kCurrentDirectory, dir.path().string(), true);
  EXPECT_TRUE(makeDirectoryAt(fd, "d", 0755));
  EXPECT_EQ(makeDirectoryAt(fd, "d", 0755).error(), ErrorName::PathAlreadyExists);
  // The same existing folder is PathAlreadyExists to mkdir but IsDir to a call that wants to
  // create a file there.
  EXPECT_EQ(createFileAt(fd, "d", 0644).error(), ErrorName::IsDir);
  EXPECT_EQ(removeAt(fd, "missing", false).error(), ErrorName::FileNotFound);
  // A link's target is resolved from the folder the link lies in, so "d" leads to the folder made
  // above.
  EXPECT_TRUE(symlinkAt("d", fd, "link"));
  EXPECT_EQ(symlinkAt("d", fd, "link").error(), ErrorName::PathAlreadyExists);
  // Systems disagree on what opening a link as a directory without following it reports, ENOTDIR
  // or ELOOP, so either name passes. Opening the link anyway would be the failure.
  ErrorName notFollowed = openDirectoryAt(fd, "link", /*followLast=*/false).error();
  EXPECT_TRUE(notFollowed == ErrorName::NotDir || notFollowed == ErrorName::SymLinkLoop) << notFollowed;
  EXPECT_TRUE(openDirectoryAt(fd, "link", /*followLast=*/true));
  EXPECT_EQ(pathStatusAt(fd, "missing/x", true).error(), ErrorName::FileNotFound);

  int file = *createFileAt(fd, "f", 0600);
  EXPECT_TRUE(writeAll(file, "content"));
  // The 7 is the length of "content"; a short write that went unnoticed would show here.
  EXPECT_EQ(fileStatus(file)->st_size, 7);
  char buffer[16];
  // createFileAt opens for writing only, so the read fails with EBADF, which the read table turns
  // into NotOpenForReading.
  EXPECT_EQ(readSome(file, buffer).error(), ErrorName::NotOpenForReading);
  // Handles are plain ints with no owner to close them at the end of the scope, so the test does
  // it.
  closeHandle(file);
  closeHandle(fd);
}

// A descriptor without this flag would stay open in whatever program the process goes on to exec.
// One descriptor from opening a folder and one from creating a file are checked, as the two come
// from different wrappers.
TEST(SystemCalls, EveryDescriptorIsCloseOnExec) {
  TempDir dir;
  int fd = *openDirectoryAt(kCurrentDirectory, dir.path().string(), true);
  int file = *createFileAt(fd, "f", 0600);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(file, F_GETFD) & FD_CLOEXEC);
  closeHandle(file);
  closeHandle(fd);
}

// The decoder's window is advised this way and is still mapped when the
// relaunch forks: the launcher keeps every byte, the child gets no copy.
TEST(SystemCalls, AdvisedBlockStaysWithTheProcessButNotWithItsChildren) {
  // The block comes from this allocator, which therefore has to outlive the checks and the fork.
  Allocator allocator;
  const size_t size = 8u << 20;
  auto block = allocator.allocatePages(size);
  ASSERT_TRUE(block.ok());
  // One byte in each 4096 marks the block, 2048 marks in 8 MiB. The value is cut to a char, so it
  // repeats after 256 steps, but neighbouring marks always differ.
  for (size_t i = 0; i < size; i += 4096) (*block)[i] = static_cast<char>(i / 4096);
  adviseLargeBlock(*block);
  adviseLargeBlock({});  // an empty block is no error
  // The advice must not discard contents: pages dropped and refilled would read as zero and fail
  // at the second mark, i = 4096.
  for (size_t i = 0; i < size; i += 4096) ASSERT_EQ((*block)[i], static_cast<char>(i / 4096)) << i;
  (*block)[size - 1] = 'x';
  EXPECT_EQ((*block)[size - 1], 'x');
#if defined(MADV_DONTFORK)
  // This half runs only where the system has MADV_DONTFORK; elsewhere the test ends with the
  // checks on the parent's own block.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // mincore fails with ENOMEM on an address with no mapping.
    unsigned char resident = 0;
    // Only ENOMEM counts as unmapped. Another failure of mincore is taken as still mapped, so it
    // fails the test and cannot pass for success.
    int mapped = mincore(block->data(), 4096, &resident) == 0 || errno != ENOMEM;
    // The child leaves through _exit so that it neither runs the parent's exit handlers nor
    // flushes its copied output a second time.
    _exit(mapped ? 1 : 0);
  }
  // The child cannot report through the test framework of its parent, so its exit status carries
  // the answer: 0 for unmapped, 1 for still mapped. A child that crashed is caught by WIFEXITED.
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child still has the block";
#endif
}

// The child has to be reaped before it is asked about, because an ended process keeps its id until
// its parent has waited for it.
TEST(SystemCalls, ProcessExists) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  EXPECT_EQ(processExists(currentProcessId()).value(), true);
  EXPECT_EQ(processExists(1).value(), true);  // running as another user's counts too
  EXPECT_EQ(processExists(gone).value(), false);
  // To the kill interface 0 and -1 stand for the caller's process group and for all processes it
  // may signal. Neither names one process, so the answer is an error and not true or false.
  EXPECT_EQ(processExists(0).error(), ErrorName::InvalidArgument);
  EXPECT_EQ(processExists(-1).error(), ErrorName::InvalidArgument);
}

// The handler ends the process with a status no other path uses: 0 means the signal had no effect
// and 3 that the setup went wrong. It calls _exit because exit is not allowed inside a signal
// handler.
void exitSeven(int) { _exit(7); }

// Each case in a child of its own, whose end shows what the signal did.
TEST(SystemCalls, CaughtIgnoredAndDefaultSignals) {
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
      // The disposition is inherited over fork, so it is set outright; otherwise a test run
      // started with SIGHUP ignored would change the outcome.
      signal(SIGHUP, c.ignoredBefore ? SIG_IGN : SIG_DFL);
      const int blocked[] = {SIGTERM};
      auto caught = catchSignalUnlessIgnored(SIGHUP, exitSeven, blocked);
      // The value tells whether the handler was installed, which must be the opposite of
      // ignoredBefore: a signal ignored at the start has to stay ignored. Equal values, or an
      // error, end the child with 3, which no case expects.
      if (!caught || *caught == c.ignoredBefore) _exit(3);
      // The handler is installed at this point, so if it were still in place when the signal is
      // raised, the child would end with 7 and not by the signal.
      if (c.raiseDefault) raiseWithDefaultAction(SIGHUP);
      // With the handler installed this line does not return; with the signal ignored it does, and
      // the child reaches the exit with 0.
      raise(SIGHUP);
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
  // The system lets no process catch SIGKILL. As the call fails, it can run in the test process
  // itself and needs no child.
  EXPECT_EQ(catchSignalUnlessIgnored(SIGKILL, exitSeven, {}).error(), ErrorName::InvalidArgument);
}

}  // namespace
}  // namespace harrowmint
